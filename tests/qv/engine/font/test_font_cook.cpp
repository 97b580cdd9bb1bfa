// The font cook over DejaVu Sans: the files it writes, their validity, the glyph set and its
// residency, and pixels against the glyph generator's own bitmaps.
#include "qv/src/engine/font/font_cook.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/font_source.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

namespace {

#define COOK_BASE "cooked/fonts/DejaVuSans"

std::vector<u8> read_all(const std::string& path) {
    TestArena a;
    OsFileData f = {};
    os_read_file(&f, path.c_str(), &a.allocator);
    return f.ok ? std::vector<u8>(f.data, f.data + f.size) : std::vector<u8>();
}

const MsdfGlyph* glyphs_of(const UIFontBlobAsset* b) {
    return (const MsdfGlyph*)((const u8*)&b->glyphs + b->glyphs.offset);
}
u32 glyph_count_of(const UIFontBlobAsset* b) { return b->glyphs.size / sizeof(MsdfGlyph); }
u32 find(const UIFontBlobAsset* b, u32 cp) {
    for (u32 i = 0; i < glyph_count_of(b); ++i)
        if (glyphs_of(b)[i].codepoint == cp) return i;
    return 0xFFFFFFFFu;
}

// DejaVu Sans cooked once into a temporary folder, with the files read back and a runtime over the
// same bytes as the reference.
class FontCook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::vector<u8> ttf = font_system_file(FONT_DEJAVU_SANS);
        if (ttf.empty()) return;
        TestLaneScope lane;
        root_ = qv_test_make_temp_dir("font_cook") + "/";
        TestArena arena{QV_MB(128)};
        FontCookResult r;
        cooked_ = font_cook_file(FONT_DEJAVU_SANS, COOK_BASE, root_.c_str(), &r, &arena.allocator);
        page_count_ = r.page_count;
        blob_path_ = r.blob_path;
    }
    void SetUp() override {
        if (root_.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
        ASSERT_TRUE(cooked_);
        blob_ = read_all(root_ + blob_path_);
        ASSERT_TRUE(font_blob_usable(blob_.data(), blob_.size()));
        rt_ = font_runtime_create(dejavu_.data(), (u32)dejavu_.size());
        ASSERT_NE(rt_, nullptr);
    }
    void TearDown() override { font_runtime_destroy(rt_); }
    const UIFontBlobAsset* blob() const { return (const UIFontBlobAsset*)blob_.data(); }
    std::string page_path(u32 p) const {
        const StringBlob* s = (const StringBlob*)((const u8*)&blob()->page_paths + blob()->page_paths.offset) + p;
        return blob_string_get(s);
    }

    static inline std::string root_, blob_path_;
    static inline bool cooked_ = false;
    static inline u32 page_count_ = 0;
    TestLaneScope lane;
    std::vector<u8> dejavu_ = font_system_file(FONT_DEJAVU_SANS);
    std::vector<u8> blob_;
    FontRuntime* rt_ = nullptr;
};

}  // namespace

TEST_F(FontCook, FilesAreNamedFromTheBaseAndPagesAreValid) {
    EXPECT_EQ(blob_path_, COOK_BASE ".qva");
    EXPECT_EQ(blob()->header.asset_size, blob_.size());
    ASSERT_EQ(blob()->page_paths.size / sizeof(StringBlob), page_count_);
    ASSERT_GE(page_count_, 1u);
    u32 on_pages = 0;
    for (u32 p = 0; p < page_count_; ++p) {
        char expected[FONT_CACHE_NAME_CAPACITY];
        ASSERT_TRUE(font_cache_page_name(expected, sizeof expected, COOK_BASE, p));
        EXPECT_EQ(page_path(p), expected);  // the UI asks for the page by this path
        const std::vector<u8> page = read_all(root_ + page_path(p));
        ASSERT_TRUE(font_page_blob_usable(page.data(), page.size())) << page_path(p);
        const UIFontPageBlobAsset* pb = (const UIFontPageBlobAsset*)page.data();
        EXPECT_EQ(pb->page_index, p);
        EXPECT_EQ(pb->header.asset_size, page.size());
        on_pages += pb->glyph_count;
    }
    u32 inked = 0;
    for (u32 i = 0; i < glyph_count_of(blob()); ++i) inked += glyphs_of(blob())[i].atlas_right > 0 ? 1 : 0;
    EXPECT_EQ(on_pages, inked);
}

