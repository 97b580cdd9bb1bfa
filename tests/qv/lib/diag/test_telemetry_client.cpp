#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/os/os_env.h"
#include "qv/src/lib/telemetry_records.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/diag/diag_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/test_files.h"

namespace {

struct TelemetryTest : ::testing::Test {
    TestLaneScope lane;
    FakeClock clock;
    std::string root = qv_test_make_temp_dir("telemetry");
    std::string token = test_api_token();

    TelemetryDesc desc(const std::string& base = "https://127.0.0.1:1") {
        base_text = base;
        TelemetryDesc d = {};
        d.build_kind = TELEMETRY_BUILD_TEST;
        d.app_kind = TELEMETRY_APP_GAME_DEV;
        d.engine_sha = 0xABCDEFull;
        d.token = token.c_str();
        d.enabled = 1;
        d.api_base = base_text.c_str();
        d.root = root.c_str();
        d.clock = clock.clock();
        return d;
    }
    std::string spool() const { return root + "/telemetry/spool"; }
    std::string sent() const { return root + "/telemetry/sent"; }
    std::string base_text;
};

// Runs the upload the last update started until its outcome is applied.
void finish_upload(TelemetryClient* t) {
    ASSERT_NE(t->request, nullptr);
    ASSERT_TRUE(test_pump([&] { telemetry_update(t); }, [&] { return t->request == nullptr; }));
}

void record_empty(TelemetryClient* t, u32 n) {
    for (u32 i = 0; i < n; i++) telemetry_record(t, TELEMETRY_KIND_BOOT, nullptr, 0);
}

}  // namespace

TEST_F(TelemetryTest, DisabledByTokenLengthDoesNothing) {
    token = std::string(63, 'a');
    TelemetryDesc d = desc();
    TelemetryClient* t = telemetry_create(&d);
    EXPECT_FALSE(telemetry_client_get_flag(t));
    record_empty(t, 3);
    telemetry_batch_seal(t);
    telemetry_update(t);
    EXPECT_EQ(telemetry_pending_count(t), 0u);
    EXPECT_EQ(telemetry_flush_step(t), TELEMETRY_FLUSH_DONE);
    EXPECT_TRUE(test_list_names(root).empty());
    telemetry_shutdown(t);

    // Enabled token, but the creator said no.
    token = test_api_token();
    d = desc();
    d.enabled = 0;
    t = telemetry_create(&d);
    EXPECT_FALSE(telemetry_client_get_flag(t));
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, OptOutRules) {
    const std::string local = qv_test_make_temp_dir("optout");
    ScopedEnv data("LOCALAPPDATA", local.c_str());
    struct Case {
        const char* dnt;  // null: unset
        u32 want;
    };
    const std::string long_yes(300, 'y');  // longer than the reader holds: still a wish not to be tracked
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"false", 0}, {"1", 2},
                          {"true", 2},  {"yes", 2}, {"FALSE", 2}, {"00", 2}, {long_yes.c_str(), 2}};
    for (const Case& c : cases) {
        ScopedEnv dnt("DO_NOT_TRACK", c.dnt);
        EXPECT_EQ(telemetry_opt_out_status(), c.want) << (c.dnt ? c.dnt : "(unset)");
        EXPECT_EQ(telemetry_allowed(0), c.want == 0);
        EXPECT_TRUE(telemetry_allowed(1));
    }
    ScopedEnv dnt("DO_NOT_TRACK", nullptr);
    ASSERT_TRUE(telemetry_set_opt_out(1));
    EXPECT_EQ(test_read_file(local + "/qv/telemetry_off"), "1");
    EXPECT_EQ(telemetry_opt_out_status(), TELEMETRY_OPT_OUT_MARKER);
    EXPECT_STREQ(telemetry_opt_out_text(1), "off (tavrel telemetry off)");
    {
        ScopedEnv both("DO_NOT_TRACK", "1");
        EXPECT_EQ(telemetry_opt_out_status(), TELEMETRY_OPT_OUT_ENV);
        EXPECT_STREQ(telemetry_opt_out_text(2), "off (DO_NOT_TRACK is set)");
    }
    ASSERT_TRUE(telemetry_set_opt_out(0));
    EXPECT_FALSE(os_file_exists((local + "/qv/telemetry_off").c_str()));
    EXPECT_TRUE(telemetry_set_opt_out(0));  // nothing to delete is success
    EXPECT_EQ(telemetry_opt_out_status(), TELEMETRY_OPT_IN);
    EXPECT_STREQ(telemetry_opt_out_text(0), "on");
    {
        ScopedEnv gone("LOCALAPPDATA", nullptr);
        ScopedEnv home("HOME", nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(telemetry_opt_out_status(), TELEMETRY_OPT_IN);
    }
}

