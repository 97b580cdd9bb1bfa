// Fog through the renderer's own frame: the lit scene seen through each distance fog mode and
// through the height fog (per pixel and through its froxel volume), every box and ground pixel
// against its CPU colour with the fog model applied; the skybox behind them seen through the height
// fog along rays that climb out of it, against the model and across quality, and the stylized and
// the atmosphere's skies through it against the model; which feature holds
// the fog slot as the two fog features come and go; the volume's grid by quality and output size.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/features/stylized_sky.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/fog_check.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/sky_frame_fixture.h"

namespace {

constexpr u32 kFogW = 256, kFogH = 144;
constexpr f32 kSkyDistance = 1e30f;  // the sky's distance, as the sky shaders give it

class FogFrame : public RendererOutputTest {
protected:
    FogFrame() : RendererOutputTest(kFogW, kFogH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kFogW, kFogH);
    }
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        if (cube.generation) gpu_destroy_texture(cube);
        RendererOutputTest::TearDown();
    }
    void start(u32 samples, u32 fog_enabled = 0, u32 gbuffer = 0, u32 shadows = 0) {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.sample_count = samples;
        d.fog_enabled = fog_enabled;
        d.gbuffer_enabled = gbuffer;
        d.shadows_enabled = shadows;
        d.atmosphere_enabled = atmosphere;
        r = renderer_init(&d);
        // Without the accumulation of jittered frames the frame is the point-sampled image.
        if (gbuffer) renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_taa"));
        scene.build(r);
        scene.light(r);
        frames_until_ready(lit_frame_desc(&camera));
    }
    std::vector<u8> read() { return frame_read(lit_frame_desc(&camera)); }

    // The default skybox behind the scene, a constant blue environment that lights nothing, drawn once
    // its cube is built.
    void sky_on() {
        const u8 blue[3] = {60, 110, 200};
        cube = sky_constant_cube(blue);
        RendererSceneSettings s = {};  // the scene's ambient light as it was, and the environment
        for (u32 c = 0; c < 3; ++c) s.ambient_color[c] = LitScene::kAmbientColor[c];
        s.ambient_color[3] = 1.0f;
        s.ambient_intensity = LitScene::kAmbientIntensity;
        s.env_cubemap = cube;
        s.skybox_intensity = 1.0f / r->exposure_multiplier;  // shown as it is, lighting nothing
        renderer_set_scene_settings(r, &s);
        renderer_set_skybox_material(r, renderer_get_default_skybox_material(r));
        for (u32 i = 0; i < 3000 && renderer_get_environment(r).cubemap == 0; ++i) read();
        ASSERT_NE(renderer_get_environment(r).cubemap, 0u) << "the environment never got built";
        read();
    }
    // The unit ray through the centre of pixel (x, y).
    vec3 pixel_ray(u32 x, u32 y) const {
        vec3 o, d;
        camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, kFogW, kFogH, &o, &d);
        return d;
    }
    // Whether the pixel shows the sky with the sky all around it (no shape's edge within 2 pixels).
    b32 open_sky(u32 x, u32 y) const {
        for (i32 dy = -2; dy <= 2; ++dy)
            for (i32 dx = -2; dx <= 2; ++dx) {
                const i32 sx = (i32)x + dx, sy = (i32)y + dy;
                if (sx < 0 || sy < 0 || sx >= (i32)kFogW || sy >= (i32)kFogH) return 0;
                if (scene.expect(camera, (u32)sx, (u32)sy, kFogW, kFogH).hit) return 0;
            }
        return 1;
    }

    // The froxel volume at `quality`, without the temporal jitter, run until the block carries it.
    void volume_on(u32 quality) {
        renderer_set_quality(r, quality);
        renderer_height_fog_set_temporal(r, 0);
        for (u32 i = 0; i < 3000 && block().volume == 0; ++i) read();
        ASSERT_EQ(block().volume, 1u) << "the froxel pass never ran";
    }

    // The fog block as the last frame's lighting block carried it.
    QvFogInput block() const {
        QvFogInput in;
        memcpy(&in, r->settings->lighting, sizeof in);
        return in;
    }

    // The height fog's light along `dir` under the scene's sun, as the frame's light record carries
    // it (the atmosphere colours it by its transmittance).
    void height_fog_light(const HeightFogParams& p, vec3 dir, f32 out[3]) const {
        StandardSceneParams sp = scene.scene_params(camera);
        const RendererMainLight sun = renderer_get_main_light_disk(r);
        for (u32 c = 0; c < 3; ++c) sp.lights[0].color[c] = sun.color[c];
        sp.lights[0].intensity = sun.intensity / 3.14159265f;
        ::height_fog_light(p, sp, dir, out);
    }

    // Every interior box and ground pixel against the lit model with the transmittance `t` of its
    // distance and ray: sRGB bytes within `bytes`, or linear values within `rel` of the expected one
    // plus the rounding of the frames (or within the output's one-step rounding). The surface's colour is the model's, or with
    // `unfogged` the pixel of that frame (so that only the fog is measured). Returns the pixels compared.
    template <class Transmittance>
    u32 expect_fogged(const std::vector<u8>& px, const f32 fog_color[3], Transmittance t, f32 bytes, f32 rel,
                      const char* what, const std::vector<u8>* unfogged = nullptr) {
        return expect_fogged_by(px, [&](vec3, f32 out[3]) { memcpy(out, fog_color, 12); }, t, bytes, rel, what, unfogged);
    }
    // The same with the fog's colour `fog(dir, out)` along each ray.
    template <class FogColor, class Transmittance>
    u32 expect_fogged_by(const std::vector<u8>& px, FogColor fog, Transmittance t, f32 bytes, f32 rel,
                         const char* what, const std::vector<u8>* unfogged = nullptr) {
        u32 compared = 0, wrong = 0;
        f32 worst = 0.0f;
        for (u32 y = 0; y < kFogH; ++y)
            for (u32 x = 0; x < kFogW; ++x) {
                const LitScene::Expect e = scene.expect(camera, x, y, kFogW, kFogH);
                if (!e.interior || scene.shapes[(u32)e.shape].sphere) continue;
                vec3 p, n;
                i32 face = -1;
                scene.trace(camera, (f32)x + 0.5f, (f32)y + 0.5f, kFogW, kFogH, &p, &n, &face);
                const vec3 v = {p.x - camera.pos.x, p.y - camera.pos.y, p.z - camera.pos.z};
                const f32 d = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
                const vec3 dir = {v.x / d, v.y / d, v.z / d};
                const f32 tr = t(d, dir);
                f32 fog_color[3];
                fog(dir, fog_color);
                ++compared;
                for (u32 c = 0; c < 3; ++c) {
                    const f32 surface = unfogged ? lit_pixel_linear(*unfogged, kFogW, x, y, c) : e.linear[c];
                    const f32 want = surface * tr + fog_color[c] * (1.0f - tr);
                    const u8 got_byte = px[(y * kFogW + x) * 4 + c];
                    f32 diff_bytes = 0.0f;
                    const b32 ok = fog_byte_matches(got_byte, want, bytes, rel, c, &diff_bytes);
                    if (!ok && wrong++ < 3)
                        ADD_FAILURE() << what << " at " << x << "," << y << " channel " << c << ": want " << want
                                      << ", got " << lit_srgb_to_linear((f32)got_byte / 255.0f);
                    if (diff_bytes > worst) worst = diff_bytes;
                }
            }
        EXPECT_EQ(wrong, 0u) << what << ": worst " << worst << " sRGB steps over " << compared << " pixels";
        EXPECT_GT(compared, kFogW * kFogH / 8) << what;
        return compared;
    }

    // The sky lies at no finite distance: the height fog's closed-form depth along its rays, which
    // climb out of the layer, stays finite, so the sky shows through the fog dimmed. Every open sky
    // pixel against the frame with the fog switched off seen through the fog model (per pixel, at
    // quality 1); that frame's sky is `unfogged` (linear) when given. The fog ends at `max_distance`
    // (with none, the rays run on without end). Without the fog feature the frame is the one with
    // the fog switched off. Returns the fogged frame.
    std::vector<u8> expect_sky_through_fog(const f32* unfogged, f32 max_distance) {
        renderer_height_fog_set_enabled(r, 0);
        renderer_set_quality(r, 1);
        const std::vector<u8> off = read();
        EXPECT_EQ(block().mode, 0u);
        HeightFogParams p;
        renderer_get_height_fog_params(&p, r);
        p.density = 0.1f;
        p.base_height = -0.5f;
        p.height_falloff = 0.8f;
        p.albedo = ColorF32{0.8f, 0.85f, 0.9f, 1.0f};
        p.anisotropy = 0.4f;
        p.max_opacity = 0.9f;
        p.max_distance = max_distance;
        renderer_set_height_fog_params(r, &p);
        renderer_height_fog_set_enabled(r, 1);
        const std::vector<u8> px = read();
        EXPECT_EQ(block().volume, 0u);
        u32 compared = 0, wrong = 0, unchanged_wrong = 0, fogged = 0, through = 0;
        f32 worst = 0.0f;
        for (u32 y = 0; y < kFogH; ++y)
            for (u32 x = 0; x < kFogW; ++x) {
                if (!open_sky(x, y)) continue;
                const vec3 dir = pixel_ray(x, y);
                const f32 t = height_fog_ray_transmittance(p, camera.pos.y, dir, kSkyDistance);
                f32 light[3];
                height_fog_light(p, dir, light);
                ++compared;
                through += t > 0.5f;
                i32 moved = 0;
                for (u32 c = 0; c < 3; ++c) {
                    const size_t i = ((size_t)y * kFogW + x) * 4 + c;
                    if (unfogged) unchanged_wrong += !fog_byte_matches(off[i], unfogged[c], 1.0f, 0.0f, c);
                    const f32 want = lit_pixel_linear(off, kFogW, x, y, c) * t + light[c] * (1.0f - t);
                    f32 diff = 0.0f;
                    if (!fog_byte_matches(px[i], want, 0.0f, 0.02f, c, &diff) && wrong++ < 3)
                        ADD_FAILURE() << "sky at " << x << "," << y << " channel " << c << ": want " << want << ", got "
                                      << lit_pixel_linear(px, kFogW, x, y, c) << " (t " << t << ")";
                    worst = std::max(worst, diff);
                    moved = std::max(moved, abs((i32)px[i] - (i32)off[i]));
                }
                fogged += moved > 24;
            }
        EXPECT_EQ(wrong, 0u) << "worst " << worst << " sRGB steps over " << compared << " sky pixels";
        EXPECT_EQ(unchanged_wrong, 0u) << "the sky without fog";
        EXPECT_GT(compared, kFogW * kFogH / 8);
        EXPECT_GT(fogged, compared / 2) << "the fog must show";
        EXPECT_GT(through, compared / 8) << "the sky must show through the fog where its rays climb";
        renderer_remove_feature(&r->features, renderer_find_feature(&r->features, HEIGHT_FOG_FEATURE_NAME));
        EXPECT_EQ(read(), off);
        return px;
    }

    Camera camera;
    LitScene scene;
    GpuTexture cube = {};  // the skybox's environment, when a test draws one
    u32 atmosphere = 0;    // start with the atmosphere's sky
};

