// The test clock in a world: free running, a capture of fixed steps, the freeze and its log lines.
#include <gtest/gtest.h>

#include <vector>

#include "gameplay_blocks/src/gameplay/test_clock/test_clock.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

struct Frame {
    f32 dt;
    u32 capture;
    u32 steps;  // written to the clock entity before the frame
};

// Runs the frames on one lane; returns the clock's output after each. make_entity 0 runs without
// a clock entity.
std::vector<TestClockFrame> run(const std::vector<Frame>& frames, b32 make_entity = 1) {
    static const std::vector<Frame>* in;
    static std::vector<TestClockFrame> out;
    static b32 with_entity;
    in = &frames;
    out.clear();
    with_entity = make_entity;
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        // Without the entity the records come into being at the first schedule, zero-filled.
        const EcsEntity clock = with_entity ? test_clock_init(w) : 0;
        for (const Frame& f : *in) {
            if (clock) ((TestClock*)ecs_get(w, clock, test_clock_component(w)))->steps = f.steps;
            ecs_scope_begin(w);
            test_clock_schedule(w, f.dt, f.capture);
            ecs_flush_frame(w, f.dt);
            ecs_scope_end(w);
            out.push_back(*test_clock_frame(w));
        }
    });
    WorldGuard guard{w};
    return out;
}

TEST(TestClock, WithoutACaptureTheRealFrameTimePassesThrough) {
    for (b32 entity : {1, 0}) {
        const auto out = run({{0.02f, 1, 0}, {0.05f, 0, 0}, {0.01f, 1, 0}}, entity);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_FLOAT_EQ(out[0].dt, 0.02f) << "entity " << entity;
        EXPECT_FLOAT_EQ(out[1].dt, 0.05f);
        EXPECT_FLOAT_EQ(out[2].time, 0.08f);
        EXPECT_EQ(out[2].step, 0u);
    }
}

TEST(TestClock, ACaptureStepsExactlyAndFreezesOnce) {
    TestLogCapture log;
    // Three steps captured from the first frame; clearing the switch later changes nothing.
    const auto out = run({{0.1f, 1, 3}, {0.1f, 1, 3}, {0.1f, 0, 3}, {0.1f, 0, 3}, {0.1f, 1, 3}});
    const f32 step = 1.0f / 60.0f;
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].dt, step) << i;
        EXPECT_EQ(out[i].step, i + 1);
        EXPECT_NEAR(out[i].time, step * (f32)(i + 1), 1e-7f);
        EXPECT_EQ(out[i].frozen, 0u);
    }
    EXPECT_EQ(out[3].dt, 0.0f);
    EXPECT_EQ(out[3].frozen, 1u);
    EXPECT_EQ(out[4].dt, 0.0f);
    EXPECT_NEAR(out[4].time, 3 * step, 1e-7f);
    EXPECT_EQ(log.count(LOG_INFO, qv_test_msg(TEST_CLOCK_MSG_CAPTURE, 3u)), 1) << log.text();
    EXPECT_EQ(log.count(LOG_INFO, qv_test_msg(TEST_CLOCK_MSG_FROZEN, 3u)), 1) << log.text();
}

TEST(TestClock, SettingStepsLaterStartsTheCaptureWithTimeReset) {
    const auto out = run({{0.5f, 1, 0}, {0.5f, 1, 2}, {0.5f, 1, 2}, {0.5f, 1, 2}, {0.5f, 1, 4}});
    EXPECT_FLOAT_EQ(out[0].time, 0.5f);
    EXPECT_FLOAT_EQ(out[1].time, 1.0f / 60.0f);  // reset, then the first step
    EXPECT_EQ(out[2].step, 2u);
    EXPECT_EQ(out[3].frozen, 1u);
    // Raising the count while frozen resumes stepping.
    EXPECT_EQ(out[4].dt, 1.0f / 60.0f);
    EXPECT_EQ(out[4].frozen, 0u);
    EXPECT_EQ(out[4].step, 3u);
}

}  // namespace
