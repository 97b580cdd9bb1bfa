// Small reproducible pseudo-random generators: never for secrets (use
// os_random_bytes for those).
//
//   Rng r; rng_seed(&r, 1234);                 // xorshift32
//   u32 die = rng_range_u32(&r, 1, 7);         // 1..6, unbiased
//   f32 t = rng_range_f32(&r, -1.0f, 1.0f);
//
//   u32 m; rng_mulberry32_seed(&m, seed);      // match simulation: bit-exact
//   u32 x = rng_mulberry32(&m);
//
// Every call is a pure function of the state passed in; a state belongs to one
// thread. Bare-state forms (xorshift32_*, pcg32_*) do the same arithmetic as
// the tagged Rng on a state the caller lays out itself.
#pragma once

#include "qv/src/lib/base.h"

#define RNG_KIND_XORSHIFT32 0u
#define RNG_KIND_PCG32 1u

#define PCG32_MULTIPLIER 6364136223846793005ull
#define MULBERRY32_INCREMENT 0x6D2B79F5u
#define SPLITMIX64_INCREMENT 0x9E3779B97F4A7C15ull

// Tagged generator: kind 0 xorshift32 (low 32 bits of state), 1 PCG32; any other
// kind draws 0 (ranges return their lower bound).
struct Rng {
    u32 kind;  // RNG_KIND_*
    u64 state;
    u64 increment;  // PCG32 stream increment, always odd
};

struct Pcg32 {
    u64 state;
    u64 increment;
};

// xorshift32 seeded with seed (0 becomes 1); increment 0.
void rng_seed(Rng* rng, u32 seed);
// Clears rng and seeds the given kind: xorshift32 from the low 32 bits of seed (0 becomes 1),
// PCG32 on stream 1 (increment 3); other kinds get state 0.
void rng_init(Rng* rng, u32 kind, u64 seed);
u32 rng_next_u32(Rng* rng);
// Two draws, the first in the high half.
u64 rng_next_u64(Rng* rng);
// [0, 1): 23 random bits for xorshift32, 24 for PCG32.
f32 rng_next_f32(Rng* rng);
// (hi - lo) * next_f32 + lo, one multiply and one add.
f32 rng_range_f32(Rng* rng, f32 lo, f32 hi);
// [lo, hi) without modulo bias; lo when lo >= hi (nothing drawn).
u32 rng_range_u32(Rng* rng, u32 lo, u32 hi);

// Stores seed (0 becomes 1) and returns it.
u32 xorshift32_seed(u32* state, u32 seed);
u32 xorshift32_next(u32* state);
f32 xorshift32_next_f32(u32* state);
f32 xorshift32_range_f32(u32* state, f32 lo, f32 hi);
u32 xorshift32_range_u32(u32* state, u32 lo, u32 hi);

// The published seeding: increment = 2 * initseq + 1, state = (increment + initstate) * mult + increment.
void pcg32_seed(Pcg32* state, u64 initstate, u64 initseq);
u32 pcg32_next(Pcg32* state);
f32 pcg32_next_f32(Pcg32* state);
// (output >> 8) * (hi - lo) * 2^-24 + lo.
f32 pcg32_range_f32(Pcg32* state, f32 lo, f32 hi);
u32 pcg32_range_u32(Pcg32* state, u32 lo, u32 hi);

// Mulberry32: the state is the seed itself (0 allowed). The arithmetic is bit-exact on every
// machine; the match simulation depends on it.
void rng_mulberry32_seed(u32* state, i32 seed);
u32 rng_mulberry32(u32* state);
// Output * 2^-32 in f64, rounded to f32: [0, 1], the 128 largest outputs give exactly 1.0.
f32 rng_mulberry32_f32(u32* state);
// Output * 2^-32: [0, 1).
f64 rng_mulberry32_f64(u32* state);

// SplitMix64 output function of x + 0x9E3779B97F4A7C15 (stateless).
u64 splitmix64(u64 x);
