/*
 * Drives the font runtime through a glyph's life. A request queues the glyph, a render turns up to
 * 64 queued glyphs into a batch, and an upload gives the batch its cells in the atlas pages. A
 * waiting batch must be uploaded before render takes another, so the helpers alternate the two
 * calls until nothing is left. The cache tests give a runtime a temporary folder and a number that
 * goes into its file names, let it save, and create another runtime from the same files. Many
 * checks read the runtime's fields directly.
 */
#include "qv/src/engine/font/font_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/os/os_file.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"
#include "tests/support/qv_test.h"

namespace {

// The file is read on the first call and the same bytes serve every later test. They are empty
// when the face is missing, which SetUp turns into a skip.
const std::vector<uint8_t>& dejavu() {
    static std::vector<uint8_t> f = font_system_file(FONT_DEJAVU_SANS);
    return f;
}

// Glyph indices of the Latin letters and digits, in code-point order: each has ink.
std::vector<u32> inked_glyphs(const FontRuntime* rt) {
    std::vector<u32> out;
    for (u32 cp = 0x21; cp < 0x3000 && out.size() < 600; ++cp) {
        // Greek and Cyrillic letters are taken as well as Latin ones, since some tests need 300
        // glyphs and more. The ranges hold at most 581 code points: 62 in ASCII, 398 further
        // Latin, 57 Greek and 64 Cyrillic. 0xD7 and 0xF7 are the multiplication and division signs
        // that sit among the Latin letters.
        const bool letter = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                            (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) || (cp >= 0x391 && cp <= 0x3C9) ||
                            (cp >= 0x410 && cp <= 0x44F);
        // 0xFFFFFFFF is also what the lookup returns for a code point the face lacks, so
        // non-letters and missing letters are dropped by the same test below.
        const u32 g = letter ? font_runtime_find_glyph(rt, cp) : 0xFFFFFFFFu;
        if (g != 0xFFFFFFFFu) out.push_back(g);
    }
    return out;
}

// Renders and uploads until the queue is empty; the glyphs placed.
u32 drain(FontRuntime* rt) {
    u32 placed = 0;
    // The batch_ready test matters when the caller has rendered already: those glyphs have left
    // the queue but still wait for an upload. One turn takes at most 64 glyphs, so 100 requests
    // need two.
    while (rt->queue_count || rt->batch_ready) {
        font_runtime_render(rt);
        placed += font_runtime_upload(rt);
    }
    return placed;
}

// Places glyphs from `glyphs` (starting at *next) until `count` are resident.
void place_resident(FontRuntime* rt, const std::vector<u32>& glyphs, size_t* next, u32 count) {
    // next_cell counts the cells handed out over all pages, so it serves as the number of resident
    // glyphs. A request may end without a cell, so each round asks for just the shortfall and the
    // loop cannot overshoot count. *next ends just past the last glyph requested, and the closing
    // assertion fails if the list ran out first.
    u32 resident = rt->next_cell;
    while (resident < count && *next < glyphs.size()) {
        for (u32 i = resident; i < count && *next < glyphs.size(); ++i) font_runtime_request_glyph(rt, glyphs[(*next)++]);
        drain(rt);
        resident = rt->next_cell;
    }
    ASSERT_EQ(rt->next_cell, count);
}

bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string blob_path(const FontRuntime* rt) {
    char p[FONT_CACHE_NAME_CAPACITY];
    font_runtime_cache_path(rt, p, sizeof p);
    return p;
}

std::string page_path(const FontRuntime* rt, u32 page) {
    char p[FONT_CACHE_NAME_CAPACITY];
    font_runtime_page_path(rt, page, p, sizeof p);
    return p;
}

class FontRuntimeTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so the bodies may use dejavu() without
    // checking it again.
    void SetUp() override {
        if (dejavu().empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    // As a member it is built before SetUp and destroyed after the test body, so a runtime made in
    // a test spends its whole life inside this scope.
    TestLaneScope lane;
};

}  // namespace

TEST_F(FontRuntimeTest, CataloguesTheFaceAndFindsGlyphs) {
    FontRuntime* rt = font_runtime_create(dejavu().data(), (u32)dejavu().size());
    ASSERT_NE(rt, nullptr);
    EXPECT_GT(rt->glyph_count, 3000u);
    // One page per 256 glyphs, rounded up: 3001 glyphs would give (3001 + 255) / 256 = 12 pages.
    EXPECT_EQ(rt->page_count, (rt->glyph_count + 255) / 256);
    EXPECT_EQ(font_runtime_find_glyph(rt, 0x10FFFD), 0xFFFFFFFFu);
    const u32 a = font_runtime_find_glyph(rt, 'A');
    ASSERT_NE(a, 0xFFFFFFFFu);
    EXPECT_EQ(rt->glyphs[a].codepoint, (u32)'A');
    EXPECT_GT(rt->glyphs[a].advance, 0.5f);
    EXPECT_GT(font_runtime_blob(rt)->metrics.line_height, 1.0f);
    font_runtime_destroy(rt);
    TestLogCapture log;
    // The length passed in is what counts, not the larger buffer behind it: told of only 100
    // bytes, creation must refuse the face with null.
    EXPECT_EQ(font_runtime_create(dejavu().data(), 100), nullptr);
}

TEST_F(FontRuntimeTest, GlyphsFillCellsFromTheLastRowOfEachPage) {
    FontRuntime* rt = font_runtime_create(dejavu().data(), (u32)dejavu().size());
    ASSERT_NE(rt, nullptr);
    const std::vector<u32> glyphs = inked_glyphs(rt);
    ASSERT_GE(glyphs.size(), 257u);
    size_t next = 0;
    // 257 glyphs fill the 256 cells of page 0 and take the first cell of page 1, so the step to a
    // new page is covered.
    place_resident(rt, glyphs, &next, 257);
    // Requests are placed in order: the k-th glyph placed holds cell k - 1.
    std::vector<u32> placed;
    // Glyphs that were requested but got no cell are left out, otherwise the count would drift
    // away from the cell numbers.
    for (size_t i = 0; i < next; ++i)
        if (rt->glyphs[glyphs[i]].resident) placed.push_back(glyphs[i]);
    ASSERT_EQ(placed.size(), 257u);
    // A page is 1024 wide and holds 16 rows of 16 cells, each 64 wide. Cell n of a page lies at x
    // = (n % 16) * 64 and y = (15 - n / 16) * 64. The 17th glyph has cell 16, so x = 0 and y = 14
    // * 64 = 896. The 257th has cell 256, which is cell 0 of page 1, back at (0, 960).
    const struct {
        u32 nth;
        u32 page;
        f32 x, y;
    } cases[] = {{1, 0, 0, 960}, {2, 0, 64, 960}, {17, 0, 0, 896}, {256, 0, 960, 0}, {257, 1, 0, 960}};
    for (const auto& c : cases) {
        const u32 g = placed[c.nth - 1];
        const FontGlyphCell cell = font_runtime_glyph_cell(rt, g);
        EXPECT_EQ(rt->glyphs[g].page, c.page) << c.nth;
        EXPECT_EQ(cell.x0, c.x) << c.nth;
        EXPECT_EQ(cell.y0, c.y) << c.nth;
        EXPECT_EQ(cell.x1, c.x + 64) << c.nth;
        EXPECT_EQ(rt->glyph_state[g], FONT_GLYPH_DONE);
        EXPECT_GT(rt->glyphs[g].atlas_right, rt->glyphs[g].atlas_left);
    }
    font_runtime_destroy(rt);
}

TEST_F(FontRuntimeTest, BatchesOf64AndRequestsThatChangeNothing) {
    FontRuntime* rt = font_runtime_create(dejavu().data(), (u32)dejavu().size());
    ASSERT_NE(rt, nullptr);
    const std::vector<u32> glyphs = inked_glyphs(rt);
    for (u32 i = 0; i < 100; ++i) font_runtime_request_glyph(rt, glyphs[i]);
    font_runtime_request_glyph(rt, glyphs[0]);         // already queued
    font_runtime_request_glyph(rt, rt->glyph_count);   // out of range
    EXPECT_EQ(rt->queue_count, 100u);
    // Before the first upload this reports false even with 100 glyphs queued; after it, the 36
    // still waiting make it true.
    EXPECT_FALSE(font_runtime_has_pending(rt)) << "busy from creation until the first upload";
    font_runtime_render(rt);
    EXPECT_EQ(rt->job_count, 64u);
    EXPECT_EQ(rt->queue_count, 36u);
    font_runtime_render(rt);  // the batch waits for upload: nothing new is taken
    EXPECT_EQ(rt->queue_count, 36u);
    EXPECT_EQ(font_runtime_upload(rt), 64u);
    EXPECT_TRUE(font_runtime_has_pending(rt));
    font_runtime_render(rt);
    EXPECT_EQ(rt->job_count, 36u);
    EXPECT_EQ(font_runtime_upload(rt), 36u);
    font_runtime_request_glyph(rt, glyphs[0]);  // done
    EXPECT_EQ(rt->queue_count, 0u);
    // A space is done without a cell and keeps its advance.
    const u32 space = font_runtime_find_glyph(rt, ' ');
    const u32 cells = rt->next_cell;
    font_runtime_request_glyph(rt, space);
    drain(rt);
    // A glyph without ink ends up done but not resident, so neither field can stand in for the
    // other.
    EXPECT_EQ(rt->glyph_state[space], FONT_GLYPH_DONE);
    EXPECT_EQ(rt->glyphs[space].resident, 0u);
    EXPECT_GT(rt->glyphs[space].advance, 0.0f);
    EXPECT_EQ(rt->next_cell, cells);
    font_runtime_destroy(rt);
}

TEST_F(FontRuntimeTest, ExhaustedPagesReturnTheRestOfTheBatchToIdle) {
    FontRuntime* rt = font_runtime_create(dejavu().data(), (u32)dejavu().size());
    ASSERT_NE(rt, nullptr);
    const std::vector<u32> glyphs = inked_glyphs(rt);
    // Moving the counter takes the place of filling every page. Cells are numbered across all
    // pages, so page_count * FONT_PAGE_CELLS is the end and one less leaves a single free cell for
    // three requests.
    rt->next_cell = rt->page_count * FONT_PAGE_CELLS - 1;  // one cell left
    for (u32 i = 0; i < 3; ++i) font_runtime_request_glyph(rt, glyphs[i]);
    font_runtime_render(rt);
    TestLogCapture log;
    EXPECT_EQ(font_runtime_upload(rt), 1u);
    EXPECT_TRUE(log.has(LOG_ERROR, "font", FONT_RUNTIME_MSG_PAGES_EXHAUSTED));
    // Glyphs that found no cell must go back to idle. Requests for queued or done glyphs are
    // ignored, so left in either state they could not be asked for again.
    EXPECT_EQ(rt->glyph_state[glyphs[1]], FONT_GLYPH_IDLE);
    EXPECT_EQ(rt->glyph_state[glyphs[2]], FONT_GLYPH_IDLE);
    font_runtime_request_glyph(rt, glyphs[1]);
    EXPECT_EQ(rt->queue_count, 1u) << "a dropped glyph can be asked for again";
    font_runtime_destroy(rt);
}

// The render step on several lanes places the same cells as on one thread.
TEST_F(FontRuntimeTest, RenderLanesMatchesOneThread) {
    FontRuntime* one = font_runtime_create(dejavu().data(), (u32)dejavu().size());
    FontRuntime* many = font_runtime_create(dejavu().data(), (u32)dejavu().size());
    ASSERT_TRUE(one && many);
    const std::vector<u32> glyphs = inked_glyphs(one);
    for (u32 lanes : {1u, 4u}) {
        for (u32 i = 0; i < 40; ++i) {
            // The offset gives each round fresh glyphs, 40 to 79 for one lane and 160 to 199 for
            // four, because a glyph that is already done would not be queued again.
            font_runtime_request_glyph(one, glyphs[i + lanes * 40]);
            font_runtime_request_glyph(many, glyphs[i + lanes * 40]);
        }
        font_runtime_render(one);
        font_runtime_upload(one);
        // Every lane makes the same call on the same runtime and they share the batch between
        // them. The upload comes afterwards, once, on the test's own thread.
        run_lanes(lanes, lanes, [&](u32) { font_runtime_render_lanes(many); }, QV_MB(64));
        EXPECT_TRUE(many->batch_ready);
        EXPECT_EQ(font_runtime_upload(many), 40u) << lanes;
        for (u32 i = 0; i < 40; ++i) {
            const MsdfGlyph& a = one->glyphs[glyphs[i + lanes * 40]];
            const MsdfGlyph& b = many->glyphs[glyphs[i + lanes * 40]];
            EXPECT_EQ(a.atlas_left, b.atlas_left);
            EXPECT_EQ(a.atlas_top, b.atlas_top);
            EXPECT_EQ(a.plane_right, b.plane_right);
        }
        // Every job once, whichever lane claimed it.
        for (u32 i = 0; i < 40; ++i) {
            // Jobs are compared by index, so their order must follow the requests and not the
            // order in which lanes finish. They still hold their glyph and pixels after the
            // upload, which is what makes this comparison possible, and the pixels must agree byte
            // for byte.
            EXPECT_EQ(one->jobs[i].glyph, many->jobs[i].glyph) << i;
            EXPECT_EQ(one->jobs[i].ok, many->jobs[i].ok) << i;
            EXPECT_EQ(0, memcmp(one->jobs[i].pixels, many->jobs[i].pixels, sizeof one->jobs[i].pixels)) << i;
        }
    }
    font_runtime_destroy(one);
    font_runtime_destroy(many);
}

// ---------------------------------------------------------------------------
// Disk cache

TEST_F(FontRuntimeTest, CacheReloadContinuesAfterTheResidentGlyphs) {
    const std::string dir = qv_test_make_temp_dir("fontcache");
    FontRuntime* rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 42);
    ASSERT_NE(rt, nullptr);
    const std::vector<u32> glyphs = inked_glyphs(rt);
    size_t next = 0;
    // 300 glyphs fill page 0 and 44 cells of page 1, so two page files must appear and the
    // reloaded runtime has to resume in the middle of a page.
    place_resident(rt, glyphs, &next, 300);
    const MsdfGlyph before = rt->glyphs[glyphs[0]];
    font_runtime_destroy(rt);  // saves
    EXPECT_TRUE(file_exists(dir + "/font_42.qva"));
    EXPECT_TRUE(file_exists(dir + "/font_42.p000.qva"));
    EXPECT_TRUE(file_exists(dir + "/font_42.p001.qva"));

