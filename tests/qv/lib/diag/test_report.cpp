#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/diag/report.h"
#include "qv/src/lib/diag/report_client.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/lib/diag/diag_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/test_files.h"

namespace {

struct ReportTest : ::testing::Test {
    TestLaneScope lane;
    std::string root = qv_test_make_temp_dir("reports");
    std::string pending = root + "/reports/pending";
    std::string sent = root + "/reports/sent";
    std::string token = test_api_token();
    std::string base = "https://127.0.0.1:1";

    void SetUp() override { os_read_queue_init(); }
    ReportDesc desc(const char* description = "it broke") {
        ReportDesc d = {};
        d.description = description;
        d.root = root.c_str();
        d.api_base = base.c_str();
        return d;
    }
    u32 run(Report* r) {
        u32 res = REPORT_RESULT_RUNNING;
        test_pump([&] { res = report_tick(r); }, [&] { return res != REPORT_RESULT_RUNNING; });
        return res;
    }
    void run(ReportClient* c) {
        ASSERT_TRUE(test_pump([&] {}, [&] { return report_client_tick(c) == 0; }));
    }
    std::string saved(Report* r, const std::string& folder) {
        return test_read_file(folder + "/" + report_id(r) + ".qvreport");
    }
    void put_report(const std::string& name, const std::string& text, u64 age_ms = 1000) {
        os_directory_create(pending.c_str());
        test_write_file(pending + "/" + name, text);
        os_file_set_mtime((pending + "/" + name).c_str(), (os_wall_clock_ms() - age_ms) * 1000);
    }
};

std::string head_of(Report* r, const std::string& text) {
    const size_t t = text.find("time_ms ");
    const std::string time = text.substr(t + 8, text.find('\n', t) - t - 8);
    return std::string("qvreport 1\nid ") + report_id(r) + "\ntime_ms " + time + "\nsource ";
}

}  // namespace

