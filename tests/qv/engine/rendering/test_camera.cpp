// Camera mathematics and view records.
#include <gtest/gtest.h>

#include <math.h>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/lib/reflect.h"
#include "tests/support/test_arena.h"

// Declared outside the unnamed namespace on purpose: inside it, the name would mean a separate
// object local to this file and would not link to the real record.
extern const TypeRecord reflect_type_Camera;

namespace {

// Matrices are stored column by column: row 0, column 3, the x translation, is m[12].
f32 el(const mat4& m, u32 r, u32 c) { return m.m[4 * c + r]; }

// Treats p as a point with w = 1 and returns clip coordinates before the perspective divide, so
// callers divide by w themselves.
vec4 transform(const mat4& m, vec3 p) {
    return {el(m, 0, 0) * p.x + el(m, 0, 1) * p.y + el(m, 0, 2) * p.z + el(m, 0, 3),
            el(m, 1, 0) * p.x + el(m, 1, 1) * p.y + el(m, 1, 2) * p.z + el(m, 1, 3),
            el(m, 2, 0) * p.x + el(m, 2, 1) * p.y + el(m, 2, 2) * p.z + el(m, 2, 3),
            el(m, 3, 0) * p.x + el(m, 3, 1) * p.y + el(m, 3, 2) * p.z + el(m, 3, 3)};
}

// A tolerance of 0 asks for exact equality, which some callers use where the result must not be
// merely close.
void expect_vec3(vec3 a, vec3 b, f32 tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Camera, InitWithoutDescLooksDownMinusZWithDefaults) {
    Camera cam;
    // The axes are read right after the init, with no camera_update_matrices call in between, so
    // they don't depend on the matrices.
    camera_init(&cam, nullptr);
    expect_vec3(cam.pos, {0, 0, 3});
    vec3 f, r, u;
    camera_forward(&f, &cam);
    camera_right(&r, &cam);
    camera_up(&u, &cam);
    expect_vec3(f, {0, 0, -1});
    expect_vec3(r, {1, 0, 0});
    expect_vec3(u, {0, 1, 0});
    EXPECT_FLOAT_EQ(cam.aspect, 16.f / 9.f);
    EXPECT_FLOAT_EQ(cam.fov, 60.f);
    EXPECT_FLOAT_EQ(cam.near_plane, 0.3f);
    EXPECT_FLOAT_EQ(cam.far_plane, 10000.f);
}

TEST(Camera, ZeroFovNearFarAreDefaultedAndWrittenBack) {
    Camera a, b;
    camera_init(&a, nullptr);
    camera_init(&b, nullptr);
    // Camera a gets unusable values, a negative far distance among them, and b keeps the defaults.
    // Equal projections then show that a zero fov is treated as 60 degrees.
    a.fov = 0.f;
    a.near_plane = 0.f;
    a.far_plane = -5.f;
    b.fov = 60.f;
    camera_update_matrices(&a, 1280, 720);
    camera_update_matrices(&b, 1280, 720);
    EXPECT_EQ(a.near_plane, 0.3f);
    EXPECT_EQ(a.far_plane, 10000.f);
    for (u32 i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(a.proj.m[i], b.proj.m[i]) << i;
    // Element (1, 1) is one over the tangent of half the vertical angle: for 60 degrees, 1 /
    // tan(30°), about 1.732.
    EXPECT_NEAR(el(a.proj, 1, 1), 1.f / tanf(3.14159265f / 6.f), 1e-5f);
}

// Depth runs 0..1 and falls with distance: the far distance is not clipped.
TEST(Camera, DepthAtFarAndNear) {
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, 100, 100);
    const vec4 far_clip = transform(cam.view_proj, {0, 0, 3.f - 10000.f});
    // Depth at distance d is 0.3 / 9999.7 plus about 0.30001 / d. At d = 10000 both parts are
    // about 0.00003, so the far distance gets about 0.00006 instead of 0. The first part stays
    // however large d grows, so depth never reaches 0. At d = 0.3 the same sum is just above 1.
    EXPECT_NEAR(far_clip.z / far_clip.w, 2.f * 0.3f / 9999.7f, 1e-9f);
    const vec4 near_clip = transform(cam.view_proj, {0, 0, 3.f - 0.3f});
    EXPECT_GT(near_clip.z / near_clip.w, 1.f);
    EXPECT_FLOAT_EQ(el(cam.proj, 2, 2), 0.3f / (0.3f - 10000.f));
    EXPECT_FLOAT_EQ(camera_depth_to_ndc(0.25f), 0.75f);
}

TEST(Camera, ExtentsAndLensShift) {
    Camera cam;
    camera_init(&cam, nullptr);
    f32 l, r, b, t;
    camera_compute_frustum_extents(&cam, 2.f, &l, &r, &b, &t);
    // Extents are tangents, that is, distances from the axis one unit in front of the eye. Here
    // the tangent is about 0.577, and the aspect argument of 2 widens it to about 1.155 sideways;
    // the camera's own aspect plays no part.
    const f32 t60 = tanf(3.14159265f / 6.f);
    EXPECT_FLOAT_EQ(t, t60);
    EXPECT_FLOAT_EQ(b, -t60);
    EXPECT_FLOAT_EQ(r, 2.f * t60);
    EXPECT_FLOAT_EQ(l, -2.f * t60);
    // A shift of 1 moves the window by one half-width: the left edge goes from -2t to 0 and the
    // right edge from 2t to 4t.
    camera_set_lens_shift(&cam, 1.f, 0.f);
    camera_compute_frustum_extents(&cam, 2.f, &l, &r, &b, &t);
    EXPECT_FLOAT_EQ(l, 0.f);
    EXPECT_FLOAT_EQ(r, 4.f * t60);
    // One nonzero tangent switches to explicit extents.
    camera_set_lens_shift(&cam, 0.f, 0.f);
    camera_set_extents(&cam, 0.f, 0.5f, 0.f, 0.f);
    camera_compute_frustum_extents(&cam, 2.f, &l, &r, &b, &t);
    // In explicit mode the remaining zeros are taken as real values, not as unset ones. Neither
    // the field of view nor the aspect fills them in, so the top is 0 rather than t60.
    EXPECT_EQ(l, 0.f);
    EXPECT_EQ(r, 0.5f);
    EXPECT_EQ(b, 0.f);
    EXPECT_EQ(t, 0.f);
}

TEST(Camera, WorldToScreenAndBack) {
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, 200, 100);
    vec2 px;
    camera_world_to_screen(&cam.view_proj, {0, 0, -10}, 200, 100, &px);
    EXPECT_NEAR(px.x, 100.f, 1e-3f);
    EXPECT_NEAR(px.y, 50.f, 1e-3f);
    // A point above the axis lands in the upper half: y grows downwards.
    camera_world_to_screen(&cam.view_proj, {0, 1, -10}, 200, 100, &px);
    EXPECT_LT(px.y, 50.f);
    // w = 0: a point in the camera's plane gives the viewport centre.
    camera_world_to_screen(&cam.view_proj, {5, 0, 3}, 200, 100, &px);
    EXPECT_EQ(px.x, 100.f);
    EXPECT_EQ(px.y, 50.f);

