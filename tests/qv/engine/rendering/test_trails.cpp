// Trails: ribbon samples (counts, spacing, loops, strips, texture coordinates, orientation),
// the trail system's points, budget, slices and ageing, and a ribbon through the renderer's own
// frame against reference images.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/trails.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

// A white point with every other field zero, so it neither starts a strip nor marks a loop unless
// a test sets that itself.
TrailPoint point(f32 x, f32 y, f32 z, f32 width = 1.0f) {
    TrailPoint p = {};
    p.position = vec3{x, y, z};
    p.width = width;
    p.color = vec4{1, 1, 1, 1};
    return p;
}

// Zero samples per segment lets the builder choose the count from the spacing; another value fixes
// it. Width scales of 1 keep the side lengths at half the point width, and the frame orientation
// keeps the camera direction out of the result.
TrailBuildParams far_camera(u32 samples_per_segment = 0) {
    TrailBuildParams p = {};
    p.camera_position = vec3{0, 0, 100};
    p.uv_length = 1.0f;
    p.samples_per_segment = samples_per_segment;
    p.width_scale_head = p.width_scale_tail = 1.0f;
    p.orientation = TRAIL_ORIENT_FRAME;
    return p;
}

class TrailSamples : public testing::Test {
protected:
    void SetUp() override { tctx_set(test_lane_context()); }
    // The builder writes through a raw pointer up to the capacity it is given, so the vector is
    // sized up front and not grown; 512 is the largest capacity the tests pass with it.
    std::vector<TrailSample> out = std::vector<TrailSample>(512);
};

