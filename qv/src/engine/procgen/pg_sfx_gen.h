// Self-contained sound generators: a struck object rendered from a table of resonant modes,
// and an endless ambience bed of low-passed noise with a slow swell and sparse sine pings.
//
//   PgSfxModes m = {}; m.count = 2; m.modes[0] = {220, 0.8f, 1}; m.modes[1] = {-880, 0.3f, 0.5f};
//   pg_sfx_modal_strike(buf, n, 48000, &m, 1.0f, 0.8f, &rng);   // rng advances by the burst
//
//   PgSfxAmbience amb;
//   pg_sfx_ambience_init(&amb, 48000, seed);
//   pg_sfx_ambience_render(&amb, block, 512);   // block after block, without seams
//
// Both work on caller-owned memory only; an ambience state belongs to one thread at a time.
#pragma once

#include "qv/src/engine/procgen/pg_sfx_dsp.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/rng.h"

#define PG_SFX_MODES_MAX 32u
#define PG_SFX_AMBIENCE_PINGS 4u

struct PgSfxMode {
    f32 freq;       // hertz; negative: an absolute frequency that ignores the pitch factor
    f32 decay;      // seconds to fall by 60 dB
    f32 amplitude;  // linear; modes 0..2 take the position weights instead
};

struct PgSfxModes {
    u32 count;  // modes in use; only the first 32 are read
    PgSfxMode modes[PG_SFX_MODES_MAX];
    f32 brightness;  // 0..1 (clamped): colour of the excitation and overall level
    f32 position;    // 0..1 (clamped): where the object is struck
};

struct PgSfxPing {
    f32 freq;       // hertz
    f32 phase;      // radians
    f32 amplitude;
    f32 decay;      // seconds
    f32 age;        // seconds
    u32 active;
};

struct PgSfxAmbience {
    u32 sample_rate;      // 0 = default 48000
    Rng rng;
    PgSfxBiquad lowpass;  // a 620 Hz low-pass is designed when b0 is 0
    f32 swell_phase;      // [0, 1)
    f32 gain;             // level of the noise bed; 0 or less = default 0.25
    f32 ping_rate;        // average pings per second; 0 or less = default 0.8
    PgSfxPing pings[PG_SFX_AMBIENCE_PINGS];
    f32 dc_in, dc_out;    // DC blocker: previous input and output
};

// Clears dst and renders a strike into it. Nothing further for a null or empty table, a null
// generator or count 0; otherwise rng advances by the burst length (trunc(0.003 rate) + 1 draws).
void pg_sfx_modal_strike(f32* dst, u32 count, u32 rate, const PgSfxModes* modes, f32 pitch, f32 gain, Rng* rng);
// Burst low-pass cutoff for a brightness: 700 * 4^b, within [200, 0.45 rate].
f32 pg_sfx_strike_cutoff(f32 brightness, u32 rate);
// Output level factor for a brightness: 1.8 b + 0.1 (b clamped to 0..1).
f32 pg_sfx_strike_level(f32 brightness);

// Zeroes the state, sets the rate (0 = 48000), seeds rng as xorshift32 (seed 0 = 1), designs the
// 620 Hz low-pass.
void pg_sfx_ambience_init(PgSfxAmbience* a, u32 rate, u64 seed);
// Renders the next count samples into dst (overwriting); null state or buffer: nothing.
void pg_sfx_ambience_render(PgSfxAmbience* a, f32* dst, u32 count);
