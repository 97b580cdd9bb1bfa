// Light components through the game's frame path: each light kind from its component (with
// the scene settings' ambient light) on a lit plane, drawn by the renderer's own frame into an
// sRGB output and compared pixel by pixel with the standard lit model evaluated on the CPU; and
// the same components stored in a cooked scene, loaded and drawn.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_plane.h"
#include "tests/qv/engine/scene/scene_test_chunks.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"
#include "tests/support/lavapipe.h"

namespace {

// The output texture, the camera matrices and the pixel loop in expect_frame() all use this size
// and have to agree.
constexpr u32 kW = 160, kH = 90;
constexpr f32 kPi = 3.14159265f;

// The clustered lights' compute pipelines compile in the background like the renderer's.
b32 lights_ready(const ClusterLightsGpu* c) {
    // The first pipeline that isn't ready makes the answer 0; wait_ready() keeps calling until all
    // three are.
    const GpuComputePipeline p[3] = {c->bounds_pipeline, c->assign_pipeline, c->depth_range_pipeline};
    for (const GpuComputePipeline& k : p)
        if (gpu_compute_pipeline_status(k) != GPU_PIPELINE_READY) return 0;
    return 1;
}

// One case drives both sides of the comparison: apply() turns it into components and
// expect_linear() into expected colours. The colours, radii, angles and intensities are written
// out in both, so a change in one needs the same change in the other.
struct LightCase {
    const char* name;
    b32 directional, point, spot;
    f32 ambient;
};

// A test calls build() and wait_ready() once, then sets its lights, ticks, draws and passes the
// pixels to expect_frame(). The expected colours come from the same camera and exposure as the
// drawn frame.
class BridgeLitPlaneGpu : public BridgeGpu {
protected:
    // The output stores sRGB bytes, which is why expect_frame() encodes its linear colours before
    // it compares them.
    BridgeLitPlaneGpu() : BridgeGpu(kW, kH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}

    void build() {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 16;
        d.max_submeshes = 8;
        d.max_lights = 8;
        start_bridge(d);
        scene = ecs_scene_ids(w);
        EcsRendererSpawnDesc sd = {};
        sd.submesh = LitPlane::submesh(r);
        // A clone, so that the colour and smoothness set below don't alter the renderer's default
        // material.
        const u64 m = renderer_clone_material(&r->materials, r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
        const ColorF32 color = {LitPlane::kGround[0], LitPlane::kGround[1], LitPlane::kGround[2], 1.0f};
        material_set_color4(&r->materials, m, "color", &color);
        material_set_float(&r->materials, m, "metallic", 0.0f);
        material_set_float(&r->materials, m, "smoothness", LitPlane::kSmoothness);
        sd.material = m;
        sd.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_renderer_spawn(w, r, &sd);
        // The expected side reads exposure_multiplier back from the renderer and doesn't assume a
        // value for this setting.
        renderer_set_exposure_ev100(r, 0.0f);
        CameraDesc cd = {};
        // The view looks about 40.6 degrees down (6 down for 7 forward), more than half of the 60
        // degree field of view, so even the top row of pixels hits the plane.
        cd.position = vec3{0.0f, 6.0f, 6.0f};
        cd.target = vec3{0.0f, 0.0f, -1.0f};
        cd.fov = 60.0f;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kW, kH);
        // Entities of the lights (placed now, switched per case).
        sun = ecs_new_entity(w);
        lamp = ecs_new_entity(w);
        settings = ecs_new_entity(w);
        // The sun travels down and towards -Z: +Z turned by 135 degrees about X.
        const f32 a = 0.5f * 135.0f * kPi / 180.0f;
        // `a` is half of 135 degrees, as a quaternion needs. Turning +Z by it gives (0, -sin 135,
        // cos 135), about (0, -0.707, -0.707), the direction that expect_linear() writes out.
        const WorldTransform sun_at = {{0, 10, 0}, {sinf(a), 0, 0, cosf(a)}, {1, 1, 1}};
        ecs_set(w, sun, ids.world, &sun_at);
        // The lamp hangs above the plane facing down (+Z turned by 90 degrees about X).
        const f32 h = sqrtf(0.5f);
        // The quarter turn about X takes +Z to -Y, which is the spot direction {0, -1, 0} on the
        // expected side.
        const WorldTransform lamp_at = {{0.5f, 1.5f, -0.5f}, {h, 0, 0, h}, {1, 1, 1}};
        ecs_set(w, lamp, ids.world, &lamp_at);
    }

