/*
 * Checks that the kerning tables built from a font give, for every pair of listed glyphs, the
 * value the pair reader finds in the same font. Two tests assemble tiny fonts in memory so that
 * the exact shape of the tables can be asserted, and the third takes an installed face. Both the
 * lookups and the expected map are indexed by position in the glyph list, not by the font's own
 * glyph number, so a glyph listed twice must kern alike at both positions.
 */
#include "qv/src/engine/font/font_kerning.h"

#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <map>

#include "qv/src/engine/font/ttf_reader.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/test_arena.h"

namespace {

// The kerning every pair of listed glyphs must get: the reader's pair values, through the chains.
std::map<std::pair<u32, u32>, i32> true_kerning(const std::vector<uint8_t>& f, const std::vector<u32>& glyphs) {
    TestArena arena;
    TtfPairs p;
    TtfBytes b = {f.data(), (u32)f.size()};
    ttf_kern_pairs(&p, b, ttf_collection_first_offset(b), glyphs.data(), (u32)glyphs.size(), &arena.allocator);
    std::map<std::pair<u32, u32>, i32> m;
    // A key holds the left glyph in its high 16 bits and the right one in its low 16. The scan
    // goes on after a match because a glyph may be listed twice: with the list {0, 1, 2, 2}, the
    // font pair (1, 2) fills both (1, 2) and (1, 3).
    for (u32 i = 0; i < p.pair_count; ++i)
        for (u32 a = 0; a < glyphs.size(); ++a)
            for (u32 c = 0; c < glyphs.size(); ++c)
                if (glyphs[a] == p.pairs[i].key >> 16 && glyphs[c] == (p.pairs[i].key & 0xFFFF)) m[{a, c}] = clamp_i16(p.pairs[i].value);
    return m;
}

// A failed ASSERT in here ends only this helper; the calling test goes on to its next line.
void expect_exact(const KernTables& k, const std::vector<uint8_t>& f, const std::vector<u32>& glyphs) {
    std::map<std::pair<u32, u32>, i32> truth = true_kerning(f, glyphs);
    for (u32 a = 0; a < glyphs.size(); ++a)
        for (u32 c = 0; c < glyphs.size(); ++c) {
            // A pair absent from the map must look up as 0, so kerning that the tables invent
            // fails just like a lost value.
            auto it = truth.find({a, c});
            ASSERT_EQ(kern_tables_lookup(&k, a, c), it == truth.end() ? 0 : it->second) << a << " " << c;
        }
    // Strictly rising keys also rule out the same pair being stored twice.
    for (u32 e = 1; e < k.exception_count; ++e) ASSERT_LT(k.exceptions[e - 1].pair, k.exceptions[e].pair);
}

}  // namespace

TEST(FontKerning, PairsOnlyGiveExceptionsWithoutClasses) {
    std::vector<uint8_t> f = font_from_tables({{"maxp", font_maxp(5)}, {"kern", font_kern_legacy({{1, 2, -30}, {2, 1, 12}})}});
    std::vector<u32> glyphs = {0, 1, 2, 2};  // listed glyphs 2 and 3 share glyph 2
    TestArena arena;
    KernTables k;
    ttf_kern_build(&k, f.data(), (u32)f.size(), glyphs.data(), 4, &arena.allocator);
    EXPECT_EQ(k.class1_count, 0);
    EXPECT_EQ(k.class2_count, 0);
    EXPECT_EQ(k.row_offset[0], 0u);
    EXPECT_EQ(k.matrix_count, 0u);
    // Two font pairs become four exceptions, since positions 2 and 3 both name glyph 2: (1, 2)
    // gives 1:2 and 1:3, and (2, 1) gives 2:1 and 3:1.
    ASSERT_EQ(k.exception_count, 4u);
    EXPECT_EQ(k.exceptions[0].pair, (1u << 16) | 2);
    EXPECT_EQ(k.exceptions[0].value, -30);
    EXPECT_EQ(k.exceptions[1].pair, (1u << 16) | 3);
    EXPECT_EQ(k.exceptions[2].pair, (2u << 16) | 1);
    EXPECT_EQ(k.exceptions[3].pair, (3u << 16) | 1);
    EXPECT_EQ(k.exceptions[3].value, 12);
    expect_exact(k, f, glyphs);
}

