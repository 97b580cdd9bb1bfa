/*
 * Feeds chosen frame times to a fixed-step clock and a series of requests to a cursor record, and
 * checks the state after each call. An advance adds the frame time to the calling lane's
 * accumulator, returns the whole ticks and keeps the rest, which alpha gives as a fraction of a
 * step. The cursor record goes through reset, request and apply once a frame.
 */
#include <gtest/gtest.h>

#include <thread>

#include "qv/src/engine/cursor_request.h"
#include "qv/src/engine/fixed_clock.h"
#include "qv/src/lib/thread_context.h"

namespace {

// 64 ticks per second: a step of 1/64 s, which floating point holds exactly.
const f32 kStep = 1.0f / 64.0f;

TEST(FixedClock, TicksAndCarry) {
    struct Case {
        const char* name;
        f32 accum_before;
        f32 frame_time;
        i32 ticks;
        f32 accum_after;
    };
    for (Case c : {
             Case{"one step", 0.0f, kStep, 1, 0.0f},
             Case{"nothing", kStep / 4, 0.0f, 0, kStep / 4},
             Case{"stall is capped at four steps", 0.0f, 1.0f, 4, 0.0f},
             Case{"stall keeps the half step held before", kStep / 2, 1.0f, 4, kStep / 2},
             Case{"two and a half steps", 0.0f, kStep * 2.5f, 2, kStep / 2},
         }) {
        FixedClock clock;
        fixed_clock_init(&clock, 64.0f, 4);
        EXPECT_EQ(clock.step, kStep);
        // Four steps of 1/64 s make 0.0625 s, so the one-second stalls above are cut to that
        // before they are added.
        EXPECT_EQ(clock.max_frame, kStep * 4);
        clock.accum[0] = c.accum_before;
        EXPECT_EQ(fixed_clock_advance(&clock, c.frame_time), c.ticks) << c.name;
        EXPECT_EQ(clock.accum[0], c.accum_after) << c.name;
    }
}

TEST(FixedClock, BacklogBeyondTheCapIsDropped) {
    // Four ticks at most: a backlog above one step after the loop is cut to one step.
    FixedClock clock;
    fixed_clock_init(&clock, 64.0f, 4);
    clock.accum[0] = kStep * 3;
    EXPECT_EQ(fixed_clock_advance(&clock, kStep * 4), 4);
    // Three steps held plus four new ones make seven; four ticks leave three, and the cut brings
    // that down to one.
    EXPECT_EQ(clock.accum[0], kStep);
    EXPECT_EQ(fixed_clock_alpha(&clock), 1.0f);
}

TEST(FixedClock, HalfStepFramesTickEveryOtherFrame) {
    FixedClock clock;
    fixed_clock_init(&clock, 64.0f, 4);
    const i32 ticks[] = {0, 1, 0, 1, 0, 1};
    const f32 alpha[] = {0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fixed_clock_advance(&clock, 1.0f / 128.0f), ticks[i]) << i;
        EXPECT_EQ(fixed_clock_alpha(&clock), alpha[i]) << i;
    }
}

TEST(FixedClock, EachLaneKeepsItsOwnAccumulator) {
    FixedClock clock;
    fixed_clock_init(&clock, 64.0f, 4);
    std::thread lane3([&] {
        // The clock picks its accumulator by the lane in the thread's context, so this thread has
        // to pose as lane 3 of 4.
        static ThreadContext ctx;
        tctx_create(&ctx, 3, 4, nullptr, nullptr, 1 << 20, 1 << 16);
        tctx_set(&ctx);
        EXPECT_EQ(fixed_clock_advance(&clock, kStep * 1.5f), 1);
        EXPECT_EQ(fixed_clock_alpha(&clock), 0.5f);
        // The context is detached before its arenas are freed, so the thread never points at freed
        // memory.
        tctx_set(nullptr);
        arena_destroy(ctx.temp[0]);
        arena_destroy(ctx.temp[1]);
    });
    lane3.join();
    EXPECT_EQ(clock.accum[3], kStep / 2);
    EXPECT_EQ(clock.accum[0], 0.0f);
    EXPECT_EQ(fixed_clock_advance(&clock, kStep / 2), 0);
    EXPECT_EQ(clock.accum[0], kStep / 2);
}

TEST(CursorRequest, HighestPriorityWinsAndTheArrowReturnsOnce) {
    CursorRequest r = {};
    cursor_request_reset(&r);
    cursor_request(&r, CURSOR_SHAPE_RESIZE_EW, 100);
    cursor_request(&r, CURSOR_SHAPE_HAND, 10);  // lower priority: ignored
    EXPECT_EQ(r.shape, (i32)CURSOR_SHAPE_RESIZE_EW);
    cursor_request(&r, CURSOR_SHAPE_MOVE, 100);  // equal priority: the later one wins
    EXPECT_EQ(r.shape, (i32)CURSOR_SHAPE_MOVE);
    cursor_request_apply(&r);
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.applied_shape, (i32)CURSOR_SHAPE_MOVE);

    // A frame without a request restores the arrow once, then leaves the cursor alone.
    cursor_request_reset(&r);
    EXPECT_EQ(r.requested, 0);
    // The reset drops the request but remembers the applied shape, which is how the next apply
    // knows that the arrow must return.
    EXPECT_EQ(r.applied_shape, (i32)CURSOR_SHAPE_MOVE);
    cursor_request_apply(&r);
    EXPECT_EQ(r.applied, 0);
    EXPECT_EQ(r.applied_shape, (i32)CURSOR_SHAPE_ARROW);

    // No record: nothing happens.
    cursor_request_reset(nullptr);
    cursor_request(nullptr, CURSOR_SHAPE_HAND, 1);
    cursor_request_apply(nullptr);
}

}  // namespace
