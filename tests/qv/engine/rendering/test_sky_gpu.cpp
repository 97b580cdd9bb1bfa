// The sky feature through the renderer's own frame: a rough and a smooth sphere and the skybox in
// a constant environment against the CPU evaluation of the image-based lit model, the ambient
// input with and without an environment, dynamic sources over static ones, and the public
// functions without the feature.
#include <math.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/engine/rendering/ibl_precompute.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/sky_frame_fixture.h"

namespace {

constexpr u32 kSkyW = SkyFrameTest::kWidth, kSkyH = SkyFrameTest::kHeight;
constexpr u8 kEnv[3] = {200, 150, 100};  // the constant environment, linear RGBA8
// Below 1 so that the skybox does not clip: red is 200 / 255 * 0.9, about 0.706.
constexpr f32 kLight = 0.9f;  // exposure x environment intensity

// The split-sum table as the lit shader samples it: bilinear between texel centres, edges clamped.
struct BrdfTable {
    // Pairs of floats, with n.v along a row and roughness down the rows. The initializer sizes the
    // vector before the constructor body fills it.
    std::vector<f32> t = std::vector<f32>(SKY_BRDF_SIZE * SKY_BRDF_SIZE * 2);
    BrdfTable() { ibl_integrate_brdf_lut(t.data(), SKY_BRDF_SIZE, SKY_BRDF_SAMPLES); }
    void lookup(f32 nv, f32 rough, f32 out[2]) const {
        const f32 n = (f32)SKY_BRDF_SIZE;
        // Texel i has its centre at (i + 0.5) / n, hence the half texel taken off: an input of 0.5
        // / n lands exactly on texel 0. Clamping to 0 and n - 1 repeats the edge texels beyond the
        // outer centres.
        const f32 x = fminf(fmaxf(nv * n - 0.5f, 0.0f), n - 1.0f), y = fminf(fmaxf(rough * n - 0.5f, 0.0f), n - 1.0f);
        // At the last texel x1 and y1 stay on x0 and y0, which keeps the reads inside the table.
        const u32 x0 = (u32)x, y0 = (u32)y, x1 = x0 + 1 < SKY_BRDF_SIZE ? x0 + 1 : x0, y1 = y0 + 1 < SKY_BRDF_SIZE ? y0 + 1 : y0;
        const f32 fx = x - (f32)x0, fy = y - (f32)y0;
        for (u32 k = 0; k < 2; ++k) {
            auto at = [&](u32 cx, u32 cy) { return t[2 * (cy * SKY_BRDF_SIZE + cx) + k]; };
            out[k] = (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x1, y0) + (1 - fx) * fy * at(x0, y1) +
                     fx * fy * at(x1, y1);
        }
    }
};

class SkyFrameGpu : public SkyFrameTest {
protected:
    // Fixes the exposure as well as the sample count, because expected intensities are computed
    // from kSkyTestEv100.
    void start(u32 samples) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        r = renderer_init(&d);
        camera = LitScene::camera(kSkyW, kSkyH);
        renderer_set_exposure_ev100(r, kSkyTestEv100);
    }
    // The _QvAmbientInput slot of the lighting block as the frame built it.
    SkyAmbientInput ambient() {
        // Called for its effect on the block, its result dropped. The copy then starts at byte
        // 256, which must agree with where the renderer places the ambient input.
        renderer_lighting_uniforms(r);
        SkyAmbientInput in;
        memcpy(&in, r->settings->lighting + 256, sizeof in);
        return in;
    }
    void set_environment() {
        cube = sky_constant_cube(kEnv);
        RendererSceneSettings s = {};
        s.env_cubemap = cube;
        // The renderer multiplies the intensity by the exposure, so dividing by it here leaves
        // exactly kLight in the lighting block, whatever the exposure is.
        s.env_intensity = kLight / sky_test_exposure(kSkyTestEv100);
        renderer_set_scene_settings(r, &s);
    }

};

// Adds a sample count as parameter to the same fixture, so one test body covers rendering with and
// without multisampling.
class SkyFrameSamples : public SkyFrameGpu, public testing::WithParamInterface<u32> {};

