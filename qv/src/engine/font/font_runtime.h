// Font runtime: one opened font whose glyphs are rendered on demand into 1024 x 1024 atlas pages.
// Creation catalogues every mapped code point (advances, vertical metrics, kerning), and the face's
// missing-glyph box under FONT_BOX_CODEPOINT, into a font blob; requested glyphs are rendered in
// batches of up to 64 by all lanes and placed, one 64 x 64 cell each, by the main lane's upload.
// Given a cache folder, the blob and the pages are kept on disk and read back the next time the
// same font (the same key) is opened.
//
//   FontRuntime* rt = font_runtime_create_cached(bytes, size, "cache", fnv1a64(bytes));  // main lane
//   u32 g = font_runtime_find_glyph(rt, 'A');
//   font_runtime_request_glyph(rt, g);            // main lane, while laying out text
//   font_runtime_render_lanes(rt);                // every lane, once per frame
//   font_runtime_upload(rt);                      // main lane, after the render step
//   ... draw from font_runtime_blob(rt) and font_runtime_page_texture(rt, glyph.page) ...
//   font_runtime_destroy(rt);                     // saves the cache when it changed
//
// The runtime owns its source state (the font bytes and their decoder record, or the OS font).
// Nothing is locked: requests, upload, saves and destruction belong to the main lane.
#pragma once

#include "qv/src/engine/font/font_cache.h"
#include "qv/src/engine/font/font_source.h"
#include "qv/src/engine/gpu/gpu.h"

struct OsFont;
struct stbtt_fontinfo;

// Messages of font_runtime.cpp (exact texts; tests compare against them). Tag "font".
#define FONT_RUNTIME_MSG_CREATED "font runtime: % glyphs, % kern classes, % matrix, % exceptions (create % ms)"
#define FONT_RUNTIME_MSG_NO_FIT "font runtime: glyph U+% does not fit % px cell"
#define FONT_RUNTIME_MSG_PAGES_EXHAUSTED "font runtime: page capacity exhausted"
#define FONT_RUNTIME_MSG_CACHE_LOADED "font runtime: loaded cache (% glyphs, % resident, % pages)"
#define FONT_RUNTIME_MSG_CACHE_NOT_SAVED "font runtime: cache not saved (% of % pages written)"

#define FONT_GLYPH_IDLE 0u
#define FONT_GLYPH_QUEUED 1u
#define FONT_GLYPH_DONE 2u

#define FONT_RUNTIME_QUEUE 4096u           // glyphs waiting to be rendered
#define FONT_RUNTIME_BATCH 64u             // glyphs rendered per render step
#define FONT_RUNTIME_MAX_GLYPHS 131072u    // code points catalogued per face
#define FONT_RUNTIME_QUIET_SAVE 60u        // quiet uploads after a change before the cache is saved
#define FONT_RUNTIME_RESERVE (64ull << 20)  // the runtime's arena: bytes, glyph table, blob, page copies
#define FONT_RUNTIME_MAX_CACHE_BLOB (32u << 20)  // a larger cached font blob is not read
// Past the last code point Unicode has: no text decodes to it. A runtime catalogues the face's
// missing-glyph box (its glyph 0) under it, which text draws for a code point no font has.
#define FONT_BOX_CODEPOINT 0x110000u

// A cache is made for one build's idea of a cache: its atlas parameters, cell grid, record layout
// and catalogue rules. The runtime stamps the font blob's header (`layout_hash`) with a hash of
// them and uses a cache only under this build's stamp; any other is catalogued anew and written
// over. Raise the revision when what a cache holds changes in a way the hashed values do not show.
#define FONT_CACHE_REVISION 1u

struct FontGlyphJob {
    u32 glyph;  // index into glyphs
    b32 ok;     // a bitmap was produced
    MsdfGlyphGeometry geometry;
    u8 pixels[FONT_PAGE_CELL * FONT_PAGE_CELL * 4];  // geometry.width x 4 bytes a row, rows packed
};

