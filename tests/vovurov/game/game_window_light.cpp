// The game's own frame on the test device (lavapipe) against the standard lit model on the CPU.
#include "tests/vovurov/game/game_window_light.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "src/vovurov/game/game.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/sky_test_util.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/test_files.h"
#include "tests/support/reference_image.h"
#include "tests/vovurov/game/lit_model_reference.h"
#include "tests/support/lavapipe.h"

namespace {

struct GameDevice : GpuDeviceTest {
    void TestBody() override {}
    using GpuDeviceTest::SetUp;
    using GpuDeviceTest::TearDown;
};

// The "color", "metallic" and "smoothness" of a cooked-from material text (assets/vovurov/materials).
struct MaterialText {
    f32 color[4] = {0, 0, 0, 0};
    f32 metallic = -1.0f, smoothness = -1.0f;
};
MaterialText material_text(const std::string& path) {
    MaterialText m;
    std::istringstream in(test_read_file(path));
    std::string line, current;
    while (std::getline(in, line)) {
        char name[64];
        f32 v = 0.0f;
        if (sscanf(line.c_str(), " name \"%63[^\"]\"", name) == 1) current = name;
        else if (current == "color" && sscanf(line.c_str(), " r %f", &v) == 1) m.color[0] = v;
        else if (current == "color" && sscanf(line.c_str(), " g %f", &v) == 1) m.color[1] = v;
        else if (current == "color" && sscanf(line.c_str(), " b %f", &v) == 1) m.color[2] = v;
        else if (current == "color" && sscanf(line.c_str(), " a %f", &v) == 1) m.color[3] = v;
        else if (current == "metallic" && sscanf(line.c_str(), " f %f", &v) == 1) m.metallic = v;
        else if (current == "smoothness" && sscanf(line.c_str(), " f %f", &v) == 1) m.smoothness = v;
    }
    return m;
}

}  // namespace

