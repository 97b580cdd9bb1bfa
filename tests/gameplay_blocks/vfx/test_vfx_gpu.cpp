// The effects world on a renderer with its particle and trail systems: light slots, beam slots and
// their growth, decal rings and fades, retiring trails; and through the game's frame (the installed
// world's update, the trail and particle preparation, the renderer's frame) a burst with a beam and
// an effect's decal against reference images, an effect light on a lit plane against the lit
// model evaluated on the CPU, particles slowed by their rows' drag and damping (read back from the
// pool) and streaks that lie along their flight.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_plane.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "qv/src/lib/rng.h"
#include "tests/support/test_arena.h"
#include "tests/support/lavapipe.h"
#include "tests/gameplay_blocks/vfx/vfx_records.h"

namespace {

constexpr u32 kW = 192, kH = 108;

// A renderer with particles and trails, and an effects world installed in an ECS world as the
// game does it; each test builds its scene (plain_scene, plane_scene or the lit scene).
class VfxFrameGpu : public RendererOutputTest {
protected:
    VfxFrameGpu() : RendererOutputTest(kW, kH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void begin(RendererInitDesc d) {
        start(d);
        ASSERT_NE(r, nullptr);
        ParticleSystemInitDesc pd = {};
        pd.renderer = r;
        ps = particle_system_create(&pd);
        ASSERT_NE(particle_system_add_feature(ps, r), 0u);
        TrailSystemDesc td = {};
        td.renderer = r;
        td.alloc = &arena.allocator;
        td.max_trails = 32;
        td.max_samples_total = 4096;
        ts = trail_system_create(&td);
        ASSERT_NE(trail_system_add_feature(ts, r), 0u);
        ecs = ecs_world_create(nullptr);
        VfxWorldDesc wd = {};
        wd.particles = ps;
        wd.renderer = r;
        wd.trails = ts;
        wd.max_lights = 4;
        wd.table_pool_particles = 2048;
        vfx_world_install(ecs, &wd);
        w = vfx_world_get(ecs);
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        vfx_world_destroy(w);
        if (ecs) ecs_world_destroy(ecs);
        if (ps) {
            particle_system_remove_feature(ps, r);
            particle_system_destroy(ps);
        }
        if (ts) {
            trail_system_remove_feature(ts, r);
            trail_system_destroy(ts);
        }
        RendererOutputTest::TearDown();
    }
    const VfxDef* def_of(std::vector<VfxElem> elems) {
        staged = {};
        staged.name = "gpu";
        for (const VfxElem& e : elems) staged.elements[staged.count++] = e;
        return &staged;
    }
    // One frame in the game's order: the world, the trails, the particles, then the renderer.
    std::vector<u8> frame_all(f32 dt, b32 read) {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_color[0] = f.clear_color[1] = f.clear_color[2] = 0.05f;
        f.clear_alpha = 1.0f;
        clock += dt;
        f.frame_time = clock;  // the renderer takes the game's clock; the systems take the step
        ParticleFrameArgs a = {};
        a.dt = dt;
        a.camera = &camera;
        gpu_begin_frame();
        vfx_world_update(ecs, &camera, dt);
        trail_system_update_uv_scroll(ts, dt);
        trail_system_prepare(ts, &camera);
        particle_system_prepare(ps, &a);
        renderer_update(r, &f);
        if (read) gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        std::vector<u8> px;
        if (!read) return px;
        gpu_wait_idle();
        px.resize((size_t)output_width * output_height * 4);
        u32 rw = 0, rh = 0;
        EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &rw, &rh));
        return px;
    }
    // Empty frames until the renderer's pipelines and those of the pools made so far are ready
    // (they compile in the background on this device).
    void frames_until_pipelines_ready() {
        const auto until = test_gpu_ready_deadline();
        b32 ready = 0;
        while (!ready && std::chrono::steady_clock::now() < until) {
            frame_all(0.0f, 1);
            ready = renderer_pipelines_ready(r);
            for (GpuComputePipeline c : {ps->emit_pipeline, ps->kickoff_pipeline, ps->cull_pipeline, ps->finish_pipeline})
                ready = ready && gpu_compute_pipeline_status(c) == GPU_PIPELINE_READY;
            for (u32 i = 0; i < ps->pools.count; ++i) {
                const ParticlePool* pp = (const ParticlePool*)ps->pools.items + i;
                ready = ready && gpu_pipeline_status(pp->render_pipeline) == GPU_PIPELINE_READY &&
                        gpu_compute_pipeline_status(pp->sim_pipeline) == GPU_PIPELINE_READY;
            }
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(ready);
    }
    // The particle system's random source starts over: what follows draws alike however many
    // frames the waits took.
    void restart_random() { rng_seed(&ps->rng, 12345); }

    // The renderer alone (no geometry), looking at the origin from 5 units along +Z.
    void plain_scene() {
        RendererInitDesc d = desc();
        d.max_lights = 8;
        begin(d);
        CameraDesc cd = {};
        cd.position = vec3{0, 0.5f, 5};
        cd.target = vec3{0, 0.5f, 0};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, output_width, output_height);
    }
    static VfxElem beam_elem() {
        VfxElem e = {};
        e.kind = VFX_ELEM_BEAM;
        e.trail_width = 0.2f;
        e.trail_speed = 10;
        e.trail_length = 2;
        e.trail_color = vec4{0.3f, 0.8f, 1.0f, 1.0f};
        return e;
    }

