// The game's sound synthesis: lengths, the random draws each recipe takes, the body hits' boom,
// the ringing modes' delay, the finish, silence past the last id, and reproducible variants.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/rng.h"
#include "src/vovurov/game/sfx.h"
#include "src/vovurov/game/sfx_synth.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

// Synthesis as the game runs it: each call inside a temporary scope of one arena, the result
// copied out before the scope closes. The bank recipes take their scratch from the lane.
struct SynthRig {
    TestLaneScope lane;
    TestArena arena{QV_MB(256)};
    // The state runs on from one synth call to the next, so repeated calls with the same id give
    // different takes. Tests copy it before a call to work out where it must end up.
    Rng rng;

    SynthRig() { rng_seed(&rng, 720983); }

    std::vector<f32> synth(u32 id, u32* rate = nullptr) {
        TempScope t;
        arena_temp_begin(&t, arena.arena);
        PgSfxBuffer b;
        vovurov_sfx_synth(&b, id, &arena.allocator, &arena.allocator, &rng);
        std::vector<f32> s(b.samples, b.samples + b.count);
        if (rate) *rate = b.sample_rate;
        arena_temp_end(&t);
        return s;
    }
};

// Ids 0 to 25 have four takes each and the later ones a single take, so the 32 ids make 26 * 4 + 6
// = 110 buffers.
u32 variants_of(u32 id) { return id < 26 ? 4u : 1u; }

bool is_bank(u32 id) {
    return id == SFX_SWING || id == SFX_SWING_HEAVY || id == SFX_JUMP || id == SFX_LAND || id == SFX_LAND_HEAVY;
}

// Mean square after a low-pass of four Butterworth passes at cutoff, over the mean square.
f64 share_below(std::vector<f32> s, f32 cutoff) {
    // The vector comes in by value because the cascade filters in place; the full sum must
    // therefore be taken before it runs. Both sums cover the same samples, so their ratio equals
    // the ratio of the means. An empty or silent buffer gives 0 instead of a division by zero.
    f64 all = 0.0, low = 0.0;
    for (f32 v : s) all += (f64)v * v;
    pg_sfx_hp_lp_cascade(s.data(), (u32)s.size(), SFX_SYNTH_RATE, 0.0f, cutoff, 1, 4);
    for (f32 v : s) low += (f64)v * v;
    return all > 0.0 ? low / all : 0.0;
}

TEST(VovurovSfxSynth, EverySoundHasItsLength) {
    // Seconds per id; 0 marks the bank-made ids, whose generators set their own length.
    static const f64 seconds[SFX_COUNT] = {0.4, 0.4, 0.7, 0.7, 0.5,  0.5,  0.7,  0.7, 0.4, 0.4, 0.8,
                                           0,   0,   0.4, 0.4, 1.6,  0,    0.4,  0,   0,   0.4, 0.4,
                                           0.4, 0.4, 0.4, 0.4, 0.05, 0.16, 0.16, 0.4, 0.7, 1.2};
    SynthRig rig;
    for (u32 id = 0; id < SFX_COUNT; ++id) {
        if (is_bank(id)) continue;
        u32 rate = 0;
        const std::vector<f32> s = rig.synth(id, &rate);
        // Rounding keeps an inexact decimal product from being cut to one sample short: 0.05 s
        // gives 2400 samples and 1.6 s gives 76800.
        const u32 expected = (u32)llround(seconds[id] * 48000.0);
        EXPECT_EQ(s.size(), expected) << "id " << id;
        EXPECT_EQ(sfx_synth_length(id), expected) << "id " << id;
        EXPECT_EQ(rate, 48000u) << "id " << id;
    }
    EXPECT_EQ(sfx_synth_length(SFX_UI_MOVE), 2400u);
    EXPECT_EQ(sfx_synth_length(SFX_KO), 76800u);
}

// The bank generators with the parameters the game gives them.
PgSfxBuffer bank_swing(const PgSfxRenderCtx* c) {
    // These parameters must match the game's own, as must those of the four renderers below,
    // because the test compares the buffers byte for byte.
    const PgSfxSwingParams p = {0.12f, 700.0f, 2600.0f, 0.0f};
    return pg_sfx_whoosh(c, &p);
}
PgSfxBuffer bank_swing_heavy(const PgSfxRenderCtx* c) {
    const PgSfxSwingParams p = {0.22f, 350.0f, 1600.0f, 0.0f};
    return pg_sfx_whoosh(c, &p);
}
PgSfxBuffer bank_jump(const PgSfxRenderCtx* c) {
    const PgSfxJumpParams p = {0.6f};
    return pg_sfx_jump(c, &p);
}
PgSfxBuffer bank_land(const PgSfxRenderCtx* c) {
    const PgSfxLandParams p = {2, 0.4f};
    return pg_sfx_land(c, &p);
}
PgSfxBuffer bank_land_hard(const PgSfxRenderCtx* c) {
    const PgSfxLandParams p = {2, 0.85f};
    return pg_sfx_land(c, &p);
}

