// The self-updater against the release service's stand-in: the check over the
// signed catalog and policy, the verified download with its sidecar, and the
// apply with its rollback and relaunch on small scripts the tests write.
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/engine/store/self_update.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/store_stand_in.h"

namespace {

// Fixture of the updater tests. It adds one step to StoreTest: the read queue must run before a
// download starts, since the ranged reads depend on it.
class SelfUpdate : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        os_read_queue_init();  // the platform start-up's part that ranged reads need
    }
};

// One release entry as catalog_doc writes it. The order of components matters: when the config
// names no component, the check takes the first one listed.
struct TestRelease {
    std::string version;
    std::string platform;
    std::vector<std::pair<std::string, std::string>> components;  // name, url
};

// Writes the catalog as text, with a count in front of the releases and of the components, so an
// empty list becomes "components 0" and no entries. Digest and size are fixed fillers: enough for
// a check to report them, but no payload matches them, so a test that goes on to download has to
// write its own document.
std::string catalog_doc(const std::vector<TestRelease>& releases) {
    std::string doc = "type QvReleasesManifest\nversion 1\n---\nkey_id \"k\"\nreleases " + std::to_string(releases.size()) + "\n";
    for (const TestRelease& r : releases) {
        doc += "  version " + store_quote(r.version) + "\n  platform " + store_quote(r.platform) + "\n  components " +
               std::to_string(r.components.size()) + "\n";
        for (const auto& c : r.components) {
            // A SHA-512 digest is 64 bytes, hence 128 hex digits.
            doc += "    name " + store_quote(c.first) + "\n    url " + store_quote(c.second) + "\n    sha512 " +
                   store_quote(std::string(128, 'a')) + "\n    size_bytes 7\n";
        }
    }
    return doc;
}

std::string policy_doc(const std::string& product, const std::string& min_version) {
    return "type QvUpdatePolicy\nversion 1\n---\nproduct " + store_quote(product) + "\nmin_version " +
           store_quote(min_version) + "\n";
}

SelfUpdateConfig config_for(StoreStandIn& svc, const char* current, const char* component = nullptr) {
    // Zeroing leaves quiet at 0, so failures are logged unless a test sets it.
    SelfUpdateConfig c = {};
    static std::string catalog, policy;
    catalog = svc.url("/releases.qvt");
    policy = svc.url("/policy.qvt");
    c.catalog_url = catalog.c_str();
    c.policy_url = policy.c_str();
    c.product = "qvhub";
    c.platform = "linux";
    c.current_version = current;
    c.component = component;
    memcpy(c.public_key, svc.public_key(), 32);
    return c;
}

// Polls until the check leaves PENDING, with a pause of 1 ms between polls and at most 10000
// pauses, so ten seconds or a little more. When time runs out it returns PENDING, which fails the
// caller's comparison instead of hanging the test run.
u32 run_check(SelfUpdateCheck* c) {
    u32 s = self_update_check_poll(c);
    for (int i = 0; s == SELF_UPDATE_CHECK_PENDING && i < 10000; i++) {
        os_sleep_us(1000);
        s = self_update_check_poll(c);
    }
    return s;
}