TEST_P(SkyFrameSamples, ConstantEnvironmentLightsSpheresAndSkybox) {
    start(GetParam());
    LitScene scene(1);
    scene.shapes = {LitShape{1, vec3{-1.2f, 0.0f, 0.0f}, vec3{1.0f, 1.0f, 1.0f}, {0.85f, 0.3f, 0.2f}, 0.0f, 0.15f},
                    LitShape{1, vec3{1.2f, 0.0f, 0.0f}, vec3{1.0f, 1.0f, 1.0f}, {0.95f, 0.8f, 0.4f}, 1.0f, 0.9f}};
    scene.build(r);
    // With no directional lights the environment is the only light, which is all that the expected
    // colour below accounts for.
    renderer_set_directional_lights(r, nullptr, 0);
    set_environment();
    renderer_set_skybox_material(r, renderer_get_default_skybox_material(r));
    // The environment is not current straight after it is set, so frames are drawn until it
    // reports a cubemap. The pixels compared are those returned here.
    const std::vector<u8> px = until([&] { return renderer_get_environment(r).cubemap != 0; });
    EXPECT_NE(ambient().cubemap_idx, SKY_NO_ENVIRONMENT);

    const BrdfTable brdf;
    f32 env[3];
    for (u32 c = 0; c < 3; ++c) env[c] = (f32)kEnv[c] / 255.0f;
    // The counts of compared pixels are checked at the end, so the test cannot pass because nearly
    // everything was skipped.
    u32 compared[2] = {0, 0}, sky = 0, wrong = 0;
    for (u32 y = 0; y < kSkyH; ++y)
        for (u32 x = 0; x < kSkyW; ++x) {
            const u8* got = &px[(y * kSkyW + x) * 4];
            f32 want[3];
            const LitScene::Expect e = scene.expect(camera, x, y, kSkyW, kSkyH);
            if (!e.hit) {
                // The skybox, away from the spheres' outlines (which multisampling blends).
                b32 open = 1;
                // Probes nine points two pixels apart around the pixel and keeps it only if none
                // hits a sphere. The coordinates are signed while the offset is added, since 0 - 2
                // would wrap as u32; negatives become 0.
                for (i32 dy = -2; dy <= 2; dy += 2)
                    for (i32 dx = -2; dx <= 2; dx += 2)
                        open &= !scene.expect(camera, (u32)std::max(0, (i32)x + dx), (u32)std::max(0, (i32)y + dy), kSkyW, kSkyH).hit;
                if (!open) continue;
                for (u32 c = 0; c < 3; ++c) want[c] = env[c] * kLight;
                ++sky;
            } else {
                // Hits near an outline are skipped too, since there a pixel can mix sphere and
                // background.
                if (!e.interior) continue;
                const LitShape& s = scene.shapes[(u32)e.shape];
                vec3 o, d;
                camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, kSkyW, kSkyH, &o, &d);
                const f32 dl = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
                // The ray points from the camera towards the surface, hence the minus sign, and it
                // need not have unit length, hence the division by dl. The floor keeps n.v
                // positive at grazing angles.
                const f32 nv = fmaxf(-(e.normal[0] * d.x + e.normal[1] * d.y + e.normal[2] * d.z) / dl, 1e-4f);
                // Smoothness 0.9 gives roughness 0.1; a smoothness of 1 would give 0 and is held
                // at 0.045.
                const f32 rough = fmaxf(1.0f - s.smoothness, 0.045f);
                f32 ab[2];
                brdf.lookup(nv, rough, ab);
                for (u32 c = 0; c < 3; ++c) {
                    // Metallic blends the head-on reflectance: 0 gives 0.04 in each channel, 1
                    // gives the base colour and leaves no diffuse part.
                    const f32 f0 = 0.04f + (e.base[c] - 0.04f) * s.metallic;
                    const f32 diffuse = e.base[c] * (1.0f - s.metallic);
                    // Fresnel term whose grazing limit drops with roughness. With roughness 0.85
                    // and f0 0.04 it rises from 0.04 at n.v = 1 towards 0.15 at n.v = 0.
                    const f32 fa = f0 + (fmaxf(1.0f - rough, f0) - f0) * powf(1.0f - nv, 5.0f);
                    // A constant environment has the same radiance in every direction, so blurring
                    // it for diffuse or rough reflection changes nothing, and both parts are
                    // multiplied by the same env[c]. Any difference then comes from the shading
                    // model, not from filtering.
                    want[c] = (diffuse * (1.0f - fa) + f0 * ab[0] + ab[1]) * env[c] * kLight;
                }
                ++compared[e.shape];
            }
            b32 off = 0;
            for (u32 c = 0; c < 3; ++c) {
                const f32 w = want[c] > 1.0f ? 1.0f : want[c];
                // The frame holds sRGB-encoded bytes, so the linear value is clamped and encoded
                // before comparing. Red sky at 0.706 becomes about 218.7, and bytes 216 to 221
                // pass.
                const f32 encoded = (w <= 0.0031308f ? w * 12.92f : 1.055f * powf(w, 1.0f / 2.4f) - 0.055f) * 255.0f;
                // One channel more than 3 steps off marks the pixel, which still counts once in
                // wrong.
                off |= fabsf((f32)got[c] - encoded) > 3.0f;
            }
            wrong += off;
        }
    EXPECT_GT(compared[0], 500u);
    EXPECT_GT(compared[1], 500u);
    EXPECT_GT(sky, 10000u);
    // Allows one bad pixel in a thousand, rounded down. At the smallest counts the checks above
    // accept, 11003 pixels, that is 11.
    EXPECT_LE(wrong, (compared[0] + compared[1] + sky) / 1000) << GetParam() << " samples";
}

