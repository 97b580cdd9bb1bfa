#include "qv/src/engine/font/ttf_reader.h"

#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <algorithm>

#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

TtfBytes view(const std::vector<uint8_t>& v) { return TtfBytes{v.data(), (u32)v.size()}; }

std::vector<uint8_t> hhea(int asc, int desc, int gap) { return BeBytes().u32(0x00010000).i16(asc).i16(desc).i16(gap).pad(26).b; }

std::vector<uint8_t> os2(size_t size, bool typo, int tasc, int tdesc, int tgap, unsigned wasc, unsigned wdesc) {
    BeBytes o;
    o.pad(size);
    o.b[63] = typo ? 0x80 : 0;
    if (size >= 78) {
        o.put_u16(68, (uint16_t)(int16_t)tasc);
        o.put_u16(70, (uint16_t)(int16_t)tdesc);
        o.put_u16(72, (uint16_t)(int16_t)tgap);
        o.put_u16(74, wasc);
        o.put_u16(76, wdesc);
    }
    return o.b;
}

// Pairs of a face read with every glyph 0..n-1 listed once.
std::vector<std::pair<u32, i32>> kern_pairs_of(const std::vector<uint8_t>& font, u32 n, TtfPairs* out_pairs = nullptr) {
    static TestArena arena;
    std::vector<u32> glyphs(n);
    for (u32 i = 0; i < n; ++i) glyphs[i] = i;
    TtfPairs p;
    TtfBytes b = view(font);
    ttf_kern_pairs(&p, b, ttf_collection_first_offset(b), glyphs.data(), n, &arena.allocator);
    if (out_pairs) *out_pairs = p;
    std::vector<std::pair<u32, i32>> r;
    for (u32 i = 0; i < p.pair_count; ++i) r.push_back({p.pairs[i].key, p.pairs[i].value});
    return r;
}

}  // namespace

