// The game's own frame on the test device (lavapipe) against the standard lit model on the CPU.
#include "tests/vovurov/game/game_window_light.h"
#include "tests/vovurov/game/game_frame_run.h"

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
#include "qv/src/engine/rendering/features/atmosphere.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/os/audio/os_audio.h"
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

// Draws the game into an offscreen target, copies chosen frames back together with the light they
// were drawn in, and checks one grass pixel against a colour computed on the CPU. run_game_frames
// drives the loop: the script's before picks the frames to read, read_light gathers camera, sun,
// sky and grade table for them, and after gets the result and says whether to go on. The test then
// finds a world point's pixel with game_frame_pixel_of and its expected colour with
// game_frame_lit_pixel. Both work from the same GameFrameLight, so picture and expectation must
// come from one frame.
struct GameDevice : GpuDeviceTest {
    // gtest leaves TestBody pure virtual, so an empty one is needed to create the fixture as a
    // plain local. The using lines make SetUp and TearDown public, for run_game_frames to call by
    // hand.
    void TestBody() override {}
    using GpuDeviceTest::SetUp;
    using GpuDeviceTest::TearDown;
};

// The frame's light, read back after it was drawn with ev100.
GameFrameLight read_light(VovurovGame* game, Renderer* r, EcsQuery* sun_query, f32 ev100_before, b32* read) {
    GameFrameLight l;
    l.ev100_before = ev100_before;
    l.ev100 = renderer_get_exposure_ev100(r);
    // Camera and sun are dereferenced unchecked: the caller must first have found a camera, an
    // environment cubemap and exactly one entity in the sun query.
    l.camera = *game_camera(game);
    const EcsEntity light = ecs_query_get_singleton_entity(sun_query);
    l.sun = *(const EcsDirectionalLight*)ecs_get(game->world, light, ECS_COMPONENT_ID(game->world, EcsDirectionalLight));
    l.sun_at = *(const WorldTransform*)ecs_get(game->world, light, ecs_renderer_ids(game->world).world);
    l.post = *renderer_get_post_processing(r);
    // The CPU model has no term for any of these three, so the test refuses a frame that has one
    // of them on.
    l.occluded_or_fogged = r->desc.shadows_enabled || r->desc.gtao_enabled || r->desc.fog_enabled;
    const SkyState* sky =
        (const SkyState*)renderer_get_feature_data(&r->features, renderer_find_feature(&r->features, SKY_FEATURE_NAME));
    // Taken at exposure 1, because game_frame_lit_pixel multiplies by the exposure it derives from
    // ev100. Passing the frame's own exposure here would apply it twice.
    l.ambient_per_exposure = sky_ambient_input(sky, 1.0f);
    const AtmosphereState* atmosphere = (const AtmosphereState*)renderer_get_feature_data(
        &r->features, renderer_find_feature(&r->features, ATMOSPHERE_FEATURE_NAME));
    // Each read is joined to the result so far: after one failure the later reads are skipped and
    // the caller sees false.
    if (atmosphere) *read = *read && gpu_read_buffer(atmosphere->sky.sh, 0, l.sky_sh, sizeof l.sky_sh);
    // The baked environment, every mip of every face, and the grade table: read back.
    const GpuTexture cube = gpu_texture_from_id(renderer_get_environment(r).cubemap);
    l.env.size = sky->ibl.size;
    l.env.mips.resize(sky->ibl.mips);
    for (u32 m = 0; m < sky->ibl.mips; ++m) {
        const u32 n = l.env.size >> m;
        // One mip holds its six faces back to back, as lit_cube_mip indexes them. With a size of
        // 128, mip 1 has n = 64 and face 2 starts at float 2 * 64 * 64 * 4 = 32768.
        l.env.mips[m].resize((size_t)6 * n * n * 4);
        std::vector<u16> half((size_t)n * n * 4);
        for (u32 f = 0; f < 6; ++f) {
            *read = *read && gpu_read_texture(cube, m, f, half.data(), (u32)(half.size() * 2));
            // The cube's texels arrive as 16-bit halves, four to a texel, hence the two bytes per
            // element in the read above; the CPU sampler works on f32.
            for (size_t i = 0; i < half.size(); ++i) l.env.mips[m][(size_t)f * n * n * 4 + i] = sky_test_half(half[i]);
        }
    }
    // 32 slices of 32 x 32 side by side, four floats a texel: the layout lit_final_output samples.
    l.grade.resize((size_t)1024 * 32 * 4);
    *read = *read && gpu_read_texture(r->settings->grade.lut, 0, 0, l.grade.data(), (u32)(l.grade.size() * 4));
    return l;
}

}  // namespace

