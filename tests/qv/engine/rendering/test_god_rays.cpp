// God rays on the CPU: where the sun falls on the screen and how its rays fade at the edges and
// behind the camera, the samples per pass, the target sizes and the sky depth.
#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/god_rays.h"

namespace {

// Checks the arithmetic behind the rays on plain values: projecting the sun's direction through a
// camera, dividing samples and target sizes, the sky depth and the default parameters. The
// projection and depth tests share one camera, at the origin looking along -Z with a 90 degree
// view on a square target, so the expected positions can be worked out by hand.
Camera looking_down_minus_z() {
    Camera c;
    CameraDesc d = {};
    d.position = vec3{0.0f, 0.0f, 0.0f};
    d.target = vec3{0.0f, 0.0f, -1.0f};
    d.fov = 90.0f;
    camera_init(&c, &d);
    camera_update_matrices(&c, 100, 100);
    return c;
}

TEST(GodRays, TheSunProjectsAndFadesAtTheEdges) {
    const Camera cam = looking_down_minus_z();
    struct Case {
        const char* what;
        vec3 toward;
        b32 visible;
        f32 u, v, fade;  // u, v checked when visible; fade always
    };
    // With a 90 degree view, x / -z = t puts the sun at e = 0.5 t.
    const Case cases[] = {
        {"ahead", {0.0f, 0.0f, -1.0f}, 1, 0.5f, 0.5f, 1.0f},
        {"up and right", {0.5f, 0.5f, -1.0f}, 1, 0.75f, 0.25f, 1.0f},
        {"just outside the screen keeps full strength", {1.1f, 0.0f, -1.0f}, 1, 1.05f, 0.5f, 1.0f},
        {"halfway through the fade", {1.45f, 0.0f, -1.0f}, 1, 1.225f, 0.5f, 0.5f},
        {"far outside the screen", {1.8f, 0.0f, -1.0f}, 0, 0, 0, 0.0f},
        {"behind the camera", {0.0f, 0.2f, 1.0f}, 0, 0, 0, 0.0f},
        {"square to the view", {1.0f, 0.0f, 0.0f}, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const f32 l = sqrtf(c.toward.x * c.toward.x + c.toward.y * c.toward.y + c.toward.z * c.toward.z);
        // For x / -z = 1.45, u = 0.5 + 0.5 * 1.45 = 1.225, where half the strength is left. v runs
        // downward, so a sun up by 0.5 lands at 0.5 - 0.25 = 0.25.
        const GodRaysSun s = god_rays_project_sun(&cam.view_proj, vec3{c.toward.x / l, c.toward.y / l, c.toward.z / l});
        EXPECT_EQ(s.visible, c.visible) << c.what;
        EXPECT_NEAR(s.fade, c.fade, 1e-4f) << c.what;
        // A hidden sun is held only to its fade of 0; its position is not compared.
        if (!c.visible) continue;
        EXPECT_NEAR(s.u, c.u, 1e-4f) << c.what;
        EXPECT_NEAR(s.v, c.v, 1e-4f) << c.what;
    }
}

TEST(GodRays, SamplesTargetsAndSkyDepth) {
    EXPECT_EQ(god_rays_samples_per_pass(32, 1), 32u);
    EXPECT_EQ(god_rays_samples_per_pass(32, 2), 16u);
    EXPECT_EQ(god_rays_samples_per_pass(0, 2), 16u) << "0 samples means 32";
    EXPECT_EQ(god_rays_samples_per_pass(12, 2), 8u) << "never fewer than 8";
    u32 w, h;
    god_rays_target_size(1920, 1080, 4, &w, &h);
    EXPECT_EQ(w, 480u);
    EXPECT_EQ(h, 270u);
    // Sizes round up, so 1001 / 2 gives 501 and 3 / 2 gives 2. An empty screen still yields 1 x 1.
    god_rays_target_size(1001, 3, 2, &w, &h);
    EXPECT_EQ(w, 501u);
    EXPECT_EQ(h, 2u);
    god_rays_target_size(0, 0, 4, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);

    const Camera cam = looking_down_minus_z();
    // A distance of 0 gives this small fixed depth, and real distances must land strictly between
    // it and 1.
    EXPECT_FLOAT_EQ(god_rays_sky_depth(&cam.proj, 0.0f), 0.00001f);
    const f32 near_sky = god_rays_sky_depth(&cam.proj, 10.0f), far_sky = god_rays_sky_depth(&cam.proj, 1000.0f);
    EXPECT_GT(near_sky, far_sky) << "reversed depth: farther is smaller";
    EXPECT_GT(far_sky, 0.00001f);
    EXPECT_LT(near_sky, 1.0f);
}

TEST(GodRays, DefaultsAreTheDocumentedOnes) {
    GodRaysParams p;
    god_rays_params_default(&p);
    EXPECT_FLOAT_EQ(p.intensity, 1.0f);
    EXPECT_FLOAT_EQ(p.density, 0.85f);
    EXPECT_FLOAT_EQ(p.decay, 0.96f);
    EXPECT_EQ(p.samples, 32u);
    EXPECT_FLOAT_EQ(p.falloff_radius, 0.75f);
    EXPECT_FLOAT_EQ(p.clamp_max, 12.0f);
}

}  // namespace
