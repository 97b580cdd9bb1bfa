// Performance, memory and GPU-memory statistics from fed samples and fixture snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu_memory_stats.h"
#include "qv/src/engine/memory_stats.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/engine/ui/perf_overlay.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// The statistics live in process-wide state behind free functions, so a reset on both sides keeps
// one test's samples, window and profile level out of the next. The lane member is built before
// SetUp and destroyed after TearDown, so both resets run while it exists.
struct PerfStatsTest : ::testing::Test {
    TestLaneScope lane;
    void SetUp() override { perf_stats_reset(); }
    void TearDown() override { perf_stats_reset(); }
    // The command result is dropped on purpose: tests judge a command by what it logs or by the
    // state it changes.
    static void run(const std::string& line) {
        QvCommandResult r;
        qv_command_run_line(&r, line.c_str());
    }
};

TEST(PerfSelect, MatchesSortedOrder) {
    std::mt19937 rng(7);
    for (u32 n : {1u, 2u, 3u, 4u, 7u, 96u, 1000u}) {
        for (int rep = 0; rep < 5; ++rep) {
            std::vector<f32> v(n);
            // With 17 possible values, the 96 and 1000 element inputs must hold duplicates, so
            // selection has to cope with runs of equal keys.
            for (auto& x : v) x = (f32)(rng() % 17);  // many equal values
            std::vector<f32> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            for (u32 rank : {0u, n / 2, n - 1}) {
                // Each rank starts from a fresh copy, so any reordering done by one selection
                // cannot help or spoil the next.
                std::vector<f32> copy = v;
                EXPECT_EQ(perf_select(copy.data(), n, rank), sorted[rank]) << n << " " << rank;
            }
        }
    }
    f32 four[] = {4, 1, 3, 2};
    // Ranks count from zero in ascending order: 1, 2, 3, 4 has 3 at rank 2, which is n / 2 for n =
    // 4.
    EXPECT_EQ(perf_select(four, 4, 2), 3.0f);  // p50 of 1..4 is the upper median
}

TEST_F(PerfStatsTest, PerfWindowArguments) {
    perf_frame_begin();  // registers the commands
    struct Case {
        const char* arg;
        bool accepted;
    } cases[] = {{"3000", true}, {"1", true}, {"0", false}, {"3001", false}, {"", false}, {"x5", false}};
    for (const Case& c : cases) {
        // The capture is created per case, so a message from an earlier argument cannot satisfy
        // this one's check.
        TestLogCapture log;
        run(std::string("perf_window ") + c.arg);
        if (c.accepted) {
            EXPECT_TRUE(log.has(LOG_INFO, "engine", qv_test_msg(PERF_STATS_MSG_WINDOW_MEASURING, std::string(c.arg))))
                << c.arg << log.text();
        } else {
            // The refusal names both the upper limit and the rejected text. The cases pin the
            // accepted range at both edges: 1 and 3000 pass, 0 and 3001 do not.
            EXPECT_TRUE(log.has(LOG_WARN, "engine", qv_test_msg(PERF_STATS_MSG_WINDOW_EXPECTED, 3000u, std::string(c.arg))))
                << c.arg << log.text();
        }
    }
}

