/*
 * Turns a font file's bytes into one font blob plus atlas pages, rendering every glyph in turn on
 * the calling thread. The cook opens a temporary font runtime, renders the character set through
 * it, builds the blob and blank pages, then copies each bitmap into its cell. One index runs
 * through the jobs, code points, face indices, advances and blob glyphs, so these must stay in
 * step. Writing takes its file names from the finished result, so it follows a successful cook.
 */
#include "qv/src/engine/font/font_cook.h"

#include <stdio.h>
#include <string.h>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

u32 font_cook_character_set(u32* out, u32 capacity) {
    // Ranges must stay ascending and disjoint: glyph records keep this order, and lookups search
    // them by code point. They hold 95 + 96 + 2 + 2 + 2 + 1 + 4 = 202 code points, within the
    // capacity of 256.
    static const u32 ranges[][2] = {{0x20, 0x7E},     {0xA0, 0xFF},     {0x2013, 0x2014}, {0x2018, 0x2019},
                                    {0x201C, 0x201D}, {0x2026, 0x2026}, {0x2190, 0x2193}};
    u32 n = 0;
    for (const auto& r : ranges)
        for (u32 cp = r[0]; cp <= r[1] && n < capacity; ++cp) out[n++] = cp;
    return n;
}

// The offset counts from the `pixels` field itself, not from the start of the page.
static u8* font_cook_page_pixels(UIFontPageBlobAsset* page) { return (u8*)&page->pixels + page->pixels.offset; }

b32 font_cook(const u8* bytes, u32 size, const char* cooked_base, FontCookResult* out, Allocator* allocator,
              const char* source_name) {
    const u64 t0 = os_time_ns();
    memset(out, 0, sizeof(*out));
    if (!font_cache_blob_name(out->blob_path, sizeof out->blob_path, cooked_base)) {
        QV_ERROR("font", FONT_COOK_MSG_FAILED, cooked_base, "its cooked name is too long");
        return 0;
    }
    // The source's refusal names the font (by its file, else by what it cooks to) and is the one
    // line said: a second one here would only say less.
    FontRuntime* rt = font_runtime_create(bytes, size, source_name ? source_name : cooked_base);
    if (!rt) return 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, allocator_get_arena(allocator));
    Allocator* temp = &scratch.allocator;

    // Render the set's mapped glyphs; a glyph kept in the blob is inked (a bitmap) or blank.
    u32 set[FONT_COOK_SET_CAPACITY];
    const u32 set_count = font_cook_character_set(set, FONT_COOK_SET_CAPACITY);
    FontGlyphJob* jobs = (FontGlyphJob*)temp->alloc(temp->user, (u64)set_count * sizeof(FontGlyphJob), 16, 0);
    u32* code_points = (u32*)temp->alloc(temp->user, set_count * sizeof(u32), 16, 0);
    u32* indices = (u32*)temp->alloc(temp->user, set_count * sizeof(u32), 16, 0);
    f32* advances = (f32*)temp->alloc(temp->user, set_count * sizeof(f32), 16, 0);
    u32 kept = 0, inked = 0;
    // `kept` advances only at the end of the body, so a skipped glyph's slot is overwritten by the
    // next one and the arrays stay dense.
    for (u32 i = 0; i < set_count; ++i) {
        const u32 g = font_runtime_find_glyph(rt, set[i]);
        if (g == 0xFFFFFFFFu) continue;
        FontGlyphJob* job = &jobs[kept];
        job->glyph = g;
        font_runtime_render_glyph(rt, job);
        // A failed job with an empty box is a blank such as a space, kept for its advance; one
        // with a real box is dropped.
        const b32 blank = !job->ok && (job->geometry.width <= 0 || job->geometry.height <= 0);
        if (!job->ok && !blank) continue;  // does not fit a cell (logged by the runtime)
        inked += job->ok ? 1 : 0;
        code_points[kept] = set[i];
        // Kerning wants the face's own glyph index; `g` is only the position in the runtime's
        // table.
        indices[kept] = rt->source.glyph_index(rt->source.user, set[i]);
        advances[kept] = rt->glyphs[g].advance;
        kept += 1;
    }

    i32 upem = 0;
    FontVMetrics vm = {};
    font_file_vertical_metrics(rt, &upem, &vm);
    KernTables kern = {};
    font_file_kerning(&kern, rt, indices, kept, temp);
    // Rounds up over inked glyphs only: FONT_PAGE_CELLS + 1 of them need two pages. A set without
    // ink still gets one page.
    const u32 page_count = inked ? (inked + FONT_PAGE_CELLS - 1) / FONT_PAGE_CELLS : 1;
    char** paths = (char**)temp->alloc(temp->user, page_count * sizeof(char*), 16, 1);
    b32 ok = 1;
    for (u32 p = 0; p < page_count && ok; ++p) {
        paths[p] = (char*)temp->alloc(temp->user, FONT_CACHE_NAME_CAPACITY, 16, 0);
        ok = font_cache_page_name(paths[p], FONT_CACHE_NAME_CAPACITY, cooked_base, p);
    }
    FontBlobContent content = {upem, vm.ascent, vm.descent, vm.line_gap, code_points, advances, kept, &kern};
    UIFontBlobAsset* blob =
        ok ? font_blob_build_paged(&content, paths, page_count, allocator, &out->blob_size) : nullptr;
    UIFontPageBlobAsset** pages =
        blob ? (UIFontPageBlobAsset**)allocator->alloc(allocator->user, page_count * sizeof(void*), 16, 1) : nullptr;
    // A page that cannot be built nulls `pages`, which ends the loop and serves below as the
    // single sign of failure.
    for (u32 p = 0; pages && p < page_count; ++p) {
        pages[p] = font_page_blob_build(p, nullptr, allocator);
        if (!pages[p]) pages = nullptr;
    }

    if (pages) {
        MsdfGlyph* glyphs = (MsdfGlyph*)((u8*)&blob->glyphs + blob->glyphs.offset);
        u8 cell[FONT_PAGE_CELL * FONT_PAGE_CELL * 4];
        u32 next_cell = 0;
        // Cells are dealt out in glyph order and blanks use none: inked, blank, inked gives cells
        // 0 and 1. The last cell is `inked` - 1, so the page index stays below `page_count`.
        for (u32 k = 0; k < kept; ++k) {
            if (!jobs[k].ok) {
                glyphs[k].resident = 1;  // nothing to draw: the page is never needed for it
                continue;
            }
            const u32 c = next_cell++;
            font_glyph_place(&glyphs[k], &jobs[k], c, cell);
            // `c` counts across all pages; the division picks the page, while the placing calls
            // take the whole number.
            UIFontPageBlobAsset* page = pages[c / FONT_PAGE_CELLS];
            font_page_put_bitmap(font_cook_page_pixels(page), c, cell, FONT_PAGE_CELL, FONT_PAGE_CELL);
            page->glyph_count += 1;
        }
        out->blob = blob;
        out->pages = pages;
        out->page_count = page_count;
        out->glyph_count = kept;
        out->inked_count = inked;
    }
    tctx_temp_end(&scratch.temp);
    // This runtime was created without a cache folder and never uploaded, so destroying it saves
    // no file and touches no texture.
    font_runtime_destroy(rt);
    // `ok` falls only when a page name does not fit, so it tells the two reasons apart.
    if (!pages) {
        QV_ERROR("font", FONT_COOK_MSG_FAILED, cooked_base, ok ? "out of memory" : "its cooked name is too long");
        memset(out, 0, sizeof(*out));
        return 0;
    }
    QV_INFO("font", FONT_COOK_MSG_COOKED, kept, inked, page_count, os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)),
            out->blob_path);
    return 1;
}