struct DistanceCase {
    const char* name;
    RendererFogMode mode;
    f32 color;  // sRGB grey
    f32 density, start, end;
};

struct FogConfig {
    u32 samples;
    u32 gbuffer;
};

class FogModes : public FogFrame, public testing::WithParamInterface<FogConfig> {};

TEST_P(FogModes, DistanceFogAttenuatesTheLitSceneByItsModel) {
    start(GetParam().samples, 0, GetParam().gbuffer);
    const DistanceCase cases[] = {
        {"exponential, black", RENDERER_FOG_EXP, 0.0f, 0.09f, 0.0f, 0.0f},
        {"squared exponential, grey, from 3 units", RENDERER_FOG_EXP2, 0.5f, 0.08f, 3.0f, 0.0f},
        {"linear, grey, 4 to 14", RENDERER_FOG_LINEAR, 0.4f, 0.0f, 4.0f, 14.0f},
    };
    const std::vector<u8> clear = read();
    for (const DistanceCase& c : cases) {
        RendererFogDesc f = {};
        f.mode = c.mode;
        f.color = ColorF32{c.color, c.color, c.color, 1.0f};
        f.density = c.density;
        f.start = c.start;
        f.end = c.end;
        renderer_set_fog(r, &f);
        const std::vector<u8> px = read();
        EXPECT_EQ(block().mode, (u32)c.mode) << c.name;
        const f32 g = lit_srgb_to_linear(c.color), fog[3] = {g, g, g};
        expect_fogged(px, fog, [&](f32 d, vec3) {
            const f32 past = fmaxf(d - c.start, 0.0f);
            if (c.mode == RENDERER_FOG_EXP) return expf(-c.density * past);
            if (c.mode == RENDERER_FOG_EXP2) return expf(-(c.density * past) * (c.density * past));
            return fminf(fmaxf((c.end - d) / (c.end - c.start), 0.0f), 1.0f);
        }, 2.0f, 0.0f, c.name);
        EXPECT_NE(px, clear) << c.name;
    }
    // Mode off gives the scene back.
    RendererFogDesc off = {};
    renderer_set_fog(r, &off);
    EXPECT_EQ(read(), clear);
}

