// The clouds feature through the renderer's own frame: start-up adds it with the default layers;
// quality 1 turns the march off (mode 1, the weather map published, six pipelines); a level change
// from 4 to 5 keeps the 512 shadow map and rebuilds the march; the shadow map's centre follows the
// camera in whole texels; the noise is made once its pipelines compile; a cloud layer over a lit
// ground plane against a committed reference image; a still view converges without a dot grid.
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/clouds.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/features/stylized_sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/sky_frame_fixture.h"
#include "tests/qv/engine/rendering/sky_test_util.h"

namespace {

constexpr u32 kCloudsW = SkyFrameTest::kWidth, kCloudsH = SkyFrameTest::kHeight;

class CloudsGpu : public SkyFrameTest {
protected:
    void start(u32 quality, b32 atmosphere = 0, u32 samples = 1) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        d.clouds_enabled = 1;
        d.atmosphere_enabled = atmosphere;
        d.depth_prepass = 1;
        r = renderer_init(&d);
        renderer_set_quality(r, quality);
        look(vec3{0.0f, 2.0f, 0.0f}, vec3{0.0f, 3.0f, -10.0f});
        sun(vec3{0.3f, 0.6f, -0.75f}, 3.0f);
        renderer_set_exposure_ev100(r, 0.0f);
    }
    void look(vec3 position, vec3 target) { camera = LitScene::look_at(position, target, 70.0f, kCloudsW, kCloudsH); }
    // The one light shining from `toward` (the direction toward the sun).
    void sun(vec3 toward, f32 intensity) {
        RendererDirectionalLight l = {};
        l.direction[0] = -toward.x;
        l.direction[1] = -toward.y;
        l.direction[2] = -toward.z;
        l.color[0] = l.color[1] = l.color[2] = 1.0f;
        l.intensity = intensity;
        renderer_set_directional_lights(r, &l, 1);
    }
    const CloudsState* state() { return renderer_clouds_state(r); }
    // At quality 2 under the atmosphere's sky: a grey ground plane below a cloud layer of coverage
    // 0.55.
    void cloud_layer_over_the_ground(LitScene* scene) {
        start(2, 1);
        scene->shapes.clear();
        scene->shapes.push_back(LitShape{0, vec3{0.0f, -0.1f, -200.0f}, vec3{400.0f, 0.1f, 400.0f}, {0.45f, 0.45f, 0.42f}, 0.0f, 0.2f});
        scene->build(r);
        CloudsParams p;
        renderer_get_clouds_params(&p, r);
        p.coverage = 0.55f;
        renderer_set_clouds_params(r, &p);
    }
    // At coverage 0.55: the picture with the clouds switched off once `ready` holds, then the
    // clouds switched on and marched for sixteen frames.
    template <typename F>
    std::vector<u8> without_then_with_clouds(F ready) {
        CloudsParams p;
        renderer_get_clouds_params(&p, r);
        p.coverage = 0.55f;
        renderer_set_clouds_params(r, &p);
        renderer_clouds_set_enabled(r, 0);
        const std::vector<u8> clear = until(ready);
        renderer_clouds_set_enabled(r, 1);
        until([&] { return state()->march.frame > 16; });
        return clear;
    }
    // The upper half of the picture (the sky) changes in a fortieth of the image's pixels or more.
    static void expect_sky_changed(const std::vector<u8>& clear, const std::vector<u8>& px, const char* what) {
        u32 changed = 0;
        for (u32 i = 0; i < kCloudsW * kCloudsH / 2; ++i)
            if (abs((int)px[i * 4 + 2] - (int)clear[i * 4 + 2]) > 8) ++changed;
        EXPECT_GT(changed, kCloudsW * kCloudsH / 40) << "clouds over " << what;
    }
    const RendererFeatureSlot* slot() {
        return renderer_feature_slot(&r->features, renderer_find_feature(&r->features, CLOUDS_FEATURE_NAME));
    }
    QvClouds lighting_image() {
        QvClouds img;
        memcpy(&img, r->settings->lighting + 320, sizeof img);
        return img;
    }
    QvCloudShadow lighting_shadow() {
        QvCloudShadow s;
        memcpy(&s, r->settings->lighting + 1152, sizeof s);
        return s;
    }
    u64 output(const char* name) {
        for (u32 i = 0; i < slot()->output_count; ++i)
            if (strcmp(slot()->outputs[i].name, name) == 0) return slot()->outputs[i].value;
        return 0;
    }
};