    TestLogCapture log;
    rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 42);
    ASSERT_NE(rt, nullptr);
    EXPECT_TRUE(log.has(LOG_INFO, "font", qv_test_msg(FONT_RUNTIME_MSG_CACHE_LOADED, rt->glyph_count, 300u, 2u)));
    // The counter must come back with the cache: starting again at 0 would put new glyphs over
    // cells that resident ones still use.
    EXPECT_EQ(rt->next_cell, 300u);
    EXPECT_EQ(rt->glyph_state[glyphs[0]], FONT_GLYPH_DONE);
    EXPECT_EQ(rt->glyphs[glyphs[0]].atlas_left, before.atlas_left);
    ASSERT_NE(rt->page_pixels[1], nullptr);
    EXPECT_FALSE(rt->cache_dirty);
    // The next glyph goes to page 1, cell 44: x 12 x 64, y (15 - 2) x 64.
    u32 g = glyphs[next];
    while (rt->glyph_state[g] != FONT_GLYPH_IDLE) g = glyphs[++next];
    // The glyph has to be idle for this to queue it, hence the search above for one that the cache
    // did not bring back as done.
    font_runtime_request_glyph(rt, g);
    drain(rt);
    EXPECT_EQ(rt->glyphs[g].page, 1u);
    const FontGlyphCell cell = font_runtime_glyph_cell(rt, g);
    EXPECT_EQ(cell.x0, 768.0f);
    EXPECT_EQ(cell.y0, 832.0f);
    font_runtime_destroy(rt);
}

