/*
 * Computes square roots, angle reduction and sines in integer arithmetic alone. Both root
 * functions share one bitwise integer root; the sine reduces its angle first, then interpolates a
 * quarter-wave table, which the cosine reuses a quarter turn ahead.
 */
#include "src/vovurov/sim/fixed_point.h"

// round(sin(k degrees) * 65536) for k = 0..90; constants, so no machine's
// floating point takes part.
static const i32 FX_SIN_QUARTER[91] = {
    0,     1144,  2287,  3430,  4572,  5712,  6850,  7987,  9121,  10252, 11380, 12505, 13626,
    14742, 15855, 16962, 18064, 19161, 20252, 21336, 22415, 23486, 24550, 25607, 26656, 27697,
    28729, 29753, 30767, 31772, 32768, 33754, 34729, 35693, 36647, 37590, 38521, 39441, 40348,
    41243, 42126, 42995, 43852, 44695, 45525, 46341, 47143, 47930, 48703, 49461, 50203, 50931,
    51643, 52339, 53020, 53684, 54332, 54963, 55578, 56175, 56756, 57319, 57865, 58393, 58903,
    59396, 59870, 60326, 60764, 61183, 61584, 61966, 62328, 62672, 62997, 63303, 63589, 63856,
    64104, 64332, 64540, 64729, 64898, 65048, 65177, 65287, 65376, 65446, 65496, 65526, 65536,
};

// Builds the floor of the root one bit at a time, starting at the highest power of four not above
// n. The callers shift by 16 first, so fx 4.0 enters as 2^34 and leaves as 2^17, which is 2.0.
static u64 isqrt_u64(u64 n) {
    u64 res = 0;
    u64 bit = 1ull << 62;
    while (bit > n) bit >>= 2;
    while (bit != 0) {
        if (n >= res + bit) {
            n -= res + bit;
            res = (res >> 1) + bit;
        } else {
            res >>= 1;
        }
        bit >>= 2;
    }
    return res;
}

i32 fx_sqrt(i32 a) {
    if (a <= 0) return 0;
    return (i32)isqrt_u64((u64)a << 16);
}

i32 fx_sqrt_wide(i64 a) {
    if (a <= 0) return 0;
    if (a > (1ll << 47)) a = 1ll << 47;
    return (i32)isqrt_u64((u64)a << 16);
}

i32 fx_wrap_deg(i32 deg) {
    i32 r = deg % FX_DEG_360;
    // A C++ remainder takes the dividend's sign: -90.0 stays -90.0 and becomes 270.0 here.
    return r < 0 ? r + FX_DEG_360 : r;
}

i32 fx_sin(i32 deg) {
    i32 a = fx_wrap_deg(deg);
    i32 whole = a >> 16;
    i32 frac = a & 0xFFFF;
    i32 sign = 1;
    if (whole >= 180) {
        sign = -1;
        whole -= 180;
    }
    // Rising quarter reads k and k + 1; the falling quarter mirrors about 90.
    i32 lo, hi;
    if (whole < 90) {
        lo = FX_SIN_QUARTER[whole];
        hi = FX_SIN_QUARTER[whole + 1];
    } else {
        lo = FX_SIN_QUARTER[180 - whole];
        hi = FX_SIN_QUARTER[179 - whole];
    }
    // 30.5 degrees gives 32768 + 986 / 2 = 33261.
    i32 v = lo + (i32)(((i64)(hi - lo) * frac) >> 16);
    return sign * v;
}

// Wrapping first keeps the added 90 degrees inside 32 bits.
i32 fx_cos(i32 deg) { return fx_sin(fx_wrap_deg(deg) + FX_DEG(90)); }
