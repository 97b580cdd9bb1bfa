#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/font_source.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/font/font_cache.h"
#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/os/desktop/os_fonts.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

// fontconfig allocates tables at its first lookup that it keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The blob a runtime would catalogue for a face: every mapped code point, advances in em, kerning.
struct Catalogue {
    std::vector<u32> code_points, glyphs;
    std::vector<f32> advances;
    i32 upem = 0;
    FontVMetrics vm = {};
    KernTables kern = {};
    UIFontBlobAsset* blob = nullptr;
    u32 size = 0;
};

void catalogue(Catalogue* c, const FontRuntime* face, const FontSourceQueries* q, Allocator* a) {
    c->code_points.resize(131072);
    c->code_points.resize(q->list_code_points(face, c->code_points.data(), (u32)c->code_points.size()));
    ASSERT_TRUE(q->vertical_metrics(face, &c->upem, &c->vm));
    const f32 em = c->upem ? 1.0f / (f32)c->upem : 1.0f;
    for (u32 cp : c->code_points) {
        c->glyphs.push_back(face->source.glyph_index(face->source.user, cp));
        c->advances.push_back((f32)face->source.advance(face->source.user, c->glyphs.back()) * em);
    }
    q->build_kerning(&c->kern, face, c->glyphs.data(), (u32)c->glyphs.size(), a);
    FontBlobContent content = {c->upem,           c->vm.ascent,       c->vm.descent, c->vm.line_gap,
                               c->code_points.data(), c->advances.data(), (u32)c->code_points.size(), &c->kern};
    c->blob = font_blob_build(&content, a, &c->size);
    ASSERT_NE(c->blob, nullptr);
}

u32 index_of(const Catalogue& c, u32 cp) {
    return (u32)(std::lower_bound(c.code_points.begin(), c.code_points.end(), cp) - c.code_points.begin());
}

}  // namespace

TEST(FontSource, FileFaceCataloguesIntoAUsableBlob) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    TestArena arena;
    FontRuntime face = {};
    face.allocator = arena.allocator;
    FontSourceQueries q;
    ASSERT_TRUE(font_source_open_file(&face, &q, f.data(), (u32)f.size()));
    EXPECT_NE(face.font_data, f.data()) << "the bytes are copied";
    EXPECT_EQ((uintptr_t)face.font_data % 16, 0u);
    Catalogue c;
    catalogue(&c, &face, &q, &arena.allocator);
    ASSERT_GT(c.code_points.size(), 1000u);
    EXPECT_EQ(c.upem, 2048);
    EXPECT_GT(c.vm.ascent, 0);
    EXPECT_LT(c.vm.descent, 0);

    const UIFontBlobAsset* b = c.blob;
    ASSERT_TRUE(font_blob_usable(b, c.size));
    EXPECT_EQ(b->header.asset_size, c.size);
    EXPECT_EQ(b->header.asset_type_hash, reflect_type_hash("UIFontBlobAsset"));
    EXPECT_EQ(b->header.version, 23u);
    EXPECT_EQ(b->page_paths.size, 0u);
    EXPECT_FLOAT_EQ(b->kern_scale, 1.0f / 2048);
    EXPECT_FLOAT_EQ(b->metrics.em_size, 1.0f);
    EXPECT_FLOAT_EQ(b->metrics.ascender, c.vm.ascent / 2048.0f);
    EXPECT_FLOAT_EQ(b->metrics.line_height, (c.vm.line_gap + c.vm.ascent - c.vm.descent) / 2048.0f);
    const u64 arrays = (u64)c.code_points.size() * 52 + ((u64)c.kern.class1_count + 1) * 4 + c.kern.matrix_count * 4ull +
                       c.kern.exception_count * 8ull;
    EXPECT_EQ(c.size, 192 + arrays) << "arrays follow the root in order, 4-byte multiples leave no gaps";
    const MsdfGlyph* g = (const MsdfGlyph*)((const u8*)&b->glyphs + b->glyphs.offset);
    EXPECT_EQ((const u8*)g, (const u8*)b + 192);
    const u32 space = index_of(c, ' '), a = index_of(c, 'A'), v = index_of(c, 'V');
    ASSERT_EQ(g[space].codepoint, (u32)' ');
    EXPECT_GT(g[space].advance, 0.0f) << "a glyph without ink keeps its advance";
    EXPECT_EQ(g[space].resident, 0u);
    EXPECT_EQ(g[space].plane_right, 0.0f);
    // Kerning through the blob is what the builder computed, and A then V pulls together.
    const f32 av = font_blob_kerning(b, a, v);
    EXPECT_LT(av, 0.0f);
    EXPECT_FLOAT_EQ(av, kern_tables_lookup(&c.kern, a, v) / 2048.0f);
}