struct FontRuntime {
    Arena* arena;  // "font: runtime" / "font: runtime os"; owns everything below
    Allocator allocator;
    // Source state, read by the source's slots and queries.
    u8* font_data;              // file fonts: a copy of the file's bytes
    u32 font_size;
    stbtt_fontinfo* font_info;  // file fonts: face 0 of font_data
    OsFont* os_font;            // the OS font this runtime was made from, owned (closed at destruction)
    FontSource source;
    f64 em_scale;  // em per font unit
    UIFontBlobAsset* blob;
    MsdfGlyph* glyphs;
    u32 glyph_count;
    u8* glyph_state;  // FONT_GLYPH_*
    u32* queue;       // FONT_RUNTIME_QUEUE entries, oldest first
    u32 queue_count;
    FontGlyphJob* jobs;  // FONT_RUNTIME_BATCH
    u32 job_count;
    u32 render_count;
    b32 batch_ready;
    GpuTexture* page_textures;  // null handle until the page is first used
    u32 page_count;
    u32 next_cell;  // cell c is cell c mod 256 of page c / 256
    b32 busy;
    b32 caching;
    char cache_base[FONT_CACHE_BASE_CAPACITY];
    u32 blob_size;
    u8** page_pixels;  // per page: a FONT_PAGE_BYTES copy, kept only when caching
    u32* page_dirty;
    b32 cache_dirty;
    u32 quiet_uploads;
    u64 render_claim;  // lanes claim jobs from it: the render step's pass and next job
    u32 render_pass;   // render steps that took a batch on lanes
};

struct FontGlyphCell {
    f32 x0, y0, x1, y1;
};

// File-font runtime over a copy of the bytes; null (logged, naming the file when name is given)
// when they do not open as a face. cache_dir null or empty: no cache. Main lane.
FontRuntime* font_runtime_create_cached(const u8* bytes, u32 size, const char* cache_dir, u64 cache_key,
                                        const char* name = nullptr);
FontRuntime* font_runtime_create(const u8* bytes, u32 size, const char* name = nullptr);
// Runtime over an OS font, which it takes over: closed on failure and at destruction. A font the
// service delivers as file bytes is read as a file font.
FontRuntime* font_runtime_create_os(OsFont* font, const char* cache_dir, u64 cache_key);
// The creation core: `rt` holds its arena and source state; catalogues (or loads the cache) and
// returns rt, or destroys it and returns null.
FontRuntime* font_runtime_init(FontRuntime* rt, const FontSource* source, const FontSourceQueries* queries,
                               const char* cache_dir, u64 cache_key);
void font_runtime_destroy(FontRuntime* rt);

UIFontBlobAsset* font_runtime_blob(FontRuntime* rt);
// Glyph index of a code point, or 0xFFFFFFFF.
u32 font_runtime_find_glyph(const FontRuntime* rt, u32 codepoint);
// Queues an idle glyph; anything else (queued, done, out of range, a full queue) changes nothing.
void font_runtime_request_glyph(FontRuntime* rt, u32 glyph);
// The render step; every lane calls it, in the same order relative to other lane barriers.
void font_runtime_render_lanes(FontRuntime* rt);
// The render step on the calling thread alone.
void font_runtime_render(FontRuntime* rt);
// Moves up to 64 queued glyphs into the jobs; 0 while a rendered batch waits for upload.
u32 font_runtime_take_batch(FontRuntime* rt);
void font_runtime_render_glyph(FontRuntime* rt, FontGlyphJob* job);
// Main lane: places the rendered batch into the pages; the number of glyphs placed.
u32 font_runtime_upload(FontRuntime* rt);
// Main lane, inside a GPU frame: renders every queued glyph on the calling thread and places it
// (a batch already rendered is placed first), so that text asked for this frame draws this frame;
// the number of glyphs placed.
u32 font_runtime_render_queued(FontRuntime* rt);
// The CPU side of placing a rendered glyph (job->ok) in cell `cell`: the 64 x 64 cell image (the
// bitmap in its first rows and columns, zero elsewhere) into cell_pixels, and the glyph's page,
// plane and atlas bounds; the glyph becomes resident. The upload sends the cell image to the page
// texture, the font cook copies it into its page.
void font_glyph_place(MsdfGlyph* glyph, FontGlyphJob* job, u32 cell, u8* cell_pixels);
b32 font_runtime_has_pending(const FontRuntime* rt);
GpuTexture font_runtime_page_texture(const FontRuntime* rt, u32 page);
FontGlyphCell font_runtime_glyph_cell(const FontRuntime* rt, u32 glyph);

// Disk cache. Load is called by creation once cache_base is set; 1 when the runtime is complete.
// A cache under another stamp, with other atlas parameters, with glyph records out of code-point
// order or without the box is not used, and is replaced at the next save even when no glyph is
// rendered: it is rebuilt once.
b32 font_runtime_load_cache(FontRuntime* rt);
// This build's cache stamp (never 0, which files from builds before the stamp hold).
u32 font_runtime_cache_stamp(void);
// Writes pages first, then the blob, when caching and something changed; keeps the dirty flags
// when a write fails.
void font_runtime_save_cache(FontRuntime* rt);
b32 font_runtime_cache_path(const FontRuntime* rt, char* out, u32 capacity);
b32 font_runtime_page_path(const FontRuntime* rt, u32 page, char* out, u32 capacity);