INSTANTIATE_TEST_SUITE_P(Sky, SkyFrameSamples, testing::Values(1u, 4u));

TEST_F(SkyFrameGpu, AmbientInputFollowsTheEnvironment) {
    start(1);
    until([] { return true; });
    const f32 exposure = sky_test_exposure(kSkyTestEv100);
    SkyAmbientInput in = ambient();
    EXPECT_EQ(in.cubemap_idx, SKY_NO_ENVIRONMENT);
    // Without an environment the default intensity is still scaled by the exposure, and the
    // cubemap index alone says that there is none.
    EXPECT_NEAR(in.intensity, exposure * SKY_DEFAULT_INTENSITY, 1e-2f);
    EXPECT_NEAR(in.specular_intensity, exposure * SKY_DEFAULT_INTENSITY, 1e-2f);
    EXPECT_EQ(in.irradiance_sh, 0u);
    EXPECT_EQ(renderer_get_environment(r).cubemap, 0u);

    set_environment();
    until([&] { return renderer_get_environment(r).cubemap != 0; });
    in = ambient();
    SkyState* s = feature<SkyState>("qv_sky");
    EXPECT_EQ(in.cubemap_idx, lighting_skybox_cube_descriptor(&s->ibl));
    EXPECT_NEAR(in.intensity, kLight, 1e-5f);
    // Baseline for the rebuild check below. The null settings and the return of the same cube
    // follow each other with no frame between them.
    const u32 built = s->ibl.dispatch_count;
    frame(frame_desc());
    renderer_set_scene_settings(r, nullptr);
    {
        // The same cube handed over again rebuilds nothing.
        RendererSceneSettings again = {};
        again.env_cubemap = cube;
        again.env_intensity = 2.0f;
        renderer_set_scene_settings(r, &again);
        frame(frame_desc());
        EXPECT_EQ(s->ibl.dispatch_count, built);
        // The new intensity must arrive even though the cube is not rebuilt, so the two are
        // tracked separately.
        EXPECT_NEAR(ambient().intensity, 2.0f * exposure, 1e-5f);
    }

    // Sky irradiance from the atmosphere, scaled by the exposure.
    const f32 rgb[3] = {1.0f, 2.0f, 3.0f};
    // Three different channel values let a swapped channel show. The 1 passed before them must
    // come back unchanged as irradiance_sh.
    renderer_set_sky_irradiance(r, 1, rgb);
    frame(frame_desc());
    in = ambient();
    EXPECT_EQ(in.irradiance_sh, 1u);
    EXPECT_NEAR(in.irradiance_scale[2], 3.0f * exposure, 1e-5f);
}

