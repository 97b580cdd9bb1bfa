// 16.16 fixed point for the match simulation.
//
// Every value that reaches the match state goes through these helpers: no
// floating point, so a replay or a rollback re-simulates bit for bit on any
// machine. 0x10000 is 1.0; angles are degrees (0x1680000 is 360.0).
//
//   i32 v = fx_mul(speed, stick_axis(input.stick_x));
//   i32 s = fx_sin(FX_DEG(45));
//
// Products and quotients are formed in 64 bits; results are cut back to 32.
#pragma once

#include "qv/src/lib/base.h"

#define FX_ONE 0x10000
// An integer number of units (or degrees) as fx.
#define FX(n) ((i32)((n) * FX_ONE))
#define FX_DEG(n) FX(n)
#define FX_DEG_360 0x1680000

// a * b: the 64-bit product shifted right by 16 (rounds toward minus infinity).
inline i32 fx_mul(i32 a, i32 b) { return (i32)(((i64)a * (i64)b) >> 16); }

// a / b: (a * 65536) / b in 64 bits, truncated toward zero; b == 0 gives 0.
inline i32 fx_div(i32 a, i32 b) { return b == 0 ? 0 : (i32)(((i64)a * 65536) / (i64)b); }

// Largest fx value whose square does not exceed a; 0 for a <= 0.
i32 fx_sqrt(i32 a);
// The same for a wider argument (up to 2^47), for lengths of raw stick vectors.
i32 fx_sqrt_wide(i64 a);

// Angle reduced into [0, 360.0).
i32 fx_wrap_deg(i32 deg);
// Sine and cosine of an fx angle in degrees, from a 91-entry quarter-wave table.
i32 fx_sin(i32 deg);
i32 fx_cos(i32 deg);

// Stick bytes from -22 to 22 read as neutral.
#define STICK_DEAD_ZONE 22
inline b32 stick_out(i32 v) { return v < -STICK_DEAD_ZONE || v > STICK_DEAD_ZONE; }

// A stick byte (-80..80) as fx: 0 inside the dead zone, else v / 80.
inline i32 stick_axis(i32 v) {
    if (!stick_out(v)) return 0;
    return (i32)((i64)v * 65536 / 80);
}

inline i32 fx_sign(i32 v) { return (v > 0) - (v < 0); }
inline i32 fx_min(i32 a, i32 b) { return a < b ? a : b; }
inline i32 fx_max(i32 a, i32 b) { return a > b ? a : b; }
inline i32 fx_clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
// A 64-bit intermediate cut back to 32 bits, saturating at +-(2^31 - 1): the
// range is symmetric so that negating a result never overflows.
inline i32 fx_sat(i64 v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF ? -0x7FFFFFFF : (i32)v); }
// |v| without overflow at the most negative value (it stays as it is).
inline i32 fx_abs(i32 v) { return v < 0 ? (i32)(0u - (u32)v) : v; }

// v moved toward target by at most step (step >= 0).
inline i32 fx_approach(i32 v, i32 target, i32 step) {
    if (v < target) return (i64)v + step >= target ? target : v + step;
    if (v > target) return (i64)v - step <= target ? target : v - step;
    return v;
}