    // A grey plane at y = 0 under ambient light only, seen from above.
    void plane_scene() {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 16;
        d.max_submeshes = 8;
        d.max_lights = 8;
        begin(d);
        plane.build(r, 0.05f);
        CameraDesc cd = {};
        cd.position = vec3{0.0f, 8.0f, 3.0f};
        cd.target = vec3{0.0f, 0.0f, -2.0f};
        cd.fov = 60.0f;
        camera_init(&camera, &cd);
        camera.near_plane = 0.1f;
        camera.far_plane = 100.0f;
        camera_update_matrices(&camera, kW, kH);
    }

    LitPlane plane;
    TestArena arena;
    ParticleSystem* ps = nullptr;
    TrailSystem* ts = nullptr;
    EcsWorld* ecs = nullptr;
    VfxWorld* w = nullptr;
    Camera camera = {};
    f32 clock = 0.0f;  // seconds
    VfxDef staged = {};
};

TEST_F(VfxFrameGpu, AFullLightTableReusesTheMostFadedSlot) {
    plain_scene();
    VfxElem light = {};
    light.kind = VFX_ELEM_LIGHT;
    light.light_color = vec3{1, 0.5f, 0.2f};
    light.light_intensity = 4;
    light.light_radius = 3;
    light.light_offset = vec3{0, 1, 0};
    const u64 fx = vfx_define(w, def_of({light}));
    VfxPlacement p = {};
    p.scale = 2;
    for (u32 i = 0; i < 4; ++i) {
        p.position = vec3{(f32)i, 0, 0};
        vfx_play(w, fx, &p);
    }
    for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(w->lights[i].active);
    const u64 first = w->lights[0].light;
    p.position = vec3{9, 0, 0};
    vfx_play(w, fx, &p);  // every slot at age 0: the first one is taken over
    EXPECT_EQ(w->lights[0].position.x, 9.0f);
    EXPECT_EQ(w->lights[0].position.y, 2.0f);  // offset times scale
    EXPECT_EQ(w->lights[0].radius, 6.0f);
    EXPECT_EQ(w->lights[0].light, first);  // the renderer light is reused
    EXPECT_EQ(w->lights[1].position.x, 1.0f);
    // Slot 2 is older than the others: the next play takes it.
    w->lights[2].age = 0.1f;
    vfx_play(w, fx, &p);
    EXPECT_EQ(w->lights[2].position.x, 9.0f);
    // Lights fade over their life (0.2 s default) and switch off.
    vfx_update(w, &camera, 0.25f);
    for (u32 i = 0; i < 4; ++i) EXPECT_FALSE(w->lights[i].active);
}

TEST_F(VfxFrameGpu, BeamsGrowFadeAndRetire) {
    plain_scene();
    VfxElem e = beam_elem();
    const u64 fx = vfx_define(w, def_of({e}));
    const VfxElemRuntime* rt = &vfx_def_slot(w, fx)->runtime[0];
    ASSERT_EQ(rt->beam_count, 8u);
    for (u32 k = 0; k < 8; ++k) EXPECT_NE(trail_get(ts, rt->beams[k].trail), nullptr);
    VfxPlacement p = {};
    p.end_point = vec3{8, 0, 0};
    vfx_play(w, fx, &p);
    EXPECT_EQ(w->active, 1u);
    VfxBeam* b = &rt->beams[0];
    EXPECT_FLOAT_EQ(b->life, 1.0f);  // (2 + 8) / 10
    vfx_update(w, &camera, 0.5f);
    const VfxBeamShape s = vfx_beam_shape(b);
    EXPECT_FLOAT_EQ(s.head, 5.0f);
    EXPECT_FLOAT_EQ(s.tail, 3.0f);
    const Trail* t = trail_get(ts, b->trail);
    ASSERT_EQ(t->point_count, 2u);
    EXPECT_FLOAT_EQ(t->points[0].position.x, 3.0f);
    EXPECT_FLOAT_EQ(t->points[1].position.x, 5.0f);
    vfx_update(w, &camera, 0.6f);
    EXPECT_FALSE(b->active);
    EXPECT_EQ(w->active, 0u);
    EXPECT_EQ(trail_get(ts, b->trail)->point_count, 0u);

    // Speed 0: full length at once, fading over the set life.
    struct Case {
        f32 speed, life, fade, age;
        f32 head, tail, alpha;
    } cases[] = {
        {0, 2, 1, 1, 8, 0, 0.5f},
        {0, 2, 2, 1, 8, 0, 0.25f},
        {0, 0, 0, 0, 8, 0, 1},
        {10, 0, 0, 0.2f, 2, 0, 1},
    };
    for (const Case& c : cases) {
        VfxElem ce = beam_elem();
        ce.trail_speed = c.speed;
        ce.trail_life = c.life;
        ce.trail_fade = c.fade;
        VfxBeam beam = {};
        vfx_beam_start(&beam, &ce, &p, vec3{0, 0, 0}, vec3{8, 0, 0});
        beam.age = c.age;
        const VfxBeamShape cs = vfx_beam_shape(&beam);
        EXPECT_FLOAT_EQ(cs.head, c.head) << c.speed << " " << c.age;
        EXPECT_FLOAT_EQ(cs.tail, c.tail);
        EXPECT_FLOAT_EQ(cs.alpha, c.alpha);
    }
}

