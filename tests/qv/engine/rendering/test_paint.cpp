// Paint: the tap table and weights, the radius and parameter rules, and frames through the
// renderer's own frame: a flat image stays flat, noise is smoothed, quality 0 leaves the frame.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "qv/src/engine/rendering/features/paint.h"
#include "tests/qv/engine/rendering/post_input_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

// Checks the paint filter from its tables up to finished frames. The first two tests run on the
// CPU alone and compare tap offsets, sector weights and packed constants with values worked out by
// hand. The PaintGpu tests start a renderer; the larger one feeds it a synthetic picture and reads
// the output before and after the feature is added. The untouched frame is the baseline for the
// ways of turning the effect off, so it is read first.
TEST(Paint, Taps) {
    i32 taps[PAINT_TAP_COUNT][2];
    paint_tap_offsets(taps);
    EXPECT_EQ(taps[0][0], 0);
    EXPECT_EQ(taps[0][1], -3);
    EXPECT_EQ(taps[PAINT_TAP_COUNT - 1][0], 0);
    EXPECT_EQ(taps[PAINT_TAP_COUNT - 1][1], 3);
    for (u32 i = 0; i < PAINT_TAP_COUNT; ++i) {
        EXPECT_LE(taps[i][0] * taps[i][0] + taps[i][1] * taps[i][1], 9);
        // Taps run row by row, left to right within a row. The strict order also rules out
        // duplicates.
        if (i) {
            EXPECT_TRUE(taps[i][1] > taps[i - 1][1] || (taps[i][1] == taps[i - 1][1] && taps[i][0] > taps[i - 1][0]));
        }
    }

    PaintParams p;
    paint_params_default(&p);
    f32 offsets[PAINT_TAP_COUNT][4], a[PAINT_TAP_COUNT][4], b[PAINT_TAP_COUNT][4];
    paint_fill_taps(offsets, a, b, &p, 2.0f);
    for (u32 i = 0; i < PAINT_TAP_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(offsets[i][0], 2.0f * (f32)taps[i][0]);
        EXPECT_EQ(offsets[i][1], 2.0f * (f32)taps[i][1]);
        // The eight sector weights of a tap share its Gaussian.
        const f32 r2 = (f32)(taps[i][0] * taps[i][0] + taps[i][1] * taps[i][1]);
        f32 sum = 0.0f;
        for (u32 k = 0; k < 4; ++k) sum += a[i][k] + b[i][k];
        EXPECT_NEAR(sum, expf(-r2 * 0.34722224f), 1e-5f);
    }
    // Opposite sectors mirror each other: (0, -3) lies outside sector a.x and inside b.x, (0, 3)
    // the other way round, with the same weight.
    EXPECT_EQ(a[0][0], 0.0f);
    EXPECT_GT(b[0][0], 0.0f);
    EXPECT_FLOAT_EQ(b[0][0], a[PAINT_TAP_COUNT - 1][0]);
    EXPECT_EQ(b[PAINT_TAP_COUNT - 1][0], 0.0f);

    paint_fill_taps(offsets, a, b, &p, 0.0f);  // no radius: every tap at the centre
    for (u32 i = 0; i < PAINT_TAP_COUNT; ++i) EXPECT_EQ(offsets[i][0] + offsets[i][1], 0.0f);
}

TEST(Paint, RadiusAndParameters) {
    PaintParams p;
    paint_params_default(&p);
    struct Case {
        f32 radius;
        u32 height;
        f32 want;
    };
    // 720 rows leave 1.6 as it is, so small outputs do not shrink the radius; 2160 rows double it
    // to 3.2. At 4320 rows the same scaling would give 6.4, but the result stops at 3.75. A
    // negative radius becomes 0.
    for (const Case& c : {Case{1.6f, 720, 1.6f}, Case{1.6f, 1080, 1.6f}, Case{1.6f, 2160, 3.2f},
                          Case{1.6f, 4320, 3.75f}, Case{-1.0f, 1080, 0.0f}}) {
        p.radius = c.radius;
        EXPECT_NEAR(paint_effective_radius(&p, c.height), c.want, 1e-5f) << c.height;
    }
    paint_params_default(&p);
    // These inputs break the ranges on purpose. The mask end lies before its start and comes back
    // as start + 0.001, the zero depth weight as 0.0001 and the negative vote weight as 0.
    p.mask_start = 10.0f;
    p.mask_end = 5.0f;
    p.mask_strength = 2.0f;
    p.depth_w = 0.0f;
    p.vote_w = -1.0f;
    p.mask_mode = 1;
    p.tone = 1;
    const f32 m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const PaintFilterConstants c = paint_fill_constants(&p, m, 1, 1, 2, 2, 0.0f);
    EXPECT_FLOAT_EQ(c.mask[2], 10.001f);
    EXPECT_EQ(c.mask[3], 1.0f);
    EXPECT_EQ(c.mask[0], 1.0f);
    EXPECT_EQ(c.depth[3], 0.0001f);
    EXPECT_EQ(c.vote[2], 0.0f);
    EXPECT_EQ(c.vote[3], 0.0f);
    EXPECT_EQ(c.tone[0], 1.0f);
    EXPECT_EQ(c.half_size[0], 1u);  // a 1 x 1 render: one half-size texel
    EXPECT_EQ(c.depth[0], 2.0f);
    // m holds 1 to 16, so a value names its place: 2, 6, 10, 14 are elements 1, 5, 9, 13, the
    // second row of a column-major matrix, and 4, 8, 12, 16 are the fourth.
    const f32 row_y[4] = {2, 6, 10, 14}, row_w[4] = {4, 8, 12, 16};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(c.row_y[i], row_y[i]);
        EXPECT_EQ(c.row_w[i], row_w[i]);
    }
}

