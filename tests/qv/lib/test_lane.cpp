/*
 * Tests how items are divided among lanes and how lanes wait for each other. The slice tests check
 * plain arithmetic, while most of the others start real threads, usually through run_lanes, where
 * each lane writes its own slot of a vector that the test thread reads once the lanes have
 * returned. The wait tests drive a bare word and its sleeper count from a second thread. Tests
 * that need the checking syncs skip themselves when QV_LANE_CHECKS is off. The watchdog limits and
 * the audit check are changed for one test at a time and set again before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

// ---------------------------------------------------------------------------
// Splitting

TEST(LaneSlice, SplitsEvenlyWithTheRemainderOnTheFirstLanes) {
    struct Case {
        u32 index, count, n, min, max;
    };
    // 10 over 4 is 2 each with 2 left over, so lanes 0 and 1 get 3 items and the others 2. 3 over
    // 4 leaves lane 3 the empty range 3 to 3. In the last row the share is 0x0FFFFFFF with 15 left
    // over, so lane 15 starts at 15 * 0x10000000 = 0xF0000000; a start computed as index * n in 32
    // bits would overflow there.
    const Case cases[] = {
        {0, 4, 10, 0, 3}, {1, 4, 10, 3, 6}, {2, 4, 10, 6, 8}, {3, 4, 10, 8, 10},
        {0, 4, 3, 0, 1},  {2, 4, 3, 2, 3},  {3, 4, 3, 3, 3},  {0, 1, 7, 0, 7},
        {5, 16, 0, 0, 0}, {15, 16, 0xFFFFFFFFu, 0xF0000000u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        LaneRange r = lane_slice(c.index, c.count, c.n);
        EXPECT_EQ(r.min, c.min) << c.index << " of " << c.count << " over " << c.n;
        EXPECT_EQ(r.max, c.max) << c.index << " of " << c.count << " over " << c.n;
    }
}

TEST(LaneSlice, RangesAreConsecutiveAndCoverEveryItem) {
    for (u32 count : {1u, 2u, 3u, 4u, 7u, 16u, 64u}) {
        for (u32 n : {0u, 1u, 5u, 63u, 64u, 65u, 1000u, 4097u}) {
            // Carries the end of the previous lane's range, so a gap or an overlap shows up as a
            // wrong min, and ending at n proves that no item is left over.
            u32 expected_min = 0;
            for (u32 i = 0; i < count; ++i) {
                LaneRange r = lane_slice(i, count, n);
                ASSERT_EQ(r.min, expected_min) << i << " of " << count << " over " << n;
                ASSERT_GE(r.max, r.min);
                // Keeps the split even: 1000 items over 7 lanes are 142 each with 6 left over, so
                // six lanes hold 143 and the last holds 142.
                ASSERT_LE(r.max - r.min, n / count + 1);
                expected_min = r.max;
            }
            EXPECT_EQ(expected_min, n) << count << " lanes over " << n;
        }
    }
}

TEST(LaneRange, IsTheCallingLanesSlice) {
    for (u32 lanes : kLaneCounts) {
        std::vector<LaneRange> got(lanes);
        // Each lane stores into its own element, so no lock is needed as long as the vector has
        // its full size before the lanes start.
        run_lanes(lanes, [&](u32 slot) { got[slot] = lane_range(1000, __FILE__, __LINE__); });
        for (u32 i = 0; i < lanes; ++i) {
            LaneRange want = lane_slice(i, lanes, 1000);
            EXPECT_EQ(got[i].min, want.min) << i << " of " << lanes;
            EXPECT_EQ(got[i].max, want.max) << i << " of " << lanes;
        }
    }
}

// ---------------------------------------------------------------------------
// Event words and barriers

TEST(LaneBarrier, SingleLanePhaseReturnsAtOnceAndAdvancesTheGeneration) {
    LaneBarrier b{};
    // With a count of 1 the caller is also the last to arrive, so the phase ends within the call:
    // generation goes up by one and arrivals is back at 0 for the next phase.
    lane_barrier_wait(&b, 1);
    EXPECT_EQ(b.generation, 1u);
    EXPECT_EQ(b.arrivals, 0u);
    lane_barrier_wait(&b, 1);
    EXPECT_EQ(b.generation, 2u);
    EXPECT_EQ(b.sleepers, 0u);
}

TEST(LaneWait, SleeperIsCountedAndEitherPostWakesIt) {
    enum { ADD, STORE };
    for (int kind : {ADD, STORE}) {
        // The alignment keeps the word and the sleeper count out of the same 64-byte block.
        alignas(64) u32 word = 7;
        alignas(64) u32 sleepers = 0;
        std::thread waiter([&] { lane_wait(&word, 7, &sleepers, "a test word"); });
        // Allows about a second (5000 * 200 us) for the waiter to register as a sleeper. A post
        // made earlier could catch it still spinning, and the wake-up would go untested.
        for (int i = 0; i < 5000 && atomic_load_seq_cst(&sleepers) == 0; ++i) usleep(200);
        EXPECT_EQ(atomic_load_seq_cst(&sleepers), 1u) << "the waiter went to sleep after spinning";
        if (kind == ADD) {
            lane_post_add(&word, &sleepers);
        } else {
            // The stored value must differ from the awaited 7, or the waiter would have no reason
            // to return and the join would hang.
            lane_post_store(&word, 42, &sleepers);
        }
        waiter.join();
        EXPECT_EQ(word, kind == ADD ? 8u : 42u);
        EXPECT_EQ(sleepers, 0u);
    }
}

TEST(LaneWait, ReturnsWithoutSleepingWhenTheWordAlreadyChanged) {
    alignas(64) u32 word = 3;
    alignas(64) u32 sleepers = 0;
    // The word holds 3, not the 2 being waited on, and no other thread exists here to post, so the
    // call has to come back by itself.
    lane_wait(&word, 2, &sleepers, "a changed word");
    EXPECT_EQ(sleepers, 0u);
}

TEST(LaneBarrier, LanesMeetInStepEvenWithASlowLane) {
    for (u32 lanes : kLaneCounts) {
        std::vector<std::atomic<u32>> cells(lanes);
        std::atomic<u32> errors{0};
        const u32 rounds = 300;
        run_lanes(lanes, [&](u32 slot) {
            ThreadContext* ctx = tctx_get();
            for (u32 r = 1; r <= rounds; ++r) {
                // The slow lane sends the others past their spin into the OS wait.
                if (slot == lanes - 1 && r % 60 == 0) usleep(3000);
                cells[slot].store(r);
                // Puts all stores of round r before the checks: once past it, a lane must find r
                // in its neighbours' cells as well as its own.
                lane_sync(ctx, __FILE__, __LINE__);
                for (u32 i = 0; i < lanes; ++i) {
                    if (cells[i].load() != r) errors++;
                }
                // Holds the lanes until all checks are done. Without it a fast lane could store r
                // + 1 while a slower one still compares with r, and errors would go up although
                // the barrier works.
                lane_sync(ctx, __FILE__, __LINE__);
            }
        });
        EXPECT_EQ(errors.load(), 0u) << lanes << " lanes";
    }
}

TEST(LaneSync, CountsSyncsAndPublishesTheLaneCountForTheWatchdog) {
    const u32 lanes = 4;
    std::vector<u32> before(lanes), after(lanes);
    std::vector<u64> ids(lanes);
    run_lanes(lanes, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        // The test compares differences, so it doesn't matter whether a slot's total starts above
        // zero.
        before[slot] = atomic_load_seq_cst(&tctx_sync_records[slot].sync_total);
        lane_sync(ctx, __FILE__, __LINE__);
        // Counted like lane_sync, which makes the expected difference 2.
        lane_sync_current();
        after[slot] = atomic_load_seq_cst(&tctx_sync_records[slot].sync_total);
        ids[slot] = tctx_sync_records[slot].thread_id;
    });
    for (u32 i = 0; i < lanes; ++i) {
        EXPECT_EQ(after[i] - before[i], 2u);
        EXPECT_NE(ids[i], 0u);
    }
    EXPECT_EQ(lane_sync_watch_lanes(), lanes);
}

// ---------------------------------------------------------------------------
// Watchdog feed

TEST(LaneWait, WatchdogIsFedOnlyOnceTheWatchIsArmed) {
    lane_watchdog_init(1, 0);
    // Captured until the watchdog is slowed down again.
    std::unique_ptr<TestLogCapture> log = std::make_unique<TestLogCapture>();

    // Watching the awaited word itself (as idle wide-only lanes do) never arms the clock.
    {
        alignas(64) u32 word = 0;
        alignas(64) u32 sleepers = 0;
        std::thread waiter([&] { lane_wait(&word, 0, &sleepers, "an idle wide wait", &word, 0); });
        // Longer than the one-second limit, so if the clock did run for this wait, its report
        // would be in the log by the end.
        usleep(1500 * 1000);
        lane_post_add(&word, &sleepers);
        waiter.join();
    }
    // Without a watch word the clock runs from the start of the sleep.
    {
        alignas(64) u32 word = 0;
        alignas(64) u32 sleepers = 0;
        std::thread waiter([&] { lane_wait(&word, 0, &sleepers, "a stuck test wait"); });
        // Reported after a second; a loaded machine may take longer to get there.
        test_eventually([&] { return log->text().find("a stuck test wait") != std::string::npos; }, 20000);
        // Posted whether or not the report turned up, so a missing report fails the expectation
        // below instead of leaving the join stuck.
        lane_post_add(&word, &sleepers);
        waiter.join();
    }

    // The text is copied out because reset destroys the capture. The expectations come last, when
    // the limit is already back up at 600.
    const std::string text = log->text();
    log.reset();
    lane_watchdog_init(600, 0);
    EXPECT_NE(text.find("a stuck test wait"), std::string::npos) << text;
    EXPECT_EQ(text.find("an idle wide wait"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Lane checks: verifying syncs, the audit seam, task-body assertions

#define SKIP_WITHOUT_LANE_CHECKS() \
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "built without QV_LANE_CHECKS"

// Makes four lanes disagree at one sync. All of them pass the one labelled 1000, which is number
// 0; then lane 2 arrives with 3000 and the others with 2000, at number 1, or at number 0 again if
// lane_frame_end came first. The labels are made-up line numbers, so the expected text doesn't
// change when the code moves.
static void mismatching_lanes(b32 end_frame_first) {
    run_lanes(4, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        lane_sync(ctx, __FILE__, 1000);
        if (end_frame_first) lane_frame_end();
        if (slot == 2) {
            lane_activity_push("the odd lane");
            lane_sync(ctx, __FILE__, 3000);
        } else {
            lane_sync(ctx, __FILE__, 2000);
        }
    });
}

TEST(LaneSyncDeathTest, MismatchListsOnlyTheDisagreeingLanes) {
    SKIP_WITHOUT_LANE_CHECKS();
    // Lanes 1 and 3 agree with lane 0 and are not listed; the help text follows lane 2 directly.
    const char* tail =
        ": lanes are not running the same code\\.\\s+thread 0 : test_lane\\.cpp:2000\\s+"
        "thread 2 : the odd lane \\(test_lane\\.cpp:3000\\)\\s+every lane must reach every lane_sync";
    // EXPECT_DEATH runs the call in a child process and matches its error output as a regular
    // expression, hence the escaped dots and brackets in tail.
    EXPECT_DEATH(mismatching_lanes(0), std::string("assert triggered: SYNC MISMATCH at sync #1") + tail);
    // The frame end restarts the numbering.
    EXPECT_DEATH(mismatching_lanes(1), std::string("assert triggered: SYNC MISMATCH at sync #0") + tail);
}

TEST(LaneSyncDeathTest, LaneSyncedCallsInsideTaskBodiesAssert) {
    SKIP_WITHOUT_LANE_CHECKS();
    // One lane is enough, and it has nobody to disagree with, so the assert can come only from the
    // task activity. The message keeps just the file name of the path, with backslashes as
    // separators too in the second case.
    EXPECT_DEATH(run_lanes(1,
                           [](u32) {
                               lane_task_activity_set("inside a test task");
                               lane_sync(tctx_get(), "src/a/b/site.cpp", 4000);
                           }),
                 "assert triggered: lane_sync from site\\.cpp:4000 on thread 0, which is inside a test task");
    EXPECT_DEATH(run_lanes(1,
                           [](u32) {
                               lane_task_activity_set("inside a test task");
                               lane_range(10, "c:\\src\\range.cpp", 4001);
                           }),
                 "assert triggered: lane_range at range\\.cpp:4001 on thread 0, which is inside a test task\\. "
                 "It returns this lane's slice, not the task's");
}

// The check function gets no user pointer, so it leaves its results in globals. File and line can
// be plain variables because the lanes read them between syncs, when slot 0 isn't inside the
// check.
static std::atomic<u32> g_audit_calls;
static std::atomic<u32> g_audit_bad_slot;
static const char* g_audit_file;
static i32 g_audit_line;

static void fake_audit_check(ThreadContext* ctx, const char* at_file, i32 at_line, LaneAuditSink* sink) {
    if (ctx->slot != 0) g_audit_bad_slot++;
    g_audit_calls++;
    g_audit_file = at_file;
    g_audit_line = at_line;
    // Calls without a sink have nowhere to put a count. With one, the 5 written here is what
    // lane_sync_result must return on all four lanes.
    if (sink) sink->count = 5;
}

TEST(LaneSync, VerifyingSyncAuditsOnSlotZeroAndPublishesTheSinkCount) {
    SKIP_WITHOUT_LANE_CHECKS();
    g_audit_calls = 0;
    g_audit_bad_slot = 0;
    // The lane audit installs itself once per process; hand it back afterwards.
    const LaneAuditCheckFn previous = lane_sync_audit_check();
    lane_sync_set_audit_check(fake_audit_check);
    const u32 lanes = 4;
    std::vector<u32> results(lanes), counts(lanes);
    std::vector<u32> calls_after_sync(lanes), line_after_sync(lanes);
    std::vector<std::string> label_at_end(lanes);
    run_lanes(lanes, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        lane_sync(ctx, "x/sync_site.cpp", 3000);
        // Still 1 on each lane: the next audit can't run before all lanes reach the following
        // sync, and this lane has yet to get there.
        calls_after_sync[slot] = g_audit_calls.load();
        line_after_sync[slot] = (u32)g_audit_line;
        lane_sync(ctx, __FILE__, __LINE__);
        LaneAuditSink sink{nullptr, 0, 0};
        lane_sync_verify(ctx, __FILE__, 3001, &sink);
        results[slot] = lane_sync_result();
        lane_frame_end();
        // The frame end is audited too, with a fixed text in place of a file name. It also sets
        // sync_count back to 0, which has to be read before the last sync.
        label_at_end[slot] = g_audit_file ? g_audit_file : "";
        counts[slot] = ctx->sync_count;
        lane_sync(ctx, __FILE__, __LINE__);
    });
    lane_sync_set_audit_check(previous);
    EXPECT_EQ(g_audit_bad_slot.load(), 0u);
    EXPECT_EQ(g_audit_calls.load(), 5u) << "four syncs and one frame end, each audited once";
    for (u32 i = 0; i < lanes; ++i) {
        EXPECT_EQ(calls_after_sync[i], 1u);
        EXPECT_EQ(line_after_sync[i], 3000u);
        EXPECT_EQ(results[i], 5u);
        EXPECT_EQ(label_at_end[i], "the end of the frame");
        EXPECT_EQ(counts[i], 0u);
    }
}
