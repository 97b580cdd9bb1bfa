// Reflection-capture volumes and the scene settings' fog through the bridge's systems: one probe
// of the captures feature per entity, created, updated and released with it; the render lists as
// the captures' lists; nothing at all without the feature; a probe entity lighting a mirror
// sphere in the renderer's frame; the fog fields reaching the distance fog (and leaving the
// height fog alone).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/ecs/renderer/world_transform_at.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_plane.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "tests/support/lavapipe.h"

namespace {

class BridgeProbesGpu : public BridgeGpu {
protected:
    BridgeProbesGpu() : BridgeGpu(kOutputWidth, kOutputHeight, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}

    // The bridge with the captures feature (faces of `size` pixels, four probes) or without it.
    void start_probes(b32 feature, u32 size = 16, u32 fog_enabled = 0) {
        RendererInitDesc d = desc();
        d.reflection_probes_enabled = feature;
        d.reflection_probes.reflection_size = size;
        d.reflection_probes.reflection_count = 4;
        d.fog_enabled = fog_enabled;
        start_bridge(d);
        probe_id = ECS_COMPONENT_ID(w, EcsReflectionProbe);
        scene = ecs_scene_ids(w);
    }
    EcsEntity probe_entity(const WorldTransform& t, const EcsReflectionProbe& p) {
        const EcsEntity e = ecs_new_entity(w);
        ecs_set(w, e, ids.world, &t);
        ecs_set(w, e, probe_id, &p);
        return e;
    }
    u64 handle_of(EcsEntity e) {
        const EcsReflectionProbeInstance* held = get<EcsReflectionProbeInstance>(e, ids.reflection_probe_instance);
        return held ? held->probe : 0;
    }
    ReflectionProbesState* state() { return renderer_reflection_probes_state(r); }
    ReflectionProbeSlot* slot(u64 handle) { return &state()->slots[(u32)handle]; }
    u32 live() {
        u32 n = 0;
        for (const ReflectionProbeSlot& s : state()->slots) n += s.in_use ? 1u : 0u;
        return n;
    }
    // An entity drawing a plane instance in the render lists of `mask`.
    EcsEntity listed(u32 mask) {
        if (!plane) plane = LitPlane::submesh(r);
        EcsRendererSpawnDesc sd = {};
        sd.submesh = plane;
        sd.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        const EcsEntity e = ecs_renderer_spawn(w, r, &sd);
        const EcsRenderLists lists = {mask};
        ecs_set(w, e, ids.render_lists, &lists);
        return e;
    }
    // Game frames and drawn frames until the pipelines are ready and `done` holds (three minutes
    // at the most); then one more of each, whose pixels are returned.
    template <typename F>
    std::vector<u8> frames_until(F done) {
        const auto limit = test_gpu_ready_deadline();
        while (std::chrono::steady_clock::now() < limit) {
            tick();
            frame_read(lit_frame_desc(&camera));
            if (renderer_pipelines_ready(r) && done()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(renderer_pipelines_ready(r) && done()) << "the frame never got ready";
        tick();
        return frame_read(lit_frame_desc(&camera));
    }
    void look(vec3 from, vec3 to, f32 fov) {
        CameraDesc cd = {};
        cd.position = from;
        cd.target = to;
        cd.fov = fov;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kOutputWidth, kOutputHeight);
    }
    // The fog block of the last frame's lighting uniforms.
    QvFogInput fog_block() const {
        QvFogInput in;
        memcpy(&in, r->settings->lighting, sizeof in);
        return in;
    }

    u64 probe_id = 0;
    u64 plane = 0;
    EcsSceneIds scene = {};
    Camera camera;
};

TEST_F(BridgeProbesGpu, AProbeEntityOwnsOneProbeThatFollowsItsChangesAndGoesWithIt) {
    start_probes(1);
    ASSERT_NE(state(), nullptr);
    EcsReflectionProbe p = ecs_reflection_probe_default();
    p.size = vec3{6, 4, 6};
    p.cull_mask = 0b100;
    p.ambient_mode = RENDERER_REFLECTION_PROBE_AMBIENT_COLOR;
    p.ambient_color = ColorF32{0.2f, 0.4f, 0.6f, 1.0f};
    const EcsEntity e = probe_entity(world_at({1, 2, 3}), p);
    tick(3);
    const u64 h = handle_of(e);
    ASSERT_TRUE(ecs_handle_set(h));
    EXPECT_EQ(live(), 1u) << "one probe, however many frames pass";
    const RendererReflectionProbeDesc want = ecs_reflection_probe_desc(&p, get<WorldTransform>(e, ids.world));
    EXPECT_EQ(memcmp(&slot(h)->desc, &want, sizeof want), 0);
    EXPECT_EQ(slot(h)->desc.position.z, 3.0f);

    // The feature decides what a change costs: an intensity change keeps the capture, a move
    // asks for another one. (Nothing is drawn here, so the pending count is the feature's record.)
    slot(h)->pending = 0;
    p.intensity = 0.25f;
    ecs_set(w, e, probe_id, &p);
    tick();
    EXPECT_EQ(slot(h)->desc.intensity, 0.25f);
    EXPECT_EQ(slot(h)->pending, 0u);
    const WorldTransform moved = world_at({1, 2, 7});
    ecs_set(w, e, ids.world, &moved);
    tick();
    EXPECT_EQ(slot(h)->desc.position.z, 7.0f);
    EXPECT_EQ(slot(h)->pending, 1u);
    EXPECT_EQ(handle_of(e), h) << "updated in place";
    EXPECT_EQ(live(), 1u);

    ecs_delete(w, e);
    tick();
    EXPECT_EQ(live(), 0u) << "the probe goes with its entity";
}

TEST_F(BridgeProbesGpu, AStaleHandleTouchesNotTheProbeThatTookItsSlot) {
    start_probes(1);
    EcsReflectionProbe p = ecs_reflection_probe_default();
    const EcsEntity first = probe_entity(world_at({0, 0, 0}), p);
    tick(2);
    const u64 old = handle_of(first);
    ASSERT_TRUE(ecs_handle_set(old));
    // The probe goes behind the entity's back; the next entity gets its slot anew.
    renderer_destroy_reflection_probe(r, old);
    p.intensity = 3.0f;
    const EcsEntity second = probe_entity(world_at({5, 0, 0}), p);
    tick(2);
    const u64 now = handle_of(second);
    ASSERT_EQ((u32)now, (u32)old);
    ASSERT_NE(now, old);
    // The first entity's changes and its deletion go to its stale handle: nothing happens.
    EcsReflectionProbe changed = p;
    changed.intensity = 9.0f;
    ecs_set(w, first, probe_id, &changed);
    tick();
    EXPECT_EQ(slot(now)->desc.intensity, 3.0f);
    EXPECT_EQ(slot(now)->desc.position.x, 5.0f);
    ecs_delete(w, first);
    tick();
    EXPECT_EQ(live(), 1u);
    EXPECT_TRUE(slot(now)->in_use);
    ecs_delete(w, second);
    tick();
    EXPECT_EQ(live(), 0u);
}

TEST_F(BridgeProbesGpu, RenderListsBecomeCaptureListsWhenTheyChange) {
    start_probes(1);
    const EcsEntity a = listed(0b1), b = listed(0b100);
    EcsReflectionProbe all = ecs_reflection_probe_default(), second = all;
    second.cull_mask = 0b10;
    const EcsEntity every_list = probe_entity(world_at({0, 0, 0}), all);
    const EcsEntity list_one = probe_entity(world_at({0, 0, 0}), second);
    tick(3);
    const EcsRenderListsResource* lists =
        (const EcsRenderListsResource*)ecs_resource_get(w, ecs_resource_find(w, "EcsRenderListsResource"));
    ReflectionProbesState* s = state();
    const u64 ha = get<EcsSubMeshInstance>(a, ids.submesh_instance)->instance;
    const u64 hb = get<EcsSubMeshInstance>(b, ids.submesh_instance)->instance;
    ASSERT_EQ(s->lists[0].count, 1u);
    EXPECT_EQ(s->lists[0].items, lists->lists[0].items);
    EXPECT_EQ(s->lists[0].items[0], ha);
    ASSERT_EQ(s->lists[2].count, 1u);
    EXPECT_EQ(s->lists[2].items[0], hb);
    EXPECT_EQ(s->lists[1].count, 0u);

    // Unchanged lists are not handed over again: marks left in the feature's lists stay, and no
    // probe is asked for a capture.
    for (RendererReflectionProbeCaptureList& l : s->lists) l.count = 999;
    const u64 ph_all = handle_of(every_list), ph_one = handle_of(list_one);
    slot(ph_all)->pending = slot(ph_one)->pending = 0;
    tick(2);
    for (u32 i = 0; i < ECS_RENDER_LIST_COUNT; ++i) EXPECT_EQ(s->lists[i].count, 999u) << i;
    EXPECT_EQ(slot(ph_all)->pending, 0u);

    // b moves from list 2 to list 3: those two are handed over; the probe of every list is marked
    // for capture, the one of list 1 is not.
    const EcsRenderLists to_three = {0b1000};
    ecs_set(w, b, ids.render_lists, &to_three);
    tick(2);
    EXPECT_EQ(s->lists[2].count, 0u);
    ASSERT_EQ(s->lists[3].count, 1u);
    EXPECT_EQ(s->lists[3].items[0], hb);
    EXPECT_EQ(s->lists[0].count, 999u);
    EXPECT_EQ(s->lists[1].count, 999u);
    EXPECT_EQ(slot(ph_all)->pending, 1u);
    EXPECT_EQ(slot(ph_one)->pending, 0u);

    // Into list 1: now the other probe captures again too.
    const EcsRenderLists to_one = {0b10};
    ecs_set(w, a, ids.render_lists, &to_one);
    tick(2);
    ASSERT_EQ(s->lists[1].count, 1u);
    EXPECT_EQ(s->lists[1].items[0], ha);
    EXPECT_EQ(s->lists[0].count, 0u);
    EXPECT_EQ(slot(ph_one)->pending, 1u);
}

TEST_F(BridgeProbesGpu, WithoutTheFeatureProbeEntitiesChangeNothingAndNothingFails) {
    start_probes(0);
    ASSERT_EQ(state(), nullptr);
    TestLogCapture log;
    listed(0b1);
    EcsReflectionProbe p = ecs_reflection_probe_default();
    const EcsEntity e = probe_entity(world_at({0, 1, 0}), p);
    tick(3);
    const EcsReflectionProbeInstance* held = get<EcsReflectionProbeInstance>(e, ids.reflection_probe_instance);
    ASSERT_NE(held, nullptr) << "the entity holds the feature's answer";
    EXPECT_EQ(held->probe, 0u);
    p.size = vec3{2, 2, 2};
    ecs_set(w, e, probe_id, &p);
    tick();
    ecs_delete(w, e);
    tick();
    const EcsReflectionProbeLists* seen =
        (const EcsReflectionProbeLists*)ecs_resource_get(w, ecs_resource_find(w, "EcsReflectionProbeLists"));
    EXPECT_EQ(seen->primed, 1u) << "the lists were looked at all the same";
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
}

// A mirror sphere with a green wall behind the camera, lit by a sun and ambient light from their
// components: before any probe the mirror shows no wall; once a probe entity in front of the
// sphere has captured the scene's render list, the mirror's middle shows the wall.
TEST_F(BridgeProbesGpu, AProbeEntityInFrontOfAGreenWallLightsAMirrorSphere) {
    start_probes(1, 64);
    LitScene shapes(1);
    shapes.shapes = {LitShape{1, vec3{0, 0, 0}, vec3{1.2f, 1.2f, 1.2f}, {0.95f, 0.95f, 0.95f}, 1.0f, 0.95f},
                     LitShape{0, vec3{0, 0, 9}, vec3{6, 6, 0.5f}, {0.2f, 0.9f, 0.25f}, 0.0f, 0.1f}};
    shapes.build(r);
    // The scene's instances belong to entities in render list 0.
    for (u32 i = 0; i < shapes.instances.size(); ++i) {
        const LitShape& s = shapes.shapes[i];
        const WorldTransform t = {s.center, {0, 0, 0, 1}, s.sphere ? vec3{s.half.x, s.half.x, s.half.x} : s.half};
        const EcsVisibility vis = {1, 1, 0};
        const EcsSubMeshInstance inst = {shapes.instances[i]};
        const EcsRenderLists lists = {0b1};
        const EcsEntity e = ecs_new_entity(w);
        ecs_set(w, e, ids.world, &t);
        ecs_set(w, e, ids.visibility, &vis);
        ecs_set(w, e, ids.submesh_instance, &inst);
        ecs_set(w, e, ids.render_lists, &lists);
    }
    // The sun travels along +Z, onto the wall's side facing the sphere.
    const EcsEntity sun = ecs_new_entity(w);
    const EcsDirectionalLight light = {{1, 1, 1, 1}, 3.0f, 0, 0, 0, 0, 0};
    const WorldTransform sun_at = world_at({0, 10, 0});
    ecs_set(w, sun, ids.world, &sun_at);
    ecs_set(w, sun, scene.directional_light, &light);
    EcsSceneSettings ss = {};
    ss.ambient_color = {1, 1, 1, 1};
    ss.ambient_intensity = 0.3f;
    const EcsEntity settings = ecs_new_entity(w);
    ecs_set(w, settings, scene.scene_settings, &ss);
    renderer_set_exposure_ev100(r, 0.0f);
    look({0, 0, 5}, {0, 0, 0}, 40.0f);

    const std::vector<u8> before = frames_until([] { return true; });
    EcsReflectionProbe p = ecs_reflection_probe_default();
    p.size = vec3{6, 6, 6};
    p.origin_offset = vec3{0, 0, 2};
    p.max_distance = 20.0f;
    const EcsEntity probe = probe_entity(world_at({0, 0, 0}), p);
    const std::vector<u8> after = frames_until([&] {
        const u64 h = handle_of(probe);
        return ecs_handle_set(h) && slot(h)->captured && !slot(h)->pending;
    });
    const u32 cx = kOutputWidth / 2, cy = kOutputHeight / 2;
    const u8* a = &before[(cy * kOutputWidth + cx) * 4];
    const u8* b = &after[(cy * kOutputWidth + cx) * 4];
    EXPECT_LT(a[1], a[0] + 30) << "no wall without the capture: " << (int)a[0] << " " << (int)a[1] << " " << (int)a[2];
    EXPECT_GT(b[1], b[0] + 60) << "green with it: " << (int)b[0] << " " << (int)b[1] << " " << (int)b[2];
    EXPECT_GT(b[1], b[2] + 60);
    test_expect_reference_image(after, kOutputWidth, kOutputHeight,
                                qv_test_source_path("tests/qv/engine/ecs/renderer/reference/ecs_probe_mirror_sphere.png"));
}

// A plane seen through the scene settings' distance fog: every plane pixel is the unfogged frame's
// pixel blended toward the fog colour by the fog model at its distance.
TEST_F(BridgeProbesGpu, TheSceneSettingsFogReachesTheDistanceFog) {
    start_probes(0);
    LitPlane ground;
    ground.build(r, 0.5f);
    look({0, 6, 6}, {0, 0, -1}, 60.0f);
    EcsSceneSettings ss = {};
    ss.ambient_color = {1, 1, 1, 1};
    ss.ambient_intensity = 0.5f;
    const EcsEntity settings = ecs_new_entity(w);
    ecs_set(w, settings, scene.scene_settings, &ss);
    const std::vector<u8> clear = frames_until([] { return true; });
    EXPECT_EQ(fog_block().mode, (u32)RENDERER_FOG_OFF);

    const struct {
        const char* name;
        RendererFogMode mode;
        f32 grey, density, start, end;
    } cases[] = {
        {"linear from 8 to 20", RENDERER_FOG_LINEAR, 0.5f, 0.0f, 8.0f, 20.0f},
        {"squared exponential past 6", RENDERER_FOG_EXP2, 0.3f, 0.07f, 6.0f, 0.0f},
    };
    for (const auto& c : cases) {
        ss.fog_mode = c.mode;
        ss.fog_color = ColorF32{c.grey, c.grey, c.grey, 0.5f};
        ss.fog_density = c.density;
        ss.fog_start = c.start;
        ss.fog_end = c.end;
        ecs_set(w, settings, scene.scene_settings, &ss);
        tick();
        const std::vector<u8> px = frame_read(lit_frame_desc(&camera));
        const QvFogInput block = fog_block();
        EXPECT_EQ(block.mode, (u32)c.mode) << c.name;
        EXPECT_EQ(block.density, c.density) << c.name;
        EXPECT_EQ(block.start, c.start) << c.name;
        EXPECT_EQ(block.end, c.end) << c.name;
        const f32 fog = lit_srgb_to_linear(c.grey);
        EXPECT_NEAR(block.color[0], fog, 1e-6f) << c.name;
        u32 wrong = 0, fogged = 0;
        for (u32 y = 0; y < kOutputHeight; ++y)
            for (u32 x = 0; x < kOutputWidth; ++x) {
                const vec3 p = LitPlane::point(camera, x, y, kOutputWidth, kOutputHeight);
                const vec3 v = {p.x - camera.pos.x, p.y - camera.pos.y, p.z - camera.pos.z};
                const f32 d = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
                const f32 past = fmaxf(d - c.start, 0.0f);
                const f32 t = c.mode == RENDERER_FOG_LINEAR ? fminf(fmaxf((c.end - d) / (c.end - c.start), 0.0f), 1.0f)
                                                            : expf(-(c.density * past) * (c.density * past));
                if (t < 0.9f) ++fogged;
                for (u32 k = 0; k < 3; ++k) {
                    const f32 want = lit_pixel_linear(clear, kOutputWidth, x, y, k) * t + fog * (1.0f - t);
                    const f32 got = (f32)px[(y * kOutputWidth + x) * 4 + k];
                    if (fabsf(got - lit_linear_to_srgb(want) * 255.0f) > 2.0f && wrong++ < 3)
                        ADD_FAILURE() << c.name << " at " << x << "," << y << ": want " << want << ", got "
                                      << lit_srgb_to_linear(got / 255.0f);
                }
            }
        EXPECT_EQ(wrong, 0u) << c.name;
        EXPECT_GT(fogged, kOutputWidth * kOutputHeight / 4) << c.name << ": the fog shows";
    }
}

// With the height fog holding the fog slot, the scene settings' fog leaves it as it is.
TEST_F(BridgeProbesGpu, TheHeightFogKeepsItsOwnFogAgainstTheSceneSettings) {
    start_probes(0, 16, 1);
    ASSERT_TRUE(renderer_height_fog_active(r));
    LitPlane ground;
    ground.build(r, 0.5f);
    camera = LitScene::camera(kOutputWidth, kOutputHeight);
    EcsSceneSettings ss = {};
    ss.fog_mode = RENDERER_FOG_LINEAR;
    ss.fog_color = ColorF32{1, 0, 0, 1};
    ss.fog_start = 1.0f;
    ss.fog_end = 2.0f;
    const EcsEntity settings = ecs_new_entity(w);
    ecs_set(w, settings, scene.scene_settings, &ss);
    frames_until([] { return true; });
    EXPECT_EQ(renderer_find_feature(&r->features, FOG_FEATURE_NAME), 0u);
    HeightFogParams params;
    height_fog_params_default(&params);
    const QvFogInput block = fog_block();
    EXPECT_EQ(block.mode, RENDERER_FOG_HEIGHT);
    EXPECT_EQ(block.density, params.density);
    EXPECT_EQ(block.end, 0.0f);
}

}  // namespace
