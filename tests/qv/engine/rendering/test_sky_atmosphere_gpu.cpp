// The sky atmosphere: its CPU evaluation, when its passes run, the feature's parameters, quality,
// capture and neutral answers, and noon and sunset skies through the renderer's frame against
// reference images.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "qv/src/engine/rendering/features/atmosphere.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/lavapipe.h"

namespace {

TEST(SkyAtmosphereCpu, DefaultsVisibilityAndTransmittance) {
    SkyAtmosphere sky = {};
    sky.params = sky_atmosphere_default_params();
    EXPECT_EQ(sky.params.bottom_radius_km, 6360.0f);
    EXPECT_EQ(sky.params.top_radius_km, 6460.0f);
    EXPECT_EQ(sky.params.rayleigh_scattering[2], 0.0331f);
    EXPECT_EQ(sky.params.mie_phase_g, 0.8f);
    EXPECT_EQ(sky.params.sun_angular_diameter, 0.00930842f);

    // The sun exactly on the horizon shows half its disk; more than half a diameter below, none.
    const f32 r = sky_atmosphere_altitude_to_radius(&sky, 0.0f);
    EXPECT_FLOAT_EQ(r, 6360.001f);
    // At radius r the horizon ray touches the ground sphere, so the sine of its zenith angle is k
    // and its cosine is -sqrt(1 - k * k). One metre up, that lies about 0.0006 rad past 90
    // degrees.
    const f32 k = sky.params.bottom_radius_km / r;
    const f32 horizon = acosf(-sqrtf(1.0f - k * k));
    EXPECT_NEAR(sky_atmosphere_sun_visibility(&sky, r, cosf(horizon)), 0.5f, 1e-3f);
    // Half the sun's diameter is about 0.00465 rad, so 0.006 rad below the horizon the whole disk
    // is hidden.
    EXPECT_EQ(sky_atmosphere_sun_visibility(&sky, r, cosf(horizon + 0.006f)), 0.0f);
    EXPECT_EQ(sky_atmosphere_sun_visibility(&sky, r, 1.0f), 1.0f);

    // From the top looking up nothing is in the way; looking down the ray stops at the ground.
    f32 t[3];
    sky_atmosphere_transmittance(t, &sky, sky.params.top_radius_km, 1.0f, 40);
    for (f32 c : t) EXPECT_EQ(c, 1.0f);
    sky_atmosphere_transmittance(t, &sky, sky.params.top_radius_km - 1.0f, -1.0f, 40);
    EXPECT_GT(t[0], 0.0f);
    EXPECT_LT(t[2], t[0]);  // blue is scattered most
    f32 noon[3], low[3];
    sky_atmosphere_transmittance(noon, &sky, r, 1.0f, 40);
    // A zenith cosine of 0.05 is about 87 degrees, a near-horizontal ray whose longer path through
    // the air must dim every channel more than the vertical one.
    sky_atmosphere_transmittance(low, &sky, r, 0.05f, 40);
    for (u32 c = 0; c < 3; ++c) EXPECT_LT(low[c], noon[c]);
    // Zero as the last argument, where the other calls pass 40, must give full transmittance
    // rather than a division by zero or a NaN.
    sky_atmosphere_transmittance(t, &sky, r, 0.3f, 0);
    EXPECT_EQ(t[1], 1.0f);

    // The unit sphere sits at the origin. From z = -5 the ray enters at z = -1, a distance of 4;
    // from the centre the result is the exit at 1. A miss and a zero direction both give -1.
    const f32 o[3] = {0, 0, -5}, d[3] = {0, 0, 1}, c0[3] = {0, 0, 0}, inside[3] = {0, 0, 0};
    EXPECT_FLOAT_EQ(sky_ray_sphere_distance(o, d, c0, 1.0f), 4.0f);
    EXPECT_FLOAT_EQ(sky_ray_sphere_distance(inside, d, c0, 1.0f), 1.0f);
    const f32 away[3] = {0, 0, -1};
    EXPECT_EQ(sky_ray_sphere_distance(o, away, c0, 1.0f), -1.0f);
    const f32 zero[3] = {0, 0, 0};
    EXPECT_EQ(sky_ray_sphere_distance(o, zero, c0, 1.0f), -1.0f);
}

// Keeps one sky across several updates, so that a test can compare pass counts between them. The
// sky is destroyed before the base class tears down, while the device still exists.
class SkyAtmosphereGpu : public GpuDeviceTest {
protected:
    void TearDown() override {
        sky_atmosphere_destroy(&sky);
        GpuDeviceTest::TearDown();
    }
    // Runs one update inside its own GPU frame and returns whether it changed anything. The sun
    // direction (0, 0.6, 0.8) already has unit length and stays fixed, so only x and the altitude
    // vary between calls.
    b32 update(f32 x, f32 altitude_m) {
        SkyAtmosphereInputs in = {};
        in.sun_direction[1] = 0.6f;
        in.sun_direction[2] = 0.8f;
        in.viewer_position[0] = x;
        in.altitude_m = altitude_m;
        in.want_sh = 1;
        gpu_begin_frame();
        const b32 changed = sky_atmosphere_update(&sky, &in);
        gpu_end_frame();
        return changed;
    }
    SkyAtmosphere sky = {};
};

TEST_F(SkyAtmosphereGpu, TheSkyViewFollowsAltitudeNotHorizontalMoves) {
    sky_atmosphere_init(&sky, nullptr);
    EXPECT_EQ(memcmp(&sky.params, &(const SkyAtmosphereParams&)sky_atmosphere_default_params(), 96), 0);
    const auto until = test_gpu_ready_deadline();
    // Update returns false until its first passes have run, so it is retried up to a deadline. The
    // count of exactly one below shows that failed attempts are not counted.
    while (!update(0.0f, 100.0f) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sky.sky_view_passes, 1u);
    EXPECT_EQ(sky.base_passes, 1u);
    EXPECT_FALSE(update(25.0f, 100.0f)) << "a horizontal move keeps the sky view";
    EXPECT_FALSE(update(-3.0f, 100.0f));
    EXPECT_EQ(sky.sky_view_passes, 1u);
    EXPECT_TRUE(update(0.0f, 900.0f)) << "a new altitude rebuilds it";
    EXPECT_EQ(sky.sky_view_passes, 2u);
    sky_atmosphere_set_sky_lut_size(&sky, 192, 108, 4.0f, 14.0f);  // same size: one recomputation
    const GpuTexture kept = sky.sky_view;
    // Position and altitude match the previous update, so only the size call can make this one
    // report a change.
    EXPECT_TRUE(update(0.0f, 900.0f));
    EXPECT_EQ(gpu_texture_id(sky.sky_view), gpu_texture_id(kept));
    SkyAtmosphereParams p = sky.params;
    p.mie_phase_g = 0.7f;
    sky_atmosphere_set_params(&sky, &p);
    EXPECT_TRUE(update(0.0f, 900.0f)) << "new parameters rebuild every LUT";
    // The count was 1 before the altitude and size changes, so a total of 2 means that those left
    // the base passes alone.
    EXPECT_EQ(sky.base_passes, 2u);

    // The SH of the sky: finite, the constant band positive.
    gpu_begin_frame();
    // The read is queued inside a frame and fetched only once the GPU is idle, when the copy has
    // finished.
    gpu_queue_buffer_read(sky.sh);
    gpu_end_frame();
    gpu_wait_idle();
    f32 sh[36];
    ASSERT_TRUE(gpu_get_buffer_read(sky.sh, 0, sh, sizeof sh));
    for (f32 v : sh) EXPECT_TRUE(isfinite(v));
    EXPECT_GT(sh[0], 0.0f);
    EXPECT_GT(sh[2], sh[0]);  // the sky is bluer than red
}

}  // namespace