// Writes root + name, making the folders above it.
static b32 font_cook_write_one(const char* root, const char* name, const void* data, u64 size) {
    char path[FONT_CACHE_NAME_CAPACITY + 512];
    const int n = snprintf(path, sizeof path, "%s%s", root, name);
    // snprintf returns the full length wanted, so a value equal to the buffer size already means a
    // cut path.
    b32 ok = n > 0 && (u32)n < sizeof path;
    if (ok) {
        char* slash = strrchr(path, '/');
        // Cuts the path at its last slash to name the folder, then restores it: "out/ui/a.qva"
        // makes "out/ui". A slash at the very start is passed over, as the folder name would be
        // empty.
        if (slash && slash != path) {
            *slash = 0;
            os_directory_create(path);
            *slash = '/';
        }
        ok = os_write_file(path, data, size);
    }
    if (!ok) QV_ERROR("font", FONT_COOK_MSG_WRITE_FAILED, n > 0 ? path : name);
    return ok;
}

b32 font_cook_write(const FontCookResult* r, const char* out_root) {
    // A failed cook leaves the result cleared, so there is nothing to write.
    if (!r->blob) return 0;
    b32 ok = font_cook_write_one(out_root, r->blob_path, r->blob, r->blob_size);
    const StringBlob* paths = (const StringBlob*)((const u8*)&r->blob->page_paths + r->blob->page_paths.offset);
    // The write stands before `&& ok`, so one failure does not stop the later pages and each
    // failed file is logged.
    for (u32 p = 0; p < r->page_count; ++p)
        ok = font_cook_write_one(out_root, blob_string_get(&paths[p]), r->pages[p], FONT_PAGE_BLOB_SIZE) && ok;
    return ok;
}

b32 font_cook_file(const char* source_path, const char* cooked_base, const char* out_root, FontCookResult* out,
                   Allocator* allocator) {
    OsFileData f = {};
    os_read_file(&f, source_path, allocator);
    if (!f.ok) {
        memset(out, 0, sizeof(*out));
        QV_ERROR("font", FONT_COOK_MSG_NOT_A_FONT, source_path);
        return 0;
    }
    // Nothing is written after a failed cook. If only the writing fails, this returns 0 but `*out`
    // still holds the cooked font.
    return font_cook(f.data, (u32)f.size, cooked_base, out, allocator, source_path) && font_cook_write(out, out_root);
}