// The same bounded wait for a download. Polling also drives it forward, so a test that stops
// polling should not expect the file to be finished.
u32 run_download(SelfUpdateDownload* d) {
    u32 s = self_update_download_poll(d);
    for (int i = 0; s == SELF_UPDATE_DOWNLOAD_RUNNING && i < 10000; i++) {
        os_sleep_us(1000);
        s = self_update_download_poll(d);
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Check

TEST_F(SelfUpdate, PicksTheNewestReleaseOfThePlatformAndReadsThePolicy) {
    StoreStandIn svc;
    // Versions have to compare number by number: as text "2.10" sorts before "2.9", yet it must
    // win here. Of the two equal 2.10 entries the earlier one is kept, and the higher 9.0 does not
    // count because it is for another platform.
    svc.publish("/releases.qvt", catalog_doc({{"2.9", "linux", {{"hub", "a"}}},
                                              {"2.10", "linux", {{"docs", "d"}, {"hub", "b"}}},
                                              {"2.10", "linux", {{"hub", "later-equal"}}},
                                              {"9.0", "windows", {{"hub", "w"}}}}));
    // Unpublished policy (404 for both): ready without a minimum.
    SelfUpdateConfig cfg = config_for(svc, "2.9");
    SelfUpdateCheck* c = self_update_check_start(&cfg);
    ASSERT_EQ(run_check(c), SELF_UPDATE_CHECK_READY);
    StoreTestArena a;
    SelfUpdateResult r = {};
    // The texts of r are read after the check is destroyed, so they have to live in the arena
    // given here and not in the check.
    ASSERT_TRUE(self_update_check_result(c, &r, &a.allocator));
    self_update_check_destroy(c);
    EXPECT_EQ(r.verdict, SELF_UPDATE_AVAILABLE);
    EXPECT_EQ(store_text(r.version), "2.10");
    EXPECT_EQ(store_text(r.url), "d");  // no component named: the first
    EXPECT_EQ(store_text(r.sha512), std::string(128, 'a'));
    EXPECT_EQ(r.size_bytes, 7u);
    EXPECT_EQ(store_text(r.min_version), "");
    // The text must end in a zero byte beyond its length, since callers pass such values on as C
    // strings, as the end-to-end test does with the URL and the digest.
    EXPECT_EQ(r.version.value[r.version.len], 0);

    // Running the newest version gives UP_TO_DATE, but the release is still filled in. Naming
    // "hub" selects the second component of the first 2.10 entry, so the URL is "b" and neither
    // "d" nor "later-equal".
    cfg = config_for(svc, "2.10", "hub");
    c = self_update_check_start(&cfg);
    ASSERT_EQ(run_check(c), SELF_UPDATE_CHECK_READY);
    ASSERT_TRUE(self_update_check_result(c, &r, &a.allocator));
    self_update_check_destroy(c);
    EXPECT_EQ(r.verdict, SELF_UPDATE_UP_TO_DATE);
    EXPECT_EQ(store_text(r.url), "b");
}

TEST_F(SelfUpdate, MinimumVersionOfThePolicy) {
    // All cases run version 1.0 and are offered 1.2. A minimum of 1.1 is above the running version
    // and met by the offer, so the update is required. A minimum of 1.5 is more than the offer can
    // meet, so it is ignored with an error in the log. An empty minimum or 0.9 asks for nothing
    // that 1.0 lacks.
    struct Case {
        const char* min_version;
        u32 verdict;
        bool ignored;
    } cases[] = {{"1.1", SELF_UPDATE_REQUIRED, false}, {"1.5", SELF_UPDATE_AVAILABLE, true}, {"", SELF_UPDATE_AVAILABLE, false},
                 {"0.9", SELF_UPDATE_AVAILABLE, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.min_version);
        StoreStandIn svc;
        svc.publish("/releases.qvt", catalog_doc({{"1.2", "linux", {{"hub", "u"}}}}));
        svc.publish("/policy.qvt", policy_doc("qvhub", k.min_version));
        SelfUpdateConfig cfg = config_for(svc, "1.0");
        // Capturing starts before the check does, so a message from any stage of it is seen.
        TestLogCapture log;
        SelfUpdateCheck* c = self_update_check_start(&cfg);
        ASSERT_EQ(run_check(c), SELF_UPDATE_CHECK_READY);
        EXPECT_EQ(c->result.verdict, k.verdict);
        // The minimum is reported as the policy states it, even where it was ignored for the
        // verdict.
        EXPECT_EQ(store_text(c->result.min_version), k.min_version);
        self_update_check_destroy(c);
        if (k.ignored) {
            // The literals are those of the one ignored case: the minimum 1.5 against the offered
            // 1.2.
            EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(SELF_UPDATE_MSG_MIN_IGNORED, "1.5", "1.2"));
        } else {
            EXPECT_FALSE(log.has(LOG_ERROR, "store", qv_test_msg(SELF_UPDATE_MSG_MIN_IGNORED, k.min_version, "1.2")));
        }
    }
}

TEST_F(SelfUpdate, CheckFailures) {
    struct Case {
        const char* what;
        std::function<void(StoreStandIn&)> setup;
        const char* component;
        std::string message;
    };
    // The lambdas below capture this by reference, so it has to stay in scope until the loop has
    // run them.
    const std::string good = catalog_doc({{"1.2", "linux", {{"hub", "u"}}}});
    std::vector<Case> cases = {
        {"catalog missing", [](StoreStandIn&) {}, nullptr, SELF_UPDATE_MSG_CATALOG_UNAVAILABLE},
        {"policy without signature",
         [&](StoreStandIn& s) {
             s.publish("/releases.qvt", good);
             // Served without a signature, while publish would supply one. This must fail: a
             // policy that is absent altogether counts as no minimum, but one that is there and
             // unsigned may not be taken for absent.
             s.serve("/policy.qvt", policy_doc("qvhub", ""));
         },
         nullptr, SELF_UPDATE_MSG_POLICY_UNAVAILABLE},
        {"catalog does not parse", [](StoreStandIn& s) { s.publish("/releases.qvt", "type Nope\n"); }, nullptr,
         SELF_UPDATE_MSG_CATALOG_PARSE},
        {"policy does not parse",
         [&](StoreStandIn& s) {
             s.publish("/releases.qvt", good);
             // Published, so the signature holds and the failure comes from the parser.
             s.publish("/policy.qvt", "garbage");
         },
         nullptr, SELF_UPDATE_MSG_POLICY_PARSE},
        {"policy for another product",
         [&](StoreStandIn& s) {
             s.publish("/releases.qvt", good);
             // Well formed and signed, but the config asks for "qvhub". A policy for some other
             // product must not set the minimum for this one.
             s.publish("/policy.qvt", policy_doc("other", ""));
         },
         nullptr, qv_test_msg(SELF_UPDATE_MSG_POLICY_PRODUCT, "other", "qvhub")},
        {"no release of the platform",
         [](StoreStandIn& s) { s.publish("/releases.qvt", catalog_doc({{"3.0", "mac", {{"hub", "u"}}}})); }, nullptr,
         qv_test_msg(SELF_UPDATE_MSG_NO_RELEASE, "linux")},
        {"component missing", [&](StoreStandIn& s) { s.publish("/releases.qvt", good); }, "cli",
         qv_test_msg(SELF_UPDATE_MSG_NO_COMPONENT, "1.2", "cli")},
        {"release without components",
         [](StoreStandIn& s) { s.publish("/releases.qvt", catalog_doc({{"1.2", "linux", {}}})); }, nullptr,
         qv_test_msg(SELF_UPDATE_MSG_NO_COMPONENT, "1.2", "(any)")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StoreStandIn svc;
        k.setup(svc);
        SelfUpdateConfig cfg = config_for(svc, "1.0", k.component);
        SelfUpdateCheck* c = self_update_check_start(&cfg);
        {
            // The inner scope ends this capture before the quiet run begins, so that the errors
            // expected here stay apart from the count of zero below.
            TestLogCapture log;
            EXPECT_EQ(run_check(c), SELF_UPDATE_CHECK_FAILED);
            EXPECT_TRUE(log.has(LOG_ERROR, "store", k.message));
        }
        StoreTestArena a;
        SelfUpdateResult r = {};
        // A failed check has no result to hand out, and the call says so by returning false.
        EXPECT_FALSE(self_update_check_result(c, &r, &a.allocator));
        self_update_check_destroy(c);

        // A quiet check logs nothing.
        cfg.quiet = 1;
        // The config is read at the start, so quiet has to be set before this call. The same
        // failure then has to show in the returned state alone.
        c = self_update_check_start(&cfg);
        TestLogCapture quiet_log;
        EXPECT_EQ(run_check(c), SELF_UPDATE_CHECK_FAILED);
        // Destroyed before the count is taken, so a message logged during teardown would be
        // noticed too.
        self_update_check_destroy(c);
        EXPECT_EQ(quiet_log.count(), 0u);
    }
}

// ---------------------------------------------------------------------------
// Download

namespace {

// Owns the texts that a download request points to, and so has to outlive each request made from
// it.
struct DownloadSetup {
    std::string dir;
    std::string url;
    std::string sha;
    u64 size;
    // The request borrows the strings of this object. Change url, dir or sha before calling it,
    // because assigning to them later can leave the request with stale pointers.
    SelfUpdateDownloadRequest request() const {
        SelfUpdateDownloadRequest q = {};
        q.url = url.c_str();
        q.staging_dir = dir.c_str();
        q.file_name = "hub.bin";
        q.sha512 = sha.c_str();
        q.size_bytes = size;
        return q;
    }
    // Where the finished file must appear: the staging folder joined with the file name that
    // request() sets. The sidecar has the same path with ".sha512" added.
    std::string payload() const { return dir + "/hub.bin"; }
};

}  // namespace

TEST_F(SelfUpdate, DownloadVerifiesAndRecordsTheSidecarThenIsStaged) {
    StoreStandIn svc;
    // Two slices and a part of a third.
    std::string payload(2 * SELF_UPDATE_SLICE_BYTES + 12345, 0);
    // The pattern repeats every 253 bytes, since 7 and 253 share no factor: index 36 gives 252 and
    // index 37 gives 6. A slice written at the wrong offset therefore changes the digest, unless
    // it is off by a multiple of 253.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (char)(i * 7 % 253);
    svc.serve("/hub.bin", payload);
    // The test does not create the "staging" folder, so the download has to make it.
    DownloadSetup s{qv_test_make_temp_dir("su-dl") + "/staging", svc.url("/hub.bin"), store_sha512_hex(payload),
                    payload.size()};
    // Upper case digits are accepted.
    for (char& ch : s.sha) ch = (char)toupper(ch);
    // Made after the case change above, so it carries the upper case digest.
    SelfUpdateDownloadRequest q = s.request();
    SelfUpdateDownload* d = self_update_download_start(&q);
    ASSERT_EQ(run_download(d), SELF_UPDATE_DOWNLOAD_VERIFIED);
    u64 done = 0, total = 0;
    self_update_download_progress(d, &done, &total);
    EXPECT_EQ(done, payload.size());
    EXPECT_EQ(total, payload.size());
    StoreTestArena a;
    EXPECT_STREQ(self_update_download_path(d, &a.allocator), s.payload().c_str());
    self_update_download_destroy(d);
    EXPECT_EQ(test_read_file(s.payload()), payload);
    // The sidecar holds the digest in the form store_sha512_hex writes, whatever the case of the
    // digits in the request.
    EXPECT_EQ(test_read_file(s.payload() + ".sha512"), store_sha512_hex(payload));
    // No temporary sidecar may remain next to the finished one.
    EXPECT_FALSE(test_path_exists(s.payload() + ".sha512.tmp"));
    EXPECT_TRUE(self_update_is_staged(s.dir.c_str(), "hub.bin", s.sha.c_str()));

    // Staged already: verified at start, without a request.
    const size_t before = svc.count("/hub.bin");
    d = self_update_download_start(&q);
    EXPECT_EQ(d->state, SELF_UPDATE_DL_VERIFIED);
    EXPECT_EQ(self_update_download_poll(d), SELF_UPDATE_DOWNLOAD_VERIFIED);
    self_update_download_destroy(d);
    EXPECT_EQ(svc.count("/hub.bin"), before);

    // A sidecar of another digest: both files go and the payload is fetched again.
    test_write_file(s.payload() + ".sha512", std::string(128, 'b'));
    EXPECT_FALSE(self_update_is_staged(s.dir.c_str(), "hub.bin", s.sha.c_str()));
    d = self_update_download_start(&q);
    // Looked at before the first poll: the start itself has to drop the old sidecar. Later the
    // path exists again, because the finished download writes a new one.
    EXPECT_FALSE(test_path_exists(s.payload() + ".sha512"));
    ASSERT_EQ(run_download(d), SELF_UPDATE_DOWNLOAD_VERIFIED);
    self_update_download_destroy(d);
    // One further request is enough for the whole payload, although it spans three slices.
    EXPECT_EQ(svc.count("/hub.bin"), before + 1);
    EXPECT_TRUE(self_update_is_staged(s.dir.c_str(), "hub.bin", s.sha.c_str()));
}

// No body byte arrives, so the digest has to be finished and the sidecar written without any slice
// having been filled.
TEST_F(SelfUpdate, EmptyPayloadVerifiesAgainstTheDigestOfNothing) {
    StoreStandIn svc;
    svc.serve("/empty", "");
    DownloadSetup s{qv_test_make_temp_dir("su-empty"), svc.url("/empty"), store_sha512_hex(""), 0};
    SelfUpdateDownloadRequest q = s.request();
    SelfUpdateDownload* d = self_update_download_start(&q);
    EXPECT_EQ(run_download(d), SELF_UPDATE_DOWNLOAD_VERIFIED);
    self_update_download_destroy(d);
    EXPECT_EQ(test_read_file(s.payload() + ".sha512"), store_sha512_hex(""));
}

TEST_F(SelfUpdate, DownloadFailuresDeleteThePayload) {
    const std::string body = "payload";
    // Each row breaks one condition and keeps the others right. "payload" has 7 bytes, so without
    // its first byte the message names 6 against 7. The 127 digits are a true prefix of the
    // digest, which a comparison limited to the given length would accept. The row with status 500
    // sends the correct body and still has to fail.
    struct Case {
        const char* what;
        std::string served;
        int status;
        std::string sha;
        u64 size;
        std::string message;
    } cases[] = {
        {"one byte short", body.substr(1), 200, store_sha512_hex(body), body.size(),
         qv_test_msg(SELF_UPDATE_MSG_SIZE, body.size() - 1, body.size())},
        {"other digest", body, 200, std::string(128, 'c'), body.size(),
         qv_test_msg(SELF_UPDATE_MSG_SHA_MISMATCH, std::string(128, 'c'), store_sha512_hex(body))},
        {"127 digits", body, 200, store_sha512_hex(body).substr(0, 127), body.size(),
         qv_test_msg(SELF_UPDATE_MSG_SHA_MISMATCH, store_sha512_hex(body).substr(0, 127), store_sha512_hex(body))},
        {"bad status", body, 500, store_sha512_hex(body), body.size(), qv_test_msg(SELF_UPDATE_MSG_STATUS, 500)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StoreStandIn svc;
        svc.serve("/p", k.served, k.status);
        DownloadSetup s{qv_test_make_temp_dir("su-fail"), svc.url("/p"), k.sha, k.size};
        SelfUpdateDownloadRequest q = s.request();
        SelfUpdateDownload* d = self_update_download_start(&q);
        TestLogCapture log;
        EXPECT_EQ(run_download(d), SELF_UPDATE_DOWNLOAD_FAILED);
        StoreTestArena a;
        // Without a verified file there is no path to give, so a caller cannot pass a failed
        // download on to the apply step by mistake.
        EXPECT_EQ(self_update_download_path(d, &a.allocator), nullptr);
        self_update_download_destroy(d);
        EXPECT_EQ(log.only(LOG_ERROR, "store"), k.message);
        // Neither file may remain, or a later start could take the pair for a staged update.
        EXPECT_FALSE(test_path_exists(s.payload()));
        EXPECT_FALSE(test_path_exists(s.payload() + ".sha512"));
    }
}

TEST_F(SelfUpdate, ADownloadWithoutProgressForSixtySecondsStalls) {
    StoreStandIn svc;
    svc.respond("/slow", [] {
        // The reply promises 1000 bytes, sends 10 and then keeps the connection open. The download
        // sees neither an end nor an error, which leaves the stall timer as the way out.
        TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x'));
        r.hang = true;
        return r;
    });
    DownloadSetup s{qv_test_make_temp_dir("su-stall"), svc.url("/slow"), std::string(128, 'a'), 1000};
    SelfUpdateDownloadRequest q = s.request();
    // Declared before the download and alive until after its destroy, because the download keeps a
    // pointer to it. Time moves when the test says so, and the stall limit costs no real waiting.
    TestManualClock clock;
    SelfUpdateDownload* d = self_update_download_start(&q);
    // Set before the first poll, so that no time from the real clock is mixed with the manual one.
    self_update_download_set_clock(d, StoreClock{&TestManualClock::read, &clock});
    // Waits in real time until the ten bytes have been counted. The manual clock stands still
    // meanwhile, so the last progress carries its starting time and the advances below measure the
    // idle time exactly.
    ASSERT_TRUE(test_eventually([&] {
        self_update_download_poll(d);
        u64 done = 0;
        self_update_download_progress(d, &done, nullptr);
        return done == 10;
    }));
    // The limit itself is still allowed: idle for exactly SELF_UPDATE_STALL_MS the download keeps
    // running, and one millisecond more fails it.
    clock.advance_ms(SELF_UPDATE_STALL_MS);
    EXPECT_EQ(self_update_download_poll(d), SELF_UPDATE_DOWNLOAD_RUNNING);
    clock.advance_ms(1);
    TestLogCapture log;
    EXPECT_EQ(self_update_download_poll(d), SELF_UPDATE_DOWNLOAD_FAILED);
    self_update_download_destroy(d);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), SELF_UPDATE_MSG_STALLED);
    EXPECT_FALSE(test_path_exists(s.payload()));
}

TEST_F(SelfUpdate, NamesThatMayBeUsed) {
    // Letters, digits, dash, underscore and dot pass, up to 64 characters. Empty and null are
    // refused rather than treated as a default.
    EXPECT_TRUE(self_update_name_valid("qv-hub_1.2"));
    EXPECT_TRUE(self_update_name_valid(std::string(64, 'a').c_str()));
    EXPECT_FALSE(self_update_name_valid(std::string(65, 'a').c_str()));
    EXPECT_FALSE(self_update_name_valid(""));
    EXPECT_FALSE(self_update_name_valid(nullptr));
    // A name is joined to the staging folder, so a slash would let it reach into another folder.
    EXPECT_FALSE(self_update_name_valid("a/b"));
    EXPECT_FALSE(self_update_name_valid("a b"));
}

// ---------------------------------------------------------------------------
// Apply and relaunch

namespace {

// A script that writes its word into the marker file when run.
std::string marker_script(const std::string& marker, const std::string& word) {
    // The marker path stands in single quotes and so must not contain one. echo ends the word with
    // a newline, which is why readers compare with "new\n".
    return "#!/bin/sh\necho " + word + " > '" + marker + "'\n";
}

// Stages bytes at dir/name with the sidecar a verified download writes.
std::string stage(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    // Some callers name a folder that does not exist yet. store_write makes it, and the sidecar
    // can then be written beside the payload.
    store_write(path, bytes);
    test_write_file(path + ".sha512", store_sha512_hex(bytes));
    return path;
}

}  // namespace

TEST_F(SelfUpdate, ChecksDownloadsAppliesAndRelaunchesAScript) {
    const std::string dir = qv_test_make_temp_dir("su-e2e");
    const std::string marker = dir + "/marker";
    const std::string target = dir + "/app/hub";
    store_write(target, marker_script(marker, "old"));
    // The old program is executable, as an installed one would be. The downloaded file gets no
    // such mode from this test.
    chmod(target.c_str(), 0755);
    const std::string fresh = marker_script(marker, "new");

    StoreStandIn svc;
    svc.serve("/hub-1.1", fresh);
    // Written by hand because the download needs the true URL, digest and size, where catalog_doc
    // would put fillers.
    std::string doc = "type QvReleasesManifest\nversion 1\n---\nreleases 1\n  version \"1.1\"\n  platform \"linux\"\n"
                      "  components 1\n    name \"hub\"\n    url " + store_quote(svc.url("/hub-1.1")) + "\n    sha512 " +
                      store_quote(store_sha512_hex(fresh)) + "\n    size_bytes " + std::to_string(fresh.size()) + "\n";
    svc.publish("/releases.qvt", doc);
    SelfUpdateConfig cfg = config_for(svc, "1.0", "hub");
    SelfUpdateCheck* c = self_update_check_start(&cfg);
    ASSERT_EQ(run_check(c), SELF_UPDATE_CHECK_READY);
    StoreTestArena a;
    SelfUpdateResult r = {};
    ASSERT_TRUE(self_update_check_result(c, &r, &a.allocator));
    self_update_check_destroy(c);
    ASSERT_EQ(r.verdict, SELF_UPDATE_AVAILABLE);

    // Staging lies below the application's folder and so on the same file system as the target,
    // which the move into place depends on.
    const std::string staging = dir + "/app/.staging";
    // The fields are URL, staging folder, file name, digest and size. The texts of r come from the
    // arena and outlive the download.
    SelfUpdateDownloadRequest q = {r.url.value, staging.c_str(), "hub-1.1", r.sha512.value, r.size_bytes};
    SelfUpdateDownload* d = self_update_download_start(&q);
    ASSERT_EQ(run_download(d), SELF_UPDATE_DOWNLOAD_VERIFIED);
    // Fetched before the destroy and kept in the arena, so the path stays valid for the apply step
    // and the checks after it.
    const char* staged = self_update_download_path(d, &a.allocator);
    self_update_download_destroy(d);

    SelfUpdateApply* ap = self_update_apply_start(staged, 0, target.c_str());
    // A plain file needs no waiting: the first poll already reports the end.
    ASSERT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_DONE);
    EXPECT_EQ(self_update_apply_result(ap), SELF_UPDATE_APPLIED);
    self_update_apply_destroy(ap);
    EXPECT_EQ(test_read_file(target), fresh);
    EXPECT_EQ(test_read_file(target + ".old"), marker_script(marker, "old"));
    // The payload was moved, not copied, and its sidecar goes with it. Nothing is left that would
    // still look staged.
    EXPECT_FALSE(test_path_exists(staged));
    EXPECT_FALSE(test_path_exists(std::string(staged) + ".sha512"));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // Nothing here made the download executable, so the apply step has to give the installed file
    // that right, or the relaunch below could not run it.
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    ASSERT_TRUE(self_update_relaunch(target.c_str(), 0));
    // The new process runs on its own, so its marker may appear some time after the call returns.
    // The word "new" shows that the replaced file ran and not the one set aside.
    EXPECT_TRUE(test_eventually([&] { return test_read_file(marker) == "new\n"; }, 10000));

    // Clears the copy kept for a rollback, once the new program has been seen to run.
    self_update_remove_old(target.c_str());
    EXPECT_FALSE(test_path_exists(target + ".old"));
    self_update_remove_old(target.c_str());  // missing is fine
}

