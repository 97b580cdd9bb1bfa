/*
 * Renders jump, swing, chime, interface blip and switch sounds at 48000 samples per second and
 * checks their lengths, levels, pitch bands and repeatability. An SfxRig supplies the context the
 * render calls take: sample rate, allocator and random generator. A render can move that generator
 * on, so byte-for-byte comparisons use two rigs kept in step, and the tests of calls that must do
 * nothing also check that the generator state has not moved.
 */
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "tests/qv/engine/procgen/sfx_test_util.h"

namespace {

TEST(PgSfxTonal, LengthsFollowTheirParameters) {
    SfxRig rig;
    const PgSfxRenderCtx* c = &rig.ctx;
    // A strength of 0 stands for 0.6. The length in seconds is 0.12 times the strength plus 0.18,
    // so 0.05 lasts 0.186 s, 1 lasts 0.3 s (14400 samples) and 0 lasts 0.252 s.
    PgSfxJumpParams weak = {0.05f}, strong = {1.0f}, def = {0.0f};
    // A count of 9 must be as long as a count of 6, 26400 samples or 0.55 s, so larger counts are
    // capped; a count of 0 selects a shorter default of 0.385 s.
    PgSfxChimeParams six = {0.5f, 6}, many = {0.5f, 9}, three = {0.0f, 0};
    PgSfxUiParams tick = {4, 1.0f}, chord = {2, 1.0f};
    PgSfxSwingParams sw = {0.12f, 700.0f, 2600.0f, 0.0f};
    struct Case {
        const char* what;
        PgSfxBuffer b;
        u32 count;
    } cases[] = {
        {"jump 0.05", pg_sfx_render_jump(c, &weak), (u32)floor(0.186 * 48000.0)},
        {"jump 1", pg_sfx_render_jump(c, &strong), 14400},
        {"jump default", pg_sfx_render_jump(c, &def), (u32)floor((0.12 * 0.6 + 0.18) * 48000.0)},
        {"chime 6", pg_sfx_render_chime(c, &six), 26400},
        {"chime 9", pg_sfx_render_chime(c, &many), 26400},
        {"chime default", pg_sfx_render_chime(c, &three), (u32)floor(0.385 * 48000.0)},
        {"blip 4", pg_sfx_render_ui(c, &tick), 1440},
        {"blip 2", pg_sfx_render_ui(c, &chord), 14400},
        {"swing", pg_sfx_render_swing(c, &sw), 5760},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.b.count, k.count) << k.what;
        EXPECT_EQ(k.b.sample_rate, 48000u) << k.what;
    }
}

TEST(PgSfxTonal, OutOfRangeKindsPlayAsTheirDefaults) {
    // The rigs are used again for the swing pair below, so the first pair must leave both
    // generators in the same state or the second comparison would fail too.
    SfxRig a, b;
    PgSfxUiParams nine = {9, 1.0f}, zero = {0, 1.0f};
    PgSfxBuffer x = pg_sfx_render_ui(&a.ctx, &nine), y = pg_sfx_render_ui(&b.ctx, &zero);
    ASSERT_EQ(x.count, y.count);
    EXPECT_EQ(0, memcmp(x.samples, y.samples, x.count * sizeof(f32)));
    // The two differ in the last field only; equal bytes mean that 0 is read as 1 there.
    PgSfxSwingParams l0 = {0.2f, 500.0f, 2000.0f, 0.0f}, l1 = {0.2f, 500.0f, 2000.0f, 1.0f};
    x = pg_sfx_render_swing(&a.ctx, &l0);
    y = pg_sfx_render_swing(&b.ctx, &l1);
    ASSERT_EQ(x.count, y.count);
    EXPECT_EQ(0, memcmp(x.samples, y.samples, x.count * sizeof(f32)));
    PgSfxLevels l;
    pg_sfx_measure(&l, x.samples, x.count, 48000);
    EXPECT_NEAR(l.rms, 0.088f, 0.002f);
}

TEST(PgSfxTonal, SwitchKindThreeOrMoreRendersNothing) {
    SfxRig rig;
    // An unknown kind must return before it draws a random number, or every later sound from this
    // generator would change.
    const Rng before = rig.rng;
    PgSfxSwitchParams p = {3, 0.5f, 0.7f, 0.0f, 0};
    PgSfxBuffer b = pg_sfx_render_switch(&rig.ctx, &p);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.samples, nullptr);
    EXPECT_EQ(rig.rng.state, before.state);
    p.kind = -4;  // negative plays as 0
    b = pg_sfx_render_switch(&rig.ctx, &p);
    EXPECT_EQ(b.count, (u32)floor((0.041 + 0.2) * 48000.0));
}

TEST(PgSfxTonal, NullContextOrParametersGiveTheEmptyResult) {
    SfxRig rig;
    PgSfxJumpParams j = {0.5f};
    PgSfxRenderCtx no_rng = {48000, &rig.alloc, nullptr}, no_alloc = {48000, nullptr, &rig.rng};
    EXPECT_EQ(pg_sfx_render_jump(nullptr, &j).samples, nullptr);
    EXPECT_EQ(pg_sfx_render_jump(&rig.ctx, nullptr).count, 0u);
    EXPECT_EQ(pg_sfx_render_jump(&no_rng, &j).count, 0u);
    // These two calls lack both the allocator and the parameters, so neither a null allocator nor
    // null parameters may be touched on the way out.
    EXPECT_EQ(pg_sfx_render_swing(&no_alloc, nullptr).count, 0u);
    EXPECT_EQ(pg_sfx_render_chime(&no_alloc, nullptr).count, 0u);
}

