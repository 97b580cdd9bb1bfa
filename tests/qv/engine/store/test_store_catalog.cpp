// Signed documents, previews, digests and version order, against the release
// service's stand-in.
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/net/store_stand_in.h"

namespace {

using StoreCatalog = StoreTest;

// The number after `releases` and after `components` says how many records follow: two releases,
// the first with two components and the second with none. VerifiedDocumentParsesWithItsReleases
// reads the parsed fields back by position, so a record added or moved here changes what it must
// expect.
const char* k_releases =
    "type QvReleasesManifest\nversion 1\n---\nkey_id \"test-key\"\nreleases 2\n"
    "  version \"1.4\"\n  platform \"linux\"\n  git_sha \"aaa\"\n  built_at \"t1\"\n  components 2\n"
    "    name \"core\"\n    url \"packs/core.zip\"\n    sha512 \"00\"\n    size_bytes 10\n    required true\n"
    "    name \"docs\"\n    url \"https://cdn.example/docs.zip\"\n    sha512 \"11\"\n    size_bytes 20\n"
    "  version \"1.5\"\n  platform \"linux\"\n  components 0\n";

// Polls a fetch until it leaves pending (bounded).
template <typename Fetch>
u32 wait_until_settled(Fetch* f, u32 (*poll)(Fetch*)) {
    // The first poll comes before any sleep, so a fetch that has already settled returns at once.
    // The loop sleeps at most 10000 times 1 ms, about 10 s, and then returns STORE_FETCH_PENDING,
    // so a stuck fetch fails the caller's assertion instead of hanging the run.
    u32 s = poll(f);
    for (int i = 0; s == STORE_FETCH_PENDING && i < 10000; i++) {
        os_sleep_us(1000);
        s = poll(f);
    }
    return s;
}
u32 wait_fetch(StoreCatalogFetch* f) { return wait_until_settled(f, engine_store_catalog_fetch_poll); }
u32 wait_preview(StorePreviewFetch* f) { return wait_until_settled(f, engine_store_preview_fetch_poll); }

StoreCatalogFetch* fetch(StoreStandIn& svc, const std::string& path, const u8* key = nullptr, const char* token = nullptr) {
    return engine_store_catalog_fetch_start(svc.url(path).c_str(), svc.url(path + ".sig").c_str(),
                                            key ? key : svc.public_key(), token);
}

}  // namespace

TEST_F(StoreCatalog, VerifiedDocumentParsesWithItsReleases) {
    StoreStandIn svc;
    svc.publish("/releases.qvt", k_releases);
    StoreCatalogFetch* f = fetch(svc, "/releases.qvt", nullptr, "tok123");
    ASSERT_TRUE(f);
    EXPECT_EQ(engine_store_catalog_body(f).len, 0u);  // nothing before verification
    ASSERT_EQ(wait_fetch(f), STORE_FETCH_VERIFIED);
    // A settled state is stable: polling again gives the same answer and does not restart
    // anything.
    EXPECT_EQ(engine_store_catalog_fetch_poll(f), STORE_FETCH_VERIFIED);
    EXPECT_EQ(std::string(engine_store_catalog_body(f).value, engine_store_catalog_body(f).len), k_releases);
    // The signature comes back with a newline at its end that sign() does not add, so code
    // comparing the two has to allow for it.
    EXPECT_EQ(std::string(engine_store_catalog_signature(f).value, engine_store_catalog_signature(f).len),
              svc.sign(k_releases) + "\n");
    // The token has to go out with the signature request as well as the document request, hence
    // the loop.
    for (const TestRequest& r : svc.requests()) EXPECT_EQ(ApiStandIn::header(r, "Authorization"), "Bearer tok123");

    StoreTestArena a;
    const QvReleasesManifest* m = engine_store_catalog_parse_releases(f, &a.allocator);
    // The fetch is destroyed before the manifest is read, so the parsed blob must live wholly in
    // the test arena and not point into the fetch's memory.
    engine_store_catalog_fetch_destroy(f);
    ASSERT_TRUE(m);
    EXPECT_STREQ(blob_string_get(&m->key_id), "test-key");
    ASSERT_EQ(blob_ptr_count(&m->releases), 2u);
    // The cast pointer carries no bound, so the count is asserted before r[1] is read; the
    // components below follow the same order.
    const QvRelease* r = (const QvRelease*)blob_ptr_get(&m->releases, "QvRelease", reflect_type_hash("QvRelease"), sizeof(QvRelease));
    EXPECT_STREQ(blob_string_get(&r[1].version), "1.5");
    ASSERT_EQ(blob_ptr_count(&r[0].components), 2u);
    const QvReleaseComponent* c = (const QvReleaseComponent*)blob_ptr_get(
        &r[0].components, "QvReleaseComponent", reflect_type_hash("QvReleaseComponent"), sizeof(QvReleaseComponent));
    EXPECT_STREQ(blob_string_get(&c[0].url), "packs/core.zip");
    EXPECT_TRUE(c[0].required);
    EXPECT_EQ(c[1].size_bytes, 20u);
    // The "docs" record has no `required` line, and a field left out reads as false.
    EXPECT_FALSE(c[1].required);
}

