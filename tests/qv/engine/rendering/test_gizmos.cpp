// Gizmo emission, per-layer limits, preparation of both layers into one buffer, and drawing
// through gizmos_flush on lavapipe.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/gizmos.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/message_text.h"

namespace {

constexpr u32 kSize = 64;

class GizmosTest : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GpuRenderTargetDesc td = {};
        td.name = "test: gizmos";
        td.width = td.height = kSize;
        td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        target = gpu_make_render_target(&td);
        CameraDesc cd = {};
        cd.position = {0, 0, 10};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kSize, kSize);
    }
    void TearDown() override {
        gizmos_destroy(g);
        gpu_destroy_render_target(target);
        GpuDeviceTest::TearDown();
    }
    void make(u32 max_lines = 0, u32 max_tris = 0) {
        GizmoInitDesc d = {};
        d.target = target;
        d.max_line_segments = max_lines;
        d.max_triangles = max_tris;
        g = gizmos_create(&d);
    }
    GizmoFlushDesc flush_desc() {
        GizmoFlushDesc f = {};
        f.camera = &camera;
        f.width = f.height = kSize;
        return f;
    }
    // The target after a pass that fills it with `fill`, then the flush.
    std::vector<u8> flush_over(const f32 fill[4]) {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = target;
        for (u32 c = 0; c < 4; ++c) pass.clear_color[c] = fill[c];
        gpu_begin_pass(&pass);
        gpu_end_pass();
        GizmoFlushDesc f = flush_desc();
        gizmos_flush(g, &f);
        gpu_queue_render_target_read(target, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> px(kSize * kSize * 4);
        u32 w = 0, h = 0;
        EXPECT_TRUE(gpu_get_render_target_read(target, px.data(), &w, &h));
        return px;
    }
    u32 scene_lines() const { return g->counters[0]; }

    GpuRenderTarget target = {};
    Camera camera = {};
    GizmoSystem* g = nullptr;
};

const vec4 kRed = {1, 0, 0, 1};

TEST_F(GizmosTest, PolylinesAndCirclesEmitTheirSegments) {
    make();
    const vec3 pts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        const char* what;
        void (*emit)(GizmoSystem*, const vec3*);
        u32 segments;
    } cases[] = {
        {"one point", [](GizmoSystem* s, const vec3* p) { gizmos_polyline(s, p, 1, 1, kRed, 1, 1); }, 0},
        {"null points", [](GizmoSystem* s, const vec3*) { gizmos_polyline(s, nullptr, 4, 1, kRed, 1, 1); }, 0},
        {"open, 4 points", [](GizmoSystem* s, const vec3* p) { gizmos_polyline(s, p, 4, 0, kRed, 1, 1); }, 3},
        {"closed, 4 points", [](GizmoSystem* s, const vec3* p) { gizmos_polyline(s, p, 4, 1, kRed, 1, 1); }, 4},
        {"circle of 0", [](GizmoSystem* s, const vec3*) { gizmos_circle(s, {}, {0, 0, 0, 1}, 1, 0, kRed, 1, 1); }, 32},
        {"circle of 1", [](GizmoSystem* s, const vec3*) { gizmos_circle(s, {}, {0, 0, 0, 1}, 1, 1, kRed, 1, 1); }, 32},
        {"circle of 2", [](GizmoSystem* s, const vec3*) { gizmos_circle(s, {}, {0, 0, 0, 1}, 1, 2, kRed, 1, 1); }, 32},
        {"circle of 5", [](GizmoSystem* s, const vec3*) { gizmos_circle(s, {}, {0, 0, 0, 1}, 1, 5, kRed, 1, 1); }, 5},
        {"frustum", [](GizmoSystem* s, const vec3*) {
             mat4 id = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
             gizmos_frustum(s, &id, kRed, 1, 1);
         }, 12},
    };
    for (const Case& c : cases) {
        const u32 before = scene_lines();
        c.emit(g, pts);
        EXPECT_EQ(scene_lines() - before, c.segments) << c.what;
    }
    // A circle's points lie on it, in the rotated XY plane; colours become linear.
    const u32 first = scene_lines();
    gizmos_circle(g, {1, 2, 3}, {0, 0, 0, 1}, 2, 4, vec4{0.5f, 0, 1, 0.25f}, 1, 1);
    const GizmoLine& l = g->lines[first + 1];
    EXPECT_NEAR(l.a.x, 1.0f, 1e-5f);
    EXPECT_NEAR(l.a.y, 4.0f, 1e-5f);
    EXPECT_NEAR(l.a.z, 3.0f, 1e-5f);
    EXPECT_NEAR(l.color.x, 0.2140411f, 1e-5f);
    EXPECT_EQ(l.color.w, 0.25f);
}