TEST_F(PerfStatsTest, WindowReportsAfterItsFrames) {
    perf_frame_begin();
    run("perf_window 5");
    // Capture starts after the command has run, so its acknowledgement stays out of the text and
    // the report header can be required at position 0.
    TestLogCapture log;
    for (int i = 0; i < 4; ++i) {
        perf_frame_begin();
        EXPECT_FALSE(perf_frame_end());
    }
    perf_frame_begin();
    // perf_frame_end returns true just on the frame that completes the window, here the fifth full
    // begin and end pair after the command.
    EXPECT_TRUE(perf_frame_end());
    const std::string text = log.text();
    EXPECT_EQ(text.rfind(qv_test_msg(PERF_STATS_MSG_REPORT_HEADER, 5u, 0u), 0), 0u) << text;
    // Figures that vary from run to run are matched by label alone, while dt and gpu mem are
    // pinned to zero because nothing here feeds them.
    for (const char* label : {"\n  cpu: avg=", "\n  dt: avg=0 ms  min=0 ms  max=0 ms  p50=0 ms", "\n  gpu (frame): avg=",
                              "\n  cpu mem used: avg=", "\n  cpu mem commit: avg=", "\n  gpu mem: avg=0 B min=0 B max=0 B"}) {
        EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
    }
    // The process's resident memory stands beside the engine's figures, read from the system.
    EXPECT_NE(text.find("\n  process rss: first="), std::string::npos) << text;
    EXPECT_EQ(text.find("process rss: first=0 B"), std::string::npos) << text;
    EXPECT_EQ(text.find(" last=0 B"), std::string::npos) << text;
    // Done until the next window.
    perf_frame_begin();
    EXPECT_FALSE(perf_frame_end());
}

TEST_F(PerfStatsTest, DefaultWindowIsFramesOneHundredOneToTwoHundred) {
    TestLogCapture log;
    // Counting from 1 makes i the frame number. Without a command the first 100 frames are left
    // out and the report comes at frame 200, hence the two 100s in the header; a commanded window
    // skips none and shows 0 as the second.
    for (int i = 1; i <= 200; ++i) {
        perf_frame_begin();
        EXPECT_EQ(perf_frame_end(), i == 200) << i;
    }
    EXPECT_NE(log.text().find(qv_test_msg(PERF_STATS_MSG_REPORT_HEADER, 100u, 100u)), std::string::npos);
}

TEST_F(PerfStatsTest, CpuScopesSumPerFrameAndStopAtTheirLimits) {
    static const char* kNames[40];
    // Static storage keeps the name text alive past the test body, through the reset in TearDown.
    // The array never reallocates, so the c_str pointers taken from its elements stay valid.
    static std::string storage[40];
    for (int i = 0; i < 40; ++i) {
        storage[i] = "s" + std::to_string(i);
        kNames[i] = storage[i].c_str();
    }
    perf_frame_begin();
    // Two separate runs of the same name in one frame must add up: each sleeps at least 2 ms, so
    // the sum is at least 4 ms, where keeping just the last run could fall short.
    for (int rep = 0; rep < 2; ++rep) {
        perf_cpu_scope_begin("outer");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        perf_cpu_scope_end();
    }
    // Nine nested levels: the ninth is not timed.
    for (int d = 0; d < 9; ++d) perf_cpu_scope_begin(kNames[d]);
    // There is one end per begin, including the begin beyond the depth limit, so the nesting is
    // balanced again before the frame ends.
    for (int d = 0; d < 9; ++d) perf_cpu_scope_end();
    perf_frame_end();
    EXPECT_GE(perf_cpu_scope_ms("outer"), 4.0f);
    // Index 7 is the eighth and deepest timed level. Its body is nearly empty, so the measured
    // time may round to 0 and no stricter bound would hold.
    EXPECT_GE(perf_cpu_scope_ms(kNames[7]), 0.0f);
    // A copy of the text finds the same name.
    EXPECT_EQ(perf_cpu_scope_ms(std::string("outer").c_str()), perf_cpu_scope_ms("outer"));
    // The next frame without scopes reads 0.
    perf_frame_begin();
    perf_frame_end();
    EXPECT_EQ(perf_cpu_scope_ms("outer"), 0.0f);
}