TEST_P(FogModes, HeightFogOnTheGroundFollowsTheIntegral) {
    start(GetParam().samples, 1, GetParam().gbuffer);
    ASSERT_TRUE(renderer_height_fog_active(r));
    renderer_height_fog_set_enabled(r, 0);
    const std::vector<u8> clear = read();
    renderer_height_fog_set_enabled(r, 1);
    HeightFogParams p;
    renderer_get_height_fog_params(&p, r);
    p.density = 0.25f;
    p.base_height = -0.8f;  // below the ground's top: the camera's rays cross the dense layer
    p.height_falloff = 0.9f;
    p.albedo = ColorF32{0.6f, 0.6f, 0.6f, 1.0f};
    p.anisotropy = 0.5f;  // more light toward the sun than away from it
    p.max_opacity = 0.9f;
    renderer_set_height_fog_params(r, &p);
    const std::vector<u8> px = read();
    EXPECT_EQ(block().mode, RENDERER_FOG_HEIGHT);
    EXPECT_EQ(block().volume, 0u);
    // The per-pixel fog scatters the unshadowed sun and the ambient light, as the volume does.
    expect_fogged_by(px, [&](vec3 dir, f32 out[3]) { height_fog_light(p, dir, out); }, [&](f32 d, vec3 dir) {
        const f32 s = fminf(d, p.max_distance) - p.start_distance;
        return fmaxf(1.0f - p.max_opacity, expf(-height_fog_optical_depth(&p, camera.pos.y, dir.y, s)));
    }, 0.0f, 0.02f, "height fog", &clear);

    // Disabled, the scene is as without fog.
    renderer_height_fog_set_enabled(r, 0);
    EXPECT_FALSE(renderer_height_fog_active(r));
    const std::vector<u8> off = read();
    EXPECT_EQ(block().mode, 0u);
    const f32 none[3] = {0, 0, 0};
    expect_fogged(off, none, [](f32, vec3) { return 1.0f; }, 2.0f, 0.0f, "height fog disabled");
}