MaterialText material_text(const std::string& path) {
    MaterialText m;
    std::istringstream in(test_read_file(path));
    std::string line, current;
    while (std::getline(in, line)) {
        char name[64];
        f32 v = 0.0f;
        // A name line sets the property that the value lines after it belong to, until the next
        // name line. A property not listed here still replaces current, so its own r or f lines
        // are not taken for the colour or the metallic value. The width 63 leaves room in name for
        // the terminator.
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

u32 run_game_frames(const std::string& cwd, const GameFrameScript& script) {
    GameDevice device;
    device.SetUp();
    // An ASSERT that fails inside SetUp returns only from SetUp, so the failure has to be looked
    // for here before the device is used.
    if (::testing::Test::HasFatalFailure()) return 0;
    const u32 width = script.width, height = script.height;
    GpuRenderTargetDesc td = {};
    td.name = "test: game window";
    td.width = width;
    td.height = height;
    // The target encodes to sRGB on write, so the bytes read back are encoded ones;
    // game_frame_lit_pixel encodes its result to match.
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    const GpuRenderTarget output = gpu_make_render_target(&td);
    EXPECT_NE(output.id, 0u);
    if (!output.id) return 0;

    // The game reads its cooked data from the folder it runs in.
    char previous_cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back once
    // the game has ended.
    EXPECT_NE(getcwd(previous_cwd, sizeof previous_cwd), nullptr);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // the next 64: 100 would become 128. The memory comes uninitialised, hence the memset before
    // the game's init.
    std::unique_ptr<u8, decltype(&free)> state((u8*)aligned_alloc(64, (VOVUROV_GAME_SIZE + 63u) & ~63u), &free);
    memset(state.get(), 0, VOVUROV_GAME_SIZE);
    VovurovGame* game = (VovurovGame*)state.get();
    EngineContext ctx = {};
    ctx.width = width;
    ctx.height = height;
    ctx.dpr = 1.0f;
    ctx.state = game;
    ctx.state_size = VOVUROV_GAME_SIZE;

    u32 frames = 0;
    run_lanes(1, 1, [&](u32) {
        vovurov_game_init(game, &ctx, 1, output.id);
        Renderer* r = ecs_renderer_get(game->world);
        EcsQuery sun_query;  // the world, destroyed below, keeps it in its list until then
        static const EcsTerm sun_terms[] = {EcsIn(EcsDirectionalLight), EcsIn(WorldTransform)};
        ecs_query_init(&sun_query, game->world, sun_terms, 2);
        ecs_query_register(&sun_query);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(script.max_seconds);
        // The exposure after each of the last GAME_FRAME_STEADY_FRAMES frames and this one.
        f32 evs[GAME_FRAME_STEADY_FRAMES + 1] = {};
        bool settled = false, go_on = true, frame_ready = false;
        while (go_on && frames < script.max_frames && std::chrono::steady_clock::now() < until) {
            // Input starts empty on every frame, so a key that before sets lasts for that frame
            // only unless it sets it again. The settled passed to before is the state after the
            // previous frame.
            ctx.input = InputFrame{};
            const bool read_output = script.before(game, &ctx.input, frames, settled);
            // Taken ahead of the frame, to compare with the exposure after it: if the two differ,
            // the pixel's exposure is not known for certain.
            const f32 ev_before = renderer_get_exposure_ev100(r);
            ctx.dt = script.frame_seconds ? script.frame_seconds() : 1.0f / 60.0f;
            ctx.time += ctx.dt;
            gpu_begin_frame();
            vovurov_game_frame(game, &ctx.input, ctx.dt, ctx.time);
            vovurov_game_ecs(game, ctx.dt);
            const u32 every = script.draw_every;
            // Until the scene is ready every frame is drawn, and a frame to be read is drawn
            // whatever its number. Otherwise, with draw_every at 4, frames 120 and 124 are drawn
            // while 121 to 123 only go through renderer_prepare_undrawn.
            if (every <= 1 || !frame_ready || read_output || frames % every == 0) {
                vovurov_game_draw(game, ctx.time);
            } else if (const Camera* camera = game_camera(game)) {
                const RendererFrameDesc undrawn = vovurov_frame_desc(camera, ctx.time);
                renderer_prepare_undrawn(r, &undrawn);
            }
            // The copy has to be queued before the frame ends; its pixels are fetched further
            // down, after gpu_wait_idle.
            if (read_output) gpu_queue_render_target_read(output, nullptr);
            gpu_end_frame();
            tctx_reset_arenas();
            lane_wide_reset_temp_arenas();
            ctx.frame++;
            frames++;
            // Steady: the exposure moved less than GAME_FRAME_STEADY_EV over the last frames, drawn
            // or not (an undrawn frame keeps the exposure of the last read-back, so this holds
            // whatever share of the frames is drawn).
            const u32 n = GAME_FRAME_STEADY_FRAMES + 1;
            // evs is a ring with one slot more than the span compared, so the slot after the
            // newest holds the oldest. With a span of 3, n is 4: after frame 10 slot 2 is new and
            // slot 3 holds frame 7. Before n frames have run that slot is still the initial 0,
            // which is why steady also asks for frames >= n.
            evs[frames % n] = renderer_get_exposure_ev100(r);
            const bool steady =
                frames >= n && fabsf(evs[frames % n] - evs[(frames + 1) % n]) < GAME_FRAME_STEADY_EV;
            frame_ready = game_camera(game) && renderer_pipelines_ready(r) && renderer_get_environment(r).cubemap &&
                          ecs_query_count(&sun_query) == 1;
            // The count of 120 is two seconds at the default step of 1/60. A script that returns
            // settled from before reads frame index 120 at the earliest.
            settled = frames >= 120 && frame_ready && steady;
            // Leaves the loop even when this frame's read was queued; after is then not called for
            // it.
            if (script.done && script.done(game)) break;
            if (!read_output) continue;
            gpu_wait_idle();
            GameFrameShot shot;
            shot.rgba.resize((size_t)width * height * 4);
            u32 w = 0, h = 0;
            b32 read = gpu_get_render_target_read(output, shot.rgba.data(), &w, &h);
            EXPECT_TRUE(game_camera(game) && renderer_get_environment(r).cubemap && ecs_query_count(&sun_query) == 1)
                << "frame " << frames << " was read before its camera, sun or sky were there";
            // EXPECT_TRUE reports but does not stop, so the condition is tested again to keep
            // read_light from dereferencing a missing camera. The picture still goes to after,
            // without its light.
            if (game_camera(game) && renderer_get_environment(r).cubemap && ecs_query_count(&sun_query) == 1) {
                shot.light = read_light(game, r, &sun_query, ev_before, &read);
            }
            EXPECT_TRUE(read) << "frame " << frames << " could not be read back";
            go_on = read && script.after(game, shot);
        }

        // The game ends here: its scenes, its world, then the renderer and the asset system.
        AssetSystem* assets = (AssetSystem*)ecs_resource_get(game->world, ecs_resource_find(game->world, "AssetSystem"));
        // r and assets are fetched through the world while it still exists, since both are used
        // after ecs_world_destroy.
        scene_shutdown(game->scene);
        if (game->ui) ui_shutdown_fonts((UISystem*)game->ui);  // its font runtimes hold GPU pages
        ecs_world_destroy(game->world);
        game->world = nullptr;
        renderer_destroy(r);
        asset_system_destroy(assets);
        // The sounds' output device, which the sound module opened (the program leaves it to exit).
        if (game->sfx.mixer) os_audio_shutdown();
    }, QV_MB(64));
    gpu_destroy_render_target(output);
    EXPECT_EQ(chdir(previous_cwd), 0);
    device.TearDown();
    return frames;
}

bool game_frame_pixel_of(const GameFrameLight& light, const f32 p[3], u32* x, u32* y) {
    const f32* m = light.camera.view_proj.m;
    const f32 cw = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    // Written as a negation so that a NaN is refused along with points at or behind the eye, whose
    // division would give a mirrored or infinite position.
    if (!(cw > 0.0f)) return false;
    const f32 nx = (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / cw;
    const f32 ny = (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / cw;
    // Half-open ranges: nx = 1 would give x = width and ny = -1 would give y = height, both one
    // past the end. The y axis flips, so ny = 1 is row 0 and the centre (0, 0) falls at half the
    // width and height.
    if (!(nx >= -1.0f && nx < 1.0f && ny > -1.0f && ny <= 1.0f)) return false;
    *x = (u32)((nx + 1.0f) * 0.5f * (f32)GAME_FRAME_WIDTH);
    *y = (u32)((1.0f - ny) * 0.5f * (f32)GAME_FRAME_HEIGHT);
    // An nx just below 1 can round to 2 when 1 is added, which yields x = width despite the range
    // test.
    return *x < GAME_FRAME_WIDTH && *y < GAME_FRAME_HEIGHT;
}

void game_frame_lit_pixel(f32 out[3], const GameFrameLight& light, const f32 position[3], const f32 normal[3],
                          const f32 srgb_color[3], f32 metallic, f32 smoothness, const f32* glow) {
    LitSurface s = {};
    memcpy(s.position, position, sizeof s.position);
    memcpy(s.normal, normal, sizeof s.normal);
    s.eye[0] = light.camera.pos.x;
    s.eye[1] = light.camera.pos.y;
    s.eye[2] = light.camera.pos.z;
    for (u32 k = 0; k < 3; ++k) s.base[k] = lit_srgb_to_linear(srgb_color[k]);
    s.metallic = metallic;
    s.smoothness = smoothness;
    LitLights l = {};
    const vec3 d = ecs_rotation_direction(light.sun_at.rotation);  // where the light goes
    const f32 dl = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    // The model wants the unit direction toward the light, so the travel direction is negated as
    // well as normalised.
    l.to_light[0] = -d.x / dl;
    l.to_light[1] = -d.y / dl;
    l.to_light[2] = -d.z / dl;
    l.color[0] = lit_srgb_to_linear(light.sun.color.r);
    l.color[1] = lit_srgb_to_linear(light.sun.color.g);
    l.color[2] = lit_srgb_to_linear(light.sun.color.b);
    l.intensity = light.sun.intensity;
    // One EV more halves the multiplier: EV100 0 gives 1 / 1.2 = 0.833, EV100 1 gives 0.417.
    l.exposure = 1.0f / (1.2f * exp2f(light.ev100));
    const SkyAmbientInput& a = light.ambient_per_exposure;
    l.ambient_intensity = a.intensity * l.exposure;
    l.specular_intensity = a.specular_intensity * l.exposure;
    // Chooses the diffuse source in lit_model_shade: the sky's harmonics with irradiance_scale
    // when set, else the cube's last mip with ambient_intensity.
    l.irradiance = a.irradiance_sh != 0;
    for (u32 k = 0; k < 3; ++k) l.irradiance_scale[k] = a.irradiance_scale[k] * l.exposure;
    memcpy(l.sky_sh, light.sky_sh, sizeof l.sky_sh);
    std::vector<f32> brdf((size_t)SKY_BRDF_SIZE * SKY_BRDF_SIZE * 2);
    ibl_integrate_brdf_lut(brdf.data(), SKY_BRDF_SIZE, SKY_BRDF_SAMPLES);
    f32 scene[3];
    lit_model_shade(scene, s, l, light.env, brdf, SKY_BRDF_SIZE);
    // The glow is optional and linear; it must be added before lit_final_output, which clamps and
    // grades the sum.
    if (glow)
        for (u32 k = 0; k < 3; ++k) scene[k] += glow[k];
    f32 graded[3];
    lit_final_output(graded, scene, light.post.post_exposure, light.post.brightness, light.post.gamma, light.grade);
    // Scaled to 0..255 but not rounded, so the caller compares with a tolerance.
    for (u32 k = 0; k < 3; ++k) out[k] = lit_linear_to_srgb(graded[k]) * 255.0f;
}

void expect_grass_top_is_the_lit_model(const std::string& cwd) {
    const MaterialText grass = material_text(qv_test_source_path("assets/vovurov/materials/stage_grass.qvt"));
    // Checks that the material file yielded usable values before any frame is run.
    ASSERT_GT(grass.color[1], 0.0f);
    ASSERT_GE(grass.metallic, 0.0f);
    ASSERT_GE(grass.smoothness, 0.0f);

    // Two seconds, then on until everything the pixel rests on has settled; that frame is read.
    GameFrameShot got;
    bool ready = false;
    GameFrameScript script;
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    script.before = [](VovurovGame*, InputFrame*, u32, bool settled) { return settled; };
    script.after = [&](VovurovGame*, const GameFrameShot& shot) {
        got = shot;
        ready = true;
        // One frame is enough: false ends the loop. If the frame or time limit comes first, after
        // never runs and ready stays false.
        return false;
    };
    const u32 frames = run_game_frames(cwd, script);
    ASSERT_TRUE(ready) << "after " << frames << " frames the scene, the sky or the exposure had not settled";
    const GameFrameLight& light = got.light;
    EXPECT_NEAR(light.ev100, light.ev100_before, 1e-4f) << "the exposure moved during the frame";
    // No shadow, ambient occlusion or fog in the game's frame: the grass top's centre is fully lit.
    EXPECT_FALSE(light.occluded_or_fogged);
    // The game turns bloom on with the post-processing's bloom intensity at 0: the final pass adds
    // no glow (and no dither). Should either change, the glow would have to be read back here.
    ASSERT_EQ(light.post.bloom_intensity, 0.0f) << "the glow adds to the pixel";
    ASSERT_EQ(light.post.dither, 0.0f);

    // The grass top's centre (0, 0, 0) and its pixel.
    const f32 p[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    u32 px = 0, py = 0;
    ASSERT_TRUE(game_frame_pixel_of(light, p, &px, &py));
    const vec3 d = ecs_rotation_direction(light.sun_at.rotation);
    // The light must travel downward at more than about 11.5 degrees (sine 0.2), so the
    // upward-facing grass gets direct light and the comparison covers that term too.
    EXPECT_LT(d.y, -0.2f * sqrtf(d.x * d.x + d.y * d.y + d.z * d.z)) << "the sun is above the grass";
    f32 want[3];
    game_frame_lit_pixel(want, light, p, up, grass.color, grass.metallic, grass.smoothness);

    const u8* at = &got.rgba[((size_t)py * GAME_FRAME_WIDTH + px) * 4];
    // With a tolerance of 3, a black pixel could pass against a nearly black expectation; a sum
    // above 60 rules that out.
    EXPECT_GT(at[0] + at[1] + at[2], 60) << "the grass top is black";
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_NEAR((f32)at[k], want[k], 3.0f) << "channel " << k << " at (" << px << ", " << py << "); EV100 "
                                               << light.ev100;
    }
    // The same frame as the window's at tick 120 (its committed reference, which the window's own
    // scripted screenshot is held to).
    int rw = 0, rh = 0, rn = 0;
    // The 4 forces RGBA whatever the file holds, so the same pixel index serves both pictures once
    // the sizes below agree.
    u8* ref = stbi_load(qv_test_source_path("tests/vovurov/game/reference/old_stone.png").c_str(), &rw, &rh, &rn, 4);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ((u32)rw, GAME_FRAME_WIDTH);
    ASSERT_EQ((u32)rh, GAME_FRAME_HEIGHT);
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_NEAR(at[k], ref[((size_t)py * GAME_FRAME_WIDTH + px) * 4 + k], 3) << "channel " << k;
    }
    stbi_image_free(ref);
}