TEST_F(CloudsGpu, StartUpAddsTheFeatureWithTheDefaultLayers) {
    start(2);
    ASSERT_NE(state(), nullptr);
    const CloudsParams defaults = clouds_default_params();
    CloudsParams p;
    renderer_get_clouds_params(&p, r);
    EXPECT_EQ(memcmp(&p, &defaults, sizeof p), 0);
    EXPECT_EQ(slot()->order, -999998);
    EXPECT_EQ(slot()->lighting_slots, 0u);
    // Until the noise exists the image stays zero and the shadow block off.
    EXPECT_EQ(state()->noise.generated, 0u);
    until([&] { return state()->noise.generated && state()->march.frame > 0; });
    const QvClouds img = lighting_image();
    EXPECT_EQ(img.mode, 2u);
    EXPECT_EQ(img.density_scales[3], 0.0f) << "layer 3 is off";
    EXPECT_EQ(img.min_height, 750.0f);
    EXPECT_EQ(img.max_height, 8000.0f);
    EXPECT_GT(img.bottom_radius, 6000000.0f);
    EXPECT_FLOAT_EQ(img.camera[1], img.bottom_radius + 2.0f);
    EXPECT_NE(img.color_idx, 0u);
    EXPECT_EQ(img.lit_apply, 1u);
    EXPECT_GT(img.sun_illuminance[0], 0.0f);
    const QvCloudShadow sh = lighting_shadow();
    EXPECT_EQ(sh.enabled, 1u);
    EXPECT_FLOAT_EQ(sh.inv_extent, 0.00012207031f);
    EXPECT_EQ(sh.tex_idx, img.shadow_idx);
    EXPECT_EQ(output("qv_clouds"), gpu_texture_id(state()->march.resolved));
    EXPECT_EQ(output("qv_cloud_shadow"), gpu_texture_id(state()->noise.shadow_map));
    // Without the feature the public operations answer the neutral values.
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, CLOUDS_FEATURE_NAME));
    EXPECT_EQ(renderer_clouds_state(r), nullptr);
    EXPECT_EQ(renderer_clouds_image(r).generation, 0u);
    renderer_clouds_set_level(r, 3);
    CloudsParams other = defaults;
    other.coverage = 0.9f;
    renderer_set_clouds_params(r, &other);
    renderer_get_clouds_params(&p, r);
    EXPECT_EQ(p.coverage, 0.3f);
}

TEST_F(CloudsGpu, QualityOneTurnsTheMarchOff) {
    start(1);
    until([&] { return state()->noise.generated != 0; });
    EXPECT_EQ(state()->march_on, 0u);
    EXPECT_EQ(state()->march.width, 0u);
    EXPECT_EQ(state()->march.resolved.generation, 0u);
    EXPECT_EQ(lighting_image().mode, 1u);
    EXPECT_EQ(lighting_image().color_idx, 0u);
    EXPECT_EQ(output("qv_clouds"), gpu_texture_id(state()->noise.weather));
    EXPECT_EQ(slot()->required_compute_count, 6u);
    EXPECT_EQ(state()->noise.shadow_map_size, 512u);
    // Back at quality 2 the march runs with nine pipelines.
    renderer_set_quality(r, 2);
    until([&] { return state()->march.frame > 0; });
    EXPECT_EQ(slot()->required_compute_count, 9u);
    EXPECT_EQ(lighting_image().mode, 2u);
}