    // Switches the three fixed entities from one case to the next. The sun keeps its component and
    // is turned off by intensity 0, while the lamp's components are removed and set again, since
    // it changes between a point and a spot light.
    void apply(const LightCase& c) {
        const EcsDirectionalLight sun_light = {{1.0f, 0.9f, 0.7f, 1}, c.directional ? 2.0f : 0.0f, 0, 0, 0, 0, 0};
        ecs_set(w, sun, scene.directional_light, &sun_light);
        // The instance made for the previous case goes as well, so the next light component starts
        // on an entity that holds no renderer light. The ecs_has() tests cover the first case,
        // when there is nothing to remove.
        if (ecs_has(w, lamp, ids.local_light_instance)) ecs_remove(w, lamp, ids.local_light_instance);
        if (ecs_has(w, lamp, scene.point_light)) ecs_remove(w, lamp, scene.point_light);
        if (ecs_has(w, lamp, scene.spot_light)) ecs_remove(w, lamp, scene.spot_light);
        if (c.point) {
            const EcsPointLight p = {{0.9f, 0.5f, 1.0f, 1}, 4.0f, 3.0f};
            ecs_set(w, lamp, scene.point_light, &p);
        }
        if (c.spot) {
            const EcsSpotLight s = {{1.0f, 0.8f, 0.4f, 1}, 5.0f, 4.0f, 40.0f, 20.0f};
            ecs_set(w, lamp, scene.spot_light, &s);
        }
        EcsSceneSettings st = {};
        st.ambient_color = {0.6f, 0.7f, 0.9f, 1};
        st.ambient_intensity = c.ambient;
        ecs_set(w, settings, scene.scene_settings, &st);
    }

    // The lit model at a point of the plane, from what the components say.
    void expect_linear(const vec3& p, const LightCase& c, f32 out[3]) const {
        const StandardShadeInput in = LitPlane::shade_input(camera, p);
        const f32 exposure = r->exposure_multiplier;
        StandardSceneParams s = {};
        memcpy(s.camera_position, &camera.pos, 12);
        const f32 ambient[3] = {0.6f, 0.7f, 0.9f};
        // Component colours are sRGB values, while the lit model works in linear light. The sun's
        // colour below is converted in the same way.
        for (u32 k = 0; k < 3; ++k) s.ambient_color[k] = lit_srgb_to_linear(ambient[k]);
        // The ambient light is scaled by the exposure alone. The sun's intensity below is also
        // divided by pi, so 2 becomes about 0.637 times the exposure.
        s.ambient_intensity = c.ambient * exposure;
        if (c.directional) {
            const f32 sun_color[3] = {1.0f, 0.9f, 0.7f};
            const f32 a = 135.0f * kPi / 180.0f;
            const f32 dir[3] = {0.0f, -sinf(a), cosf(a)};
            s.light_count = 1;
            for (u32 k = 0; k < 3; ++k) {
                s.lights[0].direction[k] = dir[k];
                s.lights[0].color[k] = lit_srgb_to_linear(sun_color[k]);
            }
            s.lights[0].intensity = 2.0f * exposure / kPi;
        }
        // This writes `out` from the ambient light and the sun. It has to come before
        // add_local_light(), which adds to what is already there.
        standard_lit_shade(&in, &s, out);
        if (!c.point && !c.spot) return;
        RendererLocalLightDesc d = {};
        d.position = vec3{0.5f, 1.5f, -0.5f};
        // Radius, colour and intensity repeat the lamp's values in apply(). One description is
        // built, and the spot's values win if a case sets both flags.
        d.radius = c.spot ? 5.0f : 4.0f;
        d.color = c.spot ? vec3{1.0f, 0.8f, 0.4f} : vec3{0.9f, 0.5f, 1.0f};
        d.intensity = c.spot ? 4.0f : 3.0f;
        if (c.spot) {
            d.direction = vec3{0, -1, 0};
            d.cone_outer = 40.0f * kPi / 180.0f;
            d.cone_inner = 20.0f * kPi / 180.0f;
        }
        add_local_light(p, d, out);
    }
    // Adds what one local light gives the plane at p.
    void add_local_light(const vec3& p, const RendererLocalLightDesc& d, f32 out[3]) const {
        const StandardShadeInput in = LitPlane::shade_input(camera, p);
        // The description goes through the renderer's own conversion, so the expected light starts
        // from the same record that a light made from it would have.
        const ClusterLight l = renderer_local_light_record(&d);
        const f32 at[3] = {p.x, p.y, p.z};
        f32 to_light[3];
        // Gives the strength of the light at this point and the direction towards it. Beyond the
        // radius or outside the cone it isn't positive, and `out` then stays as it was.
        const f32 k = cluster_light_falloff(&l, at, to_light);
        if (k <= 0.0f) return;
        StandardSceneParams one = {};
        memcpy(one.camera_position, &camera.pos, 12);
        one.light_count = 1;
        for (u32 i = 0; i < 3; ++i) {
            // The model wants the direction in which light travels, so the vector towards the lamp
            // is negated. Seen from a single point, a local light then shades like a directional
            // one.
            one.lights[0].direction[i] = -to_light[i];
            one.lights[0].color[i] = l.color[i];
        }
        // intensity_scale is read from the running lights feature, so the expected value follows
        // the scale in use.
        one.lights[0].intensity = l.intensity * renderer_lights_state(r)->clusters.intensity_scale * k;
        f32 add[3];
        // `one` has no ambient light, so the result is this light's share alone. Adding shares is
        // valid because the colours are still linear here.
        standard_lit_shade(&in, &one, add);
        for (u32 i = 0; i < 3; ++i) out[i] += add[i];
    }