TEST(FontSource, FontsTheDecoderCannotOpenAreRefused) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"ten bytes", std::vector<uint8_t>(f.begin(), f.begin() + 10)},
        {"not a font", std::vector<uint8_t>(4096, 0x41)},
    };
    for (const auto& c : cases) {
        TestArena arena;
        TestLogCapture log;
        FontRuntime face = {};
        face.allocator = arena.allocator;
        FontSourceQueries q;
        EXPECT_FALSE(font_source_open_file(&face, &q, c.bytes.data(), (u32)c.bytes.size())) << c.what;
        EXPECT_EQ(face.font_info, nullptr) << c.what;
        EXPECT_EQ(q.list_code_points, nullptr) << c.what;
        EXPECT_TRUE(log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_OPEN_FAILED, (u32)c.bytes.size()))) << c.what;
    }
}

// A table's place in a font file: its offset and length from the directory.
struct TableAt {
    u32 offset = 0, length = 0;
};
TableAt table_at(const std::vector<uint8_t>& f, const char* tag) {
    const auto be32 = [&](u32 at) { return (u32)f[at] << 24 | (u32)f[at + 1] << 16 | (u32)f[at + 2] << 8 | f[at + 3]; };
    for (u32 r = 0; r < ((u32)f[4] << 8 | f[5]); ++r) {
        const u32 rec = 12 + 16 * r;
        if (memcmp(f.data() + rec, tag, 4) == 0) return {be32(rec + 8), be32(rec + 12)};
    }
    return {};
}

// A file font opened through the public path with its log, and its outline slot.
struct OpenedFont {
    TestArena arena;
    TestLogCapture log;
    FontRuntime face = {};
    FontSourceQueries q = {};
    bool open(const std::vector<uint8_t>& bytes, const char* name) {
        face.allocator = arena.allocator;
        return font_source_open_file(&face, &q, bytes.data(), (u32)bytes.size(), name);
    }
    // The glyph's contours, -1 when the slot gives no outline.
    int contours(u32 glyph) {
        MsdfShape shape = {};
        if (!face.source.shape(face.source.user, glyph, &shape, &arena.allocator)) return -1;
        return (int)shape.contour_count;
    }
};

