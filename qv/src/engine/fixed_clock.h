// Fixed-step clock: turns variable frame times into whole simulation ticks.
//
//   FixedClock clock;
//   fixed_clock_init(&clock, 60.0f, 4);                 // 60 ticks per second, at most 4 per frame
//   u32 ticks = (u32)fixed_clock_advance(&clock, dt);   // every lane of the frame, same dt
//   for (u32 i = 0; i < ticks; ++i) step();
//   f32 alpha = fixed_clock_alpha(&clock);              // blend between the last two ticks
//
// Each lane keeps its own accumulator, so every lane running the same frame
// code gets the same tick count without sharing state. A stall adds at most
// max_ticks steps of time and carries at most one step into the next frame.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/thread_context.h"

struct FixedClock {
    f32 step;        // seconds per tick
    i32 max_ticks;   // most ticks one frame may run
    f32 max_frame;   // step * max_ticks: the most frame time one frame may add
    f32 accum[QV_MAX_LANES];  // per lane index: time not yet consumed by ticks
};

// step := 1 / rate; every accumulator 0.
void fixed_clock_init(FixedClock* clock, f32 rate, i32 max_ticks);
// Adds frame_time (capped at max_frame) to the calling lane's accumulator; returns the ticks to run.
i32 fixed_clock_advance(FixedClock* clock, f32 frame_time);
// The calling lane's leftover time as a fraction of a step (0 to 1).
f32 fixed_clock_alpha(const FixedClock* clock);