TEST(VovurovSfxSynth, BankSoundsAreTheGeneratorsOwnBuffers) {
    struct Case {
        u32 id;
        PgSfxBuffer (*render)(const PgSfxRenderCtx*);
    };
    static const Case cases[] = {
        {SFX_SWING, bank_swing}, {SFX_SWING_HEAVY, bank_swing_heavy}, {SFX_JUMP, bank_jump},
        {SFX_LAND, bank_land},   {SFX_LAND_HEAVY, bank_land_hard},
    };
    SynthRig rig;
    for (const Case& c : cases) {
        // The copy has to be taken before synth moves the rig's state on, so that both renders
        // start from the same draw. Equal end states then show that the game draws nothing beyond
        // what the generator takes.
        Rng bank = rig.rng;
        const std::vector<f32> s = rig.synth(c.id);
        // The reference samples live in this scope, so every comparison with them comes before the
        // scope closes.
        TempScope t;
        arena_temp_begin(&t, rig.arena.arena);
        const PgSfxRenderCtx ctx = {48000, &rig.arena.allocator, &bank};
        const PgSfxBuffer b = c.render(&ctx);
        ASSERT_GT(b.count, 0u) << "id " << c.id;
        // Stops a length mismatch here, before memcmp could read past the shorter buffer.
        ASSERT_EQ(s.size(), b.count) << "id " << c.id;
        EXPECT_EQ(memcmp(s.data(), b.samples, b.count * sizeof(f32)), 0) << "id " << c.id << ": no game finish";
        EXPECT_EQ(bank.state, rig.rng.state) << "id " << c.id;
        arena_temp_end(&t);
    }
}

// The draws each recipe takes follow from its layers' lengths: white, pink and brown noise one
// per sample, a resonator bank's excitation 96, a body hit's pitch and each metal gain one.
TEST(VovurovSfxSynth, EachRecipeDrawsWhatItsLayersCover) {
    struct Case {
        u32 id;
        u32 draws;
    };
    // The sums are split by layer. A ringing hit draws 5 gains, 1921 for its body hit (1920 noise
    // samples and one pitch), 96 of excitation and 1440 of sweep noise, which is 0.03 s at 48000
    // Hz. A count of 0 means that the sound must leave the random state untouched.
    static const Case cases[] = {
        {SFX_HIT_LIGHT, 1920 + 1},
        {SFX_HIT_STRONG, 1920 + 1},
        {SFX_HIT_RING_LIGHT, 5 + 1921 + 96 + 1440},
        {SFX_HIT_RING_STRONG, 5 + 1921 + 96 + 1440},
        {SFX_SHIELD_HIT, 96 + 480},
        {SFX_SHIELD_HIT_HEAVY, 96 + 480},
        {SFX_SHIELD_BREAK, 24 * (4 + 96)},
        {SFX_GRAB, 2880},
        {SFX_THROW, 7200},
        {SFX_JUMP_AERIAL, 7680},
        {SFX_DASH, 4320},
        {SFX_WAVELAND, 12480},
        {SFX_TECH, 960 + 96},
        {SFX_TECH_ROLL, 960 + 96 + 9600},
        {SFX_DOWN_BOUND, 96 + 7200},
        {SFX_LEDGE_CATCH, 960 + 96},
        {SFX_UI_MOVE, 0},
        {SFX_UI_CONFIRM, 0},
        {SFX_UI_BACK, 0},
        {SFX_MATCH_READY, 960},
        {SFX_MATCH_GO, 1920},
        {SFX_MATCH_END, 14400},
    };
    SynthRig rig;
    for (const Case& c : cases) {
        // Starting from the rig's current state makes each case independent of the ones before it.
        // Comparing states counts the draws, which relies on each draw moving the state by one
        // step, whatever its kind.
        Rng expected = rig.rng;
        for (u32 i = 0; i < c.draws; ++i) rng_next_u32(&expected);
        rig.synth(c.id);
        EXPECT_EQ(rig.rng.state, expected.state) << "id " << c.id;
    }
}

TEST(VovurovSfxSynth, OnlyTheHeavierBodyHitsBoom) {
    SynthRig rig;
    // Indexed by class; the loop needs the four hit ids to be consecutive from SFX_HIT_LIGHT.
    f64 share[4];
    // Below 55 Hz: under the lowest partial of every class, on the boom's glide to 38 Hz.
    for (u32 c = 0; c < 4; ++c) share[c] = share_below(rig.synth(SFX_HIT_LIGHT + c), 55.0f);
    EXPECT_LT(share[0], 0.008);
    EXPECT_LT(share[1], 0.008);
    EXPECT_GT(share[2], 0.015);
    EXPECT_GT(share[3], 0.015);
}