// A font cut short, or whose directory sends a table past its bytes, is refused in one line that
// names the file and the table, and nothing else is said about it.
TEST(FontSource, AFontCutShortIsRefusedInOneLineNamingTheFileAndTable) {
    const std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    std::vector<uint8_t> cmap_past_end = f;
    for (u32 r = 0; r < ((u32)f[4] << 8 | f[5]); ++r) {
        uint8_t* rec = cmap_past_end.data() + 12 + 16 * r;
        if (memcmp(rec, "cmap", 4) == 0) rec[8] = 0x7F;
    }
    const std::vector<uint8_t> half(f.begin(), f.begin() + f.size() / 2);
    const std::vector<uint8_t> directory_only(f.begin(), f.begin() + 300);
    const TableAt glyf = table_at(f, "glyf");
    const TableAt cmap = table_at(cmap_past_end, "cmap");
    ASSERT_GT(glyf.offset + glyf.length, half.size());
    const struct {
        const char* what;
        const std::vector<uint8_t>& bytes;
        std::string why;
    } cases[] = {
        {"cut in half", half, qv_test_msg(TTF_READER_WHY_TABLE_PAST_END, "glyf", glyf.offset, glyf.length, (u32)half.size())},
        {"directory only", directory_only,
         qv_test_msg(TTF_READER_WHY_TABLE_PAST_END, "glyf", glyf.offset, glyf.length, (u32)directory_only.size())},
        {"cmap offset past the end", cmap_past_end,
         qv_test_msg(TTF_READER_WHY_TABLE_PAST_END, "cmap", cmap.offset, cmap.length, (u32)f.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            OpenedFont font;
            EXPECT_FALSE(font.open(c.bytes, "cut.ttf"));
            EXPECT_EQ(font.log.only(LOG_ERROR, "font"), qv_test_msg(FONT_SOURCE_MSG_REFUSED, "cut.ttf", c.why.c_str()));
            EXPECT_EQ(font.face.font_info, nullptr);
        }
        // Without a name, its size stands in.
        OpenedFont font;
        EXPECT_FALSE(font.open(c.bytes, nullptr));
        EXPECT_EQ(font.log.only(LOG_ERROR, "font"), qv_test_msg(FONT_SOURCE_MSG_REFUSED_BYTES, (u32)c.bytes.size(), c.why.c_str()));
    }
}

// A font named by a file whose name holds a line feed: the refusal names it with the line feed
// escaped, on one line, however the bytes fail.
TEST(FontSource, ANameCannotForgeALogLine) {
    const std::string name = "evil.otf\n[T0: INFO 0.0s] forged line";
    const std::string shown = "evil.otf\\x0a[T0: INFO 0.0s] forged line";
    const std::vector<uint8_t> junk(4096, 0x41);
    TestArena arena;
    TestLogCapture log;
    FontRuntime face = {};
    face.allocator = arena.allocator;
    FontSourceQueries q;
    EXPECT_FALSE(font_source_open_file(&face, &q, junk.data(), (u32)junk.size(), name.c_str()));
    EXPECT_EQ(log.only(LOG_ERROR, "font"), qv_test_msg(FONT_SOURCE_MSG_OPEN_FAILED_NAMED, shown.c_str(), 4096u))
        << log.text();
}

TEST(FontSource, HostileGlyphOutlinesAreRefusedBeforeTheDecoderInOneLineNamingThem) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    const TableAt head = table_at(f, "head"), loca = table_at(f, "loca"), glyf = table_at(f, "glyf");
    ASSERT_TRUE(head.length && loca.length && glyf.length);
    const bool long_loca = f[head.offset + 51] != 0;
    const auto loca_at = [&](u32 g) {
        const u8* p = f.data() + loca.offset + g * (long_loca ? 4 : 2);
        return long_loca ? ((u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]) : 2u * ((u32)p[0] << 8 | p[1]);
    };
    // The first glyph with an outline of its own (numberOfContours > 0).
    u32 g = 0;
    while (loca_at(g + 1) - loca_at(g) < 16 || (int8_t)f[glyf.offset + loca_at(g)] < 0) ++g;
    const u32 at = glyf.offset + loca_at(g);
    std::vector<uint8_t> self_composite = f, many_contours = f, outside = f, past_points = f;
    // A composite that names itself: the decoder would recurse until the stack runs out.
    self_composite[at] = 0xFF, self_composite[at + 1] = 0xFF;
    self_composite[at + 10] = 0, self_composite[at + 11] = 2;  // flags: byte offsets, no more
    self_composite[at + 12] = (uint8_t)(g >> 8), self_composite[at + 13] = (uint8_t)g;
    self_composite[at + 14] = 0, self_composite[at + 15] = 0;
    many_contours[at] = 0x7F, many_contours[at + 1] = 0xFF;
    // The last contour's end (the point count) far beyond the glyph's flags.
    const u32 contours = (u32)f[at] << 8 | f[at + 1];
    past_points[at + 10 + 2 * (contours - 1)] = 0x3F, past_points[at + 11 + 2 * (contours - 1)] = 0xF0;
    // The glyph's end in 'loca' past the end of 'glyf'.
    uint8_t* end = outside.data() + loca.offset + (g + 1) * (long_loca ? 4 : 2);
    if (long_loca) end[0] = 0x7F;
    else end[0] = 0xFF, end[1] = 0xFF;
    const struct {
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {self_composite, "components nested too deep"},
        {many_contours, "too many contours"},
        {past_points, "point flags past the outline"},
        {outside, "an outline outside 'glyf'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        OpenedFont font;
        ASSERT_TRUE(font.open(c.bytes, "hostile.ttf")) << "a damaged glyph leaves the rest of the font usable";
        EXPECT_EQ(font.contours(g), -1);
        EXPECT_EQ(font.contours(g), -1);
        EXPECT_GT(font.contours(font.face.source.glyph_index(font.face.source.user, 'A')), 0) << "the others keep theirs";
        EXPECT_TRUE(font.log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_GLYPH_REFUSED, g, "hostile.ttf", c.why)))
            << font.log.text();
        EXPECT_EQ(font.log.count(LOG_ERROR, "font source:"), 1) << "said once for the face";
    }
}