TEST_F(TelemetryTest, SpoolFileNamesAndContent) {
    TelemetryDesc d = desc();
    TelemetryClient* t = telemetry_create(&d);
    ASSERT_TRUE(telemetry_client_get_flag(t));
    EXPECT_FALSE(t->memory_mode);
    EXPECT_EQ(std::string(telemetry_spool_folder(t)), spool());
    EXPECT_EQ(std::string(telemetry_sent_folder(t)), sent());
    const u8 payload[3] = {7, 8, 9};
    telemetry_record(t, TELEMETRY_KIND_BOOT, payload, 3);
    clock.advance_ms(250);
    telemetry_record(t, TELEMETRY_KIND_BOOT, payload, 2);
    telemetry_batch_seal(t);
    telemetry_batch_seal(t);  // nothing open: nothing more
    const std::vector<std::string> files = test_list_names(spool());
    ASSERT_EQ(files.size(), 1u);
    char session[17];
    snprintf(session, sizeof session, "%016llx", (unsigned long long)telemetry_session_id(t));
    EXPECT_EQ(files[0], "1700000000000-" + std::string(session) + "-000001.tlm");

    const std::string bytes = test_read_file(spool() + "/" + files[0]);
    TelemetryBatchView v;
    ASSERT_TRUE(telemetry_batch_parse((const u8*)bytes.data(), (u32)bytes.size(), &v));
    EXPECT_EQ(v.record_count, 2);
    EXPECT_EQ(v.info.build_kind, TELEMETRY_BUILD_TEST);
    EXPECT_EQ(v.info.app_kind, TELEMETRY_APP_GAME_DEV);
    EXPECT_EQ(v.info.engine_sha, 0xABCDEFull);
    EXPECT_EQ(v.info.machine_id, telemetry_client_machine_id(t));
    EXPECT_EQ(v.info.batch_start_ms, 1700000000000ull);
    u32 cursor = 0;
    TelemetryRecord r;
    ASSERT_TRUE(telemetry_batch_next_record(&v, &cursor, &r));
    EXPECT_EQ(r.ms, 0u);
    ASSERT_TRUE(telemetry_batch_next_record(&v, &cursor, &r));
    EXPECT_EQ(r.ms, 250u);
    EXPECT_EQ(r.length, 2);

    // An empty batch is dropped; the next spooled batch takes the next sequence number.
    telemetry_record(t, TELEMETRY_KIND_BOOT, payload, 1);
    telemetry_batch_seal(t);
    EXPECT_EQ(test_list_names(spool()).back().substr(31), "000002.tlm");
    EXPECT_EQ(telemetry_pending_count(t), 2u);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, SealsAfter4096RecordsAndAfter30Seconds) {
    TelemetryDesc d = desc();
    TelemetryClient* t = telemetry_create(&d);
    record_empty(t, 4097);
    ASSERT_EQ(test_list_names(spool()).size(), 1u);
    const std::string first = test_read_file(spool() + "/" + test_list_names(spool())[0]);
    TelemetryBatchView v;
    ASSERT_TRUE(telemetry_batch_parse((const u8*)first.data(), (u32)first.size(), &v));
    EXPECT_EQ(v.record_count, 4096);
    telemetry_batch_seal(t);
    ASSERT_EQ(test_list_names(spool()).size(), 2u);

    // An open batch 30 s old is sealed by the frame step (no upload: delay pending).
    t->retry_delay_ms = 3600000;
    record_empty(t, 1);
    clock.advance_ms(29999);
    telemetry_update(t);
    EXPECT_EQ(test_list_names(spool()).size(), 2u);
    clock.advance_ms(1);
    telemetry_update(t);
    EXPECT_EQ(test_list_names(spool()).size(), 3u);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, MemoryModeKeepsTheNewestFour) {
    TelemetryDesc d = desc();
    d.memory_only = 1;
    TelemetryClient* t = telemetry_create(&d);
    EXPECT_TRUE(t->memory_mode);
    EXPECT_EQ(telemetry_spool_folder(t), nullptr);
    for (u32 i = 0; i < 5; i++) {
        const u8 tag = (u8)i;
        telemetry_record(t, TELEMETRY_KIND_BOOT, &tag, 1);
        telemetry_batch_seal(t);
    }
    EXPECT_EQ(telemetry_pending_count(t), 4u);
    EXPECT_TRUE(test_list_names(root).empty());
    // The oldest left is the second batch.
    ASSERT_TRUE(telemetry_claim_batch(t));
    EXPECT_EQ(t->upload_buffer[52 + 8], 1);
    telemetry_shutdown(t);

    // A root that cannot be made falls back to memory with a warning.
    test_write_file(root + "/file", "x");
    d = desc();
    const std::string bad = root + "/file";
    d.root = bad.c_str();
    TestLogCapture log;
    t = telemetry_create(&d);
    EXPECT_TRUE(t->memory_mode);
    EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(TELEMETRY_CLIENT_MSG_SPOOL_FOLDER, (bad + "/telemetry/spool").c_str())));
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, UploadRequestAndOutcomes) {
    ApiStandIn api;
    api.script({200, 404, 429, 408, 500});
    TelemetryDesc d = desc(api.base());
    TelemetryClient* t = telemetry_create(&d);
    const u8 payload[2] = {1, 2};
    for (int i = 0; i < 3; i++) {
        telemetry_record(t, TELEMETRY_KIND_BOOT, payload, 2);
        telemetry_batch_seal(t);
        clock.advance_ms(1);
    }
    const std::vector<std::string> batches = test_list_names(spool());
    ASSERT_EQ(batches.size(), 3u);
    const std::string first = test_read_file(spool() + "/" + batches[0]);

    // 200: the oldest batch goes out first and moves to the sent folder; the next is due at once.
    telemetry_update(t);
    finish_upload(t);
    EXPECT_EQ(telemetry_last_status(t), 200);
    ASSERT_EQ(api.count(), 1u);
    const TestRequest q = api.requests()[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/v1/events");
    EXPECT_EQ(q.body, first);
    EXPECT_EQ(ApiStandIn::header(q, "Authorization"), "Bearer " + token);
    EXPECT_EQ(ApiStandIn::header(q, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(ApiStandIn::header(q, "X-Content-SHA512"), "");
    EXPECT_EQ(test_list_names(sent()), std::vector<std::string>{batches[0]});
    EXPECT_EQ(t->retry_delay_ms, 0u);

    // 404 deletes the batch for good.
    telemetry_update(t);
    finish_upload(t);
    EXPECT_EQ(test_list_names(spool()), std::vector<std::string>{batches[2]});
    EXPECT_EQ(test_list_names(sent()).size(), 1u);

    // 429, 408 and 500 put it back and back off.
    for (int status : {429, 408, 500}) {
        telemetry_update(t);
        finish_upload(t);
        EXPECT_EQ(telemetry_last_status(t), status);
        EXPECT_EQ(test_list_names(spool()), std::vector<std::string>{batches[2]}) << status;
        EXPECT_GT(t->retry_delay_ms, 0u);
        clock.advance_ms(t->retry_delay_ms);
    }
    EXPECT_EQ(telemetry_upload_outcome(301), TELEMETRY_OUTCOME_RETRY);
    EXPECT_EQ(telemetry_upload_outcome(199), TELEMETRY_OUTCOME_RETRY);
    EXPECT_EQ(telemetry_upload_outcome(299), TELEMETRY_OUTCOME_SENT);
    EXPECT_EQ(telemetry_upload_outcome(400), TELEMETRY_OUTCOME_REJECTED);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, BackOffDoublesWithTheClock) {
    ApiStandIn api;
    api.set_default_status(503);
    TelemetryDesc d = desc(api.base());
    TelemetryClient* t = telemetry_create(&d);
    record_empty(t, 1);
    telemetry_batch_seal(t);
    const u32 waits[] = {30000, 60000, 120000, 240000, 480000, 960000, 1800000, 1800000};
    size_t sent = 0;
    for (u32 wait : waits) {
        telemetry_update(t);
        finish_upload(t);
        ASSERT_EQ(api.count(), ++sent);
        EXPECT_EQ(t->retry_delay_ms, wait);
        clock.advance_ms(wait - 1);
        telemetry_update(t);
        EXPECT_EQ(t->request, nullptr) << "early attempt after " << wait;
        clock.advance_ms(1);
    }
    // After a success the next batch goes at once and the next failure waits 30 s again.
    api.script({200});
    telemetry_update(t);
    finish_upload(t);
    EXPECT_EQ(t->retry_delay_ms, 0u);
    record_empty(t, 1);
    telemetry_batch_seal(t);
    telemetry_update(t);
    finish_upload(t);
    EXPECT_EQ(t->retry_delay_ms, 30000u);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, MemoryModeRetryRequeuesAtTheFront) {
    ApiStandIn api;
    api.script({503, 200});
    TelemetryDesc d = desc(api.base());
    d.memory_only = 1;
    TelemetryClient* t = telemetry_create(&d);
    for (u8 i = 0; i < 2; i++) {
        telemetry_record(t, TELEMETRY_KIND_BOOT, &i, 1);
        telemetry_batch_seal(t);
    }
    telemetry_update(t);
    finish_upload(t);
    EXPECT_EQ(telemetry_pending_count(t), 2u);
    clock.advance_ms(t->retry_delay_ms);
    telemetry_update(t);
    finish_upload(t);
    const std::vector<TestRequest> q = api.requests();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].body, q[1].body);  // the same (oldest) batch again
    EXPECT_EQ((u8)q[1].body[52 + 8], 0);
    EXPECT_EQ(telemetry_pending_count(t), 1u);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, RecoveryAtCreation) {
    ASSERT_TRUE(os_directory_create(spool().c_str()));
    test_write_file(spool() + "/.keep", "");
    const u64 now = clock.wall;
    auto name = [](u64 ms, const char* rest) {
        char b[64];
        snprintf(b, sizeof b, "%013llu%s", (unsigned long long)ms, rest);
        return std::string(b);
    };
    const std::string old_claim = name(now - 1000, "-x-000001.tlm") + ".claim-" + std::to_string(now - 660000);
    const std::string young_claim = name(now - 1000, "-x-000002.tlm") + ".claim-" + std::to_string(now - 300000);
    const std::string future_claim = name(now - 1000, "-x-000003.tlm") + ".claim-" + std::to_string(now + 5000);
    for (const std::string& f : {old_claim, young_claim, future_claim, std::string("abc.tlm"),
                                 name(now - 2592000000ull, "-old.tlm"), name(now - 2591999999ull, "-keep.tlm"),
                                 name(now + 99999, "-future.tlm"), name(now - 600000, "-a.tmp"),
                                 name(now - 599999, "-b.tmp"), std::string("other.txt")}) {
        test_write_file(spool() + "/" + f, "x");
    }
    TelemetryDesc d = desc();
    TelemetryClient* t = telemetry_create(&d);
    std::vector<std::string> want = {".keep", future_claim, young_claim, name(now - 1000, "-x-000001.tlm"),
                                     name(now - 2591999999ull, "-keep.tlm"), name(now - 599999, "-b.tmp"),
                                     name(now + 99999, "-future.tlm"), "other.txt"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test_list_names(spool()), want);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, ClaimSkipsBadFilesAndPrunesTheSpool) {
    TelemetryDesc d = desc();
    TelemetryClient* t = telemetry_create(&d);
    test_write_file(spool() + "/1000000000000-big.tlm", std::string(300 * 1024, 'x'));
    test_write_file(spool() + "/1000000000001-bad.tlm", "not a batch");
    test_write_file(spool() + "/1000000000002-nil.tlm", "");
    test_write_file(spool() + "/1234.tlm", "short name");  // not a batch of this format's naming
    record_empty(t, 1);
    telemetry_batch_seal(t);
    ASSERT_TRUE(telemetry_claim_batch(t));
    // Every bad file before the good one is gone; the short name is not taken.
    const std::vector<std::string> left = test_list_names(spool());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], "1234.tlm");
    EXPECT_NE(left[1].find(".claim-1700000000000"), std::string::npos);
    telemetry_cancel_upload(t);
    EXPECT_EQ(test_list_names(spool()).size(), 2u);
    EXPECT_EQ(test_list_names(spool())[1].find(".claim-"), std::string::npos);

    // 502 waiting batches: spooling one more first deletes the oldest names until 499 remain.
    for (int i = 0; i < 500; i++) test_write_file(spool() + "/" + std::to_string(1600000000000ll + i) + "-s.tlm", "b");
    record_empty(t, 1);
    telemetry_batch_seal(t);
    const std::vector<std::string> now_files = test_list_names(spool());
    EXPECT_EQ(now_files.size(), 500u);
    EXPECT_EQ(now_files[0], "1600000000002-s.tlm");
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, FlushSendsEverythingOrStops) {
    ApiStandIn api;
    TelemetryDesc d = desc(api.base());
    TelemetryClient* t = telemetry_create(&d);
    for (int i = 0; i < 2; i++) {
        record_empty(t, 1);
        telemetry_batch_seal(t);
    }
    record_empty(t, 1);  // left open: the flush seals it
    t->retry_delay_ms = 3600000;  // a wait pending: the flush makes the next attempt due now
    telemetry_flush_begin(t);
    u32 r = TELEMETRY_FLUSH_MORE;
    ASSERT_TRUE(test_pump([&] { r = telemetry_flush_step(t); }, [&] { return r != TELEMETRY_FLUSH_MORE; }));
    EXPECT_EQ(r, TELEMETRY_FLUSH_DONE);
    EXPECT_EQ(api.count(), 3u);
    EXPECT_EQ(telemetry_pending_count(t), 0u);
    EXPECT_FALSE(t->flushing);

    // A failure stops the flush; the batch waits in the spool.
    api.set_default_status(503);
    record_empty(t, 1);
    telemetry_flush_begin(t);
    ASSERT_TRUE(test_pump([&] { r = telemetry_flush_step(t); }, [&] { return r != TELEMETRY_FLUSH_MORE; }));
    EXPECT_EQ(r, TELEMETRY_FLUSH_STOPPED);
    EXPECT_EQ(telemetry_pending_count(t), 1u);
    telemetry_shutdown(t);
}