TEST_P(FogModes, TheFogKeepsItsColourAcrossQuality) {
    // The per-pixel integral (qualities 0 and 1) and the froxel volume (2 and 3) are one model: the
    // same fog gives the same colour on every ground, box and sky pixel, only in more or less
    // detail: a fog over the whole view, a thin layer whose base is 1 m up (the sky near the
    // horizon looks along it, the sky below the horizon, past the ground's edge, down through it),
    // and fogs whose light is strongly directional.
    struct Medium {
        const char* what;
        f32 density, base_height, height_falloff, anisotropy;
        b32 shows;  // a fog thick enough to show on most of the picture
    };
    const Medium media[] = {
        {"thick", 0.2f, -0.5f, 0.4f, 0.3f, 1},
        {"thin, its base 1 m up", 0.1f, 1.0f, 2.0f, 0.3f, 0},
        {"scattering strongly forward", 0.2f, -0.5f, 0.4f, 0.9f, 0},
        {"scattering strongly back", 0.2f, -0.5f, 0.4f, -0.9f, 0},
    };
    start(GetParam().samples, 1, GetParam().gbuffer);
    const b32 skybox = !GetParam().gbuffer;  // the G-buffer frame draws no default skybox
    if (skybox) sky_on();
    renderer_height_fog_set_enabled(r, 0);
    const std::vector<u8> clear = read();
    for (const Medium& m : media) {
        SCOPED_TRACE(m.what);
        renderer_height_fog_set_enabled(r, 1);
        HeightFogParams p;
        renderer_get_height_fog_params(&p, r);
        p.density = m.density;
        p.base_height = m.base_height;
        p.height_falloff = m.height_falloff;
        p.albedo = ColorF32{0.9f, 0.95f, 1.0f, 1.0f};
        p.anisotropy = m.anisotropy;
        renderer_set_height_fog_params(r, &p);
        renderer_set_quality(r, 1);
        const std::vector<u8> low = read();
        EXPECT_EQ(block().volume, 0u);
        auto expect_as_low = [&](const std::vector<u8>& px, u32 quality) {
            u32 compared = 0, apart = 0, fogged = 0, sky = 0, sky_apart = 0, sky_fogged = 0;
            i32 worst = 0, sky_worst = 0;
            for (u32 y = 0; y < kFogH; ++y)
                for (u32 x = 0; x < kFogW; ++x) {
                    const LitScene::Expect e = scene.expect(camera, x, y, kFogW, kFogH);
                    if (!e.hit) {
                        // The skybox through the same fog, its rays climbing out of it (or the clear
                        // colour, which no fog reaches).
                        const size_t i = ((size_t)y * kFogW + x) * 4;
                        i32 most = 0, moved = 0;
                        for (u32 c = 0; c < 3; ++c) {
                            most = std::max(most, abs((i32)low[i + c] - (i32)px[i + c]));
                            moved = std::max(moved, abs((i32)low[i + c] - (i32)clear[i + c]));
                        }
                        ++sky;
                        sky_worst = std::max(sky_worst, most);
                        sky_apart += most > 8;
                        sky_fogged += moved > 24;
                        continue;
                    }
                    if (!e.interior) continue;
                    ++compared;
                    i32 most = 0, moved = 0;
                    for (u32 c = 0; c < 3; ++c) {
                        const size_t i = ((size_t)y * kFogW + x) * 4 + c;
                        most = std::max(most, abs((i32)low[i] - (i32)px[i]));
                        moved = std::max(moved, abs((i32)low[i] - (i32)clear[i]));
                    }
                    worst = std::max(worst, most);
                    apart += most > 8;
                    fogged += moved > 24;
                }
            EXPECT_EQ(apart, 0u) << "quality " << quality << ": worst " << worst << " sRGB steps over " << compared << " pixels";
            EXPECT_EQ(sky_apart, 0u) << "quality " << quality << ": worst " << sky_worst << " sRGB steps over " << sky << " sky pixels";
            if (skybox && m.shows) {
                EXPECT_GT(sky_fogged, sky / 2) << "the fog must show on the sky";
            }
            EXPECT_GT(sky, kFogW * kFogH / 8);
            if (m.shows) {
                EXPECT_GT(fogged, compared / 2) << "the fog must show";
            }
            EXPECT_GT(compared, kFogW * kFogH / 4);
        };
        volume_on(3);
        expect_as_low(read(), 3);
        volume_on(2);
        expect_as_low(read(), 2);
        renderer_set_quality(r, 0);
        const std::vector<u8> lowest = read();
        EXPECT_EQ(block().volume, 0u);
        expect_as_low(lowest, 0);
    }
}