TEST(FontKerning, ClassMatrixWithOverridesAndCancellations) {
    // Basis: glyphs 1,2 left class 1; glyphs 3,4 right class 1, glyph 5 right class 2.
    std::vector<uint8_t> basis = font_pairpos2({1, 2}, {{1, 1}, {2, 1}}, {{3, 1}, {4, 1}, {5, 2}}, {{0, 0, 0}, {0, -20, 30}});
    // Earlier subtable of the same lookup overrides (1,3); a second lookup cancels (2,5).
    std::vector<uint8_t> over = font_pairpos1({{1, 3, -5}});
    std::vector<uint8_t> cancel = font_pairpos1({{2, 5, -30}});
    struct Case {
        const char* what;
        std::vector<std::vector<std::vector<uint8_t>>> lookups;
        u32 exceptions;
    } cases[] = {
        {"matrix alone", {{basis}}, 0},
        {"earlier subtable overrides one pair", {{over, basis}}, 1},
        {"a later lookup cancels a matrix pair", {{basis}, {cancel}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = font_from_tables({{"maxp", font_maxp(7)}, {"GPOS", font_gpos(c.lookups)}});
        // Positions 0 to 6 equal the glyph numbers, so the pairs asserted below read the same
        // either way; position 7 repeats glyph 6.
        std::vector<u32> glyphs = {0, 1, 2, 3, 4, 5, 6, 6};
        TestArena arena;
        KernTables k;
        ttf_kern_build(&k, f.data(), (u32)f.size(), glyphs.data(), (u32)glyphs.size(), &arena.allocator);
        EXPECT_EQ(k.class1_count, 3) << c.what;  // class records 0 and 1, plus class 0
        EXPECT_EQ(k.class2_count, 4) << c.what;
        EXPECT_EQ(k.matrix_count, 2u) << c.what;
        EXPECT_EQ(k.row_offset[0], 0u);
        EXPECT_EQ(k.row_offset[1], 0u);
        EXPECT_EQ(k.class1[0], 0) << "glyph 0 is not covered";
        EXPECT_EQ(k.class2[6], 1) << "unlisted right glyphs take class 1";
        EXPECT_EQ(k.exception_count, c.exceptions) << c.what;
        // Two lookups mark the cancelling case. The matrix gives (2, 5) a value of 30 and the
        // second lookup adds -30, so the sum is 0. That 0 has to be stored as an exception, or the
        // lookup would fall back to the matrix and return 30.
        if (c.exceptions == 1 && c.lookups.size() == 2) {
            EXPECT_EQ(k.exceptions[0].pair, (2u << 16) | 5);
            EXPECT_EQ(k.exceptions[0].value, 0);
        }
        expect_exact(k, f, glyphs);
    }
}

TEST(FontKerning, DejaVuIsExactForLatinPairs) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    stbtt_fontinfo info = {};  // userdata null: the decoder uses the C heap
    ASSERT_TRUE(stbtt_InitFont(&info, f.data(), 0));
    std::vector<u32> glyphs;
    for (u32 cp = 32; cp < 127; ++cp) glyphs.push_back((u32)stbtt_FindGlyphIndex(&info, (int)cp));
    TestArena arena;
    KernTables k;
    ttf_kern_build(&k, f.data(), (u32)f.size(), glyphs.data(), (u32)glyphs.size(), &arena.allocator);
    // The list starts at code point 32, so a character's position is its code minus 32: 33 for 'A'
    // and 54 for 'V'.
    EXPECT_LT(kern_tables_lookup(&k, 'A' - 32, 'V' - 32), 0);
    expect_exact(k, f, glyphs);
}