TEST_F(FontRuntimeTest, SixtiethQuietUploadSavesAndCleanDestroyWritesNothing) {
    const std::string dir = qv_test_make_temp_dir("fontcache");
    FontRuntime* rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 7);
    ASSERT_NE(rt, nullptr);
    const std::string blob = blob_path(rt);
    font_runtime_request_glyph(rt, font_runtime_find_glyph(rt, 'A'));
    font_runtime_render(rt);
    ASSERT_EQ(font_runtime_upload(rt), 1u);
    // Uploads that place nothing count as quiet. The one above placed a glyph, so the count starts
    // after it.
    for (u32 i = 0; i < 59; ++i) font_runtime_upload(rt);
    EXPECT_FALSE(file_exists(blob)) << "59 quiet uploads do not save";
    font_runtime_upload(rt);
    EXPECT_TRUE(file_exists(blob)) << "the 60th does";
    EXPECT_TRUE(file_exists(page_path(rt, 0)));
    EXPECT_FALSE(rt->cache_dirty);
    // With the file gone, its return would show that something saved again; both checks below rely
    // on that.
    unlink(blob.c_str());
    for (u32 i = 0; i < 100; ++i) font_runtime_upload(rt);
    EXPECT_FALSE(file_exists(blob)) << "nothing new: no more saves";
    font_runtime_destroy(rt);
    EXPECT_FALSE(file_exists(blob)) << "a clean runtime writes nothing at destruction";
}