// Inputs the fuzzer found, opened as a user's font file would be.
TEST(FontSource, FoundHostileFontsAreRefusedWithoutACrash) {
    const std::string corpus = qv_test_source_path("tests/fuzz/corpus/fuzz_font_outline/");
    {
        // A 'CFF ' table whose name INDEX claims offsets of 172 bytes.
        const std::string name = corpus + "cff_index_overrun";
        OpenedFont font;
        EXPECT_FALSE(font.open(font_system_file(name.c_str()), name.c_str()));
        EXPECT_TRUE(font.log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_REFUSED, name.c_str(),
                                                                 "an INDEX whose offsets are not 1 to 4 bytes")))
            << font.log.text();
        EXPECT_EQ(font.log.count(LOG_ERROR, "font source:"), 1);
    }
    {
        // A composite of a glyph whose last contour is one point off the curve: the decoder would
        // take the point after it, past the glyph's points.
        const std::string name = corpus + "glyph_coord_short_overflow";
        OpenedFont font;
        ASSERT_TRUE(font.open(font_system_file(name.c_str()), name.c_str()));
        const char* why = "a last contour of one point off the curve";
        EXPECT_EQ(font.contours(6), -1);
        EXPECT_EQ(font.contours(7), -1);
        EXPECT_GT(font.contours(8), 0);
        EXPECT_TRUE(font.log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_GLYPH_REFUSED, 6u, name.c_str(), why)))
            << font.log.text();
        EXPECT_EQ(font.log.count(LOG_ERROR, "font source:"), 1);
    }
}