TEST_F(TrailSamples, SampleCountsFollowLengthSpacingAndTheSegmentSetting) {
    const TrailPoint two[2] = {point(0, 0, 0), point(2.5f, 0, 0)};
    TrailBuildParams p = far_camera();
    const TrailBuildResult r = trail_build_samples(two, 2, &p, out.data(), 512);
    ASSERT_EQ(r.count, 4u) << "spacing clamps to 1.0 at 100 units: floor(2.5) + 2";
    // Four samples split the 2.5 long segment into three equal steps, so both u and x advance by
    // thirds.
    const f32 us[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    for (u32 j = 0; j < 4; ++j) {
        EXPECT_NEAR(out[j].u, us[j], 1e-5f);
        EXPECT_NEAR(out[j].position.x, 2.5f * us[j], 1e-4f);
        EXPECT_NEAR(sqrtf(out[j].side.x * out[j].side.x + out[j].side.y * out[j].side.y + out[j].side.z * out[j].side.z),
                    0.5f, 1e-5f) << "half the width";
    }
    EXPECT_TRUE(r.end.valid);
    // One segment of 4 steps has 4 + 1 = 5 samples. A capacity of 3 truncates the list, but a
    // capacity of 1 yields none, since a single sample cannot span a ribbon.
    p.samples_per_segment = 4;
    EXPECT_EQ(trail_build_samples_count(two, 2, &p, out.data(), 512), 5u);
    EXPECT_EQ(trail_build_samples_count(two, 2, &p, out.data(), 3), 3u) << "cut to the capacity";
    EXPECT_EQ(trail_build_samples_count(two, 2, &p, out.data(), 1), 0u);
    // The largest distance here is between the last two points, 5e-7 times the square root of 2,
    // about 7.1e-7, so each pair is under the 1e-6 limit.
    const TrailPoint close[3] = {point(0, 0, 0), point(5e-7f, 0, 0), point(0, 5e-7f, 0)};
    EXPECT_EQ(trail_build_samples_count(close, 3, &p, out.data(), 512), 0u) << "points within 1e-6 build nothing";

    // uv_mode 2: 0 at the newest end, -L / uv_length at the oldest.
    p.uv_mode = TRAIL_UV_FROM_HEAD;
    // The ribbon is 2.5 long, so the oldest end gets -2.5 / 0.5 = -5.
    p.uv_length = 0.5f;
    const u32 n = trail_build_samples_count(two, 2, &p, out.data(), 512);
    EXPECT_NEAR(out[0].u, -5.0f, 1e-4f);
    EXPECT_NEAR(out[n - 1].u, 0.0f, 1e-6f);
}

TEST_F(TrailSamples, ALoopClosesWhenItsEndsAreCloseEnough) {
    // A square of side 1: mean spacing 1; the last point sits 1.5 or 2 spacings from the first.
    struct Case {
        f32 gap;
        b32 closes;
    } cases[] = {{1.5f, 1}, {2.0f, 0}};
    for (const Case& c : cases) {
        // p3 lies one spacing from p2 = (1, 1) and `gap` from p0: x + y = S, x^2 + y^2 = gap^2.
        const f32 sum = (c.gap * c.gap + 1.0f) / 2.0f, root = sqrtf(2.0f * c.gap * c.gap - sum * sum);
        // For a gap of 1.5, sum is 1.625 and root about 1.364, which puts the point near (0.131,
        // 1.494): 1.5 from the origin and 1 from (1, 1). All three segments keep length 1, so only
        // the gap differs between the cases.
        TrailPoint pts[4] = {point(0, 0, 0), point(1, 0, 0), point(1, 1, 0), point((sum - root) / 2, (sum + root) / 2, 0)};
        // The request to close is read from the oldest point. It is set in both cases, so the
        // distance alone decides.
        pts[0].loop = 1;
        TrailBuildParams p = far_camera(4);
        const u32 n = trail_build_samples_count(pts, 4, &p, out.data(), 512);
        const TrailSample& last = out[n - 1];
        // p0 is the origin, so a closed loop is recognised by its last sample coming back there.
        const b32 closed = fabsf(last.position.x) < 1e-4f && fabsf(last.position.y) < 1e-4f;
        EXPECT_EQ(closed, c.closes) << "gap " << c.gap;
        // Closing adds a fourth segment: 4 * 4 + 1 = 17 samples against 3 * 4 + 1 = 13 for the
        // open ribbon.
        EXPECT_EQ(n, c.closes ? 4u * 4u + 1u : 3u * 4u + 1u) << "gap " << c.gap;
    }
}

TEST_F(TrailSamples, CutsMakeStripsWhoseJointsHaveNoWidth) {
    TrailPoint pts[6] = {point(0, 0, 0), point(1, 0, 0), point(2, 0, 0), point(3, 0, 0), point(4, 0, 0), point(5, 0, 0)};
    // The marks pair the points as 0-1, 2-3 and 4-5. Each strip is then one segment of 2 steps,
    // which is 3 samples.
    pts[2].strip_start = 1;
    pts[4].strip_start = 1;
    TrailBuildParams p = far_camera(2);
    const u32 n = trail_build_samples_count(pts, 6, &p, out.data(), 512);
    ASSERT_EQ(n, 9u) << "three strips of 3 samples";
    for (u32 j = 0; j < n; ++j) {
        const f32 w = fabsf(out[j].side.x) + fabsf(out[j].side.y) + fabsf(out[j].side.z);
        // Samples 2 and 3 end the first strip and begin the second; 5 and 6 do the same for the
        // next pair. With zero width on both sides, the stretch between two strips covers no area
        // although all samples lie in one list. The outer ends, 0 and 8, keep their width.
        const b32 joint = j == 2 || j == 3 || j == 5 || j == 6;
        if (joint) EXPECT_EQ(w, 0.0f) << "sample " << j;
        else EXPECT_GT(w, 0.4f) << "sample " << j;
    }
}

TEST_F(TrailSamples, CameraFacingRibbonsTurnTowardsTheViewer) {
    const TrailPoint pts[2] = {point(0, 0, 0), point(4, 0, 0)};
    TrailBuildParams p = far_camera(4);
    p.orientation = TRAIL_ORIENT_CAMERA;
    // Sample 2 of the five lies at (2, 0, 0), straight below this camera. The view runs along z
    // and the tangent along x, so the side can only be along y; its sign is left open, hence the
    // fabsf.
    p.camera_position = vec3{2, 0, 10};  // at 90 degrees: the side is perpendicular to the view
    trail_build_samples_count(pts, 2, &p, out.data(), 512);
    EXPECT_NEAR(fabsf(out[2].side.y), 0.5f, 1e-4f) << "fully camera-facing: the side is up";
    EXPECT_NEAR(out[2].side.z, 0.0f, 1e-4f);
    // Looking along the tangent, the frame side stays.
    TrailBuildParams along = far_camera(4);
    along.orientation = TRAIL_ORIENT_CAMERA;
    // The camera sits on the ribbon's own line, where view and tangent are parallel and give no
    // usable perpendicular. The expected side therefore comes from a second build with the frame
    // orientation, kept in its own buffer.
    along.camera_position = vec3{50, 0, 0};
    std::vector<TrailSample> frame(64);
    TrailBuildParams plain = far_camera(4);
    trail_build_samples_count(pts, 2, &plain, frame.data(), 64);
    trail_build_samples_count(pts, 2, &along, out.data(), 512);
    EXPECT_NEAR(out[2].side.y, frame[2].side.y, 1e-5f);
    EXPECT_NEAR(out[2].side.z, frame[2].side.z, 1e-5f);
}

// The trail system on a renderer: budget check, point history, slices and ageing.
class TrailSystemTest : public RendererOutputTest {
protected:
    // The feature is removed before the system it belongs to is destroyed, and both go before the
    // base fixture takes the renderer down. Removal also runs for tests that added no feature. A
    // test that made no system leaves ts null and skips both.
    void TearDown() override {
        if (ts) {
            trail_system_remove_feature(ts, r);
            trail_system_destroy(ts);
        }
        RendererOutputTest::TearDown();
    }
    // Call start() first, as the desc takes the renderer r from it. The sample total is divided
    // evenly among the trails, and trails whose own desc is zero keep 96 points.
    void make(u32 max_trails, u32 max_samples_total) {
        TrailSystemDesc d = {};
        d.renderer = r;
        d.alloc = &arena.allocator;
        d.max_trails = max_trails;
        d.max_samples_total = max_samples_total;
        d.default_max_points = 96;
        ts = trail_system_create(&d);
    }
    TestArena arena;
    TrailSystem* ts = nullptr;
};

TEST_F(TrailSystemTest, TheBudgetMustHoldEightSamplesPerTrail) {
    start(desc());
    // 100 / 16 gives only 6 samples per trail. The death test runs make() in a child process, so
    // ts is still null here and the next make() leaks nothing.
    EXPECT_DEATH(make(16, 100), "max_samples_total too small for max_trails");
    make(16, 128);
    // 128 / 16 = 8, exactly the minimum.
    EXPECT_EQ(ts->budget, 8u);
}

TEST_F(TrailSystemTest, PointsKeepTheirHistoryAndSlices) {
    start(desc());
    make(4, 1024);
    TrailDesc d = {};
    const u64 a = trail_create(ts, &d), b = trail_create(ts, &d), c = trail_create(ts, &d);
    // 1024 samples over 4 trails make slices of 256, so the second slot starts at 256 and the
    // third at 512.
    EXPECT_EQ(trail_get(ts, b)->sample_first, 256u);
    const vec4 white = {1, 1, 1, 1};
    // The points lie 0.1 apart, far enough for each to be stored. The 97th overflows the 96 point
    // history and pushes out the one at x = 0, which leaves x = 0.1 in front.
    for (u32 i = 0; i < 97; ++i) {
        const vec3 p = {(f32)i * 0.1f, 0, 0};
        trail_add_point(ts, a, &p, 0.2f, &white);
    }
    ASSERT_EQ(trail_get(ts, a)->point_count, 96u);
    EXPECT_NEAR(trail_get(ts, a)->points[0].position.x, 0.1f, 1e-6f) << "the 97th point dropped the oldest";
    // Points closer than min_distance move only the head; after a cut the next point starts a strip.
    const vec3 q0 = {0, 0, 0}, q1 = {0.005f, 0, 0};
    // The second point is only 0.005 away, so the count stays at 1 and the position is held as the
    // head instead.
    trail_add_point(ts, b, &q0, 0.2f, &white);
    trail_add_point(ts, b, &q1, 0.2f, &white);
    EXPECT_EQ(trail_get(ts, b)->point_count, 1u);
    EXPECT_TRUE(trail_get(ts, b)->head_valid);
    trail_cut(ts, b);
    // q0 is the very position already stored, so it would be refused as too close were it not for
    // the cut before it.
    trail_add_point(ts, b, &q0, 0.2f, &white);
    EXPECT_EQ(trail_get(ts, b)->point_count, 2u) << "no distance test after a cut";
    EXPECT_EQ(trail_get(ts, b)->points[1].strip_start, 1u);
    // A destroyed trail's slot and slice go to the next trail; the others keep theirs.
    trail_destroy(ts, a);
    const u64 e = trail_create(ts, &d);
    // Only the low 32 bits are compared, as they carry the slot; the test makes no claim about the
    // rest of the handle.
    EXPECT_EQ((u32)e, (u32)a);
    EXPECT_EQ(trail_get(ts, e)->sample_first, 0u);
    EXPECT_EQ(trail_get(ts, c)->sample_first, 512u);
    // Ageing: life 0.13 removes a point at the first update where its age passes 0.13.
    TrailDesc lived = {};
    lived.life = 0.13f;
    // With b, c and e still alive this is the fourth trail, which fills the system's limit of 4.
    const u64 f = trail_create(ts, &lived);
    trail_add_point(ts, f, &q0, 0.2f, &white);
    // The update ages the points as well as scrolling: after 0.1 the point is younger than 0.13,
    // and after another 0.05 its age is 0.15 and it is dropped.
    trail_system_update_uv_scroll(ts, 0.1f);
    EXPECT_EQ(trail_get(ts, f)->point_count, 1u);
    trail_system_update_uv_scroll(ts, 0.05f);
    EXPECT_EQ(trail_get(ts, f)->point_count, 0u);
}

TEST_F(TrailSystemTest, MultiplyWinsOverAdditive) {
    start(desc());
    make(4, 1024);
    TrailDesc d = {};
    d.multiply = 1;
    d.additive = 1;
    // Both flags are set in one desc, and the choice is then read back from the trail's own
    // material as a 4 byte float.
    const u64 t = trail_create(ts, &d);
    RendererMaterial* rec;
    MaterialProperty* prop;
    ASSERT_TRUE(material_find_property(&r->materials, trail_get(ts, t)->material, "multiply", &rec, &prop));
    f32 v = 0;
    renderer_material_read_property(r, trail_get(ts, t)->material, prop, &v, 4);
    EXPECT_EQ(v, 1.0f);
}

// A curved ribbon facing the camera, coloured from cyan (oldest) to orange (newest), through
// renderer_update into the output target.
class TrailFrameGpu : public TrailSystemTest, public testing::WithParamInterface<u32> {};

TEST_P(TrailFrameGpu, ARibbonMatchesItsReference) {
    RendererInitDesc rd = desc();
    // The test runs once per sample count, and the count must be set before start() creates the
    // renderer.
    rd.sample_count = GetParam();
    start(rd);
    make(4, 1024);
    ASSERT_NE(trail_system_add_feature(ts, r), 0u);
    Camera cam;
    CameraDesc cd = {};
    cd.position = vec3{0, 0, 6};
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, kOutputWidth, kOutputHeight);
    TrailDesc d = {};
    d.width_scale_tail = 0.3f;
    const u64 t = trail_create(ts, &d);
    // a runs from 0 to 1 over the 12 points, so x covers -3 to 3 and y follows a sine of height
    // 1.2. The bends exercise the ribbon's turning as well as its straight parts.
    for (u32 i = 0; i < 12; ++i) {
        const f32 a = (f32)i / 11.0f;
        const vec3 p = {-3.0f + 6.0f * a, 1.2f * sinf(a * 5.0f), 0.0f};
        const vec4 c = {0.1f + 0.9f * a, 0.8f - 0.3f * a, 1.0f - 0.9f * a, 1.0f};
        trail_add_point(ts, t, &p, 0.6f, &c);
    }
    RendererFrameDesc f = {};
    f.camera = &cam;
    f.clear_alpha = 1.0f;
    std::vector<u8> px;
    // The pipeline may take several frames to become ready, so frames are drawn until it is, at
    // least four (k > 2) and at most 200. px keeps the last picture, which the checks after the
    // loop use.
    for (u32 k = 0; k < 200; ++k) {
        gpu_begin_frame();
        trail_system_update_uv_scroll(ts, 1.0f / 60.0f);
        // The trail system prepares its samples for this camera before renderer_update draws them;
        // the other way round the frame would be drawn without this frame's samples.
        trail_system_prepare(ts, &cam);
        renderer_update(r, &f);
        // The read is queued inside the frame, after the drawing, and its result is fetched only
        // once the frame has ended and the device is idle.
        gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        px.assign((size_t)kOutputWidth * kOutputHeight * 4, 0);
        u32 w = 0, h = 0;
        ASSERT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        if (renderer_material_pipeline_state(r, trail_get(ts, t)->material).status == GPU_PIPELINE_READY && k > 2) break;
    }
    EXPECT_GT(trail_get(ts, t)->built, 10u);
    u32 covered = 0;
    for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i)
        if (px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2] > 90) ++covered;
    // The background is black, so a colour sum above 90 counts as ribbon. The lower bound rejects
    // an empty picture, the upper one a picture flooded with colour.
    EXPECT_GT(covered, 300u) << "the ribbon covers part of the picture";
    EXPECT_LT(covered, kOutputWidth * kOutputHeight / 2);
    // Edges are smoothed at 4 samples and not at 1, so each count has its own reference.
    rendering_expect_reference(px, kOutputWidth, kOutputHeight, GetParam() > 1 ? "trail_ribbon_4x" : "trail_ribbon_1x");
}

