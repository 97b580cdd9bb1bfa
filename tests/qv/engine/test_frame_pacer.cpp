// The frame pacer driven by fed times: the steady tick through its hooks, the interval tick with
// chosen intervals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/engine/frame_pacer.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// A display, a GPU and a clock the test sets.
struct FakeDisplay {
    f64 now = 10000.0;
    f64 rate = 60.0;
    f64 gpu_ms = 0.0;
    u32 per_present = 1;
    b32 accept = 1;
    std::vector<u32> intervals;  // every interval the pacer set

    QvFramePacerHooks hooks() {
        QvFramePacerHooks h = {};
        h.set_interval = [](void* u, u32 n) -> b32 {
            FakeDisplay* d = (FakeDisplay*)u;
            if (d->accept) d->intervals.push_back(n);
            return d->accept;
        };
        h.refreshes_per_present = [](void* u) { return ((FakeDisplay*)u)->per_present; };
        h.gpu_frame_ms = [](void* u) { return ((FakeDisplay*)u)->gpu_ms; };
        h.refresh_rate_hz = [](void* u) { return ((FakeDisplay*)u)->rate; };
        h.now_ms = [](void* u) { return ((FakeDisplay*)u)->now; };
        h.user = this;
        return h;
    }
};

struct PacerRun {
    QvFramePacer pacer;
    FakeDisplay display;
    QvFramePacerHooks hooks;
    std::vector<std::pair<f64, u32>> changes;  // (time, new level)

    PacerRun() {
        qv_frame_pacer_init(&pacer);
        hooks = display.hooks();
    }
    f64 period() const { return 1000.0 / display.rate; }
    // Frames of `ms` milliseconds of display time, each lasting per_present refreshes.
    void run_for(f64 ms) {
        const f64 end = display.now + ms;
        while (display.now < end) {
            const u32 before = pacer.refreshes;
            qv_frame_pacer_steady_tick_on(&pacer, &hooks);
            if (pacer.refreshes != before) changes.emplace_back(display.now, pacer.refreshes);
            display.now += display.per_present * period();
        }
    }
};

TEST(FramePacer, InitialState) {
    QvFramePacer p;
    qv_frame_pacer_init(&p);
    EXPECT_EQ(p.refreshes, 1u);
    EXPECT_EQ(p.reason, nullptr);
    for (u32 i = 0; i < FRAME_PACER_LEVELS; ++i) {
        EXPECT_EQ(p.backoff[i], 8000.0);
        EXPECT_EQ(p.failed_load[i], 1e300);
    }
}

TEST(FramePacer, SteadyRefusedWarnsOnceAndStops) {
    TestLogCapture log;
    PacerRun r;
    r.display.accept = 0;
    r.display.gpu_ms = 30.0;
    r.display.per_present = 2;
    r.run_for(5000.0);
    EXPECT_TRUE(log.has(LOG_WARN, "engine", FRAME_PACER_MSG_STEADY_UNAVAILABLE));
    EXPECT_EQ(log.count(LOG_WARN, "STEADY"), 1);
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.pacer.gpu_count, 0u);  // disabled before it read anything
}

TEST(FramePacer, MissesRaiseTheLevelOneSecondAfterTheLastChange) {
    TestLogCapture log;
    PacerRun r;
    const f64 start = r.display.now;
    r.display.gpu_ms = 1.1 * r.period();
    r.display.per_present = 2;  // every frame missed its refresh
    r.run_for(3000.0);
    ASSERT_FALSE(r.changes.empty());
    EXPECT_EQ(r.changes[0].second, 2u);
    // Nothing in the first second; then one more second of evidence after that second's last
    // "change" stamp.
    EXPECT_GE(r.changes[0].first, start + 2000.0 - 2 * r.period());
    EXPECT_LT(r.changes[0].first, start + 2000.0 + 4 * r.period());
    EXPECT_EQ(std::string(r.pacer.reason), FRAME_PACER_REASON_MISSES);
    EXPECT_TRUE(log.has(LOG_INFO, "engine", qv_test_msg(FRAME_PACER_MSG_LEVEL, 2u, r.period(), 1000.0 / (2 * r.period()),
                                                          FRAME_PACER_REASON_MISSES)))
        << log.text();
    ASSERT_GE(r.display.intervals.size(), 2u);
    EXPECT_EQ(r.display.intervals[0], 1u);
    EXPECT_EQ(r.display.intervals[1], 2u);
}

