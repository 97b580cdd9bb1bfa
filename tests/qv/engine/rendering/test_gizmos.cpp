// Gizmo emission, per-layer limits, preparation of both layers into one buffer, and drawing
// through gizmos_flush on lavapipe.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/gizmos.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/gizmo_test_primitives.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Emits gizmos into a system, then checks the counters and record arrays it keeps on the CPU, or
// pixels read back from a target. Emission only queues; gizmos_prepare, called directly, through
// gizmos_flush or by the frame of an attached renderer, turns the queues into records and empties
// them. Counts of emitted lines are therefore read before preparation and record counts after it.
// Three fixtures carry this: one with a bare target, one with a renderer, and one that adds
// primitive models to the first.
constexpr u32 kGizmoTargetSize = 64;

// Supplies the device, a small target and a camera on the +Z axis at distance 10, so a gizmo
// beyond z = 10 is behind it. The system itself is left to the test, which picks the limits.
class GizmosTest : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GpuRenderTargetDesc td = {};
        td.name = "test: gizmos";
        td.width = td.height = kGizmoTargetSize;
        td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        target = gpu_make_render_target(&td);
        CameraDesc cd = {};
        cd.position = {0, 0, 10};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kGizmoTargetSize, kGizmoTargetSize);
    }
    void TearDown() override {
        gizmos_destroy(g);
        gpu_destroy_render_target(target);
        GpuDeviceTest::TearDown();
    }
    // A limit of 0 does not forbid emission: tests that pass none still record lines. Call this at
    // most once per test, because it overwrites g without destroying what was there.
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
        f.width = f.height = kGizmoTargetSize;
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
        // The read is queued after the flush in the same frame and fetched once the device is
        // idle, so the pixels include whatever the flush drew.
        gpu_queue_render_target_read(target, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> px(kGizmoTargetSize * kGizmoTargetSize * 4);
        u32 w = 0, h = 0;
        EXPECT_TRUE(gpu_get_render_target_read(target, px.data(), &w, &h));
        return px;
    }
    // The scene layer's count of emitted lines. It falls to 0 on preparation, so tests read it
    // before that or take differences.
    u32 scene_lines() const { return g->counters[0]; }

    GpuRenderTarget target = {};
    Camera camera = {};
    GizmoSystem* g = nullptr;
};

const vec4 kRed = {1, 0, 0, 1};

TEST_F(GizmosTest, PolylinesAndCirclesEmitTheirSegments) {
    make();
    // The corners of a unit square. Four points give three segments when open and a fourth when
    // closed; a single point gives none even with the closed flag set.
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
    // The cases emit into one system, so each is measured from the count before it. Circles asked
    // for 0, 1 or 2 segments get 32, since fewer than 3 enclose nothing, while 5 is taken as
    // given.
    for (const Case& c : cases) {
        const u32 before = scene_lines();
        c.emit(g, pts);
        EXPECT_EQ(scene_lines() - before, c.segments) << c.what;
    }
    // A circle's points lie on it, in the rotated XY plane; colours become linear.
    const u32 first = scene_lines();
    gizmos_circle(g, {1, 2, 3}, {0, 0, 0, 1}, 2, 4, vec4{0.5f, 0, 1, 0.25f}, 1, 1);
    // Four segments step by 90 degrees, so segment 1 starts a quarter turn in: centre (1, 2, 3)
    // plus radius 2 along Y gives (1, 4, 3).
    const GizmoLine& l = g->lines[first + 1];
    EXPECT_NEAR(l.a.x, 1.0f, 1e-5f);
    EXPECT_NEAR(l.a.y, 4.0f, 1e-5f);
    EXPECT_NEAR(l.a.z, 3.0f, 1e-5f);
    // The sRGB curve takes 0.5 to ((0.5 + 0.055) / 1.055)^2.4 = 0.21404. Alpha passes unchanged,
    // hence the exact comparison below.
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
    // Half extents 2 and 1 give an outline of four lines, the first starting at x = -2, z = -1.
    // Border width and colour are left zero, and the checks expect width 1.5 and the line colour
    // in their place.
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
    // Both grids become records, outlined or not. Their cell size and major interval were left 0
    // and come out as 1 and 10.
    ASSERT_EQ(g->grid_count, 2u);
    EXPECT_EQ(g->grids[0].cell_size, 1.0f);
    EXPECT_EQ(g->grids[0].major_every, 10.0f);
}