    // Frames until the pipelines and the clustered lights are ready.
    void wait_ready() {
        LightsFeature* f = renderer_lights_state(r);
        ASSERT_NE(f, nullptr);
        // The wait has a limit: if the pipelines never become ready, the assertion after the loop
        // fails and the test doesn't hang.
        const auto until = test_gpu_ready_deadline();
        while (!(renderer_pipelines_ready(r) && lights_ready(&f->clusters)) &&
               std::chrono::steady_clock::now() < until) {
            tick();
            frame_read(frame_desc());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(renderer_pipelines_ready(r) && lights_ready(&f->clusters));
    }

    // Compares a frame with the linear colour `want` gives each pixel's point of the plane: at
    // most 2/255 off anywhere, and some pixel's red above 30.
    template <typename F>
    void expect_frame(const std::vector<u8>& px, const char* name, F&& want_at) {
        u32 compared = 0, wrong = 0, brighter = 0;
        i32 worst = 0;
        for (u32 y = 0; y < kH; ++y)
            for (u32 x = 0; x < kW; ++x) {
                vec3 o, d;
                // Adding 0.5 aims the ray through the pixel's centre, where the rasteriser takes
                // its sample.
                camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, kW, kH, &o, &d);
                // A ray that is level or points upwards never meets the plane, and the division
                // below would give a meaningless point.
                ASSERT_LT(d.y, 0.0f);
                // Solves o.y + t * d.y = 0 for the plane y = 0. From the camera's height of 6, a
                // ray with d.y = -0.5 gives t = 12.
                const f32 t = -o.y / d.y;
                const vec3 p = {o.x + d.x * t, 0.0f, o.z + d.z * t};
                f32 want[3];
                want_at(p, want);
                ++compared;
                for (u32 k = 0; k < 3; ++k) {
                    const i32 byte = (i32)lroundf(lit_linear_to_srgb(want[k]) * 255.0f);
                    // Four bytes for each pixel, row by row: x = 3, y = 2 starts at (2 * 160 + 3)
                    // * 4 = 1292. Alpha is not compared.
                    const i32 got = px[(y * kW + x) * 4 + k];
                    const i32 diff = abs(got - byte);
                    if (diff > worst) worst = diff;
                    // Counts channels and not pixels, so one bad pixel can add up to 3.
                    if (diff > 2) ++wrong;
                    // Guards against an empty success: a black frame would match a black
                    // expectation on every pixel.
                    if (k == 0 && got > 30) ++brighter;
                }
            }
        EXPECT_EQ(wrong, 0u) << name << ": worst difference " << worst << "/255 over " << compared << " pixels";
        EXPECT_GT(brighter, 0u) << name << ": something is lit";
    }

    // The description points at the fixture's camera, so it must not outlive the fixture.
    RendererFrameDesc frame_desc() const {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_alpha = 1.0f;
        f.frame_time = 1.0f / 60.0f;
        return f;
    }

