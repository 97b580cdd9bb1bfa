// Water: the block the feature builds from its parameters (limits on the waves and settings), the
// quality's settings, the public functions without the feature, the probe against the wave sum on
// the CPU, and a water plane through the renderer's own frame over the lit scene (against a
// committed reference image, at one and four samples).
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/water.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"

namespace {

// ---- The block

TEST(WaterInput, WavesAndSettingsAreBroughtIntoRange) {
    WaterParams p;
    water_params_defaults(&p);
    p.wave_count = 12;
    for (u32 i = 0; i < WATER_MAX_WAVES; ++i) p.waves[i] = WaterWave{0.0f, 5.0f, 0.1f * (f32)(i + 1)};
    p.waves[1] = WaterWave{90.0f, 0.0f, -2.0f};  // toward +x, no wavelength, negative amplitude
    p.detail_tile = 0.0f;
    p.reflection_distance = -5.0f;
    QvWaterInput in;
    water_input_build(&in, &p, 2.5f, 1, 64);

    EXPECT_EQ(in.wave_count, 8u) << "12 waves are uploaded as 8";
    // The amplitudes of waves 0 and 2..7 (wave 1's negative one counts as 0).
    f32 expected_height = 0.0f;
    for (u32 i = 0; i < WATER_MAX_WAVES; ++i)
        if (i != 1) expected_height += 0.1f * (f32)(i + 1);
    EXPECT_NEAR(in.max_wave_height, expected_height, 1e-5f);

    EXPECT_NEAR(in.waves[1][0], 1.0f, 1e-6f) << "90 degrees: sin";
    EXPECT_NEAR(in.waves[1][1], 0.0f, 1e-6f) << "90 degrees: cos";
    EXPECT_EQ(in.waves[1][2], 0.001f) << "wavelength 0";
    EXPECT_EQ(in.waves[1][3], 0.0f) << "negative amplitude";
    EXPECT_NEAR(in.waves[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(in.waves[0][1], 1.0f, 1e-6f);
    EXPECT_EQ(in.detail_tile, 0.001f);
    EXPECT_EQ(in.reflection_distance, 0.001f);
    EXPECT_EQ(in.time, 2.5f);
    EXPECT_EQ(in.high, 1u);
    EXPECT_EQ(in.reflection_steps, 64u);
}

TEST(WaterInput, WavesPastTheCountAreZero) {
    WaterParams p;
    water_params_defaults(&p);
    p.wave_count = 2;
    QvWaterInput in;
    water_input_build(&in, &p, 0.0f, 0, 32);
    EXPECT_EQ(in.wave_count, 2u);
    EXPECT_NEAR(in.max_wave_height, 0.35f + 0.2f, 1e-6f);
    for (u32 i = 2; i < WATER_MAX_WAVES; ++i)
        for (u32 c = 0; c < 4; ++c) EXPECT_EQ(in.waves[i][c], 0.0f) << i << " " << c;
    EXPECT_NEAR(in.waves[1][0], sinf(30.0f * 0.017453292f), 1e-6f);
    EXPECT_NEAR(in.waves[1][1], cosf(30.0f * 0.017453292f), 1e-6f);
}

// ---- Through the renderer

constexpr u32 kW = 256, kH = 144;

// Small waves for the lit scene's scale (its spheres have a radius of 0.6).
WaterParams scene_waves() {
    WaterParams p;
    water_params_defaults(&p);
    const WaterWave waves[4] = {{0.0f, 6.0f, 0.06f}, {30.0f, 3.7f, 0.04f}, {-20.0f, 2.3f, 0.025f}, {75.0f, 1.4f, 0.012f}};
    memcpy(p.waves, waves, sizeof waves);
    p.detail_tile = 2.0f;
    return p;
}

class WaterFrame : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    WaterFrame() : RendererOutputTest(kW, kH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kW, kH);
    }
    void start(u32 samples, b32 water = 1, b32 gbuffer = 0) {
        RendererInitDesc d = desc();
        d.gbuffer_enabled = gbuffer;
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.sample_count = samples;
        d.water_detail_enabled = water;
        d.water = scene_waves();
        r = renderer_init(&d);
        scene.build(r);
        scene.light(r);
        if (water) {
            plane = make_plane(48, 7.0f);
            const u64 mesh = create_submesh(r, &plane.desc);
            RendererInstanceDesc i = {};
            i.submesh = mesh;
            i.material = renderer_create_water_material(r, nullptr);
            i.position = vec3{0.0f, -0.3f, -1.0f};
            i.rotation = quat{0, 0, 0, 1};
            i.scale = vec3{1.0f, 1.0f, 1.0f};
            renderer_instantiate(r, &i);
        }
        frames_until_ready(frame());
    }
    RendererFrameDesc frame() const {
        RendererFrameDesc f = lit_frame_desc(&camera);
        f.frame_time = 0.75f;  // the waves' time: a fixed phase
        return f;
    }
    // A flat grid of n x n quads, 2 * half wide, in the xz plane facing +y.
    static LitScene::Mesh make_plane(u32 n, f32 half) {
        LitScene::Mesh m;
        for (u32 z = 0; z <= n; ++z)
            for (u32 x = 0; x <= n; ++x) {
                m.positions.push_back(vec3{-half + 2.0f * half * (f32)x / (f32)n, 0.0f, -half + 2.0f * half * (f32)z / (f32)n});
                m.normals.push_back(vec3{0.0f, 1.0f, 0.0f});
            }
        for (u32 z = 0; z < n; ++z)
            for (u32 x = 0; x < n; ++x) {
                const u16 a = (u16)(z * (n + 1) + x), b = (u16)(a + 1), c = (u16)(a + n + 1), d = (u16)(c + 1);
                for (u16 i : {a, c, b, b, c, d}) m.indices.push_back(i);
            }
        m.finish(half);
        return m;
    }

    Camera camera;
    LitScene scene;
    LitScene::Mesh plane;
};

TEST_P(WaterFrame, AWaterPlaneCoversTheLowerScene) {
    start(GetParam());
    const std::vector<u8> px = frame_read(frame());
    const WaterDetail* detail = renderer_get_water_detail(r);
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->baked);
    QvWaterInput in;
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.wave_count, 4u);
    EXPECT_EQ(in.time, 0.75f);
    EXPECT_EQ(in.detail_idx, gpu_get_texture_srv_index(detail->texture));
    EXPECT_NEAR(in.max_wave_height, 0.06f + 0.04f + 0.025f + 0.012f, 1e-6f);
    EXPECT_EQ(in.temporal, 0u) << "no jitter without the temporal feature";
    // The water is blue-green where the ground (grey) lay: the bottom rows, below the shapes.
    u32 blue = 0, total = 0;
    for (u32 y = kH - 12; y < kH; ++y)
        for (u32 x = 20; x < kW - 20; ++x) {
            const u8* p = &px[(y * kW + x) * 4];
            ++total;
            if (p[2] > p[0] + 20 && p[1] > p[0]) ++blue;
        }
    EXPECT_GT(blue, total * 9 / 10);
    rendering_expect_reference(px, kW, kH, GetParam() > 1 ? "water_4x" : "water_1x");
}

