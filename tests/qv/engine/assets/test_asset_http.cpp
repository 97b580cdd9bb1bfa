// Loads over HTTP from a loopback server: downloads in later frames, written back to disk
// only once validated, cancelled on release, and dependency failures held while in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "qv/src/engine/assets/asset_internal.h"
#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

class AssetHttp : public AssetDirTest {
protected:
    // gtest builds a new fixture object for each test, so this scope opens before the test body
    // and closes after it. The systems a body creates and destroys therefore live wholly inside
    // it.
    TestLaneScope lane;
};

// The length is passed explicitly because blobs contain zero bytes; building the string from the
// pointer alone would cut the body at the first one.
std::string as_text(const std::vector<u8>& v) { return std::string((const char*)v.data(), v.size()); }

// Member order matters: the server comes last, so the map and the two atomics exist before its
// handler can run and are destroyed after it. The map has no lock, which works because the tests
// fill it before the first request and then just look up keys that are there.
struct Site {
    std::map<std::string, std::string> files;  // server path -> body
    std::atomic<int> slow_ms{0};
    // While held, every answer waits (10 s at most, so that a frame that waited on its downloads
    // would see them finish in it rather than hang).
    std::atomic<bool> held{false};
    // The handler captures this, so a Site has to stay where it was built. It runs off the test's
    // thread, which is why the two switches a test may change during a run are atomic.
    TestHttpServer server{[this](const TestRequest& r) {
        for (int waited = 0; held && waited < 10000; waited++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The delay applies to any path containing "slow", so one site can answer some files at
        // once and others late. With slow_ms at 400, "/cooked/missing.qva" gets its 404
        // immediately while "/cooked/slow.qva" takes 400 ms.
        if (r.path.find("slow") != std::string::npos && slow_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms.load()));
        }
        auto it = files.find(r.path);
        if (it == files.end()) return test_reply(test_http_response(404, "no"));
        return test_reply(test_http_response(200, it->second));
    }};
    // The system appends its own relative path to this root: "cooked/a.qva" is asked for as
    // "/cooked/a.qva", hence the leading slash in the keys of files.
    std::string root() { return server.url("/"); }
};

// Frames until the handle leaves the loading states (or 10 s pass); the frames it took.
int frames_until_done(AssetSystem* a, AssetHandle h) {
    // Counts the frames before the current one, so the return inside the loop adds one: a load
    // that settles in the first frame gives 1. Running out of tries gives 10000, so callers check
    // the asset's state afterwards and don't rely on the number.
    int n = 0;
    for (; n < 10000; n++) {
        asset_test_frame(a);
        const u32 s = asset_get_state(a, h);
        if (s == ASSET_STATE_READY || s == ASSET_STATE_FAILED) return n + 1;
        // Without this pause the 10000 tries could be spent before the loopback server had a
        // chance to answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return n;
}

AssetSystem* remote(const std::string& root, b32 http_only = 0) {
    AssetSystemDesc d = {};
    d.bare = 1;
    d.root_url = root.c_str();
    d.http_only = http_only;
    AssetSystem* a = asset_system_create(&d);
    // Must come before any request for a node, since the tests count on the node type to report
    // the dependencies that a blob names.
    register_test_node(a);
    return a;
}

}  // namespace

TEST_F(AssetHttp, DownloadsArriveLaterAndAreKeptOnDisk) {
    Site site;
    // Naming b as a dependency means that the single request for a has to fetch both files.
    site.files["/cooked/a.qva"] = as_text(make_node(1, {"b.qva"}));
    site.files["/cooked/b.qva"] = as_text(make_node(2, {}));
    site.files["/cooked/bad.qva"] = "this is not a blob at all, but long enough to pass for a header.......";
    TestLogCapture log;
    AssetSystem* a = remote(site.root());
    EXPECT_NE(a->root_url, nullptr);
    // The server holds its answers through the first frame: a download may end in the frame that
    // starts it, but the frame does not wait for it.
    site.held = true;
    const AssetHandle h = asset_test_load(a, "assets/a.qva");  // moved under cooked/
    const AssetHandle bad = asset_test_load(a, "bad.qva");
    const AssetHandle nf = asset_test_load(a, "none.qva");
    asset_test_frame(a);
    EXPECT_FALSE(asset_is_ready(a, h));  // downloads carry over to later frames
    EXPECT_FALSE(asset_system_is_idle(a));
    site.held = false;
    EXPECT_GT(frames_until_done(a, h), 0);
    ASSERT_TRUE(asset_is_ready(a, h)) << log.text();
    // The three downloads finish in no fixed order, so a being ready says nothing about these two
    // and each is waited for separately.
    frames_until_done(a, bad);
    frames_until_done(a, nf);
    EXPECT_TRUE(asset_is_ready(a, asset_get_entry(a, h)->dep_handles[0]));
    EXPECT_EQ(asset_get_state(a, bad), (u32)ASSET_STATE_FAILED);
    EXPECT_EQ(asset_get_state(a, nf), (u32)ASSET_STATE_FAILED);
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "http load failed for asset: cooked/none.qva"));
    EXPECT_EQ(read_text("cooked/a.qva"), site.files["/cooked/a.qva"]);
    EXPECT_EQ(read_text("cooked/b.qva"), site.files["/cooked/b.qva"]);
    EXPECT_EQ(read_text("cooked/bad.qva"), "<missing>");  // a bad body never shadows the server
    asset_system_destroy(a);

    // The next run finds the files on disk and asks the server nothing more.
    const size_t asked = site.server.requests().size();
    // Here the short name "a.qva" comes to the same cooked/a.qva that the first run saved. One
    // frame is enough because nothing has to be downloaded.
    a = remote(site.root());
    const AssetHandle again = asset_test_load(a, "a.qva");
    asset_test_frame(a);
    EXPECT_TRUE(asset_is_ready(a, again));
    EXPECT_EQ(site.server.requests().size(), asked);
    asset_system_destroy(a);
}

