#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/diag/crash_report.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/lib/diag/diag_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/test_files.h"

namespace {

// A complete record in the client's line format, from the version line to "end". An empty log_file
// leaves the key without a value, and then no log request is expected. The exe path lies under a
// home folder so that scrubbing has something to replace.
std::string record_text(const std::string& id, const std::string& log_file, const std::string& app_kind = "game_dev") {
    return "qvcrash 1\nid " + id + "\ntime_ms 1765000000000\nuptime_ms 1234\nplatform linux\narch x86_64\n"
           "exe /home/alice/game/vovurov\nlog_file " + log_file + "\napp_kind " + app_kind +
           "\nsignal 0xC0000005\nsignal_name EXCEPTION_ACCESS_VIOLATION\nframe 0x401000\nend\n";
}

// 32 zero-padded lowercase hex digits, the form of id that is accepted; the buffer has one more
// byte for the terminator. 100 ends in "64".
std::string id_of(int n) {
    char b[33];
    snprintf(b, sizeof b, "%032x", n);
    return b;
}

// Members are initialised in the order they are declared, so root has to stay ahead of the two
// paths built from it, and lane is set up first and torn down last. The sent folder is not created
// here, which leaves that to the client.
struct CrashReportTest : ::testing::Test {
    TestLaneScope lane;
    std::string root = qv_test_make_temp_dir("crashes");
    std::string pending = root + "/crashes/pending";
    std::string sent = root + "/crashes/sent";
    std::string token = test_api_token();
    std::string base;
    ApiStandIn api;
    std::string logs = qv_test_local_data_dir() + "/game/logs";

    void SetUp() override {
        os_read_queue_init();  // platform start-up's part that ranged reads need
        os_directory_create(pending.c_str());
        os_directory_create(logs.c_str());
        base = api.base();
    }
    // The descriptor borrows pointers into the fixture's strings. Change base or token before
    // calling this, since assigning to them afterwards can leave the pointers dangling.
    CrashReportDesc desc(TelemetryClient* t = nullptr) {
        CrashReportDesc d = {};
        d.api_base = base.c_str();
        d.token = token.c_str();
        d.backoff_tag = 0xBEEF;
        d.telemetry = t;
        d.root = root.c_str();
        return d;
    }
    // Writes a pending record with its modification time age_ms in the past.
    std::string put(const std::string& id, const std::string& text, u64 age_ms = 1000) {
        const std::string path = pending + "/" + id + ".qvcrash";
        test_write_file(path, text);
        // Wall time is in milliseconds and the modification time in microseconds, hence the factor
        // of 1000.
        os_file_set_mtime(path.c_str(), (os_wall_clock_ms() - age_ms) * 1000);
        return path;
    }
    // Ticks until the client reports something other than RUNNING. test_pump gives up after 10000
    // steps, and the function then returns RUNNING, so a stuck client fails the caller's check
    // instead of hanging the test.
    u32 run(CrashReportClient* c) {
        u32 r = CRASH_REPORT_RUNNING;
        test_pump([&] { r = crash_report_tick(c); }, [&] { return r != CRASH_REPORT_RUNNING; });
        return r;
    }
    // The file name ends in the back-off tag from desc(), 0xBEEF, written in lowercase hex.
    std::string marker() const { return root + "/crashes/send_backoff_beef"; }
};

}  // namespace