class PaintGpu : public PostInputTest {
protected:
    void build(const std::vector<f32>& rgba) {
        start(desc());
        wall();
        inject(rgba);
    }
};

TEST_F(PaintGpu, SmoothsNoiseAndKeepsFlatColour) {
    // Left half flat orange, right half grey noise.
    std::vector<f32> rgba((size_t)output_width * output_height * 4);
    // A fixed seed gives the same noise in each run. The top 24 bits divided by 2^24 lie in [0,
    // 1), so noise lies in [0.35, 0.65); 24 bits also fit an f32 without rounding.
    u32 seed = 12345;
    for (u32 y = 0; y < output_height; ++y)
        for (u32 x = 0; x < output_width; ++x) {
            f32* px = &rgba[((size_t)y * output_width + x) * 4];
            seed = seed * 1664525u + 1013904223u;
            const f32 noise = 0.35f + 0.3f * (f32)(seed >> 8) / 16777216.0f;
            const b32 flat = x < output_width / 2;
            px[0] = flat ? 0.8f : noise;
            px[1] = flat ? 0.4f : noise;
            px[2] = flat ? 0.1f : noise;
            px[3] = 1.0f;
        }
    build(rgba);
    const std::vector<u8> before = settle_read(&camera);
    PaintParams p;
    paint_params_default(&p);
    p.mask_strength = 0.0f;  // paint everywhere
    p.radius = 2.0f;
    ASSERT_NE(renderer_paint_add(r, &r->allocator, &p), 0u);
    const std::vector<u8> after = settle_read(&camera);

    // Mean and variance of the green channel over columns x0 to x1 - 1, leaving out 8 rows at top
    // and bottom. The variance is the mean of the squares minus the square of the mean.
    auto stats = [&](const std::vector<u8>& px, u32 x0, u32 x1, f64* mean, f64* var) {
        f64 s = 0, q = 0, n = 0;
        for (u32 y = 8; y < output_height - 8; ++y)
            for (u32 x = x0; x < x1; ++x) {
                const f64 v = px[((size_t)y * output_width + x) * 4 + 1];
                s += v;
                q += v * v;
                n += 1;
            }
        *mean = s / n;
        *var = q / n - *mean * *mean;
    };
    f64 flat_mean0, flat_var0, flat_mean1, flat_var1, noise_mean0, noise_var0, noise_mean1, noise_var1;
    // Eight columns on both sides of the seam are left out, so taps that reach across it do not
    // disturb the measurement.
    stats(before, 8, output_width / 2 - 8, &flat_mean0, &flat_var0);
    stats(after, 8, output_width / 2 - 8, &flat_mean1, &flat_var1);
    stats(before, output_width / 2 + 8, output_width - 8, &noise_mean0, &noise_var0);
    stats(after, output_width / 2 + 8, output_width - 8, &noise_mean1, &noise_var1);
    EXPECT_NEAR(flat_mean1, flat_mean0, 1.0);  // a flat colour stays as it is
    EXPECT_LT(flat_var1, 1.0);
    EXPECT_GT(noise_var0, 100.0);
    EXPECT_LT(noise_var1, noise_var0 * 0.5) << "the filter smooths the noise";
    EXPECT_NEAR(noise_mean1, noise_mean0, 6.0);
    // The edge between the halves stays an edge.
    const u32 row = output_height / 2;
    // Blue separates the halves: it is 0.1 in the orange and at least 0.35 in the noise, while the
    // orange's green, 0.4, falls inside the noise range.
    const u8 left = after[((size_t)row * output_width + output_width / 2 - 4) * 4 + 2];
    const u8 right = after[((size_t)row * output_width + output_width / 2 + 4) * 4 + 2];
    EXPECT_LT(left, 40);
    EXPECT_GT(right, 80);

    renderer_set_quality(r, 0);  // suppressed: the frame as it came
    EXPECT_EQ(settle_read(&camera), before);
    // Quality goes back up first, so the missing camera is the one remaining reason for an
    // unpainted frame.
    renderer_set_quality(r, 2);
    EXPECT_EQ(settle_read(nullptr), before);  // nothing without a camera
    PaintParams off;
    renderer_get_paint_params(&off, r);
    EXPECT_EQ(off.radius, 2.0f);
    off.enabled = 0;
    renderer_set_paint_params(r, &off);
    EXPECT_EQ(settle_read(&camera), before);
}

TEST_F(PaintGpu, NotAddedByStartUpAndNeutralWithout) {
    RendererInitDesc d = desc();
    d.bloom_enabled = d.dof_enabled = d.exposure_enabled = 1;
    start(d);
    EXPECT_EQ(renderer_find_feature(&r->features, "qv_paint"), 0u);
    PaintParams p;
    // A value other than the default shows that the getter writes the default even while the
    // feature is absent.
    p.radius = 9.0f;
    renderer_get_paint_params(&p, r);
    EXPECT_EQ(p.radius, 1.6f);
    renderer_set_paint_params(r, &p);
    const RendererFeatureHandle added = renderer_paint_add(r, &r->allocator, nullptr);
    EXPECT_NE(added, 0u);
    EXPECT_EQ(added, renderer_find_feature(&r->features, "qv_paint"));
    TestLogCapture log;
    // The name is already registered, so this add returns 0. The log capture starts after the
    // first add and sees just this call.
    EXPECT_EQ(renderer_paint_add(r, &r->allocator, nullptr), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_FEATURE_MSG_DUPLICATE, "qv_paint")));
}
