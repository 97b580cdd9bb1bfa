/*
 * Produces repeatable pseudo-random numbers from state the caller owns, so equal seeds and equal
 * call sequences give equal results. Xorshift32 and PCG32 share their step and conversion helpers
 * between a tagged generator, which picks the algorithm by its kind at each draw, and bare states
 * with functions of their own. A state must be seeded before its first draw. Mulberry32 and
 * SplitMix64 stand apart as small mixing functions. Every draw changes the caller's state, except
 * in splitmix64, which keeps none.
 */
#include "qv/src/lib/rng.h"

#include <string.h>

static const u64 PCG32_STREAM1_OFFSET = 0x08F5DC87E5C07D8Aull;

// ---------------------------------------------------------------------------
// Steps shared by the tagged and bare forms

static u32 xorshift32_step(u32 x) {
    // Zero maps to zero and would repeat forever, which is why the seeding functions replace a
    // zero seed with 1. From state 1 the first result is 270369.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

static u32 pcg32_step(u64* state, u64 increment) {
    // The output is made from the state before the advance.
    u64 old = *state;
    *state = old * PCG32_MULTIPLIER + increment;
    u32 xorshifted = (u32)(((old >> 18) ^ old) >> 27);
    u32 rot = (u32)(old >> 59);
    // Rotates right by the top five state bits. The mask keeps the left shift at 0 when rot is 0,
    // since shifting a u32 by 32 is undefined.
    return (xorshifted >> rot) | (xorshifted << ((0u - rot) & 31));
}

static f32 xorshift32_to_f32(u32 x) {
    // The top 23 bits become the fraction of a float in [1, 2), and subtracting 1 gives [0, 1).
    // For x = 0x80000000 the float is 1.5 and the result 0.5.
    u32 bits = (x >> 9) | 0x3F800000u;
    f32 f;
    memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}

// The top 24 bits fit an f32 exactly, so the largest result is 16777215 / 16777216, still below 1.
static f32 pcg32_to_f32(u32 x) { return (f32)(x >> 8) * (1.0f / 16777216.0f); }

// Rejection threshold (2^32 - r) mod r, computed as (lo - hi) mod r in 32 bits.
static u32 range_threshold(u32 lo, u32 hi) { return (lo - hi) % (hi - lo); }

// ---------------------------------------------------------------------------
// Tagged generator

void rng_seed(Rng* rng, u32 seed) {
    rng->kind = RNG_KIND_XORSHIFT32;
    rng->state = seed ? seed : 1;
    rng->increment = 0;
}

void rng_init(Rng* rng, u32 kind, u64 seed) {
    memset(rng, 0, sizeof(*rng));
    rng->kind = kind;
    if (kind == RNG_KIND_XORSHIFT32) {
        // Only the low 32 bits of the seed count for this kind, so 0x100000000 acts like 0 and
        // becomes 1.
        u32 s = (u32)seed;
        rng->state = s ? s : 1;
    } else if (kind == RNG_KIND_PCG32) {
        // The same increment that pcg32_seed derives from an initseq of 1.
        rng->increment = 3;
        rng->state = seed * PCG32_MULTIPLIER + PCG32_STREAM1_OFFSET;
    }
}

u32 rng_next_u32(Rng* rng) {
    if (rng->kind == RNG_KIND_XORSHIFT32) {
        u32 x = xorshift32_step((u32)rng->state);
        rng->state = x;
        return x;
    }
    if (rng->kind == RNG_KIND_PCG32) return pcg32_step(&rng->state, rng->increment);
    return 0;
}

u64 rng_next_u64(Rng* rng) {
    // Two statements fix the order: the first draw is always the high half.
    u64 hi = rng_next_u32(rng);
    u64 lo = rng_next_u32(rng);
    return (hi << 32) | lo;
}

f32 rng_next_f32(Rng* rng) {
    if (rng->kind == RNG_KIND_XORSHIFT32) return xorshift32_to_f32(rng_next_u32(rng));
    if (rng->kind == RNG_KIND_PCG32) return pcg32_to_f32(rng_next_u32(rng));
    return 0.0f;
}

f32 rng_range_f32(Rng* rng, f32 lo, f32 hi) {
    // Two separate operations: a fused multiply-add would round differently.
    volatile f32 scaled = (hi - lo) * rng_next_f32(rng);
    return scaled + lo;
}

u32 rng_range_u32(Rng* rng, u32 lo, u32 hi) {
    // An empty or reversed range returns lo without drawing, so the state does not move.
    if (lo >= hi) return lo;
    u32 r = hi - lo;
    // Draws below the threshold are rejected so that x % r is even. For the range 0 to 10 it is 6,
    // leaving 4294967290 accepted values, a multiple of 10.
    u32 threshold = range_threshold(lo, hi);
    u32 x = rng_next_u32(rng);
    // An unknown kind always draws 0, which is below any non-zero threshold: give the lower bound.
    if (rng->kind != RNG_KIND_XORSHIFT32 && rng->kind != RNG_KIND_PCG32) return lo;
    while (x < threshold) x = rng_next_u32(rng);
    return lo + x % r;
}

// ---------------------------------------------------------------------------
// Bare states

u32 xorshift32_seed(u32* state, u32 seed) {
    *state = seed ? seed : 1;
    return *state;
}

u32 xorshift32_next(u32* state) {
    *state = xorshift32_step(*state);
    return *state;
}

f32 xorshift32_next_f32(u32* state) { return xorshift32_to_f32(xorshift32_next(state)); }

f32 xorshift32_range_f32(u32* state, f32 lo, f32 hi) {
    volatile f32 scaled = (hi - lo) * xorshift32_next_f32(state);
    return scaled + lo;
}

u32 xorshift32_range_u32(u32* state, u32 lo, u32 hi) {
    if (lo >= hi) return lo;
    u32 r = hi - lo;
    u32 threshold = range_threshold(lo, hi);
    u32 x = xorshift32_next(state);
    while (x < threshold) x = xorshift32_next(state);
    return lo + x % r;
}

void pcg32_seed(Pcg32* state, u64 initstate, u64 initseq) {
    // The increment must be odd for the full period; the shift drops the top bit of initseq.
    state->increment = (initseq << 1) | 1;
    state->state = (state->increment + initstate) * PCG32_MULTIPLIER + state->increment;
}

u32 pcg32_next(Pcg32* state) { return pcg32_step(&state->state, state->increment); }

f32 pcg32_next_f32(Pcg32* state) { return pcg32_to_f32(pcg32_next(state)); }

f32 pcg32_range_f32(Pcg32* state, f32 lo, f32 hi) {
    // The span is applied before scaling down: a draw of 0x80000000 over 10 to 20 gives 83886080,
    // then 5, then 15. The volatile steps keep each rounding separate.
    volatile f32 scaled = (f32)(pcg32_next(state) >> 8) * (hi - lo);
    volatile f32 unit = scaled * (1.0f / 16777216.0f);
    return unit + lo;
}

u32 pcg32_range_u32(Pcg32* state, u32 lo, u32 hi) {
    if (lo >= hi) return lo;
    u32 r = hi - lo;
    u32 threshold = range_threshold(lo, hi);
    u32 x = pcg32_next(state);
    while (x < threshold) x = pcg32_next(state);
    return lo + x % r;
}

// ---------------------------------------------------------------------------
// Mulberry32 and SplitMix64

void rng_mulberry32_seed(u32* state, i32 seed) { *state = (u32)seed; }

u32 rng_mulberry32(u32* state) {
    *state += MULBERRY32_INCREMENT;
    u32 t = *state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
}

f32 rng_mulberry32_f32(u32* state) { return (f32)((f64)rng_mulberry32(state) * (1.0 / 4294967296.0)); }

f64 rng_mulberry32_f64(u32* state) { return (f64)rng_mulberry32(state) * (1.0 / 4294967296.0); }

// The caller advances the sequence by adding SPLITMIX64_INCREMENT to x between calls. Each step is
// reversible, so different inputs never give the same output.
u64 splitmix64(u64 x) {
    u64 z = x + SPLITMIX64_INCREMENT;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
