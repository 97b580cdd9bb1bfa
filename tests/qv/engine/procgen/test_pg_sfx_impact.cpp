/*
 * Checks the impact and collision recipes by buffer length, by energy in chosen frequency bands
 * and by overall levels. Comparisons of two sounds use two rigs with the same seed, so the noise
 * draws match and the parameters make the difference.
 */
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "tests/qv/engine/procgen/sfx_test_util.h"

namespace {

TEST(PgSfxImpact, LengthsFollowSizeSpeedAndDelay) {
    SfxRig rig;
    const PgSfxRenderCtx* c = &rig.ctx;
    PgSfxCollisionParams still = {0, 0.0f, 0}, fast = {0, 400.0f, 1}, fast_plain = {1, 400.0f, 0};
    // Material 9 and speed -5 must give the length of material 0 at rest: 0.52 * 48000 = 24960.
    PgSfxCollisionParams odd = {9, -5.0f, 0};
    PgSfxImpactParams small = {0, 0.0f, 0.0f, 0.0f, 0.0f}, big = {3, 0.0f, 1.0f, 1.0f, 0.0f};
    // Material -1 counts as 0 and size 2 as 1, giving 1.55 * 0.26 = 0.403 s.
    PgSfxImpactParams odd_i = {-1, 0.0f, 2.0f, 1.0f, 0.0f};
    struct Case {
        const char* what;
        PgSfxBuffer b;
        u32 count;
    } cases[] = {
        {"collision 0 at rest", pg_sfx_render_collision(c, &still), 24960},
        {"collision 0 at 400", pg_sfx_render_collision(c, &fast), (u32)floor((6.0 * 0.52 + 0.19) * 48000.0)},
        {"collision 1 at 400", pg_sfx_render_collision(c, &fast_plain), (u32)floor(6.0 * 0.78 * 48000.0)},
        {"collision 9 below rest", pg_sfx_render_collision(c, &odd), 24960},
        {"impact 0 small", pg_sfx_render_impact(c, &small), (u32)floor(0.26 * 48000.0)},
        {"impact 3 big", pg_sfx_render_impact(c, &big), (u32)floor(1.55 * 0.44 * 48000.0)},
        {"impact -1 oversize", pg_sfx_render_impact(c, &odd_i), (u32)floor(1.55 * 0.26 * 48000.0)},
    };
    for (const Case& k : cases) EXPECT_EQ(k.b.count, k.count) << k.what;
}

TEST(PgSfxImpact, TuningMovesTheModesAnOctave) {
    SfxRig a(4), b(4);
    PgSfxImpactParams plain = {2, 0.0f, 0.0f, 1.0f, 0.0f}, tuned = {2, 804.0f, 0.0f, 1.0f, 0.0f};
    const PgSfxBuffer x = pg_sfx_render_impact(&a.ctx, &plain), y = pg_sfx_render_impact(&b.ctx, &tuned);
    // A ratio of two bands within one sound cancels its overall level. Tuning to 804 should move
    // energy from the band around 402 into the one around 804.
    const f64 rx = sfx_band_energy(x, 760.0f, 860.0f) / sfx_band_energy(x, 370.0f, 440.0f);
    const f64 ry = sfx_band_energy(y, 760.0f, 860.0f) / sfx_band_energy(y, 370.0f, 440.0f);
    EXPECT_GT(ry, 4.0 * rx);
}

TEST(PgSfxImpact, ScrapeAddsItsRingingClicks) {
    SfxRig a(8), b(8);
    PgSfxCollisionParams plain = {3, 0.0f, 0}, scrape = {3, 0.0f, 1};
    const PgSfxBuffer x = pg_sfx_render_collision(&a.ctx, &plain), y = pg_sfx_render_collision(&b.ctx, &scrape);
    ASSERT_EQ(x.count, y.count);
    // The ring sits at 4300 hertz and its overtones, above the crack's share there.
    EXPECT_GT(sfx_band_share(y, 4000.0f, 4600.0f), 1.3 * sfx_band_share(x, 4000.0f, 4600.0f));
}

TEST(PgSfxImpact, EveryMaterialIsCleanAndUnderTheCeiling) {
    SfxRig rig;
    // Every buffer is kept and measured only at the end, so a render that overwrote an earlier
    // result would show too. Each material adds three entries: index i belongs to impact material
    // i / 3, until the collision materials follow in the same way.
    std::vector<PgSfxBuffer> all;
    for (i32 m = 0; m < PG_SFX_IMPACT_MATERIAL_COUNT; ++m) {
        for (f32 size : {0.0f, 1.0f}) {
            PgSfxImpactParams p = {m, 0.0f, size, 1.5f, 0.5f * size};
            all.push_back(pg_sfx_render_impact(&rig.ctx, &p));
        }
        // An intensity as low as 0.05 must still pass the rms floor of 0.01 below.
        PgSfxImpactParams tuned = {m, 440.0f, 0.5f, 0.05f, 1.0f};
        all.push_back(pg_sfx_render_impact(&rig.ctx, &tuned));
    }
    for (i32 m = 0; m < PG_SFX_COLLISION_MATERIAL_COUNT; ++m) {
        for (f32 v : {0.0f, 40.0f, 400.0f}) {
            // The flag alternates with the material: 0 for material 2, 1 for material 3.
            PgSfxCollisionParams p = {m, v, m & 1};
            all.push_back(pg_sfx_render_collision(&rig.ctx, &p));
        }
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

}  // namespace
