// The hit effects on a renderer (lavapipe): start-up makes the particle and trail features, the two
// fighter trails, the effects world and the eleven effects; one tick's plays are played by the
// frame's update and drawn by the renderer's frame.
#include <gtest/gtest.h>
#include <math.h>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/rendering/renderer.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/fx.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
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
    EcsWorld* ecs = nullptr;
    VovurovFx fx = {};
    TestArena arena;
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

    Camera camera = {};
    CameraDesc cd = {};
    cd.position = vec3{0, 2.5f, 12};
    cd.target = vec3{0, 1, 0};
    camera_init(&camera, &cd);
    RendererFrameDesc f = {};
    f.camera = &camera;
    f.clear_alpha = 1.0f;
    gpu_begin_frame();
    vovurov_fx_update(&fx, ecs, &camera, 1.0f / 60.0f);
    renderer_update(r, &f);
    gpu_end_frame();
    EXPECT_EQ(fx.vfx->requests->count, 0u);
    // The spark's light element is lit for its tenth of a second.
    u32 lights = 0;
    for (u32 i = 0; i < fx.vfx->light_count; i++) lights += fx.vfx->lights[i].active ? 1u : 0u;
    EXPECT_EQ(lights, 1u);
    for (i32 i = 0; i < 10; i++) {
        gpu_begin_frame();
        vovurov_fx_update(&fx, ecs, &camera, 1.0f / 60.0f);
        renderer_update(r, &f);
        gpu_end_frame();
    }
    lights = 0;
    for (u32 i = 0; i < fx.vfx->light_count; i++) lights += fx.vfx->lights[i].active ? 1u : 0u;
    EXPECT_EQ(lights, 0u);
}

}  // namespace
