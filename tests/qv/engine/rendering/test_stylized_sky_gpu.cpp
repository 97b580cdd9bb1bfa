// The stylized sky through the renderer's frame: its parameters and GPU block, when it bakes its
// cube and hands it to the sky, quality changes, and its picture against a reference image.
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/features/stylized_sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/os/os_process.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/sky_frame_fixture.h"

namespace {

constexpr u32 kStylizedW = SkyFrameTest::kWidth, kStylizedH = SkyFrameTest::kHeight;

TEST(StylizedSkyBlock, ParametersLandInTheBlock) {
    StylizedSkyParams p;
    stylized_sky_params_defaults(&p);
    EXPECT_EQ(p.sun_dir_w, 14.0f);
    EXPECT_EQ(p.cumulus[2], 1800.0f);
    EXPECT_EQ(p.cirrus[1], 7000.0f);
    EXPECT_EQ(p.env_intensity, 1.0f);
    const f32 scroll[2] = {3.0f, 4.0f}, camera[3] = {1.0f, 2.0f, 3.0f};
    StylizedSky b;
    stylized_sky_block(&b, &p, 5, 2.5f, scroll, camera);
    const f32 l = sqrtf(0.5f * 0.5f * 2.0f + 0.7071f * 0.7071f);
    EXPECT_NEAR(b.sun_dir[1], 0.7071f / l, 1e-6f);
    EXPECT_EQ(b.sun_dir[3], 14.0f);
    EXPECT_EQ(b.sun_color[3], 1.8f);
    EXPECT_EQ(b.glow_lobes[3], 0.99935f);
    EXPECT_EQ(b.cloud_lit[3], 0.99915f);
    EXPECT_EQ(b.cloud_shade[3], 0.9f);
    EXPECT_EQ(b.zenith[3], 0.0f);
    u32 detail;
    memcpy(&detail, &b.scroll[2], 4);
    EXPECT_EQ(detail, 5u);
    EXPECT_EQ(b.scroll[0], 3.0f);
    EXPECT_EQ(b.scroll[3], 2.5f);
    EXPECT_EQ(b.camera[2], 3.0f);
    EXPECT_EQ(b.camera[3], 1.0f);
    EXPECT_EQ(b.wind[0], 1.0f);
    // Zero directions stay zero.
    memset(p.sun_direction, 0, sizeof p.sun_direction);
    p.wind_direction[0] = 0.0f;
    stylized_sky_block(&b, &p, 4, 0.0f, scroll, nullptr);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(b.sun_dir[i], 0.0f);
    EXPECT_EQ(b.wind[0], 0.0f);
    EXPECT_EQ(b.camera[0], 0.0f);
}

class StylizedSkyGpu : public SkyFrameTest {
protected:
    StylizedSkyGpu() : SkyFrameTest(0.5f) {}
    void start(const StylizedSkyParams* p) {
        r = renderer_init(&(const RendererInitDesc&)desc());
        handle = renderer_stylized_sky_add(r, &r->allocator, p);
        ASSERT_NE(handle, 0u);
        Camera c;
        CameraDesc d = {};
        d.position = vec3{0.0f, 2.0f, 0.0f};
        d.target = vec3{4.0f, 3.5f, -8.0f};
        d.fov = 75.0f;
        camera_init(&c, &d);
        camera_update_matrices(&c, kStylizedW, kStylizedH);
        camera = c;
        renderer_set_exposure_ev100(r, 0.0f);
    }
    StylizedSkyState* state() { return (StylizedSkyState*)renderer_get_feature_data(&r->features, handle); }
    SkyState* sky() { return feature<SkyState>("qv_sky"); }
    RendererFeatureHandle handle = 0;
};

TEST_F(StylizedSkyGpu, BakesOnceForALookAndHandsTheCubeToTheSky) {
    start(nullptr);
    StylizedSkyParams defaults, live;
    stylized_sky_params_defaults(&defaults);
    renderer_get_stylized_sky(&live, r);
    EXPECT_EQ(memcmp(&live, &defaults, sizeof live), 0) << "no record is the defaults";
    until([&] { return state()->bakes > 0 && renderer_get_environment(r).cubemap != 0; });
    EXPECT_EQ(state()->bakes, 1u);
    EXPECT_EQ(sky()->ibl.last_source, state()->baked_cube) << "the baked cube lights the scene";
    EXPECT_FLOAT_EQ(sky()->ambient_intensity, 1.0f);
    EXPECT_GT(state()->scroll[0], 0.0f);  // the wind scrolls the clouds
    EXPECT_EQ(state()->scroll[1], 0.0f);

    // A moving camera and scrolling clouds bake nothing.
    camera.pos.x += 5.0f;
    camera_update_matrices(&camera, kStylizedW, kStylizedH);
    frame_read(frame_desc());
    frame_read(frame_desc());
    EXPECT_EQ(state()->bakes, 1u);
    // A new look bakes once more; a new intensity alone is handed over without a bake.
    live.zenith_color[2] = 0.9f;
    renderer_set_stylized_sky(r, &live);
    renderer_set_stylized_sky(r, nullptr);
    frame_read(frame_desc());
    EXPECT_EQ(state()->bakes, 2u);
    live.env_intensity = 2.0f;
    renderer_set_stylized_sky(r, &live);
    frame_read(frame_desc());
    EXPECT_EQ(state()->bakes, 2u);
    EXPECT_FLOAT_EQ(sky()->ambient_intensity, 2.0f);

    // Quality 2: two 256 px cubes; the old ones wait two frames after the next bake.
    const GpuTexture old0 = state()->cubes[0];
    renderer_set_quality(r, 2);
    frame_read(frame_desc());
    EXPECT_EQ(state()->face_size, 256u);
    EXPECT_EQ(state()->detail, 5u);
    EXPECT_EQ(gpu_texture_id(state()->waiting[0]), gpu_texture_id(old0));
    until([&] { return state()->waiting[0].generation == 0; });
    EXPECT_EQ(state()->bakes, 3u);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(gpu_texture_from_id(state()->baked_cube), &info));
    EXPECT_EQ(info.width, 256u);
    until([&] { return sky()->ibl.last_source == state()->baked_cube; });
}

