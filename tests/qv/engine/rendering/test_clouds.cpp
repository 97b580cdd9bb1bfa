// The clouds feature's arithmetic: levels and presets, the march's sub-pixel order, the shadow
// map's whole-texel centre, the layer part of `_QvClouds` with its empty intervals, the weather
// drift and the phase functions.
#include <math.h>

#include <set>
#include <utility>

#include "qv/src/engine/rendering/features/clouds.h"
#include <gtest/gtest.h>

namespace {

// A forced level from 1 to 5 wins over the quality, while 0 or an out-of-range value falls back to
// it: qualities 0 and 1 give level 1, 2 gives 4 and 3 gives 5. Level 1 is the one with the march
// off, yet its preset is still filled in.
TEST(CloudsLevels, QualityAndForcedLevelPickMarchShadowSizeAndPreset) {
    struct Case {
        u32 forced, quality, level;
        b32 march;
        u32 shadow, bsm_size, cascades, max_iterations;
    };
    // Forced 2 with quality 3 yields level 2, so the quality has no say there. Level 5 doubles the
    // bsm to 1024 but leaves the shadow map at 512, so the two sizes must be looked up separately.
    const Case cases[] = {
        {0, 0, 1, 0, 512, 512, 3, 500}, {0, 1, 1, 0, 512, 512, 3, 500}, {0, 2, 4, 1, 512, 512, 3, 500},
        {0, 3, 5, 1, 512, 1024, 3, 500}, {2, 3, 2, 1, 256, 256, 2, 200}, {3, 0, 3, 1, 256, 256, 3, 500},
        {6, 2, 4, 1, 512, 512, 3, 500},  // out of range: the quality decides
    };
    for (const Case& c : cases) {
        const u32 level = clouds_level(c.forced, c.quality);
        EXPECT_EQ(level, c.level) << c.forced << "/" << c.quality;
        EXPECT_EQ(clouds_level_march(level), c.march) << level;
        EXPECT_EQ(clouds_level_shadow_size(level), c.shadow) << level;
        const CloudMarchPreset p = clouds_preset(level);
        EXPECT_EQ(p.bsm_size, c.bsm_size) << level;
        EXPECT_EQ(p.bsm_cascades, c.cascades) << level;
        EXPECT_EQ(p.steps.max_iterations, c.max_iterations) << level;
        EXPECT_EQ(p.volumetric_shadow, 1u);
    }
    EXPECT_EQ(clouds_preset(5).steps.min_step, 10.0f);
    EXPECT_EQ(clouds_preset(2).steps.min_transmittance, 0.1f);
    EXPECT_EQ(clouds_preset(4).steps.iterations_to_ground, 3u);
}

TEST(CloudsSubPixel, FirstFramesAndAFullCycleOfTheBlock) {
    // The first four frames land in the four different 2 x 2 quarters of the block, spreading
    // early samples widely; frame 4 then starts the next round shifted by one pixel, at (1, 1).
    const u32 expected[5][2] = {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, 1}};
    for (u32 f = 0; f < 5; ++f) {
        u32 qp[2];
        clouds_sub_pixel(qp, f);
        EXPECT_EQ(qp[0], expected[f][0]) << f;
        EXPECT_EQ(qp[1], expected[f][1]) << f;
    }
    // Sixteen frames visit every pixel of a 4 x 4 block once, and the cycle repeats.
    for (u32 start : {0u, 16u, 160u}) {
        std::set<std::pair<u32, u32>> seen;
        for (u32 f = start; f < start + 16; ++f) {
            u32 qp[2];
            clouds_sub_pixel(qp, f);
            EXPECT_LT(qp[0], 4u);
            EXPECT_LT(qp[1], 4u);
            seen.insert({qp[0], qp[1]});
        }
        // The set drops duplicates, so sixteen entries, each below 4 on both axes, mean that no
        // pixel was visited twice or left out.
        EXPECT_EQ(seen.size(), 16u) << start;
    }
}

TEST(CloudsShadowMap, CentreMovesInWholeTexels) {
    struct Case {
        f32 camera;
        u32 size;
        f32 centre;
    };
    // The step is 16384 / size: 32 at 512 and 64 at 256. Rounding goes down, not toward zero: 100
    // gives 3 x 32 = 96, -1 gives -32 and -64.5 gives -128, while exact multiples such as 32 and
    // -64 stay put.
    const Case cases[] = {{100.0f, 512, 96.0f},  {-1.0f, 512, -32.0f}, {31.9f, 512, 0.0f},
                          {32.0f, 512, 32.0f},   {100.0f, 256, 64.0f}, {-64.0f, 256, -64.0f},
                          {-64.5f, 256, -128.0f}};
    for (const Case& c : cases) EXPECT_EQ(clouds_shadow_center(c.camera, c.size), c.centre) << c.camera << "/" << c.size;
}

