// The font blob (metrics, glyph table with atlas placement, kerning in classes and exceptions) and
// the atlas page blob: the formats of the font runtime's disk cache and of cooked fonts, and the
// cache's file names.
//
//   char base[FONT_CACHE_BASE_CAPACITY]; font_cache_base_name(base, sizeof(base), "cache", key);
//   char page[FONT_CACHE_NAME_CAPACITY]; font_cache_page_name(page, sizeof(page), base, 7);
//   f32 k = font_blob_kerning(blob, left, right);  // em
#pragma once

#include <stddef.h>

#include "qv/src/lib/blob_asset.h"

#define FONT_CACHE_BASE_CAPACITY 512u  // cache base name, NUL included
#define FONT_CACHE_NAME_CAPACITY 600u  // full file names
#define FONT_PAGE_SIZE 1024u
#define FONT_PAGE_BYTES (FONT_PAGE_SIZE * FONT_PAGE_SIZE * 4u)
#define FONT_ATLAS_DISTANCE_RANGE 12.0f
#define FONT_ATLAS_EM_SIZE 32.0f

struct MsdfAtlasInfo {
    f32 distance_range;  // 12: total width in atlas pixels of the encoded distance range
    u32 reserved;
    f32 em_size;  // 32: nominal bitmap pixels per em
    f32 width;    // page size in pixels
    f32 height;
};

struct MsdfFontMetrics {  // em
    f32 em_size;
    f32 line_height;
    f32 ascender;
    f32 descender;
    f32 reserved[2];
};

struct MsdfGlyph {
    u32 codepoint;
    f32 advance;    // em
    u32 resident;   // 1 when the bitmap lies in a page
    u32 page;
    f32 plane_left, plane_bottom, plane_right, plane_top;  // em from the pen on the baseline, y up
    f32 atlas_left, atlas_bottom, atlas_right, atlas_top;  // page pixels
    u16 kern_class1;  // 0 = none
    u16 kern_class2;  // 0 = none
};

struct UIFontBlobAsset {
    BlobAssetHeader header;
    MsdfAtlasInfo atlas;
    MsdfFontMetrics metrics;
    BlobPtr glyphs;  // MsdfGlyph, sorted by codepoint
    f32 kern_scale;  // em per font unit
    u16 kern_class1_count;
    u16 kern_class2_count;
    BlobPtr kern_row_offset;  // u32, kern_class1_count + 1
    BlobPtr kern_matrix;      // MsdfKernMatrixEntry
    BlobPtr kern_exceptions;  // MsdfKernException, sorted by pair
    BlobPtr page_paths;       // StringBlob; empty in a runtime cache
    u32 padding;
};

struct UIFontPageBlobAsset {
    BlobAssetHeader header;
    u32 page_index;
    u32 width;
    u32 height;
    u32 glyph_count;
    BlobPtr pixels;  // u8, FONT_PAGE_BYTES: RGB the multi-channel distance, A the true distance
};

static_assert(sizeof(MsdfAtlasInfo) == 20 && sizeof(MsdfFontMetrics) == 24, "atlas info and metrics");
static_assert(sizeof(MsdfGlyph) == 52 && offsetof(MsdfGlyph, atlas_left) == 32 && offsetof(MsdfGlyph, kern_class1) == 48,
              "MsdfGlyph layout");
static_assert(sizeof(UIFontBlobAsset) == 192 && offsetof(UIFontBlobAsset, atlas) == 56 &&
                  offsetof(UIFontBlobAsset, metrics) == 76 && offsetof(UIFontBlobAsset, glyphs) == 100 &&
                  offsetof(UIFontBlobAsset, kern_scale) == 116 && offsetof(UIFontBlobAsset, kern_class1_count) == 120 &&
                  offsetof(UIFontBlobAsset, kern_row_offset) == 124 && offsetof(UIFontBlobAsset, kern_matrix) == 140 &&
                  offsetof(UIFontBlobAsset, kern_exceptions) == 156 && offsetof(UIFontBlobAsset, page_paths) == 172,
              "UIFontBlobAsset layout");
static_assert(sizeof(UIFontPageBlobAsset) == 88 && offsetof(UIFontPageBlobAsset, pixels) == 72,
              "UIFontPageBlobAsset layout");

// "<dir>/font_<key>"; 0 (and an empty name) when it does not fit.
b32 font_cache_base_name(char* out, u32 capacity, const char* dir, u64 key);
// "<base>.qva".
b32 font_cache_blob_name(char* out, u32 capacity, const char* base);
// "<base>.p<page, at least three digits>.qva".
b32 font_cache_page_name(char* out, u32 capacity, const char* base, u32 page);

// Kerning of the ordered glyph pair in em: an exception first, else the class matrix, else 0.
f32 font_blob_kerning(const UIFontBlobAsset* blob, u32 left, u32 right);

// units_per_em from 'head' (0 when absent) and the vertical metrics of the face at font_offset.
struct FontVMetrics;
b32 font_file_vertical_metrics(const u8* data, u32 length, i32* units_per_em, FontVMetrics* out);