TEST_F(SkyFrameGpu, DynamicSourcesOverrideAndRestoreTheStaticOne) {
    start(1);
    set_environment();
    until([&] { return renderer_get_environment(r).cubemap != 0; });
    SkyState* s = feature<SkyState>("qv_sky");
    EXPECT_EQ(s->ibl.last_source, gpu_texture_id(cube));
    const u8 other_rgb[3] = {10, 20, 30};
    GpuTexture other = sky_constant_cube(other_rgb);
    frame(frame_desc());  // the new cube's upload becomes sampleable

    gpu_begin_frame();
    // Called inside an open GPU frame, and the check below follows with no renderer frame in
    // between, so the rebuild has to happen within this call.
    renderer_sky_set_dynamic_environment(r, gpu_texture_id(other), 5.0f, 0);
    gpu_end_frame();
    EXPECT_EQ(s->ibl.last_source, gpu_texture_id(other));  // rebuilt at once
    EXPECT_EQ(renderer_get_environment(r).specular_intensity, 5.0f);
    // Clearing the static environment keeps the dynamic one.
    RendererEnvironmentDesc none = {};
    // A description with no asset succeeds: it clears the static environment rather than being
    // refused.
    EXPECT_TRUE(renderer_set_environment(r, nullptr, &none));
    EXPECT_NE(renderer_get_environment(r).cubemap, 0u);
    // Removing the dynamic source with no static one left drops the environment.
    gpu_begin_frame();
    // A source of 0 removes the dynamic environment. The static one was cleared above, so there is
    // nothing to fall back to.
    renderer_sky_set_dynamic_environment(r, 0, 0.0f, 0);
    gpu_end_frame();
    EXPECT_EQ(renderer_get_environment(r).cubemap, 0u);

    // With a static source again, removing the dynamic source rebuilds the static one.
    {
        RendererSceneSettings st = {};
        st.env_cubemap = cube;
        st.env_intensity = 1.0f;
        renderer_set_scene_settings(r, &st);
        // Waits on last_source and not just on any cubemap, because it still names the removed
        // dynamic cube until the static one has been built.
        until([&] { return s->ibl.last_source == gpu_texture_id(cube); });
        gpu_begin_frame();
        // Set and removed within one GPU frame. The removal only records the static cube in
        // pending_static, and the next renderer frame does the rebuild.
        renderer_sky_set_dynamic_environment(r, gpu_texture_id(other), 1.0f, 0);
        renderer_sky_set_dynamic_environment(r, 0, 0.0f, 0);
        gpu_end_frame();
        EXPECT_EQ(s->pending_static, gpu_texture_id(cube));
        frame(frame_desc());
        EXPECT_EQ(s->ibl.last_source, gpu_texture_id(cube));
    }
    // Submitted frames may still sample the texture, so the GPU has to finish before it is
    // destroyed.
    gpu_wait_idle();
    gpu_destroy_texture(other);
}

TEST_F(SkyFrameGpu, WithoutTheFeatureTheFunctionsAnswerNeutralValues) {
    start(1);
    const RendererFeatureHandle h = renderer_find_feature(&r->features, "qv_sky");
    ASSERT_NE(h, 0u);
    // Shows that the material exists while the feature is present, so the 0 after removal is the
    // effect of removing it.
    EXPECT_NE(renderer_get_default_skybox_material(r), 0u);
    renderer_remove_feature(&r->features, h);
    ASSERT_EQ(renderer_find_feature(&r->features, "qv_sky"), 0u);
    RendererEnvironmentDesc none = {};
    EXPECT_FALSE(renderer_set_environment(r, nullptr, &none));
    cube = sky_constant_cube(kEnv);
    // These setters now have no feature to store anything. The getters below must return zeros,
    // not the values passed here.
    renderer_set_environment_cubemap(r, cube, 1, 1, 1);
    renderer_set_skybox_material(r, 1);
    const f32 rgb[3] = {1, 1, 1};
    renderer_set_sky_irradiance(r, 1, rgb);
    EXPECT_EQ(renderer_get_default_skybox_material(r), 0u);
    EXPECT_EQ(renderer_get_environment(r).cubemap, 0u);
    EXPECT_EQ(renderer_get_environment(r).specular_intensity, 0.0f);
    EXPECT_EQ(renderer_get_environment_asset(r), 0u);
    // The lighting block falls back to "no environment".
    frame(frame_desc());
    EXPECT_EQ(ambient().cubemap_idx, SKY_NO_ENVIRONMENT);
}