TEST(CloudsImage, DefaultLayersFillTheImage) {
    const CloudsParams p = clouds_default_params();
    QvClouds img = {};
    clouds_fill_layers(&img, &p);
    const f32 bottoms[4] = {750, 1000, 7500, 0}, tops[4] = {1400, 2200, 8000, 0};
    const f32 scales[4] = {0.2f, 0.2f, 0.003f, 0.0f}, masks[4] = {1, 1, 0, 0};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(img.min_layer_heights[i], bottoms[i]) << i;
        EXPECT_EQ(img.max_layer_heights[i], tops[i]) << i;
        EXPECT_EQ(img.density_scales[i], scales[i]) << i << ": layer 3 is off, its scale 0";
        EXPECT_EQ(img.shadow_layer_mask[i], masks[i]) << i;
        EXPECT_EQ(img.profile_linear_terms[i], 0.75f);
        EXPECT_EQ(img.profile_constant_terms[i], 0.25f);
    }
    EXPECT_EQ(img.shape_amounts[2], 0.4f);
    EXPECT_EQ(img.shape_detail_amounts[2], 0.0f);
    EXPECT_EQ(img.coverage_filter_widths[2], 0.5f);
    // The range covers only the layers that are on; the off layer's bottom of 0 must not pull the
    // minimum below 750.
    EXPECT_EQ(img.min_height, 750.0f);
    EXPECT_EQ(img.max_height, 8000.0f);
    // Layers 0 and 1 overlap; the gap runs from 2200 to 7500.
    EXPECT_EQ(img.min_interval_heights[0], 2200.0f);
    EXPECT_EQ(img.max_interval_heights[0], 7500.0f);
    // Interval slots without a gap hold zero for both ends, which makes them empty.
    EXPECT_EQ(img.min_interval_heights[1], 0.0f);
    EXPECT_EQ(img.max_interval_heights[1], 0.0f);
    // The repeats are reciprocals of tile sizes, so they are compared with a float tolerance
    // instead of exactly.
    EXPECT_FLOAT_EQ(img.shape_repeat[0], 1.0f / 3333.3333f);
    EXPECT_FLOAT_EQ(img.shape_detail_repeat[2], 1.0f / 166.66667f);
    EXPECT_FLOAT_EQ(img.weather_repeat[1], 1.0f / 100000.0f);
    EXPECT_EQ(img.turbulence_repeat[0], 20.0f);
    EXPECT_EQ(img.weather_texels, 512.0f);
    EXPECT_EQ(img.multi_scattering_octaves, 8u);
    EXPECT_EQ(img.scatter_anisotropy[1], -0.2f);
    EXPECT_EQ(img.coverage, 0.3f);
}

TEST(CloudsImage, IntervalsAndRangeOfOtherLayerSets) {
    struct Case {
        const char* what;
        f32 layers[4][2];  // altitude, height
        f32 min_height, max_height;
        f32 intervals[3][2];
    };
    // A height of zero or less turns a layer off. In the tall case 100 to 5100 contains 1000 to
    // 1100, so the gap must start at the highest top so far, 5100, and not at the previous layer's
    // top, 1100.
    const Case cases[] = {
        {"no layer on", {{100, 0}, {500, -1}, {0, 0}, {0, 0}}, 0, 0, {{0, 0}, {0, 0}, {0, 0}}},
        {"unsorted, three gaps",
         {{5000, 100}, {100, 100}, {3000, 500}, {1000, 200}},
         100,
         5100,
         {{200, 1000}, {1200, 3000}, {3500, 5000}}},
        {"a tall layer swallows a later one",
         {{100, 5000}, {1000, 100}, {6000, 10}, {0, 0}},
         100,
         6010,
         {{5100, 6000}, {0, 0}, {0, 0}}},
        {"touching layers leave no gap", {{100, 100}, {200, 100}, {0, 0}, {0, 0}}, 100, 300, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        CloudsParams p = clouds_default_params();
        for (u32 i = 0; i < 4; ++i) {
            p.layers[i].altitude = c.layers[i][0];
            p.layers[i].height = c.layers[i][1];
        }
        QvClouds img = {};
        clouds_fill_layers(&img, &p);
        EXPECT_EQ(img.min_height, c.min_height) << c.what;
        EXPECT_EQ(img.max_height, c.max_height) << c.what;
        // Four layers can leave at most three gaps between them, so the fourth slot is expected to
        // stay zero.
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(img.min_interval_heights[k], c.intervals[k][0]) << c.what << " " << k;
            EXPECT_EQ(img.max_interval_heights[k], c.intervals[k][1]) << c.what << " " << k;
        }
        EXPECT_EQ(img.min_interval_heights[3], 0.0f);
    }
}