void expect_grass_top_is_the_lit_model(const std::string& cwd) {
    const MaterialText grass = material_text(qv_test_source_path("assets/vovurov/materials/stage_grass.qvt"));
    ASSERT_GT(grass.color[1], 0.0f);
    ASSERT_GE(grass.metallic, 0.0f);
    ASSERT_GE(grass.smoothness, 0.0f);

    GameDevice device;
    device.SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    const u32 width = 1280, height = 720;
    GpuRenderTargetDesc td = {};
    td.name = "test: game window";
    td.width = width;
    td.height = height;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    const GpuRenderTarget output = gpu_make_render_target(&td);
    ASSERT_NE(output.id, 0u);

    // The game reads its cooked data from the folder it runs in.
    char previous_cwd[4096];
    ASSERT_NE(getcwd(previous_cwd, sizeof previous_cwd), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    std::unique_ptr<u8, decltype(&free)> state((u8*)aligned_alloc(64, (VOVUROV_GAME_SIZE + 63u) & ~63u), &free);
    memset(state.get(), 0, VOVUROV_GAME_SIZE);
    VovurovGame* game = (VovurovGame*)state.get();
    EngineContext ctx = {};
    ctx.width = width;
    ctx.height = height;
    ctx.dpr = 1.0f;
    ctx.state = game;
    ctx.state_size = VOVUROV_GAME_SIZE;

    std::vector<u8> shot((size_t)width * height * 4);
    f32 ev100 = 0.0f, ev100_after = 0.0f;
    Camera camera = {};
    EcsDirectionalLight sun = {};
    WorldTransform sun_at = {};
    PostProcessingParams post = {};
    LitEnvCube env;
    std::vector<f32> grade((size_t)1024 * 32 * 4);
    SkyAmbientInput ambient_per_exposure = {};
    u32 frames = 0;
    b32 ready = 0, occluded_or_fogged = 1, read = 0;
    run_lanes(1, 1, [&](u32) {
        vovurov_game_init(game, &ctx, 1, output.id);
        Renderer* r = ecs_renderer_get(game->world);
        EcsQuery sun_query;  // the world, destroyed below, keeps it in its list until then
        static const EcsTerm sun_terms[] = {EcsIn(EcsDirectionalLight), EcsIn(WorldTransform)};
        ecs_query_init(&sun_query, game->world, sun_terms, 2);
        ecs_query_register(&sun_query);
        const auto frame = [&](b32 read_output) {
            ctx.dt = 1.0f / 60.0f;
            ctx.time += ctx.dt;
            gpu_begin_frame();
            vovurov_game_frame(game, &ctx.input, ctx.dt, ctx.time);
            vovurov_game_ecs(game, ctx.dt);
            vovurov_game_draw(game, ctx.time);
            if (read_output) gpu_queue_render_target_read(output, nullptr);
            gpu_end_frame();
            tctx_reset_arenas();
            lane_wide_reset_temp_arenas();
            ctx.frame++;
        };
        // Two seconds, then on until everything the pixel rests on has settled (three minutes at most).
        const auto until = test_gpu_ready_deadline();
        f32 last_ev = -100.0f;
        u32 steady = 0;
        while (std::chrono::steady_clock::now() < until) {
            frame(0);
            frames++;
            const f32 ev = renderer_get_exposure_ev100(r);
            steady = fabsf(ev - last_ev) < 1e-4f ? steady + 1 : 0;
            last_ev = ev;
            if (frames >= 120 && steady >= 4 && game_camera(game) && renderer_pipelines_ready(r) &&
                renderer_get_environment(r).cubemap && ecs_query_count(&sun_query) == 1) {
                ready = 1;
                break;
            }
        }
        if (!ready) return;
        ev100 = renderer_get_exposure_ev100(r);
        frame(1);
        ev100_after = renderer_get_exposure_ev100(r);
        gpu_wait_idle();
        u32 w = 0, h = 0;
        read = gpu_get_render_target_read(output, shot.data(), &w, &h);

        camera = *game_camera(game);
        const EcsEntity light = ecs_query_get_singleton_entity(&sun_query);
        sun = *(const EcsDirectionalLight*)ecs_get(game->world, light, ECS_COMPONENT_ID(game->world, EcsDirectionalLight));
        sun_at = *(const WorldTransform*)ecs_get(game->world, light, ecs_renderer_ids(game->world).world);
        post = *renderer_get_post_processing(r);
        occluded_or_fogged = r->desc.shadows_enabled || r->desc.gtao_enabled || r->desc.fog_enabled;
        const SkyState* sky =
            (const SkyState*)renderer_get_feature_data(&r->features, renderer_find_feature(&r->features, SKY_FEATURE_NAME));
        ambient_per_exposure = sky_ambient_input(sky, 1.0f);
        // The baked environment, every mip of every face, and the grade table: read back.
        const GpuTexture cube = gpu_texture_from_id(renderer_get_environment(r).cubemap);
        env.size = sky->ibl.size;
        env.mips.resize(sky->ibl.mips);
        for (u32 m = 0; m < sky->ibl.mips; ++m) {
            const u32 n = env.size >> m;
            env.mips[m].resize((size_t)6 * n * n * 4);
            std::vector<u16> half((size_t)n * n * 4);
            for (u32 f = 0; f < 6; ++f) {
                read = read && gpu_read_texture(cube, m, f, half.data(), (u32)(half.size() * 2));
                for (size_t i = 0; i < half.size(); ++i) env.mips[m][(size_t)f * n * n * 4 + i] = sky_test_half(half[i]);
            }
        }
        read = read && gpu_read_texture(r->settings->grade.lut, 0, 0, grade.data(), (u32)(grade.size() * 4));

        // The game ends here: its scenes, its world, then the renderer and the asset system.
        AssetSystem* assets = (AssetSystem*)ecs_resource_get(game->world, ecs_resource_find(game->world, "AssetSystem"));
        scene_shutdown(&game->scene);
        ecs_world_destroy(game->world);
        game->world = nullptr;
        renderer_destroy(r);
        asset_system_destroy(assets);
    }, QV_MB(64));
    gpu_destroy_render_target(output);
    ASSERT_EQ(chdir(previous_cwd), 0);
    ASSERT_TRUE(ready) << "after " << frames << " frames the scene, the sky or the exposure had not settled";
    ASSERT_TRUE(read);
    EXPECT_NEAR(ev100_after, ev100, 1e-4f) << "the exposure moved during the frame";
    // No shadow, ambient occlusion or fog in the game's frame: the grass top's centre is fully lit.
    EXPECT_FALSE(occluded_or_fogged);

    // The grass top's centre (0, 0, 0) and its pixel.
    const f32 p[3] = {0.0f, 0.0f, 0.0f};
    const f32* m = camera.view_proj.m;
    const f32 cw = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    const f32 nx = (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / cw;
    const f32 ny = (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / cw;
    const u32 px = (u32)((nx + 1.0f) * 0.5f * (f32)width), py = (u32)((1.0f - ny) * 0.5f * (f32)height);
    ASSERT_LT(px, width);
    ASSERT_LT(py, height);

    LitSurface s = {};
    memcpy(s.position, p, sizeof p);
    s.normal[1] = 1.0f;
    s.eye[0] = camera.pos.x;
    s.eye[1] = camera.pos.y;
    s.eye[2] = camera.pos.z;
    for (u32 k = 0; k < 3; ++k) s.base[k] = lit_srgb_to_linear(grass.color[k]);
    s.metallic = grass.metallic;
    s.smoothness = grass.smoothness;
    LitLights l = {};
    const vec3 d = ecs_rotation_direction(sun_at.rotation);  // where the light goes
    const f32 dl = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    l.to_light[0] = -d.x / dl;
    l.to_light[1] = -d.y / dl;
    l.to_light[2] = -d.z / dl;
    EXPECT_GT(l.to_light[1], 0.2f) << "the sun is above the grass";
    l.color[0] = lit_srgb_to_linear(sun.color.r);
    l.color[1] = lit_srgb_to_linear(sun.color.g);
    l.color[2] = lit_srgb_to_linear(sun.color.b);
    l.intensity = sun.intensity;
    l.exposure = 1.0f / (1.2f * exp2f(ev100));
    l.ambient_intensity = ambient_per_exposure.intensity * l.exposure;
    l.specular_intensity = ambient_per_exposure.specular_intensity * l.exposure;
    l.irradiance = ambient_per_exposure.irradiance_sh != 0;
    for (u32 k = 0; k < 3; ++k) l.irradiance_scale[k] = ambient_per_exposure.irradiance_scale[k] * l.exposure;
    std::vector<f32> brdf((size_t)SKY_BRDF_SIZE * SKY_BRDF_SIZE * 2);
    ibl_integrate_brdf_lut(brdf.data(), SKY_BRDF_SIZE, SKY_BRDF_SAMPLES);
    f32 scene[3];
    lit_model_shade(scene, s, l, env, brdf, SKY_BRDF_SIZE);
    // The game turns bloom on with the post-processing's bloom intensity at 0: the final pass adds
    // no glow (and no dither). Should either change, the glow would have to be read back here.
    ASSERT_EQ(post.bloom_intensity, 0.0f) << "the glow adds to the pixel";
    ASSERT_EQ(post.dither, 0.0f);
    f32 graded[3];
    lit_final_output(graded, scene, post.post_exposure, post.brightness, post.gamma, grade);

    const u8* got = &shot[((size_t)py * width + px) * 4];
    EXPECT_GT(got[0] + got[1] + got[2], 60) << "the grass top is black";
    for (u32 k = 0; k < 3; ++k) {
        const f32 want = lit_linear_to_srgb(graded[k]) * 255.0f;
        EXPECT_NEAR((f32)got[k], want, 3.0f) << "channel " << k << " at (" << px << ", " << py << "); EV100 " << ev100
                                             << ", scene " << scene[0] << " " << scene[1] << " " << scene[2];
    }
    // The same frame as the window's at tick 120 (its committed reference, which the window's own
    // scripted screenshot is held to).
    int rw = 0, rh = 0, rn = 0;
    u8* ref = stbi_load(qv_test_source_path("tests/vovurov/game/reference/old_stone.png").c_str(), &rw, &rh, &rn, 4);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ((u32)rw, width);
    ASSERT_EQ((u32)rh, height);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(got[k], ref[((size_t)py * width + px) * 4 + k], 3) << "channel " << k;
    stbi_image_free(ref);

    device.TearDown();
}
