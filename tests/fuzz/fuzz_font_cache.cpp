// Font runtime disk cache over arbitrary font-blob bytes, with a valid page 0 beside them.
// Properties besides memory safety: a damaged blob is refused (the font is then catalogued anew);
// a loaded one leaves every resident glyph on a page that loaded, every glyph idle or done, and
// room in the pages for every glyph that may still be placed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/os/os_file.h"
#include "tests/fuzz/fuzz_support.h"

static const std::string& fuzz_font_dir() {
    static std::string dir = [] {
        char t[] = "/tmp/qv_fuzz_font_cache_XXXXXX";
        const char* made = mkdtemp(t);
        if (!made) abort();
        std::string d = made;
        // Page 0 is valid once for all inputs: glyphs recorded on it stay resident.
        Allocator a = fuzz_allocator();
        UIFontPageBlobAsset* page = font_page_blob_build(0, nullptr, &a);
        if (!page || !os_write_file((d + "/font_1.p000.qva").c_str(), page, FONT_PAGE_BLOB_SIZE)) abort();
        fuzz_end_input();
        // A plain copy of the name: the string is gone when exit handlers run.
        static char name[64];
        snprintf(name, sizeof name, "%s", made);
        atexit([] {
            char file[96];
            snprintf(file, sizeof file, "%s/font_1.qva", name);
            unlink(file);
            snprintf(file, sizeof file, "%s/font_1.p000.qva", name);
            unlink(file);
            rmdir(name);
        });
        return d;
    }();
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    const std::string& dir = fuzz_font_dir();
    FUZZ_CHECK(os_write_file((dir + "/font_1.qva").c_str(), data, size));
    Arena* arena = arena_create_raw(FONT_RUNTIME_RESERVE, 0);
    FontRuntime* rt = (FontRuntime*)arena_push(arena, sizeof(FontRuntime), 16, 1);
    rt->arena = arena;
    arena_allocator(&rt->allocator, arena);
    FUZZ_CHECK(font_cache_base_name(rt->cache_base, sizeof rt->cache_base, dir.c_str(), 1));
    if (font_runtime_load_cache(rt)) {
        FUZZ_CHECK(font_blob_usable(rt->blob, rt->blob_size));
        u32 idle = 0;
        for (u32 i = 0; i < rt->glyph_count; ++i) {
            const MsdfGlyph* g = &rt->glyphs[i];
            if (g->resident) {
                FUZZ_CHECK(g->page < rt->page_count && rt->page_pixels[g->page]);
                FUZZ_CHECK(rt->glyph_state[i] == FONT_GLYPH_DONE);
                const FontGlyphCell c = font_runtime_glyph_cell(rt, i);
                FUZZ_CHECK(c.x0 >= 0 && c.x1 <= FONT_PAGE_SIZE && c.y0 >= 0 && c.y1 <= FONT_PAGE_SIZE);
            } else {
                FUZZ_CHECK(rt->glyph_state[i] == FONT_GLYPH_IDLE);
                idle += 1;
            }
            font_blob_kerning(rt->blob, i, (i * 7) % rt->glyph_count);
        }
        FUZZ_CHECK((u64)rt->next_cell + idle <= (u64)rt->page_count * FONT_PAGE_CELLS);
        for (u32 cp = 0; cp < 128; ++cp) {
            const u32 g = font_runtime_find_glyph(rt, cp);
            FUZZ_CHECK(g == 0xFFFFFFFFu || rt->glyphs[g].codepoint == cp);
            if (g != 0xFFFFFFFFu) font_runtime_request_glyph(rt, g);
        }
        FUZZ_CHECK(font_runtime_take_batch(rt) <= FONT_RUNTIME_BATCH);
    }
    arena_destroy(arena);
    fuzz_end_input();
    return 0;
}