TEST_F(GizmosTest, AFiniteBorderedGridOutlinesItselfAndAnInfiniteOneNever) {
    make();
    GizmoGridDesc grid = {};
    grid.rotation = {0, 0, 0, 1};
    grid.half_width = 2;
    grid.half_depth = 1;
    grid.border = 1;
    grid.line_color = {0, 1, 0, 1};
    grid.scene = 1;
    gizmos_grid(g, &grid);
    ASSERT_EQ(scene_lines(), 4u);
    EXPECT_EQ(g->lines[0].width, 1.5f);
    EXPECT_EQ(g->lines[0].color.y, 1.0f);
    EXPECT_EQ(g->lines[0].a.x, -2.0f);
    EXPECT_EQ(g->lines[0].a.z, -1.0f);
    grid.infinite = 1;
    gizmos_grid(g, &grid);
    EXPECT_EQ(scene_lines(), 4u);
    GizmoFlushDesc f = flush_desc();
    gpu_begin_frame();
    gizmos_prepare(g, &f);
    gpu_end_frame();
    ASSERT_EQ(g->grid_count, 2u);
    EXPECT_EQ(g->grids[0].cell_size, 1.0f);
    EXPECT_EQ(g->grids[0].major_every, 10.0f);
}

TEST_F(GizmosTest, FullSceneAndOverlayLayersPassEmissionAndPreparation) {
    const u32 M = 8;
    make(M, M);
    for (u32 i = 0; i < M; ++i) {
        gizmos_line(g, {(f32)i, 0, 0}, {(f32)i, 1, 0}, kRed, 1, 1);
        gizmos_line(g, {(f32)i, 0, 5}, {(f32)i, 1, 5}, kRed, 1, 0);
        gizmos_triangle(g, {(f32)i, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed, 1);
        gizmos_triangle(g, {(f32)i, 0, 5}, {1, 0, 0}, {0, 1, 0}, kRed, 0);
    }
    GizmoFlushDesc f = flush_desc();
    gpu_begin_frame();
    gizmos_prepare(g, &f);
    gpu_end_frame();
    EXPECT_EQ(g->scene_line_count, M);
    EXPECT_EQ(g->overlay_line_count, M);
    EXPECT_EQ(g->scene_triangle_count, M);
    EXPECT_EQ(g->overlay_triangle_count, M);
    // The overlay records follow the scene records.
    EXPECT_EQ(g->lines[M - 1].a.z, 0.0f);
    EXPECT_EQ(g->lines[M].a.z, 5.0f);
    EXPECT_EQ(g->lines[2 * M - 1].a.x, (f32)(M - 1));
    EXPECT_EQ(g->triangles[M].a.z, 5.0f);
    // Preparation starts the next frame empty.
    EXPECT_EQ(scene_lines(), 0u);
}

TEST_F(GizmosTest, OneLinePastALayersLimitIsFatalAndNamesTheLayer) {
    make(4, 4);
    for (u32 i = 0; i < 4; ++i) gizmos_line(g, {}, {1, 1, 1}, kRed, 1, 1);
    EXPECT_DEATH(gizmos_line(g, {}, {1, 1, 1}, kRed, 1, 1),
                 qv_test_literal(qv_test_msg("assert triggered: " GIZMOS_MSG_LINE_OVERFLOW, 4, "scene")));
    for (u32 i = 0; i < 4; ++i) gizmos_triangle(g, {}, {1, 0, 0}, {0, 1, 0}, kRed, 0);
    EXPECT_DEATH(gizmos_triangle(g, {}, {1, 0, 0}, {0, 1, 0}, kRed, 0),
                 qv_test_literal(qv_test_msg("assert triggered: " GIZMOS_MSG_TRIANGLE_OVERFLOW, 4, "overlay")));
}

TEST_F(GizmosTest, AFrameWithNothingEmittedRecordsNoPass) {
    make();
    const f32 fill[4] = {0, 0, 1, 1};
    const std::vector<u8> px = flush_over(fill);
    // A pass would have cleared the target to the flush's clear colour (black).
    for (u32 i = 0; i < kSize * kSize; ++i) ASSERT_EQ(px[i * 4 + 2], 255) << i;
}

TEST_F(GizmosTest, ALineOfThreePixelsCoversThreeRowsAndTrianglesFillTheirArea) {
    make();
    // Across the whole view at y = 0: the row through the centre of the 64 x 64 target.
    gizmos_line(g, {-20, 0, 0}, {20, 0, 0}, kRed, 3.0f, 1);
    // An overlay triangle over the lower left quarter's middle, in green.
    gizmos_triangle(g, {-3, -3, 0}, {-1, -3, 0}, {-3, -1, 0}, vec4{0, 1, 0, 1}, 0);
    const f32 fill[4] = {0, 0, 0, 1};
    const std::vector<u8> px = flush_over(fill);
    auto at = [&](u32 x, u32 y, u32 c) { return px[(y * kSize + x) * 4 + c]; };
    for (u32 x : {4u, 20u, 44u, 60u}) {
        u32 covered = 0;
        for (u32 y = 0; y < kSize; ++y) covered += at(x, y, 0) > 128;
        EXPECT_GE(covered, 2u) << "column " << x;
        EXPECT_LE(covered, 4u) << "column " << x;
    }
    // Rows far from the line stay clear; the triangle is green where its centroid projects.
    EXPECT_EQ(at(32, 5, 0), 0);
    u32 green = 0;
    for (u32 i = 0; i < kSize * kSize; ++i) green += px[i * 4 + 1] > 128;
    EXPECT_GT(green, 10u);
}

TEST_F(GizmosTest, PreparingOnAnotherLaneDoesNothing) {
    make();
    gizmos_line(g, {}, {1, 0, 0}, kRed, 1, 1);
    ThreadContext* main = tctx_get();
    ThreadContext other = *main;
    other.lane = 1;
    tctx_set(&other);
    GizmoFlushDesc f = flush_desc();
    gizmos_prepare(g, &f);
    tctx_set(main);
    EXPECT_EQ(g->prepared, 0u);
    EXPECT_EQ(scene_lines(), 1u);
}

}  // namespace

