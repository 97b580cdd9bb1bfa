// The hit effects on a renderer (lavapipe): start-up makes the particle and trail features, the two
// fighter trails, the effects world and the eleven effects; one tick's plays are played by the
// frame's update and drawn by the renderer's frame; a knock-out's particles fly as far as their
// speeds and damping give.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <thread>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/rendering/renderer.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/fx.h"
#include "src/vovurov/view/sim_view.h"
#include "tests/gameplay_blocks/vfx/vfx_records.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lavapipe.h"
#include "tests/support/test_arena.h"

namespace {

class FxGpu : public RendererOutputTest {
protected:
    void SetUp() override {
        RendererOutputTest::SetUp();
        start(desc());
        ASSERT_NE(r, nullptr);
        ecs = ecs_world_create(nullptr);
        ecs_resource_set(ecs, ecs_resource_declare(ecs, "RendererState"), r);
        vovurov_fx_init(&fx, ecs, &arena.allocator);
    }
    void TearDown() override {
        if (fx.vfx) vfx_world_destroy(fx.vfx);
        if (ecs) ecs_world_destroy(ecs);
        if (fx.particles) {
            particle_system_remove_feature(fx.particles, r);
            particle_system_destroy(fx.particles);
        }
        if (fx.trails) {
            trail_system_remove_feature(fx.trails, r);
            trail_system_destroy(fx.trails);
        }
        RendererOutputTest::TearDown();
    }
    // The camera the frames are drawn from.
    void look_from(vec3 at, vec3 target) {
        CameraDesc cd = {};
        cd.position = at;
        cd.target = target;
        camera_init(&camera, &cd);
    }
    // One game frame's effects work and the renderer's frame.
    void frame(f32 dt) {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_alpha = 1.0f;
        gpu_begin_frame();
        vovurov_fx_update(&fx, ecs, &camera, dt);
        renderer_update(r, &f);
        gpu_end_frame();
    }
    EcsWorld* ecs = nullptr;
    VovurovFx fx = {};
    TestArena arena;
    Camera camera = {};
};

TEST_F(FxGpu, StartUpMakesTheFeaturesTrailsWorldAndEffects) {
    ASSERT_NE(fx.particles, nullptr);
    ASSERT_NE(fx.trails, nullptr);
    ASSERT_NE(fx.vfx, nullptr);
    EXPECT_EQ(vfx_world_get(ecs), fx.vfx);
    EXPECT_NE(renderer_find_feature(&r->features, "particles"), 0u);
    EXPECT_NE(renderer_find_feature(&r->features, "trails"), 0u);

    const ParticleSystemInitDesc& pd = fx.particles->desc;
    EXPECT_EQ(pd.sample_count, renderer_get_sample_count(r));
    EXPECT_EQ(pd.default_capacity, 2048u);
    EXPECT_EQ(pd.max_emitters, 20u);
    EXPECT_EQ(pd.max_materials, 2u);
    EXPECT_EQ(pd.max_emitters_per_material, 20u);
    EXPECT_EQ(fx.trails->max_trails, 4u);
    EXPECT_EQ(fx.trails->default_max_points, 96u);
    EXPECT_EQ(fx.vfx->max_loops, 32u);
    EXPECT_EQ(fx.vfx->delayed_capacity, 4096u);
    EXPECT_EQ(fx.vfx->light_count, 4u);
    EXPECT_EQ(fx.vfx->table_pool_particles, 2048u);

    for (u32 p = 0; p < 2; p++) {
        EXPECT_EQ(fx.trail_last_time[p], -1.0f);
        const Trail* t = trail_get(fx.trails, fx.vovurov_trails[p]);
        ASSERT_NE(t, nullptr) << p;
        EXPECT_EQ(t->desc.max_points, 96u);
        EXPECT_FLOAT_EQ(t->desc.min_distance, 0.02f);
        EXPECT_FLOAT_EQ(t->desc.life, 0.13f);
        EXPECT_FLOAT_EQ(t->desc.width, 1.0f);
        EXPECT_FLOAT_EQ(t->desc.width_scale_tail, 0.35f);
        EXPECT_EQ(t->desc.orientation, (u32)TRAIL_ORIENT_TAGS);
        EXPECT_TRUE(t->desc.fade_over_age);
        EXPECT_FLOAT_EQ(t->desc.fade_start, 0.3f);
        EXPECT_TRUE(t->desc.additive);
        EXPECT_NEAR(t->desc.color.x, 0.6038f, 1e-3f);  // sRGB 0.8 kept linear
        EXPECT_FLOAT_EQ(t->desc.color.w, 0.85f);
    }
    EXPECT_NE(fx.vovurov_trails[0], fx.vovurov_trails[1]);

    const char* names[FX_EFFECT_COUNT] = {"hit_spark", "shield_hit", "ko_blast", "dust",         "dust_ring",    "jump_ring",
                                          "flash",     "flame",      "electric", "hit_spark_calm", "ko_blast_calm"};
    for (u32 e = 0; e < FX_EFFECT_COUNT; e++) {
        const VfxDefSlot* slot = vfx_def_slot(fx.vfx, fx.effects[e]);
        ASSERT_NE(slot, nullptr) << names[e];
        EXPECT_STREQ(slot->def.name, names[e]);
        // Every particle element got its emitter within the system's emitter and material limits.
        for (u32 i = 0; i < slot->def.count; i++) {
            if (slot->def.elements[i].kind == VFX_ELEM_PARTICLES) {
                EXPECT_TRUE(slot->runtime[i].emitter_created) << names[e] << i;
            }
        }
    }
}

TEST_F(FxGpu, ATicksPlaysArePlayedByTheFrameUpdateAndDrawn) {
    MatchState prev;
    sim_reset(&prev, 1, 0);
    MatchState next = prev;
    next.fighters[1].hitlag = 8;
    next.fighters[1].damage = FX(14);
    next.fighters[0].action = ACTION_JUMP_AERIAL;
    next.fighters[0].action_frame = -1;
    vovurov_fx_events(&fx, &prev, &next);
    EXPECT_EQ(fx.vfx->requests->count, 2u);

    look_from(vec3{0, 2.5f, 12}, vec3{0, 1, 0});
    frame(1.0f / 60.0f);
    EXPECT_EQ(fx.vfx->requests->count, 0u);
    // The spark's light element is lit for its tenth of a second.
    u32 lights = 0;
    for (u32 i = 0; i < fx.vfx->light_count; i++) lights += fx.vfx->lights[i].active ? 1u : 0u;
    EXPECT_EQ(lights, 1u);
    for (i32 i = 0; i < 10; i++) frame(1.0f / 60.0f);
    lights = 0;
    for (u32 i = 0; i < fx.vfx->light_count; i++) lights += fx.vfx->lights[i].active ? 1u : 0u;
    EXPECT_EQ(lights, 0u);
}

// A knock-out over the top: its streaks (18 to 46 units a second, damping 2.5) and puffs (10 to 30,
// damping 3) slow at their damping, so at age t none lies farther from the blast than v / k (1 -
// e^(-k t)) for its element's top speed v and damping k, nor flies faster than v e^(-k t); the
// fastest streaks come close to that way, and every one flies down towards the stage.
TEST_F(FxGpu, AKnockOutsParticlesStayWithinTheWayTheirSpeedAndDampingGive) {
    MatchState prev;
    sim_reset(&prev, 1, 0);
    const StageLayout* st = sim_stage(prev.stage);
    prev.fighters[0].x = 0;
    prev.fighters[0].y = st->blast_top + FX(40);
    MatchState next = prev;
    next.fighters[0].action = ACTION_DEAD;
    const vec3 origin = {0.0f, sim_fx_to_metres(st->blast_top), 0.0f};

    look_from(vec3{0, 2.5f, 40}, vec3{0, 2, 0});
    constexpr f32 kDt = 1.0f / 60.0f;
    ParticleSystem* ps = fx.particles;
    const auto until = test_gpu_ready_deadline();
    b32 ready = 0;
    while (!ready && std::chrono::steady_clock::now() < until) {
        frame(0.0f);
        ready = 1;
        for (GpuComputePipeline c : {ps->emit_pipeline, ps->kickoff_pipeline, ps->cull_pipeline, ps->finish_pipeline})
            ready = ready && gpu_compute_pipeline_status(c) == GPU_PIPELINE_READY;
        for (u32 i = 0; i < ps->pools.count; ++i)
            ready = ready && gpu_compute_pipeline_status(((const ParticlePool*)ps->pools.items + i)->sim_pipeline) ==
                                 GPU_PIPELINE_READY;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready);

    // The two moving elements of "ko_blast": their pools and rows, top speeds and damping.
    const VfxDefSlot* slot = vfx_def_slot(fx.vfx, fx.effects[FX_KO_BLAST]);
    ASSERT_NE(slot, nullptr);
    struct Moving {
        u32 element;
        f32 speed, damping;
        u64 pool;
        u32 row;
    } moving[] = {{0, 46, 2.5f, 0, 0}, {2, 30, 3, 0, 0}};
    for (Moving& m : moving) {
        const VfxElem& e = slot->def.elements[m.element];
        ASSERT_FLOAT_EQ(e.speed.y, m.speed);
        ASSERT_FLOAT_EQ(e.damping, m.damping);
        const ParticleEmitter* em = (const ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter),
                                                                            slot->runtime[m.element].emitter);
        ASSERT_NE(em, nullptr);
        m.pool = em->pool;
        m.row = em->desc.param_8;
    }
    vovurov_fx_events(&fx, &prev, &next);
    ASSERT_EQ(fx.vfx->requests->count, 1u);
    u32 frames = 0;
    for (u32 at : {6u, 18u, 30u}) {
        while (frames < at) frame(kDt), ++frames;
        for (const Moving& m : moving) {
            u32 count = 0;
            f32 nearest_share = 0.0f;  // the largest share of its bound that a particle's way takes
            for (const VfxLiveParticle& p : vfx_live_particles(ps, m.pool)) {
                if (p.row != m.row) continue;
                ++count;
                const f32 dx = p.position.x - origin.x, dy = p.position.y - origin.y, dz = p.position.z - origin.z;
                const f32 way = sqrtf(dx * dx + dy * dy + dz * dz);
                const f32 bound = m.speed / m.damping * (1.0f - expf(-m.damping * p.age));
                const f32 speed = sqrtf(p.velocity.x * p.velocity.x + p.velocity.y * p.velocity.y +
                                        p.velocity.z * p.velocity.z);
                EXPECT_LE(way, bound * 1.001f) << "element " << m.element << " at age " << p.age;
                EXPECT_LE(speed, m.speed * expf(-m.damping * p.age) * 1.001f) << "element " << m.element;
                EXPECT_LT(dy, -0.95f * way) << "element " << m.element << " flies towards the stage";
                nearest_share = fmaxf(nearest_share, way / bound);
            }
            EXPECT_GT(count, 0u) << "element " << m.element << " after " << at << " frames";
            if (m.element == 0 && at == 6) EXPECT_GT(nearest_share, 0.75f) << "the fastest streaks";
        }
    }
}

}  // namespace
