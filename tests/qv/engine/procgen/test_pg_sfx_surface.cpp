/*
 * Checks footsteps, footstep loops, landings and knocks: their lengths, how they treat odd
 * parameters, where their energy lies and their levels. Byte-for-byte comparisons give each side
 * its own rig with an equal seed, because a render advances the generator of its rig. The last
 * tests cover where results and scratch memory live, and the second set of function names.
 */
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "tests/qv/engine/procgen/sfx_test_util.h"

namespace {

TEST(PgSfxSurface, LengthsFollowSurfaceGaitAndSteps) {
    SfxRig rig;
    const PgSfxRenderCtx* c = &rig.ctx;
    PgSfxFootstepParams walk = {0, 0, 0.0f}, odd = {7, 9, 1.0f}, heavy3 = {3, 4, 1.0f};
    // Loop length is steps / rate: 4 / 2.6 * 48000 gives 73846. Zeros select the same 2.6 and 4,
    // and 40 steps are cut to 12, so 12 / 6 gives 2 s.
    PgSfxFootstepLoopParams loop = {1, 2.6f, 4}, loop_def = {2, 0.0f, 0}, loop_many = {0, 6.0f, 40};
    PgSfxLandParams land = {3, 0.4f};
    PgSfxKnockParams knock = {};
    struct Case {
        const char* what;
        PgSfxBuffer b;
        u32 count;
    } cases[] = {
        {"walk on 0", pg_sfx_render_footstep(c, &walk), 14400},
        {"surface 7 gait 9", pg_sfx_render_footstep(c, &odd), 14400},
        {"gait 4 on 3", pg_sfx_render_footstep(c, &heavy3), (u32)floor(0.52 * 1.9 * 48000.0)},
        {"landing on 3", pg_sfx_render_land(c, &land), (u32)floor(0.52 * 1.9 * 48000.0)},
        {"loop 4 at 2.6", pg_sfx_render_footstep_loop(c, &loop), 73846},
        {"loop defaults", pg_sfx_render_footstep_loop(c, &loop_def), 73846},
        {"loop 12 at 6", pg_sfx_render_footstep_loop(c, &loop_many), 96000},
        {"knock defaults", pg_sfx_render_knock(c, &knock), (u32)floor(0.18 * 48000.0)},
    };
    for (const Case& k : cases) EXPECT_EQ(k.b.count, k.count) << k.what;
    // A loop refuses an unknown surface with an empty buffer, whereas the single footstep above
    // plays surface 7 as surface 0.
    PgSfxFootstepLoopParams none = {6, 2.6f, 4};
    EXPECT_EQ(pg_sfx_render_footstep_loop(c, &none).count, 0u);
}

TEST(PgSfxSurface, OutOfRangeSurfaceAndGaitPlayAsZero) {
    SfxRig a, b;
    PgSfxFootstepParams odd = {7, 9, 1.0f}, zero = {0, 0, 1.0f};
    const PgSfxBuffer x = pg_sfx_render_footstep(&a.ctx, &odd), y = pg_sfx_render_footstep(&b.ctx, &zero);
    ASSERT_EQ(x.count, y.count);
    EXPECT_EQ(0, memcmp(x.samples, y.samples, x.count * sizeof(f32)));
}

TEST(PgSfxSurface, SoftGroundIsDullAndMetalRings) {
    SfxRig rig;
    PgSfxFootstepParams soft = {5, 1, 1.0f}, metal = {3, 1, 1.0f};
    const PgSfxBuffer s5 = pg_sfx_render_footstep(&rig.ctx, &soft);
    const PgSfxBuffer s3 = pg_sfx_render_footstep(&rig.ctx, &metal);
    const f64 high5 = sfx_band_share(s5, 2400.0f, 0.0f), high3 = sfx_band_share(s3, 2400.0f, 0.0f);
    // The two renders draw different noise from one generator, so the bounds are wide: soft ground
    // below 5 per cent above 2400 hertz, metal over four times its share.
    EXPECT_LT(high5, 0.05);
    EXPECT_GT(high3, 4.0 * high5);
}

TEST(PgSfxSurface, LandingPutsMostEnergyBelowTwoHundredHertz) {
    SfxRig rig;
    for (f32 w : {0.4f, 0.85f}) {
        PgSfxLandParams p = {2, w};
        const PgSfxBuffer b = pg_sfx_render_land(&rig.ctx, &p);
        EXPECT_GT(sfx_band_share(b, 0.0f, 200.0f), 0.5) << w;
    }
}

TEST(PgSfxSurface, LoopWrapsAStepPastTheEndToTheBeginning) {
    // One step per loop, placed within 12 ms of 0: with a negative jitter it starts before 0
    // and its beginning sounds at the end of the buffer; either way the buffer's start is loud.
    for (u32 seed = 1; seed <= 6; ++seed) {
        SfxRig rig(seed);
        PgSfxFootstepLoopParams p = {0, 6.0f, 1};
        const PgSfxBuffer b = pg_sfx_render_footstep_loop(&rig.ctx, &p);
        // One step at 6 per second lasts 48000 / 6 = 8000 samples. The 600 checked next are 12.5
        // ms, just beyond the 12 ms of possible shift.
        ASSERT_EQ(b.count, 8000u);
        EXPECT_GT(pg_sfx_peak(b.samples, 600), 0.2f) << seed;
    }
}

TEST(PgSfxSurface, KnockVariantZeroIsDrawnAndOthersAreFixed) {
    SfxRig a(1), b(1);
    PgSfxKnockParams v3 = {}, v7 = {};
    v3.variant = 3;
    // Rows come from (variant - 1) & 3, so 3 and 7 both give 2.
    v7.variant = 7;  // low two bits of 6: row 2 as well
    const PgSfxBuffer x = pg_sfx_render_knock(&a.ctx, &v3), y = pg_sfx_render_knock(&b.ctx, &v7);
    ASSERT_EQ(x.count, y.count);
    EXPECT_EQ(0, memcmp(x.samples, y.samples, x.count * sizeof(f32)));
    // Variant 0 takes its row from the generator's first draw.
    for (u32 seed = 1; seed <= 4; ++seed) {
        SfxRig c(seed), d(seed);
        PgSfxKnockParams drawn = {}, fixed = {};
        // Drawing here picks the row that variant 0 will pick and also advances this generator by
        // the same one step. Without that step the noise after it would differ even with the right
        // row.
        fixed.variant = (i32)(rng_next_u32(&d.rng) & 3u) + 1;
        const PgSfxBuffer p = pg_sfx_render_knock(&c.ctx, &drawn), q = pg_sfx_render_knock(&d.ctx, &fixed);
        ASSERT_EQ(p.count, q.count);
        EXPECT_EQ(0, memcmp(p.samples, q.samples, p.count * sizeof(f32))) << seed;
    }
}

TEST(PgSfxSurface, KnockTiltRaisesTheUpperModes) {
    SfxRig a(9), b(9);
    // Modes only (the noise body turned down), so that the bands show the mode gains.
    PgSfxKnockParams flat = {}, tilt = {};
    // A fixed variant avoids the row draw and gives both knocks the same modes, so only the tilt
    // separates them.
    flat.variant = tilt.variant = 3;
    flat.mode_mix = tilt.mode_mix = 20.0f;
    flat.body_weight = tilt.body_weight = 0.01f;
    tilt.tilt = 6.0f;
    const PgSfxBuffer x = pg_sfx_render_knock(&a.ctx, &flat), y = pg_sfx_render_knock(&b.ctx, &tilt);
    // Dividing the upper band by the lower one cancels any level difference between the two
    // finished sounds.
    const f64 rx = sfx_band_energy(x, 2600.0f, 3100.0f) / sfx_band_energy(x, 800.0f, 1000.0f);
    const f64 ry = sfx_band_energy(y, 2600.0f, 3100.0f) / sfx_band_energy(y, 800.0f, 1000.0f);
    EXPECT_GT(ry, 2.0 * rx);
}

TEST(PgSfxSurface, EveryKindIsCleanAndUnderTheCeiling) {
    SfxRig rig;
    // Measured only after all renders, so each result must survive the later ones. A surface adds
    // PG_SFX_GAIT_COUNT + 2 entries (gaits, landing, loop) and the five knocks come last, which
    // helps to trace a failing index.
    std::vector<PgSfxBuffer> all;
    for (i32 s = 0; s < PG_SFX_SURFACE_COUNT; ++s) {
        for (i32 g = 0; g < PG_SFX_GAIT_COUNT; ++g) {
            PgSfxFootstepParams p = {s, g, 1.0f};
            all.push_back(pg_sfx_render_footstep(&rig.ctx, &p));
        }
        PgSfxLandParams l = {s, 0.85f};
        all.push_back(pg_sfx_render_land(&rig.ctx, &l));
        PgSfxFootstepLoopParams lp = {s, 3.0f, 3};
        all.push_back(pg_sfx_render_footstep_loop(&rig.ctx, &lp));
    }
    for (i32 v = 0; v <= 4; ++v) {
        PgSfxKnockParams k = {};
        k.variant = v;
        k.pitch = 0.25f * (f32)v;
        // Intensity 1.5 pushes the knock hard, yet its peak must stay within 0.985.
        k.intensity = 1.5f;
        all.push_back(pg_sfx_render_knock(&rig.ctx, &k));
    }
    for (size_t i = 0; i < all.size(); ++i) {
        PgSfxLevels l;
        pg_sfx_measure(&l, all[i].samples, all[i].count, 48000);
        EXPECT_EQ(l.bad, 0u) << i;
        EXPECT_LE(l.peak, 0.985f) << i;
        EXPECT_GT(l.rms, 0.01f) << i;
        EXPECT_LT(fabsf(l.dc), 0.01f) << i;
    }
}

TEST(PgSfxSurface, RecipesNestAcrossBothTemporaryArenas) {
    // The result in the lane's first temporary arena: scratch comes from the second, and the
    // footstep loop's steps nest once more. Nothing may overlap the result.
    SfxRig rig;
    ThreadContext* tc = tctx_get();
    ASSERT_NE(tc, nullptr);
    Allocator temp_alloc;
    arena_allocator(&temp_alloc, tc->temp[0]);
    TempScope keep;
    // The scope opens before the render, because the result itself is allocated in this arena, and
    // closes only after the comparison has read it.
    arena_temp_begin(&keep, tc->temp[0]);
    const PgSfxRenderCtx in_temp = {48000, &temp_alloc, &rig.rng};
    // Both rigs start from the same default seed, so the reference, which allocates from its own
    // rig, must match byte for byte.
    SfxRig ref;
    PgSfxFootstepLoopParams p = {4, 2.0f, 3};
    const PgSfxBuffer a = pg_sfx_render_footstep_loop(&in_temp, &p);
    const PgSfxBuffer b = pg_sfx_render_footstep_loop(&ref.ctx, &p);
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(0, memcmp(a.samples, b.samples, a.count * sizeof(f32)));
    arena_temp_end(&keep);
}

}  // namespace