// Builds each hit twice from one random state, once whole and once from its other layers, so that
// the difference between the buffers is the modes alone.
TEST(VovurovSfxSynth, RingingModesSoundFromOneMillisecondOn) {
    TestArena arena;
    for (u32 c = 0; c < 4; ++c) {
        const u32 n = sfx_synth_length(SFX_HIT_RING_LIGHT + c);
        std::vector<f32> ringing(n, 0.0f), plain(n, 0.0f), strike(96);
        Rng a, b;
        rng_seed(&a, 99 + c);
        // Copied after seeding and before the first render, or the two noise streams would not
        // line up.
        b = a;
        const SfxLayerOut with = {ringing.data(), n, &arena.allocator, &a};
        sfx_hit_blade(&with, c);
        // The same hit without its modes: the five gains and the excitation still drawn.
        const SfxLayerOut without = {plain.data(), n, &arena.allocator, &b};
        // The draws must follow the blade's own order: a missing gain here would shift all the
        // noise after it and the buffers would differ from the start.
        for (u32 k = 0; k < 5; ++k) rng_next_f32(&b);
        sfx_hit_body(&without, c, 1.0f);
        // The strike is not mixed into plain; filling it moves the state on by 96 so that the
        // sweep noise below gets the same values in both renders.
        pg_sfx_noise_fill(strike.data(), 96, PG_SFX_NOISE_WHITE, &b);
        sfx_layer_sweep_noise(&without, 0.0f, 0.03f, 6000.0f, 2000.0f, 1.2f, 0.8f, 0.002f);
        EXPECT_EQ(a.state, b.state) << "class " << c;
        // 48 samples are the first millisecond. Exact equality is possible because both buffers
        // have received the same layers up to there.
        for (u32 i = 0; i < 48; ++i) ASSERT_EQ(ringing[i], plain[i]) << "class " << c << " sample " << i;
        f64 ring = 0.0;
        for (u32 i = 48; i < 48 + 4800; ++i) ring += fabs((f64)ringing[i] - plain[i]);
        EXPECT_GT(ring / 4800.0, 1e-3) << "class " << c;
    }
}

// What the finish must do, in plain loops.
std::vector<f32> finish_reference(std::vector<f32> s) {
    f32 x1 = 0.0f, y1 = 0.0f;
    for (f32& v : s) {
        // A constant input dies away: 0.4, 0.4 gives 0.4, then 0.99 * 0.4 = 0.396. x1 must keep
        // the unfiltered sample, since v is overwritten in place.
        const f32 y = v - x1 + 0.99f * y1;
        x1 = v;
        y1 = y;
        v = y;
    }
    const size_t n = s.size();
    // k counts back from the end, so the last sample is multiplied by 0. A buffer shorter than the
    // fade starts partway up the ramp: with 100 samples the first is scaled by 99/240.
    for (size_t k = 0; k < 240 && k < n; ++k) s[n - 1 - k] *= (f32)k / 240.0f;
    for (f32& v : s) {
        const f32 m = fabsf(v);
        // Magnitudes up to 0.66 pass unbent and larger ones approach 1: an input of 1.0 gives
        // about 0.919, then about 0.905 after the final gain. The curve is not linear, so fading
        // after it would give other values.
        if (m > 0.66f) v = copysignf(0.66f + 0.34f * tanhf((m - 0.66f) / 0.34f), v);
        v *= 0.985f;
    }
    return s;
}

TEST(VovurovSfxSynth, TheFinishBlocksDcFadesAndLimits) {
    // One length is longer than the 240-sample fade and one is shorter.
    for (u32 n : {1000u, 100u}) {
        std::vector<f32> s(n);
        Rng r;
        rng_seed(&r, 5);
        // The 0.4 offset exercises the DC blocker, and the jump of 2 at every 50th sample pushes
        // the signal into the limiter.
        for (u32 i = 0; i < n; ++i) s[i] = 0.4f + 1.5f * (rng_next_f32(&r) - 0.5f) + (i % 50 == 0 ? 2.0f : 0.0f);
        const std::vector<f32> want = finish_reference(s);
        sfx_synth_finish(s.data(), n);
        for (u32 i = 0; i < n; ++i) ASSERT_NEAR(s[i], want[i], 2e-6f) << "n " << n << " sample " << i;
        EXPECT_EQ(s[n - 1], 0.0f);
    }
    SynthRig rig;
    const std::vector<f32> move = rig.synth(SFX_UI_MOVE);
    ASSERT_EQ(move.size(), 2400u);
    // Without this check a silent buffer would pass the fade bound below.
    EXPECT_GT(pg_sfx_peak(move.data(), 2400), 0.2f);
    for (u32 k = 0; k < 240; ++k) ASSERT_LE(fabsf(move[2399 - k]), (f32)k / 240.0f) << "k " << k;
    EXPECT_EQ(move[2399], 0.0f);
}