TEST(TtfReader, ReadsAreBoundedWithoutWrapping) {
    const uint8_t d[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    TtfBytes b = {d, 6};
    EXPECT_EQ(ttf_read_u16(b, 0), 0x1234);
    EXPECT_EQ(ttf_read_u16(b, 4), 0x9ABC);
    EXPECT_EQ(ttf_read_u16(b, 5), 0);
    EXPECT_EQ(ttf_read_u32(b, 2), 0x56789ABCu);
    EXPECT_EQ(ttf_read_u32(b, 3), 0u);
    // offset + 2 would wrap to 0 in 32 bits.
    EXPECT_EQ(ttf_read_u16(b, 0xFFFFFFFEu), 0);
    EXPECT_EQ(ttf_read_u32(b, 0xFFFFFFFDu), 0u);
    EXPECT_EQ(clamp_i16(40000), 32767);
    EXPECT_EQ(clamp_i16(-40000), -32768);
    EXPECT_EQ(clamp_i16(-5), -5);
    EXPECT_EQ(ttf_value_record_size(0xFF), 16u);
    EXPECT_EQ(ttf_value_record_size(0x05), 4u);
}

TEST(TtfReader, TableRecordPastTheEndIsAbsent) {
    std::vector<uint8_t> f = font_from_tables({{"maxp", font_maxp(5)}, {"hhea", hhea(900, -250, 0)}});
    TtfBytes b = view(f);
    EXPECT_NE(ttf_table_find(b, 0, TTF_TAG('h', 'h', 'e', 'a')).data, nullptr);
    EXPECT_EQ(ttf_table_find(b, 0, TTF_TAG('G', 'P', 'O', 'S')).data, nullptr);
    // Grow the hhea length so that offset + length passes the end; a huge offset must not wrap.
    f[12 + 16 + 12] = 0x7F;
    TestLogCapture log;
    EXPECT_EQ(ttf_table_find(view(f), 0, TTF_TAG('h', 'h', 'e', 'a')).data, nullptr);
    // The reader says nothing; the reason is handed to whoever refuses the file.
    EXPECT_EQ(log.text(), "");
    char why[128];
    EXPECT_TRUE(ttf_table_past_end(view(f), 0, TTF_TAG('h', 'h', 'e', 'a'), why, sizeof why));
    EXPECT_STREQ(why, qv_test_msg(TTF_READER_WHY_TABLE_PAST_END, "hhea", 52, 0x7F000024u, 88));
    EXPECT_FALSE(ttf_table_past_end(view(f), 0, TTF_TAG('m', 'a', 'x', 'p'), why, sizeof why));
    EXPECT_FALSE(ttf_table_past_end(view(f), 0, TTF_TAG('G', 'P', 'O', 'S'), why, sizeof why));
    f[12 + 16 + 12] = 0;
    f[12 + 16 + 8] = 0xFF, f[12 + 16 + 9] = 0xFF, f[12 + 16 + 10] = 0xFF, f[12 + 16 + 11] = 0xF0;
    EXPECT_EQ(ttf_table_find(view(f), 0, TTF_TAG('h', 'h', 'e', 'a')).data, nullptr);
    // A directory whose count runs past the bytes finds nothing.
    std::vector<uint8_t> cut(f.begin(), f.begin() + 20);
    EXPECT_EQ(ttf_table_offset(view(cut), 0, TTF_TAG('m', 'a', 'x', 'p')), 0u);
}

TEST(TtfReader, VerticalMetricsRules) {
    struct Case {
        const char* what;
        std::vector<uint8_t> os2_table;
        FontVMetrics expect;
    } cases[] = {
        {"77-byte OS/2 is ignored", os2(77, true, 800, -200, 10, 1000, 300), {900, -250, 0}},
        {"typographic with negative gap", os2(78, true, 800, -200, -10, 1000, 300), {800, -200, 0}},
        {"Windows metrics, negative gap", os2(78, false, 800, -200, 10, 1000, 300), {1000, -300, 0}},
        {"no Windows metrics: hhea", os2(96, false, 800, -200, 10, 0, 0), {900, -250, 0}},
        {"typographic pair upside down: Windows", os2(96, true, -200, 800, 10, 950, 250), {950, -250, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = font_from_tables({{"OS/2", c.os2_table}, {"hhea", hhea(900, -250, 0)}});
        FontVMetrics m = ttf_vmetrics(view(f), 0);
        EXPECT_EQ(m.ascent, c.expect.ascent) << c.what;
        EXPECT_EQ(m.descent, c.expect.descent) << c.what;
        EXPECT_EQ(m.line_gap, c.expect.line_gap) << c.what;
    }
    // Windows metrics keep a positive gap from hhea.
    std::vector<uint8_t> f = font_from_tables({{"OS/2", os2(78, false, 0, 0, 0, 800, 200)}, {"hhea", hhea(900, -250, 100)}});
    EXPECT_EQ(ttf_vmetrics(view(f), 0).line_gap, 250);
    // Without either table everything is 0.
    std::vector<uint8_t> empty = font_from_tables({});
    FontVMetrics z = ttf_vmetrics(view(empty), 0);
    EXPECT_EQ(z.ascent | z.descent | z.line_gap, 0);
}

TEST(TtfReader, CoverageAndClassDefinitions) {
    BeBytes c1;
    c1.u16(1).u16(3).u16(2).u16(5).u16(9);
    TtfBytes b1 = view(c1.b);
    EXPECT_EQ(ttf_coverage_index(b1, 0, 2), 0u);
    EXPECT_EQ(ttf_coverage_index(b1, 0, 9), 2u);
    EXPECT_EQ(ttf_coverage_index(b1, 0, 6), 0xFFFFFFFFu);
    BeBytes c2;
    c2.u16(2).u16(2).u16(10).u16(12).u16(0).u16(20).u16(20).u16(3);
    TtfBytes b2 = view(c2.b);
    EXPECT_EQ(ttf_coverage_index(b2, 0, 11), 1u);
    EXPECT_EQ(ttf_coverage_index(b2, 0, 20), 3u);
    EXPECT_EQ(ttf_coverage_index(b2, 0, 13), 0xFFFFFFFFu);
    EXPECT_EQ(ttf_coverage_index(b2, 100, 11), 0xFFFFFFFFu);

    BeBytes d;
    d.u16(0).u16(1).u16(4).u16(2).u16(7).u16(8);  // at 2: format 1, start 4, count 2
    TtfBytes bd = view(d.b);
    EXPECT_EQ(ttf_classdef_lookup(bd, 2, 4), 7);
    EXPECT_EQ(ttf_classdef_lookup(bd, 2, 5), 8);
    EXPECT_EQ(ttf_classdef_lookup(bd, 2, 6), 0);
    EXPECT_EQ(ttf_classdef_lookup(bd, 0, 4), 0);  // offset 0 is no table
    // A count that claims values past the end reads class 0.
    d.put_u16(8, 50);
    EXPECT_EQ(ttf_classdef_lookup(view(d.b), 2, 40), 0);
}

// The per-glyph class table gives what the lookup gives, overlapping and truncated ranges included.
TEST(TtfReader, ClassTableMatchesTheLookup) {
    TestArena arena;
    BeBytes f2;  // at 2: format 2; ranges 3-6 class 1, 5-9 class 2 (the first range wins at 5 and 6), 12-11 empty
    f2.u16(0).u16(2).u16(4).u16(3).u16(6).u16(1).u16(5).u16(9).u16(2).u16(12).u16(11).u16(3).u16(20).u16(30).u16(4);
    BeBytes cut = f2;
    cut.b.resize(cut.b.size() - 2);  // the last range no longer fits: it is not read
    BeBytes f1;
    f1.u16(0).u16(1).u16(4).u16(3).u16(7).u16(8).u16(9);  // at 2: format 1, glyphs 4-6
    for (const BeBytes* d : {&f2, &cut, &f1}) {
        const TtfBytes b = view(d->b);
        const u16* table = ttf_classdef_table(b, 2, 25, &arena.allocator);
        for (u32 g = 0; g < 25; ++g) EXPECT_EQ(table[g], ttf_classdef_lookup(b, 2, g)) << g;
    }
    EXPECT_EQ(ttf_classdef_table(view(f2.b), 2, 25, &arena.allocator)[6], 1);
    EXPECT_EQ(ttf_classdef_table(view(f2.b), 2, 25, &arena.allocator)[22], 4);
    EXPECT_EQ(ttf_classdef_table(view(cut.b), 2, 25, &arena.allocator)[22], 0);

    // 10,000 ranges that each hold every glyph of a face of 65,535, the first giving class 3: each
    // glyph is set once, not once per range.
    BeBytes wide;
    wide.u16(0).u16(2).u16(10000);  // at 2
    for (u32 i = 0; i < 10000; ++i) wide.u16(0).u16(65534).u16(i == 0 ? 3 : 1);
    u64 steps = 0;
    const u16* table = ttf_classdef_table(view(wide.b), 2, 65535, &arena.allocator, &steps);
    EXPECT_EQ(std::count(table, table + 65535, (u16)3), 65535);
    EXPECT_LE(steps, 2 * 65535 + 10000);
}

// The table of every glyph's coverage index is what the lookup gives glyph by glyph, for coverages
// of either format, overlapping ranges and a glyph array out of order among them, and a format-2
// coverage of overlapping ranges costs its ranges plus the glyphs.
TEST(TtfReader, CoverageTableMatchesTheLookup) {
    TestArena arena;
    BeBytes f2;  // at 2: ranges 3-6 from index 0, 5-9 from index 10 (3-6 wins at 5 and 6), 12-11 empty
    f2.u16(0).u16(2).u16(4).u16(3).u16(6).u16(0).u16(5).u16(9).u16(10).u16(12).u16(11).u16(20).u16(20).u16(30).u16(4);
    BeBytes f1;  // at 2: glyphs 4, 9, 7, 12 (out of order)
    f1.u16(0).u16(1).u16(4).u16(4).u16(9).u16(7).u16(12);
    BeBytes wide;  // at 2: 10,000 ranges that each hold every glyph of a face of 65,535
    wide.u16(0).u16(2).u16(10000);
    for (u32 i = 0; i < 10000; ++i) wide.u16(0).u16(65534).u16(i);
    for (const BeBytes* d : {&f2, &f1, &wide}) {
        const TtfBytes b = view(d->b);
        const u32 glyphs = d == &wide ? 65535 : 40;
        u64 steps = 0;
        const u32* table = ttf_coverage_table(b, 2, glyphs, &arena.allocator, &steps);
        for (u32 g = 0; g < glyphs; g += d == &wide ? 97 : 1) EXPECT_EQ(table[g], ttf_coverage_index(b, 2, g)) << g;
        if (d == &wide) {
            EXPECT_LE(steps, 2 * 65535 + 10000);
        }
    }
}

TEST(TtfReader, ValueRecordAdvance) {
    BeBytes r;
    r.i16(11).i16(22).i16(-33).i16(44);
    TtfBytes b = view(r.b);
    EXPECT_EQ(ttf_value_x_advance(b, 0, 0x04), 11);
    EXPECT_EQ(ttf_value_x_advance(b, 0, 0x05), 22);
    EXPECT_EQ(ttf_value_x_advance(b, 0, 0x07), -33);
    EXPECT_EQ(ttf_value_x_advance(b, 0, 0x03), 0);
    EXPECT_EQ(ttf_value_x_advance(b, 6, 0x07), 0);  // past the end
}

TEST(TtfReader, GposPairPrecedence) {
    // Lookup 0: subtable A gives (1,2)=-50 and (1,3)=0... a zero pair is simply not listed in format 1,
    // so subtable B supplies (1,3). Lookup 1 adds to (1,2).
    std::vector<uint8_t> a = font_pairpos1({{1, 2, -50}, {2, 1, 0}});
    std::vector<uint8_t> b = font_pairpos1({{1, 2, -70}, {1, 3, 15}, {2, 1, 9}});
    std::vector<uint8_t> c = font_pairpos1({{1, 2, 8}});
    std::vector<uint8_t> f = font_from_tables({{"maxp", font_maxp(5)}, {"GPOS", font_gpos({{a, b}, {c}})},
                                               {"kern", font_kern_legacy({{3, 4, -99}})}});
    std::vector<std::pair<u32, i32>> pairs = kern_pairs_of(f, 5);
    std::vector<std::pair<u32, i32>> expect = {{(1u << 16) | 2, -42}, {(1u << 16) | 3, 15}, {(2u << 16) | 1, 9}};
    EXPECT_EQ(pairs, expect);  // the legacy table is ignored beside 'GPOS' pairs
}

TEST(TtfReader, ClassPairsExpandToUsedGlyphsAndPickTheBasis) {
    // Glyphs 1,2 in class 1 = 1; glyphs 3,4 in class 2 = 1, glyph 5 class 2 = 2.
    std::vector<uint8_t> small = font_pairpos2({1}, {{1, 1}}, {{3, 1}}, {{0, 0}, {0, 7}});
    std::vector<uint8_t> big = font_pairpos2({1, 2}, {{1, 1}, {2, 1}}, {{3, 1}, {4, 1}, {5, 2}}, {{0, 0, 0}, {0, -20, 30}});
    std::vector<uint8_t> font = font_from_tables({{"maxp", font_maxp(6)}, {"GPOS", font_gpos({{small}, {big}})}});
    TtfPairs p;
    std::vector<std::pair<u32, i32>> pairs = kern_pairs_of(font, 6, &p);
    std::vector<std::pair<u32, i32>> expect = {{(1u << 16) | 3, -13}, {(1u << 16) | 4, -20}, {(1u << 16) | 5, 30},
                                               {(2u << 16) | 3, -20}, {(2u << 16) | 4, -20}, {(2u << 16) | 5, 30}};
    EXPECT_EQ(pairs, expect);
    TtfBytes b = view(font);
    const u32 gpos = ttf_table_offset(b, 0, TTF_TAG('G', 'P', 'O', 'S'));
    EXPECT_GT(p.class_basis, gpos);
    EXPECT_EQ(ttf_class_pair_count(b, p.class_basis), 2u);  // the larger subtable, not the one with 1
    EXPECT_EQ(p.num_glyphs, 6u);
}

TEST(TtfReader, LegacyKernAndCollection) {
    std::vector<uint8_t> face = font_from_tables({{"maxp", font_maxp(4)}, {"kern", font_kern_legacy({{1, 2, -30}, {2, 3, 0}, {3, 9, 5}})}},
                                                 64);
    // A 'ttcf' header pointing at the face at 64.
    BeBytes h;
    h.tag("ttcf").u32(0x00010000).u32(1).u32(64);
    std::copy(h.b.begin(), h.b.end(), face.begin());
    EXPECT_EQ(ttf_collection_first_offset(view(face)), 64u);
    std::vector<std::pair<u32, i32>> expect = {{(1u << 16) | 2, -30}};
    EXPECT_EQ(kern_pairs_of(face, 4), expect);
    // A collection header of 15 bytes is not a collection.
    std::vector<uint8_t> tiny(face.begin(), face.begin() + 15);
    EXPECT_EQ(ttf_collection_first_offset(view(tiny)), 0u);
}

// Classes of a class-pair subtable are those the lookup gives: the first of two ranges naming a
// glyph wins, and a glyph the coverage lists twice gives its pairs once.
TEST(TtfReader, ClassPairsTakeTheFirstRangeAndEachCoveredGlyphOnce) {
    // Glyph 2 is in class-2 ranges for class 1 and then class 2: class 1 holds.
    std::vector<uint8_t> st = font_pairpos2({1, 1, 3}, {{1, 1}, {3, 1}}, {{2, 1}, {2, 2}, {4, 2}}, {{0, 0, 0}, {0, -11, 22}});
    std::vector<uint8_t> font = font_from_tables({{"maxp", font_maxp(5)}, {"GPOS", font_gpos({{st}})}});
    std::vector<std::pair<u32, i32>> expect = {{(1u << 16) | 2, -11}, {(1u << 16) | 4, 22},
                                               {(3u << 16) | 2, -11}, {(3u << 16) | 4, 22}};
    EXPECT_EQ(kern_pairs_of(font, 5), expect);
}

namespace {

// A font's kerning read into an arena of its own, with how much of the arena it took.
struct KernRead {
    std::vector<std::pair<u32, i32>> pairs;
    u32 class_basis = 0;
    u64 arena_bytes = 0;
    u64 steps = 0;
    b32 cut = 0;
};

KernRead kern_read_measured(const std::vector<uint8_t>& font, u32 glyph_count) {
    TestArena arena(QV_MB(256));
    std::vector<u32> glyphs(glyph_count);
    for (u32 i = 0; i < glyph_count; ++i) glyphs[i] = i;
    TtfPairs p;
    const TtfBytes b = view(font);
    ttf_kern_pairs(&p, b, ttf_collection_first_offset(b), glyphs.data(), glyph_count, &arena.allocator);
    KernRead r;
    for (u32 i = 0; i < p.pair_count; ++i) r.pairs.push_back({p.pairs[i].key, p.pairs[i].value});
    r.class_basis = p.class_basis;
    r.arena_bytes = arena.arena->pos;
    r.steps = p.steps;
    r.cut = p.cut;
    return r;
}

std::vector<uint8_t> font_corpus_file(const char* name) {
    return font_system_file(qv_test_source_path((std::string("tests/fuzz/corpus/fuzz_ttf_reader/") + name).c_str()).c_str());
}

}  // namespace

// 100 lookups of 100 subtables each, every offset naming one class-pair subtable (one class pair of
// +5 over glyphs 0-599, in a face of 65,535 glyphs): that subtable is read once, its pair still found.
TEST(TtfReader, ARepeatedSubtableIsReadOnce) {
    const std::vector<uint8_t> font = font_corpus_file("gpos_repeated_subtable");
    ASSERT_EQ(font.size(), 716u);
    const KernRead r = kern_read_measured(font, 10);
    std::vector<std::pair<u32, i32>> expect;
    for (u32 a = 0; a < 10; ++a)
        for (u32 c = 0; c < 10; ++c) expect.push_back({(a << 16) | c, 5});
    EXPECT_EQ(r.pairs, expect);
    EXPECT_EQ(ttf_class_pair_count(view(font), r.class_basis), 1u);
    EXPECT_LT(r.arena_bytes, QV_MB(4));
}

// Legacy 'kern' subtables that cannot hold their header, or whose pairs run over the subtables after
// them, cost at most the table's size; sound subtables beside them still give their pairs.
TEST(TtfReader, LegacyKernIsBoundedByItsTable) {
    // A subtable of length 10 whose pair header would lie in the next subtable, then a sound one.
    BeBytes short_header;
    short_header.u16(0).u16(2);
    short_header.u16(0).u16(10).u16(0x0001).u16(1).u16(0);
    short_header.u16(0).u16(14 + 6).u16(0x0001).u16(1).u16(6).u16(0).u16(0).u16(2).u16(3).i16(-40);
    // 60 subtables of 14 bytes, each counting 60 pairs: the pairs run over the subtables after it.
    BeBytes overlapping;
    overlapping.u16(0).u16(60);
    for (u32 t = 0; t < 60; ++t) overlapping.u16(0).u16(14).u16(0x0001).u16(60).u16(3).u16(9).u16(4);
    struct Case {
        const char* name;
        std::vector<uint8_t> font;
        u32 max_pairs;
        std::vector<std::pair<u32, i32>> expect;  // checked when max_pairs is 0
    };
    const Case cases[] = {
        {"zero-length subtable", font_corpus_file("kern_zero_length_subtable"), 0, {}},
        {"subtable shorter than its pair header",
         font_from_tables({{"maxp", font_maxp(16)}, {"kern", short_header.b}}), 0, {{(2u << 16) | 3, -40}}},
        {"pairs over later subtables", font_from_tables({{"maxp", font_maxp(16)}, {"kern", overlapping.b}}),
         (u32)overlapping.size() / 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KernRead r = kern_read_measured(c.font, 16);
        if (c.max_pairs) {
            EXPECT_GT(r.pairs.size(), 0u);
            EXPECT_LE(r.pairs.size(), c.max_pairs);
        } else {
            EXPECT_EQ(r.pairs, c.expect);
        }
        EXPECT_LT(r.arena_bytes, QV_MB(1));
    }
}

namespace {

// One format-1 pair subtable of 20,000 pair sets over a format-2 coverage of 8,000 empty ranges and
// then glyphs 0-999: every pair set names one set holding (second 5, -7).
std::vector<uint8_t> font_pair_sets_over_long_coverage() {
    const u32 sets = 20000, empty_ranges = 8000;
    const u32 set_at = 10 + 2 * sets, coverage_at = set_at + 6;
    BeBytes st;
    st.u16(1).u16(coverage_at).u16(4).u16(0).u16(sets);
    for (u32 i = 0; i < sets; ++i) st.u16(set_at);
    st.u16(1).u16(5).i16(-7);
    st.u16(2).u16(empty_ranges + 1);
    for (u32 i = 0; i < empty_ranges; ++i) st.u16(1).u16(0).u16(0);
    st.u16(0).u16(999).u16(0);
    return font_from_tables({{"maxp", font_maxp(1000)}, {"GPOS", font_gpos({{st.b}})}});
}

// 20 class-pair subtables in one lookup (one class pair each, subtable k kerning k + 1) sharing one
// format-2 coverage of 8,000 ranges that each cover glyphs 0-999, and one class definition 2 that
// leaves glyphs 0-9 in class 0 and puts the rest in a class past the count.
std::vector<uint8_t> font_class_pairs_sharing_coverage() {
    const u32 subtables = 20, ranges = 8000, size = 18;
    BeBytes tail;
    tail.u16(2).u16(ranges);
    for (u32 i = 0; i < ranges; ++i) tail.u16(0).u16(999).u16(0);
    const u32 cd2_at = (u32)tail.size();
    tail.u16(1).u16(10).u16(990);
    for (u32 g = 10; g < 1000; ++g) tail.u16(1);
    const u32 cd1_at = (u32)tail.size();
    tail.u16(1).u16(0).u16(0);
    std::vector<std::vector<uint8_t>> lookup;
    for (u32 k = 0; k < subtables; ++k) {
        const u32 to_tail = (subtables - k) * size;
        BeBytes st;
        st.u16(2).u16(to_tail).u16(4).u16(0).u16(to_tail + cd1_at).u16(to_tail + cd2_at).u16(1).u16(1).i16((i32)k + 1);
        if (k + 1 == subtables) st.b.insert(st.b.end(), tail.b.begin(), tail.b.end());
        lookup.push_back(st.b);
    }
    return font_from_tables({{"maxp", font_maxp(1000)}, {"GPOS", font_gpos({lookup})}});
}

// One class-pair subtable over glyphs 0-9999, each glyph its own class 2 (a class definition of
// format 1), one class 1: of its 10,000 class pairs only (0, 7) kerns, by -9.
std::vector<uint8_t> font_class_row_of_zeros() {
    const u32 glyphs = 10000;
    BeBytes st;
    const u32 records_at = 16, cd2_at = records_at + 2 * glyphs, cd1_at = cd2_at + 6 + 2 * glyphs,
              coverage_at = cd1_at + 6;
    st.u16(2).u16(coverage_at).u16(4).u16(0).u16(cd1_at).u16(cd2_at).u16(1).u16(glyphs);
    for (u32 k = 0; k < glyphs; ++k) st.i16(k == 7 ? -9 : 0);
    st.u16(1).u16(0).u16(glyphs);
    for (u32 g = 0; g < glyphs; ++g) st.u16(g);
    st.u16(1).u16(0).u16(0);
    st.u16(2).u16(1).u16(0).u16(glyphs - 1).u16(0);
    return font_from_tables({{"maxp", font_maxp(glyphs)}, {"GPOS", font_gpos({{st.b}})}});
}

}  // namespace

// Subtables whose coverage is long, or shared by many of them, and fonts made that way: every glyph
// of the face listed, the pairs they hold come out whole, in work that the font's size and the
// listed glyphs bound (not their product), and memory of a few megabytes.
TEST(TtfReader, CoverageWalksAreBoundedByTheFont) {
    std::vector<std::pair<u32, i32>> pair_sets, class_pairs, row_pairs;
    for (u32 g = 0; g < 10000; ++g) row_pairs.push_back({(g << 16) | 7, -9});
    for (u32 g = 0; g < 1000; ++g) pair_sets.push_back({(g << 16) | 5, -7});
    for (u32 g = 0; g < 1000; ++g)
        for (u32 h = 0; h < 10; ++h) class_pairs.push_back({(g << 16) | h, 1});
    struct Case {
        const char* name;
        std::vector<uint8_t> font;
        u32 glyphs;
        std::vector<std::pair<u32, i32>> expect;
    };
    const Case cases[] = {
        {"pair sets over a long coverage", font_pair_sets_over_long_coverage(), 1000, pair_sets},
        {"class pairs sharing a coverage", font_class_pairs_sharing_coverage(), 1000, class_pairs},
        {"a class row of zeros", font_class_row_of_zeros(), 10000, row_pairs},
        {"corpus: coverage walk per pair set", font_corpus_file("coverage_walk_per_pair_set"), 1000, {}},
        {"corpus: class pairs sharing a coverage", font_corpus_file("class_pair_shared_coverage"), 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.font.empty());
        const u32 glyphs = c.glyphs;
        const KernRead r = kern_read_measured(c.font, glyphs);
        EXPECT_EQ(r.pairs, c.expect);
        EXPECT_FALSE(r.cut);
        EXPECT_LE(r.steps, TTF_PAIR_STEPS_PER_BYTE * c.font.size() + TTF_PAIR_STEPS_PER_GLYPH * glyphs);
        EXPECT_LT(r.arena_bytes, QV_MB(16));
    }
}

// Pair sets of 1,000 covered glyphs that all name one set of 10,000 records, the first kerning
// (g, 1) by -3 and the rest by 0: walking them all would take ten million steps for 80 KB of font.
// The walk stops at the bound and says that pairs were left out; what it gave is the font's.
TEST(TtfReader, WorkPastTheBoundIsCutAndSaid) {
    const u32 sets = 20000, records = 10000;
    const u32 coverage_at = 10 + 2 * sets, set_at = coverage_at + 10;
    BeBytes st;
    st.u16(1).u16(coverage_at).u16(4).u16(0).u16(sets);
    for (u32 i = 0; i < sets; ++i) st.u16(set_at);
    st.u16(2).u16(1).u16(0).u16(999).u16(0);
    st.u16(records).u16(1).i16(-3);
    for (u32 k = 1; k < records; ++k) st.u16(2).i16(0);
    const std::vector<uint8_t> font = font_from_tables({{"maxp", font_maxp(1000)}, {"GPOS", font_gpos({{st.b}})}});
    const KernRead r = kern_read_measured(font, 1000);
    EXPECT_TRUE(r.cut);
    EXPECT_LE(r.steps, TTF_PAIR_STEPS_PER_BYTE * font.size() + TTF_PAIR_STEPS_PER_GLYPH * 1000 + records);
    ASSERT_GT(r.pairs.size(), 0u);
    EXPECT_LT(r.pairs.size(), 1000u);
    for (size_t i = 0; i < r.pairs.size(); ++i) EXPECT_EQ(r.pairs[i], std::make_pair(((u32)i << 16) | 1, -3));
}

// A class-pair subtable claiming 65,535 by 65,535 class records that its bytes do not hold reads none
// of them, and costs nothing of the bound: the pair of the subtable after it still comes out.
TEST(TtfReader, ClassRecordsPastTheEndCostNothing) {
    BeBytes claims;
    claims.u16(2).u16(0).u16(4).u16(0).u16(0).u16(0).u16(65535).u16(65535);
    const std::vector<uint8_t> font = font_from_tables(
        {{"maxp", font_maxp(16)}, {"GPOS", font_gpos({{claims.b, font_pairpos1({{1, 2, -5}})}})}});
    const KernRead r = kern_read_measured(font, 16);
    EXPECT_EQ(r.pairs, (std::vector<std::pair<u32, i32>>{{(1u << 16) | 2, -5}}));
    EXPECT_FALSE(r.cut);
}

// A character map whose format-12 groups repeat the same runs over and over: the listing is the one
// the map gives (count and hash taken with the earlier insertion sort), in steps that grow as n log n.
TEST(TtfReader, RepeatedCharacterMapRunsSortInNLogN) {
    const std::vector<uint8_t> f = font_corpus_file("cmap_repeated_runs_sort");
    ASSERT_EQ(f.size(), 16416u);
    stbtt_fontinfo info = {};
    ASSERT_TRUE(stbtt_InitFont(&info, f.data(), 0));
    std::vector<u32> cps(131072);
    u64 steps = 0;
    const u32 n = ttf_list_code_points(&info, (u32)f.size(), cps.data(), (u32)cps.size(), &steps);
    u64 hash = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < n; ++i) hash = (hash ^ cps[i]) * 0x100000001b3ull;
    EXPECT_TRUE(std::is_sorted(cps.begin(), cps.begin() + n));
    EXPECT_TRUE(std::adjacent_find(cps.begin(), cps.begin() + n) == cps.begin() + n);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(hash, 0x06ee2072b79ddef1ull);
    // Each of the map's code points tried at most once per repeat, and a sort of about 2 n log2 n steps.
    EXPECT_LE(steps, 64ull * 0x110000u);
}

TEST(TtfReader, RecordSortsAreStable) {
    TestArena arena;
    std::vector<TtfRawPair> r;
    for (u32 i = 0; i < 301; ++i) r.push_back(TtfRawPair{(u64)((i * 7919u) % 50) << 40, (i32)i, 0});
    radix_sort_keys64(r.data(), (u32)r.size(), &arena.allocator);
    for (size_t i = 1; i < r.size(); ++i) {
        ASSERT_LE(r[i - 1].key, r[i].key);
        if (r[i - 1].key == r[i].key) {
            ASSERT_LT(r[i - 1].value, r[i].value);
        }
    }
    std::vector<TtfPair> p;
    for (u32 i = 0; i < 101; ++i) p.push_back(TtfPair{0xFFFFFFFFu - (i % 10), (i32)i});
    radix_sort_keys32(p.data(), (u32)p.size(), &arena.allocator);
    for (size_t i = 1; i < p.size(); ++i) {
        ASSERT_LE(p[i - 1].key, p[i].key);
        if (p[i - 1].key == p[i].key) {
            ASSERT_LT(p[i - 1].value, p[i].value);
        }
    }
}

TEST(TtfReader, DejaVuCodePointsMetricsAndKerning) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    stbtt_fontinfo info = {};  // userdata null: the decoder uses the C heap
    ASSERT_TRUE(stbtt_InitFont(&info, f.data(), 0));
    std::vector<u32> cps(131072);
    const u32 n = ttf_list_code_points(&info, (u32)f.size(), cps.data(), (u32)cps.size());
    ASSERT_GT(n, 1000u);
    EXPECT_TRUE(std::is_sorted(cps.begin(), cps.begin() + n));
    EXPECT_TRUE(std::binary_search(cps.begin(), cps.begin() + n, (u32)'A'));
    EXPECT_FALSE(std::binary_search(cps.begin(), cps.begin() + n, 0xFFFFu));
    EXPECT_EQ(ttf_list_code_points(&info, (u32)f.size(), cps.data(), 10), 10u);

    FontVMetrics m = ttf_vmetrics(view(f), 0);
    EXPECT_GT(m.ascent, 0);
    EXPECT_LT(m.descent, 0);

    const u32 a = (u32)stbtt_FindGlyphIndex(&info, 'A'), v = (u32)stbtt_FindGlyphIndex(&info, 'V');
    std::vector<u32> glyphs = {a, v};
    TestArena arena;
    TtfPairs p;
    ttf_kern_pairs(&p, view(f), 0, glyphs.data(), 2, &arena.allocator);
    bool found = false;
    for (u32 i = 0; i < p.pair_count; ++i)
        if (p.pairs[i].key == ((a << 16) | v)) found = p.pairs[i].value < 0;
    EXPECT_TRUE(found) << "A then V kerns closer";
}

TEST(TtfReader, TruncatedFontsReadWithoutCrashing) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    std::vector<u32> glyphs;
    for (u32 g = 0; g < 300; ++g) glyphs.push_back(g);
    const u32 full = (u32)f.size();
    for (u32 len : {0u, 3u, 12u, 100u, 400u, full / 3, full / 2, full - 1000, full - 1}) {
        std::vector<uint8_t> cut(f.begin(), f.begin() + len);  // exact size: ASan sees any over-read
        TestArena arena;
        TtfBytes b = view(cut);
        ttf_vmetrics(b, 0);
        TtfPairs p;
        ttf_kern_pairs(&p, b, 0, glyphs.data(), (u32)glyphs.size(), &arena.allocator);
        EXPECT_LE(p.pair_count, 300u * 300u);
    }
}