TEST(FramePacer, FirstSecondNeverChangesTheLevel) {
    PacerRun r;
    r.display.gpu_ms = 4.0 * r.period();
    r.display.per_present = 4;
    r.run_for(999.0);
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.pacer.refreshes, 1u);
}

TEST(FramePacer, BlindTriesBackOffAfterEachFailure) {
    PacerRun r;
    r.display.gpu_ms = 1.1 * r.period();
    r.display.per_present = 2;  // the load never fits one refresh
    r.run_for(60000.0);
    // Up by misses, then down as a blind try after 8 s, failing each time: tries wait 8, 16, 32 s.
    ASSERT_GE(r.changes.size(), 5u);
    EXPECT_EQ(r.changes[0].second, 2u);
    std::vector<f64> waits;
    for (size_t i = 1; i + 1 < r.changes.size(); i += 2) {
        EXPECT_EQ(r.changes[i].second, 1u);
        EXPECT_EQ(r.changes[i + 1].second, 2u);
        waits.push_back(r.changes[i].first - r.changes[i - 1].first);
    }
    ASSERT_GE(waits.size(), 2u);
    EXPECT_NEAR(waits[0], 8000.0, 2 * 2 * r.period());
    EXPECT_NEAR(waits[1], 16000.0, 2 * 2 * r.period());
    EXPECT_EQ(r.pacer.backoff[1], waits.size() >= 3 ? 64000.0 : 32000.0);
}

TEST(FramePacer, LevelFourStaysUnderMisses) {
    PacerRun r;
    r.run_for(1500.0);  // past the first second
    qv_frame_pacer_set_refreshes(&r.pacer, 4, r.display.now, FRAME_PACER_REASON_MISSES);
    r.display.gpu_ms = 5.0 * r.period();
    r.display.per_present = 8;
    r.changes.clear();
    r.run_for(5000.0);
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.pacer.refreshes, 4u);
    EXPECT_EQ(r.pacer.last_failed, 4u);
}

TEST(FramePacer, SpillingStopsBelowThirtyNineAndAHalfFps) {
    // At 144 Hz level 3, one more level gives 36 fps: over-budget frames alone never raise it.
    PacerRun r;
    r.display.rate = 144.0;
    r.run_for(1500.0);
    qv_frame_pacer_set_refreshes(&r.pacer, 3, r.display.now, FRAME_PACER_REASON_MISSES);
    r.pacer.backoff[2] = 1e9;  // no blind try in the way
    r.display.per_present = 3;
    r.display.gpu_ms = 3.5 * r.period();  // over budget, yet no refresh missed
    r.changes.clear();
    r.run_for(6000.0);
    EXPECT_TRUE(r.changes.empty());
    // The same load at level 1 does spill.
    PacerRun low;
    low.display.rate = 144.0;
    low.display.per_present = 1;
    low.display.gpu_ms = 1.5 * low.period();
    low.run_for(5000.0);
    ASSERT_FALSE(low.changes.empty());
    EXPECT_EQ(std::string(low.pacer.reason), FRAME_PACER_REASON_SPILLING);
}

TEST(FramePacer, NeverStepsDownWithALongFrameInTheLastSecond) {
    PacerRun r;
    r.run_for(1500.0);
    qv_frame_pacer_set_refreshes(&r.pacer, 2, r.display.now, FRAME_PACER_REASON_MISSES);
    r.display.gpu_ms = 0.2 * r.period();  // light
    r.display.per_present = 3;            // but frames still run long at level 2
    r.changes.clear();
    r.run_for(20000.0);
    for (auto& c : r.changes) EXPECT_NE(c.second, 1u);
    // Once frames fit, the lighter load steps down.
    r.display.per_present = 2;
    r.run_for(3000.0);
    EXPECT_EQ(r.pacer.refreshes, 1u);
}

// ---------------------------------------------------------------------------
// Interval tick

TEST(FramePacer, IntervalTickGoesOffGridAndComesBack) {
    TestLaneScope lane;
    TestLogCapture log;
    QvFramePacer p;
    qv_frame_pacer_init(&p);
    qv_frame_pacer_set_os_period(&p, 10.0);
    f64 now = 5000.0;
    for (int i = 0; i < 400; ++i) {
        qv_frame_pacer_tick_on(&p, now, 0);
        now += (i % 2) ? 15.0 : 10.0;
    }
    EXPECT_EQ(p.off_grid, 1u);
    EXPECT_TRUE(log.has(LOG_INFO, "engine", FRAME_PACER_MSG_OFF_GRID));
    // Off grid, every frame may be presented.
    EXPECT_TRUE(qv_frame_pacer_tick_on(&p, now, 1));
    for (int i = 0; i < 300 && p.off_grid; ++i) {
        now += 10.0;
        qv_frame_pacer_tick_on(&p, now, 0);
    }
    EXPECT_EQ(p.off_grid, 0u);
    EXPECT_TRUE(log.has(LOG_INFO, "engine", qv_test_msg(FRAME_PACER_MSG_LEVEL, 1u, 10.0, 100.0,
                                                          FRAME_PACER_REASON_BACK_ON_GRID)))
        << log.text();
}