INSTANTIATE_TEST_SUITE_P(Samples, WaterFrame, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return std::to_string(i.param) + "x"; });

TEST_F(WaterFrame, QualitySetsTheDetailLevelAndReflectionSteps) {
    start(1);
    struct Case {
        u32 quality, high, steps;
    };
    const Case cases[] = {{0, 0, 32}, {1, 0, 32}, {2, 1, 32}, {3, 1, 64}};
    for (const Case& c : cases) {
        renderer_set_quality(r, c.quality);
        frame_read(frame());
        QvWaterInput in;
        renderer_get_water_input(&in, r);
        EXPECT_EQ(in.high, c.high) << c.quality;
        EXPECT_EQ(in.reflection_steps, c.steps) << c.quality;
    }
}

TEST_F(WaterFrame, ParametersAndTheSwitchReachTheNextFrame) {
    start(1);
    WaterParams p;
    renderer_get_water_params(&p, r);
    EXPECT_EQ(p.waves[0].amplitude, 0.06f) << "start-up passes the init desc's waves";
    p.wave_count = 1;
    p.steepness = 0.25f;
    renderer_set_water_params(r, &p);
    renderer_set_water_params(r, nullptr);  // nothing
    frame_read(frame());
    QvWaterInput in;
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.wave_count, 1u);
    EXPECT_EQ(in.steepness, 0.25f);
    // Switched off, the feature records nothing: the block stays as it was.
    renderer_set_water_enabled(r, 0);
    p.steepness = 0.5f;
    renderer_set_water_params(r, &p);
    frame_read(frame());
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.steepness, 0.25f);
    renderer_set_water_enabled(r, 1);
    frame_read(frame());
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.steepness, 0.5f);
}

