// The online services in this process (start, frame, stop, restart) and in a
// headless run of the stand-in game against the API stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/entrypoint/online_services.h"
#include "qv/src/lib/diag/crash_report.h"
#include "qv/src/lib/diag/report_client.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/lib/progress_channel.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/qv/lib/diag/diag_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/test_files.h"

namespace {

const char* const CRASH_ID = "0123456789abcdef0123456789abcdef";

struct OnlineServicesTest : ::testing::Test {
    TestLaneScope lane;
    ApiStandIn api;
    std::string local = qv_test_make_temp_dir("online");
    std::string root = local + "/qv";
    std::string base = api.base();
    std::string token = test_api_token();
    ScopedEnv data{"LOCALAPPDATA", local.c_str()};
    ScopedEnv api_base{"QV_API_BASE", base.c_str()};
    ScopedEnv dnt{"DO_NOT_TRACK", nullptr};

    void SetUp() override { os_read_queue_init(); }
    void put_crash() {
        os_directory_create((root + "/crashes/pending").c_str());
        test_write_file(root + "/crashes/pending/" + CRASH_ID + ".qvcrash",
                        std::string("qvcrash 1\nid ") + CRASH_ID + "\napp_kind game_dev\nsignal 0xC0000005\nend\n");
    }
    // The kinds of every record in the spool's batches, in file order.
    std::vector<u16> spooled_kinds() {
        std::vector<u16> kinds;
        for (const std::string& name : test_list_names(root + "/telemetry/spool")) {
            const std::string b = test_read_file(root + "/telemetry/spool/" + name);
            TelemetryBatchView v;
            if (!telemetry_batch_parse((const u8*)b.data(), (u32)b.size(), &v)) continue;
            u32 cursor = 0;
            TelemetryRecord r;
            while (telemetry_batch_next_record(&v, &cursor, &r)) kinds.push_back(r.kind);
        }
        return kinds;
    }
};

}  // namespace

TEST_F(OnlineServicesTest, StartServiceAndStopInOrder) {
    put_crash();
    online_services_start(token.c_str());
    TelemetryClient* t = online_services_telemetry();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(telemetry_client_get_flag(t));
    ASSERT_NE(online_services_crash_sender(), nullptr);
    EXPECT_EQ(online_services_crash_sender()->telemetry, t);
    ASSERT_NE(online_services_report_sender(), nullptr);
    EXPECT_EQ(spooled_kinds(), std::vector<u16>{TELEMETRY_KIND_SESSION_START});

    // The frame step drops each sender once it is done; the telemetry client stays.
    ASSERT_TRUE(test_pump([] { online_services_frame(); }, [&] {
        return !online_services_crash_sender() && !online_services_report_sender() && !t->request &&
               test_list_names(root + "/telemetry/sent").size() == 1;
    }));
    EXPECT_EQ(online_services_telemetry(), t);
    EXPECT_TRUE(os_file_exists((root + "/crashes/sent/" + CRASH_ID + ".qvcrash").c_str()));

    // Stop: the crash event recorded by the sender comes before the session end, sealed together.
    online_services_stop(0);
    EXPECT_EQ(online_services_telemetry(), nullptr);
    // (The session start went out during the frames.)
    EXPECT_EQ(spooled_kinds(), (std::vector<u16>{TELEMETRY_KIND_CRASH, TELEMETRY_KIND_SESSION_END}));
    online_services_frame();  // nothing running: nothing happens
}

TEST_F(OnlineServicesTest, StopPutsAClaimedRecordBack) {
    put_crash();
    online_services_start(token.c_str());
    // Step until the crash sender holds its claim, then stop at once.
    ASSERT_TRUE(test_pump([] { online_services_frame(); }, [] {
        const CrashReportClient* c = online_services_crash_sender();
        return c && c->claimed_path[0];
    }));
    online_services_stop(0);
    EXPECT_EQ(online_services_crash_sender(), nullptr);
    EXPECT_EQ(online_services_report_sender(), nullptr);
    EXPECT_EQ(test_list_names(root + "/crashes/pending"), std::vector<std::string>{std::string(CRASH_ID) + ".qvcrash"});
}