TEST_F(PerfStatsTest, ScopesAreUntimedAtLevelZeroAndOffTheMainThread) {
    perf_frame_begin();
    perf_gpu_scope_begin("g.opaque");
    perf_gpu_scope_end();
    EXPECT_EQ(perf_gpu_scope_count(), 0u);
    EXPECT_EQ(perf_gpu_profile_level(), 0u);
    std::thread other([] {
        perf_sample(1.0f, 1.0f, 1.0f);  // ignored off the main thread
        // "gpu_profile" from another thread is applied by the main thread.
        QvCommandResult r;
        qv_command_run_line(&r, "gpu_profile 1");
    });
    // Joining first makes the checks deterministic: the other thread has issued its sample and
    // command, yet the total and the level must still read 0.
    other.join();
    EXPECT_EQ(perf_summary(0).total, 0u);
    EXPECT_EQ(perf_gpu_profile_level(), 0u);
    // The start of the next frame is where the main thread picks up the pending level. The same
    // command issued on the main thread takes effect at once, as GpuProfileArguments shows.
    perf_frame_begin();
    EXPECT_EQ(perf_gpu_profile_level(), 1u);
}

TEST_F(PerfStatsTest, GpuProfileArguments) {
    perf_frame_begin();
    TestLogCapture log;
    run("gpu_profile 2");
    EXPECT_TRUE(log.has(LOG_INFO, "engine", qv_test_msg(PERF_STATS_MSG_PROFILE_LEVEL, 2u)));
    EXPECT_EQ(perf_gpu_profile_level(), 2u);
    run("gpu_profile 3");
    EXPECT_TRUE(log.has(LOG_WARN, "engine", qv_test_msg(PERF_STATS_MSG_PROFILE_EXPECTED, "3")));
    // A refused argument leaves the earlier level in force instead of falling back to 0.
    EXPECT_EQ(perf_gpu_profile_level(), 2u);
}

TEST_F(PerfStatsTest, SummaryOverTheRecentRing) {
    // An argument of 0 asks for all samples held. With none, the averages and fps must be 0 and
    // not the result of a division by zero.
    PerfSummary none = perf_summary(0);
    EXPECT_EQ(none.n, 0u);
    EXPECT_EQ(none.frame_ms_avg, 0.0f);
    EXPECT_EQ(none.fps, 0.0f);
    for (int i = 1; i <= 10; ++i) perf_sample((f32)i, 1.0f, 2.0f);
    PerfSummary s = perf_summary(0);
    EXPECT_EQ(s.n, 10u);
    EXPECT_EQ(s.total, 10u);
    // The samples 1 to 10 sum to 55, giving 5.5 ms on average and 1000 / 5.5, about 181.8 fps.
    // With so few samples the 99th percentile is simply the largest, 10.
    EXPECT_FLOAT_EQ(s.frame_ms_avg, 5.5f);
    EXPECT_FLOAT_EQ(s.fps, 1000.0f / 5.5f);
    EXPECT_FLOAT_EQ(s.frame_ms_p99, 10.0f);
    EXPECT_FLOAT_EQ(s.cpu_ms_avg, 1.0f);
    EXPECT_FLOAT_EQ(s.gpu_ms_avg, 2.0f);
    PerfSummary last4 = perf_summary(4);
    EXPECT_EQ(last4.n, 4u);
    // The newest four are 7, 8, 9 and 10, so 34 / 4 = 8.5.
    EXPECT_FLOAT_EQ(last4.frame_ms_avg, 8.5f);
    for (int i = 0; i < 200; ++i) perf_sample(100.0f + (f32)i, 0.0f, 0.0f);
    PerfSummary full = perf_summary(500);
    // The ring holds 96 samples, so a request for 500 is cut to that, while total keeps counting
    // every sample fed: 10 + 200 = 210.
    EXPECT_EQ(full.n, 96u);
    EXPECT_EQ(full.total, 210u);
    f32 recent[4];
    ASSERT_EQ(perf_recent_frame_ms(recent, 4), 4u);
    // Recent values come oldest first: the last four fed were 296 to 299, so the newest sits at
    // the end.
    EXPECT_EQ(recent[0], 296.0f);
    EXPECT_EQ(recent[3], 299.0f);
}

