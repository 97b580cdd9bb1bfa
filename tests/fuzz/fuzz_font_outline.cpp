// The font outline decoder behind the glyph generator, over arbitrary font bytes as a file font is
// opened (the table checks, 'CFF ' among them, then the decoder's own set-up) and its glyphs shaped:
// the first 64 code points the face maps, each one's glyph index and advance, and every fourth one's
// outline as the generator's shape slot gives it (the glyph checked, then decoded). Besides memory
// safety: a font that opens maps code points in ascending order, and every shape it gives keeps its
// edge counts within what it holds.
#include "tests/fuzz/fuzz_font_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(64)) return 0;  // small faces: the decoder's paths, not its volume
    FuzzFileFont f = fuzz_file_font_open(data, size);
    FontRuntime* rt = f.rt;
    if (f.opened) {
        u32 cps[64];
        const u32 n = f.queries.list_code_points(rt, cps, 64);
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
    fuzz_file_font_close(&f);
    fuzz_end_input();
    return 0;
}
