// The font blob (metrics, glyph table with atlas placement, kerning in classes and exceptions) and
// the atlas page blob: the formats of the font runtime's disk cache and of cooked fonts, and the
// cache's file names.
//
//   char base[FONT_CACHE_BASE_CAPACITY]; font_cache_base_name(base, sizeof(base), "cache", key);
//   char page[FONT_CACHE_NAME_CAPACITY]; font_cache_page_name(page, sizeof(page), base, 7);
//   f32 k = font_blob_kerning(blob, left, right);  // em
//   FontBlobContent c = {upem, vm, code_points, advances, n, &kern};
//   u32 size; UIFontBlobAsset* blob = font_blob_build(&c, &alloc, &size);
//   blob = font_blob_build_paged(&c, paths, page_count, &alloc, &size);  // a cooked font
//   UIFontPageBlobAsset* page = font_page_blob_build(0, pixels, &alloc);   // pixels null: a blank page
#pragma once

#include <stddef.h>

#include "qv/src/lib/blob_asset.h"

#define FONT_CACHE_BASE_CAPACITY 512u  // cache base name, NUL included
#define FONT_CACHE_NAME_CAPACITY 600u  // full file names
#define FONT_PAGE_SIZE 1024u
#define FONT_PAGE_BYTES (FONT_PAGE_SIZE * FONT_PAGE_SIZE * 4u)
#define FONT_ATLAS_DISTANCE_RANGE 12.0f
#define FONT_ATLAS_EM_SIZE 32.0f
#define FONT_PAGE_CELL 64u          // one glyph cell, pixels
#define FONT_PAGE_CELLS 256u        // 16 x 16 cells a page
#define FONT_PAGE_BLOB_SIZE (88u + FONT_PAGE_BYTES)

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

struct KernTables;

// What a font blob records: the face's metrics, its listed glyphs and their kerning.
struct FontBlobContent {
    i32 units_per_em;          // 0 is taken as 1 in every division
    i32 ascent, descent, line_gap;  // font units, y up
    const u32* code_points;    // ascending
    const f32* advances;       // em, one per code point
    u32 glyph_count;
    const KernTables* kern;    // classes per listed glyph, matrix and exceptions
};

// The font blob of a runtime cache (no page paths, every glyph not resident) in one allocation;
// null when the allocator fails. *out_size is the blob's asset_size.
UIFontBlobAsset* font_blob_build(const FontBlobContent* content, Allocator* allocator, u32* out_size);
// The same with the page paths of a cooked font: the paths its pages are asked for by.
UIFontBlobAsset* font_blob_build_paged(const FontBlobContent* content, const char* const* page_paths, u32 page_count,
                                       Allocator* allocator, u32* out_size);
// A page blob over a copy of FONT_PAGE_BYTES pixels (null: zeroed); FONT_PAGE_BLOB_SIZE bytes.
UIFontPageBlobAsset* font_page_blob_build(u32 page_index, const u8* pixels, Allocator* allocator);

// Whether bytes read back from a cache can be used: the blob magic, version 23 and the font blob's
// own type; every array inside the bytes, of its element size, the row offsets one more than the
// left classes and never pointing past the matrix. A page blob needs the magic and exactly
// FONT_PAGE_BYTES of pixels inside the bytes.
b32 font_blob_usable(const void* bytes, u64 length);
b32 font_page_blob_usable(const void* bytes, u64 length);
// Where (*at) a page file of file_size bytes whose root (its first sizeof(UIFontPageBlobAsset)
// bytes) is root holds its FONT_PAGE_BYTES pixels; 0 when the file is no usable page (too short or
// too long for one, or a root that fails the page check against the file's length).
b32 font_page_file_pixels_at(const UIFontPageBlobAsset* root, u64 file_size, u64* at);
// A page blob loaded as an asset (any size of page): the magic, and width x height RGBA8 pixels
// inside the length bytes; 0 (nothing written) otherwise.
b32 font_page_blob_pixels(const void* bytes, u64 length, const u8** pixels, u32* byte_count);

// Top-left pixel of cell c (0..255) in a page: pages fill from their last cell row upwards.
void font_page_cell_origin(u32 cell, u32* x, u32* y);
// Copies a width x height RGBA8 bitmap (rows packed) into the first rows and columns of a cell.
void font_page_put_bitmap(u8* page_pixels, u32 cell, const u8* bitmap, u32 width, u32 height);
