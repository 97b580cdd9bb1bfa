// Float texels read back from the GPU, as floats: the checks of the GPU benches compare what a
// pass wrote with what it must hold.
//
//   f32 rgb[3];  bench_r11g11b10_to_float(texel, rgb);
//   const f32 v = bench_half_to_float(word & 0xFFFF);
#pragma once

#include <math.h>

#include "qv/src/lib/base.h"

// A small float of `mantissa_bits` bits below a 5-bit exponent (bias 15), no sign: the channels of
// R11G11B10F (6 and 5 mantissa bits) and, with a sign bit above, of a half.
inline f32 bench_small_float(u32 bits, u32 mantissa_bits) {
    const u32 m = bits & ((1u << mantissa_bits) - 1), e = (bits >> mantissa_bits) & 31u;
    const f32 scale = (f32)(1u << mantissa_bits);
    if (e == 0) return ldexpf((f32)m / scale, -14);
    if (e == 31) return m ? NAN : INFINITY;
    return ldexpf(1.0f + (f32)m / scale, (int)e - 15);
}

// An IEEE half (16 bits in the low half of h).
inline f32 bench_half_to_float(u32 h) {
    const f32 v = bench_small_float(h & 0x7FFFu, 10);
    return (h & 0x8000u) ? -v : v;
}

// An R11G11B10F texel: red in the low 11 bits, then green (11), then blue (10).
inline void bench_r11g11b10_to_float(u32 texel, f32 out[3]) {
    out[0] = bench_small_float(texel & 0x7FFu, 6);
    out[1] = bench_small_float((texel >> 11) & 0x7FFu, 6);
    out[2] = bench_small_float((texel >> 22) & 0x3FFu, 5);
}