TEST_F(PerfStatsTest, OverlaySourceReadsTheSameFigures) {
    for (int i = 0; i < 3; ++i) perf_sample(10.0f, 4.0f, 3.0f);
    const PerfOverlaySource src = perf_overlay_source();
    // The source is a set of callbacks, and each must be handed back the source's own user
    // pointer. Three frames of 10 ms give 1000 / 10 = 100 fps.
    const PerfOverlaySummary s = src.summary(src.user, 0);
    EXPECT_EQ(s.n, 3u);
    EXPECT_FLOAT_EQ(s.fps, 100.0f);
    EXPECT_EQ(src.scope_count(src.user), 0u);
    u32 w = 0, h = 0;
    EXPECT_FALSE(src.window_size(src.user, &w, &h));  // no engine context in this process
}

// ---------------------------------------------------------------------------
// Memory statistics

std::string cpu_report(const std::vector<MemAuditSnapshotRow>& rows) {
    // The snapshot is reused between calls: count is set afresh and rows past it may hold old
    // data, so the formatter must go by count. The rows are copied without a bound check, so a
    // caller must pass no more than snap.rows can hold.
    static MemAuditSnapshot snap;
    snap.count = (u32)rows.size();
    for (size_t i = 0; i < rows.size(); ++i) snap.rows[i] = rows[i];
    TestLaneScope lane;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    const String s = memory_stats_format(&snap, &sc.allocator);
    // The formatted string sits in scratch memory, so it is copied out before tctx_temp_end gives
    // that memory back.
    std::string out(s.value, s.len);
    tctx_temp_end(&sc.temp);
    return out;
}

TEST(MemoryStats, EmptyAuditGivesTheFrameOnly) {
    EXPECT_EQ(cpu_report({}),
              "=== memory stats ===\narenas: 0\narena totals: reserved=0 B committed=0 B used=0 B (0.0%)\n"
              "====================");
}

TEST(MemoryStats, OrderNamesAndPercentages) {
    // Rows come out largest first, not in input order. A label wins over a file name, a path is
    // cut to its last part after either kind of slash, and a row with neither is (unknown).
    // Percentages are used over committed, 512 / 1024 = 50.0%, with 0.0% when nothing is
    // committed. Reserved totals 4096 + 8192 + 100 + 10 = 12398 bytes, or 12.11 KB.
    const std::string r = cpu_report({
        {"src/a/first.cpp", nullptr, 12, "arena", 4096, 1024, 512},
        {nullptr, "labelled", 0, "arena", 8192, 4096, 1024},
        {"C:\\w\\second.cpp", nullptr, 7, "tlsf", 100, 1024, 0},
        {nullptr, nullptr, 0, "arena", 10, 0, 0},
    });
    EXPECT_EQ(r,
              "=== memory stats ===\narenas: 4\n"
              "  labelled reserved=8 KB committed=4 KB used=1 KB (25.0%)\n"
              "  first.cpp:12 reserved=4 KB committed=1 KB used=512 B (50.0%)\n"
              "  second.cpp:7 reserved=100 B committed=1 KB used=0 B (0.0%)\n"
              "  (unknown) reserved=10 B committed=0 B used=0 B (0.0%)\n"
              "arena totals: reserved=12.11 KB committed=6 KB used=1.5 KB (25.0%)\n"
              "====================");
}

TEST(MemoryStats, ReportIsOneInfoLineOnTheMainThreadOnly) {
    TestLaneScope lane;
    {
        TestLogCapture log;
        memory_stats_report();
        // Asserted, not merely expected, because the next checks index element 0. The whole
        // multi-line report counts as one message.
        ASSERT_EQ(log.count(), 1u);
        EXPECT_EQ(log.snapshot()[0].level, LOG_INFO);
        EXPECT_EQ(log.snapshot()[0].tag, "engine");
        EXPECT_EQ(log.messages()[0].rfind("=== memory stats ===\narenas: ", 0), 0u);
    }
    TestLogCapture log;
    std::thread([] { memory_stats_report(); gpu_memory_stats_report(); }).join();
    EXPECT_EQ(log.count(), 0u);
}