TEST_F(VfxFrameGpu, DecalsRingFadeAndRepeatPerSerial) {
    plain_scene();
    VfxElem e = {};
    e.kind = VFX_ELEM_DECAL;
    e.pool = 3;
    e.decal_size = vec2{0.5f, 1.5f};
    e.decal_textures[0] = 11;
    e.decal_textures[1] = 22;
    e.decal_textures[2] = 33;
    e.decal_texture_count = 3;
    e.decal_random_rotation = 1;
    e.decal_fade_start = 1;
    e.decal_fade_end = 2;
    const u64 fx = vfx_define(w, def_of({e}));
    VfxElemRuntime* rt = &vfx_def_slot(w, fx)->runtime[0];
    ASSERT_EQ(rt->decal_count, 3u);
    for (u32 i = 0; i < 4; ++i) vfx_play_at(w, fx, vec3{(f32)i, 0, 0});
    EXPECT_EQ(rt->decals[0].desc.position.x, 3.0f);  // the fourth play reuses the first slot
    EXPECT_EQ(rt->decals[1].desc.position.x, 1.0f);
    EXPECT_EQ(w->active, 3u);
    // The same serial gives the same texture, size and spin.
    VfxPlacement p = {};
    vfx_decal_spawn(w, rt, &e, &p, vec3{0, 0, 0}, 77);
    const DecalDesc a = rt->decals[1].desc;
    vfx_decal_spawn(w, rt, &e, &p, vec3{0, 0, 0}, 77);
    const DecalDesc b = rt->decals[2].desc;
    EXPECT_EQ(a.albedo, b.albedo);
    EXPECT_EQ(a.size.x, b.size.x);
    EXPECT_EQ(a.rotation.z, b.rotation.z);
    EXPECT_GE(a.size.x, 0.5f);
    EXPECT_LE(a.size.x, 1.5f);
    // The fade window: full alpha until 1 s, smooth to 0 at 2 s, then hidden.
    struct Case {
        f32 age, alpha;
    } cases[] = {{0.5f, 1}, {1.0f, 1}, {1.5f, 0.5f}, {1.75f, 0.15625f}, {2.0f, 0}};
    for (const Case& c : cases) {
        VfxDecal dc = rt->decals[0];
        dc.age = c.age;
        EXPECT_NEAR(vfx_decal_alpha(&dc), c.alpha, 1e-6f) << c.age;
    }
    vfx_update(w, &camera, 1.5f);
    EXPECT_NEAR(renderer_get_decal(r, rt->decals[0].decal)->desc.color.w, 0.5f, 1e-6f);
    vfx_update(w, &camera, 0.6f);
    EXPECT_EQ(w->active, 0u);
    EXPECT_FALSE(renderer_get_decal(r, rt->decals[0].decal)->visible);
}

TEST_F(VfxFrameGpu, RetiringTrailsAreDestroyedWhenTheirTimeEnds) {
    plain_scene();
    TrailDesc d = {};
    w->retiring[w->retiring_count++] = VfxRetiringTrail{trail_create(ts, &d), 0.6f};
    w->retiring[w->retiring_count++] = VfxRetiringTrail{trail_create(ts, &d), 0.2f};
    const u64 longer = w->retiring[0].trail, shorter = w->retiring[1].trail;
    vfx_update(w, &camera, 0.3f);
    ASSERT_EQ(w->retiring_count, 1u);
    EXPECT_EQ(trail_get(ts, shorter), nullptr);
    EXPECT_NE(trail_get(ts, longer), nullptr);
    vfx_update(w, &camera, 0.3f);
    EXPECT_EQ(w->retiring_count, 0u);
    EXPECT_EQ(trail_get(ts, longer), nullptr);
}