    // The first pixel corner is the top left, so x maps to -1 and y to +1. The y conversion below
    // goes the other way and turns +1 back into row 0.
    const vec2 ndc = camera_pixel_to_ndc(0.f, 0.f, 200, 100);
    EXPECT_FLOAT_EQ(ndc.x, -1.f);
    EXPECT_FLOAT_EQ(ndc.y, 1.f);
    EXPECT_FLOAT_EQ(camera_ndc_y_to_pixel(1.f, 100.f), 0.f);

    vec3 point, dir;
    camera_screen_ray(&cam, 100.f, 50.f, 200, 100, &point, &dir);
    // The ray starts on the near plane, not at the eye: 3 - 0.3 = 2.7.
    expect_vec3(point, {0, 0, 2.7f}, 1e-4f);
    expect_vec3(dir, {0, 0, -1}, 1e-5f);
    vec3 top_left;
    camera_screen_ray(&cam, 0.f, 0.f, 200, 100, &point, &top_left);
    EXPECT_LT(top_left.x, 0.f);
    EXPECT_GT(top_left.y, 0.f);
}

TEST(Camera, LookAtStraightUpHasNoRightAxis) {
    vec3 r, u, z;
    // The third axis points from the target back to the eye, hence (0, -1, 0) for a target
    // straight above. It is parallel to the up direction, so their cross product vanishes, and the
    // right and up axes must come out as exact zeros, not as NaN from normalising a zero vector.
    camera_look_at_basis({0, 0, 0}, {0, 5, 0}, &r, &u, &z);
    expect_vec3(r, {0, 0, 0}, 0.f);
    expect_vec3(u, {0, 0, 0}, 0.f);
    expect_vec3(z, {0, -1, 0});
    // An ordinary target: forward points at it.
    Camera cam;
    camera_init(&cam, nullptr);
    cam.pos = {1, 2, 3};
    camera_look_at(&cam, {4, 2, -1});
    vec3 f;
    camera_forward(&f, &cam);
    // The offset to the target is (3, 0, -4) with length 5, which gives (0.6, 0, -0.8).
    expect_vec3(f, {0.6f, 0.f, -0.8f});
    // A zero quaternion gives zero axes.
    cam.rot = {0, 0, 0, 0};
    camera_right(&r, &cam);
    expect_vec3(r, {0, 0, 0}, 0.f);
}

