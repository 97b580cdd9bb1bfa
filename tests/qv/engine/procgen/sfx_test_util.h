// Shared by the sound recipe tests: a render context over a test arena with the
// lane's scratch arenas installed, and band measures of a rendered buffer.
#pragma once

#include <math.h>

#include <vector>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/rng.h"
#include "tests/support/lane_context.h"

struct SfxRig {
    TestLaneScope lane;
    Arena* arena;
    Allocator alloc;
    Rng rng;
    PgSfxRenderCtx ctx;

    explicit SfxRig(u32 seed = 720983) {
        arena = arena_create_raw(QV_MB(256), 0);
        arena_allocator(&alloc, arena);
        rng_seed(&rng, seed);
        ctx = {48000, &alloc, &rng};
    }
    ~SfxRig() { arena_destroy(arena); }
    SfxRig(const SfxRig&) = delete;
    SfxRig& operator=(const SfxRig&) = delete;
};

inline std::vector<f32> sfx_copy(const PgSfxBuffer& b) { return std::vector<f32>(b.samples, b.samples + b.count); }

// Mean energy of the samples after a Butterworth band (hp, lp, four passes of each edge).
inline f64 sfx_band_energy(const PgSfxBuffer& b, f32 hp, f32 lp) {
    std::vector<f32> s = sfx_copy(b);
    pg_sfx_hp_lp_cascade(s.data(), (u32)s.size(), b.sample_rate, hp, lp, 4, 4);
    f64 e = 0.0;
    for (f32 v : s) e += (f64)v * v;
    return e / (f64)(s.empty() ? 1 : s.size());
}

// Share of the energy in [hp, lp] hertz.
inline f64 sfx_band_share(const PgSfxBuffer& b, f32 hp, f32 lp) {
    const f64 all = sfx_band_energy(b, 0.0f, 0.0f);
    return all > 0.0 ? sfx_band_energy(b, hp, lp) / all : 0.0;
}
