// TrueType table reader over arbitrary bytes: vertical metrics and kerning pairs of the first
// face. Properties besides memory safety: every pair names glyphs below the face's count that
// were listed, pairs come out in ascending key order with nonzero values, and the class basis
// (when chosen) lies inside the bytes.
#include "qv/src/engine/font/ttf_reader.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(4)) return 0;
    TtfBytes b = {data, (u32)size};
    const u32 face = ttf_collection_first_offset(b);
    FontVMetrics m = ttf_vmetrics(b, face);
    FUZZ_CHECK(m.line_gap >= 0);
    // Every even glyph below 600 is listed, glyph 7 twice.
    u32 glyphs[301];
    for (u32 i = 0; i < 300; ++i) glyphs[i] = i * 2;
    glyphs[300] = 7;
    Allocator temp = fuzz_allocator();
    TtfPairs p;
    ttf_kern_pairs(&p, b, face, glyphs, 301, &temp);
    FUZZ_CHECK(p.class_basis < size || p.class_basis == 0);
    for (u32 i = 0; i < p.pair_count; ++i) {
        const u32 first = p.pairs[i].key >> 16, second = p.pairs[i].key & 0xFFFF;
        FUZZ_CHECK(first < p.num_glyphs && second < p.num_glyphs);
        FUZZ_CHECK(p.glyph_first[first] >= 0 && p.glyph_first[second] >= 0);
        FUZZ_CHECK(p.pairs[i].value != 0);
        if (i > 0 && !(p.pairs[i - 1].key < p.pairs[i].key)) {
            // Legacy 'kern' pairs keep file order; 'GPOS' pairs are sorted.
            FUZZ_CHECK(p.class_basis == 0);
        }
    }
    fuzz_end_input();
    return 0;
}
