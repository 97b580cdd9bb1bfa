// Directional shadows: the atlas and its cascades, caster culling and the static cache, the
// renderer's shadow buckets and passes, the "qv_shadows" feature, and a cube's shadow on a plane
// drawn through the renderer's frame against a CPU ray test.
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_instance_batch.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "tests/support/lavapipe.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/material_blob_maker.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Fixture for the tests below, with a 256 x 160 output. Tests of the shadow system alone build
// their own ShadowSystem and destroy its atlas at the end; tests that draw call start() first,
// which gives them the renderer r.
class Shadows : public RendererOutputTest {
protected:
    Shadows() : RendererOutputTest(256, 160) {}
    // Changes only these two fields of the base description; tests that need instance batches also
    // set max_batch_instances on the result before they pass it to start().
    RendererInitDesc shadow_desc(u32 samples = 1) {
        RendererInitDesc d = desc();
        d.shadows_enabled = 1;
        d.sample_count = samples;
        return d;
    }
    // Reached through r, so start() must have run. Both accessors look the state up again on each
    // call instead of keeping a pointer.
    ShadowFeatureState* feature() { return renderer_shadows_state(r); }
    ShadowSystem* system() { return shadow_feature_system(feature()); }
    // Frames until the renderer's own shadow pipelines have compiled.
    void frames_until_shadow_pipelines(const RendererFrameDesc& fd) {
        const auto until = test_gpu_ready_deadline();
        // shadow_frame is null until a frame has made it, hence the null test first. The lambda
        // reads the pointer afresh on each call, so it also notices a state made after the loop
        // began.
        auto ready = [this] {
            const RendererShadowFrame* f = r->shadow_frame;
            return f && gpu_pipeline_status(f->restore_pipeline) == GPU_PIPELINE_READY &&
                   gpu_pipeline_status(f->clear_pipeline) == GPU_PIPELINE_READY &&
                   gpu_pipeline_status(f->default_pipeline) == GPU_PIPELINE_READY;
        };
        // The body runs before the first check because a frame must have been drawn for the shadow
        // state to exist. A pipeline that is still compiling costs 20 ms a round until the
        // deadline.
        do {
            frame(fd);
            if (ready()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        // The loop ends on success and on timeout alike; this repeated check turns the timeout
        // into a failure.
        ASSERT_TRUE(ready());
    }
};

// Builds a camera with a 50 degree field of view and matrices that are ready to use. The matrix
// update must come last: renderer_view_from_camera is handed cam.proj directly. Tests that draw
// nothing pass 16 and 9, since the size serves them as an aspect ratio.
Camera look(vec3 from, vec3 to, u32 w, u32 h) {
    Camera c;
    CameraDesc d = {};
    d.position = from;
    d.target = to;
    d.fov = 50.0f;
    camera_init(&c, &d);
    camera_update_matrices(&c, w, h);
    return c;
}

// ---------------------------------------------------------------------------
// Atlas, splits and cascades

TEST_F(Shadows, DefaultsGiveFourLogCascadesInA16BitAtlas) {
    ShadowSystem s;
    // A null description asks for the defaults, which the checks below pin down.
    shadow_system_init(&s, nullptr);
    EXPECT_EQ(s.cell_size, 1024u);
    EXPECT_EQ(shadow_cascade_count(&s), 4u);
    // Four cascades lie in a 2 x 2 grid of 1024-texel cells, so the atlas is 2048 on each side.
    const vec2 size = gpu_get_render_target_size(s.atlas, 0);
    EXPECT_EQ(size.x, 2048.0f);
    EXPECT_EQ(size.y, 2048.0f);
    EXPECT_EQ(s.depth16, 1u);
    // Logarithmic splits from 1 to 200: split i is 200^((i + 1) / 4), so 200^0.25 = 3.76, 200^0.5
    // = 14.14, 200^0.75 = 53.18 and 200.
    const f32 log_splits[4] = {3.76f, 14.14f, 53.18f, 200.0f};
    for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(s.split_distance[i], log_splits[i], 0.01f) << i;
    EXPECT_EQ(shadow_filter_mode(&s), 1u);
    EXPECT_EQ(shadow_atlas_ensure(&s, 4), 0u) << "same grid: the atlas stays";
    // Two cascades need a 2 x 1 grid, so the call reports a change and the atlas becomes 2048 x
    // 1024. The result tells whether the target was made again.
    EXPECT_EQ(shadow_atlas_ensure(&s, 2), 1u);
    EXPECT_EQ(gpu_get_render_target_size(s.atlas, 0).x, 2048.0f);
    EXPECT_EQ(gpu_get_render_target_size(s.atlas, 0).y, 1024.0f);
    shadow_atlas_destroy(&s);
}

TEST_F(Shadows, SplitSettingsFollowTheirRules) {
    // One row of settings and the splits they must give. Fractions are parts of max_distance, and
    // the last split is the distance itself: 0.1, 0.3 and 0.6 of 100 give 10, 30, 60 and 100. An
    // override_count of 0 means no override is set.
    struct Case {
        const char* what;
        u32 requested;
        f32 fractions[3];
        f32 max_distance;
        u32 override_count;
        u32 count;
        f32 splits[4];
        b32 warns;
    };
    // Fractions that do not increase fall back to the logarithmic split with a warning, while all
    // zeros choose that split silently: 100^0.25 = 3.162. Six requested cascades are held to four.
    // With the override, two cascades remain and the first ends at 0.25 x 80 = 20.
    const Case cases[] = {
        {"fractions", 4, {0.1f, 0.3f, 0.6f}, 100.0f, 0, 4, {10, 30, 60, 100}, 0},
        {"not increasing", 4, {0.3f, 0.2f, 0.6f}, 100.0f, 0, 4, {3.162f, 10.0f, 31.62f, 100.0f}, 1},
        {"all zero: log split", 4, {0, 0, 0}, 100.0f, 0, 4, {3.162f, 10.0f, 31.62f, 100.0f}, 0},
        {"six requested", 6, {0, 0, 0}, 200.0f, 0, 4, {3.76f, 14.14f, 53.18f, 200.0f}, 0},
        {"override 2", 4, {0.25f, 0, 0}, 80.0f, 2, 2, {20.0f, 80.0f, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // A new system for each row, so that no distance or override carries over from the row
        // before.
        ShadowSystem s;
        shadow_system_init(&s, nullptr);
        TestLogCapture log;
        // Distance and override go in before the splits, so the split call works with both. For
        // the last row it sees 80 and 2, and the 4 requested cascades give way to the override.
        shadow_set_max_distance(&s, c.max_distance);
        if (c.override_count) shadow_set_cascade_override(&s, c.override_count);
        shadow_set_cascade_splits(&s, c.requested, c.fractions);
        EXPECT_EQ(shadow_cascade_count(&s), c.count) << c.what;
        // Compares only the cascades in use; the zeros that pad a shorter row are not looked at.
        for (u32 i = 0; i < c.count; ++i) EXPECT_NEAR(s.split_distance[i], c.splits[i], 0.01f) << c.what << " " << i;
        EXPECT_EQ(log.has(LOG_WARN, "rendering", SHADOW_MSG_BAD_SPLITS), c.warns) << c.what;
        shadow_atlas_destroy(&s);
    }
}

TEST_F(Shadows, SmallCascadesUseTheCornerOfTheirCell) {
    ShadowSystemDesc d = {};
    d.cascade_count = 2;
    // Only cascade 1 is made smaller. The cells keep 1024 texels, so cascade 1 fills a quarter of
    // the area of its cell.
    d.cascade_resolution[1] = 512;
    d.depth_format = SHADOW_DEPTH_D32;
    ShadowSystem s;
    shadow_system_init(&s, &d);
    EXPECT_EQ(s.depth16, 0u);
    const Camera cam = look({0, 2, 5}, {0, 0, 0}, 16, 9);
    RendererView view;
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    ShadowCascades c;
    shadow_fit_cascades(&s, {-0.3f, -1.0f, -0.2f}, &view, 2, &c);
    // The rectangle is scale x, scale y, offset x, offset y in parts of the 2048 x 1024 atlas: 512
    // / 2048 = 0.25, 512 / 1024 = 0.5, then the cell's corner at 1024 / 2048 = 0.5 and 0.
    EXPECT_FLOAT_EQ(c.atlas_rect[1][0], 0.25f);
    EXPECT_FLOAT_EQ(c.atlas_rect[1][1], 0.5f);
    EXPECT_FLOAT_EQ(c.atlas_rect[1][2], 0.5f);
    EXPECT_FLOAT_EQ(c.atlas_rect[1][3], 0.0f);
    // The same placement in texels: the viewport begins at the second cell, x = 1024, and is 512
    // wide.
    f32 vp[6];
    shadow_cascade_viewport(&s, 1, vp);
    EXPECT_EQ(vp[0], 1024.0f);
    EXPECT_EQ(vp[2], 512.0f);
    shadow_atlas_destroy(&s);
}

// Light space x, y and depth of a world point through a cascade matrix.
vec3 through(const mat4& m, vec3 p) {
    // The matrix is stored by columns, with the translation in elements 12 to 14. There is no
    // divide by w because a directional light's projection is orthographic and w stays 1.
    const f32* a = m.m;
    return {a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12], a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13],
            a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14]};
}

TEST_F(Shadows, CascadesCoverTheirSliceAndStaySnapped) {
    ShadowSystem s;
    shadow_system_init(&s, nullptr);
    shadow_set_max_distance(&s, 40.0f);
    s.static_cache_mask = 15;  // whole-snapped cascades
    const vec3 dir = {-0.4f, -1.0f, -0.6f};
    Camera cam = look({0, 3, 8}, {0, 0, 0}, 16, 9);
    RendererView view;
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    ShadowCascades a;
    shadow_fit_cascades(&s, dir, &view, 4, &a);
    ASSERT_EQ(a.count, 4u);
    // Each slice runs from the split before it, or the near plane for cascade 0, to its own split.
    // All eight corners of that piece of the frustum must land inside the cascade, or ground the
    // camera sees would have no shadow data.
    for (u32 j = 0; j < 4; ++j) {
        vec3 corners[8];
        renderer_view_frustum_corners(&view, j ? s.split_distance[j - 1] : view.near_plane, s.split_distance[j], corners);
        for (const vec3& p : corners) {
            // x and y may pass 1 by a rounding error only. The depth must lie strictly between 0
            // and 1, so that no visible point falls on the depth range's ends.
            const vec3 q = through(a.cascade_matrix[j], p);
            EXPECT_LE(fabsf(q.x), 1.0001f) << j;
            EXPECT_LE(fabsf(q.y), 1.0001f) << j;
            EXPECT_GT(q.z, 0.0f) << j;
            EXPECT_LT(q.z, 1.0f) << j;
            // The point as a box of no size, its minimum equal to its maximum, so the box test
            // serves as a point test against the caster planes.
            const f32 b[6] = {p.x, p.y, p.z, p.x, p.y, p.z};
            EXPECT_TRUE(shadow_box_touches_planes(a.caster_planes[j], b)) << j;
        }
        // The light-space depth grows toward the light.
        const vec3 c = {a.centre[j].x, a.centre[j].y, a.centre[j].z};
        // dir is the way the light travels, so subtracting it from the centre steps toward the
        // light.
        const vec3 up = {c.x - dir.x, c.y - dir.y, c.z - dir.z};
        EXPECT_GT(through(a.cascade_matrix[j], up).z, through(a.cascade_matrix[j], c).z) << j;
    }
    // A move well under a texel keeps every whole-snapped placement byte for byte; a move of a
    // few texels changes cascade 0's.
    cam.pos.x += 0.1f * a.texel_size[0];
    camera_update_matrices(&cam, 16, 9);
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    ShadowCascades b;
    shadow_fit_cascades(&s, dir, &view, 4, &b);
    // Counts the cascades whose placement has the same bytes. Snapping rounds down to whole steps,
    // so even a tiny move can cross one boundary; that is why three of four are enough.
    u32 same = 0;
    for (u32 j = 0; j < 4; ++j) same += memcmp(&a.placement[j], &b.placement[j], sizeof a.placement[j]) == 0;
    EXPECT_GE(same, 3u) << "at most the cascade whose floor the move crossed changes";
    // Now 5.1 texels from the first position, which whole-texel snapping cannot hide, so cascade 0
    // must be placed elsewhere than in a.
    cam.pos.x += 5.0f * a.texel_size[0];
    camera_update_matrices(&cam, 16, 9);
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    shadow_fit_cascades(&s, dir, &view, 4, &b);
    EXPECT_NE(memcmp(&a.placement[0], &b.placement[0], sizeof a.placement[0]), 0);
    shadow_atlas_destroy(&s);
}

TEST_F(Shadows, FitBoundsCoversTheBoxWithItsBorder) {
    ShadowSystem s;
    shadow_system_init(&s, nullptr);
    const aabb box = {{-3, 0, -2}, {5, 2, 4}};
    const i32 origin[3] = {};
    ShadowCascades c;
    shadow_fit_bounds(&s, {0.3f, -1.0f, 0.2f}, &box, origin, 4.0f, 0.0f, &c);
    ASSERT_EQ(c.count, 1u);
    f32 widest = 0.0f;
    // The bits of k choose the corner: bit 0 takes the maximum x, bit 1 the maximum y and bit 2
    // the maximum z. So k = 5 is (5, 0, 4).
    for (u32 k = 0; k < 8; ++k) {
        const vec3 p = {k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 4 ? box.max.z : box.min.z};
        const vec3 q = through(c.cascade_matrix[0], p);
        // Keeps the largest distance from the centre over both axes, which is then held against
        // the border from above and below.
        widest = fmaxf(widest, fmaxf(fabsf(q.x), fabsf(q.y)));
        EXPECT_GT(q.z, 0.0f);
        EXPECT_LT(q.z, 1.0f);
    }
    // Four texels of border on each side of a 1024-texel cascade, the half size in steps of 1/16.
    EXPECT_LE(widest, 1.0f - 2.0f * 4.0f / 1024.0f + 1e-4f);
    // The upper limit is 1 - 8 / 1024, about 0.992. This lower limit catches a fit that covers the
    // box but wastes the cascade's resolution.
    EXPECT_GT(widest, 0.9f);
    // Multiplying by 16 is exact in binary floating point, so a half size that is a whole number
    // of sixteenths compares equal to its floor.
    EXPECT_EQ(c.radius[0] * 16.0f, floorf(c.radius[0] * 16.0f));
    EXPECT_GE(c.reference_depth[0], 0.0f);
    EXPECT_LE(c.reference_depth[0], 1.0f);
    shadow_atlas_destroy(&s);
}

TEST_F(Shadows, StickyCascadesStayUntilTheCameraStrays) {
    ShadowSystem s;
    shadow_system_init(&s, nullptr);
    // Makes cascades 0 and 1 sticky, with a margin of a quarter of each one's split distance.
    shadow_set_sticky_cascades(&s, 0b0011, 0.25f, 10.0f);
    Camera cam = look({0, 3, 8}, {0, 0, 0}, 16, 9);
    RendererView view;
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    // Sets the sticky centres from this first view. Later calls measure the camera's distance from
    // them, so this must come before the first fit.
    shadow_sticky_cascades_recentre(&s, 0b0011, &view);
    ShadowCascades a, b;
    shadow_fit_cascades(&s, {-0.4f, -1.0f, -0.6f}, &view, 4, &a);
    // Less than split x margin from cascade 0's centre (3.76 x 0.25 = 0.94): nothing moves.
    cam.pos.x += 0.5f;
    camera_update_matrices(&cam, 16, 9);
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    EXPECT_EQ(shadow_sticky_cascades_moved(&s, &view), 0u);
    shadow_fit_cascades(&s, {-0.4f, -1.0f, -0.6f}, &view, 4, &b);
    // Only the sticky pair is compared. Cascades 2 and 3 follow the camera, and a move of 0.5 may
    // change them.
    for (u32 j = 0; j < 2; ++j) EXPECT_EQ(memcmp(&a.placement[j], &b.placement[j], sizeof a.placement[j]), 0) << j;
    // The camera is now 1.5 from the centres: past 0.94 for cascade 0, but short of 14.14 x 0.25 =
    // 3.54 for cascade 1. The result has one bit for each cascade that should be placed again.
    cam.pos.x += 1.0f;
    camera_update_matrices(&cam, 16, 9);
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    EXPECT_EQ(shadow_sticky_cascades_moved(&s, &view), 0b0001u) << "past cascade 0's margin, inside cascade 1's";
    shadow_atlas_destroy(&s);
}

TEST_F(Shadows, LightBasisAndDegenerateDirections) {
    const mat4 down = shadow_light_basis({0, -1, 0});
    // Straight down: up is X, so right = normalize(d x X) = (0, 0, 1).
    EXPECT_NEAR(down.m[8], 1.0f, 1e-6f);
    EXPECT_NEAR(down.m[6], 1.0f, 1e-6f) << "third row is -d";
    // A zero direction has no basis. The function returns zeros instead of dividing by a zero
    // length, and the loop checks the first 15 elements exactly.
    const mat4 zero = shadow_light_basis({0, 0, 0});
    for (u32 i = 0; i < 15; ++i) EXPECT_EQ(zero.m[i], 0.0f) << i;
    ShadowSystem s;
    shadow_system_init(&s, nullptr);
    const Camera cam = look({0, 3, 8}, {0, 0, 0}, 16, 9);
    RendererView view;
    renderer_view_from_camera(&view, &cam, &cam.proj, 0, 0, 1, nullptr);
    ShadowCascades c;
    // The fit must survive the same direction. Its planes come out with normals of length 0, which
    // is compared exactly, so a NaN would fail as well.
    shadow_fit_cascades(&s, {0, 0, 0}, &view, 4, &c);
    for (u32 k = 0; k < 6; ++k) {
        const vec4 p = c.caster_planes[0][k];
        EXPECT_EQ(p.x * p.x + p.y * p.y + p.z * p.z, 0.0f) << "degenerate planes are zero " << k;
    }
    shadow_atlas_destroy(&s);
}

// ---------------------------------------------------------------------------
// Caster culling and the static cache

TEST_F(Shadows, InnerRectanglesDropCastersEarlierCascadesCover) {
    // With an identity basis the box's world x and y can be read directly as light-space x and y.
    mat4 basis = {};
    basis.m[0] = basis.m[5] = basis.m[10] = basis.m[15] = 1.0f;  // light x, y = world x, y
    vec4 rects[4] = {};
    // Rectangle 2 runs from (-1, -1) to (1, 1): the part of cascade 2 that nearer cascades already
    // cover.
    rects[2] = {-1, -1, 1, 1};
    struct Case {
        const char* what;
        f32 box[6];
        u32 inner_mask, expect;
    };
    // A box wholly inside the rectangle loses cascade 2 alone, so 0b1111 becomes 0b1011. The
    // second box reaches x = 1.5, past the edge at 1, and must stay or its shadow outside the
    // rectangle would be lost. With bit 2 out of inner_mask the rectangle is ignored.
    const Case cases[] = {
        {"inside rectangle 2", {-0.5f, -0.5f, 0, 0.5f, 0.5f, 1}, 4, 0b1011},
        {"straddles its edge", {0.5f, -0.5f, 0, 1.5f, 0.5f, 1}, 4, 0b1111},
        {"rectangle not valid", {-0.5f, -0.5f, 0, 0.5f, 0.5f, 1}, 0, 0b1111},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shadow_cull_cascade_mask(&basis, rects, c.inner_mask, 15, c.box), c.expect) << c.what;
}

// Four cascades with the same identity matrices, each covering x and y from -1 to 1, that differ
// only in their placement. That lets a test change one placement and know that nothing else made
// the cache react.
struct CacheFixture {
    ShadowStaticCache cache = {};
    ShadowCascades fit = {};
    i32 origin[3] = {};
    CacheFixture() {
        fit.count = 4;
        for (u32 j = 0; j < 4; ++j) {
            fit.cascade_matrix[j].m[0] = fit.cascade_matrix[j].m[5] = fit.cascade_matrix[j].m[10] = 1.0f;
            fit.cascade_matrix[j].m[15] = 1.0f;
            fit.caster_matrix[j] = fit.cascade_matrix[j];
            shadow_cascade_planes(&fit.caster_matrix[j], fit.caster_planes[j]);
            // The cache compares placements to decide whether a cascade is still good, so each
            // gets a different cell.
            fit.placement[j].x_cell = j;
        }
        // All four cascades may be cached, and at most one valid cascade that changed is rebuilt
        // per selection.
        shadow_cache_configure(&cache, 15, 1);
    }
};

TEST_F(Shadows, CacheBudgetRebuildsTheFirstChangedCascade) {
    CacheFixture f;
    // Selection only says what to draw; the store that follows records it as valid. Without the
    // store the next selection would ask for all four again.
    EXPECT_EQ(shadow_cache_select(&f.cache, &f.fit, f.origin, nullptr), 15u) << "nothing valid: every cascade, budget or not";
    shadow_cache_store(&f.cache, &f.fit, f.origin, nullptr, 15);
    EXPECT_EQ(f.cache.valid_mask, 15u);
    EXPECT_EQ(shadow_cache_select(&f.cache, &f.fit, f.origin, nullptr), 0u) << "unchanged: restored";
    // Cascades 1 and 2 move; the camera's origin moved by (2, 0, 0).
    ShadowCascades moved = f.fit;
    moved.placement[1].x_cell += 1;
    moved.placement[2].x_cell += 1;
    const i32 now[3] = {2, 0, 0};
    // Cascades 1 and 2 both changed and the budget is one, so the lower index wins. The call also
    // writes to the fit it is given: a cascade that has to wait gets its cached placement,
    // matrices and planes back.
    EXPECT_EQ(shadow_cache_select(&f.cache, &moved, now, nullptr), 0b0010u);
    EXPECT_EQ(memcmp(&moved.placement[2], &f.fit.placement[2], sizeof moved.placement[2]), 0)
        << "past the budget the cached placement stays";
    // Positions are relative to the origin, which moved by 2 in x. A point once at x = 1 is now at
    // -1, and the cached matrix must still map it to 1, so its translation becomes 2.
    EXPECT_FLOAT_EQ(moved.cascade_matrix[2].m[12], 2.0f) << "moved by the origin difference";
    EXPECT_FLOAT_EQ(moved.caster_planes[2][1].w, f.fit.caster_planes[2][1].w - 2.0f) << "x <= 1 before is x <= -1 now";
    // A cascade count change invalidates everything at the next store.
    ShadowCascades three = f.fit;
    three.count = 3;
    // Storing a fit of three cascades with only bit 0 drawn drops the validity of the other
    // cascades, which belonged to the four-cascade layout.
    shadow_cache_store(&f.cache, &three, f.origin, nullptr, 0b0001);
    EXPECT_EQ(f.cache.valid_mask, 0b0001u);
    EXPECT_EQ(f.cache.cascade_count, 3u);
}

TEST_F(Shadows, CasterBoundsDirtyOnlyValidCascadesTheyTouch) {
    CacheFixture f;
    // Only cascades 0 and 2 become valid. All four have the same planes, so any difference between
    // them below comes from validity and not from the box.
    shadow_cache_store(&f.cache, &f.fit, f.origin, nullptr, 0b0101);
    const f32 inside[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    const f32 outside[6] = {5, 5, 5, 6, 6, 6};
    shadow_cache_invalidate_bounds(&f.cache, outside, f.origin);
    EXPECT_EQ(f.cache.dirty_mask, 0u);
    shadow_cache_invalidate_bounds(&f.cache, inside, f.origin);
    EXPECT_EQ(f.cache.dirty_mask, 0b0101u) << "cascades 1 and 3 are not valid";
    // Both valid cascades are dirty, but the budget lets one through, the lower. The mask leaves
    // cascades 1 and 3 out, since cascades without valid contents are chosen whatever the budget.
    EXPECT_EQ(shadow_cache_select(&f.cache, &f.fit, f.origin, nullptr) & 0b0101u, 0b0001u) << "budget 1";
}

// ---------------------------------------------------------------------------
// Shadow buckets

TEST_F(Shadows, OneMeshInTwoViewsIsOneBucketOfTwoValues) {
    start(shadow_desc());
    LitScene scene(1);
    // Keeps one shape, so every entry counted below comes from the same instance.
    scene.shapes.resize(1);
    scene.build(r);
    renderer_set_instance_cast_shadows(r, scene.instances[0], 1);
    frame(RendererFrameDesc{});  // makes the shadow frame state
    RendererShadowFrame* f = r->shadow_frame;
    ASSERT_NE(f, nullptr);
    // Views 0 and 2 take everything, views 1 and 3 nothing (a plane no box is inside).
    RendererShadowViews& v = f->views;
    // The views are written by hand and the collection is called directly, without a frame between
    // them that would fill in the camera's own views.
    v = RendererShadowViews{};
    v.view_count = 4;
    // A plane keeps a box when normal . p + w is not negative. (0, 0, 0, 1) gives 1 everywhere and
    // passes all boxes; (0, 1, 0, -1000) needs y of at least 1000 and passes none here.
    for (u32 j = 0; j < 4; ++j)
        for (u32 k = 0; k < 6; ++k) v.frustum[j][k] = (j & 1) ? vec4{0, 1, 0, -1000.0f} : vec4{0, 0, 0, 1.0f};
    f->cached_views = f->rebuilt_views = 0;
    const u32 n = renderer_shadow_collect(r);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(f->one_pass, gpu_supports_viewport_index());
    // The first index is 0 for dynamic entries and 1 for static ones. The second is the view, or 0
    // when one pass serves all views.
    const RendererDrawBuckets* t = &f->tables[0][0];
    if (f->one_pass) {
        ASSERT_EQ(t->count, 1u);
        EXPECT_EQ(t->buckets[0].count, 2u);
        // A value is the instance's slot shifted left by 4 with the view in the low four bits. The
        // two may come in either order: their low bits joined must be 2, and the values must
        // differ, which leaves only views 0 and 2.
        const u32 a = f->values[t->buckets[0].first], b = f->values[t->buckets[0].first + 1];
        EXPECT_EQ(a >> 4, b >> 4) << "the same slot";
        EXPECT_EQ((a & 15) | (b & 15), 0b0010u) << "views 0 and 2 in the low bits";
        EXPECT_NE(a, b);
    } else {
        // Without viewport indices each view has its own table, so the two entries are one bucket
        // in view 0 and one in view 2.
        EXPECT_EQ(f->tables[0][0].count, 1u);
        EXPECT_EQ(f->tables[0][2].count, 1u);
        EXPECT_EQ(f->tables[0][1].count + f->tables[0][3].count, 0u);
    }
    // A static caster in a cached view that stays valid makes no entry; rebuilt, a static one.
    renderer_set_instance_static_shadow(r, scene.instances[0], 1);
    f->cached_views = 0b0001;
    f->rebuilt_views = 0;
    EXPECT_EQ(renderer_shadow_collect(r), 1u) << "only view 2's dynamic entry";
    f->rebuilt_views = 0b0001;
    EXPECT_EQ(renderer_shadow_collect(r), 2u);
    EXPECT_EQ(f->tables[1][0].count, 1u) << "a static bucket";
}

TEST_F(Shadows, BatchesCastIntoTheirCascadeMask) {
    start(shadow_desc());
    // The mask is worked out from the batch's fields alone, so a zeroed batch with a few fields
    // set is enough. cast_shadows is looked at first: once it is 0 the stored mask no longer
    // counts.
    RendererInstanceBatch b = {};
    b.cast_shadows = 1;
    EXPECT_EQ(renderer_shadow_cascade_mask(r, &b), 15u) << "0 stored: every cascade";
    b.shadow_cascades = 0b0101;
    EXPECT_EQ(renderer_shadow_cascade_mask(r, &b), 0b0101u);
    b.cast_shadows = 0;
    EXPECT_EQ(renderer_shadow_cascade_mask(r, &b), 0u);
}

// The collection casts each instance a batch drew into the views of its mask alone.
TEST_F(Shadows, CollectedBatchesKeepToTheirCascadeMask) {
    RendererInitDesc d = shadow_desc();
    // Room for batch instances has to be asked for before start(); the bound covers the batch's
    // capacity of 4.
    d.max_batch_instances = 8;
    start(d);
    LitScene::Mesh mesh = LitScene::make_cube();
    InstanceBatchDesc bd = {};
    bd.submesh = create_submesh(r, &mesh.desc);
    bd.material = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    bd.capacity = 4;
    bd.cast_shadows = 1;
    // Cascades 0 and 2 only, so the two instances must give four values, none of them in views 1
    // or 3.
    bd.shadow_cascades = 0b0101;
    const u64 batch = renderer_create_instance_batch(r, &bd);
    ASSERT_NE(batch, 0u);
    const RendererTransform at[2] = {{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}, {{3, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
    renderer_instance_batch_write(r, batch, 0, at, 2);
    renderer_instance_batch_set_count(r, batch, 2);
    frame(RendererFrameDesc{});  // the visibility build keeps the batch's count of this frame
    RendererShadowFrame* f = r->shadow_frame;
    ASSERT_NE(f, nullptr);
    // Zeroed planes exclude nothing, so the cascade mask alone decides which views an instance
    // reaches.
    f->views = RendererShadowViews{};
    f->views.view_count = 4;
    f->cached_views = f->rebuilt_views = 0;
    ASSERT_EQ(renderer_shadow_collect(r), 4u) << "two instances in two views";
    // The batch's instances lie one after the other from first_record, so the slots in the values
    // must be that record or the next.
    const u32 first = renderer_instance_batch_get(r, batch)->first_record;
    u32 views = 0;
    for (u32 i = 0; i < 4; ++i) {
        // Gathers the view numbers as bits. Their order in the values does not matter, only which
        // views occur.
        views |= 1u << (f->values[i] & 15u);
        EXPECT_TRUE((f->values[i] >> 4) == first || (f->values[i] >> 4) == first + 1) << f->values[i];
    }
    EXPECT_EQ(views, 0b0101u);
    frame(RendererFrameDesc{});  // nobody set a count: nothing drawn, nothing cast
    // The view count is set again after the frame, so a result of 0 can only come from the batch's
    // count and not from a lack of views.
    f->views.view_count = 4;
    EXPECT_EQ(renderer_shadow_collect(r), 0u);
}

// ---------------------------------------------------------------------------
// The feature

TEST_F(Shadows, QualityPicksCascadesCacheAndFilter) {
    start(shadow_desc());
    ASSERT_NE(feature(), nullptr);
    EXPECT_EQ(r->settings->shadow_provider_feature, renderer_find_feature(&r->features, "qv_shadows"));
    // What each quality level must set. cached has one bit per cascade: level 0 caches the farther
    // of its two, levels 1 and 2 cache all but cascade 0.
    struct Case {
        u32 level, cascades, cached;
        ShadowFilterQuality filter;
        u32 mode;
    };
    const Case cases[] = {
        {0, 2, 0b0010, SHADOW_FILTER_HARD, 0},
        {1, 4, 0b1110, SHADOW_FILTER_LOW, 1},
        {2, 4, 0b1110, SHADOW_FILTER_HIGH, 2},
    };
    // The levels are set on one running renderer in turn, so the step from two cascades to four is
    // tested along with the settings themselves.
    for (const Case& c : cases) {
        renderer_set_quality(r, c.level);
        EXPECT_EQ(shadow_cascade_count(system()), c.cascades) << c.level;
        EXPECT_EQ(shadow_feature_cached_mask(feature()), c.cached) << c.level;
        EXPECT_EQ(renderer_get_shadow_filter(r), c.filter) << c.level;
        EXPECT_EQ(shadow_filter_mode(system()), c.mode) << c.level;
        EXPECT_NE(r->settings->shadow_provider.static_target, 0u) << "a cache target exists while a cascade is cached";
    }
}

TEST_F(Shadows, SceneSettingsAndTheLightReachTheFeature) {
    start(shadow_desc());
    RendererSceneSettings s = {};
    // The first fraction, 0.25 of 60, puts the first split at 15, and the second cascade ends at
    // the full 60.
    s.shadow_cascade_count = 2;
    s.shadow_cascade_splits[0] = 0.25f;
    s.max_shadow_distance = 60.0f;
    s.shadow_color[0] = 1.0f;
    s.shadow_filter = SHADOW_FILTER_HIGH;
    renderer_set_scene_settings(r, &s);
    EXPECT_EQ(shadow_cascade_count(system()), 2u);
    EXPECT_FLOAT_EQ(system()->split_distance[0], 15.0f);
    EXPECT_FLOAT_EQ(system()->split_distance[1], 60.0f);
    EXPECT_FLOAT_EQ(system()->shadow_color[0], 1.0f);
    EXPECT_EQ(renderer_get_shadow_filter(r), SHADOW_FILTER_HIGH);
    // The light's own shadow fields are strength 0.5, bias 0.2 and normal bias 0. A zero normal
    // bias means not given, so 0.4 must remain.
    RendererDirectionalLight l = {{0, -1, 0}, {1, 1, 1}, 1.0f, 1, 0.5f, 0.2f, 0.0f, 2.0f};
    renderer_set_directional_lights(r, &l, 1);
    EXPECT_FLOAT_EQ(system()->strength, 0.5f);
    EXPECT_FLOAT_EQ(system()->bias, 0.2f);
    EXPECT_FLOAT_EQ(system()->normal_bias, 0.4f) << "0 keeps the stored value";
    // The box now runs from (0, 0, 0) to (4, 4, 4). Fitting the shadow to a box needs a single
    // view, so the cached mask falls to bit 0.
    s.shadow_fit_bounds[3] = s.shadow_fit_bounds[4] = s.shadow_fit_bounds[5] = 4.0f;
    renderer_set_scene_settings(r, &s);
    aabb fit;
    renderer_get_shadow_fit_bounds(&fit, r);
    EXPECT_EQ(fit.max.y, 4.0f);
    EXPECT_EQ(shadow_feature_cached_mask(feature()), 1u) << "fit bounds cache their one view";
}

TEST_F(Shadows, ZeroLightDirectionDrawsNoShadowViewsAndWarnsOnce) {
    start(shadow_desc());
    // The light casts shadows and has colour and intensity; only its direction is left at zero, so
    // the missing views can have no other cause.
    RendererDirectionalLight l = {};
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 1.0f;
    l.cast_shadows = 1;
    renderer_set_directional_lights(r, &l, 1);
    const Camera cam = look({0, 3, 8}, {0, 0, 0}, output_width, output_height);
    RendererFrameDesc fd = {};
    fd.camera = &cam;
    TestLogCapture log;
    // Two frames with the same bad light, to show that the warning is not repeated.
    frame(fd);
    frame(fd);
    EXPECT_EQ(log.count(LOG_WARN, SHADOW_MSG_ZERO_LIGHT), 1);
    EXPECT_EQ(renderer_shadow_views_get(r)->view_count, 0u);
    EXPECT_EQ(system()->input.cascade_count, 0u) << "the lit materials see no shadow";
    // The state is not stuck: the next frame with a usable direction draws all four views again.
    l.direction[1] = -1.0f;
    renderer_set_directional_lights(r, &l, 1);
    frame(fd);
    EXPECT_EQ(renderer_shadow_views_get(r)->view_count, 4u);
}

// ---------------------------------------------------------------------------
// The frame: a cube's shadow on a plane

// A unit cube above a ground slab, lit from above at an angle, with no ambient light to speak of.
struct CubeOnPlane {
    // The way the light travels. A height of 1 throws its shadow 0.7 along x and 0.4 along z, so
    // the cube's top corner at (0.5, 1, 0.5) lands on the ground at (1.2, 0, 0.9).
    static constexpr f32 kDir[3] = {0.7f, -1.0f, 0.4f};
    LitScene scene{1};
    Camera cam;
    void build(Renderer* r, u32 w, u32 h) {
        scene.shapes.clear();
        // The order matters: the tests and expect() take shape and instance 0 as the cube and 1 as
        // the ground. The cube spans y from 0 to 1, and the ground's top lies at 0.
        scene.shapes.push_back(LitShape{0, {0.0f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.8f, 0.8f, 0.8f}, 0.0f, 0.3f});
        scene.shapes.push_back(LitShape{0, {0.0f, -0.1f, 0.0f}, {6.0f, 0.1f, 6.0f}, {0.7f, 0.7f, 0.7f}, 0.0f, 0.3f});
        scene.build(r);
        for (u64 i : scene.instances) renderer_set_instance_cast_shadows(r, i, 1);
        RendererDirectionalLight l = {};
        memcpy(l.direction, kDir, sizeof kDir);
        l.color[0] = l.color[1] = l.color[2] = 1.0f;
        l.intensity = 6.0f;
        l.cast_shadows = 1;
        renderer_set_directional_lights(r, &l, 1);
        RendererSceneSettings s = {};
        s.ambient_color[0] = s.ambient_color[1] = s.ambient_color[2] = 1.0f;
        // Shadowed ground keeps a little ambient light. It has to stay far below the sun's share,
        // because the tests call a pixel dark at under half its unshadowed luma.
        s.ambient_intensity = 0.05f;
        s.max_shadow_distance = 20.0f;
        renderer_set_scene_settings(r, &s);
        // Some checks compare luma with fixed levels, such as 60 for lit ground, so the exposure
        // is set here and not left to a default.
        renderer_set_exposure_ev100(r, 0.0f);
        cam = look({1.5f, 4.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, w, h);
    }
    // What the pixel shows: -1 nothing, 0 the lit ground, 1 the ground in the cube's shadow, 2 the cube.
    i32 expect(f32 px, f32 py, u32 w, u32 h) const {
        // The ray starts from the camera through the pixel position, so callers pass x + 0.5 and y
        // + 0.5 for the centre.
        vec3 o, d;
        camera_screen_ray(&cam, px, py, w, h, &o, &d);
        const f32 t_cube = hit_box(o, d, scene.shapes[0]);
        const f32 t_ground = hit_box(o, d, scene.shapes[1]);
        // Misses are -1, so the ground's distance has to be tested for a miss before the two are
        // compared.
        if (t_cube > 0.0f && (t_ground < 0.0f || t_cube < t_ground)) return 2;
        if (t_ground < 0.0f) return -1;
        const vec3 p = {o.x + d.x * t_ground, o.y + d.y * t_ground, o.z + d.z * t_ground};
        const vec3 to_light = {-kDir[0], -kDir[1], -kDir[2]};
        // From the ground point back toward the light: it is shadowed if the cube is in the way.
        // From (1, 0, 0.5) the ray is inside the cube's x range from t = 0.71 and leaves by the
        // top at t = 1, a hit; from (1.3, 0, 0) it enters x at 1.14, above the cube, a miss.
        return hit_box(p, to_light, scene.shapes[0]) > 0.0f ? 1 : 0;
    }
    // Slab test: the entry distance along d, or -1.
    static f32 hit_box(vec3 o, vec3 d, const LitShape& s) {
        const f32 oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
        const f32 lo[3] = {s.center.x - s.half.x, s.center.y - s.half.y, s.center.z - s.half.z};
        const f32 hi[3] = {s.center.x + s.half.x, s.center.y + s.half.y, s.center.z + s.half.z};
        // Starting just above 0 leaves out boxes behind the origin. For an origin inside the box
        // the result is this small start value, which still counts as a hit.
        f32 t0 = 1e-4f, t1 = 1e30f;
        for (u32 a = 0; a < 3; ++a) {
            // A ray parallel to this pair of faces never crosses them, and dividing by its
            // component would blow up. It misses if it starts outside the pair; otherwise the axis
            // sets no limit.
            if (fabsf(dd[a]) < 1e-12f) {
                if (oo[a] < lo[a] || oo[a] > hi[a]) return -1.0f;
                continue;
            }
            f32 u = (lo[a] - oo[a]) / dd[a], v = (hi[a] - oo[a]) / dd[a];
            // For a negative direction the far face comes first, so the two distances are put in
            // order before they narrow the interval.
            if (u > v) std::swap(u, v);
            t0 = fmaxf(t0, u);
            t1 = fminf(t1, v);
        }
        // The three intervals share a stretch of the ray only if the latest entry is no later than
        // the earliest exit.
        return t0 <= t1 ? t0 : -1.0f;
    }
};

// Brightness from 0 to 255 with the Rec. 709 weights, taken from the stored bytes. Alpha is not
// read. The tests use it for ratios and rough levels only.
f32 luma(const u8* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

// The parameter is the sample count, so the same comparison runs without and with multisampling.
class ShadowFrame : public Shadows, public ::testing::WithParamInterface<u32> {};

TEST_P(ShadowFrame, CubeShadowOnAPlaneAgreesWithARayTest) {
    start(shadow_desc(GetParam()));
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    // One tap gives a hard edge, which can be held against the ray test's yes or no.
    renderer_set_shadow_filter(r, SHADOW_FILTER_HARD);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    const std::vector<u8> lit = frame_read(fd);
    EXPECT_EQ(renderer_shadow_views_get(r)->view_count, 4u);
    // The same frame without shadows is the reference. Dividing by it pixel by pixel removes
    // shading and exposure, so one threshold works over the whole ground.
    renderer_set_shadows_enabled(r, 0);
    const std::vector<u8> plain = frame_read(fd);
    u32 ground = 0, agree = 0, shadowed = 0;
    for (u32 y = 0; y < output_height; ++y)
        for (u32 x = 0; x < output_width; ++x) {
            const i32 e = s.expect((f32)x + 0.5f, (f32)y + 0.5f, output_width, output_height);
            // Cube and background pixels say nothing about the ground's shadow.
            if (e != 0 && e != 1) continue;
            const u8* a = &lit[(y * output_width + x) * 4];
            const u8* b = &plain[(y * output_width + x) * 4];
            // A reference that is itself dark would make the ratio below meaningless.
            ASSERT_GT(luma(b), 60.0f) << "the unshadowed ground is lit at " << x << "," << y;
            const b32 dark = luma(a) < 0.5f * luma(b);
            ++ground;
            shadowed += e == 1;
            // Counts agreement both ways: dark where the ray test finds shadow, and lit where it
            // does not.
            agree += dark == (e == 1);
        }
    // At least 13653 of the 40960 pixels must show ground. Without this and the next check, a
    // camera that looks elsewhere could pass with nothing tested.
    ASSERT_GT(ground, output_width * output_height / 3);
    ASSERT_GT(shadowed, 250u) << "the cube casts a shadow of a few hundred pixels";
    // The one percent left over is for pixels on the shadow's edge, where rasterised depth and an
    // exact ray may differ.
    EXPECT_GE((f64)agree, 0.99 * ground) << agree << " of " << ground << " ground pixels agree";
}

INSTANTIATE_TEST_SUITE_P(Msaa, ShadowFrame, ::testing::Values(1u, 4u));

// The pass mask picks the material passes an instance draws in, not its shadow: a cube whose mask
// leaves out its base pass is gone from the picture, and its shadow lies on the ground where the
// ray test puts it.
TEST_F(Shadows, ACubeWithoutItsBasePassStillCastsItsShadow) {
    start(shadow_desc());
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    renderer_set_shadow_filter(r, SHADOW_FILTER_HARD);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    // The picture with the cube drawn is kept, to show later that the cube's pixels really
    // changed.
    const std::vector<u8> with_cube = frame_read(fd);
    // An empty pass mask takes the cube out of the material passes; it stays an instance with
    // cast_shadows set.
    renderer_set_instance_pass_mask(r, s.scene.instances[0], 0);
    const std::vector<u8> lit = frame_read(fd);
    renderer_set_shadows_enabled(r, 0);
    const std::vector<u8> plain = frame_read(fd);
    u32 ground = 0, agree = 0, shadowed = 0, cube = 0, cube_kept = 0;
    for (u32 y = 0; y < output_height; ++y)
        for (u32 x = 0; x < output_width; ++x) {
            const i32 e = s.expect((f32)x + 0.5f, (f32)y + 0.5f, output_width, output_height);
            const size_t i = (y * output_width + x) * 4;
            if (e == 2) {
                ++cube;
                // Compares the three colour bytes. A few pixels may match by chance, which is why
                // the check below allows a twentieth of them.
                cube_kept += memcmp(&lit[i], &with_cube[i], 3) == 0;
                continue;
            }
            // The ground pixels here are those the cube never covered, so the ray test made for
            // the scene with the cube still holds.
            if (e != 0 && e != 1) continue;
            const b32 dark = luma(&lit[i]) < 0.5f * luma(&plain[i]);
            ++ground;
            shadowed += e == 1;
            agree += dark == (e == 1);
        }
    ASSERT_GT(cube, 500u);
    EXPECT_LT(cube_kept, cube / 20) << "the cube's own pixels show what lies behind it";
    ASSERT_GT(shadowed, 250u);
    EXPECT_GE((f64)agree, 0.99 * ground) << agree << " of " << ground << " ground pixels agree";
}

// A square lying above the ground whose albedo's left half is transparent, with a cut-out
// material: its base pass over the standard material's variant, and the cut-out shadow pass the
// glTF import gives alpha-tested materials ("/shaders/renderer/standard_shadow_cutout.glsl", its
// variant built into the program) unless without_pass.
struct CutOutSquare {
    // Height of the square above the ground. On the way down the light moves its shadow by 0.6 x
    // 0.7 = 0.42 in x and 0.6 x 0.4 = 0.24 in z.
    static constexpr f32 kLift = 0.6f;
    std::vector<vec3> positions = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    std::vector<vec3> normals = std::vector<vec3>(4, vec3{0, 1, 0});
    std::vector<vec2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // u = (x + 1) / 2
    std::vector<u16> indices = {0, 2, 1, 0, 3, 2};
    GpuTexture albedo = {};
    u64 instance = 0;

    // Answers the material system's asset requests from blobs built into the program. Together
    // with source_ready it makes the four handles available at once, so nothing has to load; other
    // handles are never ready and give null.
    static void* source_data(void*, u64 handle) {
        switch (handle) {
        case 1:
        case 3: return (void*)material_shader_blob_standard();
        case 2: return (void*)standard_static_variant_blob();
        case 4: return (void*)standard_shadow_cutout_variant_blob();
        default: return nullptr;
        }
    }
    static b32 source_ready(void*, u64 handle) { return handle >= 1 && handle <= 4; }

    void build(Renderer* r, bool without_pass) {
        std::vector<u8> px(8 * 8 * 4, 255);
        // i % 8 is the column: the four left columns get alpha 0. They cover u below 0.5, which is
        // x below 0 on the square, so the cut runs along x = 0.
        for (u32 i = 0; i < 64; ++i) px[i * 4 + 3] = (i % 8) < 4 ? 0 : 255;
        albedo = gpu_make_texture_rgba8(8, 8, px.data(), 1);
        const Pass pass = {"/shaders/renderer/standard_shadow_cutout.glsl", RENDERER_PHASE_SHADOW, 0};
        // The two kinds differ only in the extra shadow pass, so any difference between their
        // shadows comes from that pass.
        BlobBytes blob = without_pass ? material_blob({}, {}) : material_blob({}, {pass});
        blob.at<MaterialBlobAsset>(0)->alpha_cutoff = 1;
        // Both faces are drawn, so the result does not depend on which way the flat square's
        // triangles wind.
        blob.at<MaterialBlobAsset>(0)->cull_mode = GPU_CULL_NONE;
        const MaterialAssetSource src = {nullptr, source_data, source_ready};
        const u64 material = renderer_create_material_from_source(&r->materials, &src, blob.at<MaterialBlobAsset>(0));
        ASSERT_NE(material, 0u);
        const RendererMaterial* shared = renderer_material_shared(&r->materials, material);
        // Tests the setup itself: the material has a shadow pipeline of its own exactly when the
        // pass was given. Otherwise the picture test could compare the default shadow with itself.
        EXPECT_EQ(shared->shadow_pipeline_index != RENDERER_MATERIAL_NO_INDEX, !without_pass);
        const ColorF32 white = {1, 1, 1, 1};
        material_set_color4(&r->materials, material, "color", &white);
        // The texture holds only alpha 0 and 1, so a cutoff of 0.5 separates them clearly.
        material_set_float(&r->materials, material, "alpha_cutoff", 0.5f);
        material_set_texture(&r->materials, material, "albedo", albedo);
        SubMeshDesc d = {};
        d.vertex_count = 4;
        d.index_count = 6;
        d.index_format = GPU_INDEX_FORMAT_U16;
        d.indices = indices.data();
        d.positions = positions.data();
        d.normals = normals.data();
        d.uvs = uvs.data();
        // The mesh is flat, so its bounds are given a small thickness.
        d.bounds = aabb{vec3{-1, -0.01f, -1}, vec3{1, 0.01f, 1}};
        RendererInstanceDesc id = {};
        id.submesh = create_submesh(r, &d);
        id.material = material;
        id.position = vec3{0, kLift, 0};
        id.rotation = quat{0, 0, 0, 1};
        id.scale = vec3{1, 1, 1};
        instance = renderer_instantiate(r, &id);
        renderer_set_instance_cast_shadows(r, instance, 1);
    }
    // Where a ray meets the square's plane: 1 on its kept (right) half, 0 on its cut half, -1
    // past it or within 0.1 of an edge or of the cut.
    static i32 part(vec3 o, vec3 d) {
        // A ray nearly parallel to the plane would divide by almost zero, so it is classed as
        // undecided.
        if (fabsf(d.y) < 1e-6f) return -1;
        const f32 t = (kLift - o.y) / d.y;
        if (t <= 1e-4f) return -1;
        const f32 x = o.x + d.x * t, z = o.z + d.z * t;
        // The order of these tests matters: first clear of the square, then the doubtful bands,
        // then the halves. On z = 0, x = 1.2 gives -2, x = 1.0 and x = 0.05 give -1, x = 0.5 gives
        // 1 and x = -0.5 gives 0.
        if (fabsf(x) > 1.1f || fabsf(z) > 1.1f) return -2;  // clear of it
        if (fabsf(x) > 0.9f || fabsf(z) > 0.9f || fabsf(x) < 0.1f) return -1;
        return x > 0.0f ? 1 : 0;
    }
};

// The cut-out shadow pass casts the shadow of what the material keeps: the ground under the sun's
// line through the square's kept half is dark, under its cut half (seen through the square where
// the camera looks through that half) as lit as without shadows, where a ray test puts them. The
// same square without its own pass casts the default shadow of the whole square.
TEST_F(Shadows, ACutOutMaterialsShadowPassCastsOnlyWhatItKeeps) {
    // Each round has its own renderer, which is why the end of the body destroys r and clears it
    // before the next start().
    for (bool without_pass : {false, true}) {
        SCOPED_TRACE(without_pass ? "the default shadow" : "the cut-out pass");
        start(shadow_desc());
        CubeOnPlane s;
        s.build(r, output_width, output_height);
        s.scene.shapes.resize(1);  // keep the ground only
        // Takes the cube away, so the square is the only thing above the ground that can cast a
        // shadow.
        renderer_destroy_instance(r, s.scene.instances[0]);
        CutOutSquare square;
        square.build(r, without_pass);
        renderer_set_shadow_filter(r, SHADOW_FILTER_HARD);
        RendererFrameDesc fd = {};
        fd.camera = &s.cam;
        // The cut-out material brings pipelines of its own, so frames are drawn until they are
        // ready before one is read back.
        frames_until_ready(fd);
        const std::vector<u8> lit = frame_read(fd);
        renderer_set_shadows_enabled(r, 0);
        const std::vector<u8> plain = frame_read(fd);
        u32 kept = 0, kept_dark = 0, cut = 0, cut_lit = 0;
        const vec3 to_light = {-CubeOnPlane::kDir[0], -CubeOnPlane::kDir[1], -CubeOnPlane::kDir[2]};
        for (u32 y = 0; y < output_height; ++y)
            for (u32 x = 0; x < output_width; ++x) {
                vec3 o, d;
                camera_screen_ray(&s.cam, (f32)x + 0.5f, (f32)y + 0.5f, output_width, output_height, &o, &d);
                // Where the camera's own ray meets the square. Ground can be seen past it (-2) or
                // through its cut half (0).
                const i32 seen = CutOutSquare::part(o, d);
                if (seen != -2 && seen != 0) continue;  // the kept half, or an edge, hides the ground
                if (d.y >= 0.0f) continue;
                const f32 t = -o.y / d.y;  // the ground's top at 0
                const vec3 p = {o.x + d.x * t, 0.0f, o.z + d.z * t};
                // The slab reaches 6 in x and z; staying within 5.5 keeps its rim out of the
                // count.
                if (fabsf(p.x) > 5.5f || fabsf(p.z) > 5.5f) continue;
                // The same test from the ground toward the light. From p = (0.92, 0, 0.24) the ray
                // meets the square at (0.5, 0.6, 0), on the kept half, so that pixel must be dark.
                const i32 under = CutOutSquare::part(p, to_light);
                const size_t i = ((size_t)y * output_width + x) * 4;
                const b32 dark = luma(&lit[i]) < 0.5f * luma(&plain[i]);
                // Points whose light passes beside the square or near an edge are neither 1 nor 0
                // and are not counted.
                if (under == 1) {
                    ++kept;
                    kept_dark += dark;
                } else if (under == 0) {
                    ++cut;
                    cut_lit += !dark;
                }
            }
        ASSERT_GT(kept, 150u);
        ASSERT_GT(cut, 150u);
        EXPECT_GE((f64)kept_dark, 0.99 * kept) << kept_dark << " of " << kept << " under the kept half";
        if (without_pass) {
            // The control: the default pass knows nothing of the texture, so the ground under the
            // cut half is dark as well.
            EXPECT_LT((f64)cut_lit, 0.01 * cut) << cut_lit << " of " << cut << " under the cut half are lit";
        } else {
            EXPECT_GE((f64)cut_lit, 0.99 * cut) << cut_lit << " of " << cut << " under the cut half";
        }
        renderer_destroy(r);
        r = nullptr;
        // The texture goes after the renderer whose material used it.
        gpu_destroy_texture(square.albedo);
    }
}

// The cube drawn as an instance batch casts the shadow the same cube casts as an instance, pixel
// for pixel; a batch that casts none leaves the ground as the instance that casts none does.
TEST_F(Shadows, ABatchCastsTheShadowOfTheSameInstance) {
    RendererInitDesc d = shadow_desc();
    d.max_batch_instances = 8;
    start(d);
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    renderer_set_shadow_filter(r, SHADOW_FILTER_HARD);
    const u64 cube = s.scene.instances[0];
    const LitShape& shape = s.scene.shapes[0];
    LitScene::Mesh mesh = LitScene::make_cube();
    const u64 submesh = create_submesh(r, &mesh.desc);
    // The cube's colour is set on a clone; setting it on the default material would change it for
    // everything else that uses it.
    const u64 material = renderer_clone_material(&r->materials, r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
    const ColorF32 color = {shape.color[0], shape.color[1], shape.color[2], 1.0f};
    material_set_color4(&r->materials, material, "color", &color);
    material_set_float(&r->materials, material, "metallic", shape.metallic);
    material_set_float(&r->materials, material, "smoothness", shape.smoothness);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    // The instance's placement: the half size serves as scale, because the cube mesh reaches from
    // -1 to 1. It must match the instance exactly for the pixels to be equal.
    const RendererTransform place = {shape.center, quat{0, 0, 0, 1}, shape.half};
    for (const b32 casts : {1, 0}) {
        SCOPED_TRACE(casts);
        // The round before hid the instance, so it is shown again before its frame is read.
        renderer_set_instance_visible(r, cube, 1);
        renderer_set_instance_cast_shadows(r, cube, casts);
        const std::vector<u8> as_instance = frame_read(fd);
        // Hidden, so the cube and its shadow in the next frame can only come from the batch.
        renderer_set_instance_visible(r, cube, 0);
        InstanceBatchDesc bd = {};
        bd.submesh = submesh;
        bd.material = material;
        bd.capacity = 4;
        bd.cast_shadows = casts;
        const u64 batch = renderer_create_instance_batch(r, &bd);
        ASSERT_NE(batch, 0u);
        renderer_instance_batch_write(r, batch, 0, &place, 1);
        // A count holds for one frame, so it is set right before the frame that is read.
        renderer_instance_batch_set_count(r, batch, 1);
        const std::vector<u8> as_batch = frame_read(fd);
        renderer_destroy_instance_batch(r, batch);
        u32 shadowed = 0, differ = 0;
        for (u32 y = 0; y < output_height; ++y)
            for (u32 x = 0; x < output_width; ++x) {
                const size_t i = (y * output_width + x) * 4;
                // Shadowed means that the ray test says so and the pixel is dark too. The level is
                // fixed because this test has no frame without shadows; lit ground lies above 60
                // in the cube test, well clear of 40.
                shadowed += s.expect((f32)x + 0.5f, (f32)y + 0.5f, output_width, output_height) == 1 &&
                            luma(&as_batch[i]) < 40.0f;
                // All four bytes must match. The check covers the whole picture, cube and
                // background included.
                differ += memcmp(&as_batch[i], &as_instance[i], 4) != 0;
            }
        EXPECT_EQ(differ, 0u) << "pixels unlike the instance's frame";
        if (casts) EXPECT_GT(shadowed, 250u) << "the batch's shadow on the ground";
        else EXPECT_EQ(shadowed, 0u);
    }
}

// The filters soften only the shadow's edge: away from it they agree with the ray test, and the
// wide filter under a broad light leaves more pixels between lit and shadowed than one tap.
TEST_F(Shadows, FiltersSoftenOnlyTheEdge) {
    start(shadow_desc());
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    RendererDirectionalLight l = {};
    memcpy(l.direction, CubeOnPlane::kDir, sizeof l.direction);
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 6.0f;
    l.cast_shadows = 1;
    // Replaces the light that build() set with the same one 10 degrees wide, so the widest filter
    // has a penumbra to show.
    l.source_angle_deg = 10.0f;
    renderer_set_directional_lights(r, &l, 1);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    renderer_set_shadows_enabled(r, 0);
    const std::vector<u8> plain = frame_read(fd);
    renderer_set_shadows_enabled(r, 1);
    u32 between[3] = {};
    const ShadowFilterQuality filters[3] = {SHADOW_FILTER_HARD, SHADOW_FILTER_LOW, SHADOW_FILTER_HIGH};
    for (u32 q = 0; q < 3; ++q) {
        renderer_set_shadow_filter(r, filters[q]);
        const std::vector<u8> lit = frame_read(fd);
        u32 inner = 0, agree = 0;
        // Leaves out a rim of two pixels, so the 5 x 5 neighbourhood below stays inside the
        // picture.
        for (u32 y = 2; y + 2 < output_height; ++y)
            for (u32 x = 2; x + 2 < output_width; ++x) {
                const i32 e = s.expect((f32)x + 0.5f, (f32)y + 0.5f, output_width, output_height);
                if (e != 0 && e != 1) continue;
                // The share of light that is left: near 1 on lit ground, and near the small
                // ambient share in full shadow.
                const f32 k = luma(&lit[(y * output_width + x) * 4]) / luma(&plain[(y * output_width + x) * 4]);
                // Counted for every ground pixel before the edge pixels are dropped, since the
                // penumbra lies exactly there.
                between[q] += k > 0.2f && k < 0.8f;
                b32 uniform = 1;
                // Asks the ray test about all 25 pixels around this one and stops at the first
                // that differs. Only pixels whose whole neighbourhood agrees count as away from
                // the edge.
                for (i32 dy = -2; dy <= 2 && uniform; ++dy)
                    for (i32 dx = -2; dx <= 2 && uniform; ++dx)
                        uniform = s.expect((f32)x + 0.5f + (f32)dx, (f32)y + 0.5f + (f32)dy, output_width, output_height) == e;
                if (!uniform) continue;
                ++inner;
                agree += (k < 0.5f) == (e == 1);
            }
        EXPECT_GE((f64)agree, 0.995 * inner) << "filter " << filters[q] << ": " << agree << " of " << inner;
    }
    EXPECT_GT(between[1], between[0]) << "bilinear taps soften the edge";
    EXPECT_GT(between[2], 2 * between[1]) << "the light angle widens the penumbra";
}

TEST_F(Shadows, StaticCacheRestoresWhatItDrew) {
    start(shadow_desc());
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    // Both shapes are static, so with every cascade cached a frame has no dynamic caster left to
    // draw.
    for (u64 i : s.scene.instances) renderer_set_instance_static_shadow(r, i, 1);
    // Caches all four cascades, cascade 0 too, which the quality levels leave out.
    renderer_set_shadow_static_cascades(r, 15);
    renderer_set_shadow_filter(r, SHADOW_FILTER_HARD);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    const std::vector<u8> first = frame_read(fd);
    const RendererShadowFrame* f = r->shadow_frame;
    EXPECT_EQ(f->rebuilt_views, 15u) << "every cached cascade is drawn the first time";
    // drawn_values[1] counts static entries and drawn_values[0] dynamic ones. This shows that the
    // first frame really filled the cache.
    EXPECT_GT(f->drawn_values[1], 0u);
    const std::vector<u8> second = frame_read(fd);
    EXPECT_EQ(f->rebuilt_views, 0u);
    EXPECT_EQ(f->drawn_values[1] + f->drawn_values[0], 0u) << "static casters of valid cascades are not drawn";
    EXPECT_EQ(f->restore_rects, 0u) << "no dynamic caster dirtied the atlas: nothing to copy back";
    u32 differ = 0;
    // Byte for byte over the whole picture: nothing moved between the two frames, so even a small
    // difference would come from the cache.
    for (size_t i = 0; i < first.size(); ++i) differ += first[i] != second[i];
    EXPECT_EQ(differ, 0u) << "the restored shadow is the drawn one";
    // And it is the cube's shadow: the ground the ray test shadows is dark beside a frame without.
    renderer_set_shadows_enabled(r, 0);
    const std::vector<u8> plain = frame_read(fd);
    renderer_set_shadows_enabled(r, 1);
    u32 shadowed = 0, dark = 0;
    for (u32 y = 0; y < output_height; ++y)
        for (u32 x = 0; x < output_width; ++x) {
            // Looks only at ground the ray test shadows, because two equal frames without any
            // shadow would pass the comparison above.
            if (s.expect((f32)x + 0.5f, (f32)y + 0.5f, output_width, output_height) != 1) continue;
            const size_t at = ((size_t)y * output_width + x) * 4;
            ++shadowed;
            dark += luma(&second[at]) < 0.5f * luma(&plain[at]);
        }
    ASSERT_GT(shadowed, 250u);
    EXPECT_GE((f64)dark, 0.95 * shadowed) << dark << " of " << shadowed << " shadowed ground pixels are dark";
    // A static caster that moves dirties the cascades it touches, which are drawn again.
    renderer_set_instance_static_shadow(r, s.scene.instances[0], 0);
    renderer_set_instance_static_shadow(r, s.scene.instances[0], 1);
    frame(fd);
    EXPECT_NE(f->rebuilt_views, 0u);
}

// x1 and y1 are the ends, not sizes: a rectangle built from a viewport has x1 = x + width.
b32 same_rect(const RendererShadowRect& a, const RendererShadowRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The restore copies back what the cache must give the atlas: the rectangles dynamic casters
// dirtied last frame in views that stay cached, the whole tile of a view that moved, was not cached
// last frame or is being rebuilt, and the whole static depth when every cached view is whole or
// the targets are not last frame's.
TEST_F(Shadows, RestoreCopiesBackOnlyWhatTheAtlasLost) {
    start(shadow_desc());
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    renderer_set_shadow_static_cascades(r, 15);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    // The restore draws with pipelines of its own, so they must be ready before it is called
    // directly.
    frames_until_shadow_pipelines(fd);
    RendererShadowFrame* f = r->shadow_frame;
    const RendererShadowProviderDesc* p = &r->settings->shadow_provider;
    const GpuRenderTarget atlas = {p->atlas_target}, cache = {p->static_target};
    ASSERT_NE(cache.id, 0u);
    // A copy: the cases change its rebuilt mask without touching the renderer's own views.
    RendererShadowViews v = f->views;
    ASSERT_GE(v.view_count, 2u);
    const vec2 size = gpu_get_render_target_size(cache, 0);
    const RendererShadowRect whole_texture = {0, 0, (i32)size.x, (i32)size.y};
    const f32* vp1 = v.viewport[1];
    const RendererShadowRect whole_view1 = {(i32)vp1[0], (i32)vp1[1], (i32)(vp1[0] + vp1[2]), (i32)(vp1[1] + vp1[3])};
    // A 37 x 16 rectangle inside view 0's tile, off its corner, so it cannot be mistaken for the
    // whole tile.
    const RendererShadowRect dirty0 = {(i32)v.viewport[0][0] + 3, (i32)v.viewport[0][1] + 5,
                                       (i32)v.viewport[0][0] + 40, (i32)v.viewport[0][1] + 21};
    // One state left by the last frame and the rectangles it must lead to. prev_cached, moved and
    // rebuilt hold one bit per view, so 3 means views 0 and 1.
    struct Case {
        const char* what;
        b32 same_targets;
        u32 prev_cached, moved, rebuilt;
        b32 view0_dirty;
        std::vector<RendererShadowRect> want;
    };
    // In all rows views 0 and 1 are cached now. A whole tile replaces that view's dirty rectangle,
    // and when both tiles are whole a single rectangle over the full texture takes their place.
    const Case cases[] = {
        {"nothing dirtied or moved: nothing is drawn", 1, 3, 0, 0, 0, {}},
        {"view 0's dirty rectangle alone", 1, 3, 0, 0, 1, {dirty0}},
        {"view 1 moved: its whole tile too", 1, 3, 2, 0, 1, {dirty0, whole_view1}},
        {"view 1 not cached last frame: its whole tile too", 1, 1, 0, 0, 1, {dirty0, whole_view1}},
        {"view 1 rebuilt: its whole tile too", 1, 3, 0, 2, 1, {dirty0, whole_view1}},
        {"both views whole: the whole static depth", 1, 3, 3, 0, 1, {whole_texture}},
        {"the static target changed: the whole static depth", 0, 3, 0, 0, 1, {whole_texture}},
    };
    for (const Case& c : cases) {
        // The last frame's state is written in full for each case, so none depends on what the
        // restore before it left behind.
        f->prev_atlas = atlas.id;
        f->prev_static = c.same_targets ? cache.id : 0;
        f->prev_cached = c.prev_cached;
        memset(f->prev_dirty, 0, sizeof f->prev_dirty);
        if (c.view0_dirty) f->prev_dirty[0] = dirty0;
        for (u32 j = 0; j < 4; ++j) {
            memcpy(f->prev_viewport[j], v.viewport[j], sizeof f->prev_viewport[j]);
            // A viewport 8 texels off the present one is how the restore sees that a view moved.
            if (c.moved & (1u << j)) f->prev_viewport[j][0] += 8.0f;
        }
        v.rebuilt_cached = c.rebuilt;
        // A value no real count reaches, so a call that leaves the field alone fails the size
        // check.
        f->restore_rects = ~0u;
        // The call records GPU work outside the renderer's own frame, so the test opens and closes
        // one around it.
        gpu_begin_frame();
        renderer_shadow_restore(r, atlas, cache, &v, 0b0011);
        gpu_end_frame();
        ASSERT_EQ(f->restore_rects, (u32)c.want.size()) << c.what;
        for (u32 i = 0; i < f->restore_rects; ++i) {
            // The rectangles come in view order, so they are compared by position.
            const RendererShadowRect& got = f->restored[i];
            EXPECT_TRUE(same_rect(got, c.want[i])) << c.what << ": rectangle " << i << " is " << got.x0 << "," << got.y0
                                                   << " .. " << got.x1 << "," << got.y1;
        }
    }
}

// A feature that records the SHADOW phase sees the frame's shadow views through the phase
// record: all views in one pass (view -1, the cell size) or one call per view (its resolution).
struct ShadowPhaseCalls {
    std::vector<RendererPhaseParams> calls;
    // Copies the record, so the test can read it after the frame has ended.
    static void record(Renderer*, void* context, void* user) {
        ((ShadowPhaseCalls*)user)->calls.push_back(*(const RendererPhaseParams*)context);
    }
};

TEST_F(Shadows, TheShadowPhaseGetsTheViewsOfItsPass) {
    start(shadow_desc());
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    ShadowPhaseCalls seen;
    RendererFeatureDesc d = {};
    d.name = "test_shadow_casters";
    d.user_data = &seen;
    // Only the shadow slot is filled, so each entry in seen.calls comes from that phase.
    d.record[RENDERER_PHASE_SHADOW] = ShadowPhaseCalls::record;
    ASSERT_NE(renderer_add_feature(&r->features, &d), 0u);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    fd.frame_time = 1.25f;
    frames_until_shadow_pipelines(fd);
    // Forgets the calls of the warm-up frames, so the counts below belong to a single frame.
    seen.calls.clear();
    frame(fd);
    const RendererShadowViews* v = renderer_shadow_views_get(r);
    ASSERT_EQ(v->view_count, 4u);
    const b32 one_pass = r->shadow_frame->one_pass;
    // One call covers all views where the GPU can choose the viewport per draw; otherwise there is
    // one call for each of the four views.
    ASSERT_EQ(seen.calls.size(), one_pass ? 1u : 4u);
    for (u32 i = 0; i < seen.calls.size(); ++i) {
        const RendererPhaseParams& p = seen.calls[i];
        EXPECT_EQ(p.phase, (u32)RENDERER_PHASE_SHADOW);
        EXPECT_EQ(p.camera, &s.cam);
        EXPECT_EQ(p.frame_time, 1.25f);
        EXPECT_EQ(p.shadow_view_count, 4u);
        // -1 marks the pass over all views. The size and the mask go with it: the cell size and
        // 0b1111 there, the view's own resolution and its single bit otherwise.
        EXPECT_EQ(p.shadow_view_index, one_pass ? -1 : (i32)i);
        const u32 size = one_pass ? v->cell_size : v->resolution[i];
        EXPECT_EQ(p.width, size);
        EXPECT_EQ(p.height, size);
        EXPECT_EQ(p.view_mask, one_pass ? 15u : 1u << i);
        EXPECT_EQ(p.static_flag, 0u);
        for (u32 j = 0; j < 4; ++j) {
            EXPECT_EQ(memcmp(&p.shadow_view_proj[j], &v->view_proj[j], sizeof(mat4)), 0) << "view " << j;
            EXPECT_EQ(memcmp(&p.shadow_bias[j], &v->bias[j], sizeof(vec4)), 0) << "view " << j;
        }
        for (u32 c = 0; c < 3; ++c) EXPECT_EQ(p.main_light_direction[c], CubeOnPlane::kDir[c]) << "axis " << c;
        const u8 zero[64] = {};
        EXPECT_EQ(memcmp(p.camera_block, zero, sizeof zero), 0) << "the main view's block stays zero";
        EXPECT_EQ(p.shadow_atlas_depth.generation, 0u);
    }
}

// With GPU profiling the shadow steps are one scope, or at the per-draw level one per step.
TEST_F(Shadows, ProfilingNamesOneShadowScopeOrOnePerStep) {
    start(shadow_desc());
    CubeOnPlane s;
    s.build(r, output_width, output_height);
    RendererFrameDesc fd = {};
    fd.camera = &s.cam;
    struct Level {
        u32 level;
        std::vector<std::string> scopes;
    };
    // The scopes expected at each profiling level, in the order they are recorded. Level 2
    // replaces the single scope with one for each step.
    const Level levels[] = {
        {0, {}},
        {1, {"g.shadows"}},
        {2, {"g.shadows.rebuild", "g.shadows.restore", "g.shadows.casters"}},
    };
    for (const Level& l : levels) {
        r->gpu_profiling = l.level;
        frame(fd);
        std::vector<std::string> got;
        // Compares the first nine characters, the length of "g.shadows", so the scopes of the
        // separate steps match too.
        for (u32 i = 0; i < r->frame_scope_count; ++i)
            if (strncmp(r->frame_scopes[i], "g.shadows", 9) == 0) got.push_back(r->frame_scopes[i]);
        EXPECT_EQ(got, l.scopes) << "level " << l.level;
    }
    r->gpu_profiling = 0;
}

// The default pipeline draws with the frame's base bindings; a material's own row gets a copy
// that keeps the index buffer and holds the row's tables and the material's resources, and none
// of the default pipeline's.
TEST_F(Shadows, BucketBindingsFollowTheRowLayout) {
    start(shadow_desc());
    const u64 material = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    ASSERT_NE(m, nullptr);
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, m->pipeline_index);
    ASSERT_NE(row, nullptr);
    // The base fills all 32 slots. A row with fewer makes it visible whether the copy takes the
    // row's counts or keeps the base's.
    ASSERT_LT(row->srv_slot_count, 32u);
    ASSERT_LT(row->tex_count, 32u);
    GpuBindings base = {};
    base.index_buffer = renderer_geometry_index_buffer(r);
    base.index_format = GPU_INDEX_FORMAT_U16;
    base.srv_buffer_count = 32;
    base.texture_count = 32;
    // Marker ids in a range of their own. These buffers are never bound, only compared, so a
    // marker found in the result shows a slot copied from the base.
    for (u32 i = 0; i < 32; ++i) {
        base.srv_buffers[i] = GpuBuffer{0xABCD0000ull + i};
        base.textures[i] = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE);
    }
    GpuBindings scratch;
    // The default row gets the base itself back and not a copy, hence the comparison of addresses.
    EXPECT_EQ(renderer_shadow_bucket_bindings(r, RENDERER_SHADOW_DEFAULT_ROW, 0, &base, &scratch), &base);
    const GpuBindings* b = renderer_shadow_bucket_bindings(r, m->pipeline_index, material, &base, &scratch);
    ASSERT_EQ(b, &scratch);
    EXPECT_EQ(b->index_buffer.id, base.index_buffer.id);
    EXPECT_EQ(b->index_format, (u32)GPU_INDEX_FORMAT_U16);
    EXPECT_EQ(b->srv_buffer_count, row->srv_slot_count);
    EXPECT_EQ(b->texture_count, row->tex_count);
    // Goes over all 32 slots, those past the row's count too, so that no leftover of the base
    // hides behind it.
    for (u32 i = 0; i < 32; ++i) {
        const u64 id = b->srv_buffers[i].id;
        EXPECT_FALSE(id >= 0xABCD0000ull && id < 0xABCD0020ull) << "slot " << i << " kept the default pipeline's table";
        // A slot marked as draw data must hold the pipelines' shared buffer for it, wherever the
        // row's layout puts that slot.
        if (i < row->srv_slot_count && row->srv_semantics[i] == MAT_SRV_DRAW_DATA) {
            EXPECT_EQ(b->srv_buffers[i].id, r->pipelines.buffers[MAT_SRV_DRAW_DATA].id) << "slot " << i;
        }
    }
    // Without a material, or with a row that does not exist, there is nothing to bind. The null
    // result tells the caller so.
    EXPECT_EQ(renderer_shadow_bucket_bindings(r, m->pipeline_index, 0, &base, &scratch), nullptr) << "no material";
    EXPECT_EQ(renderer_shadow_bucket_bindings(r, 0xFFFFu, material, &base, &scratch), nullptr) << "no such row";
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Shadow level of detail

TEST_F(Shadows, CoarserViewsCastWithCoarserRows) {
    start(shadow_desc());
    // The model instance is put together by hand with just the fields the selection needs; lods
    // outlives the calls that reach it through mi.
    RendererModelLod lods[3] = {};
    RendererModelInstance mi = {};
    mi.lods = lods;
    mi.world_bounds = aabb{{-1, -1, -1}, {1, 1, 1}};
    RendererShadowViews v = {};
    v.view_count = 4;
    for (u32 j = 0; j < 4; ++j) {
        v.resolution[j] = 1024;
        // World sizes of 2, 8, 18 and 32 at equal resolution, so each view has coarser texels than
        // the one before.
        v.world_size[j] = 2.0f * (f32)((j + 1) * (j + 1));
    }
    struct Case {
        const char* what;
        u32 rows, camera_row;
        u8 bytes[3];
    };
    // The low four bits are the views a row casts into; 0x80 marks a row that casts although the
    // camera draws another. In the last case only view 3's metric, 0.054, is under row 2's 0.0625,
    // so it alone takes row 2 and the other three take row 1.
    const Case cases[] = {
        {"2 rows, camera row 0: every view casts with row 1", 2, 0, {0, 0x8F, 0}},
        {"2 rows, camera row 1: row 1 for all, the camera's own", 2, 1, {15, 15, 0}},
        {"3 rows, camera row 0: rows 1 and 2 split the views", 3, 0, {0, 0x80 | 0b0111, 0x80 | 0b1000}},
    };
    for (const Case& c : cases) {
        mi.lod_count = c.rows;
        mi.current_lod = c.camera_row;
        // Clears the rows chosen in the case before, and the loop below resets each row's mask to
        // 15, so each selection starts from the same state.
        memset(mi.shadow_lod_rows, 0, sizeof mi.shadow_lod_rows);
        for (u32 k = 0; k < 3; ++k) lods[k] = RendererModelLod{0, k == 0 ? 1.0f : k == 1 ? 0.25f : 0.0625f, 0, nullptr, 15};
        // metric = 1024 / world size x radius sqrt(3) / 1024 (texel scale): 0.87, 0.22, 0.096, 0.054
        renderer_shadow_lod_select(r, &mi, &v, 15, 1.0f / 1024.0f);
        for (u32 k = 0; k < c.rows; ++k) EXPECT_EQ(lods[k].shadow_lod, c.bytes[k]) << c.what << " row " << k;
        EXPECT_EQ(mi.shadow_lod_active, 1u);
        // Marking everything dirty also undoes the selection: each row in use goes back to casting
        // into all four views.
        renderer_shadow_mark_all_dirty(r, &mi);
        for (u32 k = 0; k < c.rows; ++k) EXPECT_EQ(lods[k].shadow_lod, 15) << c.what << " row " << k;
    }
}

}  // namespace
