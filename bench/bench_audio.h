// The audio benches' plain peers: the four-point Catmull-Rom interpolation a resampling loop reads
// samples with, as the engine mixer does.
//
//   const f32 x = bench_catmull_rom(s[i - 1], s[i], s[i + 1], s[i + 2], t);   // t in [0, 1)
#pragma once

#include "qv/src/lib/base.h"

// The curve through p1 (t = 0) and p2 (t = 1), its slopes from p0 and p3.
inline f32 bench_catmull_rom(f32 p0, f32 p1, f32 p2, f32 p3, f32 t) {
    const f32 a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
    const f32 b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const f32 c = 0.5f * (p2 - p0);
    return ((a * t + b) * t + c) * t + p1;
}

// The mono 16-bit sample at the 32.32 frame position `cursor` of frames samples (cursor below
// frames), its neighbours clamped at the ends of the data, in sample units.
inline f32 bench_pcm_at(const i16* in, u32 frames, u64 cursor) {
    const i64 i = (i64)(cursor >> 32), last = (i64)frames - 1;
    const f32 t = (f32)(cursor & 0xFFFFFFFFull) * (1.0f / 4294967296.0f);
    return bench_catmull_rom(in[i > 0 ? i - 1 : 0], in[i], in[i + 1 <= last ? i + 1 : last],
                             in[i + 2 <= last ? i + 2 : last], t);
}
