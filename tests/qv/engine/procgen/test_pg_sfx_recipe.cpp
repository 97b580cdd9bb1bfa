/*
 * Checks the building blocks that the sound recipes share: limiter, resonant modes, noise bursts,
 * glides, filters, envelopes, delay, keys, the finishing stage, hashes and mode presets. Most
 * tests feed a small hand-made signal and compare with values that can be worked out on paper.
 * Where a block draws noise, the generator state is compared as well, because an extra draw would
 * change everything rendered after it.
 */
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/rng.h"

namespace {

TEST(PgSfxToolkit, SoftLimitBendsAboveTheKneeAndNeverPassesTheCeiling) {
    std::vector<f32> s = {0.5f, 1.0f, -1.0f, 0.66f, 1e6f, -1e6f, 0.0f};
    pg_sfx_soft_limit(s.data(), (u32)s.size());
    // Up to the knee at 0.66 the limiter only scales: 0.5 * 0.985 = 0.4925. Above it the curve
    // bends, and the value expected for 1.0 equals 0.985 * (0.66 + 0.34 * tanh(1)) = 0.9052.
    EXPECT_NEAR(s[0], 0.4925f, 1e-6f);
    EXPECT_NEAR(s[1], 0.9052f, 1e-4f);
    EXPECT_NEAR(s[2], -0.9052f, 1e-4f);
    EXPECT_NEAR(s[3], 0.66f * 0.985f, 1e-6f);
    EXPECT_FLOAT_EQ(s[4], 0.985f);
    EXPECT_FLOAT_EQ(s[5], -0.985f);
    EXPECT_EQ(s[6], 0.0f);
}

TEST(PgSfxToolkit, ModesOutsideTheRangeOrWithoutGainAreSkipped) {
    const u32 rate = 48000, n = 4800;
    std::vector<f32> exc(n, 0.0f), scratch(n), out(n, 0.0f);
    exc[0] = 1.0f;
    // Both limits are exclusive: 0.22 * 48000 = 10560 and 20 are themselves skipped, as is 15. The
    // two modes at 1000 are in range but lack gain or decay.
    const f32 freqs[] = {0.22f * 48000.0f, 20.0f, 1000.0f, 1000.0f, 15.0f};
    const f32 gains[] = {1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    const f32 decays[] = {0.1f, 0.1f, 0.1f, 0.0f, 0.1f};
    pg_sfx_add_modes(out.data(), exc.data(), scratch.data(), n, rate, freqs, gains, decays, 5);
    for (f32 v : out) ASSERT_EQ(v, 0.0f);
    const f32 f1[] = {1000.0f, 2500.0f}, g1[] = {0.5f, 0.25f}, d1[] = {0.1f, 0.05f};
    // A count of 1 leaves the second mode out. The call adds to the buffer, so the 0.5 peak relies
    // on the zeros checked just before.
    pg_sfx_add_modes(out.data(), exc.data(), scratch.data(), n, rate, f1, g1, d1, 1);
    EXPECT_NEAR(pg_sfx_peak(out.data(), n), 0.5f, 1e-6f);  // each mode at its own peak times its gain
    std::vector<f32> silent(n, 0.0f), none(n, 0.0f);
    // Silent excitation gives a mode a peak of 0, so scaling by that peak must not turn the output
    // into NaN, which would fail the comparison with 0.
    pg_sfx_add_modes(none.data(), silent.data(), scratch.data(), n, rate, f1, g1, d1, 2);
    for (f32 v : none) ASSERT_EQ(v, 0.0f);
}

TEST(PgSfxToolkit, NoiseBurstDrawsOnlyWhatItWrites) {
    const u32 rate = 48000, n = 48000;
    std::vector<f32> s(n, 0.0f);
    Rng r, ref;
    rng_seed(&r, 7);
    ref = r;
    pg_sfx_add_noise_burst(s.data(), n, rate, 2.0f, 0.001f, 0.01f, 1.0f, &r);  // starts past the end
    EXPECT_EQ(r.state, ref.state);
    for (f32 v : s) ASSERT_EQ(v, 0.0f);
    pg_sfx_add_noise_burst(s.data(), n, rate, 0.5f, 0.001f, 0.01f, 1.0f, &r);
    u32 first = n, last = 0;
    // Finds the first and last nonzero samples; first stays n if nothing was written, so the upper
    // bound on last alone would not notice silence.
    for (u32 i = 0; i < n; ++i) {
        if (s[i] != 0.0f) {
            first = i < first ? i : first;
            last = i;
        }
    }
    EXPECT_GE(first, 24000u);
    // -100 dB after 10 ms of decay is about 16.7 ms past the attack: the burst stops there.
    EXPECT_LT(last, 24000u + 48u + 820u);
    EXPECT_GT(last, 24000u + 48u + 780u);
    u32 draws = 0;
    // Steps the copy until it meets the used generator, which counts the draws. The bound of n
    // ends the loop if the states never meet.
    while (ref.state != r.state && draws < n) {
        rng_next_f32(&ref);
        draws++;
    }
    // One draw per sample from 24000 on: if last is 24848, then 848 to 850 draws pass.
    EXPECT_LE(draws, last - 24000u + 2u);
    EXPECT_GE(draws, last - 24000u);
    // A burst without decay or without gain must return before drawing, so the state saved here
    // has to survive both calls.
    Rng z = r;
    pg_sfx_add_noise_burst(s.data(), n, rate, 0.0f, 0.001f, 0.0f, 1.0f, &r);
    pg_sfx_add_noise_burst(s.data(), n, rate, 0.0f, 0.001f, 0.01f, 0.0f, &r);
    EXPECT_EQ(z.state, r.state);
}

// Measures samples from (inclusive) to to (exclusive). It needs from < to, as the unsigned
// difference would wrap, and it assumes a rate of 48000.
f32 crossing_hz(const std::vector<f32>& s, u32 from, u32 to) {
    PgSfxLevels l;
    pg_sfx_measure(&l, s.data() + from, to - from, 48000);
    return l.crossing_rate;
}

TEST(PgSfxToolkit, GlideToneHoldsOrJumpsAsItsEndsSay) {
    const u32 n = 9600;
    std::vector<f32> hold(n, 0.0f), jump(n, 0.0f), glide(n, 0.0f);
    // An end frequency of 0 means no glide, so the tone holds 500 despite the glide time. A glide
    // time of 0 means the end frequency applies from the start.
    pg_sfx_add_glide_tone(hold.data(), n, 48000, 0.0f, 500.0f, 0.0f, 0.05f, 1.0f, 0.001f, 1.0f, PG_SFX_WAVE_SINE);
    pg_sfx_add_glide_tone(jump.data(), n, 48000, 0.0f, 500.0f, 2000.0f, 0.0f, 1.0f, 0.001f, 1.0f, PG_SFX_WAVE_SINE);
    pg_sfx_add_glide_tone(glide.data(), n, 48000, 0.0f, 500.0f, 2000.0f, 0.1f, 1.0f, 0.001f, 1.0f, PG_SFX_WAVE_SINE);
    EXPECT_NEAR(crossing_hz(hold, 100, 4800), 500.0f, 15.0f);
    EXPECT_NEAR(crossing_hz(jump, 100, 4800), 2000.0f, 20.0f);
    // Ten milliseconds hold only about six cycles, so one crossing more or less matters, hence the
    // wide tolerance.
    EXPECT_NEAR(crossing_hz(glide, 0, 480), 560.0f, 80.0f);    // near the start frequency
    EXPECT_NEAR(crossing_hz(glide, 4800, n), 2000.0f, 20.0f);  // the glide is over after 0.1 s
    std::vector<f32> late(n, 0.0f);
    // The start, 0.5 * 48000 = 24000, lies past the 9600 samples, so nothing may be written.
    pg_sfx_add_glide_tone(late.data(), n, 48000, 0.5f, 500.0f, 0.0f, 0.0f, 1.0f, 0.001f, 1.0f, PG_SFX_WAVE_SINE);
    for (f32 v : late) ASSERT_EQ(v, 0.0f);
    f32 phase = 0.9f;
    // The phase moves by 1 / 4 first and the wave is read afterwards: 0.9 + 0.25 wraps to 0.15.
    // The saw then reads 2 * 0.4 - 1 = -0.2 and the triangle 4 * |0.65 - 0.5| - 1 = -0.4.
    EXPECT_EQ(pg_sfx_osc_step(&phase, 4, 1.0f, PG_SFX_WAVE_SQUARE), 1.0f);
    EXPECT_NEAR(phase, 0.15f, 1e-6f);
    EXPECT_NEAR(pg_sfx_osc_step(&phase, 4, 1.0f, PG_SFX_WAVE_SAW), -0.2f, 1e-6f);
    EXPECT_NEAR(pg_sfx_osc_step(&phase, 4, 1.0f, PG_SFX_WAVE_TRIANGLE), -0.4f, 1e-5f);
}

TEST(PgSfxToolkit, CascadeBelowTwentyHertzLeavesTheBufferAlone) {
    Rng r;
    rng_seed(&r, 3);
    std::vector<f32> s(1000);
    pg_sfx_noise_fill(s.data(), 1000, PG_SFX_NOISE_WHITE, &r);
    std::vector<f32> t = s;
    // A cutoff of exactly 20 already counts as off, for both filters, even with two stages
    // requested. The bytes must match, so not even rounding is allowed.
    pg_sfx_hp_lp_cascade(t.data(), 1000, 48000, 20.0f, 20.0f, 2, 2);
    EXPECT_EQ(0, memcmp(s.data(), t.data(), 1000 * sizeof(f32)));
    pg_sfx_hp_lp_cascade(t.data(), 1000, 48000, 0.0f, 1000.0f, 0, 3);
    // White noise changes sign at about every second sample, roughly 12000 hertz on this scale, so
    // a value below 2000 shows that the low-pass ran.
    EXPECT_LT(crossing_hz(t, 0, 1000), 2000.0f);
}

TEST(PgSfxToolkit, FadeTailAndEnvelopeValues) {
    std::vector<f32> s(10, 1.0f);
    pg_sfx_fade_tail(s.data(), 10, 48000, 0.0f);  // the whole buffer
    EXPECT_EQ(s[0], 1.0f);
    // The gain falls as a square: the last of ten samples gets (1 - 9 / 10)^2 = 0.01, so the fade
    // ends close to zero but not at it.
    EXPECT_FLOAT_EQ(s[9], 0.01f);
    std::vector<f32> t(100, 1.0f);
    pg_sfx_fade_tail(t.data(), 100, 1000, 0.01f);  // the last 10
    EXPECT_EQ(t[89], 1.0f);
    EXPECT_FLOAT_EQ(t[90], 1.0f);
    // Ten samples are faded, 90 to 99, and number 95 is halfway: 0.5^2 = 0.25.
    EXPECT_FLOAT_EQ(t[95], 0.25f);
    EXPECT_EQ(pg_sfx_env_at(0.0f, 0.01f, 0.1f), 0.0f);
    // The attack is a square as well, (0.005 / 0.01)^2 = 0.25. One decay time after the attack the
    // level is 1e-3, that is -60 dB.
    EXPECT_FLOAT_EQ(pg_sfx_env_at(0.005f, 0.01f, 0.1f), 0.25f);
    EXPECT_NEAR(pg_sfx_env_at(0.11f, 0.01f, 0.1f), 1e-3f, 1e-6f);
    EXPECT_EQ(pg_sfx_env_at(0.02f, 0.01f, 0.0f), 0.0f);
    // 0.0001 * 48000 is under 5 samples, so the minimum of 64 applies.
    EXPECT_EQ(pg_sfx_samples_for(48000, 0.0001f), 64u);
    EXPECT_EQ(pg_sfx_samples_for(48000, 0.5f), 24000u);
}

TEST(PgSfxToolkit, DcBlockerDelayAndKeys) {
    std::vector<f32> s(2000, 0.5f);
    PgSfxDcBlocker dc = {};
    pg_sfx_dc_block(&dc, s.data(), 2000);
    EXPECT_EQ(s[0], 0.5f);
    EXPECT_LT(fabsf(s[1999]), 1e-6f);
    // The last input stays in the state, so a following block can continue without a step.
    EXPECT_EQ(dc.x1, 0.5f);
    f32 line[2] = {};
    // Two samples of delay with feedback 0.5: the impulse comes back at the third call and,
    // halved, at the fifth. A delay without a line returns its input.
    PgSfxDelay d = {line, 2, 0, 0.5f};
    EXPECT_EQ(pg_sfx_delay_process(&d, 1.0f), 0.0f);
    EXPECT_EQ(pg_sfx_delay_process(&d, 0.0f), 0.0f);
    EXPECT_EQ(pg_sfx_delay_process(&d, 0.0f), 1.0f);
    EXPECT_EQ(pg_sfx_delay_process(&d, 0.0f), 0.0f);
    EXPECT_EQ(pg_sfx_delay_process(&d, 0.0f), 0.5f);
    PgSfxDelay none = {};
    EXPECT_EQ(pg_sfx_delay_process(&none, 0.25f), 0.25f);
    EXPECT_EQ(pg_sfx_fmix64(0), 0u);
    EXPECT_EQ(pg_sfx_fmix64(1), 0xB456BCFC34C2CB2Cull);  // the published finaliser of 1
    // The mix of 0 is 0, and setting the low bit makes it 1, so a key is never zero.
    EXPECT_EQ(pg_sfx_key(0, 0, 0), 1u);
    EXPECT_NE(pg_sfx_key(1, 5, 0), pg_sfx_key(1, 5, 1));
    EXPECT_NE(pg_sfx_key(1, 5, 0), pg_sfx_key(2, 5, 0));
    EXPECT_EQ(pg_sfx_key(3, 77, 2) & 1u, 1u);
    // For 3 and 2 the tag is (3 << 8) ^ 2 = 0x302, placed in the top 16 bits and combined with the
    // multiplied 77 before mixing.
    EXPECT_EQ(pg_sfx_key(3, 77, 2), pg_sfx_fmix64((77ull * 0x9E3779B97F4A7C15ull) ^ (((3ull << 8) ^ 2ull) << 48)) | 1u);
}

TEST(PgSfxToolkit, FinishSetsTheLoudnessUnderTheCeiling) {
    Rng r;
    rng_seed(&r, 11);
    std::vector<f32> s(4800);
    pg_sfx_noise_fill(s.data(), 4800, PG_SFX_NOISE_PINK, &r);
    // The added offset gives the finishing stage a constant part to remove; the dc check below
    // depends on it.
    for (f32& v : s) v += 0.3f;
    PgSfxBuffer b = {s.data(), 4800, 48000};
    pg_sfx_finish(&b, 0.088f);
    PgSfxLevels l;
    pg_sfx_measure(&l, s.data(), 4800, 48000);
    EXPECT_LE(l.peak, 0.985f);
    // The level is set before the limiter, whose factor still applies: 0.088 * 0.985 = 0.0867. The
    // limit-first variant sets the level last and so reaches 0.05 itself.
    EXPECT_NEAR(l.rms, 0.088f * 0.985f, 0.01f);
    EXPECT_LT(fabsf(l.dc), 0.01f);
    pg_sfx_finish_limit_first(&b, 0.05f);
    pg_sfx_measure(&l, s.data(), 4800, 48000);
    EXPECT_NEAR(l.rms, 0.05f, 1e-3f);
    EXPECT_EQ(pg_sfx_jitter(&r, 0.0f), 1.0f);
    for (int i = 0; i < 100; ++i) {
        const f32 j = pg_sfx_jitter(&r, 0.2f);
        ASSERT_GE(j, 0.8f);
        ASSERT_LT(j, 1.2f);
    }
    EXPECT_EQ(pg_sfx_or_positive(0.0f, 2.0f), 2.0f);
    EXPECT_EQ(pg_sfx_or_positive(0.5f, 2.0f), 0.5f);
}

}  // namespace

TEST(PgSfxHashes, KnownValuesRangesAndDirections) {
    struct Pcg {
        u32 in, out;
    };
    const Pcg pcg[] = {{0u, 0x07BB2FE2u}, {1u, 0xA8BEEA3Cu}, {0xFFFFFFFFu, 0xE62A4902u}, {12345u, 0xF45EAD0Eu}};
    for (const Pcg& c : pcg) EXPECT_EQ(pg_sfx_pcg_hash(c.in), c.out) << c.in;

    // The 24-bit results, scaled by 2^-24 (exact in single precision).
    struct Two {
        u32 a, b, bits;
    };
    const Two two[] = {{0, 0, 1073654u}, {1, 2, 5307528u}, {0xFFFFFFFFu, 7, 1291750u}};
    // Exact equality works because 24 bits fit a float's precision. The largest result is (2^24 -
    // 1) / 2^24, still below 1, whereas a full 32-bit value could round up to 1.
    for (const Two& c : two) EXPECT_EQ(pg_sfx_hash2_01(c.a, c.b), (f32)c.bits / 16777216.0f) << c.a << " " << c.b;
    struct Four {
        u32 a, b, c, d, bits;
    };
    const Four four[] = {{0, 0, 0, 0, 506671u}, {1, 2, 3, 4, 5014640u}, {0xFFFFFFFFu, 0, 0, 0, 15421498u}};
    for (const Four& c : four) EXPECT_EQ(pg_sfx_hash4_01(c.a, c.b, c.c, c.d), (f32)c.bits / 16777216.0f) << c.a;

    // Over many seeds: values stay in [0, 1), directions are unit vectors and cover both
    // hemispheres, and the argument order matters.
    f32 lowest_y = 1, highest_y = -1;
    for (u32 i = 0; i < 4096; ++i) {
        const f32 u = pg_sfx_hash4_01(i, i * 7u, i >> 3, 99u), v = pg_sfx_hash2_01(i, ~i);
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
        const vec3 dir = pg_sfx_hash_direction(i, 1, 2, 3);
        EXPECT_NEAR(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z, 1.0f, 1e-5f) << i;
        lowest_y = dir.y < lowest_y ? dir.y : lowest_y;
        highest_y = dir.y > highest_y ? dir.y : highest_y;
    }
    EXPECT_LT(lowest_y, -0.9f);
    EXPECT_GT(highest_y, 0.9f);
    EXPECT_NE(pg_sfx_hash4_01(1, 2, 3, 4), pg_sfx_hash4_01(2, 1, 3, 4));
}

TEST(PgSfxModePresets, PresetsFillFourModesUnknownOnesStayZero) {
    struct Case {
        u32 preset;
        f32 ratio3, decay0, gain1, d, e;
    };
    const Case cases[] = {
        {0, -2443.0f, 0.9996f, 0.01f, 0.429688f, 0.445312f},
        {2, -3725.0f, 0.999f, 0.05f, 0.609375f, 0.359375f},
        {7, -3960.0f, 0.9996f, 0.01f, 0.453125f, 0.453125f},
        {8, 1.729f, 0.999f, 0.03f, 0.390625f, 0.570312f},
    };
    for (const Case& c : cases) {
        PgSfxModePreset p;
        // Bytes of 0xFF turn every float into a NaN, so a field that the call forgets to set fails
        // its comparison.
        memset(&p, 0xFF, sizeof p);
        ASSERT_EQ(pg_sfx_mode_preset_init(&p, c.preset), &p);
        EXPECT_EQ(p.mode_count, 4u) << c.preset;
        EXPECT_EQ(p.modes[0].ratio, 1.0f);
        EXPECT_EQ(p.modes[3].ratio, c.ratio3);
        EXPECT_NEAR(p.modes[0].log_decay, logf(c.decay0), 1e-7f) << c.preset;
        EXPECT_LT(p.modes[0].log_decay, 0.0f);
        EXPECT_EQ(p.modes[1].gain, c.gain1);
        EXPECT_EQ(p.d, c.d);
        EXPECT_EQ(p.e, c.e);
        for (f32 s : p.state) EXPECT_EQ(s, 0.0f);
    }
    // Preset 8 is filled and 9 is not, so this list starts right at the limit. The memcmp requires
    // the whole struct to be cleared, not just the mode count.
    for (u32 unknown : {9u, 100u, 0xFFFFFFFFu}) {
        PgSfxModePreset p;
        memset(&p, 0xFF, sizeof p);
        pg_sfx_mode_preset_init(&p, unknown);
        const PgSfxModePreset zero = {};
        EXPECT_EQ(memcmp(&p, &zero, sizeof p), 0) << unknown;
    }
}