// With the temporal feature the projection is jittered, and the block says so.
TEST_F(WaterFrame, AJitteredFrameIsTemporal) {
    start(1, 1, 1);
    ASSERT_NE(renderer_find_feature(&r->features, "qv_taa"), 0u);
    frame_read(frame());
    QvWaterInput in;
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.temporal, 1u);
}

TEST_F(WaterFrame, WithoutTheFeatureGettersAnswerDefaultsAndSettersDoNothing) {
    start(1, 0);
    EXPECT_EQ(renderer_find_feature(&r->features, WATER_FEATURE_NAME), 0u);
    WaterParams p, defaults;
    water_params_defaults(&defaults);
    memset(&p, 0xff, sizeof p);
    renderer_get_water_params(&p, r);
    EXPECT_EQ(memcmp(&p, &defaults, sizeof p), 0);
    renderer_set_water_params(r, &p);
    renderer_set_water_enabled(r, 0);
    QvWaterInput in;
    memset(&in, 0xff, sizeof in);
    renderer_get_water_input(&in, r);
    const QvWaterInput zeros = {};
    EXPECT_EQ(memcmp(&in, &zeros, sizeof in), 0);
    EXPECT_EQ(renderer_get_water_detail(r), nullptr);
}

// The baked detail: unit normals facing up, a height that varies, and opposite edges that continue
// each other (the step across the seam is no larger than steps inside the tile).
TEST_F(WaterFrame, TheDetailTextureTilesWithoutASeam) {
    start(1);
    const WaterDetail* detail = renderer_get_water_detail(r);
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(detail->baked);
    constexpr u32 N = WATER_DETAIL_SIZE;
    gpu_begin_frame();
    gpu_queue_texture_read(detail->texture, 0, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> px(N * N * 4);
    ASSERT_TRUE(gpu_get_texture_read(detail->texture, 0, px.data(), (u32)px.size()));
    auto at = [&](u32 x, u32 y, u32 c) { return (f32)px[((y % N) * N + (x % N)) * 4 + c] / 255.0f; };
    u32 low_height = 0, high_height = 0;
    for (u32 y = 0; y < N; y += 5)
        for (u32 x = 0; x < N; x += 3) {
            const f32 n[3] = {at(x, y, 0) * 2 - 1, at(x, y, 1) * 2 - 1, at(x, y, 2) * 2 - 1};
            EXPECT_NEAR(sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 0.02f) << x << "," << y;
            EXPECT_GT(n[2], 0.0f) << x << "," << y;
            if (at(x, y, 3) < 0.4f) ++low_height;
            if (at(x, y, 3) > 0.6f) ++high_height;
        }
    EXPECT_GT(low_height, 0u);
    EXPECT_GT(high_height, 0u);
    // Height steps: across the seam (column N-1 to 0, row N-1 to 0) and inside the tile.
    f32 seam = 0.0f, inside = 0.0f;
    for (u32 i = 0; i < N; ++i) {
        seam = fmaxf(seam, fmaxf(fabsf(at(N - 1, i, 3) - at(0, i, 3)), fabsf(at(i, N - 1, 3) - at(i, 0, 3))));
        for (u32 k = 0; k + 1 < N; k += 17) inside = fmaxf(inside, fabsf(at(k, i, 3) - at(k + 1, i, 3)));
    }
    EXPECT_GT(inside, 0.0f);
    EXPECT_LE(seam, inside + 2.0f / 255.0f);
}

TEST_F(WaterFrame, TheMaterialCarriesItsParameters) {
    start(1);
    WaterMaterialParams p;
    water_material_params_defaults(&p);
    p.extinction[1] = 0.5f;
    p.scattering[2] = 0.25f;
    p.ambient_scattering = 0.75f;
    p.smoothness = 0.6f;
    p.max_refraction_distance = 2.0f;
    p.foam_strength = 0.3f;
    const u64 m = renderer_create_water_material(r, &p);
    ASSERT_NE(m, 0u);
    auto value = [&](const char* name, u32 i) {
        RendererMaterial* rec = nullptr;
        MaterialProperty* prop = nullptr;
        EXPECT_TRUE(material_find_property(&r->materials, m, name, &rec, &prop)) << name;
        f32 v[4] = {};
        if (prop) memcpy(v, prop->value, sizeof v);
        return v[i];
    };
    EXPECT_EQ(value("extinction", 1), 0.5f);
    EXPECT_EQ(value("extinction", 3), 0.0f);
    EXPECT_EQ(value("scattering", 2), 0.25f);
    EXPECT_EQ(value("scattering", 3), 0.75f) << "w: the ambient scattering";
    EXPECT_EQ(value("smoothness", 0), 0.6f);
    EXPECT_EQ(value("max_refraction_distance", 0), 2.0f);
    EXPECT_EQ(value("foam_strength", 0), 0.3f);
    // Null writes the defaults.
    renderer_set_water_material_params(r, m, nullptr);
    EXPECT_EQ(value("extinction", 1), 0.0584f);
    EXPECT_EQ(value("scattering", 3), 1.0f);
    EXPECT_EQ(value("smoothness", 0), 0.95f);
    EXPECT_EQ(value("foam_strength", 0), 1.0f);
}

// The surface the shaders describe (water_common.hlsli), on the CPU.
void cpu_surface(const QvWaterInput& in, f32 x, f32 z, f32 out[4]) {
    f32 o[3] = {0, 0, 0};
    const f32 q = in.wave_count ? in.steepness / (f32)in.wave_count : 0.0f;
    for (u32 i = 0; i < in.wave_count; ++i) {
        const f32* w = in.waves[i];
        if (w[3] <= 0.0f) continue;
        const f32 k = 6.28318530718f / w[2];
        const f32 phase = k * (w[0] * x + w[1] * z) - sqrtf(9.81f * k) * in.time;
        o[0] += w[0] * (q / k) * cosf(phase);
        o[1] += w[3] * sinf(phase);
        o[2] += w[1] * (q / k) * cosf(phase);
    }
    out[0] = x + o[0];
    out[1] = o[1];
    out[2] = z + o[2];
    out[3] = o[1];
}

TEST_F(WaterFrame, TheProbeFollowsTheWaveSum) {
    start(1);
    WaterDetail* detail = renderer_get_water_detail(r);
    ASSERT_NE(detail, nullptr);
    for (u32 i = 0; i < 600 && !water_probe_ready(detail); ++i) frame_read(frame());
    ASSERT_TRUE(water_probe_ready(detail));
    constexpr u32 kCount = 100;  // two groups, the second partly used
    std::vector<f32> points(kCount * 4, 0.0f);
    for (u32 i = 0; i < kCount; ++i) {
        points[i * 4] = -5.0f + 0.37f * (f32)i;
        points[i * 4 + 1] = 3.0f - 0.21f * (f32)i;
    }
    const GpuBuffer in_buf = render_storage_buffer(kCount * 16, 16, points.data(), 0, "test: water probe points");
    const GpuBuffer out_buf = render_storage_buffer(kCount * 16, 16, nullptr, 1, "test: water probe surface");
    WaterProbeInput block = {};
    const WaterParams waves = scene_waves();
    water_input_build(&block.water, &waves, 1.25f, 0, 32);
    gpu_begin_frame();
    water_probe_dispatch(detail, &block, in_buf, out_buf, kCount);
    gpu_queue_buffer_read(out_buf);
    gpu_end_frame();
    const std::vector<u32> words = gpu_test_fetch(out_buf, kCount * 4);
    std::vector<f32> got(kCount * 4);
    memcpy(got.data(), words.data(), kCount * 16);
    for (u32 i = 0; i < kCount; ++i) {
        f32 want[4];
        cpu_surface(block.water, points[i * 4], points[i * 4 + 1], want);
        for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(got[i * 4 + c], want[c], 2e-4f) << i << " " << c;
    }
    gpu_destroy_buffer(in_buf);
    gpu_destroy_buffer(out_buf);
}

}  // namespace
