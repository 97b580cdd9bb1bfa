/*
 * Checks the struck-mode renderer and the running ambience through their output samples and
 * generator state. The strike tests build their input with one_mode and gen_rng, so two renders
 * differ only in what a test changes and can be compared exactly. The ambience tests initialise a
 * state first, adjust its fields, then render from it, since that state carries over from one
 * block to the next.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/procgen/pg_sfx_gen.h"

static Rng gen_rng(u32 seed) {
    Rng r;
    rng_seed(&r, seed);
    return r;
}

static PgSfxModes one_mode(f32 freq, f32 decay) {
    PgSfxModes m = {};
    m.count = 1;
    m.modes[0] = {freq, decay, 1.0f};
    m.brightness = 0.5f;
    m.position = 0.5f;  // mode 0 weighs 0.12 sin(pi / 2)
    return m;
}

TEST(PgSfxModalStrike, EmptyTableClearsAndLeavesGeneratorAlone) {
    // The fill of 3.0 exposes any sample the call leaves unwritten: an empty or null table must
    // still clear the whole buffer.
    std::vector<f32> dst(256, 3.0f);
    PgSfxModes m = {};
    Rng rng = gen_rng(99);
    const Rng before = rng;
    pg_sfx_modal_strike(dst.data(), (u32)dst.size(), 48000, &m, 1.0f, 1.0f, &rng);
    for (f32 v : dst) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rng.state, before.state);
    std::fill(dst.begin(), dst.end(), 3.0f);
    pg_sfx_modal_strike(dst.data(), (u32)dst.size(), 48000, nullptr, 1.0f, 1.0f, &rng);
    for (f32 v : dst) ASSERT_EQ(v, 0.0f);
}

TEST(PgSfxModalStrike, AdvancesGeneratorByBurstAndRepeats) {
    PgSfxModes m = one_mode(440.0f, 0.5f);
    Rng a = gen_rng(5), b = gen_rng(5), ref = gen_rng(5);
    std::vector<f32> x(4800), y(4800);
    pg_sfx_modal_strike(x.data(), 4800, 48000, &m, 1.0f, 1.0f, &a);
    pg_sfx_modal_strike(y.data(), 4800, 48000, &m, 1.0f, 1.0f, &b);
    EXPECT_EQ(x, y);
    // Stepping the reference 145 times pins the number of draws for this 4800-sample strike. A
    // longer burst would shift whatever is drawn next from the same generator.
    for (int i = 0; i < 145; ++i) rng_next_u32(&ref);
    EXPECT_EQ(a.state, ref.state);
    f32 peak = 0.0f;
    for (f32 v : x) peak = fmaxf(peak, fabsf(v));
    EXPECT_GT(peak, 0.0f);
}

TEST(PgSfxModalStrike, ModeFrequencyRules) {
    const u32 n = 9600;
    std::vector<f32> neg(n), pos(n), low(n), high(n);
    PgSfxModes m = one_mode(-440.0f, 0.4f);
    Rng r = gen_rng(7);
    pg_sfx_modal_strike(neg.data(), n, 48000, &m, 3.0f, 1.0f, &r);  // the pitch factor is ignored
    m = one_mode(440.0f, 0.4f);
    r = gen_rng(7);
    pg_sfx_modal_strike(pos.data(), n, 48000, &m, 1.0f, 1.0f, &r);
    EXPECT_EQ(neg, pos);
    m = one_mode(10.0f, 0.4f);
    r = gen_rng(7);
    pg_sfx_modal_strike(low.data(), n, 48000, &m, 1.0f, 1.0f, &r);
    m = one_mode(6000.0f, 0.4f);  // 12000 Hz after the pitch factor: above 0.22 * rate
    r = gen_rng(7);
    pg_sfx_modal_strike(high.data(), n, 48000, &m, 2.0f, 1.0f, &r);
    for (u32 i = 0; i < n; ++i) {
        ASSERT_EQ(low[i], 0.0f);
        ASSERT_EQ(high[i], 0.0f);
    }
    PgSfxLevels lv;
    // Measuring starts 2400 samples (50 ms) in, well after the 145 draws of the burst, so the
    // crossings counted are those of the ringing mode.
    pg_sfx_measure(&lv, pos.data() + 2400, n - 2400, 48000);
    EXPECT_NEAR(lv.crossing_rate, 440.0f, 20.0f);
}

TEST(PgSfxModalStrike, BrightnessSetsCutoffAndLevel) {
    EXPECT_FLOAT_EQ(pg_sfx_strike_cutoff(0.0f, 48000), 700.0f);
    EXPECT_FLOAT_EQ(pg_sfx_strike_level(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(pg_sfx_strike_cutoff(1.0f, 48000), 2800.0f);
    EXPECT_FLOAT_EQ(pg_sfx_strike_level(1.0f), 1.9f);
    // Brightness 5 clamps to 1, which would give 2800, but 0.45 * 4000 = 1800 is lower and wins.
    EXPECT_FLOAT_EQ(pg_sfx_strike_cutoff(5.0f, 4000), 1800.0f);  // clamped brightness, 0.45 * rate cap
    EXPECT_FLOAT_EQ(pg_sfx_strike_level(-1.0f), 0.1f);
}

TEST(PgSfxAmbience, InitDefaultsAndSeamlessBlocks) {
    PgSfxAmbience a, b;
    pg_sfx_ambience_init(&a, 0, 0);
    EXPECT_EQ(a.sample_rate, 48000u);
    // Seed 0 becomes state 1 and rate 0 becomes 48000, so the second ambience, given 48000
    // explicitly, must start out identical.
    EXPECT_EQ(a.rng.state, 1u);
    EXPECT_NE(a.lowpass.b0, 0.0f);
    a.ping_rate = 40.0f;  // pings inside the window
    pg_sfx_ambience_init(&b, 48000, 0);
    b.ping_rate = 40.0f;
    std::vector<f32> one(1000), ten(1000);
    pg_sfx_ambience_render(&a, one.data(), 1000);
    // Ten blocks of 100 must equal one block of 1000 bit for bit, so nothing may restart at a
    // block boundary.
    for (u32 i = 0; i < 10; ++i) pg_sfx_ambience_render(&b, ten.data() + 100 * i, 100);
    EXPECT_EQ(one, ten);
    f32 peak = 0.0f;
    for (f32 v : one) peak = fmaxf(peak, fabsf(v));
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 0.985f);
}

TEST(PgSfxAmbience, DefaultPingRateStillPings) {
    PgSfxAmbience a;
    pg_sfx_ambience_init(&a, 48000, 1234);
    a.ping_rate = 0.0f;
    a.gain = 1e-6f;  // keep the bed near silence, so pings show as level
    std::vector<f32> buf(48000 * 10);
    pg_sfx_ambience_render(&a, buf.data(), (u32)buf.size());
    u32 loud_seconds = 0;
    for (u32 s = 0; s < 10; ++s) {
        f32 peak = 0.0f;
        for (u32 i = 0; i < 48000; ++i) peak = fmaxf(peak, fabsf(buf[s * 48000 + i]));
        // The comparison adds 0 or 1, so this counts the seconds whose peak passes 0.01; at least
        // three of the ten must.
        loud_seconds += peak > 0.01f;
    }
    EXPECT_GT(loud_seconds, 2u);
    pg_sfx_ambience_render(nullptr, buf.data(), 10);  // no-op
    pg_sfx_ambience_render(&a, nullptr, 10);
}