TEST(VovurovSfxSynth, IdsPastTheTableAreSilence) {
    SynthRig rig;
    // 32 is the first id past the table, whose last is 31. Both ids fall back to 19200 samples, or
    // 0.4 s.
    for (u32 id : {32u, 1000u}) {
        const Rng before = rig.rng;
        const std::vector<f32> s = rig.synth(id);
        ASSERT_EQ(s.size(), 19200u);
        for (f32 v : s) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(rig.rng.state, before.state);
    }
}

TEST(VovurovSfxSynth, LayersPastTheEndAddNothingAndDrawNothing) {
    TestArena arena;
    std::vector<f32> s(480, 0.0f);
    Rng r;
    rng_seed(&r, 3);
    const Rng before = r;
    const SfxLayerOut o = {s.data(), 480, &arena.allocator, &r};
    const f32 f = 1000.0f, d = 0.1f, g = 1.0f;
    // The buffer holds 10 ms, so a start of 0.01 s falls on sample 480, the first one past the
    // end.
    sfx_layer_noise(&o, 0.01f, 0.1f, 100.0f, 4000.0f, 1.0f, 0.1f, PG_SFX_NOISE_WHITE);
    sfx_layer_sweep_noise(&o, 0.02f, 0.1f, 500.0f, 900.0f, 1.0f, 1.0f, 0.01f);
    sfx_layer_modes(&o, 0.01f, &f, &d, &g, 1, 1.0f);
    sfx_layer_tone(&o, 0.01f, 0.1f, 440.0f, 440.0f, PG_SFX_WAVE_SINE, 1.0f, 0.001f, 0.1f);
    EXPECT_EQ(r.state, before.state);
    for (f32 v : s) ASSERT_EQ(v, 0.0f);
    // A layer that starts inside covers only what is left of the buffer.
    sfx_layer_noise(&o, 0.009f, 0.1f, 100.0f, 4000.0f, 1.0f, 0.1f, PG_SFX_NOISE_WHITE);
    // A start of 0.009 s is sample 432, which leaves 48 of the layer's 4800 samples, so 48 draws
    // are expected and not 4800.
    Rng expected = before;
    for (u32 i = 0; i < 48; ++i) rng_next_u32(&expected);
    EXPECT_EQ(r.state, expected.state);
    for (u32 i = 0; i < 432; ++i) ASSERT_EQ(s[i], 0.0f);
    EXPECT_GT(pg_sfx_peak(s.data() + 432, 48), 0.0f);
}

TEST(VovurovSfxSynth, TheSameSeedGivesTheSameSetAndVariantsDiffer) {
    std::vector<std::vector<f32>> sets[2];
    for (auto& set : sets) {
        // A fresh rig for each set restarts the seed. The order of ids and variants matters too,
        // since each sound starts where the last one left the state.
        SynthRig rig;
        for (u32 id = 0; id < SFX_COUNT; ++id) {
            for (u32 v = 0; v < variants_of(id); ++v) set.push_back(rig.synth(id));
        }
    }
    ASSERT_EQ(sets[0].size(), 110u);
    for (size_t i = 0; i < 110; ++i) {
        ASSERT_EQ(sets[0][i].size(), sets[1][i].size());
        ASSERT_FALSE(sets[0][i].empty()) << "voice " << i;
        EXPECT_EQ(memcmp(sets[0][i].data(), sets[1][i].data(), sets[0][i].size() * sizeof(f32)), 0) << "voice " << i;
        for (f32 v : sets[0][i]) ASSERT_TRUE(isfinite(v) && fabsf(v) <= 1.0f) << "voice " << i;
    }
    for (u32 id = 0; id < 26; ++id) {
        for (u32 v = 0; v + 1 < 4; ++v) {
            // The index id * 4 + v holds only while every earlier id has four takes, hence the
            // limit of 26: id 3, variant 2 is buffer 14.
            const std::vector<f32>& x = sets[0][id * 4 + v];
            const std::vector<f32>& y = sets[0][id * 4 + v + 1];
            // Differing sizes already count as different, and testing them first keeps memcmp
            // within both buffers.
            EXPECT_TRUE(x.size() != y.size() || memcmp(x.data(), y.data(), x.size() * sizeof(f32)) != 0)
                << "id " << id << " variants " << v << " and " << v + 1;
        }
    }
}

}  // namespace