TEST_F(OnlineServicesTest, OptedOutAndRestart) {
    {
        ScopedEnv off("DO_NOT_TRACK", "1");
        online_services_start(token.c_str());
    }
    TelemetryClient* t = online_services_telemetry();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(telemetry_client_get_flag(t));
    ASSERT_NE(online_services_crash_sender(), nullptr);
    EXPECT_EQ(online_services_crash_sender()->telemetry, nullptr);
    EXPECT_FALSE(os_file_exists((root + "/telemetry").c_str()));  // no session events

    online_services_restart("");
    EXPECT_NE(online_services_telemetry(), nullptr);
    EXPECT_FALSE(telemetry_client_get_flag(online_services_telemetry()));
    EXPECT_EQ(online_services_crash_sender(), nullptr);
    EXPECT_EQ(online_services_report_sender(), nullptr);

    online_services_restart(std::string(63, 'a').c_str());
    EXPECT_EQ(online_services_crash_sender(), nullptr);
    EXPECT_EQ(online_services_report_sender(), nullptr);
    online_services_stop(0);
    EXPECT_EQ(online_services_telemetry(), nullptr);
    EXPECT_EQ(api.count(), 0u);
}

TEST_F(OnlineServicesTest, HeadlessRunSendsAndSpools) {
    put_crash();
    ScopedEnv api_token("QV_API_TOKEN", token.c_str());
    const ProcessRun r = run_double({"--headless", "--lanes", "1"}, {"QV_DOUBLE_QUIT_FRAME=200"});
    ASSERT_TRUE(r.exited(0)) << r.out;
    std::vector<std::string> paths;
    for (const TestRequest& q : api.requests()) paths.push_back(q.method + " " + q.path);
    // The crash record of an earlier run and the session start went out; the session end waits in
    // the spool for the next run.
    EXPECT_NE(std::find(paths.begin(), paths.end(), std::string("PUT /v1/crashes/") + CRASH_ID), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "POST /v1/events"), paths.end());
    const std::vector<u16> kinds = spooled_kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), TELEMETRY_KIND_SESSION_END);
}

TEST_F(OnlineServicesTest, FirstFrameProgressRecord) {
    const std::string cmd = std::string(QV_SHELL_DOUBLE_PATH) + " --headless --lanes 1";
    OsEnvPair env[2] = {{"QV_PROGRESS_LAYOUT", "3"}, {"QV_DOUBLE_QUIT_FRAME", "3"}};
    OsProcessDesc d = {};
    d.cmd_line = cmd.c_str();
    d.env = env;
    d.env_count = 2;
    d.channel_env = "QV_PROGRESS";
    OsProcess p;
    os_process_start_ex(&p, &d);
    ASSERT_NE(p.process, 0u);
    i32 code = -1;
    for (int i = 0; i < 60000 && os_process_poll(&p, &code); i++) os_sleep_us(1000);
    EXPECT_EQ(code, 0);
    ProgressReader reader = qv_progress_reader_open(os_process_channel(&p));
    ProgressRecord rec;
    ASSERT_TRUE(qv_progress_read(&reader, &rec));
    EXPECT_EQ(rec.kind, PROGRESS_KIND_FIRST_FRAME);
    EXPECT_EQ(rec.total, 0u);
    EXPECT_EQ(rec.count_a, 1);
    EXPECT_EQ(rec.count_b, 1);
    EXPECT_EQ(rec.count_a2, 1);
    EXPECT_EQ(rec.count_b2, 1);
    EXPECT_STREQ(rec.text, "first_frame");
    EXPECT_FALSE(qv_progress_read(&reader, &rec));  // one record only
    os_process_close(&p);
}