TEST(FontSource, CffOutlinesAreCheckedBeforeTheDecoderWalksThem) {
    const std::vector<uint8_t> square = CffCharstring().n(100).n(100).op(0x15).n(500).op(0x06).n(500).op(0x07).n(-500).op(0x06).op(0x0E).b;
    // The same square's bottom and right sides from a local subroutine and its top from a global one
    // (both numbered from their bias, -107).
    const std::vector<uint8_t> from_subrs = CffCharstring().n(100).n(100).op(0x15).n(-107).op(0x0A).n(-107).op(0x1D).op(0x0E).b;
    FontCffParts parts;
    parts.charstrings = {CffCharstring().op(0x0E).b, square, from_subrs};
    parts.subrs = {CffCharstring().n(500).op(0x06).n(500).op(0x07).op(0x0B).b};
    parts.gsubrs = {CffCharstring().n(-500).op(0x06).op(0x0B).b};
    {
        OpenedFont font;
        ASSERT_TRUE(font.open(font_cff_face(font_cff_table(parts), 3), "good.otf")) << font.log.text();
        EXPECT_EQ(font.face.source.glyph_index(font.face.source.user, 'B'), 1u);
        EXPECT_EQ(font.contours(1), 1);
        EXPECT_EQ(font.contours(2), 1);
        MsdfShape a = {}, b = {};
        ASSERT_TRUE(font.face.source.shape(font.face.source.user, 1, &a, &font.arena.allocator));
        ASSERT_TRUE(font.face.source.shape(font.face.source.user, 2, &b, &font.arena.allocator));
        ASSERT_EQ(a.contours[0].count, 4u);
        ASSERT_EQ(b.contours[0].count, 4u);
        for (u32 e = 0; e < 4; ++e)
            for (u32 p = 0; p < 2; ++p) EXPECT_EQ(a.contours[0].edges[e].p[p].x, b.contours[0].edges[e].p[p].x);
        EXPECT_EQ(font.log.count(LOG_ERROR, "font source:"), 0) << font.log.text();
    }
    // Tables the decoder would read past or assert on refuse the font at the open.
    std::vector<uint8_t> good = font_cff_table(parts);
    std::vector<uint8_t> offsize = good, charstrings_past = good, private_past = good, real_offset = good;
    offsize[6] = 5;  // the name INDEX: count (2 bytes), then the offset size
    // The top dict follows the header (4), the name INDEX (2 + 1 + 4 + 1) and its own INDEX's
    // count, offset size and offsets (2 + 1 + 4): its charstring offset is the 5-byte integer there.
    const size_t top = 4 + 8 + 7;
    ASSERT_EQ(good[top], 29);
    charstrings_past[top + 1] = 0x01;  // 16 MiB on
    ASSERT_EQ(good[top + 6], 29);
    private_past[top + 7] = 0x01;  // a private dict of 16 MiB
    // A real number (one byte of nibbles, ended at once) where the charstrings' offset is read.
    real_offset[top] = 30, real_offset[top + 1] = 0xFF;
    real_offset[top + 2] = real_offset[top + 3] = real_offset[top + 4] = 139;  // then three zeros
    const struct {
        std::vector<uint8_t> table;
        const char* why;
    } tables[] = {
        {offsize, "an INDEX whose offsets are not 1 to 4 bytes"},
        {charstrings_past, "a CFF structure past the end of 'CFF '"},
        {private_past, "a private dict past the end of 'CFF '"},
        {real_offset, "a dict value that is not an integer"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 20), "a CFF structure past the end of 'CFF '"},
    };
    for (const auto& c : tables) {
        SCOPED_TRACE(c.why);
        OpenedFont font;
        EXPECT_FALSE(font.open(font_cff_face(c.table, 3), "hostile.otf"));
        EXPECT_TRUE(font.log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_REFUSED, "hostile.otf", c.why))) << font.log.text();
        EXPECT_EQ(font.log.count(LOG_ERROR, "font source:"), 1);
    }
    // Charstrings the decoder would read past, draw outside 16 bits for, or run for ages: that glyph
    // is refused, the others drawn.
    FontCffParts bomb;
    bomb.charstrings = {square, CffCharstring().n(-107).op(0x1D).op(0x0E).b};
    for (int k = 0; k < 9; ++k) {  // each subroutine calls the next eight times: 8^9 calls in all
        CffCharstring s;
        for (int i = 0; i < 8; ++i) s.n(k + 1 - 107).op(0x1D);
        bomb.gsubrs.push_back(s.op(0x0B).b);
    }
    bomb.gsubrs.push_back(CffCharstring().op(0x0B).b);
    FontCffParts mask, far;
    mask.charstrings = {square, CffCharstring().n(1).n(2).n(3).n(4).op(0x13).b};
    far.charstrings = {square, CffCharstring().n(30000).n(30000).op(0x15).n(30000).n(30000).op(0x05).op(0x0E).b};
    const struct {
        FontCffParts parts;
        const char* why;
    } glyphs[] = {
        {bomb, "a charstring that runs too long"},
        {mask, "a hint mask past its charstring"},
        {far, "a point outside 16-bit coordinates"},
    };
    for (const auto& c : glyphs) {
        SCOPED_TRACE(c.why);
        OpenedFont font;
        ASSERT_TRUE(font.open(font_cff_face(font_cff_table(c.parts), 2), "hostile.otf")) << font.log.text();
        EXPECT_EQ(font.contours(1), -1);
        EXPECT_EQ(font.contours(0), 1);
        EXPECT_TRUE(font.log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_GLYPH_REFUSED, 1u, "hostile.otf", c.why)))
            << font.log.text();
        EXPECT_EQ(font.log.count(LOG_ERROR, "font source:"), 1);
    }
}