TEST_P(FogModes, TheSkyIsSeenThroughTheFogAlongRaysThatLeaveIt) {
    if (GetParam().gbuffer) GTEST_SKIP() << "the G-buffer frame draws no default skybox";
    start(GetParam().samples, 1, GetParam().gbuffer);
    sky_on();
    const f32 blue[3] = {60.0f / 255.0f, 110.0f / 255.0f, 200.0f / 255.0f};
    const std::vector<u8> px = expect_sky_through_fog(blue, 5000.0f);
    if (GetParam().samples == 1) rendering_expect_reference(px, kFogW, kFogH, "fog_skybox");
    // A distance fog gathers in full before the sky: the open sky is the fog's colour.
    RendererFogDesc f = {};
    f.mode = RENDERER_FOG_EXP;
    f.color = ColorF32{0.7f, 0.6f, 0.5f, 1.0f};
    f.density = 0.05f;
    renderer_set_fog(r, &f);
    const std::vector<u8> distance = read();
    u32 open = 0, wrong = 0;
    for (u32 y = 0; y < kFogH; ++y)
        for (u32 x = 0; x < kFogW; ++x) {
            if (!open_sky(x, y)) continue;
            ++open;
            const f32 want[3] = {lit_srgb_to_linear(0.7f), lit_srgb_to_linear(0.6f), lit_srgb_to_linear(0.5f)};
            for (u32 c = 0; c < 3; ++c) wrong += !fog_byte_matches(distance[((size_t)y * kFogW + x) * 4 + c], want[c], 1.0f, 0.0f, c);
        }
    EXPECT_GT(open, kFogW * kFogH / 8);
    EXPECT_EQ(wrong, 0u) << "open sky channels off the distance fog's colour";
}

// The stylized sky and the atmosphere's sky through the same fog, by the same model.
class FogSkies : public FogFrame, public testing::WithParamInterface<const char*> {};

TEST_P(FogSkies, TheSkyIsSeenThroughTheFog) {
    const b32 stylized = strcmp(GetParam(), "stylized") == 0;
    atmosphere = !stylized;
    start(1, 1);
    StylizedSkyParams still;
    stylized_sky_params_defaults(&still);
    still.wind_speed = 0.0f;  // the clouds stay where they are from frame to frame
    if (stylized) {
        ASSERT_NE(renderer_stylized_sky_add(r, &r->allocator, &still), 0u);
    }
    frames_until_ready(lit_frame_desc(&camera));
    const std::vector<u8> px = expect_sky_through_fog(nullptr, INFINITY);
    rendering_expect_reference(px, kFogW, kFogH, stylized ? "fog_stylized_sky" : "fog_atmosphere");
}

