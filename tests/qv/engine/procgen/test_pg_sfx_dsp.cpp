/*
 * Tests the sound building blocks one at a time: sample conversion, level measurement, mixing,
 * normalising, envelopes, filters, oscillators, noise and soft clipping. Most cases fill a short
 * buffer with values whose result can be worked out by hand. Filters and oscillators are instead
 * judged by peak, rms and crossing rate over a longer run, often through pg_sfx_measure, which has
 * its own case here. Inputs that are zero, out of range, NaN or infinite appear throughout,
 * because the functions are expected to clamp or replace them.
 */
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/pg_sfx_dsp.h"
#include "qv/src/lib/rng.h"

namespace {

const f32 kInf = INFINITY;

TEST(PgSfxDsp, ToS16RoundsHalfAwayAndClampsSymmetrically) {
    // Full scale is 32767 in both directions, so 0.25 gives 8191.75, rounded to 8192, and -1 gives
    // -32767. NaN becomes 0, while an infinity clamps like any other large value.
    const f32 in[] = {1.5f, -1.0f, 0.25f, -0.25f, 0.0f, -1.5f, NAN, 1.0f, -INFINITY};
    const i16 want[] = {32767, -32767, 8192, -8192, 0, -32767, 0, 32767, -32767};
    i16 out[9] = {};
    pg_sfx_to_s16(in, 9, out);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << i;
    // The blocked body and the tail agree.
    std::vector<f32> many(19);
    for (u32 i = 0; i < many.size(); ++i) many[i] = in[i % 9];
    std::vector<i16> got(19);
    pg_sfx_to_s16(many.data(), 19, got.data());
    for (u32 i = 0; i < 19; ++i) EXPECT_EQ(got[i], want[i % 9]) << i;
}

TEST(PgSfxDsp, MeasureCountsBadSamplesInTheMeanButNotInThePeak) {
    const f32 s[] = {0.0f, 0.5f, -0.5f, kInf, 0.5f};
    PgSfxLevels l;
    // The infinite sample counts as 0 but stays in the divisor: dc is 0.5 / 5 = 0.1 and rms is
    // sqrt(0.75 / 5) = 0.3873. Two crossings make one cycle, so 3 crossings in 5 samples at rate 4
    // give 1.5 / 1.25 = 1.2 Hz.
    pg_sfx_measure(&l, s, 5, 4);
    EXPECT_FLOAT_EQ(l.peak, 0.5f);
    EXPECT_EQ(l.bad, 1u);
    EXPECT_NEAR(l.crossing_rate, 1.2f, 1e-6f);
    EXPECT_NEAR(l.dc, 0.1f, 1e-7f);
    EXPECT_NEAR(l.rms, 0.3873f, 1e-4f);
    // A finite value can be bad too: 2e30 is counted along with the NaN and kept out of the peak.
    const f32 n[] = {NAN, 2e30f, 0.25f};
    pg_sfx_measure(&l, n, 3, 48000);
    EXPECT_EQ(l.bad, 2u);
    EXPECT_FLOAT_EQ(l.peak, 0.25f);
    // An empty buffer must overwrite the levels left from the previous call with zeros.
    pg_sfx_measure(&l, s, 0, 4);
    EXPECT_EQ(l.peak, 0.0f);
    EXPECT_EQ(l.bad, 0u);
    // The alias keeps the same arithmetic.
    PgSfxLevels a;
    pg_sfx_stats(&a, s, 5, 4);
    pg_sfx_measure(&l, s, 5, 4);
    EXPECT_EQ(0, memcmp(&a, &l, sizeof a));
}

TEST(PgSfxDsp, MixAddTouchesOnlyTheOverlap) {
    std::vector<f32> dst(10, 1.0f), src(4, 2.0f);
    // The gain applies to the source alone: 1 + 2 * 0.5 = 2 in the first four samples. A zero
    // length on either side, as below, changes nothing.
    pg_sfx_mix_add(dst.data(), 10, src.data(), 4, 0.5f);
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(dst[i], i < 4 ? 2.0f : 1.0f) << i;
    pg_sfx_mix_add(dst.data(), 0, src.data(), 4, 1.0f);
    pg_sfx_mix_add(dst.data(), 10, src.data(), 0, 1.0f);
    EXPECT_EQ(dst[0], 2.0f);
    std::vector<f32> big(21, 0.0f), one(21, 1.0f);
    pg_sfx_mix_add(big.data(), 21, one.data(), 21, 3.0f);
    for (f32 v : big) EXPECT_EQ(v, 3.0f);
}

TEST(PgSfxDsp, NormalisersLeaveNearSilenceAlone) {
    // Raising 1e-10 to a peak of 0.9 would need a gain of 9e9. Both functions must return the
    // samples exactly unchanged instead of amplifying residue.
    for (f32 level : {0.0f, 1e-10f}) {
        std::vector<f32> a(12, level), b(12, level);
        pg_sfx_normalize_peak(a.data(), 12, 0.9f);
        pg_sfx_normalize_rms(b.data(), 12, 0.1f, 0.95f);
        for (u32 i = 0; i < 12; ++i) {
            EXPECT_EQ(a[i], level);
            EXPECT_EQ(b[i], level);
        }
    }
}

TEST(PgSfxDsp, NormaliseRmsHoldsThePeakLimit) {
    std::vector<f32> s(100, 0.0f);
    s[3] = 1.0f;  // rms 0.1
    std::vector<f32> t = s;
    // The rms of 0.1 needs a gain of 0.05 / 0.1 = 0.5, and the resulting peak of 0.5 is under the
    // limit, so the target decides.
    pg_sfx_normalize_rms(t.data(), 100, 0.05f, 0.95f);
    EXPECT_FLOAT_EQ(t[3], 0.5f);
    pg_sfx_normalize_rms(s.data(), 100, 0.2f, 0.95f);  // would need 2.0; held at 0.95
    EXPECT_FLOAT_EQ(s[3], 0.95f);
    std::vector<f32> p = {0.1f, -0.4f, 0.2f};
    pg_sfx_normalize_peak(p.data(), 3, 0.8f);
    // The largest magnitude is the negative 0.4, so the gain is 0.8 / 0.4 = 2 for every sample and
    // signs are kept.
    EXPECT_FLOAT_EQ(p[1], -0.8f);
    EXPECT_FLOAT_EQ(p[0], 0.2f);
}

TEST(PgSfxDsp, OneInfiniteSampleDoesNotPoisonTheNormalisers) {
    for (int which = 0; which < 2; ++which) {
        std::vector<f32> s(20);
        for (u32 i = 0; i < 20; ++i) s[i] = (i & 1) ? 0.25f : -0.25f;
        s[7] = kInf;
        s[13] = NAN;
        if (which == 0) {
            pg_sfx_normalize_peak(s.data(), 20, 0.5f);
        } else {
            pg_sfx_normalize_rms(s.data(), 20, 0.1f, 0.95f);
        }
        for (u32 i = 0; i < 20; ++i) {
            ASSERT_TRUE(isfinite(s[i])) << which << " " << i;
            if (i == 7 || i == 13) {
                EXPECT_EQ(s[i], 0.0f);
            }
        }
        // The rms divides by all 20 samples although only 18 hold 0.25. It is therefore 0.25 *
        // sqrt(18 / 20), and scaling it to 0.1 leaves the good samples at 0.1 * sqrt(20 / 18),
        // about 0.105.
        EXPECT_NEAR(fabsf(s[0]), which == 0 ? 0.5f : 0.1f * sqrtf(20.0f / 18.0f), 1e-5f);
    }
    // Silent but for a bad sample: the bad sample still becomes 0.
    std::vector<f32> z = {0.0f, kInf, 0.0f};
    pg_sfx_normalize_rms(z.data(), 3, 0.1f, 0.95f);
    EXPECT_EQ(z[1], 0.0f);
}

TEST(PgSfxDsp, EnvelopeWithoutAttackOrDecayEndsAtTheEighthSample) {
    std::vector<f32> s(32, 1.0f);
    pg_sfx_apply_envelope(s.data(), 32, 48000, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(s[0], 1.0f);
    // A decay of zero still leaves a short tail instead of cutting the sound at once.
    EXPECT_GT(s[6], 0.0f);
    for (u32 i = 7; i < 32; ++i) EXPECT_EQ(s[i], 0.0f) << i;
}

TEST(PgSfxDsp, EnvelopeAttackIsLinearAndDecayFallsSixtyDecibels) {
    const u32 rate = 1000;
    std::vector<f32> s(1200, 1.0f);
    pg_sfx_apply_envelope(s.data(), 1200, rate, 2.0f, 0.01f, 0.5f);
    // At 1000 samples a second the attack lasts 10 samples, so index 5 is halfway up to the level
    // of 2. The decay then takes 500 samples to fall to a thousandth, which is index 510.
    EXPECT_FLOAT_EQ(s[5], 2.0f * 5.0f / 10.0f);
    EXPECT_FLOAT_EQ(s[10], 2.0f);
    EXPECT_NEAR(s[510], 2.0f * 1e-3f, 1e-6f);
    std::vector<f32> d(600, 1.0f);
    pg_sfx_apply_decay(d.data(), 600, rate, 1.0f, 0.5f);
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_NEAR(d[500], 1e-3f, 1e-6f);
    std::vector<f32> a(100, 1.0f);
    // In samples the stages are attack 10, decay 10, sustain 20 and release 50, with the sustain
    // at half level. Index 15 is midway from 1 to 0.5, the release starts at 40, and at 90 it is
    // 60 dB below the sustain level.
    pg_sfx_apply_adsr(a.data(), 100, rate, 1.0f, 0.01f, 0.01f, 0.02f, 0.5f, 0.05f);
    EXPECT_FLOAT_EQ(a[5], 0.5f);
    EXPECT_FLOAT_EQ(a[15], 0.75f);
    EXPECT_FLOAT_EQ(a[25], 0.5f);
    EXPECT_FLOAT_EQ(a[40], 0.5f);
    EXPECT_NEAR(a[90], 0.5f * 1e-3f, 1e-6f);
}

TEST(PgSfxDsp, CurvesAtTheirStatedPoints) {
    // The interpolation is geometric, sqrt(100 * 400) = 200. No ratio exists from an endpoint of
    // 0, so the next case falls back to the linear midpoint.
    EXPECT_FLOAT_EQ(pg_sfx_exp_lerp(100.0f, 400.0f, 0.5f), 200.0f);
    EXPECT_FLOAT_EQ(pg_sfx_exp_lerp(0.0f, 10.0f, 0.5f), 5.0f);
    EXPECT_FLOAT_EQ(pg_sfx_window(0.5f, 0.5f), 1.0f);
    EXPECT_EQ(pg_sfx_window(0.0f, 0.5f), 0.0f);
    EXPECT_EQ(pg_sfx_window(1.0f, 0.5f), 0.0f);
    EXPECT_NEAR(pg_sfx_window(0.75f, 0.5f), 0.5f, 1e-6f);
    EXPECT_EQ(pg_sfx_or_default(0.0f, 3.0f), 3.0f);
    // Only zero means unset; a negative value is passed through.
    EXPECT_EQ(pg_sfx_or_default(-1.0f, 3.0f), -1.0f);
}

TEST(PgSfxDsp, ResonatorAboveTheCeilingIsSilent) {
    PgSfxResonator r = {};
    // The ceiling is 0.22 of the rate, 10560 Hz here. A resonator tuned above it gives silence and
    // is not moved down to the ceiling.
    pg_sfx_resonator_init(&r, 48000, 11000.0f, 10.0f);
    f32 sum = 0.0f;
    for (u32 i = 0; i < 100; ++i) sum += fabsf(pg_sfx_resonator_process(&r, i == 0 ? 1.0f : 0.0f));
    EXPECT_EQ(sum, 0.0f);
    EXPECT_FLOAT_EQ(pg_sfx_max_cutoff(48000), 10560.0f);
    EXPECT_EQ(pg_sfx_bandwidth_floor(100.0f, 0.0f), 0.5f);
    EXPECT_NEAR(pg_sfx_bandwidth_floor(1000.0f, 0.1f), 45.478916f, 1e-3f);
}

TEST(PgSfxDsp, ResonatorRingsAtItsFrequencyAndDecaysAsAsked) {
    const u32 rate = 48000;
    const f32 hz = 1000.0f, decay = 0.2f;
    PgSfxResonator r = {};
    pg_sfx_resonator_init(&r, rate, hz, pg_sfx_bandwidth_floor(hz, decay));
    std::vector<f32> out(rate / 2);
    for (u32 i = 0; i < out.size(); ++i) out[i] = pg_sfx_resonator_process(&r, i == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(out[0], 0.0f);  // the input reaches the output one sample later
    EXPECT_NE(out[1], 0.0f);
    PgSfxLevels l;
    pg_sfx_measure(&l, out.data() + 100, 4800, rate);
    EXPECT_NEAR(l.crossing_rate, hz, 15.0f);
    // Peak over a cycle near 0 s and near the decay time: about 60 dB apart.
    f32 early = 0, late = 0;
    // At 1000 Hz one cycle is 48 samples, so each window contains a full peak whatever the phase.
    // The second starts at 0.2 * 48000 = 9600, the requested decay time.
    for (u32 i = 10; i < 58; ++i) early = fmaxf(early, fabsf(out[i]));
    for (u32 i = 9600; i < 9648; ++i) late = fmaxf(late, fabsf(out[i]));
    EXPECT_NEAR(20.0f * log10f(late / early), -60.0f, 3.0f);
}

TEST(PgSfxDsp, FilterInitClampsCutoffAndQ) {
    // Exact comparison is intended: a clamped value must produce the very coefficients that the
    // limit itself produces. The pairs below place the limits at 1 Hz, 0.49 of the rate (23520
    // Hz), and Q from 0.001 to 1000.
    auto same = [](f32 c0, f32 q0, f32 c1, f32 q1) {
        PgSfxFilter a = {}, b = {};
        pg_sfx_filter_init(&a, 48000, PG_SFX_FILTER_BANDPASS, c0, q0);
        pg_sfx_filter_init(&b, 48000, PG_SFX_FILTER_BANDPASS, c1, q1);
        return a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.m1 == b.m1;
    };
    EXPECT_TRUE(same(0.0f, 0.7f, 1.0f, 0.7f));
    EXPECT_TRUE(same(500.0f, 0.0f, 500.0f, 0.001f));
    EXPECT_TRUE(same(30000.0f, 0.7f, 23520.0f, 0.7f));
    EXPECT_TRUE(same(500.0f, 5000.0f, 500.0f, 1000.0f));
    // A cutoff just below the ceiling must still be distinct, otherwise the check at 30000 Hz
    // would also pass with a lower ceiling.
    EXPECT_FALSE(same(23000.0f, 0.7f, 23520.0f, 0.7f));
    PgSfxFilter z = {}, d = {};
    pg_sfx_filter_init(&z, 0, PG_SFX_FILTER_LOWPASS, 1000.0f, 0.7f);
    pg_sfx_filter_init(&d, 48000, PG_SFX_FILTER_LOWPASS, 1000.0f, 0.7f);
    EXPECT_EQ(z.a1, d.a1);
}

// Gain of a filter at a frequency, from the steady-state amplitude of a sine through it.
f32 filter_gain(u32 type, f32 cutoff, f32 hz) {
    PgSfxFilter f = {};
    pg_sfx_filter_init(&f, 48000, type, cutoff, 0.7071f);
    std::vector<f32> s(48000);
    for (u32 i = 0; i < s.size(); ++i) s[i] = sinf(2.0f * (f32)M_PI * hz * (f32)i / 48000.0f);
    pg_sfx_filter_run(&f, s.data(), (u32)s.size());
    f32 peak = 0.0f;
    // The first half second is skipped so that the start-up transient does not count as gain. The
    // input sine has amplitude 1, so the remaining peak is the gain itself.
    for (u32 i = 24000; i < s.size(); ++i) peak = fmaxf(peak, fabsf(s[i]));
    return peak;
}

TEST(PgSfxDsp, FilterTypesPassAndStopTheirBands) {
    struct Case { u32 type; f32 hz; f32 lo, hi; } cases[] = {
        {PG_SFX_FILTER_LOWPASS, 100.0f, 0.97f, 1.01f},   {PG_SFX_FILTER_LOWPASS, 10000.0f, 0.0f, 0.02f},
        {PG_SFX_FILTER_HIGHPASS, 10000.0f, 0.97f, 1.01f}, {PG_SFX_FILTER_HIGHPASS, 100.0f, 0.0f, 0.02f},
        {PG_SFX_FILTER_BANDPASS, 1000.0f, 0.97f, 1.01f},  {PG_SFX_FILTER_BANDPASS, 50.0f, 0.0f, 0.1f},
        {7u, 100.0f, 0.97f, 1.01f},
    };
    // Every row uses a cutoff of 1000 Hz. The bare type 7 must let 100 Hz through, which the
    // lowpass does and the highpass does not.
    for (const Case& c : cases) {
        const f32 g = filter_gain(c.type, 1000.0f, c.hz);
        EXPECT_GE(g, c.lo) << c.type << " " << c.hz;
        EXPECT_LE(g, c.hi) << c.type << " " << c.hz;
    }
}

TEST(PgSfxDsp, FilterFlushZeroesTinyStates) {
    PgSfxFilter f = {};
    f.ic1 = 1e-21f;
    f.ic2 = -5e-21f;
    // Both states are far below audible level and go to exactly zero, so a filter fed silence
    // comes to rest.
    EXPECT_EQ(pg_sfx_filter_flush(&f), 0.0f);
    EXPECT_EQ(f.ic1, 0.0f);
    EXPECT_EQ(f.ic2, 0.0f);
    f.ic1 = 1e-3f;
    f.ic2 = NAN;
    // Init sets coefficients but keeps finite state, which allows a retune while sound is running.
    // It also means that a new filter has to be zeroed before its first init, as these tests do.
    pg_sfx_filter_init(&f, 48000, PG_SFX_FILTER_LOWPASS, 500.0f, 1.0f);
    EXPECT_EQ(f.ic1, 1e-3f);  // a retune keeps a live state
    EXPECT_EQ(f.ic2, 0.0f);
}

TEST(PgSfxDsp, BiquadDesignsPassAndStop) {
    struct Case { int kind; f32 hz; f32 lo, hi; } cases[] = {
        {0, 100.0f, 0.97f, 1.01f}, {0, 12000.0f, 0.0f, 0.01f}, {1, 12000.0f, 0.97f, 1.01f},
        {1, 100.0f, 0.0f, 0.01f},  {2, 1000.0f, 0.97f, 1.01f}, {2, 8000.0f, 0.0f, 0.1f},
    };
    for (const Case& c : cases) {
        PgSfxBiquad bq = {};
        if (c.kind == 0) pg_sfx_biquad_lowpass(&bq, 48000, 1000.0f);
        if (c.kind == 1) pg_sfx_biquad_highpass(&bq, 48000, 1000.0f);
        if (c.kind == 2) pg_sfx_biquad_bandpass(&bq, 48000, 1000.0f, 200.0f);
        std::vector<f32> s(24000);
        for (u32 i = 0; i < s.size(); ++i) s[i] = sinf(2.0f * (f32)M_PI * c.hz * (f32)i / 48000.0f);
        // Processing advances the filter's state, so the single-sample call works on a copy and
        // the buffer run still starts from rest. Both must give the same first sample.
        PgSfxBiquad one = bq;
        const f32 first = pg_sfx_biquad_process(&one, s[0]);
        pg_sfx_biquad_process_buffer(&bq, s.data(), (u32)s.size());
        EXPECT_EQ(first, s[0]);
        f32 peak = 0.0f;
        for (u32 i = 12000; i < s.size(); ++i) peak = fmaxf(peak, fabsf(s[i]));
        EXPECT_GE(peak, c.lo) << c.kind << " " << c.hz;
        EXPECT_LE(peak, c.hi) << c.kind << " " << c.hz;
    }
    PgSfxBiquad a = {}, b = {};
    // A cutoff of 0 is raised to 1 Hz, so the two designs share their coefficients.
    pg_sfx_biquad_lowpass(&a, 48000, 0.0f);
    pg_sfx_biquad_lowpass(&b, 48000, 1.0f);
    EXPECT_EQ(a.a1, b.a1);
}

TEST(PgSfxDsp, OscillatorStepIsClampedToAQuarterOfTheRate) {
    PgSfxOsc o = {};
    for (u32 i = 1; i <= 3; ++i) {
        // 20000 / 48000 would be a step of 0.417; it is held at 0.25. The fourth step reaches 1
        // and has to wrap to exactly 0.
        pg_sfx_osc_next(&o, 48000, 20000.0f, PG_SFX_WAVE_SINE);
        EXPECT_FLOAT_EQ(o.phase, 0.25f * (f32)i);
    }
    pg_sfx_osc_next(&o, 48000, 20000.0f, PG_SFX_WAVE_SINE);
    EXPECT_EQ(o.phase, 0.0f);
    o.phase = 0.3f;
    // A negative frequency gives a step of 0, so the phase does not run backwards.
    pg_sfx_osc_next(&o, 48000, -100.0f, PG_SFX_WAVE_SAW);
    EXPECT_EQ(o.phase, 0.3f);
    PgSfxOsc z = {};
    // A rate of 0 counts as 48000, so 12000 Hz advances the phase to 0.25, where the sine is 1.
    EXPECT_NEAR(pg_sfx_osc_next(&z, 0, 12000.0f, PG_SFX_WAVE_SINE), 1.0f, 1e-6f);  // value at the new phase
}

TEST(PgSfxDsp, OscillatorWaveformsKeepTheirShapeAndRange) {
    for (u32 wave = 0; wave < 5; ++wave) {
        PgSfxOsc o = {};
        std::vector<f32> s(48000);
        // One second holds 440 whole cycles, so a waveform without offset averages out to almost
        // zero.
        for (u32 i = 0; i < s.size(); ++i) s[i] = pg_sfx_osc_next(&o, 48000, 440.0f, wave);
        PgSfxLevels l;
        pg_sfx_measure(&l, s.data(), (u32)s.size(), 48000);
        EXPECT_NEAR(l.crossing_rate, 440.0f, 3.0f) << wave;
        EXPECT_LT(fabsf(l.dc), 0.01f) << wave;
        EXPECT_LE(l.peak, 1.1f) << wave;
        // Triangle and saw have an rms of 1 / sqrt(3) = 0.577 and a sine has 1 / sqrt(2). The
        // square is expected slightly under 1, and the other wave is held to the sine's level.
        const f32 want_rms = wave == PG_SFX_WAVE_TRIANGLE || wave == PG_SFX_WAVE_SAW ? 0.577f
                             : wave == PG_SFX_WAVE_SQUARE                           ? 0.99f
                                                                                    : 0.7071f;
        EXPECT_NEAR(l.rms, want_rms, 0.02f) << wave;
    }
    EXPECT_FLOAT_EQ(pg_sfx_poly_blep(0.0f, 0.1f), -0.5f);
    // Halfway through the cycle the phase is more than one step of 0.1 from the edge, where the
    // correction must vanish.
    EXPECT_FLOAT_EQ(pg_sfx_poly_blep(0.5f, 0.1f), 0.0f);
    EXPECT_FLOAT_EQ(pg_sfx_poly_blamp(0.0f, 0.1f), 1.0f / 6.0f);
}

TEST(PgSfxDsp, NoiseKindsHaveTheirLevelsAndSpectra) {
    const u32 n = 48000;
    struct Case { u32 kind; f32 rms_lo, rms_hi, crossing_hi; } cases[] = {
        {PG_SFX_NOISE_WHITE, 0.55f, 0.6f, 30000.0f}, {PG_SFX_NOISE_PINK, 0.02f, 0.5f, 9000.0f},
        {PG_SFX_NOISE_BROWN, 0.3f, 2.0f, 1000.0f},  {PG_SFX_NOISE_CRACKLE, 0.01f, 0.5f, 6000.0f},
        {42u, 0.55f, 0.6f, 30000.0f},
    };
    // The unknown kind 42 is held to the same limits as white noise. The rate of crossings cannot
    // exceed half the sample rate, 24000, so the limit of 30000 in those two rows constrains
    // nothing; it is the lower limits of pink, brown and crackle that tell the spectra apart.
    for (const Case& c : cases) {
        Rng r;
        rng_seed(&r, 99);
        std::vector<f32> s(n);
        pg_sfx_noise_fill(s.data(), n, c.kind, &r);
        PgSfxLevels l;
        pg_sfx_measure(&l, s.data(), n, 48000);
        EXPECT_EQ(l.bad, 0u);
        EXPECT_GE(l.rms, c.rms_lo) << c.kind;
        EXPECT_LE(l.rms, c.rms_hi) << c.kind;
        EXPECT_LE(l.crossing_rate, c.crossing_hi) << c.kind;
        if (c.kind == PG_SFX_NOISE_CRACKLE) {
            // Crackle is scaled so that its largest sample is 0.9, whatever the random draws were.
            EXPECT_FLOAT_EQ(l.peak, 0.9f);
        }
    }
    // Same generator state, same noise; white draws one value per sample.
    Rng a, b;
    rng_seed(&a, 5);
    rng_seed(&b, 5);
    f32 w[3];
    pg_sfx_noise_fill(w, 3, PG_SFX_NOISE_WHITE, &a);
    EXPECT_EQ(w[0], pg_sfx_rand_signed(&b));
    // The comparison above used one draw from b. Two more match the three that a spent, and the
    // raw values after that agree only if the fill took exactly one per sample.
    pg_sfx_rand_signed(&b);
    pg_sfx_rand_signed(&b);
    EXPECT_EQ(rng_next_u32(&a), rng_next_u32(&b));
}

TEST(PgSfxDsp, SoftClipSaturatesAndKeepsSilenceAtZero) {
    std::vector<f32> s = {-2.0f, -0.5f, 0.0f, 0.5f, 2.0f, 20.0f};
    std::vector<f32> t = s;
    // A drive of 0 acts as 1, giving plain tanh with no rescaling.
    pg_sfx_soft_clip(t.data(), (u32)t.size(), 0.0f, 0.0f);
    for (u32 i = 0; i < s.size(); ++i) EXPECT_NEAR(t[i], tanhf(s[i]), 1e-6f) << i;
    std::vector<f32> b = s;
    pg_sfx_soft_clip(b.data(), (u32)b.size(), 2.0f, 0.1f);
    EXPECT_EQ(b[2], 0.0f);
    EXPECT_NE(b[1], -b[3]);  // the bias makes the curve asymmetric
    // The sample becomes 0.5 * 2 + 0.1 = 1.1 before tanh. Subtracting tanh(0.1) brings silence
    // back to 0, and dividing by tanh(2) rescales the result to about 0.727. The single-sample
    // function below leaves out that division, so the two are not interchangeable.
    EXPECT_NEAR(b[3], (tanhf(1.1f) - tanhf(0.1f)) / tanhf(2.0f), 1e-6f);
    EXPECT_NEAR(pg_sfx_soft_clip_sample(0.5f, 2.0f, 0.1f), tanhf(1.1f) - tanhf(0.1f), 1e-6f);
    EXPECT_NEAR(pg_sfx_soft_clip_sample(0.5f, 0.0f, 0.0f), tanhf(0.5f), 1e-6f);
}

}  // namespace