TEST_F(GizmosTest, FullSceneAndOverlayLayersPassEmissionAndPreparation) {
    const u32 M = 8;
    make(M, M);
    // Fills each layer exactly to its limit, with the two interleaved. A record's x tells which
    // emission it came from and its z the layer: 0 for scene, 5 for overlay.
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
    // With M = 8, records 0 to 7 are scene and 8 to 15 overlay. Record 15 having x = 7 shows that
    // the order within a layer is kept.
    EXPECT_EQ(g->lines[M].a.z, 5.0f);
    EXPECT_EQ(g->lines[2 * M - 1].a.x, (f32)(M - 1));
    EXPECT_EQ(g->triangles[M].a.z, 5.0f);
    // Preparation starts the next frame empty.
    EXPECT_EQ(scene_lines(), 0u);
}

TEST_F(GizmosTest, OneLinePastALayersLimitIsFatalAndNamesTheLayer) {
    make(4, 4);
    for (u32 i = 0; i < 4; ++i) gizmos_line(g, {}, {1, 1, 1}, kRed, 1, 1);
    // EXPECT_DEATH runs its statement in a child process, so the failed assertion leaves this
    // process and its full system intact for the triangle checks.
    EXPECT_DEATH(gizmos_line(g, {}, {1, 1, 1}, kRed, 1, 1),
                 qv_test_literal(qv_test_msg("assert triggered: " GIZMOS_MSG_LINE_OVERFLOW, 4, "scene")));
    for (u32 i = 0; i < 4; ++i) gizmos_triangle(g, {}, {1, 0, 0}, {0, 1, 0}, kRed, 0);
    EXPECT_DEATH(gizmos_triangle(g, {}, {1, 0, 0}, {0, 1, 0}, kRed, 0),
                 qv_test_literal(qv_test_msg("assert triggered: " GIZMOS_MSG_TRIANGLE_OVERFLOW, 4, "overlay")));
}

TEST_F(GizmosTest, AFrameWithNothingEmittedRecordsNoPass) {
    make();
    // Blue differs from black only in channel 2, the one checked, so 255 there means the target
    // was left as filled.
    const f32 fill[4] = {0, 0, 1, 1};
    const std::vector<u8> px = flush_over(fill);
    // A pass would have cleared the target to the flush's clear colour (black).
    for (u32 i = 0; i < kGizmoTargetSize * kGizmoTargetSize; ++i) ASSERT_EQ(px[i * 4 + 2], 255) << i;
}

TEST_F(GizmosTest, ALineOfThreePixelsCoversThreeRowsAndTrianglesFillTheirArea) {
    make();
    // Across the whole view at y = 0: the row through the centre of the 64 x 64 target.
    gizmos_line(g, {-20, 0, 0}, {20, 0, 0}, kRed, 3.0f, 1);
    // An overlay triangle over the lower left quarter's middle, in green.
    gizmos_triangle(g, {-3, -3, 0}, {-1, -3, 0}, {-3, -1, 0}, vec4{0, 1, 0, 1}, 0);
    const f32 fill[4] = {0, 0, 0, 1};
    const std::vector<u8> px = flush_over(fill);
    auto at = [&](u32 x, u32 y, u32 c) { return px[(y * kGizmoTargetSize + x) * 4 + c]; };
    // The line's centre falls on the boundary between rows 31 and 32, so a width of 3 spans 30.5
    // to 33.5. Rows 31 and 32 are covered, while rows 30 and 33 have their centres right on its
    // edges and may go either way: hence 2 to 4.
    for (u32 x : {4u, 20u, 44u, 60u}) {
        u32 covered = 0;
        for (u32 y = 0; y < kGizmoTargetSize; ++y) covered += at(x, y, 0) > 128;
        EXPECT_GE(covered, 2u) << "column " << x;
        EXPECT_LE(covered, 4u) << "column " << x;
    }
    // Rows far from the line stay clear; the triangle is green where its centroid projects.
    EXPECT_EQ(at(32, 5, 0), 0);
    u32 green = 0;
    for (u32 i = 0; i < kGizmoTargetSize * kGizmoTargetSize; ++i) green += px[i * 4 + 1] > 128;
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
    // The original context returns before the checks, so that neither they nor TearDown run on a
    // context local to this test.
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
    // A renderer of `samples` and a system made for it (both anew), attached unless asked not to.
    void make(u32 samples, AssetSystem* assets = nullptr, b32 attach = 0) {
        // The system goes first because it was created for the renderer destroyed below. An
        // attached one is destroyed without a separate detach.
        if (g) gizmos_destroy(g);
        g = nullptr;
        if (r) renderer_destroy(r);
        RendererInitDesc d = desc();
        d.sample_count = samples;
        start(d);
        GizmoInitDesc gd = {};
        gd.renderer = r;
        gd.assets = assets;
        g = gizmos_create(&gd);
        if (attach) gizmos_attach_to_renderer(g, r);
    }
    // One frame from `eye` looking at the origin.
    std::vector<u8> frame_from(vec3 eye) {
        CameraDesc cd = {};
        cd.position = eye;
        camera_init(&cam, &cd);
        camera_update_matrices(&cam, kOutputWidth, kOutputHeight);
        RendererFrameDesc f = {};
        f.camera = &cam;
        f.clear_alpha = 1;
        return frame_read(f);
    }
    GizmoSystem* g = nullptr;
    Camera cam = {};
};