namespace {

// The gizmo system attached to a renderer: its scene layer in the HDR pass, its overlay on top.
class GizmosRendererTest : public RendererOutputTest {
protected:
    void TearDown() override {
        if (g) gizmos_destroy(g);
        RendererOutputTest::TearDown();
    }
    void make(u32 samples) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        start(d);
        GizmoInitDesc gd = {};
        gd.renderer = r;
        g = gizmos_create(&gd);
    }
    GizmoSystem* g = nullptr;
};

TEST_F(GizmosRendererTest, AttachingNeedsItsOwnRendererOnceAndAnAttachedSystemIsNotFlushed) {
    make(1);
    GizmoInitDesc other_desc = {};
    GizmoSystem* other = gizmos_create(&other_desc);
    {
        TestLogCapture log;
        gizmos_attach_to_renderer(other, r);
        EXPECT_EQ(other->feature, 0u);
        EXPECT_EQ(log.count(LOG_ERROR, GIZMOS_MSG_ATTACH), 1);
    }
    gizmos_attach_to_renderer(g, r);
    const u32 feature = g->feature;
    ASSERT_NE(feature, 0u);
    {
        TestLogCapture log;
        gizmos_attach_to_renderer(g, r);
        EXPECT_EQ(g->feature, feature);
        gizmos_line(g, {}, {1, 0, 0}, kRed, 1, 1);
        Camera cam = {};
        GizmoFlushDesc f = {};
        f.camera = &cam;
        gizmos_flush(g, &f);
        EXPECT_EQ(log.count(LOG_ERROR, GIZMOS_MSG_ATTACH), 1);
        EXPECT_EQ(log.count(LOG_ERROR, GIZMOS_MSG_FLUSH_ATTACHED), 1);
        EXPECT_EQ(g->counters[0], 1u) << "the flush neither prepared nor drew";
    }
    gizmos_detach_from_renderer(g, r);
    EXPECT_EQ(g->feature, 0u);
    gizmos_destroy(other);
}