TEST_F(SelfUpdate, ApplyReplacesALeftoverAsideFileAndKeepsTheNewOne) {
    const std::string dir = qv_test_make_temp_dir("su-aside");
    const std::string target = dir + "/hub";
    test_write_file(target, "current");
    // Left by an earlier update. It must not block this one: "current" takes its place and
    // "ancient" is gone, so the file set aside is one step behind the target.
    test_write_file(target + ".old", "ancient");
    const std::string staged = stage(dir + "/staging", "hub.new", "next");
    SelfUpdateApply* ap = self_update_apply_start(staged.c_str(), 0, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_DONE);
    self_update_apply_destroy(ap);
    EXPECT_EQ(test_read_file(target), "next");
    EXPECT_EQ(test_read_file(target + ".old"), "current");
}

TEST_F(SelfUpdate, AStagedPayloadChangedAfterVerificationIsNotInstalled) {
    const std::string dir = qv_test_make_temp_dir("su-changed");
    const std::string target = dir + "/hub";
    test_write_file(target, "current");
    const std::string staged = stage(dir, "hub.new", "next");
    // As long as "next", so the size gives nothing away and the change shows only in the digest
    // against the sidecar.
    test_write_file(staged, "evil");
    TestLogCapture log;
    SelfUpdateApply* ap = self_update_apply_start(staged.c_str(), 0, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_FAILED);
    EXPECT_EQ(self_update_apply_result(ap), SELF_UPDATE_APPLY_ERROR);
    self_update_apply_destroy(ap);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(SELF_UPDATE_MSG_STAGED_CHANGED, staged));
    // The refusal comes before the target is touched: it keeps its content and no file is set
    // aside.
    EXPECT_EQ(test_read_file(target), "current");
    EXPECT_FALSE(test_path_exists(target + ".old"));
    EXPECT_TRUE(test_path_exists(staged));

    // Without a sidecar nothing counts as staged either.
    os_delete_file((staged + ".sha512").c_str());
    ap = self_update_apply_start(staged.c_str(), 0, target.c_str());
    // Asked without a poll in between: the outcome is already there when the start returns.
    EXPECT_EQ(self_update_apply_result(ap), SELF_UPDATE_APPLY_ERROR);
    self_update_apply_destroy(ap);
    EXPECT_EQ(test_read_file(target), "current");
}

