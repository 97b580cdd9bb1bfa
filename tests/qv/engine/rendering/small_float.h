// One channel of a packed R11G11B10 float texel (red in the low 11 bits): 5-bit exponents, bias
// 15, with 6-bit mantissas for red and green and 5 for blue.
#pragma once

#include <math.h>

#include "qv/src/lib/base.h"

inline f32 small_float(u32 bits, u32 mantissa_bits) {
    const u32 e = bits >> mantissa_bits, m = bits & ((1u << mantissa_bits) - 1u);
    const f32 frac = (f32)m / (f32)(1u << mantissa_bits);
    return e == 0 ? ldexpf(frac, -14) : ldexpf(1.0f + frac, (i32)e - 15);
}