TEST_F(ReportTest, MinimalReportFile) {
    EXPECT_EQ(report_create(nullptr), nullptr);
    ReportDesc d = desc("");
    EXPECT_EQ(report_create(&d), nullptr);
    d = desc("crashed in /home/alice/projects");
    Report* r = report_create(&d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(run(r), REPORT_RESULT_SAVED);
    EXPECT_EQ(report_tick(r), REPORT_RESULT_SAVED);
    const std::string text = saved(r, pending);
    const std::string desc_text = "crashed in ~/projects";
    EXPECT_EQ(text, head_of(r, text) + "cli\nattach description " + std::to_string(desc_text.size()) + "\n" +
                        desc_text + "\nend\n");
    const std::string id = report_id(r);
    EXPECT_EQ(id.size(), 32u);
    const std::string code = report_code(r);
    EXPECT_EQ(code.size(), 12u);
    EXPECT_EQ(code.substr(0, 3), "VR-");
    report_destroy(r);
    EXPECT_EQ(report_tick(nullptr), REPORT_RESULT_FAILED);
    EXPECT_STREQ(report_id(nullptr), "");
}

TEST_F(ReportTest, CodeFormat) {
    struct Case {
        const char* id;
        const char* code;
    };
    const Case cases[] = {
        {"0123abcd99", "VR-0123-ABCD"}, {"abc", "VR-ABC"}, {"", "VR"}, {"abcd", "VR-ABCD"},
        {"abcde", "VR-ABCD-E"},
        // The code takes the id's own digits only: anything else ends it.
        {"ab\r\nX-Evil: 1", "VR-AB"}, {"ABCD1234", "VR"}, {"12/456789", "VR-12"},
    };
    for (const Case& c : cases) {
        char out[13];
        EXPECT_EQ(report_code_format(c.id, out), strlen(c.code)) << c.id;
        EXPECT_STREQ(out, c.code) << c.id;
    }
}

TEST_F(ReportTest, AttachmentsInOrderWithTails) {
    const std::string logs_a = qv_test_make_temp_dir("logs_a");
    const std::string logs_b = qv_test_make_temp_dir("logs_b");
    const u64 now = os_wall_clock_ms();
    auto log = [&](const std::string& dir, const std::string& name, const std::string& text, u64 age) {
        test_write_file(dir + "/" + name, text);
        os_file_set_mtime((dir + "/" + name).c_str(), (now - age) * 1000);
    };
    log(logs_a, "session_1.log", "one\n", 4000);
    log(logs_a, "session_3.log", "three /home/bob/x\n", 2000);
    log(logs_b, "session_2.log", "two\n", 3000);
    log(logs_b, "session_4.log", "four\n", 1000);
    log(logs_b, "other.log", "not a session\n", 10);
    const std::string config = qv_test_make_temp_dir("cfg") + "/project.qvt";
    test_write_file(config, "name demo\n");
    const std::string crash = qv_test_make_temp_dir("crash") + "/c.qvcrash";
    const std::string crash_text = "qvcrash 1\nid 0123456789abcdef0123456789abcdef\nexe /home/bob/game\nend\n";
    test_write_file(crash, crash_text);
    const u8 png[4] = {0x89, 'P', 'N', 'G'};
    const char* folders[] = {logs_a.c_str(), logs_b.c_str(), "/no/such/folder"};
    ReportDesc d = desc();
    d.source = "game";
    d.extra_header_1 = "project /home/bob/demo\n";
    d.extra_header_2 = "build 7\n";
    d.project_config_path = config.c_str();
    d.session_log_folders = folders;
    d.session_log_folder_count = 3;
    d.crash_record_path = crash.c_str();
    d.screenshot = png;
    d.screenshot_size = 4;
    Report* r = report_create(&d);
    EXPECT_EQ(run(r), REPORT_RESULT_SAVED);
    const std::string text = saved(r, pending);
    const std::string crash_scrubbed = "qvcrash 1\nid 0123456789abcdef0123456789abcdef\nexe ~/game\nend\n";
    const std::string want = head_of(r, text) + "game\nproject ~/demo\nbuild 7\n" +
                             "crash_id 0123456789abcdef0123456789abcdef\n" + "attach description 8\nit broke\n" +
                             "attach project_config 10\nname demo\n\n" + "attach log:session_4.log 5\nfour\n\n" +
                             "attach log:session_3.log 10\nthree ~/x\n\n" + "attach log:session_2.log 4\ntwo\n\n" +
                             "attach crash " + std::to_string(crash_scrubbed.size()) + "\n" + crash_scrubbed + "\n" +
                             "attach screenshot.png 4\n" + std::string((const char*)png, 4) + "\nend\n";
    EXPECT_EQ(text, want);
    report_destroy(r);
}

TEST_F(ReportTest, LongLogKeepsItsLastTwoMegabytesFromALineStart) {
    const std::string logs = qv_test_make_temp_dir("biglog");
    std::string big;
    while (big.size() < 10u * 1024 * 1024) big += "line " + std::to_string(big.size()) + "\n";
    test_write_file(logs + "/session_big.log", big);
    const char* folders[] = {logs.c_str()};
    ReportDesc d = desc();
    d.session_log_folders = folders;
    d.session_log_folder_count = 1;
    Report* r = report_create(&d);
    EXPECT_EQ(run(r), REPORT_RESULT_SAVED);
    const std::string tail = big.substr(big.size() - 2097152);
    const std::string expect = tail.substr(tail.find('\n') + 1);
    EXPECT_NE(saved(r, pending).find("attach log:session_big.log " + std::to_string(expect.size()) + "\n" + expect),
              std::string::npos);
    report_destroy(r);
}

TEST_F(ReportTest, UploadOutcomes) {
    ApiStandIn api;
    api.script({200, 409});
    base = api.base();
    os_directory_create(sent.c_str());
    for (int i = 0; i < 20; i++) {
        const std::string p = sent + "/old" + std::to_string(i) + ".qvreport";
        test_write_file(p, "x");
        os_file_set_mtime(p.c_str(), (1700000000000ull + (u64)i) * 1000);
    }
    ReportDesc d = desc();
    d.token = token.c_str();
    Report* r = report_create(&d);
    EXPECT_EQ(run(r), REPORT_RESULT_SENT);
    ASSERT_EQ(api.count(), 1u);
    const TestRequest q = api.requests()[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/v1/reports");
    EXPECT_EQ(q.body, saved(r, sent));
    EXPECT_EQ(ApiStandIn::header(q, "Authorization"), "Bearer " + token);
    EXPECT_EQ(ApiStandIn::header(q, "X-Content-SHA512"), std::string(r->digest));
    EXPECT_EQ(ApiStandIn::header(q, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(test_list_names(sent).size(), 20u);
    EXPECT_FALSE(os_file_exists((sent + "/old0.qvreport").c_str()));
    EXPECT_TRUE(test_list_names(pending).empty());
    report_destroy(r);

    // 409: saved, not sent; the file stays pending.
    r = report_create(&d);
    EXPECT_EQ(run(r), REPORT_RESULT_SAVED);
    EXPECT_EQ(test_list_names(pending), std::vector<std::string>{std::string(report_id(r)) + ".qvreport"});
    report_destroy(r);

    // Tokens of 63 and 65 characters never upload.
    for (size_t n : {63u, 65u}) {
        const std::string t(n, 'b');
        d.token = t.c_str();
        r = report_create(&d);
        EXPECT_EQ(run(r), REPORT_RESULT_SAVED);
        report_destroy(r);
    }
    EXPECT_EQ(api.count(), 2u);
}

TEST_F(ReportTest, FolderFailureFinishesAsFailed) {
    test_write_file(root + "/blocker", "x");
    const std::string bad = root + "/blocker";
    ReportDesc d = desc();
    d.root = bad.c_str();
    Report* r = report_create(&d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(report_tick(r), REPORT_RESULT_FAILED);
    report_destroy(r);
}

TEST_F(ReportTest, SenderPassAndClaims) {
    ApiStandIn api;
    api.script({200, 413});
    base = api.base();
    EXPECT_EQ(report_client_create(base.c_str(), std::string(63, 'a').c_str(), root.c_str()), nullptr);

    // Empty folder: finished on the first tick.
    ReportClient* c = report_client_create(base.c_str(), token.c_str(), root.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(report_client_tick(c), 0u);
    report_client_shutdown(c);

    const u64 now = os_wall_clock_ms();
    put_report("a.qvreport", "report a");
    put_report("b.qvreport", "report b");
    // Claims left by processes: by their time stamp, 11 minutes is abandoned and 5 is alive.
    put_report("c.qvreport.claim-" + std::to_string(now - 660000), "report c", 660000);
    put_report("d.qvreport.claim-" + std::to_string(now - 300000), "report d", 300000);
    put_report("notes.txt", "x");
    c = report_client_create(base.c_str(), token.c_str(), root.c_str());
    run(c);
    const std::vector<TestRequest> q = api.requests();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(report_client_sent_count(c), 2u);
    std::vector<std::string> bodies = {q[0].body, q[1].body, q[2].body};
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"report a", "report b", "report c"}));
    const std::vector<std::string> sent_names = test_list_names(sent);
    EXPECT_EQ(sent_names.size(), 3u);
    EXPECT_EQ(std::count_if(sent_names.begin(), sent_names.end(),
                            [](const std::string& n) { return n.find(".qvreport.rejected") != std::string::npos; }),
              1);
    EXPECT_EQ(test_list_names(pending),
              (std::vector<std::string>{"d.qvreport.claim-" + std::to_string(now - 300000), "notes.txt"}));
    report_client_shutdown(c);
}

TEST_F(ReportTest, SenderStopsOnServerFailureAndShutdownPutsTheClaimBack) {
    ApiStandIn api;
    api.set_default_status(503);
    base = api.base();
    put_report("a.qvreport", "report a");
    put_report("b.qvreport", "report b");
    ReportClient* c = report_client_create(base.c_str(), token.c_str(), root.c_str());
    run(c);
    EXPECT_EQ(api.count(), 1u);
    EXPECT_EQ(test_list_names(pending), (std::vector<std::string>{"a.qvreport", "b.qvreport"}));
    report_client_shutdown(c);

    // Shut down mid-upload: the file is back under its name.
    c = report_client_create(base.c_str(), token.c_str(), root.c_str());
    ASSERT_TRUE(test_pump([&] { report_client_tick(c); }, [&] { return c->state == REPORT_CLIENT_STATE_UPLOAD; }));
    report_client_shutdown(c);
    EXPECT_EQ(test_list_names(pending), (std::vector<std::string>{"a.qvreport", "b.qvreport"}));
}

TEST_F(ReportTest, FreshClaimOfAnOldReportIsNotTakenBack) {
    ApiStandIn api;
    base = api.base();
    put_report("old.qvreport", "old report", 3600000);  // written an hour ago
    ReportClient* a = report_client_create(base.c_str(), token.c_str(), root.c_str());
    report_client_tick(a);  // claims it
    ASSERT_EQ(a->state, REPORT_CLIENT_STATE_READ);
    // Another process starting now must see a live claim, not an abandoned one.
    ReportClient* b = report_client_create(base.c_str(), token.c_str(), root.c_str());
    EXPECT_EQ(b->work_count, 0u);
    const std::vector<std::string> names = test_list_names(pending);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find(".claim-"), std::string::npos);
    run(b);
    run(a);
    EXPECT_EQ(api.count(), 1u);
    report_client_shutdown(b);
    report_client_shutdown(a);
}