TEST_F(SelfUpdate, NothingStaged) {
    const std::string dir = qv_test_make_temp_dir("su-none");
    const std::string target = dir + "/hub";
    test_write_file(target, "current");
    TestLogCapture log;
    // The folder exists and the file does not. This has its own message, apart from the one for a
    // payload that was changed.
    SelfUpdateApply* ap = self_update_apply_start((dir + "/missing").c_str(), 0, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_FAILED);
    self_update_apply_destroy(ap);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(SELF_UPDATE_MSG_NOTHING_STAGED, dir + "/missing"));
    EXPECT_EQ(test_read_file(target), "current");
}

TEST_F(SelfUpdate, APayloadOnAnotherFileSystemRollsBack) {
    const std::string dir = qv_test_make_temp_dir("su-xdev");
    const std::string target = dir + "/hub";
    test_write_file(target, "current");
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char shm[] = "/dev/shm/qv-su-XXXXXX";
    if (!mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm";
    struct stat a_st, b_st;
    ASSERT_EQ(stat(dir.c_str(), &a_st), 0);
    ASSERT_EQ(stat(shm, &b_st), 0);
    // A rename fails between two file systems, and that failure is what the test needs. On a
    // shared device the move would succeed and prove nothing.
    if (a_st.st_dev == b_st.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
    const std::string staged = stage(shm, "hub.new", "next");
    TestLogCapture log;
    SelfUpdateApply* ap = self_update_apply_start(staged.c_str(), 0, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_FAILED);
    EXPECT_EQ(self_update_apply_result(ap), SELF_UPDATE_APPLY_ERROR);
    self_update_apply_destroy(ap);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(SELF_UPDATE_MSG_MOVE_IN, target));
    // The payload is sound, so the failure comes while moving it in. The old program has to be
    // back under its own name, with no ".old" file left behind.
    EXPECT_EQ(test_read_file(target), "current");
    EXPECT_FALSE(test_path_exists(target + ".old"));
    EXPECT_TRUE(test_path_exists(staged));  // kept for another try
    // rmdir removes empty folders only, so both files have to go first.
    os_delete_file(staged.c_str());
    os_delete_file((staged + ".sha512").c_str());
    rmdir(shm);
}

TEST_F(SelfUpdate, AReadOnlyFolderIsLeftAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string dir = qv_test_make_temp_dir("su-ro");
    const std::string target = dir + "/ro/hub";
    store_write(target, "current");
    const std::string staged = stage(dir, "hub.new", "next");
    // Without write permission on the folder no file in it can be created or renamed, whatever the
    // mode of the files themselves. The payload lies outside it, so the target's folder is the one
    // obstacle.
    chmod((dir + "/ro").c_str(), 0555);
    TestLogCapture log;
    SelfUpdateApply* ap = self_update_apply_start(staged.c_str(), 0, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_FAILED);
    EXPECT_EQ(self_update_apply_result(ap), SELF_UPDATE_NOT_WRITABLE);
    self_update_apply_destroy(ap);
    // Restored before the checks, so the temporary tree can be deleted even when one of them
    // fails.
    chmod((dir + "/ro").c_str(), 0755);
    // A warning and not an error, and it names the folder rather than the program.
    EXPECT_EQ(log.only(LOG_WARN, "store"), qv_test_msg(SELF_UPDATE_MSG_NOT_WRITABLE, dir + "/ro"));
    EXPECT_FALSE(test_path_exists(dir + "/ro/.qv-update-probe"));
    EXPECT_EQ(test_read_file(target), "current");
    EXPECT_TRUE(test_path_exists(staged));
}

TEST_F(SelfUpdate, ProbeWithoutAFolderPartRunsInTheCurrentFolder) {
    const std::string dir = qv_test_make_temp_dir("su-probe");
    // The current folder belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow.
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A bare name has no slash to cut the folder from, so the probe has to fall back to the
    // current folder. It must also remove its own file again.
    EXPECT_TRUE(self_update_probe_writable("hub"));
    EXPECT_FALSE(test_path_exists(dir + "/.qv-update-probe"));
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(SelfUpdate, BundlesAreNotSupportedHere) {
    const std::string dir = qv_test_make_temp_dir("su-bundle");
    const std::string target = dir + "/Hub.app";
    os_directory_create(target.c_str());
    const std::string staged = stage(dir, "hub.zip", "zip");
    TestLogCapture log;
    // The 1 marks the target as a bundle. That way of applying starts ditto, a macOS tool, and has
    // to fail cleanly where it cannot be started.
    SelfUpdateApply* ap = self_update_apply_start(staged.c_str(), 1, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_FAILED);
    self_update_apply_destroy(ap);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), SELF_UPDATE_MSG_DITTO_START);
    // The folder for unpacking must not stay behind, and the existing bundle has to be left in
    // place.
    EXPECT_FALSE(test_path_exists(dir + "/.Hub.app.update"));
    EXPECT_TRUE(test_path_exists(target));
}

