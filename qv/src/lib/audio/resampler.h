// Band-limited resampler: a Blackman-windowed sinc interpolator (16 taps each
// side) over a sample history, normalised so its gain is exactly 1 at every
// fractional position. Inputs of any length are taken in history-sized pieces.
//
//   Resampler r; resampler_init(&r, &allocator, 48000.0f, 16000.0f);
//   i32 n = resampler_process(&r, in, in_count, out, resampler_max_output(&r, in_count));
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define RESAMPLER_HALF_WIDTH 16
#define RESAMPLER_HISTORY 4136

struct Resampler {
    f32 in_rate;
    f32 out_rate;
    f32 step;        // input samples per output sample
    f32 cutoff;      // min(out / in, 1) x 0.5, as a fraction of the input rate
    i32 half_width;  // 16
    f32 pos;         // read position in the history, in input samples
    f32* history;
    i32 history_capacity;  // 4136
    i32 history_count;
    i32 passthrough;       // in_rate == out_rate
};

void resampler_init(Resampler* r, Allocator* allocator, f32 in_rate, f32 out_rate);
void resampler_reset(Resampler* r);
// Upper bound on the outputs n more inputs can yield.
i32 resampler_max_output(const Resampler* r, i32 n);
// Consumes src and writes up to dst_count outputs; the number written.
i32 resampler_process(Resampler* r, const f32* src, i32 src_count, f32* dst, i32 dst_count);
f32 resampler_kernel(const Resampler* r, f32 x);