TEST_F(CrashReportTest, SendsRecordThenScrubbedLogTail) {
    const std::string id = id_of(1);
    const std::string log_path = logs + "/session_2026.log";
    test_write_file(log_path, "first line\nopened /home/alice/x.txt\n");
    put(id, record_text(id, log_path));
    TelemetryDesc td = {};
    td.token = token.c_str();
    td.enabled = 1;
    td.memory_only = 1;
    td.api_base = base.c_str();
    TelemetryClient* t = telemetry_create(&td);
    CrashReportDesc d = desc(t);
    CrashReportClient* c = crash_report_create(&d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    EXPECT_EQ(c->sent, 1u);

    const std::vector<TestRequest> q = api.requests();
    // The record goes first and its log second, under the same id.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].method, "PUT");
    EXPECT_EQ(q[0].path, "/v1/crashes/" + id);
    EXPECT_EQ(q[1].path, "/v1/crashes/" + id + "/log");
    EXPECT_NE(q[0].body.find("exe ~/game/vovurov"), std::string::npos) << q[0].body;
    // The home folder is replaced by "~" and the rest of the log arrives unchanged.
    EXPECT_EQ(q[1].body, "first line\nopened ~/x.txt\n");
    for (const TestRequest& r : q) {
        std::vector<std::string> own;
        for (const auto& h : r.headers) {
            // Keeps just these three headers, in the order received, so others do not matter but a
            // repeated or reordered one fails the comparison.
            if (h.first == "Authorization" || h.first == "X-Content-SHA512" || h.first == "Content-Type") {
                own.push_back(h.first);
            }
        }
        EXPECT_EQ(own, (std::vector<std::string>{"Authorization", "X-Content-SHA512", "Content-Type"}));
        EXPECT_EQ(ApiStandIn::header(r, "Authorization"), "Bearer " + token);
        // The digest covers the body as it was sent, after scrubbing, and not the file on disk.
        EXPECT_EQ(ApiStandIn::header(r, "X-Content-SHA512"), test_sha512_hex(r.body));
        EXPECT_EQ(ApiStandIn::header(r, "Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_EQ(test_list_names(sent), std::vector<std::string>{id + ".qvcrash"});
    EXPECT_TRUE(test_list_names(pending).empty());
    // One crash event went to the telemetry client.
    ASSERT_TRUE(t->batch_open);
    EXPECT_EQ(t->batch.count, 1);
    // Reads the event kind straight out of the encoded batch, so a change to the layout ahead of
    // it moves this index.
    EXPECT_EQ(t->batch_buffer[52], TELEMETRY_KIND_CRASH);
    // The crash client was handed t, so it is shut down before the telemetry client.
    crash_report_shutdown(c);
    telemetry_shutdown(t);
}

TEST_F(CrashReportTest, StatusHandling) {
    struct Case {
        int status;
        u32 result;
        std::vector<std::string> pending_after;  // names
        std::vector<std::string> sent_after;
        size_t requests;
        bool marker;
    };
    const std::string id = id_of(2);
    const std::string name = id + ".qvcrash";
    // Three outcomes. 409 files the record as sent but asks for no log. 503 and 404 stop the run,
    // keep the record pending and leave a back-off marker. 413 and 400 concern this record alone:
    // it is filed as rejected and the run finishes normally.
    const Case cases[] = {
        {409, CRASH_REPORT_FINISHED, {}, {name}, 1, false},
        {503, CRASH_REPORT_STOPPED, {name}, {}, 1, true},
        {404, CRASH_REPORT_STOPPED, {name}, {}, 1, true},
        {413, CRASH_REPORT_FINISHED, {}, {id + ".rejected"}, 1, false},
        {400, CRASH_REPORT_FINISHED, {}, {id + ".rejected"}, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        os_directory_remove_tree(sent.c_str(), 0);
        // The marker left by the 503 case would otherwise silence the 404 case, which follows well
        // within the 15 minutes.
        os_delete_file(marker().c_str());
        ApiStandIn own;
        own.script({k.status});
        base = own.base();
        const std::string log_path = logs + "/session_s.log";
        test_write_file(log_path, "log\n");
        put(id, record_text(id, log_path));
        TestLogCapture log;
        CrashReportDesc d = desc();
        CrashReportClient* c = crash_report_create(&d);
        EXPECT_EQ(run(c), k.result);
        EXPECT_EQ(own.count(), k.requests);
        EXPECT_EQ(test_list_names(pending), k.pending_after);
        // A missing folder lists as empty, so the cases that file nothing pass whether or not the
        // client created it.
        EXPECT_EQ(test_list_names(sent), k.sent_after);
        EXPECT_EQ(os_file_exists(marker().c_str()), k.marker);
        if (k.status == 413) {
            EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(CRASH_REPORT_MSG_REFUSED, id.c_str(), 413)));
        }
        crash_report_shutdown(c);
        // Removes the record that 503 and 404 leave pending; in the other cases it is already
        // gone.
        os_delete_file((pending + "/" + name).c_str());
    }
}

TEST_F(CrashReportTest, BackOffMarkerSilencesFor15Minutes) {
    put(id_of(3), record_text(id_of(3), ""));
    test_write_file(marker(), "");
    // 600000 ms is 10 minutes, inside the silent period.
    os_file_set_mtime(marker().c_str(), (os_wall_clock_ms() - 600000) * 1000);
    CrashReportDesc d = desc();
    CrashReportClient* c = crash_report_create(&d);
    // A single tick and not run(): with a fresh marker the client must finish at once, without a
    // request.
    EXPECT_EQ(crash_report_tick(c), CRASH_REPORT_FINISHED);
    EXPECT_EQ(api.count(), 0u);
    crash_report_shutdown(c);

    // 16 minutes old: ignored, and a success deletes it.
    os_file_set_mtime(marker().c_str(), (os_wall_clock_ms() - 960000) * 1000);
    // A new client over the same folders. The record is still pending because the first one never
    // touched it.
    c = crash_report_create(&d);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    EXPECT_EQ(api.count(), 1u);  // no log file named: no second request
    EXPECT_FALSE(os_file_exists(marker().c_str()));
    crash_report_shutdown(c);
    EXPECT_EQ(crash_report_tick(nullptr), CRASH_REPORT_FINISHED);
}

TEST_F(CrashReportTest, AtMostEightPerRunOldestFirst) {
    // Record 0 is the oldest at 100 s and record 11 the youngest at 89 s. The run must take ids
    // 100 to 107 in that order and leave the last four for a later run.
    for (int i = 0; i < 12; i++) put(id_of(100 + i), record_text(id_of(100 + i), ""), 100000 - i * 1000);
    CrashReportDesc d = desc();
    CrashReportClient* c = crash_report_create(&d);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    const std::vector<TestRequest> q = api.requests();
    ASSERT_EQ(q.size(), 8u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(q[i].path, "/v1/crashes/" + id_of(100 + i));
    EXPECT_EQ(test_list_names(pending).size(), 4u);
    crash_report_shutdown(c);
}

TEST_F(CrashReportTest, RefusedAndRecoveredFiles) {
    TestLogCapture log;
    // One character short of a valid id, with valid characters throughout.
    const std::string short_id = std::string(31, 'a');
    put(short_id, record_text(short_id, ""), 5000);
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";  // not the id's character set
    put(upper, record_text(upper, ""), 4000);
    // The length is right at 32, and only the slash is wrong. An id becomes part of the request
    // path, where a slash would start another segment. It cannot be part of a file name either, so
    // the file is called "slash".
    const std::string slash = "0123456789abcdef0123456789abc/ef";
    put("slash", record_text(slash, ""), 3900);
    // An interrupted write 2 minutes old is promoted (and refused: it is empty); one 30 s old is left.
    const std::string tmp_old = pending + "/" + id_of(7) + ".qvcrash.tmp";
    test_write_file(tmp_old, "");
    os_file_set_mtime(tmp_old.c_str(), (os_wall_clock_ms() - 120000) * 1000);
    const std::string tmp_young = pending + "/" + id_of(8) + ".qvcrash.tmp";
    test_write_file(tmp_young, "");
    // A claim 11 minutes old goes back and is sent; one 5 minutes old stays.
    const u64 now = os_wall_clock_ms();
    // The age of a claim comes from the number in its name. The file itself is new, so a client
    // going by modification time would leave this one alone.
    const std::string stale = pending + "/" + id_of(9) + ".qvcrash.claim-" + std::to_string(now - 660000);
    test_write_file(stale, record_text(id_of(9), ""));
    const std::string live = pending + "/" + id_of(10) + ".qvcrash.claim-" + std::to_string(now - 300000);
    test_write_file(live, record_text(id_of(10), ""));

    CrashReportDesc d = desc();
    CrashReportClient* c = crash_report_create(&d);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    // Refused files must not reach the API, so the one request belongs to the recovered claim.
    ASSERT_EQ(api.count(), 1u);
    EXPECT_EQ(api.requests()[0].path, "/v1/crashes/" + id_of(9));
    EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(CRASH_REPORT_MSG_NOT_RECORD, (pending + "/" + short_id + ".qvcrash").c_str())));
    EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(CRASH_REPORT_MSG_NOT_RECORD, (pending + "/" + upper + ".qvcrash").c_str())));
    EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(CRASH_REPORT_MSG_SIZE, (pending + "/" + id_of(7) + ".qvcrash").c_str(), 0)));
    // The rejected name follows the file and not the id inside it, which is why "slash.rejected"
    // appears here.
    const std::vector<std::string> want_sent = {id_of(7) + ".rejected", id_of(9) + ".qvcrash", short_id + ".rejected",
                                                upper + ".rejected", "slash.rejected"};
    std::vector<std::string> sorted = want_sent;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(test_list_names(sent), sorted);
    std::vector<std::string> want_pending = {id_of(10) + ".qvcrash.claim-" + std::to_string(now - 300000),
                                             id_of(8) + ".qvcrash.tmp"};
    // test_list_names returns sorted names, so the expected ones are sorted the same way before
    // comparing.
    std::sort(want_pending.begin(), want_pending.end());
    EXPECT_EQ(test_list_names(pending), want_pending);
    crash_report_shutdown(c);
}