// Environments from HdrEnvironmentBlobAsset: the cube payload (KTX) and the asset's intensity; the
// asset type's change hook clears the environment that is current.
class SkyAssets : public SkyFrameGpu {
protected:
    void SetUp() override {
        SkyFrameGpu::SetUp();
        AssetSystemDesc d = {};
        d.bare = 1;
        assets = asset_system_create(&d);
    }
    // The renderer was given the asset system at creation, so it goes first. It is null if a test
    // never started one, and it is cleared so that the base class does not see a destroyed
    // renderer.
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        asset_system_destroy(assets);
        SkyFrameGpu::TearDown();
    }
    // Copies the bytes into memory from the asset system and hands that block over on
    // registration. The caller's vector may be a temporary, and nothing here frees the copy.
    AssetHandle register_bytes(const char* path, const std::vector<u8>& bytes, const char* type) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), type);
    }
    // An environment whose cube (4 px RGBA8 faces of one colour) is the payload at `cube_path`;
    // an empty path names no payload.
    AssetHandle environment(const char* path, const char* cube_path, f32 intensity) {
        if (cube_path[0]) {
            std::vector<u8> face(4 * 4 * 4);
            for (u32 i = 0; i < 16; ++i) {
                for (u32 c = 0; c < 3; ++c) face[i * 4 + c] = kEnv[c];
                face[i * 4 + 3] = 255;
            }
            KtxCubeLevel level = {};
            // Every face points at the same 64 bytes, 16 texels of 4 bytes, so the cube has one
            // colour in all directions.
            for (const u8*& f : level.faces) f = face.data();
            level.face_size = (u32)face.size();
            level.width = level.height = 4;
            std::vector<u8> file(4096);
            // The buffer starts larger than needed and is cut to the size the writer returns, so
            // the registered payload has no trailing bytes.
            file.resize(ktx_write_cubemap(KTX_GL_RGBA8, KTX_GL_RGBA, KTX_GL_UNSIGNED_BYTE, &level, 1, file.data(),
                                          (u32)file.size()));
            register_bytes(cube_path, file, nullptr);
        }
        BlobBytes b(96);
        // With an empty path the cubemap field is never written, which gives the refused case in
        // the test below.
        if (cube_path[0]) b.str(offsetof(HdrEnvironmentBlobAsset, cubemap), cube_path);
        b.at<HdrEnvironmentBlobAsset>(0)->intensity = intensity;
        return register_bytes(path, b.b, "HdrEnvironmentBlobAsset");
    }
    // Unlike start(), this sets neither exposure nor sample count; the tests using it compare
    // intensities held in the feature's state, not pixels.
    void start_with_assets() {
        RendererInitDesc d = desc();
        d.assets = assets;
        r = renderer_init(&d);
        camera = LitScene::camera(kSkyW, kSkyH);
    }
    AssetSystem* assets = nullptr;
};

TEST_F(SkyAssets, AnEnvironmentAssetLightsUntilItChanges) {
    start_with_assets();
    SkyState* s = feature<SkyState>("qv_sky");
    const AssetHandle env = environment("env/day", "env/day_cube", 2.0f);
    // An intensity of 0 means "not given", so the 2.0 stored in the asset applies.
    RendererEnvironmentDesc e = {env, 0.0f};
    ASSERT_TRUE(renderer_set_environment(r, assets, &e));
    EXPECT_EQ(renderer_get_environment_asset(r), env);
    EXPECT_FLOAT_EQ(s->ambient_intensity, 2.0f) << "no intensity given: the asset's";
    until([&] { return renderer_get_environment(r).cubemap != 0; });
    EXPECT_EQ(s->ibl.last_source, gpu_texture_id(s->asset_cube));
    EXPECT_EQ(s->skybox_material, renderer_get_default_skybox_material(r)) << "an asset's sky is drawn";

    // The same asset again: intensity 0 changes nothing, 3 only the intensities.
    const u32 dispatches = s->ibl.dispatch_count;
    ASSERT_TRUE(renderer_set_environment(r, assets, &e));
    EXPECT_FLOAT_EQ(s->ambient_intensity, 2.0f);
    e.intensity = 3.0f;
    ASSERT_TRUE(renderer_set_environment(r, assets, &e));
    EXPECT_FLOAT_EQ(s->specular_intensity, 3.0f);
    frame(frame_desc());
    EXPECT_EQ(s->ibl.dispatch_count, dispatches);

    // An asset without a cube payload is refused and changes nothing.
    RendererEnvironmentDesc empty = {environment("env/none", "", 1.0f), 0.0f};
    EXPECT_FALSE(renderer_set_environment(r, assets, &empty));
    EXPECT_EQ(renderer_get_environment_asset(r), env);

    // Another asset of the type changing leaves the environment; the current one clears it.
    asset_release(assets, empty.asset);
    EXPECT_EQ(renderer_get_environment_asset(r), env);
    // Releasing the asset stands for a change and runs the type's hook. No frame is drawn before
    // the checks, so the handle, cubemap, skybox material and cube must all be cleared during this
    // call.
    asset_release(assets, env);
    EXPECT_EQ(renderer_get_environment_asset(r), 0u);
    EXPECT_EQ(renderer_get_environment(r).cubemap, 0u);
    EXPECT_EQ(s->skybox_material, 0u);
    EXPECT_EQ(s->asset_cube.generation, 0u);
}

}  // namespace