TEST_F(GizmosRendererTest, AWireBoxASolidSphereAxesAndAGridInTheRenderersFrame) {
    AssetSystemDesc ad = {};
    ad.bare = 1;
    AssetSystem* assets = asset_system_create(&ad);
    gizmo_test_register_primitives(assets);
    for (u32 samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        make(samples, assets, 1);

        GizmoGridDesc floor = {};
        floor.rotation = {0, 0, 0, 1};
        floor.infinite = 1;
        floor.line_color = {0.45f, 0.45f, 0.45f, 1};
        floor.major_color = {0.8f, 0.8f, 0.8f, 1};
        floor.fade_distance = 25;
        floor.scene = 1;
        gizmos_grid(g, &floor);
        // After the colour come the wire flag, the scene flag and the position. A sphere has no
        // use for a rotation, so its size, 0.7, sits where the box has its quaternion.
        const GizmoShapeCommand wire_box = {GIZMO_SHAPE_BOX, {1, 0.9f, 0.1f, 1}, 1, 1, {-1.2f, 0.5f, 0}, {0, 0, 0, 1},
                                            {0.5f, 0.5f, 0.5f}};
        const GizmoShapeCommand sphere = {GIZMO_SHAPE_SPHERE, {1, 0.45f, 0.1f, 1}, 0, 1, {1.0f, 0.7f, 0}, {0.7f, 0, 0, 0},
                                          {}};
        gizmos_push_shape(g, &wire_box);
        gizmos_push_shape(g, &sphere);
        GizmoAxesDesc axes = {};
        axes.position = {0, 0, 1.5f};
        axes.rotation = {0, 0, 0, 1};
        axes.length = 1;
        axes.shaft_radius = 0.03f;
        gizmos_axes(g, &axes);
        const std::vector<u8> px = frame_from({3, 3, 6});
        ASSERT_TRUE(gizmos_meshes_ready(g));
        EXPECT_EQ(g->frame.record_count, 8u) << "box, sphere, three shafts and three heads";
        u32 orange = 0, yellow = 0;
        for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) {
            const u8* p = &px[i * 4];
            // Orange needs green below three quarters of red, compared in integers as 4g < 3r. The
            // sphere's green is 0.45 of its red and passes; the box's is 0.9 and fails, so the box
            // is not counted as sphere.
            orange += p[0] > 120 && p[2] < 70 && p[1] * 4 < p[0] * 3;
            yellow += p[0] > 200 && p[1] > 180 && p[2] < 80;
        }
        EXPECT_GT(orange, 200u) << "the sphere";
        EXPECT_GT(yellow, 40u) << "the wire box";
        rendering_expect_reference(px, kOutputWidth, kOutputHeight, samples == 1 ? "gizmo_shapes_1x" : "gizmo_shapes_4x");
    }
    // The asset system is local to this test and the gizmo system was given it, so everything is
    // taken down here, users before what they use. Clearing g and r marks them as already
    // destroyed for TearDown.
    gizmos_destroy(g);
    g = nullptr;
    renderer_destroy(r);
    r = nullptr;
    asset_system_destroy(assets);
}