TEST_F(StoreCatalog, FailuresAndTheirMessages) {
    StoreStandIn svc;
    svc.publish("/doc", k_releases);
    svc.serve("/half", k_releases);  // no signature
    // One added space is enough: the signature is made over the original text, so the request
    // succeeds and only verification can fail.
    svc.serve("/changed", std::string(k_releases) + " ");
    svc.serve("/changed.sig", svc.sign(k_releases));
    svc.serve("/err", "x", 500);
    svc.serve("/err.sig", "x", 500);
    u8 other_key[32];
    memcpy(other_key, svc.public_key(), 32);
    other_key[5] ^= 1;

    struct Case {
        const char* path;
        const u8* key;
        const char* message;  // null: nothing logged
        bool not_found;
    };
    // The non-2xx message takes the document's status first and the signature's second: "/half"
    // gives 200 and 404, and still is not "not found". Only "/absent", where both are missing,
    // counts as not found, and it logs nothing even when the fetch is not quiet.
    const Case cases[] = {
        {"/half", nullptr, qv_test_msg(ENGINE_STORE_MSG_FETCH_NON_2XX, 200, 404), false},
        {"/absent", nullptr, nullptr, true},
        {"/err", nullptr, qv_test_msg(ENGINE_STORE_MSG_FETCH_NON_2XX, 500, 500), false},
        {"/changed", nullptr, ENGINE_STORE_MSG_SIGNATURE_FAILED, false},
        {"/doc", other_key, ENGINE_STORE_MSG_SIGNATURE_FAILED, false},
    };
    StoreTestArena a;
    for (const Case& c : cases) {
        // Each case runs loud and then quiet. Quiet may change only the log: the state, the
        // not-found answer, the empty body and the null parse have to be the same in both runs.
        for (int quiet = 0; quiet < 2; quiet++) {
            TestLogCapture log;
            StoreCatalogFetch* f = fetch(svc, c.path, c.key);
            // Quiet is set after the start but before the first poll, which is early enough to
            // hide the failure messages.
            if (quiet) engine_store_catalog_set_quiet(f);
            EXPECT_EQ(wait_fetch(f), STORE_FETCH_FAILED) << c.path;
            EXPECT_EQ(engine_store_catalog_not_found(f), c.not_found) << c.path;
            EXPECT_EQ(engine_store_catalog_body(f).len, 0u);
            EXPECT_EQ(engine_store_catalog_parse_as(f, type_table_get("QvReleasesManifest"), &a.allocator), nullptr);
            engine_store_catalog_fetch_destroy(f);
            if (c.message && !quiet) {
                EXPECT_EQ(log.only(LOG_ERROR, "store"), c.message) << c.path;
            } else {
                EXPECT_EQ(log.count(), 0u) << c.path << " quiet " << quiet << log.text();
            }
        }
    }

    // A request that cannot start fails the first poll.
    TestLogCapture log;
    // Only the document URL is empty while the signature URL is good, so one request that cannot
    // start is enough to fail the pair.
    StoreCatalogFetch* f = engine_store_catalog_fetch_start("", svc.url("/doc.sig").c_str(), svc.public_key(), nullptr);
    EXPECT_EQ(engine_store_catalog_fetch_poll(f), STORE_FETCH_FAILED);
    engine_store_catalog_fetch_destroy(f);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), ENGINE_STORE_MSG_FETCH_START_FAILED);
}