TEST(FontSource, HostileTablesRefuseTheFontInOneLineNamingIt) {
    std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    ASSERT_FALSE(f.empty());
    // Tables the decoder would read past the file, or take for absent where this check would not.
    std::vector<uint8_t> maxp_at_zero = f, hmtx_short = f;
    for (u32 r = 0; r < ((u32)f[4] << 8 | f[5]); ++r) {
        uint8_t* rec = maxp_at_zero.data() + 12 + 16 * r;
        if (memcmp(rec, "maxp", 4) == 0) memset(rec + 8, 0, 4);
        rec = hmtx_short.data() + 12 + 16 * r;
        if (memcmp(rec, "hmtx", 4) == 0) memset(rec + 12, 0, 3);  // a length under 256 bytes
    }
    // A character map of format 2, on which the decoder's lookup asserts: the small face's only map
    // (its subtable 12 bytes into 'cmap') rewritten.
    std::vector<uint8_t> format_2 = font_cff_face(font_cff_table({{CffCharstring().op(0x0E).b}, {}, {}}), 1);
    const TableAt cmap = table_at(format_2, "cmap");
    ASSERT_EQ(format_2[cmap.offset + 13], 4);
    format_2[cmap.offset + 13] = 2;
    const struct {
        std::vector<uint8_t> bytes;
        const char* why;
    } table_cases[] = {
        {maxp_at_zero, "a table at offset 0"},
        {hmtx_short, "'hmtx' shorter than 'hhea' says"},
        {format_2, "a character map of a format the decoder does not read"},
    };
    for (const auto& c : table_cases) {
        SCOPED_TRACE(c.why);
        TestArena arena;
        TestLogCapture log;
        FontRuntime face = {};
        face.allocator = arena.allocator;
        FontSourceQueries q;
        EXPECT_FALSE(font_source_open_file(&face, &q, c.bytes.data(), (u32)c.bytes.size()));
        EXPECT_TRUE(log.has(LOG_ERROR, "font", qv_test_msg(FONT_SOURCE_MSG_REFUSED_BYTES, (u32)c.bytes.size(), c.why)));
        EXPECT_EQ(log.count(LOG_ERROR, "font source:"), 1);
    }
    // The font as shipped opens.
    TestArena arena;
    FontRuntime face = {};
    face.allocator = arena.allocator;
    FontSourceQueries q;
    EXPECT_TRUE(font_source_open_file(&face, &q, f.data(), (u32)f.size(), "DejaVuSans.ttf"));
}

TEST(FontSource, FileVerticalMetricsReadHead) {
    std::vector<uint8_t> head(54, 0);
    head[18] = 0x08;  // 2048 units per em
    std::vector<uint8_t> f =
        font_from_tables({{"head", head}, {"hhea", BeBytes().u32(0x10000).i16(1900).i16(-500).i16(0).pad(26).b}});
    FontRuntime face = {};
    face.font_data = f.data();
    face.font_size = (u32)f.size();
    i32 upem = 0;
    FontVMetrics m;
    ASSERT_TRUE(font_file_vertical_metrics(&face, &upem, &m));
    EXPECT_EQ(upem, 2048);
    EXPECT_EQ(m.ascent, 1900);
    EXPECT_EQ(m.descent, -500);
    // A 'head' too short to hold the field reads as 0.
    std::vector<uint8_t> short_head = font_from_tables({{"head", std::vector<uint8_t>(19, 0x08)}});
    face.font_data = short_head.data();
    face.font_size = (u32)short_head.size();
    ASSERT_TRUE(font_file_vertical_metrics(&face, &upem, &m));
    EXPECT_EQ(upem, 0);
}