TEST_F(CrashReportTest, OnlyLogsInsideTheLogsFolderAreSent) {
    // The file name fits the session pattern, so only its folder can be the reason for refusing
    // it.
    const std::string secret = qv_test_make_temp_dir("secret") + "/session_keys.log";
    test_write_file(secret, "private\n");
    const std::string id = id_of(20);
    put(id, record_text(id, secret));
    TestLogCapture log;
    CrashReportDesc d = desc();
    CrashReportClient* c = crash_report_create(&d);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    // Refusing the log does not hold back the record, which is still sent as the one request.
    EXPECT_EQ(api.count(), 1u);
    EXPECT_TRUE(log.has(LOG_WARN, "lib", qv_test_msg(CRASH_REPORT_MSG_LOG_OUTSIDE, (pending + "/" + id + ".qvcrash").c_str())));
    crash_report_shutdown(c);

    const std::string local = qv_test_local_data_dir();
    struct Case {
        std::string path;
        bool ok;
    };
    // The accepted form is the local data folder, one folder of any name, "logs", then
    // session_*.log. The paths with ".." have to fail even where the pieces around it fit that
    // form. The test does not create these files; the paths alone are judged.
    const Case cases[] = {
        {local + "/game/logs/session_1.log", true},
        {local + "/other/logs/session_2026-01-01_10-00-00.log", true},
        {local + "/game/logs/notes.log", false},
        {local + "/game/logs/session_1.txt", false},
        {local + "/../etc/logs/session_1.log", false},
        {local + "/game/logs/../../x/logs/session_1.log", false},
        {local + "/game/sub/logs/session_1.log", false},
        {local + "/logs/session_1.log", false},
        {"/etc/game/logs/session_1.log", false},
        {"logs/session_1.log", false},
    };
    for (const Case& k : cases) EXPECT_EQ((bool)crash_report_log_allowed(k.path.c_str()), k.ok) << k.path;
}

