// The pose system: interpolated positions and headings into the transforms.
#include <math.h>

#include "tests/gameplay_blocks/character/character_fixture.h"

namespace {

using CW = CharacterWorld;

// Schedules the visuals and not the controller's step, so the Character fields a test writes by
// hand are exactly what the pose is computed from.
static void visuals_only(EcsWorld* w) {
    ecs_scope_begin(w);
    character_schedule_visuals(w);
    ecs_flush_frame(w, 1.0f / 60.0f);
    ecs_scope_end(w);
}

static const WorldTransform* world_of(EcsWorld* w, EcsEntity e) {
    return (const WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform));
}

TEST(CharacterPose, AlphaInterpolatesPositionAndYawTakesTheShortWay) {
    CW::run([](EcsWorld* w) {
        const vec3 p = {0, 0, 0};
        const CharacterTuning t = {};
        const EcsEntity e = character_spawn(w, "k", &p, &t);
        visuals_only(w);  // attach
        // Looked up only after the first visuals pass, which attaches the state to the spawned
        // entity.
        Character* c = CW::state(w, e);
        c->initialized = 1;
        c->prev_position = vec3{0, 0, 0};
        c->position = vec3{2, 4, -6};
        // A plain average of 3.1 and -3.1 is 0, facing the opposite way. Across π the two headings
        // are only 2π - 6.2 ≈ 0.083 rad apart.
        c->prev_yaw = 3.1f;
        c->yaw = -3.1f;
        // The returned pointer is the blend factor the visuals pass reads, so later writes through
        // it change the next pass.
        f32* alpha = character_controller_init(w);
        *alpha = 0.5f;
        visuals_only(w);
        const WorldTransform* wt = world_of(w, e);
        EXPECT_NEAR(wt->position.x, 1.0f, 1e-6f);
        EXPECT_NEAR(wt->position.y, 2.0f, 1e-6f);
        EXPECT_NEAR(wt->position.z, -3.0f, 1e-6f);
        // Halfway from 3.1 to -3.1 through π: the heading is ±π (y = ±1, w = 0), not 0.
        EXPECT_NEAR(fabsf(wt->rotation.y), 1.0f, 1e-4f);
        EXPECT_NEAR(wt->rotation.w, 0.0f, 1e-3f);
        const LocalTransform* lt = (const LocalTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, LocalTransform));
        EXPECT_EQ(lt->position.z, wt->position.z);
        // last_position keeps the interpolated pose (z = -3), not the simulated position (z = -6).
        EXPECT_EQ(CW::state(w, e)->last_position.z, wt->position.z);
        *alpha = 1.0f;
        visuals_only(w);
        EXPECT_EQ(world_of(w, e)->position.z, -6.0f);
    });
}

TEST(CharacterPose, RigidBodyCharactersPoseTheirVisualRootOnly) {
    CW::run([](EcsWorld* w) {
        const vec3 p = {0, 0, 0};
        CharacterTuning t = {};
        t.mover = CHARACTER_MOVER_RIGIDBODY;
        // Two rigid-body characters made by hand (no rigid-body module here), one with a visual root.
        EcsEntity es[2];
        for (EcsEntity& e : es) {
            e = ecs_new_entity(w);
            CW::place(w, e, p);
            LocalTransform l = {p, EcsQuat{0, 0, 0, 1}, vec3{1, 1, 1}};
            ecs_set(w, e, ECS_COMPONENT_ID(w, LocalTransform), &l);
            ecs_set(w, e, character_tuning_component(w), &t);
        }
        const EcsEntity root = ecs_new_entity(w);
        const CharacterVisual v = {root};
        // Only es[0] gets a visual root; es[1] covers the character that has none.
        ecs_set(w, es[0], character_visual_component(w), &v);
        visuals_only(w);
        for (EcsEntity e : es) {
            Character* c = CW::state(w, e);
            c->initialized = 1;
            // Kept away from the body's x = 4, so a blend from it at any alpha below 1 would show
            // up as an x under 4.
            c->prev_position = vec3{0, 0, 0};
            // Equal yaws make the expected heading independent of alpha.
            c->yaw = c->prev_yaw = 0.5f;
            // Where the solver left the body.
            ((WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform)))->position = vec3{4, 0, 0};
        }
        visuals_only(w);
        for (EcsEntity e : es) {
            EXPECT_EQ(CW::state(w, e)->position.x, 4.0f);  // taken from the transform
            EXPECT_EQ(world_of(w, e)->position.x, 4.0f);    // the body's own transform is left alone
            // The 0.5 yaw must not reach the body, whose rotation stays the identity.
            EXPECT_EQ(world_of(w, e)->rotation.w, 1.0f);
        }
        const WorldTransform* rt = world_of(w, root);
        // The test gave the root no transform, so the visuals pass has to add it.
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->position.x, 4.0f);
        // A yaw of 0.5 about y is a quaternion with y = sin(0.5 / 2).
        EXPECT_NEAR(rt->rotation.y, sinf(0.25f), 1e-6f);
    });
}

}  // namespace