TEST_F(FontCook, EveryMappedCodePointOfTheSetIsResidentWithTheFacesMetrics) {
    u32 set[FONT_COOK_SET_CAPACITY];
    const u32 n = font_cook_character_set(set, FONT_COOK_SET_CAPACITY);
    std::vector<u32> mapped;
    for (u32 i = 0; i < n; ++i)
        if (font_runtime_find_glyph(rt_, set[i]) != 0xFFFFFFFFu) mapped.push_back(set[i]);
    ASSERT_GE(mapped.size(), 200u);  // DejaVu Sans maps the whole set
    ASSERT_EQ(glyph_count_of(blob()), (u32)mapped.size());
    for (u32 i = 0; i < glyph_count_of(blob()); ++i) {
        const MsdfGlyph& g = glyphs_of(blob())[i];
        EXPECT_EQ(g.codepoint, mapped[i]);
        EXPECT_EQ(g.resident, 1u) << g.codepoint;
        EXPECT_LT(g.page, page_count_) << g.codepoint;
        EXPECT_EQ(g.advance, rt_->glyphs[font_runtime_find_glyph(rt_, g.codepoint)].advance);
    }
    const UIFontBlobAsset* whole = font_runtime_blob(rt_);
    EXPECT_EQ(blob()->metrics.line_height, whole->metrics.line_height);
    EXPECT_EQ(blob()->metrics.ascender, whole->metrics.ascender);
    // Kerning of the subset is the face's: a kerned pair and an unkerned one.
    for (const auto& pair : {std::pair<u32, u32>{'A', 'V'}, {'T', 'o'}, {'o', 'o'}}) {
        const f32 k = font_blob_kerning(blob(), find(blob(), pair.first), find(blob(), pair.second));
        EXPECT_EQ(k, font_blob_kerning(whole, font_runtime_find_glyph(rt_, pair.first),
                                       font_runtime_find_glyph(rt_, pair.second)));
    }
    EXPECT_LT(font_blob_kerning(blob(), find(blob(), 'A'), find(blob(), 'V')), 0.0f);
}

TEST_F(FontCook, PagePixelsAreTheGeneratorsBitmapAtTheGlyphsAtlasBounds) {
    std::vector<std::vector<u8>> pages;
    for (u32 p = 0; p < page_count_; ++p) pages.push_back(read_all(root_ + page_path(p)));
    u32 checked = 0, blank = 0;
    for (u32 i = 0; i < glyph_count_of(blob()); ++i) {
        const MsdfGlyph& g = glyphs_of(blob())[i];
        TestArena temp;
        MsdfGlyphGeometry geo;
        memset(&geo, 0, sizeof geo);
        u8* image = nullptr;
        ASSERT_EQ(msdf_glyph_generate(&rt_->source, g.codepoint, rt_->em_scale, &geo, &image, &temp.allocator), 1);
        if (!image) {  // inkless: nothing in a page, empty bounds
            EXPECT_EQ(g.atlas_right - g.atlas_left, 0.0f) << g.codepoint;
            EXPECT_EQ(g.plane_top - g.plane_bottom, 0.0f) << g.codepoint;
            blank += 1;
            continue;
        }
        // The bounds lie half a pixel inside the bitmap, whose corner is the cell's.
        const u32 x0 = (u32)(g.atlas_left - 0.5f), y0 = (u32)(g.atlas_bottom - 0.5f);
        ASSERT_EQ(x0 % FONT_PAGE_CELL, 0u) << g.codepoint;
        ASSERT_EQ(y0 % FONT_PAGE_CELL, 0u) << g.codepoint;
        EXPECT_EQ(g.atlas_right, (f32)x0 + geo.width - 0.5f);
        EXPECT_EQ(g.atlas_top, (f32)y0 + geo.height - 0.5f);
        const UIFontPageBlobAsset* pb = (const UIFontPageBlobAsset*)pages[g.page].data();
        const u8* px = (const u8*)&pb->pixels + pb->pixels.offset;
        for (u32 row = 0; row < FONT_PAGE_CELL; ++row) {
            const u8* at = px + ((u64)(y0 + row) * FONT_PAGE_SIZE + x0) * 4;
            const std::vector<u8> got(at, at + FONT_PAGE_CELL * 4);
            std::vector<u8> want(FONT_PAGE_CELL * 4, 0);
            if (row < (u32)geo.height) memcpy(want.data(), image + (u64)row * geo.width * 4, (u64)geo.width * 4);
            ASSERT_EQ(got, want) << "U+" << std::hex << g.codepoint << " row " << std::dec << row;
        }
        checked += 1;
    }
    EXPECT_GE(checked, 190u);
    EXPECT_EQ(blank, 2u);  // U+0020 and U+00A0
}