TEST_F(FontRuntimeTest, DamagedCachesAreRebuilt) {
    const std::string dir = qv_test_make_temp_dir("fontcache");
    FontRuntime* rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 9);
    ASSERT_NE(rt, nullptr);
    const std::vector<u32> glyphs = inked_glyphs(rt);
    size_t next = 0;
    // 260 glyphs fill page 0 with 256 and leave 4 on page 1, which gives the two counts expected
    // after page 1 is lost.
    place_resident(rt, glyphs, &next, 260);
    const u32 glyph_count = rt->glyph_count;
    const std::string blob = blob_path(rt), page1 = page_path(rt, 1);
    font_runtime_destroy(rt);
    OsFileData good = {};
    TestArena arena;
    os_read_file(&good, blob.c_str(), &arena.allocator);
    ASSERT_TRUE(good.ok);
    // This copy is of the first save. The next runtime loses a page and is dirty when destroyed,
    // so the blob on disk may differ from here on.
    const std::vector<u8> bytes(good.data, good.data + good.size);

    // A page that does not load: its glyphs are rendered again, the others stay.
    ASSERT_EQ(unlink(page1.c_str()), 0);
    rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 9);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->page_textures[1].generation, 0u);
    EXPECT_EQ(rt->page_pixels[1], nullptr);
    u32 resident = 0, page1_idle = 0;
    for (u32 i = 0; i < rt->glyph_count; ++i) {
        resident += rt->glyphs[i].resident;
        // The lost glyphs keep page 1 in their records while resident is cleared and their state
        // is idle. That lets them be counted here and requested again later.
        page1_idle += !rt->glyphs[i].resident && rt->glyphs[i].page == 1 && rt->glyph_state[i] == FONT_GLYPH_IDLE;
    }
    EXPECT_EQ(resident, 256u);
    EXPECT_EQ(page1_idle, 4u);
    EXPECT_TRUE(rt->cache_dirty);
    font_runtime_destroy(rt);

    // Damaged font blobs: catalogued anew, no crash.
    std::vector<u8> garbled = bytes;
    // The first 100 bytes stay as written, so the damage lies in the data behind the 56 bytes that
    // the header-only case keeps.
    for (size_t i = 100; i < garbled.size(); i += 7) garbled[i] ^= 0x5A;
    std::vector<u8> bad_size = bytes;
    // Flipping the lowest bit leaves the recorded size one off from the file's real length.
    bad_size[8] ^= 1;  // asset_size
    std::vector<u8> wild_array = bytes;
    const i32 wild = 0x7FFFFF00;
    // The value is written low byte first, as 00 FF FF 7F. Offsets count from the field that holds
    // them, so this one points almost 2 GB past it, far outside the file.
    for (u32 k = 0; k < 4; ++k) wild_array.at(100 + k) = (u8)(wild >> (8 * k));  // glyphs offset
    const struct {
        const char* what;
        std::vector<u8> data;
    } cases[] = {{"truncated", std::vector<u8>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
                 {"garbled", garbled},
                 {"wrong size", bad_size},
                 {"array outside", wild_array},
                 {"header only", std::vector<u8>(bytes.begin(), bytes.begin() + 56)}};
    for (const auto& c : cases) {
        // Each round has to write its own damaged file, because destroying the previous round's
        // rebuilt runtime puts a good catalogue back in its place.
        ASSERT_TRUE(os_write_file(blob.c_str(), c.data.data(), c.data.size()));
        rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 9);
        ASSERT_NE(rt, nullptr) << c.what;
        EXPECT_EQ(rt->glyph_count, glyph_count) << c.what;
        // Page files from the earlier save are still in the folder, but without a usable blob to
        // say which glyph holds which cell they must not be taken over.
        EXPECT_EQ(rt->next_cell, 0u) << c.what;
        font_runtime_destroy(rt);
    }
}