TEST(Camera, EulerInitRotatesAboutY) {
    Camera cam;
    CameraDesc d = {};
    d.use_euler = 1;
    // Angles are in radians. A quarter turn about y carries the default forward direction (0, 0,
    // -1) to (-1, 0, 0).
    d.euler = {0, 3.14159265f / 2.f, 0};
    camera_init(&cam, &d);
    vec3 f;
    camera_forward(&f, &cam);
    expect_vec3(f, {-1, 0, 0});
}

TEST(Camera, FrustumPlanesAndInverse) {
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, 100, 100);
    // Plane normals point into the frustum, so a point is inside when its signed distance to every
    // plane is zero or more.
    auto inside = [&](vec3 p) {
        for (const vec4& pl : cam.frustum.planes)
            if (pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w < 0.f) return false;
        return true;
    };
    EXPECT_TRUE(inside({0, 0, -10}));
    EXPECT_TRUE(inside({0, 0, -1e6f}));  // no far plane
    EXPECT_FALSE(inside({0, 0, 5}));
    // At 13 units from the eye the half-width is only about 7.5, so x = 100 is far outside.
    EXPECT_FALSE(inside({100, 0, -10}));
    // Unit normals make the plane equation give true distances, which tests of boxes or spheres
    // against these planes depend on.
    for (const vec4& pl : cam.frustum.planes) EXPECT_NEAR(pl.x * pl.x + pl.y * pl.y + pl.z * pl.z, 1.f, 1e-5f);
    const mat4 id = mat4_mul(&cam.inv_view_proj, &cam.view_proj);
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(el(id, r, c), r == c ? 1.f : 0.f, 1e-3f);
    // With a single non-zero element the determinant is 0. inv is left uninitialised here, so the
    // zeros checked below must have been written by the failing call itself.
    mat4 singular = {}, inv;
    singular.m[0] = 1.f;
    EXPECT_FALSE(mat4_inverse(&inv, &singular));
    for (f32 v : inv.m) EXPECT_EQ(v, 0.f);
}

TEST(Camera, CornersAndCoverage) {
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, 100, 100);
    vec3 c[8];
    // The eye is at z = 3, so distances 1 and 2 fall at z = 2 and z = 1. Corners 0 to 3 belong to
    // the first distance and 4 to 7 to the second; entries 0 and 2 are diagonally opposite, and
    // the half-size grows from t to 2t.
    camera_frustum_corners(&cam, 1.f, 2.f, c);
    const f32 t = tanf(3.14159265f / 6.f);
    expect_vec3(c[0], {t, t, 2});
    expect_vec3(c[2], {-t, -t, 2});
    expect_vec3(c[4], {2 * t, 2 * t, 1});
    aabb box = {{-1, -1, -8}, {1, 1, -6}};  // centre 10 away
    // The box measures 2 on each side, so half its diagonal is about 1.732. Divided by the
    // half-height of the view at distance 10, about 5.774, that gives a coverage of 0.3.
    EXPECT_NEAR(camera_screen_coverage(&cam, &box), 0.5f * sqrtf(12.f) / (t * 10.f), 1e-5f);
    // The box reaches 1 along the normal and its centre is 5 in front of the plane, so the result
    // is 1 - 5 = -4: negative means wholly on the positive side.
    EXPECT_NEAR(box_plane_distance({0, 0, 0}, {1, 1, 1}, {0, 1, 0, 5}), -4.f, 1e-6f);
}

// The field names are the keys of the camera's text and blob forms.
TEST(Camera, ReflectedFieldsInOrder) {
    const char* names[] = {"view", "proj", "view_proj", "inv_view_proj", "frustum", "rot", "pos", "fov", "near_plane",
                           "far_plane", "aspect", "tan_left", "tan_right", "tan_bottom", "tan_top", "lens_shift_x",
                           "lens_shift_y"};
    // Must stop the test on a mismatch, because the loop below indexes names by field_count and
    // would read past its end.
    ASSERT_EQ(reflect_type_Camera.field_count, sizeof(names) / sizeof(names[0]));
    for (u32 i = 0; i < reflect_type_Camera.field_count; ++i) EXPECT_STREQ(reflect_type_Camera.fields[i].name, names[i]);
    EXPECT_EQ(reflect_type_Camera.fields[4].element_type->fields[0].element_kind, (u32)FIELD_TYPE_VEC4);
}