std::string gpu_report(std::vector<GpuMemoryEntry> entries, u64 footprint = 0) {
    GpuMemoryReport rep = {};
    for (auto& e : entries) {
        // Entries without a label add nothing to the totals but stay in the array and in count, so
        // the formatter has to skip them itself.
        if (!e.label) continue;
        rep.total += e.size;
        rep.resident += e.resident;
        rep.used += e.used;
    }
    rep.working_set = footprint;
    rep.count = (u32)entries.size();
    rep.entries = entries.data();
    TestLaneScope lane;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    const String s = gpu_memory_stats_format(&rep, &sc.allocator);
    std::string out(s.value, s.len);
    tctx_temp_end(&sc.temp);
    return out;
}

TEST(GpuMemoryStats, EmptyReportHasHeaderAndClosingOnly) {
    EXPECT_EQ(gpu_report({}), "=== gpu memory stats ===\nprocess footprint (xcode): 0 B\ngpu allocated: 0 B\n"
                              "gpu resident (tracked): 0 B\ngpu used (tracked): 0 B\n========================");
}

TEST(GpuMemoryStats, AggregatesByNamePointerAndCategory) {
    static const char* kMesh = "meshes";
    static const char* kAtlas = "atlas";
    static char map[1];
    // Entries merge when label and category both match, so meshes gets one buffer line and one
    // internal line. The percentage is taken of resident where that is known, 1 KB of 4 KB for
    // atlas, and of allocated otherwise, 512 of 2048 for meshes. The total is 8192 + 2048 + 100 =
    // 10340 bytes, or 10.1 KB; the freed megabyte is absent, and the zero-sized entry gets no
    // line.
    const std::string r = gpu_report({
        {kMesh, GPU_MEMORY_BUFFER, 1024, 0, 0, nullptr, 0, nullptr},
        {kAtlas, GPU_MEMORY_TEXTURE, 4096, 2048, 0, map, 1, nullptr},
        {kMesh, GPU_MEMORY_BUFFER, 1024, 0, 512, nullptr, 0, nullptr},
        {kMesh, GPU_MEMORY_INTERNAL, 100, 0, 0, nullptr, 0, nullptr},
        {nullptr, GPU_MEMORY_BUFFER, 1 << 20, 0, 0, nullptr, 0, nullptr},  // freed position
        {kAtlas, GPU_MEMORY_TEXTURE, 4096, 2048, 1024, map, 1, nullptr},
        {"empty", 9, 0, 0, 0, nullptr, 0, nullptr},
    }, 3u << 20);
    EXPECT_EQ(r,
              "=== gpu memory stats ===\nprocess footprint (xcode): 3 MB\ngpu allocated: 10.1 KB\n"
              "gpu resident (tracked): 4 KB\ngpu used (tracked): 1.5 KB\n"
              "  [texture] atlas allocated=8 KB resident=4 KB used=1 KB (25.0%)\n"
              "  [buffer] meshes allocated=2 KB resident=n/a used=512 B (25.0%)\n"
              "  [internal] meshes allocated=100 B resident=n/a\n"
              "========================");
    EXPECT_STREQ(gpu_memory_category_label(2), "render_target");
    EXPECT_STREQ(gpu_memory_category_label(-1), "?");
}

}  // namespace