// A cache this build would not have written: an earlier build's (no stamp, no box), one made for
// other atlas parameters or record rules, or one whose glyph records are out of code-point order
// (lookups search them). None is used, and the fresh catalogue replaces it at destruction even
// though nothing was rendered: the cache is rebuilt once.
TEST_F(FontRuntimeTest, CachesThisBuildWouldNotWriteAreRebuiltOnce) {
    const std::string dir = qv_test_make_temp_dir("fontcache");
    FontRuntime* rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 11);
    ASSERT_NE(rt, nullptr);
    const u32 glyph_count = rt->glyph_count;
    // Records are in code-point order and the box comes last, so the first case below can drop it
    // just by shortening the array.
    ASSERT_EQ(rt->glyphs[glyph_count - 1].codepoint, FONT_BOX_CODEPOINT);
    font_runtime_request_glyph(rt, font_runtime_find_glyph(rt, 'A'));
    drain(rt);
    const std::string blob = blob_path(rt);
    font_runtime_destroy(rt);
    TestArena arena;
    OsFileData saved = {};
    os_read_file(&saved, blob.c_str(), &arena.allocator);
    ASSERT_TRUE(saved.ok);
    const std::vector<u8> good(saved.data, saved.data + saved.size);
    ASSERT_EQ(((const UIFontBlobAsset*)good.data())->header.layout_hash, font_runtime_cache_stamp());
    // A stamp of 0 would make the case without a stamp look like a cache of this build.
    ASSERT_NE(font_runtime_cache_stamp(), 0u);

    // The offset counts from the address of the glyphs field itself, not from the start of the
    // blob.
    const auto glyphs_of = [](UIFontBlobAsset* b) { return (MsdfGlyph*)((u8*)&b->glyphs + b->glyphs.offset); };
    const struct {
        const char* what;
        std::function<void(UIFontBlobAsset*)> edit;
    } cases[] = {
        {"no box record after the face's code points", [](UIFontBlobAsset* b) { b->glyphs.size -= (u32)sizeof(MsdfGlyph); }},
        {"no stamp (a build before the stamp)", [](UIFontBlobAsset* b) { b->header.layout_hash = 0; }},
        {"another build's stamp", [](UIFontBlobAsset* b) { b->header.layout_hash ^= 0x100; }},
        {"another distance range", [](UIFontBlobAsset* b) { b->atlas.distance_range = 8.0f; }},
        {"another em size", [](UIFontBlobAsset* b) { b->atlas.em_size = 48.0f; }},
        {"another page size", [](UIFontBlobAsset* b) { b->atlas.width = b->atlas.height = 2048.0f; }},
        {"two records out of order",
         [&](UIFontBlobAsset* b) {
             MsdfGlyph* g = glyphs_of(b);
             std::swap(g[10], g[11]);
         }},
        {"a code point recorded twice", [&](UIFontBlobAsset* b) { glyphs_of(b)[21].codepoint = glyphs_of(b)[20].codepoint; }},
    };
    for (const auto& c : cases) {
        std::vector<u8> bad = good;
        c.edit((UIFontBlobAsset*)bad.data());
        // This guards the case itself: if the edit broke the format, the cache would be refused
        // for that reason and the rule under test would not be reached.
        ASSERT_TRUE(font_blob_usable(bad.data(), bad.size())) << c.what << ": the format itself is whole";
        ASSERT_TRUE(os_write_file(blob.c_str(), bad.data(), bad.size())) << c.what;
        {
            // The inner block ends this capture before the second one begins, so each sees the
            // messages of a single load.
            TestLogCapture log;
            rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 11);
            ASSERT_NE(rt, nullptr) << c.what;
            EXPECT_EQ(log.count(LOG_INFO, "loaded cache"), 0) << c.what << ": " << log.text();
            EXPECT_EQ(rt->glyph_count, glyph_count) << c.what;
            EXPECT_NE(font_runtime_find_glyph(rt, FONT_BOX_CODEPOINT), 0xFFFFFFFFu) << c.what;
            EXPECT_EQ(rt->next_cell, 0u) << c.what << ": the old pages are not trusted";
            // 'A' was rendered before the cache was saved, so finding it idle shows that no glyph
            // state came over from the refused blob.
            EXPECT_EQ(rt->glyph_state[font_runtime_find_glyph(rt, 'A')], FONT_GLYPH_IDLE) << c.what;
            EXPECT_TRUE(rt->cache_dirty) << c.what;
            font_runtime_destroy(rt);  // renders nothing, writes the catalogue
        }
        OsFileData rebuilt = {};
        os_read_file(&rebuilt, blob.c_str(), &arena.allocator);
        ASSERT_TRUE(rebuilt.ok) << c.what;
        // The size equals the first save's, so the box record is back even in the case that
        // dropped it.
        ASSERT_EQ(rebuilt.size, saved.size) << c.what;
        const UIFontBlobAsset* r = (const UIFontBlobAsset*)rebuilt.data;
        EXPECT_EQ(r->header.layout_hash, font_runtime_cache_stamp()) << c.what;
        EXPECT_EQ(r->atlas.distance_range, FONT_ATLAS_DISTANCE_RANGE) << c.what;
        EXPECT_EQ(r->atlas.width, (f32)FONT_PAGE_SIZE) << c.what;

        TestLogCapture log;
        // This second creation proves the "once": the rewritten cache is accepted, with 0 resident
        // glyphs and 0 pages since nothing was rendered, and it is not dirty, so it will not be
        // written again.
        rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 11);
        ASSERT_NE(rt, nullptr) << c.what;
        EXPECT_TRUE(log.has(LOG_INFO, "font", qv_test_msg(FONT_RUNTIME_MSG_CACHE_LOADED, glyph_count, 0u, 0u)))
            << c.what << ": " << log.text();
        // The strict comparison rules out a repeated code point as well as a wrong order.
        for (u32 i = 1; i < rt->glyph_count; ++i) ASSERT_LT(rt->glyphs[i - 1].codepoint, rt->glyphs[i].codepoint) << c.what;
        EXPECT_FALSE(rt->cache_dirty) << c.what;
        font_runtime_destroy(rt);
    }
}

