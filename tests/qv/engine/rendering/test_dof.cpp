// Depth of field: sizes, the constants block, and a textured wall through the renderer's own frame:
// unchanged in focus, smoothed out of focus (MSAA 1 and 4); a box in focus keeps a sharp edge
// before the blurred wall behind it.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "qv/src/engine/rendering/features/dof.h"
#include "tests/qv/engine/rendering/post_input_fixture.h"

TEST(Dof, Sizes) {
    struct Case {
        u32 w, h, half_w, half_h, quarter_w, quarter_h, tiles_x, tiles_y, mips, list_bytes, row_bytes;
    };
    const Case cases[] = {
        {1920, 1080, 960, 540, 480, 270, 240, 135, 4, 259200, 1080},
        {4, 4, 2, 2, 1, 1, 1, 1, 2, 8, 8},
        {0, 0, 1, 1, 1, 1, 1, 1, 1, 8, 8},
        {161, 91, 81, 46, 41, 23, 21, 12, 4, 2016, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        DofState s = {};
        dof_compute_sizes(&s, c.w, c.h);
        EXPECT_EQ(s.half_width, c.half_w);
        EXPECT_EQ(s.half_height, c.half_h);
        EXPECT_EQ(s.quarter_width, c.quarter_w);
        EXPECT_EQ(s.quarter_height, c.quarter_h);
        EXPECT_EQ(s.tiles_x, c.tiles_x);
        EXPECT_EQ(s.tiles_y, c.tiles_y);
        EXPECT_EQ(s.color_mips, c.mips);
        EXPECT_EQ(dof_tile_list_bytes(&s), c.list_bytes);
        EXPECT_EQ(dof_list_rows_bytes(&s), c.row_bytes);
    }
}

TEST(Dof, Constants) {
    f32 P[16] = {};
    P[0] = 1.5f;
    P[5] = 2.0f;
    P[10] = 0.0f;
    P[11] = -1.0f;
    P[14] = 0.1f;
    PostProcessingParams p = post_processing_params_defaults();
    p.dof_mode = DOF_MODE_PHYSICAL;
    p.dof_focus_distance = 4.0f;
    const f32 view[2] = {0.0f, 0.0f};
    DofConstants c = dof_fill_constants(&p, P, 1920, 1080, 960, 540, 4, DOF_QUALITY_MEDIUM, view);
    // Defaults: focal length 0.05, f/5.6, 32 pixels at 2160 lines.
    const f32 k = 1080.0f * 2.0f * 0.025f / ((4.0f - 0.05f) * 11.2f);
    EXPECT_FLOAT_EQ(c.coc_scale, k * 0.5f * 4.0f / 0.1f);
    EXPECT_FLOAT_EQ(c.coc_bias, -0.5f * k);
    EXPECT_FLOAT_EQ(c.max_coc, 16.0f);
    EXPECT_EQ(c.mode, 1.0f);
    EXPECT_FLOAT_EQ(c.tiles[0], 240.0f);
    EXPECT_FLOAT_EQ(c.tiles[1], 135.0f);
    EXPECT_FLOAT_EQ(c.depth_scale[0], 0.5f);
    EXPECT_EQ(c.quality_factor, 3.0f);
    EXPECT_EQ(c.view_params[0], 2.0f);  // no view parameters: 2 and 1
    EXPECT_EQ(c.view_params[1], 1.0f);
    // In focus: s x depth + b is 0 at the focus distance (depth = P14 / D - P10).
    EXPECT_NEAR(c.coc_scale * (0.1f / 4.0f) + c.coc_bias, 0.0f, 1e-4f);

    p.dof_focus_distance = 0.01f;  // below the focal length: raised to f x 1.0001
    c = dof_fill_constants(&p, P, 1920, 1080, 1920, 1080, 4, DOF_QUALITY_LOW, view);
    EXPECT_TRUE(isfinite(c.coc_scale));
    EXPECT_GT(c.coc_scale, 0.0f);
    EXPECT_EQ(c.quality_factor, 2.0f);

    struct Blades {
        u32 count;
        f32 want_count, want_cos;
    };
    for (const Blades& b : {Blades{2, 0.0f, 1.0f}, Blades{6, 6.0f, cosf(3.14159265f / 6.0f)}}) {
        p.dof_blade_count = b.count;
        c = dof_fill_constants(&p, P, 64, 64, 64, 64, 4, DOF_QUALITY_HIGH, view);
        EXPECT_EQ(c.blade_count, b.want_count);
        EXPECT_FLOAT_EQ(c.blade_cos, b.want_cos);
        EXPECT_EQ(c.quality_factor, 4.0f);
    }

    p.dof_mode = DOF_MODE_RANGE;  // the largest CoC is capped at 2 pixels
    p.dof_range_start = 3.0f;
    p.dof_range_end = 1.0f;
    p.dof_range_max_radius = 100.0f;
    c = dof_fill_constants(&p, P, 1920, 1080, 1920, 1080, 4, DOF_QUALITY_MEDIUM, view);
    EXPECT_EQ(c.max_coc, 2.0f);
    EXPECT_EQ(c.range_max_coc, 2.0f);
    EXPECT_EQ(c.mode, 2.0f);
    EXPECT_EQ(c.range_end, 3.0f);  // raised to the start
    EXPECT_EQ(c.coc_scale, 0.0f);
    p.dof_range_max_radius = 1.0f;
    c = dof_fill_constants(&p, P, 1920, 1080, 1920, 1080, 4, DOF_QUALITY_MEDIUM, view);
    EXPECT_FLOAT_EQ(c.max_coc, 960.0f / 1080.0f);
}

// The wall at view distance 9.5 showing a checker put in as the post colour.
class DofGpu : public PostInputTest {
protected:
    void build(u32 samples, b32 dof) {
        RendererInitDesc d = desc();
        d.dof_enabled = dof;
        d.sample_count = samples;
        start(d);
        wall();
        std::vector<f32> rgba((size_t)output_width * output_height * 4);
        for (u32 y = 0; y < output_height; ++y)
            for (u32 x = 0; x < output_width; ++x) {
                const f32 v = ((x / 4 + y / 4) & 1) ? 0.8f : 0.2f;
                f32* px = &rgba[((size_t)y * output_width + x) * 4];
                px[0] = px[1] = px[2] = v;
                px[3] = 1.0f;
            }
        inject(rgba);
    }
    void set(DofMode mode, f32 focus, f32 focal_length = 0.2f) {
        PostProcessingParams p = *renderer_get_post_processing(r);
        p.dof_mode = mode;
        p.dof_focus_distance = focus;
        p.dof_focal_length = focal_length;
        p.dof_aperture = 1.0f;
        p.dof_max_coc_pixels = 400.0f;
        renderer_set_post_processing(r, &p);
    }
    static f64 variance(const std::vector<u8>& px) {
        f64 sum = 0, sq = 0;
        const size_t n = px.size() / 4;
        for (size_t i = 0; i < n; ++i) {
            sum += px[i * 4 + 1];
            sq += (f64)px[i * 4 + 1] * px[i * 4 + 1];
        }
        return sq / (f64)n - (sum / (f64)n) * (sum / (f64)n);
    }
};

TEST_F(DofGpu, InFocusUnchangedOutOfFocusSmoothed) {
    for (u32 samples : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        build(samples, 0);
        const std::vector<u8> plain = settle_read(&camera);
        finish();

        build(samples, 1);
        ASSERT_NE(renderer_find_feature(&r->features, "qv_dof"), 0u);
        set(DOF_MODE_PHYSICAL, 9.5f);
        const std::vector<u8> focused = settle_read(&camera);
        EXPECT_EQ(focused, plain) << "an in-focus plane comes out as it went in";

        // Focused in front of the wall (the wall far: CoC about -7 pixels), behind it with a long
        // lens (the wall near: about +6) and with a short one (about +0.6: nearly sharp).
        struct Lens {
            f32 focus, focal_length;
            b32 blurred;
        };
        for (const Lens& lens : {Lens{1.0f, 0.2f, 1}, Lens{60.0f, 2.0f, 1}, Lens{60.0f, 0.2f, 0}}) {
            SCOPED_TRACE(testing::Message() << "focus " << lens.focus << ", focal length " << lens.focal_length);
            set(DOF_MODE_PHYSICAL, lens.focus, lens.focal_length);
            const std::vector<u8> out = settle_read(&camera);
            const f64 before = variance(plain), after = variance(out);
            EXPECT_GT(before, 1000.0);  // the checker itself: 0.2 and 0.8
            if (lens.blurred) EXPECT_LT(after, before * 0.3) << "out of focus, the checker smooths out";
            else EXPECT_GT(after, before * 0.8) << "a CoC near half a pixel keeps the checker";
            f64 mean_plain = 0, mean_out = 0;
            for (size_t i = 1; i < plain.size(); i += 4) {
                mean_plain += plain[i];
                mean_out += out[i];
            }
            EXPECT_NEAR(mean_out / mean_plain, 1.0, 0.1);
        }

        set(DOF_MODE_OFF, 1.0f);  // inactive: the frame is the checker again
        EXPECT_EQ(settle_read(&camera), plain);
        finish();
    }
}

// A white box whose front face lies at view distance 4.75 before the grey wall at 9.5, lit by white
// ambient light; the renderer draws the colour (no image put in).
class DofEdge : public DofGpu {
protected:
    static constexpr f32 kBoxDistance = 4.75f;
    void build_box(b32 dof) {
        RendererInitDesc d = desc();
        d.dof_enabled = dof;
        start(d);
        scene = LitScene();
        scene.shapes = {LitShape{0, vec3{0, 0, 0}, vec3{60, 60, 0.5f}, {0.5f, 0.5f, 0.5f}, 0.0f, 0.0f},
                        LitShape{0, vec3{0.13f, 0.07f, 5.0f}, vec3{1.0f, 0.7f, 0.25f}, {1, 1, 1}, 0.0f, 0.0f}};
        scene.build(r);
        look(vec3{0, 0, 10}, vec3{0, 0, 0}, 40.0f);
        ambient(1.0f);
        renderer_set_exposure_ev100(r, 0.0f);  // box 212, wall 45
    }
    // The green channel along row y (or column x when `column`).
    std::vector<f32> line(const std::vector<u8>& px, u32 at, b32 column) const {
        std::vector<f32> v;
        const u32 n = column ? output_height : output_width;
        for (u32 i = 0; i < n; ++i) {
            const u32 x = column ? at : i, y = column ? i : at;
            v.push_back(px[((size_t)y * output_width + x) * 4 + 1]);
        }
        return v;
    }
};

// Where the profile v, walked from index `from` by `step`, first falls below `level` (linearly
// interpolated, in pixels from `from`); -1 when it never does.
f32 crossing(const std::vector<f32>& v, i32 from, i32 step, f32 level) {
    for (i32 i = from, k = 0; i + step >= 0 && i + step < (i32)v.size(); i += step, ++k)
        if (v[i + step] < level) return (f32)k + (v[i] - level) / (v[i] - v[i + step]);
    return -1.0f;
}

// The box in focus keeps a sharp edge against the blurred wall behind it (physical focus on the
// box; a focus range holding the box, the wall beyond it): across each of its four edges the
// 10-90 % rise is at most a pixel wide, and the wall next to it stays the wall's colour (no rim).
TEST_F(DofEdge, AnInFocusEdgeStaysSharpBeforeTheBlurredWall) {
    build_box(0);
    const std::vector<u8> plain = settle_read(&camera);
    finish();
    const std::vector<f32> plain_row = line(plain, 46, 0), plain_col = line(plain, 82, 1);
    const f32 box = plain_row[80], wall = plain_row[2];
    ASSERT_GT(box, wall + 100.0f) << "a bright box on a darker wall";
    // The box's last pixel on each side, from the sharp picture: (line, from, step).
    struct Edge {
        b32 column;
        i32 from, step;
    };
    std::vector<Edge> edges;
    for (b32 column : {0, 1}) {
        const std::vector<f32>& v = column ? plain_col : plain_row;
        const i32 mid = column ? 46 : 80;
        for (i32 step : {-1, 1}) {
            i32 i = mid;
            while (v[i + step] > (box + wall) * 0.5f) i += step;
            edges.push_back(Edge{column, i, step});
        }
    }

    struct Mode {
        const char* what;
        DofMode mode;
    };
    for (const Mode& m : {Mode{"physical", DOF_MODE_PHYSICAL}, Mode{"range", DOF_MODE_RANGE}}) {
        SCOPED_TRACE(m.what);
        build_box(1);
        set(m.mode, kBoxDistance, 1.0f);  // the wall's CoC: about -4 pixels
        PostProcessingParams p = *renderer_get_post_processing(r);
        p.dof_range_start = 4.0f;  // the box inside, the wall 4 beyond the end: CoC -2
        p.dof_range_end = 5.5f;
        p.dof_range_max_radius = 100.0f;
        renderer_set_post_processing(r, &p);
        const std::vector<u8> out = settle_read(&camera);
        const std::vector<f32> row = line(out, 46, 0), col = line(out, 82, 1);
        EXPECT_NEAR(row[80], box, 1.0f) << "the box's inside";
        for (const Edge& e : edges) {
            SCOPED_TRACE(testing::Message() << (e.column ? "column" : "row") << " edge at " << e.from);
            const std::vector<f32>& v = e.column ? col : row;
            const f32 hi = v[e.from - 3 * e.step], lo = wall;
            const f32 at90 = crossing(v, e.from - 3 * e.step, e.step, lo + 0.9f * (hi - lo));
            const f32 at10 = crossing(v, e.from - 3 * e.step, e.step, lo + 0.1f * (hi - lo));
            ASSERT_GE(at90, 0.0f);
            ASSERT_GE(at10, 0.0f);
            EXPECT_LE(at10 - at90, 1.0f) << "10-90 % width";
            for (i32 k = 1; k <= 6; ++k)
                EXPECT_NEAR(v[e.from + k * e.step], wall, 3.0f) << "the wall " << k << " px beyond the box";
        }
        finish();
    }
}

TEST_F(DofGpu, QualityFollowsTheRenderer) {
    build(1, 1);
    EXPECT_EQ(renderer_dof_quality(r), (u32)DOF_QUALITY_DEFAULT);
    renderer_set_quality(r, 0);
    EXPECT_EQ(renderer_dof_quality(r), (u32)DOF_QUALITY_LOW);
    renderer_set_quality(r, 1);
    EXPECT_EQ(renderer_dof_quality(r), (u32)DOF_QUALITY_MEDIUM);
    renderer_set_quality(r, 3);
    EXPECT_EQ(renderer_dof_quality(r), (u32)DOF_QUALITY_HIGH);
    renderer_dof_set_quality(r, DOF_QUALITY_LOW);
    EXPECT_EQ(renderer_dof_quality(r), (u32)DOF_QUALITY_LOW);
    finish();
    start(desc());  // without the feature
    EXPECT_EQ(renderer_dof_quality(r), 0u);
    renderer_dof_set_quality(r, DOF_QUALITY_HIGH);
    EXPECT_EQ(renderer_dof_quality(r), 0u);
}