TEST(FramePacer, IntervalTickIgnoresStallsAndEstimatesThePeriod) {
    QvFramePacer p;
    qv_frame_pacer_init(&p);
    f64 now = 1000.0;
    for (int i = 0; i < 59; ++i) {
        qv_frame_pacer_tick_on(&p, now, 0);
        now += (i % 3) ? 16.6 : 16.8;
    }
    EXPECT_EQ(qv_frame_pacer_estimate_period(&p), 0.0);  // fewer than 60 intervals
    qv_frame_pacer_tick_on(&p, now, 0);
    now += 16.7;
    qv_frame_pacer_tick_on(&p, now, 0);
    EXPECT_NEAR(qv_frame_pacer_estimate_period(&p), 16.6, 0.15);
    EXPECT_NEAR(p.period, 16.6, 0.15);
    const u32 count = p.interval_count;
    now += 250.0;  // a stall
    qv_frame_pacer_tick_on(&p, now, 0);
    EXPECT_EQ(p.interval_count, count);
}

TEST(FramePacer, PresentQueryHoldsFramesToTheLevel) {
    QvFramePacer p;
    qv_frame_pacer_init(&p);
    qv_frame_pacer_set_os_period(&p, 10.0);
    qv_frame_pacer_set_refreshes(&p, 3, 0.0, FRAME_PACER_REASON_MISSES);
    p.first_time = 1.0;
    EXPECT_TRUE(qv_frame_pacer_tick_on(&p, 100.0, 1));   // nothing presented yet
    EXPECT_FALSE(qv_frame_pacer_tick_on(&p, 120.0, 1));  // 20 < 2.5 periods
    EXPECT_TRUE(qv_frame_pacer_tick_on(&p, 125.0, 1));
    EXPECT_FALSE(qv_frame_pacer_tick_on(&p, 200.0, 0));  // no query, no answer
}

TEST(FramePacer, FullEventRingKeepsTheNewest) {
    QvFramePacer p;
    qv_frame_pacer_init(&p);
    qv_frame_pacer_set_os_period(&p, 1.0);
    f64 now = 1000.0;
    // Events count from the second second on; 1600 of them fit the 2000 ms span.
    for (int i = 0; i < 2600; ++i) {
        qv_frame_pacer_tick_on(&p, now, 0);
        now += 1.0;
    }
    ASSERT_EQ(p.event_count, (u32)FRAME_PACER_EVENTS);
    const QvFramePacerEvent& newest = p.events[(p.event_start + p.event_count - 1) % FRAME_PACER_EVENTS];
    EXPECT_EQ(newest.time, now - 1.0);
    const QvFramePacerEvent& oldest = p.events[p.event_start];
    EXPECT_EQ(oldest.time, now - 1.0 - (FRAME_PACER_EVENTS - 1));
}

TEST(FramePacer, GpuRingAndBound) {
    QvFramePacer p;
    qv_frame_pacer_init(&p);
    qv_frame_pacer_set_os_period(&p, 10.0);
    for (int i = 0; i < 9; ++i) qv_frame_pacer_add_gpu_time(&p, 25.0f);
    EXPECT_FALSE(qv_frame_pacer_gpu_bound(&p, 2));  // fewer than 10
    qv_frame_pacer_add_gpu_time(&p, 0.0f);          // not positive: ignored
    qv_frame_pacer_add_gpu_time(&p, 25.0f);
    EXPECT_TRUE(qv_frame_pacer_gpu_bound(&p, 2));
    EXPECT_FALSE(qv_frame_pacer_gpu_bound(&p, 3));
    for (int i = 0; i < 100; ++i) qv_frame_pacer_add_gpu_time(&p, 5.0f);
    EXPECT_EQ(p.gpu_count, (u32)FRAME_PACER_GPU_TIMES);
    EXPECT_FALSE(qv_frame_pacer_gpu_bound(&p, 1));
}

}  // namespace