TEST_F(CloudsGpu, LevelFourToFiveKeepsTheShadowMapAndRebuildsTheMarch) {
    start(2);
    renderer_clouds_set_level(r, 4);
    until([&] { return state()->march.frame > 1; });
    const GpuTexture shadow = state()->noise.shadow_map;
    const u64 bsm = gpu_texture_id(state()->march.bsm);
    EXPECT_EQ(state()->march.preset.bsm_size, 512u);
    EXPECT_TRUE(state()->march.history_valid);
    renderer_clouds_set_level(r, 5);
    EXPECT_EQ(state()->noise.shadow_map_size, 512u);
    EXPECT_EQ(gpu_texture_id(state()->noise.shadow_map), gpu_texture_id(shadow)) << "the 512 map is kept";
    EXPECT_EQ(state()->march.preset.bsm_size, 1024u);
    EXPECT_NE(gpu_texture_id(state()->march.bsm), bsm) << "the bsm is made again";
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(state()->march.bsm, &info));
    EXPECT_EQ(info.width, 3u * 1024u);
    EXPECT_EQ(info.height, 1024u);
    EXPECT_FALSE(state()->march.history_valid) << "a rebuild clears the history";
    // Level 2: the 256 map, made again and published.
    renderer_clouds_set_level(r, 2);
    EXPECT_EQ(state()->noise.shadow_map_size, 256u);
    EXPECT_EQ(output("qv_cloud_shadow"), gpu_texture_id(state()->noise.shadow_map));
    ASSERT_TRUE(gpu_get_texture_info(state()->noise.shadow_map, &info));
    EXPECT_EQ(info.width, 256u);
}

TEST_F(CloudsGpu, ShadowMapCentreFollowsTheCameraInWholeTexels) {
    start(1);
    until([&] { return state()->noise.generated != 0; });
    struct Case {
        f32 x, z;
        f32 cx, cz;
    };
    const Case cases[] = {{100.0f, 0.0f, 96.0f, 0.0f}, {-1.0f, 70.0f, -32.0f, 64.0f}};
    for (const Case& c : cases) {
        look(vec3{c.x, 2.0f, c.z}, vec3{c.x, 3.0f, c.z - 10.0f});
        frame_read(frame_desc());
        EXPECT_EQ(state()->noise.shadow_center[0], c.cx) << c.x;
        EXPECT_EQ(state()->noise.shadow_center[1], c.cz) << c.z;
        EXPECT_EQ(lighting_shadow().center[0], c.cx);
        EXPECT_EQ(lighting_shadow().center[1], c.cz);
    }
}

// A cloud layer over a grey ground plane seen from just above it, the atmosphere's sky behind:
// the clouds cover part of the sky and lie brighter than the sky toward the sun.
TEST_F(CloudsGpu, CloudLayerOverTheGroundAgainstItsReferenceImage) {
    LitScene scene(1);
    cloud_layer_over_the_ground(&scene);
    // Past two rounds of the 4 x 4 order, at a fixed place in it: the resolved picture repeats
    // every sixteen frames of a still scene.
    until([&] { return state()->march.frame > 32; });
    while (state()->march.frame % 16 != 0) frame_read(frame_desc());
    const std::vector<u8> px = frame_read(frame_desc());
    EXPECT_EQ(lighting_image().lit_apply, 1u) << "the march ran with the scene depth";
    rendering_expect_reference(px, kCloudsW, kCloudsH, "clouds_layer");
}

// For each place (x % 4, y % 4) of the 4 x 4 blocks: the mean over the sky rows of the green
// value at that place minus the mean of its eight neighbours, in output steps.
std::vector<f64> block_place_offsets(const std::vector<u8>& px, u32 w, u32 rows) {
    std::vector<f64> sum(16, 0.0), n(16, 0.0);
    for (u32 y = 1; y + 1 < rows; ++y)
        for (u32 x = 1; x + 1 < w; ++x) {
            f64 around = 0.0;
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx)
                    if (dx || dy) around += px[((y + dy) * w + (x + dx)) * 4 + 1];
            const u32 k = (y % 4) * 4 + x % 4;
            sum[k] += px[(y * w + x) * 4 + 1] - around / 8.0;
            n[k] += 1.0;
        }
    for (u32 k = 0; k < 16; ++k) sum[k] /= n[k];
    return sum;
}