TEST_F(TelemetryTest, SpoolWriteFailureIsLoggedAndTheBatchLost) {
    TelemetryDesc d = desc();
    TelemetryClient* t = telemetry_create(&d);
    ASSERT_TRUE(os_directory_remove_tree(spool().c_str(), 0));
    test_write_file(spool(), "a file where the folder was");
    TestLogCapture log;
    record_empty(t, 1);
    telemetry_batch_seal(t);
    EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(TELEMETRY_CLIENT_MSG_SPOOL_WRITE, spool().c_str())));
    EXPECT_EQ(test_read_file(spool()), "a file where the folder was");
    telemetry_shutdown(t);
}

// QV_API_BASE and QV_API_TOKEN: at most 1023 characters, none a blank or a control character (each
// would end the request line or a header and start another); the token is a secret, never shown.
TEST(DiagSettings, ApiBaseAndTokenAreTakenWholeOrRefused) {
    TestLaneScope lane;
    const std::string token(64, 't');
    const struct {
        const char* name;
        std::string value;
        bool taken;
        std::string warning;  // "" when nothing is said
    } cases[] = {
        {"QV_API_BASE", "http://127.0.0.1:8080", true, ""},
        {"QV_API_BASE", "http://127.0.0.1:8080/\r\nX-Evil: 1", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "http://127.0.0.1:8080/\\x0d\\x0aX-Evil: 1",
                     DIAG_API_BASE_ENV_TEXT, DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "https://a b", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "https://a b", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "https://" + std::string(1100, 'h'), false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "https://" + std::string(56, 'h') + "...",
                     "at most 1023 characters", DIAG_API_BASE_ENV_INSTEAD)},
        // A port is 1-65535 with nothing after it but the path; the address has a scheme the client speaks.
        {"QV_API_BASE", "https://127.0.0.1:65535/api", true, ""},
        {"QV_API_BASE", "http://127.0.0.1:2x", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "http://127.0.0.1:2x", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "http://127.0.0.1:99999", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "http://127.0.0.1:99999", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "http://127.0.0.1:0/", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "http://127.0.0.1:0/", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "127.0.0.1:8080", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "127.0.0.1:8080", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        // A refusal never shows the user information, whatever refuses the address.
        {"QV_API_BASE", "https://user:SECRET@127.0.0.1:99999/api", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "https://127.0.0.1:99999/api", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "http://ada:pa/ss7@127.0.0.1:99999/", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "http://127.0.0.1:99999/", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "https://user:SECRET@h/ x", false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "https://h/ x", DIAG_API_BASE_ENV_TEXT,
                     DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_BASE", "https://user:SECRET@" + std::string(1100, 'h'), false,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_API_BASE", "https://" + std::string(56, 'h') + "...",
                     "at most 1023 characters", DIAG_API_BASE_ENV_INSTEAD)},
        {"QV_API_TOKEN", token, true, ""},
        {"QV_API_TOKEN", token + "\r\nX-Evil: 1", false,
         qv_test_msg(OS_SETTING_MSG_SECRET_REFUSED, "QV_API_TOKEN", 75u, DIAG_API_TOKEN_ENV_TEXT,
                     DIAG_API_TOKEN_ENV_INSTEAD)},
        {"QV_API_TOKEN", std::string(1024, 't'), false,
         qv_test_msg(OS_SETTING_MSG_SECRET_REFUSED, "QV_API_TOKEN", 1024u, "at most 1023 characters",
                     DIAG_API_TOKEN_ENV_INSTEAD)},
    };
    for (const auto& c : cases) {
        ScopedEnv base("QV_API_BASE", nullptr);
        ScopedEnv tok("QV_API_TOKEN", nullptr);
        ScopedEnv value(c.name, c.value.c_str());
        const bool is_base = std::string(c.name) == "QV_API_BASE";
        TestLogCapture log;
        for (int i = 0; i < 3; i++) {  // read at every request, said once
            const std::string got = is_base ? diag_api_base() : diag_api_token();
            EXPECT_EQ(got == c.value, c.taken) << c.name << " " << i;
        }
        if (c.warning.empty()) {
            EXPECT_EQ(log.count(), 0u) << log.text();
        } else {
            EXPECT_EQ(log.only(LOG_WARN, "lib"), c.warning) << c.name;
        }
        if (!is_base) {
            EXPECT_EQ(log.text().find("tttt"), std::string::npos) << log.text();
        }
        EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
    }
}