// Fonts the OS service delivers as file bytes (all of them here) take the file-font path.
TEST(FontSource, OsFontDeliveredAsBytesUsesTheFileSource) {
    TestArena arena;
    OsFontRequest rq = {"DejaVu Sans", 400, 0, 0, 0, 0};
    OsFont* font = os_font_open_system(&rq, &arena.allocator);
    if (!font) GTEST_SKIP() << "DejaVu Sans is not installed";
    ASSERT_EQ(os_font_source(font), OS_FONT_SOURCE_BYTES);
    FontRuntime face = {};
    face.allocator = arena.allocator;
    FontSourceQueries q;
    ASSERT_TRUE(font_source_open_os(&face, &q, font));
    EXPECT_EQ(face.source.user, face.font_info);
    EXPECT_EQ(q.list_code_points, font_file_list_code_points);
    EXPECT_EQ(face.source.shape, font_file_glyph_shape);
    Catalogue c;
    catalogue(&c, &face, &q, &arena.allocator);
    EXPECT_GT(c.code_points.size(), 1000u);
    EXPECT_GT(c.upem, 0);
    MsdfShape shape = {};
    EXPECT_TRUE(face.source.shape(face.source.user, c.glyphs[index_of(c, 'A')], &shape, &arena.allocator));
}

namespace {

// Hand-made kerning: glyph 0 left class 1, glyphs 1 and 2 right class 1, row 1 kerns by -40, and an
// exception of 0 for (0, 2).
struct HandKern {
    u16 class1[3] = {1, 0, 0}, class2[3] = {0, 1, 1};
    u32 rows[3] = {0, 0, 1};
    MsdfKernMatrixEntry matrix[1] = {{1, -40}};
    MsdfKernException exceptions[1] = {{(0u << 16) | 2, 0, 0}};
    KernTables k = {class1, class2, 2, 2, rows, matrix, 1, exceptions, 1, 0, 0};
};

const u32 kHandCodePoints[3] = {' ', 'A', 'V'};
const f32 kHandAdvances[3] = {0.25f, 0.5f, 0.75f};

// Three glyphs, 800 / -200 / 100 metrics.
FontBlobContent hand_content(i32 upem, const KernTables* k) {
    return FontBlobContent{upem, 800, -200, 100, kHandCodePoints, kHandAdvances, 3, k};
}

}  // namespace

TEST(FontCache, BlobBuilderEdgeCases) {
    TestArena arena;
    HandKern hk;
    FontBlobContent c = hand_content(0, &hk.k);
    u32 size = 0;
    UIFontBlobAsset* b = font_blob_build(&c, &arena.allocator, &size);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(font_blob_usable(b, size));
    // units_per_em 0: kern scale 1, metrics divided by 1, em size 0.
    EXPECT_EQ(b->kern_scale, 1.0f);
    EXPECT_EQ(b->metrics.em_size, 0.0f);
    EXPECT_EQ(b->metrics.ascender, 800.0f);
    EXPECT_EQ(b->metrics.descender, -200.0f);
    EXPECT_EQ(b->metrics.line_height, 1100.0f);
    EXPECT_EQ(b->atlas.distance_range, 12.0f);
    EXPECT_EQ(b->atlas.em_size, 32.0f);
    EXPECT_EQ(b->atlas.width, 1024.0f);
    EXPECT_EQ(font_blob_kerning(b, 0, 1), -40.0f);
    EXPECT_EQ(font_blob_kerning(b, 0, 2), 0.0f) << "an exception of 0 overrides the matrix";
    EXPECT_EQ(size, 192u + 3 * 52 + 3 * 4 + 4 + 8);

    // A face without class kerning: both counts 0, one row offset 0, no matrix.
    TestArena temp;
    KernTables none;
    const u32 glyphs[3] = {3, 36, 57};
    ttf_kern_build(&none, nullptr, 0, glyphs, 3, &temp.allocator);
    c.units_per_em = 1000;
    c.kern = &none;
    b = font_blob_build(&c, &arena.allocator, &size);
    ASSERT_TRUE(font_blob_usable(b, size));
    EXPECT_EQ(b->kern_class1_count, 0);
    EXPECT_EQ(b->kern_class2_count, 0);
    ASSERT_EQ(b->kern_row_offset.size, 4u);
    EXPECT_EQ(*(const u32*)((const u8*)&b->kern_row_offset + b->kern_row_offset.offset), 0u);
    EXPECT_EQ(b->kern_matrix.size, 0u);
    EXPECT_EQ(b->metrics.em_size, 1.0f);
}