TEST(Camera, SmallRoutines) {
    const i32 origin[3] = {1000000, -2, 0};
    // The integer origin is subtracted from double coordinates, and the result must be exact. For
    // y, 0 - (-2) = 2.
    expect_vec3(camera_relative_to_origin(1000000.25, 0.0, -1.5, origin), {0.25f, 2.f, -1.5f}, 0.f);
    // The first two arguments are added, divided by the third and rounded down. -0.5 / 4 gives
    // cell -1, where truncation would give 0 and merge the cells on both sides of the origin; (3 +
    // 5) / 4 gives 2.
    EXPECT_EQ(camera_cell_index(-0.5f, 0.f, 4.f), -1);
    EXPECT_EQ(camera_cell_index(3.f, 5.f, 4.f), 2);
    EXPECT_EQ(camera_msub(2.f, 1.f, 3.f), 5.f);
    // The second number is a squared distance, so the limits lie at 2, 5 and 10. A limit belongs
    // to the next band: x = 2 already picks level 1. Past the last limit, as at x = 50, the last
    // band is kept. The result is the index in the list, not the first number.
    const CameraLevelBand bands[3] = {{10, 4.f}, {11, 25.f}, {12, 100.f}};
    struct Case { f32 x; u32 level; } cases[] = {{1.f, 0}, {2.f, 1}, {4.9f, 1}, {5.f, 2}, {50.f, 2}};
    for (const Case& c : cases) EXPECT_EQ(camera_pick_level({c.x, 0, 0}, {0, 0, 0}, bands, 3), c.level) << c.x;
    EXPECT_EQ(camera_pick_level({0, 0, 0}, {0, 0, 0}, bands, 1), 0u);
    // An empty list also answers 0, so the result alone doesn't show that a band exists.
    EXPECT_EQ(camera_pick_level({0, 0, 0}, {0, 0, 0}, bands, 0), 0u);
}

TEST(RendererView, HistoryResetsAndFollowsOrigin) {
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, 64, 64);
    RendererView v;
    // A zeroed history is not valid, so the first view reports a reset and uses its own matrix as
    // the previous one. The call then stores this frame in h, which makes h valid for the next
    // call.
    RendererViewHistory h = {};
    renderer_view_from_camera(&v, &cam, &cam.proj, 64, 64, 0, &h);
    EXPECT_EQ(v.history_reset, 1u);
    EXPECT_EQ(memcmp(&v.prev_view_proj, &v.view_proj, sizeof(mat4)), 0);
    EXPECT_EQ(h.valid, 1u);
    vec3 f;
    camera_forward(&f, &cam);
    expect_vec3(v.forward, f);

    // Copied now because the next call overwrites v, and its previous matrix has to be compared
    // with this one.
    const mat4 first = v.view_proj;
    cam.pos = {1, 0, 3};
    camera_update_matrices(&cam, 64, 64);
    renderer_view_from_camera(&v, &cam, &cam.proj, 64, 64, 0, &h);
    EXPECT_EQ(v.history_reset, 0u);
    EXPECT_EQ(memcmp(&v.prev_view_proj, &first, sizeof(mat4)), 0);
    expect_vec3(v.prev_position, {0, 0, 3});
    // The 1 marks a cut and forces a reset although h is valid. This frame is still stored, so the
    // matrix call below finds a usable history.
    renderer_view_from_camera(&v, &cam, &cam.proj, 64, 64, 1, &h);
    EXPECT_EQ(v.history_reset, 1u);

    // From matrices, with an origin moved by (2, 0, 0): the previous frame's data shifts by -2.
    RendererViewSource src = {};
    src.origin[0] = 2;
    src.position = {-1, 0, 3};
    src.view = cam.view;
    src.proj = cam.proj;
    src.jitter_x = 0.25f;
    src.near_plane = 0.3f;
    src.far_plane = 100.f;
    renderer_view_from_matrices(&v, &src, &h);
    EXPECT_EQ(v.history_reset, 0u);
    expect_vec3(v.prev_position, {-1, 0, 3});
    // The jitter goes into the third column of the jittered copy alone; v.proj stays as it was.
    EXPECT_FLOAT_EQ(el(v.proj_jittered, 0, 2), el(v.proj, 0, 2) + 0.25f);
    // The point (-1, 0, -5) measured from the new origin is the point (1, 0, -5) measured from the
    // old one. The adjusted previous matrix must therefore send it to the same clip position as
    // the unadjusted matrix did.
    const vec4 moved = transform(v.prev_view_proj, {-1, 0, -5});
    const vec4 expect = transform(cam.view_proj, {1, 0, -5});
    EXPECT_NEAR(moved.x, expect.x, 1e-4f);
    EXPECT_NEAR(moved.w, expect.w, 1e-4f);
    f32 l = 0, r = 0, b = 0, t = 0;
    camera_compute_frustum_extents(&cam, cam.aspect, &l, &r, &b, &t);
    // No field of src is set for the extents, so they have to be recovered from the projection
    // matrix. Index 1 is the right edge and index 3 the top.
    EXPECT_NEAR(v.extents[1], r, 1e-5f);
    EXPECT_NEAR(v.extents[3], t, 1e-5f);

    RendererViewConstants k;
    renderer_view_constants(&k, &v);
    // k is not initialised here, so the call itself has to write this 0.
    EXPECT_EQ(k.reserved, 0u);
    EXPECT_EQ(k.near_plane, 0.3f);
}