TEST_F(StoreCatalog, ParsingAVerifiedTextThatIsNoDocument) {
    StoreStandIn svc;
    // A valid signature says nothing about the text's shape, so this fetch verifies and the
    // failure is left to the parser.
    svc.publish("/notes", "just words, no separator");
    StoreCatalogFetch* f = fetch(svc, "/notes");
    ASSERT_EQ(wait_fetch(f), STORE_FETCH_VERIFIED);
    StoreTestArena a;
    TestLogCapture log;
    EXPECT_EQ(engine_store_catalog_parse_as(f, type_table_get("QvReleasesManifest"), &a.allocator), nullptr);
    // parse_as returns null silently and leaves reporting to its caller, while parse_releases logs
    // the failure itself.
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(engine_store_catalog_parse_releases(f, &a.allocator), nullptr);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), ENGINE_STORE_MSG_MANIFEST_PARSE);
    engine_store_catalog_fetch_destroy(f);
}

TEST_F(StoreCatalog, TheWholeFetchTimesOutAfterThirtySeconds) {
    StoreStandIn svc;
    svc.publish("/doc", k_releases);
    TestManualClock clock;
    StoreCatalogFetch* f = fetch(svc, "/doc");
    // The clock is handed over by address, so it must outlive the fetch; it is set before the
    // first poll so that no poll uses real time.
    engine_store_catalog_fetch_set_clock(f, StoreClock{&TestManualClock::read, &clock});
    ASSERT_TRUE(test_eventually([&] { return svc.count("/doc.sig") == 1 && svc.count("/doc") == 1; }));
    os_sleep_us(50000);
    clock.advance_ms(30000);  // exactly 30 s is still in time...
    clock.advance_ms(1000);   // ...the first poll at 31 s is not, even with both replies in
    TestLogCapture log;
    // The deadline has to be judged ahead of the replies: a poll that looked at the replies first
    // could return verified here.
    EXPECT_EQ(engine_store_catalog_fetch_poll(f), STORE_FETCH_FAILED);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), ENGINE_STORE_MSG_FETCH_TIMED_OUT);
    engine_store_catalog_fetch_destroy(f);
}

TEST_F(StoreCatalog, AnOversizedReplyFailsTheFetchInsteadOfFillingItsMemory) {
    StoreStandIn svc;
    // 65 shifted left by 20 is 68157440 bytes, or 65 MiB. The Content-Length header and stream_len
    // both use it, so the announced and the streamed length agree.
    const u64 big = 65ull << 20;  // more than the fetch's whole arena
    svc.respond("/big", [big] {
        TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n");
        r.stream_len = big;
        return r;
    });
    // This signature need not be genuine: the body error must end the fetch before any
    // verification, as the single log line below shows.
    svc.serve("/big.sig", "c2ln");
    TestLogCapture log;
    StoreCatalogFetch* f = fetch(svc, "/big");
    EXPECT_EQ(wait_fetch(f), STORE_FETCH_FAILED);
    engine_store_catalog_fetch_destroy(f);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), ENGINE_STORE_MSG_FETCH_BODY);
}