// The march covers one pixel of each 4 x 4 block a frame, each with its own step offset; in a
// still view the reconstruction converges: sixteen frames after the first march, and still after
// thirty-two, no place of the blocks stands out from its neighbours by half an output step.
TEST_F(CloudsGpu, AStillViewConvergesWithoutADotGrid) {
    LitScene scene(1);
    cloud_layer_over_the_ground(&scene);
    until([&] { return state()->march.frame > 0; });
    const u32 first = state()->march.frame;
    std::vector<u8> px;
    for (u32 still : {16u, 17u, 32u, 33u}) {
        SCOPED_TRACE(testing::Message() << still << " still frames");
        while (state()->march.frame < first + still) px = frame_read(frame_desc());
        u32 sky = 0;  // the clouds over the sky: the upper half is not one flat colour
        for (u32 i = 1; i < kCloudsW * kCloudsH / 2; ++i) sky += px[i * 4 + 1] != px[1];
        ASSERT_GT(sky, kCloudsW * kCloudsH / 8);
        const std::vector<f64> offsets = block_place_offsets(px, kCloudsW, kCloudsH / 2);
        for (u32 k = 0; k < 16; ++k) EXPECT_LE(fabs(offsets[k]), 0.5) << "block place " << k % 4 << ", " << k / 4;
    }
}

// At four samples the scene depth is not resolved for the phase: the march runs against its
// fallback depth (lit_apply 0) and the clouds still cover part of the sky.
TEST_F(CloudsGpu, FourSamplesMarchWithoutTheSceneDepth) {
    start(2, 1, 4);
    renderer_clouds_set_level(r, 2);
    const std::vector<u8> clear = without_then_with_clouds([&] { return true; });
    const std::vector<u8> px = frame_read(frame_desc());
    EXPECT_EQ(lighting_image().mode, 2u);
    EXPECT_EQ(lighting_image().lit_apply, 0u);
    expect_sky_changed(clear, px, "the sky");
}

// The standard skybox and the stylized sky lie under the marched clouds as the atmosphere's sky
// does: switching the clouds on changes a good part of the sky (the upper half of the picture).
class CloudsOverSkies : public CloudsGpu {
protected:
    void expect_clouds_over_the_sky(const char* what) {
        const std::vector<u8> clear = without_then_with_clouds([&] { return renderer_get_environment(r).cubemap != 0; });
        const std::vector<u8> px = frame_read(frame_desc());
        EXPECT_EQ(lighting_image().mode, 2u);
        expect_sky_changed(clear, px, what);
    }
};

TEST_F(CloudsOverSkies, TheStandardSkybox) {
    start(2);
    const u8 blue[3] = {60, 90, 160};
    cube = sky_constant_cube(blue);
    RendererSceneSettings s = {};
    s.env_cubemap = cube;
    s.env_intensity = 1.0f;
    renderer_set_scene_settings(r, &s);
    renderer_set_skybox_material(r, renderer_get_default_skybox_material(r));
    expect_clouds_over_the_sky("the skybox");
}

TEST_F(CloudsOverSkies, TheStylizedSky) {
    start(2);
    ASSERT_NE(renderer_stylized_sky_add(r, &r->allocator, nullptr), 0u);
    expect_clouds_over_the_sky("the stylized sky");
}