TEST_F(FontRuntimeTest, FailedSaveKeepsTheDirtyFlags) {
    const std::string dir = qv_test_make_temp_dir("fontcache");
    const std::string sub = dir + "/gone";
    // The folder does not exist yet and is made by the runtime. The rmdir below succeeds only if
    // it is there and still empty, which also shows that nothing has been saved so far.
    FontRuntime* rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), sub.c_str(), 5);
    ASSERT_NE(rt, nullptr);
    font_runtime_request_glyph(rt, font_runtime_find_glyph(rt, 'B'));
    drain(rt);
    ASSERT_TRUE(rt->cache_dirty);
    // The cache folder becomes a file: every write fails.
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    ASSERT_TRUE(os_write_file(sub.c_str(), "x", 1));
    TestLogCapture log;
    font_runtime_save_cache(rt);
    // Both flags must outlive the failure, since they are what tells a later save that the blob
    // and page 0 still need writing.
    EXPECT_TRUE(rt->cache_dirty);
    EXPECT_EQ(rt->page_dirty[0], 1u);
    EXPECT_TRUE(log.has(LOG_ERROR, "font", qv_test_msg(FONT_RUNTIME_MSG_CACHE_NOT_SAVED, 0u, 1u)));
    unlink(sub.c_str());
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // With a real folder back in place the same runtime saves what it holds; no glyph is requested
    // or rendered again in between.
    font_runtime_save_cache(rt);
    EXPECT_FALSE(rt->cache_dirty);
    EXPECT_TRUE(file_exists(blob_path(rt)));
    font_runtime_destroy(rt);
}