    EcsSceneIds scene = {};
    EcsEntity sun = 0, lamp = 0, settings = 0;
    Camera camera;
};

TEST_F(BridgeLitPlaneGpu, EachLightKindFromItsComponentShadesLikeTheModel) {
    build();
    wait_ready();
    const LightCase cases[] = {
        {"ambient", 0, 0, 0, 0.8f},
        {"directional", 1, 0, 0, 0.05f},
        {"point", 0, 1, 0, 0.05f},
        {"spot", 0, 0, 1, 0.05f},
    };
    for (const LightCase& c : cases) {
        // The cases share one world and renderer, so each also checks that the light of the case
        // before it is gone.
        apply(c);
        tick(3);  // components, then the light instance, then nothing left to do
        frame_read(frame_desc());  // the lights' depth range feeds the next frame
        const std::vector<u8> px = frame_read(frame_desc());
        expect_frame(px, c.name, [&](const vec3& p, f32 want[3]) { expect_linear(p, c, want); });
    }
}

// A scene chunk as its text is saved: a point light, a spot light facing down, the scene
// settings and a post-processing block that fades the picture to half.
const char* const kLitSceneText =
    "type EntityChunkBlobAsset\n"
    "version 23\n"
    "---\n"
    "entity 11\n"
    "component WorldTransform\n"
    "  position -1.5 1.5 -0.5\n"
    "  rotation\n    x 0\n    y 0\n    z 0\n    w 1\n"
    "  scale 1 1 1\n"
    "component EcsPointLight\n"
    "  color\n    r 0.9\n    g 0.5\n    b 1\n    a 1\n"
    "  radius 4\n"
    "  intensity 3\n"
    "component SceneEntityTag\n"
    "entity 12\n"
    "component WorldTransform\n"
    "  position 1.5 1.5 -0.5\n"
    "  rotation\n    x 0.70710678\n    y 0\n    z 0\n    w 0.70710678\n"
    "  scale 1 1 1\n"
    "component EcsSpotLight\n"
    "  color\n    r 1\n    g 0.8\n    b 0.4\n    a 1\n"
    "  radius 5\n"
    "  intensity 4\n"
    "  outer_angle_deg 40\n"
    "  inner_angle_deg 20\n"
    "component SceneEntityTag\n"
    "entity 13\n"
    "component EcsSceneSettings\n"
    "  ambient_color\n    r 0.6\n    g 0.7\n    b 0.9\n    a 1\n"
    "  ambient_intensity 0.05\n"
    "  max_shadow_distance 50\n"
    "  fog_mode RENDERER_FOG_OFF\n"
    "  shadow_filter SHADOW_FILTER_HARD\n"
    "component SceneEntityTag\n"
    "entity 14\n"
    "component EcsPostProcessing\n"
    "  exposure 1\n"
    "  tonemap_mode TONEMAP_NONE\n"
    "  color_filter\n    r 1\n    g 1\n    b 1\n    a 1\n"
    "  vignette_center 0.5 0.5\n"
    "  vignette_smoothness 0.2\n"
    "  bloom_clamp 65472\n"
    "  bloom_tint\n    r 1\n    g 1\n    b 1\n    a 1\n"
    "  fade 0.5\n"
    "component SceneEntityTag\n";

TEST_F(BridgeLitPlaneGpu, ACookedSceneOfLightsSettingsAndPostProcessingLoadsAndDraws) {
    // Done before the scene is cooked, because the text names its components, fields and
    // enumeration values and these have to be found by name.
    reflect_test_types_ready();
    // build() gives its sun and lamp transforms only. This test never calls apply(), so every
    // light and setting in the picture comes from the scene.
    build();
    wait_ready();
    asset_register_builtin_types(assets);
    TestLogCapture log;
    TestArena heap(QV_MB(4));
    u32 size = 0;
    void* chunk = scene_cook_text("scenes/lit/chunk_0.qvt", kLitSceneText, (u32)strlen(kLitSceneText), &size,
                                  &heap.allocator);
    ASSERT_NE(chunk, nullptr) << log.text();
    // The cooked chunk is copied into asset storage under the path that the scene's list names in
    // the next step.
    test_register(assets, "scenes/lit/chunk_0.qva", std::vector<u8>((u8*)chunk, (u8*)chunk + size),
                  "EntityChunkBlobAsset");
    test_register(assets, "scenes/lit.qva", test_scene_bytes({"scenes/lit/chunk_0.qva"}), "SceneBlobAsset");
    // Memory for the scene system, kept apart from `heap` so that it can be destroyed after the
    // world at the end of the test.
    Arena* arena = arena_create(QV_MB(16), QV_KB(64), __FILE__, __LINE__);
    Allocator scene_allocator = {};
    arena_allocator(&scene_allocator, arena);
    SceneSystem scenes = {};
    scene_init(&scenes, w, assets, &scene_allocator);
    ASSERT_EQ(scene_load(&scenes, "scenes/lit.qva"), 0u);
    EXPECT_TRUE(log.has(LOG_INFO, "scene", "scene loaded: 4 entities")) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();

    tick(3);
    // Exactly one of each, which also shows that the fixture's own entities carry no light.
    EXPECT_EQ(ecs_component_entity_count(w, scene.point_light), 1u);
    EXPECT_EQ(ecs_component_entity_count(w, scene.spot_light), 1u);
    EXPECT_EQ(ecs_component_entity_count(w, ids.local_light_instance), 2u) << "both lights reached the renderer";
    EXPECT_EQ(r->settings->ambient_intensity, 0.05f);
    // The number in the text's "entity 13" line, the one with the scene settings. Entity ids are
    // given out at load time, so the lookup has to go through the stable id.
    const u64 sid = 13;
    EcsEntity stage = 0;
    scene_find_by_stable_id(&scenes, &sid, &stage, 1, &heap.allocator);
    const EcsSceneSettings* stored = get<EcsSceneSettings>(stage, scene.scene_settings);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->ambient_color.b, 0.9f);
    EXPECT_EQ(stored->max_shadow_distance, 50.0f);
    EXPECT_EQ(stored->shadow_filter, SHADOW_FILTER_HARD) << "enumerations are read by name";
    EXPECT_EQ(renderer_get_post_processing(r)->fade, 0.5f);
    EXPECT_EQ(renderer_get_post_processing(r)->bloom_clamp, 65472.0f);