namespace {

bool same(const PgSfxBuffer& a, const PgSfxBuffer& b) {
    // Requiring a nonzero count keeps two failed, empty renders from passing as equal. The memcmp
    // is stricter than comparing floats: 0 and -0 differ.
    return a.count == b.count && a.count > 0 && memcmp(a.samples, b.samples, a.count * sizeof(f32)) == 0;
}

TEST(PgSfxAliases, TheGameNamesRenderTheSameSounds) {
    // The two rigs run in step through all pairs: each pair must use the same draws on both sides,
    // so a mismatch can make the later pairs fail too. Separate rigs also make the unspecified
    // order of argument evaluation harmless.
    SfxRig a(3), b(3);
    PgSfxSwingParams sw = {0.22f, 350.0f, 1600.0f, 0.0f};
    EXPECT_TRUE(same(pg_sfx_whoosh(&a.ctx, &sw), pg_sfx_render_swing(&b.ctx, &sw)));
    PgSfxJumpParams j = {0.6f};
    EXPECT_TRUE(same(pg_sfx_jump(&a.ctx, &j), pg_sfx_render_jump(&b.ctx, &j)));
    PgSfxLandParams l = {2, 0.85f};
    EXPECT_TRUE(same(pg_sfx_land(&a.ctx, &l), pg_sfx_render_land(&b.ctx, &l)));
    PgSfxFootstepParams f = {4, 3, 0.0f};
    EXPECT_TRUE(same(pg_sfx_footstep(&a.ctx, &f), pg_sfx_render_footstep(&b.ctx, &f)));
    PgSfxKnockParams k = {};
    EXPECT_TRUE(same(pg_sfx_recipe_knock(&a.ctx, &k), pg_sfx_render_knock(&b.ctx, &k)));
    PgSfxCollisionParams c = {2, 30.0f, 1};
    EXPECT_TRUE(same(pg_sfx_recipe_collision(&a.ctx, &c), pg_sfx_render_collision(&b.ctx, &c)));
}

}  // namespace