TEST(PgSfxTonal, BlipsSitAtTheirPitch) {
    SfxRig rig;
    PgSfxUiParams k0 = {0, 1.0f}, k1 = {1, 1.0f};
    const PgSfxBuffer a = pg_sfx_render_ui(&rig.ctx, &k0), b = pg_sfx_render_ui(&rig.ctx, &k1);
    // Kind 0 belongs in the lower band and kind 1 in the upper one. Testing each against the
    // other's band catches swapped pitches as well as wrong ones.
    EXPECT_GT(sfx_band_energy(a, 1700.0f, 2100.0f), 4.0 * sfx_band_energy(a, 2400.0f, 2900.0f));
    EXPECT_GT(sfx_band_energy(b, 2400.0f, 2900.0f), 4.0 * sfx_band_energy(b, 1700.0f, 2100.0f));
}

TEST(PgSfxTonal, JumpCarriesItsLowToneUnderTheBreath) {
    // The white breath is as strong in every band of equal width; the falling tone adds to the
    // band between 90 and 150 hertz only.
    SfxRig rig;
    PgSfxJumpParams p = {0.6f};
    const PgSfxBuffer b = pg_sfx_render_jump(&rig.ctx, &p);
    // Both bands are 100 hertz wide, so the breath gives each about the same energy and the factor
    // of 3 has to come from the tone.
    EXPECT_GT(sfx_band_energy(b, 80.0f, 180.0f), 3.0 * sfx_band_energy(b, 1080.0f, 1180.0f));
}

TEST(PgSfxTonal, EveryKindIsCleanAndUnderTheCeiling) {
    SfxRig rig;
    // Failures below print an index into this list: 0 to 2 are jumps, 3 to 5 swings, 6 to 11
    // chimes, then the blips, and the last six are switches.
    std::vector<PgSfxBuffer> all;
    for (f32 k : {0.05f, 0.6f, 1.0f}) {
        PgSfxJumpParams p = {k};
        all.push_back(pg_sfx_render_jump(&rig.ctx, &p));
    }
    for (f32 d : {0.05f, 0.35f, 2.0f}) {
        PgSfxSwingParams p = {d, 350.0f, 1600.0f, 0.0f};
        all.push_back(pg_sfx_render_swing(&rig.ctx, &p));
    }
    for (i32 n = 1; n <= 6; ++n) {
        PgSfxChimeParams p = {(f32)n / 6.0f, n};
        all.push_back(pg_sfx_render_chime(&rig.ctx, &p));
    }
    for (i32 k = 0; k < PG_SFX_BLIP_COUNT; ++k) {
        PgSfxUiParams p = {k, 1.0f};
        all.push_back(pg_sfx_render_ui(&rig.ctx, &p));
    }
    // Stops at kind 2 because kind 3 renders an empty buffer, which would fail the loudness check
    // below.
    for (i32 k = 0; k < 3; ++k) {
        for (i32 ping = 0; ping < 2; ++ping) {
            PgSfxSwitchParams p = {k, 0.3f, 1.0f, 0.1f, ping};
            all.push_back(pg_sfx_render_switch(&rig.ctx, &p));
        }
    }
    for (size_t i = 0; i < all.size(); ++i) {
        PgSfxLevels l;
        pg_sfx_measure(&l, all[i].samples, all[i].count, 48000);
        EXPECT_EQ(l.bad, 0u) << i;
        EXPECT_LE(l.peak, 0.985f) << i;
        EXPECT_GT(l.rms, 0.004f) << i;
        EXPECT_LT(fabsf(l.dc), 0.01f) << i;
    }
}

TEST(PgSfxTonal, SameGeneratorStateSameSound) {
    SfxRig a(5), b(5);
    PgSfxSwitchParams p = {2, 0.5f, 0.8f, 0.06f, 1};
    const PgSfxBuffer x = pg_sfx_render_switch(&a.ctx, &p), y = pg_sfx_render_switch(&b.ctx, &p);
    ASSERT_EQ(x.count, y.count);
    EXPECT_EQ(0, memcmp(x.samples, y.samples, x.count * sizeof(f32)));
    const PgSfxBuffer z = pg_sfx_render_switch(&a.ctx, &p);  // the generator moved on
    EXPECT_NE(0, memcmp(x.samples, z.samples, x.count * sizeof(f32)));
}

TEST(PgSfxTonal, ClickAtOrPastTheEndAddsNothing) {
    SfxRig rig;
    std::vector<f32> s(100, 0.0f), scratch(100);
    const PgSfxClick c = {1.0f, 1.0f, 1.0f, 1.0f, 1500.0f};
    const Rng before = rig.rng;
    // The third argument is the start sample. At 100 of 100 no sample is left to write, and the
    // generator must not be drawn from either.
    pg_sfx_add_click(s.data(), 100, 100, 48000, &c, 1.0f, 1.0f, &rig.rng, scratch.data());
    EXPECT_EQ(before.state, rig.rng.state);
    for (f32 v : s) ASSERT_EQ(v, 0.0f);
    pg_sfx_add_click(s.data(), 100, 50, 48000, &c, 1.0f, 1.0f, &rig.rng, scratch.data());
    for (u32 i = 0; i < 50; ++i) ASSERT_EQ(s[i], 0.0f);
    EXPECT_GT(pg_sfx_peak(s.data() + 50, 50), 0.1f);
}

}  // namespace