TEST_F(GizmosRendererTest, AttachingNeedsItsOwnRendererOnceAndAnAttachedSystemIsNotFlushed) {
    make(1);
    GizmoInitDesc other_desc = {};
    // Created from an empty description, so it belongs to no renderer, and attaching it to r must
    // be refused with one error.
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
        // No size is given and no GPU frame is open here: the flush of an attached system must be
        // refused before either matters. The line count staying at 1 shows that, as preparation
        // would have set it to 0.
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
        make(samples, nullptr, 1);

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
        const std::vector<u8> px = frame_from({0, 4, 8});
        // Not a cleared frame: the red line crosses the middle columns.
        u32 red = 0;
        // Only the line has high red with low green; the yellow border and the white point fail on
        // green.
        for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) red += px[i * 4] > 150 && px[i * 4 + 1] < 60;
        EXPECT_GT(red, 100u);
        rendering_expect_reference(px, kOutputWidth, kOutputHeight, samples == 1 ? "gizmos_1x" : "gizmos_4x");
    }
}

}  // namespace

namespace {

// Shapes with the five primitive models loaded.
class GizmoShapesTest : public GizmosTest {
protected:
    void SetUp() override {
        GizmosTest::SetUp();
        AssetSystemDesc ad = {};
        ad.bare = 1;
        assets = asset_system_create(&ad);
        gizmo_test_register_primitives(assets);
        GizmoInitDesc d = {};
        d.target = target;
        d.assets = assets;
        g = gizmos_create(&d);
    }
    void TearDown() override {
        // The system goes before the assets it was given, and both before the base class destroys
        // the target. Clearing g keeps the base TearDown from destroying the system twice.
        gizmos_destroy(g);
        g = nullptr;
        asset_system_destroy(assets);
        GizmosTest::TearDown();
    }
    // Runs preparation in a frame of its own, without drawing. The first call builds the meshes;
    // tests then queue shapes and call it again to inspect the lists.
    void prepare() {
        GizmoFlushDesc f = flush_desc();
        gpu_begin_frame();
        gizmos_prepare(g, &f);
        gpu_end_frame();
    }
    AssetSystem* assets = nullptr;
};

const quat kIdentityQuat = {0, 0, 0, 1};

TEST_F(GizmosTest, ShapesQueuedBeforeTheModelsLoadNeverAppearAndTheListsDoNotGrow) {
    make();  // no asset system: the models never load
    for (u32 frame = 0; frame < 3; ++frame) {
        // 300 commands fit a capacity of 512. Were they kept until the models loaded, three frames
        // would pile up 900 and the list would have to grow past it.
        for (u32 i = 0; i < 300; ++i) gizmos_box(g, {}, kIdentityQuat, {1, 1, 1}, kRed, 0);
        GizmoFlushDesc f = flush_desc();
        gpu_begin_frame();
        gizmos_prepare(g, &f);
        gpu_end_frame();
        EXPECT_EQ(g->lanes[0].shape_count, 0u);
        EXPECT_EQ(g->frame.record_count, 0u);
    }
    EXPECT_FALSE(gizmos_meshes_ready(g));
    EXPECT_EQ(g->lanes[0].shape_capacity, 512u) << "one frame's worth, not three";
}

TEST_F(GizmoShapesTest, TheModelsBuildTheMeshesWithTheirBoundsAndEdgeLists) {
    prepare();
    ASSERT_TRUE(gizmos_meshes_ready(g));
    // The meshes span -0.5 to 0.5 in y, except the hemisphere, which starts at 0 and reaches up to
    // 0.5.
    struct Case {
        u32 mesh;
        u32 edges;
        f32 min_y;
    } cases[] = {{GIZMO_MESH_CUBE, 12, -0.5f},    {GIZMO_MESH_SPHERE, 96, -0.5f}, {GIZMO_MESH_HEMISPHERE, 64, 0.0f},
                 {GIZMO_MESH_CYLINDER, 68, -0.5f}, {GIZMO_MESH_CONE, 36, -0.5f}};
    for (const Case& c : cases) {
        const GizmoMesh& m = g->meshes[c.mesh];
        EXPECT_EQ(m.wire_edge_count, c.edges) << c.mesh;
        EXPECT_NEAR(m.solid_min.y, c.min_y, 1e-4f) << c.mesh;
        EXPECT_NEAR(m.solid_max.y, 0.5f, 1e-4f) << c.mesh;
        EXPECT_EQ(m.wire_min.y, c.min_y) << c.mesh;
        EXPECT_GT(m.index_count, 0u) << c.mesh;
    }
    EXPECT_EQ(g->meshes[GIZMO_MESH_QUARTER_RING].index_count, 288u);
    EXPECT_EQ(g->meshes[GIZMO_MESH_OCTANT].index_count, 768u);
}

// The parts a command expands into, by mesh type.
std::vector<u32> parts(GizmoSystem* g, const GizmoShapeCommand& c, std::vector<GizmoInstance>* out = nullptr) {
    TestArena arena;
    u32 capacity = 0;
    GizmoInstance* list = nullptr;
    const u32 n = gizmos_expand_shape(g, &c, &list, 0, &capacity, &arena.allocator);
    std::vector<u32> meshes;
    for (u32 i = 0; i < n; ++i) meshes.push_back(list[i].mesh);
    // The list lives in the arena, which ends with this function, so the caller gets a copy.
    if (out) out->assign(list, list + n);
    return meshes;
}

TEST_F(GizmoShapesTest, ShapesExpandIntoTheirParts) {
    prepare();
    ASSERT_TRUE(gizmos_meshes_ready(g));
    // The size holds total height, then radius, and the cylinder is what remains between the caps:
    // 2 - 2 * 1 = 0 leaves only two hemispheres, while 4 - 2 * 1 = 2 gives a cylinder from -1 to
    // +1.
    const GizmoShapeCommand capsule_short = {GIZMO_SHAPE_CAPSULE, kRed, 0, 1, {}, kIdentityQuat, {2, 1, 0}};
    const GizmoShapeCommand capsule_long = {GIZMO_SHAPE_CAPSULE, kRed, 0, 1, {}, kIdentityQuat, {4, 1, 0}};
    EXPECT_EQ(parts(g, capsule_short), (std::vector<u32>{GIZMO_MESH_HEMISPHERE, GIZMO_MESH_HEMISPHERE}));
    std::vector<GizmoInstance> cap;
    EXPECT_EQ(parts(g, capsule_long, &cap),
              (std::vector<u32>{GIZMO_MESH_CYLINDER, GIZMO_MESH_HEMISPHERE, GIZMO_MESH_HEMISPHERE}));
    // The upper cap sits at +1 and reaches +2; the lower one, turned over, reaches -2.
    EXPECT_NEAR(cap[1].model.m[13], 1.0f, 1e-5f);
    // In these column-major matrices m[5] scales y and m[13] moves it. The hemisphere's top is at
    // 0.5 in its mesh, so a scale of 2 reaches 2 * 0.5 + 1 = 2; turned over, it reaches -2 * 0.5 -
    // 1 = -2.
    EXPECT_NEAR(cap[1].model.m[5] * 0.5f + cap[1].model.m[13], 2.0f, 1e-4f);
    EXPECT_NEAR(cap[2].model.m[5] * 0.5f + cap[2].model.m[13], -2.0f, 1e-4f);
    EXPECT_EQ(cap[0].shape_words[0], 1u);

    // An arrow whose head is longer than the arrow is all head: a cone of the full length.
    GizmoArrowDesc a = {};
    a.direction = {0, 1, 0};
    a.length = 1;
    a.shaft_radius = 0.05f;
    a.head_length = 3;
    a.color = kRed;
    // The earlier preparation left the queue empty and parts() queues nothing, so this command
    // lands at index 0.
    gizmos_arrow(g, &a);
    std::vector<GizmoInstance> arrow;
    EXPECT_EQ(parts(g, g->lanes[0].shapes[0], &arrow), (std::vector<u32>{GIZMO_MESH_CONE}));
    EXPECT_NEAR(arrow[0].model.m[5], 1.0f, 1e-5f) << "height 1 over the mesh's height 1";
    // The cone's mesh is centred on its origin, so moving it up by 0.5 puts the base at the
    // arrow's start, y = 0, and the tip at 1.
    EXPECT_NEAR(arrow[0].model.m[13], 0.5f, 1e-5f);
    // A wire box of alpha 0.5 stays wire and is not transparent; an octant is one built mesh.
    std::vector<GizmoInstance> box;
    parts(g, GizmoShapeCommand{GIZMO_SHAPE_BOX, {1, 1, 1, 0.5f}, 1, 0, {}, kIdentityQuat, {1, 2, 3}}, &box);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(box[0].wire);
    // The same alpha makes a solid shape transparent, as the spheres of the next test show; the
    // wire flag takes precedence.
    EXPECT_FALSE(box[0].transparent);
    EXPECT_NEAR(box[0].model.m[5], 4.0f, 1e-5f) << "half extent 2 over the cube's half extent 0.5";
    EXPECT_EQ(parts(g, GizmoShapeCommand{GIZMO_SHAPE_OCTANT, kRed, 0, 0, {}, kIdentityQuat, {1, 1, 1}}),
              (std::vector<u32>{GIZMO_MESH_OCTANT}));
    EXPECT_TRUE(parts(g, GizmoShapeCommand{9, kRed, 0, 0, {}, kIdentityQuat, {1, 1, 1}}).empty());
}

TEST_F(GizmoShapesTest, PreparationCullsSortsAndListsTheInstances) {
    prepare();
    // Two transparent scene spheres, the nearer queued first; an overlay octant of alpha 1; an
    // overlay box; a wire scene box; a sphere behind the camera.
    const vec4 glass = {0.2f, 0.6f, 1, 0.5f};
    // From the camera at z = 10 this sphere is 5 away and the next one 15, so they are queued in
    // the reverse of far-to-near order.
    const GizmoShapeCommand near = {GIZMO_SHAPE_SPHERE, glass, 0, 1, {0, 0, 5}, {0.5f, 0, 0, 0}, {}};
    const GizmoShapeCommand far = {GIZMO_SHAPE_SPHERE, glass, 0, 1, {0, 0, -5}, {0.5f, 0, 0, 0}, {}};
    const GizmoShapeCommand wire_box = {GIZMO_SHAPE_BOX, kRed, 1, 1, {0, 1, 0}, kIdentityQuat, {0.5f, 0.5f, 0.5f}};
    gizmos_push_shape(g, &near);
    gizmos_push_shape(g, &far);
    // The octant, box and sphere helpers take no scene flag and emit into the overlay. The last
    // argument of the box and the sphere is the wire flag.
    gizmos_octant(g, {1, 0, 0}, kIdentityQuat, 1, kRed);
    gizmos_box(g, {-1, 0, 0}, kIdentityQuat, {0.5f, 0.5f, 0.5f}, kRed, 0);
    gizmos_push_shape(g, &wire_box);
    gizmos_sphere(g, {0, 0, 20}, 1, kRed, 1);
    prepare();
    const GizmoFrameLists& f = g->frame;
    // Two transparent spheres, one record in each of lists A and B, and the wire box make five.
    // The octant is the one in list B, which leaves the solid overlay box for list A.
    EXPECT_EQ(f.record_count, 5u) << "the sphere behind the camera is dropped";
    EXPECT_EQ(f.transparent_count, 2u);
    EXPECT_EQ(f.list_a_count, 1u);
    EXPECT_EQ(f.list_b_count, 1u);
    EXPECT_EQ(g->record_mesh[f.list_b_first], GIZMO_MESH_OCTANT);
    EXPECT_EQ(f.scene_wire_segments, 12u);
    EXPECT_EQ(f.overlay_wire_segments, 0u) << "nothing of the culled wire sphere";
    EXPECT_EQ(g->record_mesh[f.transparent_first], GIZMO_MESH_SPHERE);
    EXPECT_EQ(g->lanes[0].shape_count, 0u);
}

TEST(GizmoSort, FarthestFirstAndEqualKeysInTheirOrder) {
    GizmoInstance all[5] = {};
    // Only the indices move, not the instances. 225 and 25 come first, then the two keys of 4 as
    // indices 0 and 2 in their original order, then 0.
    const f32 keys[5] = {4, 25, 4, 225, 0};
    for (u32 i = 0; i < 5; ++i) all[i].key = keys[i];
    u32 items[5] = {0, 1, 2, 3, 4};
    gizmos_sort_far_to_near(items, 5, all);
    EXPECT_EQ(std::vector<u32>(items, items + 5), (std::vector<u32>{3, 1, 0, 2, 4}));
}

TEST_F(GizmoShapesTest, MoreThanTheDrawLimitIsClippedWithOneWarning) {
    prepare();
    for (u32 i = 0; i < GIZMO_MAX_DRAWS + 3; ++i) gizmos_box(g, {0, 0, 0}, kIdentityQuat, {0.1f, 0.1f, 0.1f}, kRed, 1);
    TestLogCapture log;
    prepare();
    EXPECT_EQ(g->frame.record_count, GIZMO_MAX_DRAWS);
    EXPECT_EQ(g->clipped_draws, 3u);
    // Segments are counted for the kept boxes alone, 12 each. The three dropped ones add none and
    // share a single warning.
    EXPECT_EQ(g->frame.overlay_wire_segments, GIZMO_MAX_DRAWS * 12u);
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(GIZMOS_MSG_DRAW_OVERFLOW, GIZMO_MAX_DRAWS + 3, GIZMO_MAX_DRAWS)), 1);
}

}  // namespace
