/*
 * Runs the stereo compressor on silence, impulses, sines and infinite input, and checks both the
 * samples it returns and its internal state. CompressorRig owns the compressor together with the
 * ring buffer it is initialised with, and its run method may be called repeatedly because state
 * carries over between calls. Several cases depend on that, first running silence so that the gain
 * settles before a signal is measured. The output lags the input by the pre-delay, 288 frames at
 * 48000 Hz, so comparisons shift their index by that amount.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "qv/src/engine/procgen/pg_sfx_compressor.h"

struct CompressorRig {
    // The nonzero fill makes it visible that init clears the ring. The ring is handed over only at
    // init, and the processing calls work without being given it again, so it has to live as long
    // as the compressor and a rig should not be copied.
    std::vector<f32> ring = std::vector<f32>(PG_SFX_COMPRESSOR_RING_FLOATS, 7.0f);
    PgSfxCompressor c;
    explicit CompressorRig(PgSfxCompressorParams p, u32 rate = 48000) {
        pg_sfx_compressor_init(&c, rate, &p, ring.data());
    }
    // Taking the samples by value leaves the caller's input intact for comparison. Left and right
    // are interleaved, so the frame count is half the number of floats.
    std::vector<f32> run(std::vector<f32> frames) {
        pg_sfx_compressor_process(&c, frames.data(), (u32)(frames.size() / 2));
        return frames;
    }
};

// The right channel is half the left, which shows up swapped channels as well as unequal gains.
// Phase restarts at 0 on each call.
static std::vector<f32> sine_frames(u32 frames, f32 amplitude, f32 hz) {
    std::vector<f32> v(2 * frames);
    for (u32 i = 0; i < frames; ++i) {
        v[2 * i] = amplitude * sinf(6.2831853f * hz * (f32)i / 48000.0f);
        v[2 * i + 1] = 0.5f * v[2 * i];
    }
    return v;
}

TEST(PgSfxCompressor, ClampsParametersOnInit) {
    // The fields are threshold, knee, ratio, attack and release, each out of range here, and a
    // rate of 0 falls back to 48000.
    CompressorRig r({-120.0f, 50.0f, 0.5f, -1.0f, 2.0f}, 0);
    EXPECT_EQ(r.c.threshold_db, -100.0f);
    EXPECT_EQ(r.c.knee_db, 40.0f);
    EXPECT_EQ(r.c.ratio, 1.0f);
    EXPECT_EQ(r.c.attack, 0.0f);
    EXPECT_EQ(r.c.release, 1.0f);
    EXPECT_EQ(r.c.sample_rate, 48000u);
    EXPECT_FLOAT_EQ(r.c.attack_frames, 48.0f);  // attack at least 1 ms
    // Before any frame has been processed the meter reads 1, not 0.
    EXPECT_EQ(pg_sfx_compressor_reduction_db(&r.c), 1.0f);
    for (f32 v : r.ring) ASSERT_EQ(v, 0.0f);
    // NaN becomes the lower limit of a field, as the threshold of -100 and the ratio of 1 show.
    PgSfxCompressorParams in = {NAN, NAN, NAN, NAN, NAN}, out;
    pg_sfx_compressor_clamp_params(&out, &in);
    EXPECT_EQ(out.threshold_db, -100.0f);
    EXPECT_EQ(out.ratio, 1.0f);
}

TEST(PgSfxCompressor, ImpulseComesOutAfterPreDelay) {
    CompressorRig r({-24.0f, 30.0f, 12.0f, 0.003f, 0.25f});
    // The pre-delay is 6 ms: 0.006 * 48000 = 288. At 96000 Hz it is 576, while 200000 Hz would
    // need 1200 and is held at 1023.
    EXPECT_EQ(r.c.predelay_frames, 288u);
    std::vector<f32> in(2 * 1000, 0.0f);
    in[0] = 0.5f;
    in[1] = -0.25f;
    std::vector<f32> out = r.run(in);
    for (u32 i = 0; i < 1000; ++i) {
        if (i == 288) continue;
        ASSERT_EQ(out[2 * i], 0.0f) << i;
        ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    }
    EXPECT_GT(out[2 * 288], 0.0f);
    // Both channels get the same gain, so the input's ratio of -0.25 to 0.5 survives.
    EXPECT_FLOAT_EQ(out[2 * 288 + 1], -0.5f * out[2 * 288]);

    CompressorRig fast({-24.0f, 30.0f, 12.0f, 0.003f, 0.25f}, 200000);
    EXPECT_EQ(fast.c.predelay_frames, 1023u);
    // A rate change resets only the delay.
    const f32 avg = r.c.detector_average;
    std::vector<f32> more(2 * 10, 0.0f);
    pg_sfx_compressor_process_at_rate(&r.c, more.data(), 10, 96000);
    EXPECT_EQ(r.c.predelay_frames, 576u);
    // After the reset, writing starts one pre-delay ahead of reading, and the 10 processed frames
    // take it from 576 to 586.
    EXPECT_EQ(r.c.write_index, 586u);
    EXPECT_GE(r.c.detector_average, avg);  // the detector carried on from where it was
}

TEST(PgSfxCompressor, UnityCurvePassesSignalDelayed) {
    // A ratio of 1 with no knee makes the curve a straight line, so no make-up gain is needed and
    // the compressor is reduced to its delay.
    CompressorRig r({-30.0f, 0.0f, 1.0f, 0.01f, 0.1f});
    EXPECT_NEAR(r.c.master_gain, 1.0f, 1e-5f);
    EXPECT_NEAR(pg_sfx_compressor_saturate(&r.c, 0.8f, r.c.knee_k), 0.8f, 1e-5f);
    EXPECT_NEAR(pg_sfx_compressor_saturate(&r.c, 0.01f, r.c.knee_k), 0.01f, 1e-7f);
    r.run(std::vector<f32>(2 * 48000, 0.0f));  // let the gain settle at 1
    // The stored gain passes through a quarter sine before use. That curve is flat near 1, so a
    // stored gain about 0.009 short of 1 still meets this tolerance.
    EXPECT_NEAR(sinf(1.5707963f * r.c.compressor_gain), 1.0f, 1e-4f);  // the warped gain
    const std::vector<f32> in = sine_frames(4000, 0.9f, 440.0f);
    const std::vector<f32> out = r.run(in);
    for (u32 i = 288; i < 4000; ++i) {
        ASSERT_NEAR(out[2 * i], in[2 * (i - 288)], 1e-4f) << i;
        ASSERT_NEAR(out[2 * i + 1], in[2 * (i - 288) + 1], 1e-4f) << i;
    }
    EXPECT_LE(pg_sfx_compressor_reduction_db(&r.c), 0.0f);
}

TEST(PgSfxCompressor, LoudSignalIsReducedAndMetered) {
    CompressorRig r({-24.0f, 6.0f, 12.0f, 0.003f, 0.25f});
    r.run(std::vector<f32>(2 * 4800, 0.0f));
    const std::vector<f32> out = r.run(sine_frames(24000, 1.0f, 220.0f));
    EXPECT_LT(pg_sfx_compressor_reduction_db(&r.c), -6.0f);
    f32 peak = 0.0f;
    for (u32 i = 20000; i < 24000; ++i) peak = fmaxf(peak, fabsf(out[2 * i]));
    // Only the last 4000 frames are measured, after the attack has settled. The bound asks for at
    // least 6 dB less than make-up gain alone would give the full-scale sine.
    EXPECT_LT(peak, 1.0f * r.c.master_gain * 0.5f);
    // New parameters keep the running state.
    const f32 avg = r.c.detector_average, gain = r.c.compressor_gain;
    PgSfxCompressorParams soft = {-10.0f, 0.0f, 2.0f, 0.01f, 0.1f};
    pg_sfx_compressor_set_params(&r.c, &soft);
    EXPECT_EQ(r.c.detector_average, avg);
    EXPECT_EQ(r.c.compressor_gain, gain);
    EXPECT_FLOAT_EQ(r.c.slope, 0.5f);
}

TEST(PgSfxCompressor, RecoversFromInfiniteFrame) {
    CompressorRig r({-24.0f, 30.0f, 12.0f, 0.003f, 0.25f});
    std::vector<f32> in(2 * 64, 0.0f);
    in[0] = INFINITY;
    in[1] = -INFINITY;
    r.run(in);
    EXPECT_TRUE(isfinite(r.c.detector_average));
    EXPECT_TRUE(isfinite(r.c.compressor_gain));
    std::vector<f32> after = r.run(std::vector<f32>(2 * 4800, 0.0f));
    EXPECT_TRUE(isfinite(r.c.detector_average));
    EXPECT_TRUE(isfinite(r.c.envelope_rate));
    // The infinite frame went in 64 frames before this run, so it leaves the delay at frame 288 -
    // 64 = 224. From 300 on, a bad value could come only from damaged gain state.
    for (u32 i = 300; i < 4800; ++i) ASSERT_TRUE(isfinite(after[2 * i])) << i;
    const std::vector<f32> sig = r.run(sine_frames(2000, 0.5f, 300.0f));
    EXPECT_TRUE(isfinite(sig[2 * 1999]));
    // Finite output alone would also fit a gain stuck at zero.
    EXPECT_NE(sig[2 * 1999], 0.0f);
}

TEST(PgSfxCompressor, NullArgumentsAreNoOps) {
    PgSfxCompressorParams p = {};
    f32 ring[PG_SFX_COMPRESSOR_RING_FLOATS];
    PgSfxCompressor c = {};
    // The odd rate is a marker: both refused init calls must leave it as it is.
    c.sample_rate = 5;
    pg_sfx_compressor_init(&c, 48000, nullptr, ring);
    pg_sfx_compressor_init(&c, 48000, &p, nullptr);
    EXPECT_EQ(c.sample_rate, 5u);
    pg_sfx_compressor_init(nullptr, 48000, &p, ring);
    pg_sfx_compressor_process(nullptr, nullptr, 4);
    pg_sfx_compressor_process(&c, nullptr, 4);
    pg_sfx_compressor_process_at_rate(nullptr, nullptr, 0, 0);
    pg_sfx_compressor_set_params(&c, nullptr);
    EXPECT_EQ(pg_sfx_compressor_reduction_db(nullptr), 0.0f);
    EXPECT_EQ(pg_sfx_finite_or(NAN, 3.0f), 3.0f);
    EXPECT_EQ(pg_sfx_finite_or(-INFINITY, 3.0f), 3.0f);
    EXPECT_EQ(pg_sfx_finite_or(2.0f, 3.0f), 2.0f);
    EXPECT_FLOAT_EQ(pg_sfx_db_to_linear(-20.0f), 0.1f);
    EXPECT_FLOAT_EQ(pg_sfx_linear_to_db(0.01f), -40.0f);
}
