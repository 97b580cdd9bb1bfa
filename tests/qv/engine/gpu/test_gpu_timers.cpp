// GPU timestamp timers and the whole-frame GPU time on lavapipe.
#include <gtest/gtest.h>

#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

TEST_F(GpuDeviceTest, TimersAreMeasuredWhenTheirSlotComesRound) {
    GpuTimer a = gpu_timer_create("timer a");
    GpuTimer b = gpu_timer_create("timer b");
    GpuTimer c = gpu_timer_create("timer c");
    u32 count = gpu_timer_count();
    EXPECT_STREQ(gpu_timer_name(a), "timer a");
    EXPECT_EQ(gpu_timer_at(count - 1).id, c.id);
    EXPECT_EQ(gpu_timer_at(count).id, 0u);

    gpu_begin_frame();
    gpu_timer_begin(a);
    gpu_timer_end(a);
    gpu_timer_begin(c);  // b, between them, is not begun in this frame
    gpu_timer_end(c);
    gpu_end_frame();
    run_frames(2);
    EXPECT_FALSE(gpu_timer_range(a).valid);  // three frames old only at the next begin
    gpu_begin_frame();
    GpuTimerRange ra = gpu_timer_range(a);
    GpuTimerRange rc = gpu_timer_range(c);
    EXPECT_TRUE(ra.valid);
    EXPECT_TRUE(rc.valid);
    EXPECT_EQ(ra.start_ms, 0.0f);  // a began first: the frame's origin
    EXPECT_GE(ra.end_ms, ra.start_ms);
    EXPECT_GE(rc.start_ms, ra.end_ms);
    EXPECT_GE(gpu_timer_ms(a), 0.0f);
    EXPECT_FALSE(gpu_timer_range(b).valid);
    GpuTimerRange rb = gpu_timer_range(b);
    EXPECT_EQ(rb.start_ms, 0.0f);
    EXPECT_EQ(rb.end_ms, 0.0f);
    gpu_end_frame();
    EXPECT_GT(gpu_get_gpu_frame_ms(), 0.0);

    // A frame in which the timer was not begun makes it not valid three frames later.
    run_frames(3);
    EXPECT_FALSE(gpu_timer_range(a).valid);

    // A destroyed timer's query pair goes to the next timer; its handle is ignored from then on.
    u32 index = vulkan_resolve_timer(a.id)->index;
    gpu_timer_destroy(a);
    GpuTimer d = gpu_timer_create("timer d");
    EXPECT_EQ(vulkan_resolve_timer(d.id)->index, index);
    EXPECT_EQ(gpu_timer_name(a), nullptr);
    EXPECT_EQ(gpu_timer_ms(a), 0.0f);
    gpu_begin_frame();
    gpu_timer_begin(a);
    gpu_timer_end(a);
    gpu_end_frame();
    gpu_timer_destroy(a);
    EXPECT_EQ(gpu_timer_count(), count);
    gpu_timer_destroy(b);
    gpu_timer_destroy(c);
    gpu_timer_destroy(d);
}

TEST_F(GpuDeviceTest, TimerMisuseIsFatal) {
    GpuTimer t = gpu_timer_create("misused");
    EXPECT_DEATH(
        {
            gpu_begin_frame();
            gpu_timer_begin(t);
            gpu_timer_begin(t);
        },
        "assert triggered: " + gpu_msg(GPU_MSG_TIMER_BEGUN_TWICE, "misused"));
    EXPECT_DEATH(
        {
            gpu_begin_frame();
            gpu_timer_end(t);
        },
        "assert triggered: " + gpu_msg(GPU_MSG_TIMER_NOT_BEGUN, "misused"));
    gpu_timer_destroy(t);
}

}  // namespace