// The fuzz seed: a hand-made cache of three glyphs, 'A' on page 0, 'B' on page 1 (no file), 'C'
// not rendered, and the box. A usable cache is trusted as it stands; only the glyph of the missing
// page is lost.
TEST_F(FontRuntimeTest, HandMadeCacheLoadsAndLosesOnlyTheMissingPage) {
    const std::string dir = qv_test_make_temp_dir("fontcache");
    OsFileData seed = {};
    TestArena arena;
    os_read_file(&seed, qv_test_source_path("tests/fuzz/corpus/fuzz_font_cache/three_glyphs").c_str(), &arena.allocator);
    ASSERT_TRUE(seed.ok);
    ASSERT_TRUE(font_blob_usable(seed.data, seed.size));
    ASSERT_TRUE(os_write_file((dir + "/font_3.qva").c_str(), seed.data, seed.size));
    // Page 0 gets a file built without any pixels given. Page 1 gets none, which makes it the
    // missing page.
    UIFontPageBlobAsset* page = font_page_blob_build(0, nullptr, &arena.allocator);
    ASSERT_TRUE(os_write_file((dir + "/font_3.p000.qva").c_str(), page, FONT_PAGE_BLOB_SIZE));
    FontRuntime* rt = font_runtime_create_cached(dejavu().data(), (u32)dejavu().size(), dir.c_str(), 3);
    ASSERT_NE(rt, nullptr);
    // The three records and the box are far fewer than the thousands the face would give, so the
    // catalogue must have come from the cache.
    ASSERT_EQ(rt->glyph_count, 4u);
    EXPECT_EQ(rt->glyphs[3].codepoint, FONT_BOX_CODEPOINT);
    EXPECT_EQ(rt->glyphs[0].resident, 1u);
    EXPECT_EQ(rt->glyphs[1].resident, 0u);
    EXPECT_EQ(rt->glyph_state[1], FONT_GLYPH_IDLE);
    // Still 2 although only 'A' is resident: the glyph lost with its page is counted too.
    EXPECT_EQ(rt->next_cell, 2u);
    // Four glyphs need (4 + 255) / 256 = 1 page, so the page recorded for 'B' lies beyond the
    // runtime's own count and must be handled without a slot of its own.
    EXPECT_EQ(rt->page_count, 1u);
    EXPECT_TRUE(rt->cache_dirty);
    EXPECT_NE(rt->blob->metrics.line_height, 1.16f) << "metrics come from the font source";
    // Kerning is a fraction of the em: 10 font units at 2048 units per em make about 0.0049.
    EXPECT_EQ(font_blob_kerning(rt->blob, 0, 1), 10.0f / 2048.0f);
    font_runtime_destroy(rt);
}