TEST_F(CrashReportTest, LongLogTailLosesItsCutLine) {
    const std::string id = id_of(30);
    const std::string log_path = logs + "/session_big.log";
    std::string big(10000000, 'x');
    // Puts a newline at the end of every 100 bytes: 99 letters, then the break.
    for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
    test_write_file(log_path, big);
    put(id, record_text(id, log_path, "game_publish"));
    CrashReportDesc d = desc();
    CrashReportClient* c = crash_report_create(&d);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    const std::vector<TestRequest> q = api.requests();
    ASSERT_EQ(q.size(), 2u);
    // The last 262144 bytes, less the partial first line.
    const std::string tail = big.substr(big.size() - 262144);
    // The tail starts at offset 9737856, which is 56 bytes into a line. The 44 bytes up to and
    // including the next newline are dropped, leaving 262100 bytes, or 2621 whole lines.
    EXPECT_EQ(q[1].body, tail.substr(tail.find('\n') + 1));
    crash_report_shutdown(c);
}

TEST_F(CrashReportTest, SentFolderKeepsTwenty) {
    os_directory_create(sent.c_str());
    for (int i = 0; i < 25; i++) {
        const std::string p = sent + "/old" + std::to_string(i) + ".qvcrash";
        test_write_file(p, "x");
        // Times one second apart, all far in the past, make old0 the oldest and leave the newly
        // sent record as the newest.
        os_file_set_mtime(p.c_str(), (1700000000000ull + (u64)i * 1000) * 1000);
    }
    put(id_of(40), record_text(id_of(40), ""));
    CrashReportDesc d = desc();
    CrashReportClient* c = crash_report_create(&d);
    EXPECT_EQ(run(c), CRASH_REPORT_FINISHED);
    const std::vector<std::string> names = test_list_names(sent);
    EXPECT_EQ(names.size(), 20u);
    // 25 old files and the new one make 26, so the six oldest, old0 to old5, have to go.
    for (int i = 0; i < 6; i++) EXPECT_FALSE(os_file_exists((sent + "/old" + std::to_string(i) + ".qvcrash").c_str())) << i;
    EXPECT_TRUE(os_file_exists((sent + "/" + id_of(40) + ".qvcrash").c_str()));

    CrashSummaryList list;
    Arena* a = QV_ARENA_CREATE(QV_MB(64), 0);
    Allocator al;
    arena_allocator(&al, a);
    crash_report_list_recent(&list, 0, root.c_str(), &al);
    ASSERT_EQ(list.count, 1u);  // the "old" files are not records
    // The strings come with a length, so they are built from pointer and length without relying on
    // a terminator.
    EXPECT_EQ(std::string(list.items[0].id.value, list.items[0].id.len), id_of(40));
    EXPECT_EQ(std::string(list.items[0].reason.value, list.items[0].reason.len), "EXCEPTION_ACCESS_VIOLATION");
    // The list was filled through an allocator on this arena, so it must not be read after this
    // point.
    arena_destroy(a);
    crash_report_shutdown(c);
}

TEST_F(CrashReportTest, CreationRefusals) {
    EXPECT_EQ(crash_report_create(nullptr), nullptr);
    // One character less than 64. The token is replaced before desc() because the descriptor only
    // points to it.
    token = std::string(63, 'a');
    CrashReportDesc d = desc();
    EXPECT_EQ(crash_report_create(&d), nullptr);
    // Shutting down a null client has to be harmless, so callers need not check whether creation
    // was refused.
    crash_report_shutdown(nullptr);
}