TEST(FontCache, CacheBytesThatCannotBeUsedAreRefused) {
    TestArena arena;
    HandKern hk;
    FontBlobContent c = hand_content(1000, &hk.k);
    u32 size = 0;
    const UIFontBlobAsset* b = font_blob_build(&c, &arena.allocator, &size);
    const std::vector<uint8_t> good((const uint8_t*)b, (const uint8_t*)b + size);
    ASSERT_TRUE(font_blob_usable(good.data(), good.size()));
    auto edit = [&](auto change) {
        std::vector<uint8_t> bytes = good;
        change((UIFontBlobAsset*)bytes.data());
        return bytes;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"other magic", edit([](UIFontBlobAsset* r) { r->header.magic ^= 1; })},
        {"version 22", edit([](UIFontBlobAsset* r) { r->header.version = 22; })},
        {"glyphs past the end", edit([](UIFontBlobAsset* r) { r->glyphs.size += 52 * 100; })},
        {"negative glyph offset", edit([](UIFontBlobAsset* r) { r->glyphs.offset = -200; })},
        {"row past the matrix", edit([](UIFontBlobAsset* r) {
             u32* rows = (u32*)((u8*)&r->kern_row_offset + r->kern_row_offset.offset);
             rows[2] = 5;
         })},
        {"more classes than rows", edit([](UIFontBlobAsset* r) { r->kern_class1_count = 7; })},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 150)},
    };
    for (const auto& t : bad) EXPECT_FALSE(font_blob_usable(t.bytes.data(), t.bytes.size())) << t.what;

    UIFontPageBlobAsset* page = font_page_blob_build(7, nullptr, &arena.allocator);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->header.asset_size, 4194392u);
    EXPECT_EQ(page->page_index, 7u);
    EXPECT_EQ(page->width, 1024u);
    EXPECT_EQ(page->pixels.offset, 16);
    EXPECT_TRUE(font_page_blob_usable(page, FONT_PAGE_BLOB_SIZE));
    EXPECT_FALSE(font_page_blob_usable(page, FONT_PAGE_BLOB_SIZE - 1));
    page->pixels.size -= 4;
    EXPECT_FALSE(font_page_blob_usable(page, FONT_PAGE_BLOB_SIZE)) << "a pixel array of another size";
    page->pixels.size += 4;
    page->width = 3, page->glyph_count = 99;
    EXPECT_TRUE(font_page_blob_usable(page, FONT_PAGE_BLOB_SIZE)) << "size and glyph count are not consulted";
    page->header.magic = 0;
    EXPECT_FALSE(font_page_blob_usable(page, FONT_PAGE_BLOB_SIZE));
}

TEST(FontCache, PageCellsFillFromTheLastRow) {
    const struct {
        u32 cell, x, y;
    } cases[] = {{0, 0, 960}, {15, 960, 960}, {16, 0, 896}, {255, 960, 0}, {256, 0, 960}};
    for (const auto& c : cases) {
        u32 x, y;
        font_page_cell_origin(c.cell, &x, &y);
        EXPECT_EQ(x, c.x) << c.cell;
        EXPECT_EQ(y, c.y) << c.cell;
    }
    std::vector<uint8_t> pixels(FONT_PAGE_BYTES, 0xEE);
    std::vector<uint8_t> bitmap(3 * 2 * 4);
    for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = (uint8_t)(i + 1);
    font_page_put_bitmap(pixels.data(), 17, bitmap.data(), 3, 2);  // cell at (64, 896)
    const auto px = [&](u32 x, u32 y) { return pixels.data() + ((size_t)y * 1024 + x) * 4; };
    EXPECT_EQ(memcmp(px(64, 896), bitmap.data(), 12), 0);
    EXPECT_EQ(memcmp(px(64, 897), bitmap.data() + 12, 12), 0);
    EXPECT_EQ(px(67, 896)[0], 0) << "the rest of the cell is zero";
    EXPECT_EQ(px(127, 959)[3], 0);
    EXPECT_EQ(px(128, 896)[0], 0xEE) << "the next cell is untouched";
    EXPECT_EQ(px(64, 895)[0], 0xEE);
}