// Warm sparks burst upward at the left while a cyan beam crosses to the right, through the
// renderer's frame.
TEST_F(VfxFrameGpu, ABurstAndABeamThroughTheFrame) {
    plain_scene();
    VfxElem sparks = {};
    sparks.kind = VFX_ELEM_PARTICLES;
    sparks.count = 300;
    sparks.absolute_count = 1;
    sparks.life = vec2{1.8f, 2.2f};
    sparks.speed = vec2{2.1f, 2.9f};
    sparks.spread_deg = vec2{40, 60};
    sparks.gravity = vec3{0, -3, 0};
    sparks.drag = 0.4f;
    sparks.size = vec2{0.18f, 0.06f};
    sparks.dir = vec3{0, 1, 0};
    sparks.stop_count = 2;  // yellow sparks redden over their life
    sparks.stops[0] = VfxStop{0, {1.0f, 0.85f, 0.3f, 1.0f}};
    sparks.stops[1] = VfxStop{1, {1.0f, 0.2f, 0.05f, 1.0f}};
    sparks.additive = 1;
    VfxElem beam = beam_elem();
    beam.trail_speed = 0;
    beam.trail_life = 2;
    const u64 fx = vfx_define(w, def_of({sparks, beam}));
    const VfxDefSlot* slot = vfx_def_slot(w, fx);
    ASSERT_TRUE(slot->runtime[0].emitter_created);
    frames_until_pipelines_ready();
    const u64 trail_material = trail_get(ts, slot->runtime[1].beams[0].trail)->material;
    for (u32 k = 0; k < 400 && renderer_material_pipeline_state(r, trail_material).status != GPU_PIPELINE_READY; ++k) {
        frame_all(0.0f, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(renderer_material_pipeline_state(r, trail_material).status, GPU_PIPELINE_READY);
    restart_random();
    VfxPlacement p = {};
    p.position = vec3{-1.5f, -0.5f, 0};
    p.end_point = vec3{2.5f, 1.5f, 0};
    vfx_request(w->requests, fx, &p);
    for (u32 k = 0; k < 24; ++k) frame_all(1.0f / 60.0f, 0);
    const std::vector<u8> px = frame_all(1.0f / 60.0f, 1);
    u32 warm = 0, cyan = 0;
    for (u32 i = 0; i < output_width * output_height; ++i) {
        const u8* c = &px[i * 4];
        if (c[0] > 60 && c[0] > c[2] + 20) ++warm;
        if (c[2] > 60 && c[2] > c[0] + 20) ++cyan;
    }
    EXPECT_GT(warm, 100u) << "sparks cover part of the picture";
    EXPECT_GT(cyan, 40u) << "the beam crosses the picture";
    EXPECT_LT(warm + cyan, output_width * output_height / 2);
    test_expect_reference_image(px, output_width, output_height,
                                qv_test_source_path("tests/gameplay_blocks/vfx/reference/burst_and_beam.png"));
}

TEST_F(VfxFrameGpu, LoopTrailsRetireAndLoopBeamsWaitForTheirEnd) {
    plain_scene();
    VfxElem trail = {};
    trail.kind = VFX_ELEM_TRAIL;
    trail.trail_width = 0.1f;
    trail.trail_life = 0.5f;
    const u64 fx = vfx_define(w, def_of({trail, beam_elem()}));
    const u64 loop = vfx_loop_start(w, fx, vec3{0, 0, 0});
    VfxLoop* l = vfx_loop_get(w, loop);
    ASSERT_NE(l->beams[1], nullptr);
    EXPECT_TRUE(l->beams[1]->held);
    for (u32 i = 0; i < 3; ++i) vfx_loop_add_point(w, loop, vec3{(f32)i, 0, 0}, vec3{0, 0, 0}, 1.0f);
    vfx_update(w, &camera, 1.0f / 60);
    const u64 t = l->trails[0];
    ASSERT_NE(trail_get(ts, t), nullptr);
    EXPECT_EQ(trail_get(ts, t)->point_count, 3u);
    EXPECT_FALSE(l->beams[1]->active);  // no end point yet
    vfx_loop_set_position(w, loop, vec3{1, 0, 0});
    vfx_loop_set_end(w, loop, vec3{4, 0, 0});
    vfx_update(w, &camera, 1.0f / 60);
    const Trail* bt = trail_get(ts, l->beams[1]->trail);
    ASSERT_EQ(bt->point_count, 2u);
    EXPECT_EQ(bt->points[0].position.x, 1.0f);
    EXPECT_EQ(bt->points[1].position.x, 4.0f);
    // A point queued after the stop is never drawn; the trail waits 0.6 s, then goes.
    vfx_loop_stop(w, loop);
    vfx_loop_add_point(w, loop, vec3{9, 0, 0}, vec3{0, 0, 0}, 1.0f);
    vfx_update(w, &camera, 0.0f);
    EXPECT_EQ(trail_get(ts, t)->point_count, 3u);
    EXPECT_EQ(w->retiring_count, 1u);
    EXPECT_EQ(w->active, 0u);
    vfx_update(w, &camera, 0.55f);
    EXPECT_NE(trail_get(ts, t), nullptr);
    vfx_update(w, &camera, 0.06f);
    EXPECT_EQ(trail_get(ts, t), nullptr);
}

TEST_F(VfxFrameGpu, DestroyingTheWorldReleasesTheTrailsOfLiveLoops) {
    plain_scene();
    VfxElem trail = {};
    trail.kind = VFX_ELEM_TRAIL;
    trail.trail_life = 0.5f;
    const u64 fx = vfx_define(w, def_of({trail}));
    const u64 loop = vfx_loop_start(w, fx, vec3{0, 0, 0});
    vfx_loop_add_point(w, loop, vec3{0, 0, 0}, vec3{0, 0, 0}, 1.0f);
    vfx_update(w, &camera, 1.0f / 60);
    const u64 t = vfx_loop_get(w, loop)->trails[0];
    ASSERT_NE(trail_get(ts, t), nullptr);
    const u32 live = ts->trails.count;
    vfx_world_destroy(w);
    w = nullptr;
    EXPECT_EQ(trail_get(ts, t), nullptr);
    EXPECT_EQ(ts->trails.count, live - 1);
}

// ---------------------------------------------------------------------------
// Effects on lit geometry, through the frame

// A light element played through the request buffer lights the plane around its place for the
// frame of the play, already faded by that frame's step: the picture is the lit model summed on
// the CPU from the effect's numbers.
TEST_F(VfxFrameGpu, AnEffectLightOnALitPlaneMatchesTheLitModel) {
    plane_scene();
    VfxElem light = {};
    light.kind = VFX_ELEM_LIGHT;
    light.light_color = vec3{1.0f, 0.6f, 0.3f};
    light.light_intensity = 8.0f;
    light.light_radius = 5.0f;
    light.light_life = 1.0f;
    light.light_curve = 2.0f;
    light.light_offset = vec3{0.0f, 0.5f, 0.0f};
    const u64 fx = vfx_define(w, def_of({light}));
    vfx_set_intensity_scale(w, 0.5f);
    LightsFeature* f = renderer_lights_state(r);
    ASSERT_NE(f, nullptr);
    frames_until_pipelines_ready();
    const std::vector<u8> dark = frame_all(0.0f, 1);
    VfxPlacement p = {};
    p.position = vec3{0.5f, 0.0f, -2.0f};
    p.scale = 1.5f;
    p.intensity = 2.0f;
    ASSERT_EQ(vfx_request(w->requests, fx, &p), 1u);
    frame_all(0.25f, 0);  // the play, aged by this frame: (1 - 0.25 / 1)^2 of its intensity
    const std::vector<u8> px = frame_all(0.0f, 1);
    // What the effect asks of the renderer, as the renderer uploads it.
    RendererLocalLightDesc want = {};
    want.position = vec3{0.5f, 0.75f, -2.0f};  // offset times scale
    want.radius = 7.5f;
    want.color = light.light_color;
    want.intensity = 8.0f * 0.5f * 2.0f * 0.5625f;
    ClusterLight record = renderer_local_light_record(&want);
    record.intensity *= f->clusters.intensity_scale;
    u32 lit = 0, wrong = 0, brighter = 0;
    i32 worst = 0;
    for (u32 y = 0; y < kH; ++y)
        for (u32 x = 0; x < kW; ++x) {
            f32 linear[3];
            lit += plane.expect_linear(r, camera, LitPlane::point(camera, x, y, kW, kH), &record, 1, linear);
            const u8* got = &px[(y * kW + x) * 4];
            for (u32 c = 0; c < 3; ++c) {
                const i32 byte = (i32)lroundf(lit_linear_to_srgb(linear[c]) * 255.0f);
                const i32 diff = abs((i32)got[c] - byte);
                worst = diff > worst ? diff : worst;
                wrong += diff > 2;
            }
            brighter += got[0] > dark[(y * kW + x) * 4] + 20;
        }
    EXPECT_EQ(wrong, 0u) << "worst difference " << worst << "/255";
    EXPECT_GT(lit, kW * kH / 10) << "the light reaches part of the plane";
    EXPECT_GT(brighter, kW * kH / 20) << "the light shows on the plane";
    // Past its life the light is off and the plane is as before.
    frame_all(1.0f, 0);
    EXPECT_EQ(frame_all(0.0f, 1), dark);
}

// A scorch mark played on the ground of the lit scene, half way through its fade window.
TEST_F(VfxFrameGpu, AnEffectDecalThroughTheFrame) {
    RendererInitDesc d = desc();
    d.depth_prepass = 1;
    begin(d);
    LitScene scene;
    scene.build(r);
    scene.light(r);
    camera = LitScene::camera(kW, kH);
    VfxElem decal = {};
    decal.kind = VFX_ELEM_DECAL;
    decal.decal_size = vec2{2.4f, 2.4f};
    decal.decal_depth = 0.6f;
    decal.decal_color = vec4{0.9f, 0.25f, 0.05f, 1.0f};
    decal.decal_fade_start = 0.5f;
    decal.decal_fade_end = 1.5f;
    const u64 fx = vfx_define(w, def_of({decal}));
    frames_until_pipelines_ready();
    const std::vector<u8> plain = frame_all(0.0f, 1);
    VfxPlacement p = {};
    p.position = vec3{1.6f, -0.6f, 1.8f};
    p.direction = vec3{0, 1, 0};
    vfx_play(w, fx, &p);
    frame_all(0.0f, 0);
    frame_all(1.0f, 0);  // age 1: half way through the fade window
    const VfxDecal& slot = vfx_def_slot(w, fx)->runtime[0].decals[0];
    EXPECT_NEAR(slot.last_alpha, 0.5f, 1e-6f);
    const std::vector<u8> px = frame_all(0.0f, 1);
    u32 changed = 0, warm = 0;
    for (u32 i = 0; i < kW * kH; ++i) {
        const u8* a = &plain[i * 4];
        const u8* b = &px[i * 4];
        if (abs((int)a[0] - (int)b[0]) + abs((int)a[1] - (int)b[1]) + abs((int)a[2] - (int)b[2]) > 12) ++changed;
        if (b[0] > b[1] + 40 && a[0] < a[1] + 20) ++warm;
    }
    EXPECT_GT(warm, 200u) << "the mark tints the grey ground";
    EXPECT_LT(changed, kW * kH / 4) << "only the ground inside the box changes";
    test_expect_reference_image(px, kW, kH, qv_test_source_path("tests/gameplay_blocks/vfx/reference/decal.png"));
    // Past the window the decal is hidden and the scene is as before.
    frame_all(0.6f, 0);
    EXPECT_EQ(frame_all(0.0f, 1), plain);
}

// A night-time volume of fireflies around the camera, through the frame; at density 0 no share
// of it is shown.
TEST_F(VfxFrameGpu, AnAmbientVolumeThroughTheFrame) {
    plain_scene();
    VfxAmbientDesc a = {};
    a.day_color = vec3{0.9f, 0.9f, 0.7f};
    a.night_color = vec3{1.0f, 0.85f, 0.3f};
    a.volume[0] = 16;  // a 16 x 16 box, 5 high, its floor 2.5 below the camera
    a.size_px[1] = 6;
    const u32 id = vfx_ambient_add(w, &a);
    ASSERT_EQ(id, 1u);
    VfxAmbientEnv env = {};
    env.time = 3.0f;
    env.night = 1.0f;
    env.sun_dir = vec3{0, 1, 0};
    env.sun_color = vec3{1, 1, 1};
    vfx_ambient_set_environment(w, id, &env);
    ps->density = 0.0f;
    frames_until_pipelines_ready();
    // Again, now that the programs are ready: the burst that fills the volume goes out at once.
    vfx_ambient_remove(w, id);
    ASSERT_EQ(vfx_ambient_add(w, &a), id);
    vfx_ambient_set_environment(w, id, &env);
    restart_random();
    const std::vector<u8> empty = frame_all(1.0f / 60.0f, 1);
    u32 background = 0;
    for (u32 i = 0; i < kW * kH; ++i) background += empty[i * 4] == empty[0];
    EXPECT_EQ(background, kW * kH) << "nothing shows at density 0";
    ps->density = 1.0f;
    const std::vector<u8> px = frame_all(1.0f / 60.0f, 1);
    u32 glow = 0;
    for (u32 i = 0; i < kW * kH; ++i) glow += px[i * 4] > empty[i * 4] + 30 && px[i * 4] >= px[i * 4 + 2];
    EXPECT_GT(glow, 200u) << "fireflies glow in front of the camera";
    EXPECT_LT(glow, kW * kH / 4);
    test_expect_reference_image(px, kW, kH, qv_test_source_path("tests/gameplay_blocks/vfx/reference/ambient.png"));
    // By day they take the day colour (white, not yellow) at a lower opacity.
    env.night = 0.0f;
    vfx_ambient_set_environment(w, id, &env);
    const std::vector<u8> day = frame_all(1.0f / 60.0f, 1);
    u64 night_blue = 0, day_blue = 0;
    for (u32 i = 0; i < kW * kH; ++i) night_blue += px[i * 4 + 2], day_blue += day[i * 4 + 2];
    EXPECT_GT(day_blue, night_blue);
}

// One effect whose rows use the table's shaping: an expanding ring lying on the ground, streaks
// stretched along their flight, textured square flakes, and a lit puff under a red sun, through the
// frame. Particles of one pool draw in no fixed order: where they overlap they add (the puff is
// alone in its pool).
TEST_F(VfxFrameGpu, TableRowsShapeTheirParticles) {
    plain_scene();
    CameraDesc cd = {};
    cd.position = vec3{0, 1.8f, 3.2f};
    cd.target = vec3{0, 0.4f, 0};
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, output_width, output_height);
    VfxElem ring = {};
    ring.kind = VFX_ELEM_PARTICLES;
    ring.count = 1;
    ring.absolute_count = 1;
    ring.life = vec2{2, 2};
    ring.size = vec2{0.5f, 3.5f};
    ring.render = 2;
    ring.ring_width = 0.25f;
    ring.plane_right = vec3{1, 0, 0};
    ring.plane_up = vec3{0, 0, 1};
    ring.stop_count = 1;
    ring.stops[0] = VfxStop{0, {0.3f, 0.9f, 1.0f, 1.0f}};
    ring.additive = 1;
    VfxElem streaks = {};
    streaks.kind = VFX_ELEM_PARTICLES;
    streaks.count = 60;
    streaks.absolute_count = 1;
    streaks.life = vec2{1.5f, 2};
    streaks.speed = vec2{2.5f, 3.5f};
    streaks.spread_deg = vec2{70, 90};
    streaks.gravity = vec3{0, -2, 0};
    streaks.drag = 0.1f;
    streaks.size = vec2{0.05f, 0.05f};
    streaks.render = 1;
    streaks.velocity_align = 1;
    streaks.velocity_stretch = 0.25f;
    streaks.stop_count = 1;
    streaks.stops[0] = VfxStop{0, {1.0f, 0.6f, 0.1f, 1.0f}};
    streaks.additive = 1;
    const u32 checker[4] = {0xFFFFFFFFu, 0xFF202020u, 0xFF202020u, 0xFFFFFFFFu};
    const GpuTexture tex = gpu_make_texture_rgba8(2, 2, checker, 0);
    VfxElem flakes = {};
    flakes.kind = VFX_ELEM_PARTICLES;
    flakes.texture = tex;
    flakes.count = 12;
    flakes.absolute_count = 1;
    flakes.life = vec2{3, 3};
    flakes.speed = vec2{1.8f, 2.2f};
    flakes.spread_deg = vec2{30, 30};
    flakes.drag = 0.3f;
    flakes.size = vec2{0.3f, 0.3f};
    flakes.render = 1;
    flakes.additive = 1;
    flakes.spin = vec2{1, 2};
    flakes.dir = vec3{-1, 1, 0};
    const u32 white = 0xFFFFFFFFu;
    const GpuTexture plain = gpu_make_texture_rgba8(1, 1, &white, 0);
    VfxElem puffs = {};
    puffs.kind = VFX_ELEM_PARTICLES;
    puffs.texture = plain;
    puffs.count = 1;
    puffs.absolute_count = 1;
    puffs.life = vec2{3, 3};
    puffs.speed = vec2{1.6f, 2.0f};
    puffs.spread_deg = vec2{30, 30};
    puffs.dir = vec3{1, 1, 0};
    puffs.size = vec2{0.7f, 0.9f};
    puffs.lit = 1;
    puffs.stop_count = 1;
    puffs.stops[0] = VfxStop{0, {0.8f, 0.8f, 0.8f, 0.9f}};
    VfxLighting light = w->lighting;
    light.sun_dir = vec3{0, 0, 1};  // towards the camera: the puffs' faces are lit
    light.sun_color = vec3{1.0f, 0.2f, 0.1f};
    light.ambient = vec3{0.1f, 0.1f, 0.1f};
    vfx_set_lighting(w, &light);
    const u64 fx = vfx_define(w, def_of({ring, streaks, flakes, puffs}));
    ASSERT_EQ(w->table_count, 3u);  // by texture: none (ring, streaks), the checker, plain white
    frames_until_pipelines_ready();
    const std::vector<u8> empty = frame_all(0.0f, 1);
    restart_random();
    vfx_play_at(w, fx, vec3{0, 0, 0});
    for (u32 k = 0; k < 40; ++k) frame_all(1.0f / 60.0f, 0);
    const std::vector<u8> px = frame_all(1.0f / 60.0f, 1);
    u32 cyan = 0, orange = 0, red = 0, grey = 0;
    for (u32 i = 0; i < kW * kH; ++i) {
        const i32 r = px[i * 4], g = px[i * 4 + 1], b = px[i * 4 + 2];
        if (px[i * 4] == empty[i * 4] && g == empty[i * 4 + 1] && b == empty[i * 4 + 2]) continue;
        cyan += b > r + 60 && g > r + 40;
        orange += r > b + 80 && g > b + 30 && r > g + 20;
        red += r > g + 50 && r > b + 50 && g < 140;
        grey += abs(r - g) < 12 && abs(g - b) < 12 && r > 150;
    }
    EXPECT_GT(cyan, 150u) << "the ring lies on the ground";
    EXPECT_GT(orange, 40u) << "the streaks";
    EXPECT_GT(red, 100u) << "the puff takes the red sun";
    EXPECT_GT(grey, 30u) << "the flakes' white squares";
    test_expect_reference_image(px, kW, kH, qv_test_source_path("tests/gameplay_blocks/vfx/reference/table_rows.png"));
    vfx_world_destroy(w);
    w = nullptr;
    gpu_destroy_texture(tex);
    gpu_destroy_texture(plain);
}

// Rows that slow their particles: with no gravity each particle flies straight on, and after n
// steps of dt its velocity is v0 q^n and its way v0 dt (q + ... + q^n), q = e^(-k dt), so the
// ratio of way to speed tells the rate k the row slowed it at: the larger of its drag (1 when
// unset) and its damping.
TEST_F(VfxFrameGpu, TableRowsSlowTheirParticlesAtTheLargerOfDragAndDamping) {
    plain_scene();
    struct Case {
        f32 drag, damping, rate;
    } cases[] = {{0, 0, 1}, {0.4f, 0, 0.4f}, {0, 2.5f, 2.5f}, {3, 1, 3}, {0.5f, 6, 6}};
    std::vector<VfxElem> elems;
    for (const Case& c : cases) {
        VfxElem e = {};
        e.kind = VFX_ELEM_PARTICLES;
        e.count = 6;
        e.absolute_count = 1;
        e.life = vec2{10, 10};
        e.speed = vec2{4, 12};
        e.spread_deg = vec2{180, 180};
        e.size = vec2{0.05f, 0.05f};
        e.drag = c.drag;
        e.damping = c.damping;
        elems.push_back(e);
    }
    const u64 fx = vfx_define(w, def_of(elems));
    ASSERT_EQ(w->table_count, 1u);
    frames_until_pipelines_ready();
    const vec3 origin = {0.5f, 1.0f, -0.5f};
    constexpr f32 kDt = 1.0f / 60.0f;
    vfx_play_at(w, fx, origin);
    for (u32 k = 0; k < 30; ++k) frame_all(kDt, 0);
    u32 seen[5] = {};
    for (const VfxLiveParticle& p : vfx_live_particles(ps, w->tables[0].pool)) {
        ASSERT_LT(p.row, 5u);
        const Case& c = cases[p.row];
        const u32 n = (u32)lroundf(p.age / kDt);
        const f64 q = exp(-(f64)c.rate * kDt);
        f64 sum = 0;  // dt (q^(1-n) + ... + 1): the way per unit of the speed now
        for (u32 j = 0; j < n; ++j) sum += pow(q, -(f64)j);
        sum *= kDt;
        const vec3 d = {p.position.x - origin.x, p.position.y - origin.y, p.position.z - origin.z};
        const f64 way = sqrt((f64)d.x * d.x + (f64)d.y * d.y + (f64)d.z * d.z);
        const f64 speed = sqrt((f64)p.velocity.x * p.velocity.x + (f64)p.velocity.y * p.velocity.y +
                               (f64)p.velocity.z * p.velocity.z);
        EXPECT_EQ(n, 30u);
        EXPECT_NEAR(way / speed, sum, sum * 2e-3) << "drag " << c.drag << " damping " << c.damping;
        EXPECT_LE(speed, 12.0 * pow(q, (f64)n) * 1.001) << "drag " << c.drag << " damping " << c.damping;
        ++seen[p.row];
    }
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(seen[i], 6u) << "row " << i;
}

// Stretched particles are streaks along their flight, whatever way they fly: four plays of one
// streak element, each turned to its own direction in the picture's plane, through the frame; each
// streak's long axis (of its light's second moments) is its direction.
TEST_F(VfxFrameGpu, AStreaksLongAxisFollowsItsFlight) {
    plain_scene();
    VfxElem streak = {};
    streak.kind = VFX_ELEM_PARTICLES;
    streak.count = 1;
    streak.absolute_count = 1;
    streak.life = vec2{10, 10};
    streak.speed = vec2{3, 3};
    streak.size = vec2{0.3f, 0.3f};
    streak.velocity_stretch = 1.0f;  // four times as long as wide at the speed of 3
    streak.damping = 0.5f;
    streak.stop_count = 1;
    streak.stops[0] = VfxStop{0, {1.0f, 0.8f, 0.4f, 1.0f}};
    streak.additive = 1;
    streak.emissive = 1;
    const u64 fx = vfx_define(w, def_of({streak}));
    frames_until_pipelines_ready();
    const std::vector<u8> empty = frame_all(0.0f, 1);
    // One streak in each quarter of the picture (the camera looks down -Z at y 0.5).
    const f32 degrees[4] = {0, 35, 90, 140};
    const vec3 at[4] = {{-2.4f, 1.5f, 0}, {2.4f, 1.5f, 0}, {-2.4f, -0.5f, 0}, {2.4f, -0.5f, 0}};
    for (u32 i = 0; i < 4; ++i) {
        const f32 a = degrees[i] * 3.14159265f / 180.0f;
        VfxPlacement p = {};
        p.position = at[i];
        p.direction = vec3{cosf(a), sinf(a), 0};
        vfx_play(w, fx, &p);
    }
    for (u32 k = 0; k < 5; ++k) frame_all(1.0f / 60.0f, 0);
    const std::vector<u8> px = frame_all(1.0f / 60.0f, 1);
    for (u32 i = 0; i < 4; ++i) {
        const u32 x0 = (i % 2) * kW / 2, y0 = (i / 2) * kH / 2;
        f64 sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (u32 y = y0; y < y0 + kH / 2; ++y)
            for (u32 x = x0; x < x0 + kW / 2; ++x) {
                const size_t o = ((size_t)y * kW + x) * 4;
                const f64 light = (f64)px[o] - empty[o];
                if (light < 20) continue;
                sum += light, sx += light * x, sy += light * y;
                sxx += light * x * x, syy += light * y * y, sxy += light * x * y;
            }
        ASSERT_GT(sum, 0.0) << degrees[i];
        const f64 mx = sx / sum, my = sy / sum;
        const f64 cxx = sxx / sum - mx * mx, cyy = syy / sum - my * my, cxy = sxy / sum - mx * my;
        // The picture's rows run downwards: the axis in the world's up is minus its angle.
        const f64 axis = -0.5 * atan2(2 * cxy, cxx - cyy) * 180.0 / 3.14159265358979;
        f64 off = fmod(axis - degrees[i] + 360.0, 180.0);
        if (off > 90) off -= 180;
        EXPECT_LT(fabs(off), 4.0) << "the streak flying at " << degrees[i] << " degrees lies at " << axis;
        const f64 mean = 0.5 * (cxx + cyy), half = sqrt(0.25 * (cxx - cyy) * (cxx - cyy) + cxy * cxy);
        EXPECT_GT(sqrt((mean + half) / (mean - half)), 2.5) << "the streak flying at " << degrees[i] << " is long";
    }
    test_expect_reference_image(px, kW, kH, qv_test_source_path("tests/gameplay_blocks/vfx/reference/streaks.png"));
}

}  // namespace