TEST(RendererView, ZeroNormalMirrorsAboutTheHorizontalPlane) {
    Camera cam;
    camera_init(&cam, nullptr);
    cam.pos = {0, 3, 5};
    camera_look_at(&cam, {0, 0, 0});
    camera_update_matrices(&cam, 64, 64);
    RendererView src, a, b;
    renderer_view_from_camera(&src, &cam, &cam.proj, 64, 64, 1, nullptr);
    // The first plane has no normal: it falls back to straight up and keeps its w. The second has
    // a normal of length 2 and is divided through to (0, 1, 0, -1). Both therefore describe the
    // same mirror.
    renderer_view_reflected(&a, &src, {0, 0, 0, -1}, 32, 32);
    renderer_view_reflected(&b, &src, {0, 2, 0, -2}, 32, 32);
    // Plane y - 1 = 0: the eye at height 3 mirrors to -1.
    expect_vec3(a.position, {0, -1, 5});
    expect_vec3(b.position, a.position);
    EXPECT_EQ(a.clip_plane.y, 1.f);
    EXPECT_EQ(a.clip_plane.w, -1.f);
    EXPECT_EQ(a.history_reset, 1u);
    EXPECT_EQ(a.width, 32u);
    // The mirrored eye looks up through the plane; points on the plane in front are at depth 1 or less.
    EXPECT_GT(a.forward.y, 0.f);
    const vec4 on_plane = transform(a.view_proj, {0, 1, 0});
    EXPECT_LE(on_plane.z / on_plane.w, 1.f + 1e-4f);
    // The depth check above means something only for a point in front of the eye, since a negative
    // w would flip the sign of the ratio.
    EXPECT_GT(on_plane.w, 0.f);
}

// Adds kind + 1 so that a call with kind 0 still leaves a trace; a total of 1 therefore means one
// call with kind 0.
void count_cut(Renderer*, u32 kind, void* user) { *(u32*)user += kind + 1; }

TEST(RendererViewDeathTest, CameraCutInvalidatesHistoryAndTellsFeatures) {
    TestArena arena;
    RendererFeatureRegistry reg;
    renderer_feature_registry_init(&reg, nullptr, &arena.allocator, 0);
    u32 calls = 0;
    RendererFeatureDesc d = {};
    d.name = "taa";
    d.camera_cut = count_cut;
    d.user_data = &calls;
    ASSERT_NE(renderer_add_feature(&reg, &d), 0u);
    RendererViewHistory h = {};
    h.valid = 1;
    renderer_camera_cut(&reg, &h);
    EXPECT_EQ(h.valid, 0u);
    EXPECT_EQ(calls, 1u);  // kind 0
    reg.in_draw_frame = 1;
    // EXPECT_DEATH runs the call in a child process, so this process keeps its registry intact and
    // can clear the flag and release it afterwards.
    EXPECT_DEATH(renderer_camera_cut(&reg, &h), "renderer_camera_cut: must not be called during draw_frame");
    reg.in_draw_frame = 0;
    renderer_feature_registry_release(&reg);
}

TEST(RendererView, CameraOverride) {
    RendererCameraBlock block = {};
    camera_init(&block.app_camera, nullptr);
    Camera other, got;
    camera_init(&other, nullptr);
    other.fov = 90.f;
    renderer_set_camera_override(&block, &other);
    EXPECT_EQ(renderer_camera_override_active(&block), 1u);
    renderer_get_camera(&got, &block);
    EXPECT_EQ(got.fov, 90.f);
    // Clearing brings back the 60 degrees of app_camera, which shows that the override never
    // overwrote it.
    renderer_clear_camera_override(&block);
    renderer_get_camera(&got, &block);
    EXPECT_EQ(got.fov, 60.f);
}

}  // namespace
