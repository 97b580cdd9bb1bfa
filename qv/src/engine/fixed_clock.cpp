#include "qv/src/engine/fixed_clock.h"

// The lane index of the calling thread; threads without a context count as lane 0.
static u32 clock_lane() {
    const ThreadContext* ctx = tctx_get();
    return ctx ? ctx->lane : 0;
}

void fixed_clock_init(FixedClock* clock, f32 rate, i32 max_ticks) {
    *clock = FixedClock{};
    clock->step = 1.0f / rate;
    clock->max_ticks = max_ticks;
    clock->max_frame = clock->step * (f32)max_ticks;
}

i32 fixed_clock_advance(FixedClock* clock, f32 frame_time) {
    f32* accum = &clock->accum[clock_lane()];
    f32 a = *accum + (frame_time < clock->max_frame ? frame_time : clock->max_frame);
    i32 ticks = 0;
    while (a >= clock->step && ticks < clock->max_ticks) {
        a -= clock->step;
        ++ticks;
    }
    // The cap stopped the loop: keep one step of backlog and drop the rest.
    if (a > clock->step) a = clock->step;
    *accum = a;
    return ticks;
}

f32 fixed_clock_alpha(const FixedClock* clock) { return clock->accum[clock_lane()] / clock->step; }