namespace {

// Each pass is charged the gap between its end and the next earlier end in time, whatever the
// registration order. For ends 5 and 2, the second pass gets 2 - 0 = 2 and the first gets 5 - 2 =
// 3.
TEST(PerfAttribute, PassesAreChargedFromThePreviousEnd) {
    struct Case {
        std::vector<f32> ends;
        std::vector<f32> want;
    } cases[] = {
        {{2.0f, 5.0f}, {2.0f, 3.0f}},
        {{5.0f, 2.0f}, {3.0f, 2.0f}},
        {{4.0f, 4.0f}, {4.0f, 0.0f}},  // the same end: the later-registered one gets 0
        {{-1.0f, 3.0f, 1.0f}, {0.0f, 2.0f, 1.0f}},  // no result: 0, and no share in the order
        {{}, {}},
    };
    for (const Case& c : cases) {
        // The -7 fill cannot be a valid result, so a slot that perf_attribute fails to write shows
        // up in the comparison.
        std::vector<f32> out(c.ends.size(), -7.0f);
        perf_attribute(c.ends.data(), (u32)c.ends.size(), out.data());
        EXPECT_EQ(out, c.want);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// GPU scopes on a device (lavapipe; run with the window tests, which have the GPU set-up)

#include "tests/support/lavapipe.h"

namespace {

TEST(PerfStatsGpu, ScopesOnADevice) {
    const char* enabled = getenv("QV_SHELL_WINDOW_TEST");
    // A device is needed, so an ordinary run skips this test unless the variable's value starts
    // with 1.
    if (!enabled || enabled[0] != '1') GTEST_SKIP() << "run by the test_qv_shell_window ctest entry";
    TestLaneScope lane;
    test_use_lavapipe();
    // The GPU may already have been set up by another test in the same process, so it is
    // initialised only when needed.
    if (!gpu_is_initialized()) {
        GpuInitDesc d = {};
        ASSERT_NE(gpu_init(&d), nullptr);
    }
    perf_stats_reset();
    // This frame begin registers the commands, so it must come before gpu_profile is run below.
    perf_frame_begin();
    QvCommandResult r;
    qv_command_run_line(&r, "gpu_profile 1");
    ASSERT_EQ(perf_gpu_profile_level(), 1u);
    for (int frame = 0; frame < 8; ++frame) {
        gpu_begin_frame();
        perf_frame_begin();
        // Begin A, begin B, end, end: B is not timed, the first end closes A, the second does nothing.
        perf_gpu_scope_begin("g.a");
        perf_gpu_scope_begin("g.b");
        perf_gpu_scope_end();
        perf_gpu_scope_end();
        perf_gpu_scope_begin("g.c");
        perf_gpu_scope_end();
        // Left open: read as no result, never from its unwritten end stamp.
        if (frame % 2 == 0) perf_gpu_scope_begin("g.open");
        perf_frame_end();
        gpu_end_frame();
    }
    // Names are listed in order of first use. g.b is missing because a scope begun inside another
    // is never registered.
    ASSERT_EQ(perf_gpu_scope_count(), 3u);
    EXPECT_STREQ(perf_gpu_scope_name(0), "g.a");
    EXPECT_STREQ(perf_gpu_scope_name(1), "g.c");
    EXPECT_STREQ(perf_gpu_scope_name(2), "g.open");
    for (u32 i = 0; i < 3; ++i) {
        const f32 m = perf_gpu_scope_mean_ms(i);
        EXPECT_GE(m, 0.0f) << i;
        // A generous upper bound that still catches a mean computed from unwritten or mismatched
        // stamps.
        EXPECT_LT(m, 1000.0f) << i;
    }
    EXPECT_EQ(perf_gpu_scope_mean_ms(2), 0.0f);
    // Changing the level with no scope open drops every name and timer.
    const u32 timers_before = gpu_timer_count();
    qv_command_run_line(&r, "gpu_profile 0");
    EXPECT_EQ(perf_gpu_scope_count(), 0u);
    EXPECT_LT(gpu_timer_count(), timers_before);
    // The submitted frames are finished before the final reset, which this test does itself as it
    // has no fixture.
    gpu_wait_idle();
    perf_stats_reset();
}

}  // namespace