// Marched against the scene depth, the clouds lie over the lit surfaces behind them: a tall wall
// far off, lit by ambient light alone (no sun, so no cloud shadow on it), shows its colour without
// the clouds x a + rgb of the frame's resolved clouds at each pixel.
TEST_F(CloudsGpu, LitSurfacesBehindTheCloudsLieUnderThem) {
    start(2);
    look(vec3{0.0f, 2.0f, 0.0f}, vec3{0.0f, 900.0f, -3000.0f});
    LitScene scene(1);
    scene.shapes = {LitShape{0, vec3{0.0f, 1500.0f, -3000.0f}, vec3{5000.0f, 1500.0f, 10.0f}, {0.8f, 0.8f, 0.8f}, 0.0f, 0.2f}};
    scene.build(r);
    scene.light(r);
    renderer_set_directional_lights(r, nullptr, 0);
    renderer_set_exposure_ev100(r, 0.0f);
    const std::vector<u8> open = without_then_with_clouds([&] { return true; });
    // One frame's picture and the resolved clouds it was drawn with.
    const GpuTexture clouds = renderer_clouds_image(r);
    const RendererFrameDesc f = frame_desc();
    gpu_begin_frame();
    renderer_update(r, &f);
    gpu_queue_render_target_read(RendererOutputTest::output, nullptr);
    gpu_queue_texture_read(clouds, 0, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> px((size_t)kCloudsW * kCloudsH * 4);
    std::vector<u16> halves((size_t)kCloudsW * kCloudsH * 4);
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(RendererOutputTest::output, px.data(), &w, &h));
    ASSERT_TRUE(gpu_get_texture_read(clouds, 0, halves.data(), (u32)(halves.size() * 2)));
    EXPECT_EQ(lighting_image().lit_apply, 1u);

    u32 wall = 0, clouded = 0, wrong = 0;
    for (u32 y = 0; y < kCloudsH; ++y)
        for (u32 x = 0; x < kCloudsW; ++x) {
            if (!scene.expect(camera, x, y, kCloudsW, kCloudsH).interior) continue;
            ++wall;
            const u16* c = &halves[((size_t)y * kCloudsW + x) * 4];
            const f32 a = sky_test_half(c[3]);
            clouded += a < 0.8f;
            for (u32 k = 0; k < 3; ++k) {
                const f32 want = lit_pixel_linear(open, kCloudsW, x, y, k) * a + sky_test_half(c[k]);
                const f32 got = lit_pixel_linear(px, kCloudsW, x, y, k);
                if (fabsf(got - fminf(want, 1.0f)) > 0.01f + 0.03f * want && ++wrong <= 5)
                    ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << " for " << want;
            }
        }
    EXPECT_GT(wall, kCloudsW * kCloudsH / 3);
    EXPECT_GT(clouded, wall / 20) << "clouds in front of the wall";
    EXPECT_EQ(wrong, 0u);
}

// The lit ground reads the cloud shadow map: with no coverage it is lit as without the clouds;
// overcast, the sun no longer reaches it and it darkens evenly; switched off, it is lit again.
TEST_F(CloudsGpu, GroundUnderTheCloudsLosesTheSun) {
    start(1);
    LitScene scene(1);
    scene.shapes.clear();
    scene.shapes.push_back(LitShape{0, vec3{0.0f, -0.1f, -200.0f}, vec3{400.0f, 0.1f, 400.0f}, {0.6f, 0.6f, 0.6f}, 0.0f, 0.2f});
    scene.build(r);
    renderer_clouds_set_enabled(r, 0);
    const std::vector<u8> open = until([&] { return true; });
    renderer_clouds_set_enabled(r, 1);
    // The lower half of the picture is ground.
    auto ground_mean = [&](const std::vector<u8>& px) {
        f64 sum = 0.0;
        for (u32 y = kCloudsH * 3 / 4; y < kCloudsH; ++y)
            for (u32 x = 0; x < kCloudsW; ++x) sum += px[(y * kCloudsW + x) * 4 + 1];
        return sum / (kCloudsW * (kCloudsH / 4));
    };
    struct Case {
        f32 coverage;
        b32 shadowed;
    };
    for (const Case c : {Case{0.0f, 0}, Case{1.0f, 1}}) {
        CloudsParams p;
        renderer_get_clouds_params(&p, r);
        p.coverage = c.coverage;
        renderer_set_clouds_params(r, &p);
        until([&] { return state()->noise.generated != 0; });
        const std::vector<u8> px = frame_read(frame_desc());
        EXPECT_EQ(lighting_shadow().enabled, 1u);
        if (!c.shadowed) {
            EXPECT_NEAR(ground_mean(px), ground_mean(open), 0.5) << "no coverage: the sun gets through";
        } else {
            EXPECT_LT(ground_mean(px), ground_mean(open) * 0.8) << "overcast: the ground loses the sun";
            for (u32 y = kCloudsH * 3 / 4; y < kCloudsH; ++y)
                for (u32 x = 0; x < kCloudsW; x += 7)
                    EXPECT_LE(px[(y * kCloudsW + x) * 4 + 1], open[(y * kCloudsW + x) * 4 + 1] + 1) << x << "," << y;
        }
    }
    renderer_clouds_set_enabled(r, 0);
    const std::vector<u8> off = frame_read(frame_desc());
    EXPECT_EQ(lighting_shadow().enabled, 0u) << "switched off, the lighting slot is cleared";
    EXPECT_EQ(lighting_image().mode, 0u);
    EXPECT_NEAR(ground_mean(off), ground_mean(open), 0.5);
}

}  // namespace