TEST_F(GizmosRendererTest, GridsLinesAndAnOverlayTriangleInTheRenderersFrame) {
    for (u32 samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        if (g) gizmos_destroy(g);
        g = nullptr;
        if (r) renderer_destroy(r);
        r = nullptr;
        make(samples);
        gizmos_attach_to_renderer(g, r);
        Camera cam;
        CameraDesc cd = {};
        cd.position = {0, 4, 8};
        camera_init(&cam, &cd);
        camera_update_matrices(&cam, kOutputWidth, kOutputHeight);

        GizmoGridDesc floor = {};
        floor.center = {0, -1, 0};
        floor.rotation = {0, 0, 0, 1};
        floor.infinite = 1;
        floor.cell_size = 1;
        floor.major_every = 5;
        floor.line_color = {0.5f, 0.5f, 0.5f, 1};
        floor.major_color = {0.9f, 0.9f, 0.9f, 1};
        floor.fade_distance = 30;
        floor.scene = 1;
        gizmos_grid(g, &floor);
        GizmoGridDesc pad = {};
        pad.rotation = {0, 0, 0, 1};
        pad.half_width = 2;
        pad.half_depth = 1.5f;
        pad.cell_size = 0.5f;
        pad.major_every = 2;
        pad.line_color = {0.2f, 0.6f, 1, 1};
        pad.major_color = {0.2f, 1, 0.6f, 1};
        pad.background = {0.1f, 0.1f, 0.3f, 0.5f};
        pad.border = 1;
        pad.border_color = {1, 1, 0, 1};
        pad.border_width = 2;
        pad.scene = 1;
        gizmos_grid(g, &pad);
        gizmos_line(g, {-3, 0.5f, 0}, {3, 0.5f, 0}, kRed, 3.0f, 1);
        gizmos_point(g, {0, 1.5f, 0}, 6.0f, vec4{1, 1, 1, 1}, 1);
        gizmos_triangle(g, {2.5f, 2, 0}, {3.5f, 2, 0}, {3, 3, 0}, vec4{0, 1, 0, 1}, 0);
        RendererFrameDesc f = {};
        f.camera = &cam;
        f.clear_alpha = 1;
        const std::vector<u8> px = frame_read(f);
        // Not a cleared frame: the red line crosses the middle columns.
        u32 red = 0;
        for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) red += px[i * 4] > 150 && px[i * 4 + 1] < 60;
        EXPECT_GT(red, 100u);
        rendering_expect_reference(px, kOutputWidth, kOutputHeight, samples == 1 ? "gizmos_1x" : "gizmos_4x");
    }
}

}  // namespace