TEST(CloudsImage, WeatherDriftsLinearlyWithTime) {
    CloudsParams p = clouds_default_params();
    p.wind = vec2{20.0f, -5.0f};
    f32 one[2], two[2];
    clouds_weather_offset(one, &p, 10.0f);
    clouds_weather_offset(two, &p, 20.0f);
    // The offset is minus wind times time over the weather tile size of 100000: a wind of 20 for
    // 10 gives -0.002, and -5 gives +0.0005.
    EXPECT_FLOAT_EQ(one[0], -20.0f * 10.0f / 100000.0f);
    EXPECT_FLOAT_EQ(one[1], 5.0f * 10.0f / 100000.0f);
    // Doubling the time must exactly double the offset, which rules out a constant term or a wrap
    // at these small values.
    EXPECT_FLOAT_EQ(two[0], 2.0f * one[0]);
    EXPECT_FLOAT_EQ(two[1], 2.0f * one[1]);
}

TEST(CloudsPhase, HenyeyGreensteinLobesAndMultipleScattering) {
    const f32 pi = 3.14159265f;
    EXPECT_NEAR(clouds_hg(0.0f, 0.3f), 1.0f / (4.0f * pi), 1e-6f) << "isotropic at g = 0";
    // With g = 0.7 and cosine 1 the base is 1 + 0.49 - 1.4 = 0.09, and the result is about 1.5.
    EXPECT_NEAR(clouds_hg(0.7f, 1.0f), (1.0f - 0.49f) / (4.0f * pi * powf(0.09f, 1.5f)), 1e-3f);
    EXPECT_GT(clouds_hg(0.999999f, 1.0f), 0.0f) << "the 1e-7 floor keeps it finite";
    // At g = 1 and cosine 1 the numerator and the unfloored denominator are both zero, which would
    // give NaN.
    EXPECT_TRUE(isfinite(clouds_hg(1.0f, 1.0f)));
    // Each lobe and the mix integrate to one over the sphere.
    const f32 a[3] = {0.7f, -0.2f, 0.5f};
    f32 sum = 0.0f;
    const u32 n = 20000;
    for (u32 i = 0; i < n; ++i) {
        // Midpoint rule over the cosine: each of the n strips is 2 / n wide and covers 2 pi times
        // that in solid angle.
        const f32 c = -1.0f + 2.0f * ((f32)i + 0.5f) / (f32)n;
        sum += clouds_phase(a, c) * 2.0f * pi * (2.0f / (f32)n);
    }
    EXPECT_NEAR(sum, 1.0f, 2e-3f);
    // The array holds the two lobes' anisotropies and then the mix weight.
    EXPECT_NEAR(clouds_phase(a, 0.2f), 0.5f * clouds_hg(0.7f, 0.2f) + 0.5f * clouds_hg(-0.2f, 0.2f), 1e-7f);
    // Octaves: one octave is the phase times exp(-tau); more add halved lobes.
    EXPECT_NEAR(clouds_multi_scattering(a, 1, 0.4f, 2.0f), clouds_phase(a, 0.4f) * expf(-2.0f), 1e-7f);
    // The second octave halves both anisotropies but keeps the mix weight at 0.5. Its optical
    // depth is halved as well, from 2 to 1, and its contribution is scaled by 0.5.
    const f32 half[3] = {0.35f, -0.1f, 0.5f};
    EXPECT_NEAR(clouds_multi_scattering(a, 2, 0.4f, 2.0f),
                clouds_phase(a, 0.4f) * expf(-2.0f) + clouds_phase(half, 0.4f) * expf(-1.0f) * 0.5f, 1e-6f);
    // Zero octaves is an empty sum, so the result is exactly 0.
    EXPECT_EQ(clouds_multi_scattering(a, 0, 0.4f, 2.0f), 0.0f);
}

}  // namespace