TEST(FontCookInput, BytesThatAreNoFontCookNothing) {
    TestLaneScope lane;
    TestArena arena;
    TestLogCapture log;
    const std::vector<u8> junk(4096, 0x5A);
    FontCookResult r;
    memset(&r, 0xFF, sizeof r);
    EXPECT_FALSE(font_cook(junk.data(), (u32)junk.size(), "cooked/fonts/junk", &r, &arena.allocator));
    EXPECT_EQ(r.blob, nullptr);
    EXPECT_EQ(r.page_count, 0u);
    // One line, the source's, naming the font by what it cooks to.
    EXPECT_EQ(log.only(LOG_ERROR, "font"), qv_test_msg(FONT_SOURCE_MSG_OPEN_FAILED_NAMED, "cooked/fonts/junk", 4096u))
        << log.text();
}

// A cooked name too long for the font cache's names is said in one line too, with the name.
TEST(FontCookInput, ANameTooLongCooksNothingInOneLine) {
    TestLaneScope lane;
    TestArena arena;
    TestLogCapture log;
    const std::vector<u8> junk(64, 0x5A);
    const std::string base = "cooked/fonts/" + std::string(FONT_CACHE_NAME_CAPACITY, 'n');
    FontCookResult r;
    EXPECT_FALSE(font_cook(junk.data(), (u32)junk.size(), base.c_str(), &r, &arena.allocator));
    EXPECT_EQ(r.blob, nullptr);
    EXPECT_EQ(log.only(LOG_ERROR, "font"), qv_test_msg(FONT_COOK_MSG_FAILED, base.c_str(), "its cooked name is too long"))
        << log.text();
}

// A font the decoder cannot be given safely, cooked from its file as the game's cook does: one line
// naming the file, nothing written.
TEST(FontCookInput, HostileFontFilesCookNothing) {
    TestLaneScope lane;
    TestArena arena;
    TestLogCapture log;
    const std::string root = qv_test_make_temp_dir("font_cook_hostile") + "/";
    const std::string path = qv_test_source_path("tests/fuzz/corpus/fuzz_font_outline/cff_index_overrun");
    FontCookResult r;
    EXPECT_FALSE(font_cook_file(path.c_str(), "cooked/fonts/hostile", root.c_str(), &r, &arena.allocator));
    // The refusal alone: no second, vaguer line after it.
    EXPECT_EQ(log.only(LOG_ERROR, "font"),
              qv_test_msg(FONT_SOURCE_MSG_REFUSED, path.c_str(), "an INDEX whose offsets are not 1 to 4 bytes"))
        << log.text();
    EXPECT_FALSE(os_file_exists((root + "cooked/fonts/hostile.qva").c_str()));
}

// A font file whose name holds a line feed (as a dropped or listed file may), cooked as the game's
// cook does: its one refusal shows the name escaped, and no line of the log begins with the text
// after the line feed.
TEST(FontCookInput, AFileNameCannotForgeALogLine) {
    TestLaneScope lane;
    TestArena arena;
    TestLogCapture log;
    const std::string root = qv_test_make_temp_dir("font_cook_forged") + "/";
    const std::string name = "evil.otf\n[T0: INFO 0.0s] forged line";
    const std::string path = root + name;
    const std::vector<u8> hostile = test_read_bytes(qv_test_source_path("tests/fuzz/corpus/fuzz_font_outline/cff_index_overrun"));
    ASSERT_FALSE(hostile.empty());
    ASSERT_TRUE(os_write_file(path.c_str(), hostile.data(), hostile.size()));
    FontCookResult r;
    EXPECT_FALSE(font_cook_file(path.c_str(), "cooked/fonts/evil", root.c_str(), &r, &arena.allocator));
    const std::string shown = root + "evil.otf\\x0a[T0: INFO 0.0s] forged line";
    EXPECT_EQ(log.only(LOG_ERROR, "font"),
              qv_test_msg(FONT_SOURCE_MSG_REFUSED, shown.c_str(), "an INDEX whose offsets are not 1 to 4 bytes"))
        << log.text();
    EXPECT_EQ(log.text().find("\n[T0: INFO 0.0s] forged"), std::string::npos) << log.text();
}

#undef COOK_BASE