TEST_F(AssetHttp, HttpOnlyAndUnsafePathsAreNotWritten) {
    Site site;
    site.files["/cooked/only.qva"] = as_text(make_node(5, {}));
    site.files["/cooked/../up.qva"] = as_text(make_node(6, {}));
    AssetSystem* a = remote(site.root(), 1);
    EXPECT_EQ(a->http_only, 1u);
    const AssetHandle h = asset_test_load(a, "only.qva");
    frames_until_done(a, h);
    ASSERT_TRUE(asset_is_ready(a, h));
    EXPECT_EQ(read_text("cooked/only.qva"), "<missing>");
    asset_system_destroy(a);

    a = remote(site.root());
    // The exact request keeps the path as written. The ".." must survive up to the request, as the
    // next check shows, for the refusal to write to be put to the test.
    const AssetHandle up = asset_test_load_exact(a, "cooked/../up.qva");
    frames_until_done(a, up);
    ASSERT_EQ(site.server.requests().back().path, "/cooked/../up.qva");
    EXPECT_TRUE(asset_is_ready(a, up));  // from memory
    // From the test folder "cooked/../up.qva" would land in up.qva; the line after looks one
    // folder higher as well.
    EXPECT_EQ(read_text("up.qva"), "<missing>");
    EXPECT_EQ(read_text("../up.qva"), "<missing>");
    asset_system_destroy(a);
}

TEST_F(AssetHttp, ReleaseCancelsTheDownload) {
    Site site;
    site.slow_ms = 3000;
    site.files["/cooked/slow.qva"] = as_text(make_node(1, {}));
    AssetSystem* a = remote(site.root());
    const AssetHandle h = asset_test_load(a, "slow.qva");
    // Two quick frames end long before the 3000 ms answer, so the download is sure to be under way
    // when the release comes.
    asset_test_frame(a);
    asset_test_frame(a);
    EXPECT_EQ(asset_get_state(a, h), (u32)ASSET_STATE_LOADING);
    EXPECT_EQ(a->http_in_flight, 1u);
    asset_release(a, h);
    asset_test_frame(a);
    EXPECT_EQ(a->http_in_flight, 0u);
    // The lane's slot has to come back together with the in-flight count; a slot left in use would
    // shrink what the lane can load later.
    EXPECT_EQ(a->lanes[0].slots_used, 0u);
    EXPECT_TRUE(asset_system_is_idle(a));
    asset_system_destroy(a);
}

TEST_F(AssetHttp, FailedDependencyWaitsWhileDownloadsAreInFlight) {
    Site site;
    site.slow_ms = 400;
    site.files["/cooked/top.qva"] = as_text(make_node(1, {"missing.qva", "slow.qva"}));
    site.files["/cooked/slow.qva"] = as_text(make_node(2, {}));
    TestLogCapture log;
    AssetSystem* a = remote(site.root());
    const AssetHandle top = asset_test_load(a, "top.qva");
    b32 seen_waiting_on_failure = 0;
    for (int i = 0; i < 10000 && asset_get_state(a, top) != ASSET_STATE_FAILED; i++) {
        asset_test_frame(a);
        const AssetEntry* e = asset_get_entry(a, top);
        // The state is tested first because dependency names come out of the downloaded blob:
        // until the entry is waiting there is no dep_handles[0] to read. The entry is looked up
        // again in each pass, as a frame may move the table.
        if (e->state == ASSET_STATE_WAITING && asset_get_state(a, e->dep_handles[0]) == ASSET_STATE_FAILED) {
            seen_waiting_on_failure = 1;
            EXPECT_EQ(log.count(LOG_ERROR, "dependency failed for asset"), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without this check the test would also pass if the loop had never met the situation, and the
    // count of 0 inside it would have proved nothing.
    EXPECT_TRUE(seen_waiting_on_failure);
    EXPECT_EQ(asset_get_state(a, top), (u32)ASSET_STATE_FAILED);
    // Index 1 is slow.qva. Its being ready shows that the failure was held back until the last
    // download had ended.
    EXPECT_TRUE(asset_is_ready(a, asset_get_entry(a, top)->dep_handles[1]));
    EXPECT_EQ(log.count(LOG_ERROR, "dependency failed for asset 'cooked/top.qva'"), 1);
    asset_system_destroy(a);
}

TEST_F(AssetHttp, AMissingRemoteCatalogIsSaidWithTheAddressAskedOnce) {
    Site site;  // serves no catalog
    TestLogCapture log;
    AssetSystem* a = remote(site.root(), 1);
    AssetLoadDesc d = {};
    d.path = "catalog.qva";
    d.tag = "AssetCatalogBlob";
    // A bare system has no catalog load of its own, so the test makes the request and stores the
    // handle where asset_catalog_index looks for it.
    a->catalog = asset_request(a, &d, 0);
    frames_until_done(a, a->catalog);
    ASSERT_EQ(asset_get_state(a, a->catalog), (u32)ASSET_STATE_FAILED);
    // Indexed twice on purpose: the count of 1 below shows that the warning isn't repeated with
    // each call.
    asset_catalog_index(a);
    asset_catalog_index(a);
    EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg(ASSET_MSG_CATALOG_NOT_FETCHED, site.root(), "cooked/catalog.qva")))
        << log.text();
    EXPECT_EQ(log.count(LOG_WARN, "cooked data:"), 1);
    asset_system_destroy(a);
}