TEST_F(SelfUpdate, RelaunchOfAMissingProgramFails) {
    const std::string path = qv_test_make_temp_dir("su-missing") + "/nothing";
    TestLogCapture log;
    // The failure has to reach the caller as false, so that it does not quit in the belief that a
    // successor is running.
    EXPECT_FALSE(self_update_relaunch(path.c_str(), 0));
    EXPECT_TRUE(log.has(LOG_ERROR, "store", qv_test_msg(SELF_UPDATE_MSG_RELAUNCH, path)));
}

TEST_F(SelfUpdate, AFolderNoProbeCanBeWrittenInIsLeftAlone) {
    // Runs as root too: no file can be made in a folder that does not exist.
    const std::string dir = qv_test_make_temp_dir("su-unwritable");
    const std::string staged = stage(dir, "hub.new", "next");
    // The folder "gone" is not created anywhere in this test.
    const std::string target = dir + "/gone/hub";
    TestLogCapture log;
    SelfUpdateApply* ap = self_update_apply_start(staged.c_str(), 0, target.c_str());
    EXPECT_EQ(self_update_apply_poll(ap), SELF_UPDATE_APPLY_FAILED);
    EXPECT_EQ(self_update_apply_result(ap), SELF_UPDATE_NOT_WRITABLE);
    self_update_apply_destroy(ap);
    EXPECT_TRUE(log.has(LOG_WARN, "store", qv_test_msg(SELF_UPDATE_MSG_NOT_WRITABLE, dir + "/gone")));
    EXPECT_EQ(test_read_file(staged), "next");
    // The apply step may not create the folder to make its probe succeed, and the payload stays
    // staged.
    EXPECT_FALSE(test_path_exists(dir + "/gone"));
}
