// The font outline decoder behind the glyph generator, over arbitrary font bytes as a file font is
// opened (the table checks, 'CFF ' among them, then the decoder's own set-up) and its glyphs shaped:
// the first 64 code points the face maps, each one's glyph index and advance, and every fourth one's
// outline as the generator's shape slot gives it (the glyph checked, then decoded). Besides memory
// safety: a font that opens maps code points in ascending order, and every shape it gives keeps its
// edge counts within what it holds.
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/font_source.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(64)) return 0;  // small faces: the decoder's paths, not its volume
    static Arena* arena = arena_create_raw(QV_GB(1), 0);
    TempScope scope = {};
    arena_temp_begin(&scope, arena);
    FontRuntime* rt = (FontRuntime*)arena_push(arena, sizeof(FontRuntime), 16, 1);
    rt->arena = arena;
    arena_allocator(&rt->allocator, arena);
    FontSourceQueries q;
    if (font_source_open_file(rt, &q, data, (u32)size, "fuzz.ttf")) {
        u32 cps[64];
        const u32 n = q.list_code_points(rt, cps, 64);
        FUZZ_CHECK(n <= 64);
        for (u32 i = 0; i < n; ++i) {
            if (i) FUZZ_CHECK(cps[i - 1] < cps[i]);
            const u32 glyph = rt->source.glyph_index(rt->source.user, cps[i]);
            (void)rt->source.advance(rt->source.user, glyph);
            if (i % 4) continue;  // a quarter of them shaped: the outlines of one face are alike
            Allocator a = fuzz_allocator();
            MsdfShape shape = {};
            if (rt->source.shape(rt->source.user, glyph, &shape, &a)) {
                for (u32 c = 0; c < shape.contour_count; ++c) FUZZ_CHECK(shape.contours[c].count <= shape.contours[c].cap);
            }
            fuzz_end_input();
        }
    }
    arena_temp_end(&scope);
    fuzz_end_input();
    return 0;
}