TEST_F(StoreCatalog, Previews) {
    StoreStandIn svc;
    const std::string bytes(1000, 'p');
    const std::string hex = store_sha512_hex(bytes);
    // The upper-case copy is used for the one case that must succeed, so the digest comparison has
    // to ignore case.
    std::string upper = hex;
    for (char& ch : upper) ch = (char)toupper(ch);
    svc.serve("/p.png", bytes);
    // The short and long bodies are 999 and 1001 bytes against a declared 1000. The partial one
    // has the right bytes and digest, so only its 206 status can fail it.
    svc.serve("/short.png", bytes.substr(1));
    svc.serve("/long.png", bytes + "x");
    svc.serve("/partial.png", bytes, 206);
    svc.serve("/empty.png", "", 204);
    const std::string dir = qv_test_make_temp_dir("store-preview");

    // Out of range from the start: nothing is requested.
    struct Start {
        u64 size;
        std::string digest;
    };
    // Each entry breaks one rule: a size of zero, a size one byte over the maximum, and a digest
    // of 127 characters where SHA-512 has 128 hex digits.
    const Start refused[] = {{0, hex}, {STORE_PREVIEW_MAX_BYTES + 1, hex}, {1000, hex.substr(1)}};
    for (const Start& s : refused) {
        StorePreviewFetch* f = engine_store_preview_fetch_start(svc.url("/p.png").c_str(), s.digest.c_str(), s.size,
                                                                 (dir + "/never.png").c_str());
        EXPECT_EQ(engine_store_preview_fetch_poll(f), STORE_FETCH_FAILED) << s.size;
        engine_store_preview_fetch_destroy(f);
    }
    // This count must be taken before the cases below, which do send requests.
    EXPECT_EQ(svc.requests().size(), 0u);

    struct Case {
        const char* path;
        const std::string* digest;
        u32 state;
    };
    const std::string wrong = store_sha512_hex("other");
    const Case cases[] = {{"/p.png", &upper, STORE_FETCH_VERIFIED}, {"/short.png", &hex, STORE_FETCH_FAILED},
                          {"/long.png", &hex, STORE_FETCH_FAILED},  {"/partial.png", &hex, STORE_FETCH_FAILED},
                          {"/empty.png", &hex, STORE_FETCH_FAILED}, {"/p.png", &wrong, STORE_FETCH_FAILED}};
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder because "/p.png" is used twice: the file kept by the first
        // case would otherwise be taken for a leftover of the last. The folders are not made here,
        // so the fetch has to create them.
        const std::string dest = dir + "/sub" + std::to_string(index++) + c.path;
        TestLogCapture log;
        StorePreviewFetch* f = engine_store_preview_fetch_start(svc.url(c.path).c_str(), c.digest->c_str(), 1000, dest.c_str());
        EXPECT_EQ(wait_preview(f), c.state) << c.path;
        engine_store_preview_fetch_destroy(f);
        EXPECT_EQ(test_path_exists(dest), c.state == STORE_FETCH_VERIFIED) << c.path;
        // The comparison is by address, picking out the case that uses `wrong`. A digest mismatch
        // on a reply of the right size is the only failure here that logs; a wrong size or status
        // fails silently.
        if (c.digest == &wrong) {
            EXPECT_EQ(log.only(LOG_WARN, "store"), qv_test_msg(ENGINE_STORE_MSG_PREVIEW_DIGEST, dest));
        } else {
            EXPECT_EQ(log.count(), 0u) << c.path << log.text();
        }
    }
    EXPECT_EQ(test_read_file(dir + "/sub0/p.png"), bytes);

    // The 30 s limit covers the whole fetch.
    svc.respond("/hang.png", [] {
        TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        r.hang = true;
        return r;
    });
    TestManualClock clock;
    StorePreviewFetch* f = engine_store_preview_fetch_start(svc.url("/hang.png").c_str(), hex.c_str(), 1000,
                                                             (dir + "/hang.png").c_str());
    engine_store_preview_fetch_set_clock(f, StoreClock{&TestManualClock::read, &clock});
    EXPECT_EQ(engine_store_preview_fetch_poll(f), STORE_FETCH_PENDING);
    // The hanging reply never completes, so only the clock can end this fetch, here 1 ms past the
    // limit.
    clock.advance_ms(30001);
    EXPECT_EQ(engine_store_preview_fetch_poll(f), STORE_FETCH_FAILED);
    engine_store_preview_fetch_destroy(f);
}

TEST_F(StoreCatalog, DigestsAndVersionOrder) {
    // Four bytes give eight digits, and the ninth place holds the terminating zero.
    char hex[9];
    const u8 bytes[4] = {0x00, 0xAB, 0x7F, 0xFF};
    engine_store_hex_encode(bytes, 4, hex);
    EXPECT_STREQ(hex, "00ab7fff");
    EXPECT_TRUE(engine_store_hex_equal("00AB", 4, "00ab", 4));
    EXPECT_FALSE(engine_store_hex_equal("00ab", 4, "00ab0", 5));
    // "g" is not a hex digit, yet the two match: the function folds case and compares, and does
    // not check that its input is hex.
    EXPECT_TRUE(engine_store_hex_equal("00ag", 4, "00aG", 4));
    // These two characters differ only in the bit that separates upper from lower case, so a fold
    // that set that bit blindly would call them equal.
    EXPECT_FALSE(engine_store_hex_equal("[", 1, "{", 1));  // only letters fold

    struct Case {
        const char* a;
        const char* b;
        i32 order;
    };
    // Digit runs compare by value, so 1.10 beats 1.9 and 1.02 equals 1.2. When one version is the
    // start of the other, the longer is greater, which puts 1.2-rc1 after 1.2, unlike semantic
    // versioning. Letters compare by character code without folding: "a" (97) is above "B" (66).
    const Case cases[] = {{"1.10", "1.9", 1},     {"1.02", "1.2", 0}, {"1.2", "1.2.1", -1}, {"1.2-rc1", "1.2", 1},
                          {"10", "9", 1},         {"a", "B", 1},      {"", "", 0},          {"007", "7", 0},
                          {"1.0.0", "1.0.0", 0},  {"2", "10", -1},    {"0", "00", 0},       {"1a", "1b", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(engine_store_version_compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // The swapped call must give the exact negative, so each pair needs listing only once.
        EXPECT_EQ(engine_store_version_compare(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}