    frame_read(frame_desc());  // the lights' depth range feeds the next frame
    const std::vector<u8> px = frame_read(frame_desc());
    // All light flags are off, so expect_linear() gives the ambient light alone and returns before
    // its local-light part; the scene's two lights are added separately.
    const LightCase ambient = {"the scene's ambient", 0, 0, 0, 0.05f};
    // Both descriptions repeat the numbers of entities 11 and 12 in kLitSceneText and have to be
    // changed along with the text.
    RendererLocalLightDesc point = {};
    point.position = vec3{-1.5f, 1.5f, -0.5f};
    point.radius = 4.0f;
    point.color = vec3{0.9f, 0.5f, 1.0f};
    point.intensity = 3.0f;
    RendererLocalLightDesc spot = {};
    spot.position = vec3{1.5f, 1.5f, -0.5f};
    spot.radius = 5.0f;
    spot.color = vec3{1.0f, 0.8f, 0.4f};
    spot.intensity = 4.0f;
    // The text turns the spot by 0.70710678 about X and in w, a quarter turn that takes +Z to -Y.
    spot.direction = vec3{0, -1, 0};
    spot.cone_outer = 40.0f * kPi / 180.0f;
    spot.cone_inner = 20.0f * kPi / 180.0f;
    expect_frame(px, "the cooked scene", [&](const vec3& p, f32 want[3]) {
        expect_linear(p, ambient, want);
        add_local_light(p, point, want);
        add_local_light(p, spot, want);
        // The fade scales the finished sum, after all lights and before the sRGB encoding. A
        // linear 0.4 becomes 0.2, whereas halving the encoded byte would give another colour.
        for (u32 k = 0; k < 3; ++k) want[k] *= 0.5f;  // the scene's fade
    });

    scene_shutdown(&scenes);
    for (u32 i = 0; i < scenes.slots.length; ++i) scene_slot_release(&scenes.slots.items[i]);
    scene_slot_release(&scenes.none_slot);
    ecs_world_destroy(w);  // before the scene's memory goes
    // The fixture's pointer must not go on naming a world that no longer exists.
    w = nullptr;
    arena_destroy(arena);
}

}  // namespace