// Trails (and their materials) destroyed right after they were made, one frame later with that
// frame in flight, and inside the frame that drew them: no validation message, and the trail that
// stays draws as it did alone.
TEST_F(TrailFrameGpu, TrailsDestroyedWhileTheirFramesRunGoQuietly) {
    // This test is not parameterised and runs once with the default desc, so it must not call
    // GetParam().
    start(desc());
    make(4, 1024);
    ASSERT_NE(trail_system_add_feature(ts, r), 0u);
    Camera cam;
    CameraDesc cd = {};
    cd.position = vec3{0, 0, 6};
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, kOutputWidth, kOutputHeight);
    // A straight ribbon at height y. The three heights used, -1.2, 0 and 1.2, lie further apart
    // than the width of 0.5, so the ribbons do not overlap.
    auto ribbon = [&](f32 y) {
        TrailDesc d = {};
        const u64 t = trail_create(ts, &d);
        for (u32 i = 0; i < 12; ++i) {
            const vec3 p = {-3.0f + 6.0f * (f32)i / 11.0f, y, 0.0f};
            const vec4 c = {1.0f, 0.6f, 0.2f, 1.0f};
            trail_add_point(ts, t, &p, 0.5f, &c);
        }
        return t;
    };
    RendererFrameDesc f = {};
    f.camera = &cam;
    f.clear_alpha = 1.0f;
    // Without a read, draw returns an empty vector and does not wait, so its frame may still be
    // running on the device when the caller goes on. The test depends on this to destroy a trail
    // in flight.
    auto draw = [&](b32 read) {
        gpu_begin_frame();
        trail_system_prepare(ts, &cam);
        renderer_update(r, &f);
        if (read) gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        std::vector<u8> px;
        if (!read) return px;
        gpu_wait_idle();
        px.assign((size_t)kOutputWidth * kOutputHeight * 4, 0);
        u32 w = 0, h = 0;
        // EXPECT is needed because ASSERT returns without a value, which a lambda returning a
        // vector does not allow.
        EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        return px;
    };
    const u64 kept = ribbon(0.0f);
    std::vector<u8> alone;
    // The baseline is taken only when the pipeline is ready; otherwise the final comparison could
    // be against a picture without the ribbon.
    for (u32 k = 0; k < 200; ++k) {
        alone = draw(1);
        if (renderer_material_pipeline_state(r, trail_get(ts, kept)->material).status == GPU_PIPELINE_READY && k > 2) break;
    }
    trail_destroy(ts, ribbon(1.2f));  // between frames, never drawn
    u64 t = ribbon(1.2f);
    draw(0);
    trail_destroy(ts, t);  // its frame in flight
    t = ribbon(-1.2f);
    // The frame is written out instead of calling draw(), because the destroy has to fall between
    // renderer_update and gpu_end_frame.
    gpu_begin_frame();
    trail_system_prepare(ts, &cam);
    renderer_update(r, &f);
    trail_destroy(ts, t);  // inside the frame that drew it
    gpu_end_frame();
    // One more frame follows the last destroy before the picture is read, so the removal is also
    // tested against later work.
    draw(0);
    u32 lit = 0;
    // Counting lit pixels in the baseline keeps the equality below from passing on two empty
    // pictures.
    for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) lit += alone[i * 4] > 90;
    EXPECT_GT(lit, 200u) << "the kept trail draws";
    // The pictures must match byte for byte, so a remnant of a destroyed ribbon at either height
    // fails the test.
    EXPECT_EQ(draw(1), alone);
}

// The generated names end in Msaa1 and Msaa4, so one sample count can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Samples, TrailFrameGpu, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return "Msaa" + std::to_string(i.param); });

}  // namespace