INSTANTIATE_TEST_SUITE_P(Frame, FogSkies, testing::Values("stylized", "atmosphere"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_P(FogModes, ThroughTheVolumeAConstantSlabAttenuatesByItsDepth) {
    start(GetParam().samples, 1, GetParam().gbuffer);
    HeightFogParams p;
    renderer_get_height_fog_params(&p, r);
    p.density = 0.08f;
    p.base_height = 100.0f;  // the whole scene lies inside the dense layer: a constant density
    p.albedo = ColorF32{0.0f, 0.0f, 0.0f, 1.0f};  // nothing scattered in: the surface alone, dimmed
    p.volume_distance = 40.0f;
    renderer_set_height_fog_params(r, &p);
    volume_on(2);
    const HeightFogState* s = renderer_height_fog_state(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->volume.slices, 64u);
    const std::vector<u8> px = read();
    EXPECT_EQ(block().mode, RENDERER_FOG_HEIGHT);
    // The volume's entry in the 3D table (the first 3D texture a process makes takes entry 0).
    EXPECT_EQ(block().volume_idx, gpu_get_texture_3d_srv_index(s->volume.volume));
    const f32 none[3] = {0, 0, 0};
    expect_fogged(px, none, [&](f32 d, vec3) { return expf(-p.density * d); }, 2.0f, 0.0f, "constant slab");
}

TEST_P(FogModes, ThroughTheVolumeHeightFogOnTheGroundFollowsTheIntegral) {
    start(GetParam().samples, 1, GetParam().gbuffer);
    renderer_height_fog_set_enabled(r, 0);
    const std::vector<u8> clear = read();
    renderer_height_fog_set_enabled(r, 1);
    HeightFogParams p;
    renderer_get_height_fog_params(&p, r);
    p.density = 0.25f;
    p.base_height = -0.8f;
    p.height_falloff = 0.9f;
    p.albedo = ColorF32{0.0f, 0.0f, 0.0f, 1.0f};
    p.max_opacity = 0.9f;
    p.volume_distance = 12.0f;  // the far ground lies past the volume: the integral continues it
    renderer_set_height_fog_params(r, &p);
    volume_on(3);
    EXPECT_EQ(renderer_height_fog_state(r)->volume.slices, 128u);
    // At this small output a froxel of 8 pixels spans 0.8 units of height on the far ground,
    // where the density halves every 0.8 units: froxels of 4 pixels follow it within 2 %.
    renderer_height_fog_set_volume_resolution(r, 4, 128);
    ASSERT_TRUE(frames_until_holds(lit_frame_desc(&camera), [&] { return renderer_height_fog_state(r)->volume.has_run; }))
        << "the froxel pass never ran";
    const std::vector<u8> px = read();
    const f32 none[3] = {0, 0, 0};
    expect_fogged(px, none, [&](f32 d, vec3 dir) {
        const f32 s = fminf(d, p.max_distance) - p.start_distance;
        return fmaxf(1.0f - p.max_opacity, expf(-height_fog_optical_depth(&p, camera.pos.y, dir.y, s)));
    }, 0.0f, 0.025f, "height fog through the volume", &clear);  // 2 %, and half an output step at these dark greys
}

TEST_P(FogModes, TheVolumeScattersTheSunTowardTheEye) {
    start(GetParam().samples, 1, GetParam().gbuffer);
    HeightFogParams p;
    renderer_get_height_fog_params(&p, r);
    p.density = 0.06f;
    p.base_height = 100.0f;
    p.albedo = ColorF32{0.0f, 0.0f, 0.0f, 1.0f};
    renderer_set_height_fog_params(r, &p);
    volume_on(2);
    const std::vector<u8> dark = read();
    p.albedo = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
    p.anisotropy = 0.6f;
    renderer_set_height_fog_params(r, &p);
    const std::vector<u8> lit = read();
    // The in-scattered light only adds: no pixel darker, the shapes and the ground brighter (the
    // sky is the clear colour, which no fog reaches).
    u32 brighter = 0, darker = 0;
    for (size_t i = 0; i < lit.size(); i += 4) {
        const i32 a = dark[i] + dark[i + 1] + dark[i + 2], b = lit[i] + lit[i + 1] + lit[i + 2];
        if (b > a + 3) ++brighter;
        if (b + 3 < a) ++darker;
    }
    EXPECT_EQ(darker, 0u);
    EXPECT_GT(brighter, kFogW * kFogH / 3);
    if (GetParam().samples == 1 && !GetParam().gbuffer) rendering_expect_reference(lit, kFogW, kFogH, "fog_volume_sun");
}

TEST_P(FogModes, TheShadowedAirScattersNoSun) {
    // A roof above the camera, out of its view, shades the air over the left of the scene.
    scene.shapes.push_back(LitShape{0, vec3{-4.0f, 4.0f, 2.5f}, vec3{4.0f, 0.05f, 5.5f}, {0.5f, 0.5f, 0.5f}, 0.0f, 0.3f});
    start(GetParam().samples, 1, GetParam().gbuffer, 1);
    RendererDirectionalLight sun = {};
    for (u32 c = 0; c < 3; ++c) {
        sun.direction[c] = LitScene::kLightDirection[c];
        sun.color[c] = 1.0f;
    }
    sun.intensity = LitScene::kLightIntensity;
    sun.cast_shadows = 1;
    renderer_set_directional_lights(r, &sun, 1);
    for (u64 instance : scene.instances) renderer_set_instance_cast_shadows(r, instance, 1);
    HeightFogParams p;
    renderer_get_height_fog_params(&p, r);
    p.density = 0.2f;
    p.base_height = 100.0f;
    volume_on(3);
    // The sun's in-scattered light: the frame with a white albedo less the frame with a black one.
    auto scattered = [&]() {
        p.albedo = ColorF32{0.0f, 0.0f, 0.0f, 1.0f};
        renderer_set_height_fog_params(r, &p);
        const std::vector<u8> dark = read();
        p.albedo = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
        renderer_set_height_fog_params(r, &p);
        const std::vector<u8> lit = read();
        std::vector<f32> out(lit.size() / 4);
        for (size_t i = 0; i < out.size(); ++i) out[i] = lit_pixel_linear(lit, kFogW, (u32)(i % kFogW), (u32)(i / kFogW), 1) -
                                                        lit_pixel_linear(dark, kFogW, (u32)(i % kFogW), (u32)(i / kFogW), 1);
        return out;
    };
    const std::vector<f32> shadowed = scattered();
    // With the temporal jitter and the history of a still camera the frame settles where the
    // froxel centres put it: the history is read back where each froxel lay.
    const std::vector<u8> centred = read();
    renderer_height_fog_set_temporal(r, 1);
    for (u32 i = 0; i < 30; ++i) read();
    EXPECT_TRUE(renderer_height_fog_state(r)->volume.history_valid);
    const std::vector<u8> settled = read();
    u32 apart = 0;
    for (u32 i = 0; i < kFogW * kFogH; ++i) {
        const f32 a = lit_pixel_linear(centred, kFogW, i % kFogW, i / kFogW, 1), b = lit_pixel_linear(settled, kFogW, i % kFogW, i / kFogW, 1);
        apart += fabsf(a - b) > 0.01f + 0.05f * a;
    }
    EXPECT_LT(apart, kFogW * kFogH / 100);
    renderer_height_fog_set_temporal(r, 0);
    renderer_set_shadows_enabled(r, 0);
    const std::vector<f32> open = scattered();
    // The roof and the shapes shade the air below them: rays through it gather less light (linear
    // green). No ray gathers more with the shadows on.
    u32 less = 0, more = 0;
    for (size_t i = 0; i < open.size(); ++i) {
        if (shadowed[i] + 0.01f < open[i]) ++less;
        if (shadowed[i] > open[i] + 0.01f) ++more;
    }
    EXPECT_GT(less, kFogW * kFogH / 20);
    EXPECT_EQ(more, 0u);
}

INSTANTIATE_TEST_SUITE_P(Frame, FogModes, testing::Values(FogConfig{1, 0}, FogConfig{4, 0}, FogConfig{1, 1}),
                         [](const testing::TestParamInfo<FogConfig>& i) {
                             return std::string(i.param.gbuffer ? "Gbuffer" : "Plain") + std::to_string(i.param.samples) + "x";
                         });

TEST_F(FogFrame, OneFogFeatureHoldsTheSlot) {
    start(1);
    EXPECT_EQ(renderer_find_feature(&r->features, HEIGHT_FOG_FEATURE_NAME), 0u) << "off unless the init desc asks";
    HeightFogParams p, want;
    height_fog_params_default(&want);
    renderer_get_height_fog_params(&p, r);
    EXPECT_EQ(memcmp(&p, &want, sizeof p), 0) << "the defaults without the feature";
    EXPECT_FLOAT_EQ(renderer_height_fog_transmittance(r, 0.0f, vec3{1, 0, 0}), 1.0f);

    RendererFogDesc f = {};
    f.mode = RENDERER_FOG_EXP;
    f.density = 0.5f;
    renderer_set_fog(r, &f);
    EXPECT_NE(renderer_find_feature(&r->features, FOG_FEATURE_NAME), 0u) << "registered on first use";

    // The height fog takes the slot over; the distance fog then changes nothing.
    const RendererFeatureHandle h = renderer_height_fog_add(r, &r->allocator, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(renderer_find_feature(&r->features, FOG_FEATURE_NAME), 0u);
    renderer_get_height_fog_params(&p, r);
    EXPECT_EQ(memcmp(&p, &want, sizeof p), 0) << "null params: the defaults";
    renderer_set_fog(r, &f);
    EXPECT_EQ(renderer_find_feature(&r->features, FOG_FEATURE_NAME), 0u);
    read();
    EXPECT_EQ(block().mode, RENDERER_FOG_HEIGHT);
    EXPECT_FLOAT_EQ(block().density, want.density);
    EXPECT_LT(renderer_height_fog_transmittance(r, 0.0f, vec3{1, 0, 0}), 1.0f);

    // Once the height fog is gone, the next call registers the distance fog again.
    renderer_remove_feature(&r->features, h);
    EXPECT_FALSE(renderer_height_fog_active(r));
    read();
    EXPECT_EQ(block().mode, 0u) << "a removed fog leaves no fog behind";
    renderer_set_fog(r, &f);
    EXPECT_NE(renderer_find_feature(&r->features, FOG_FEATURE_NAME), 0u);
    read();
    EXPECT_EQ(block().mode, (u32)RENDERER_FOG_EXP);
    EXPECT_FLOAT_EQ(block().density, 0.5f);
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, FOG_FEATURE_NAME));
    read();
    EXPECT_EQ(block().mode, 0u);
}

// The grid follows the output size and the quality; a rebuild to the same grid keeps the textures.
class FogVolumeGrid : public RendererOutputTest {
protected:
    FogVolumeGrid() : RendererOutputTest(1920, 1080) {}
};

TEST_F(FogVolumeGrid, QualityPicksTheFroxelGrid) {
    RendererInitDesc d = desc();
    d.fog_enabled = 1;
    start(d);
    const RendererFeatureHandle h = renderer_find_feature(&r->features, HEIGHT_FOG_FEATURE_NAME);
    ASSERT_NE(h, 0u);
    auto output = [&] { return renderer_feature_slot(&r->features, h)->outputs[0]; };
    EXPECT_STREQ(output().name, FOG_VOLUME_OUTPUT);
    struct Case {
        u32 quality;
        u32 grid[3];
    };
    const Case cases[] = {{1, {0, 0, 0}}, {3, {240, 135, 128}}, {2, {240, 135, 64}}, {0, {0, 0, 0}}};
    for (const Case& c : cases) {
        renderer_set_quality(r, c.quality);
        const HeightFogState* s = renderer_height_fog_state(r);
        EXPECT_EQ(s->volume.width, c.grid[0]) << c.quality;
        EXPECT_EQ(s->volume.height, c.grid[1]) << c.quality;
        EXPECT_EQ(s->volume.slices, c.grid[2]) << c.quality;
        EXPECT_EQ(output().value, gpu_texture_id(renderer_height_fog_volume(r))) << c.quality;
        EXPECT_EQ(output().value == 0, c.grid[0] == 0) << c.quality << ": published as 0 without a volume";
        EXPECT_FALSE(s->volume.has_run) << c.quality;
    }
    renderer_set_quality(r, 2);
    const GpuTexture volume = renderer_height_fog_volume(r);
    renderer_height_fog_set_volume_resolution(r, 8, 64);
    EXPECT_EQ(gpu_texture_id(renderer_height_fog_volume(r)), gpu_texture_id(volume)) << "the same grid: kept";
    renderer_height_fog_set_volume_resolution(r, 16, 32);
    EXPECT_EQ(renderer_height_fog_state(r)->volume.width, 120u);
    EXPECT_EQ(renderer_height_fog_state(r)->volume.slices, 32u);
    renderer_height_fog_set_volume_resolution(r, 0, 32);
    EXPECT_EQ(renderer_height_fog_volume(r).generation, 0u) << "no tile size: no volume";
}

}  // namespace