TEST_F(StylizedSkyGpu, WithoutEnvironmentIntensityItDrawsButNeverBakes) {
    StylizedSkyParams p;
    stylized_sky_params_defaults(&p);
    p.env_intensity = 0.0f;
    p.wind_direction[0] = 0.0f;  // frozen clouds
    start(&p);
    const std::vector<u8> px = until([] { return true; });
    EXPECT_EQ(state()->bakes, 0u);
    EXPECT_EQ(renderer_get_environment(r).cubemap, 0u);
    EXPECT_EQ(state()->scroll[0], 0.0f);
    u32 lit = 0;
    for (u32 i = 0; i < kStylizedW * kStylizedH; ++i) lit += px[i * 4 + 2] > 100;
    EXPECT_GT(lit, kStylizedW * kStylizedH / 2) << "the sky is drawn";
    renderer_remove_feature(&r->features, handle);
    StylizedSkyParams got;
    renderer_get_stylized_sky(&got, r);
    EXPECT_EQ(got.env_intensity, 1.0f) << "without the feature: the defaults";
}

// Without a depth pre-pass the sky draws after the opaque scene, behind it: the sphere stays.
TEST_F(StylizedSkyGpu, SkyMatchesItsReference) {
    StylizedSkyParams p;
    stylized_sky_params_defaults(&p);
    p.wind_speed = 0.0f;
    start(&p);
    LitScene scene(1);
    scene.shapes = {LitShape{1, vec3{2.0f, 2.5f, -6.0f}, vec3{1.0f, 1.0f, 1.0f}, {0.8f, 0.3f, 0.2f}, 0.0f, 0.5f}};
    scene.build(r);
    const std::vector<u8> px = until([&] { return state()->bakes > 0; });
    rendering_expect_reference(px, kStylizedW, kStylizedH, "stylized_sky");
}

// The sky's draw keeps the process's memory flat while its block changes every frame (moving
// clouds, a moving camera), in the plain form a sky without fog or marched clouds draws: its
// shader gives lavapipe no loop bound from the block to fold in, which made the driver build and
// keep a new copy of the shader at each draw (about a megabyte a frame).
TEST_F(StylizedSkyGpu, ItsDrawKeepsTheProcessMemoryFlat) {
    start(nullptr);
    until([&] { return state()->bakes > 0; });
    auto frames = [&](u32 n) {
        for (u32 i = 0; i < n; ++i) {
            camera.pos.x += 0.01f;
            camera_update_matrices(&camera, kStylizedW, kStylizedH);
            frame_read(frame_desc());
        }
    };
    frames(30);  // the plain form's pipeline in use
    const u64 before = os_process_resident_bytes();
    frames(150);
    const u64 after = os_process_resident_bytes();
    ASSERT_GT(before, 0u);
    EXPECT_LT(after, before + (24ull << 20)) << (before >> 20) << " MB -> " << (after >> 20) << " MB";
}

}  // namespace
