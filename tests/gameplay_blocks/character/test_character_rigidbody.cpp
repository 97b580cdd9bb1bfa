// The rigid-body mover's step against a static floor: ground gap, jumps, snapping, waking.
#include <math.h>

#include "tests/gameplay_blocks/character/character_fixture.h"
#include "qv/src/engine/physics/ecs/ecs_rigidbody.h"

namespace {

using CW = CharacterWorld;

// Holds by value everything the mover's step reads and writes, so a case needs no entity and no
// solver. Nothing integrates the velocity between steps: a test sees the velocity the step asks
// for, not the motion that would follow.
struct RbCase {
    CharacterTuning r;
    Character c = {};
    CharacterInput in = {};
    RigidBody rb = {};
    RigidBodySleep sleep = {};
    ColliderBody body = {};
    WorldTransform t = {};
    explicit RbCase(vec3 feet) {
        const CharacterTuning zero = {};
        r = character_tuning_resolve(&zero);
        t = WorldTransform{feet, EcsQuat{0, 0, 0, 1}, vec3{1, 1, 1}};
        // The body and the transform start at the same feet position, since the step is handed
        // both.
        body.pos = feet;
        body.rot = quat{0, 0, 0, 1};
        body.scale = 1;
    }
    // Gravity is passed as a positive magnitude. A dt of 0 stands for a paused frame.
    f32 step(EcsWorld* w, f32 dt = 1.0f / 60.0f) {
        return character_rigidbody_step(w, &r, &c, &in, &rb, &sleep, &body, &t, 9.81f, dt);
    }
};

// The two frames build the collision layers, without which the step's ground probe would not find
// the floor.
static void with_floor(const std::function<void(EcsWorld*)>& body) {
    CW::run([&](EcsWorld* w) {
        CW::floor(w);
        CW::frame(w);
        CW::frame(w);
        body(w);
    });
}

TEST(CharacterRigidBody, GroundedVelocityCompensatesGravityAndClosesTheGap) {
    struct Case {
        f32 gap;
        // One step of gravity is 9.81 / 60 ≈ 0.1635, which the grounded velocity cancels in
        // advance. A gap of 0.0015 adds no closing speed, while 0.01 adds 0.01 * 60 = 0.6
        // downwards, giving about -0.4365.
        f32 want_vy;
    } cases[] = {{0.0f, 9.81f / 60.0f}, {0.0015f, 9.81f / 60.0f}, {0.01f, 9.81f / 60.0f - 0.6f}};
    for (const Case& k : cases) {
        with_floor([&](EcsWorld* w) {
            RbCase s(vec3{0, k.gap, 0});
            s.step(w);
            EXPECT_EQ(s.c.ground_state, 0u) << k.gap;
            EXPECT_NEAR(s.rb.linear_velocity.y, k.want_vy, 2e-3f) << k.gap;
            EXPECT_NE(s.c.ground_entity, 0u);
        });
    }
}

TEST(CharacterRigidBody, WorldGravitySetsTheJumpAndTheBodyStaysAwake) {
    with_floor([](EcsWorld* w) {
        RbCase s(vec3{0, 0.001f, 0});
        // Each sleep field starts non-zero so that a reset is visible; the island index is the one
        // that must survive.
        s.sleep.asleep = 1;
        s.sleep.sleep_time = 0.4f;
        s.sleep.wake_requested = 1;
        s.sleep.island = 7;
        s.in.jump = 1;
        s.step(w);
        EXPECT_EQ(s.c.jump_count, 1);
        // Takeoff speed for a height of 1.8 is sqrt(2 * 9.81 * 1.8) ≈ 5.943, plus half a step of
        // gravity, 0.082, so about 6.024.
        EXPECT_NEAR(s.rb.linear_velocity.y, sqrtf(2 * 9.81f * 1.8f) + 0.5f * 9.81f / 60.0f, 1e-4f);
        EXPECT_EQ(s.c.ground_state, 0u);  // the jump leaves the ground at the next probe
        EXPECT_EQ(s.sleep.asleep, 0u);
        EXPECT_EQ(s.sleep.sleep_time, 0.0f);
        EXPECT_EQ(s.sleep.wake_requested, 0u);
        EXPECT_EQ(s.sleep.island, 7);
    });
}

TEST(CharacterRigidBody, RisingBodiesAreNotSnappedAndFallingOnesAreLeftToTheSolver) {
    with_floor([](EcsWorld* w) {
        // 0.2 above the floor, grounded last step, rising at 1 m/s: not snapped, airborne.
        RbCase s(vec3{0, 0.2f, 0});
        s.c.initialized = 1;
        s.c.ground_state = 0;
        s.rb.linear_velocity = vec3{0, 1, 0};
        s.step(w);
        EXPECT_EQ(s.c.ground_state, 3u);
        // Exactly the speed it came in with: an airborne step adds no gravity of its own here.
        EXPECT_EQ(s.rb.linear_velocity.y, 1.0f);
        // Falling slowly from the same height: snapped (0.2 < snap distance) and grounded.
        RbCase f(vec3{0, 0.2f, 0});
        f.c.initialized = 1;
        f.c.ground_state = 0;
        f.rb.linear_velocity = vec3{0, -0.1f, 0};
        // Covering 0.2 in one step takes 0.2 * 60 = 12 m/s down; with the 0.1635 of gravity
        // compensation the result is about -11.84.
        f.step(w);
        EXPECT_EQ(f.c.ground_state, 0u);
        // The cast's travel closes the gap in one step.
        EXPECT_NEAR(f.rb.linear_velocity.y, 9.81f / 60.0f - 0.2f * 60.0f, 0.05f);
    });
}

TEST(CharacterRigidBody, TeleportsMoveTheBodyAndPausedFramesChangeNothing) {
    with_floor([](EcsWorld* w) {
        RbCase s(vec3{0, 0.001f, 0});
        s.step(w);
        s.in.teleport_pending = 1;
        s.in.teleport_position = vec3{3, 0.001f, -2};
        // A leftover velocity that the teleport has to drop, as the x check below shows.
        s.rb.linear_velocity = vec3{5, 5, 5};
        s.step(w);
        EXPECT_EQ(s.c.teleport_count, 1);
        EXPECT_EQ(s.t.position.x, 3.0f);
        // Both copies of the position must move, the transform and the solver's body.
        EXPECT_EQ(s.body.pos.z, -2.0f);
        EXPECT_NEAR(s.rb.linear_velocity.x, 0.0f, 1e-6f);
        const RbCase before = s;
        // Input that would change the velocity if the paused step applied it.
        s.in.move = vec2{1, 0};
        s.step(w, 0.0f);
        // Closing a gap divides by the step time, so a dt of 0 must not leave an infinity or NaN
        // in the velocity.
        EXPECT_TRUE(isfinite(s.rb.linear_velocity.y));
        EXPECT_EQ(s.rb.linear_velocity.x, before.rb.linear_velocity.x);
        EXPECT_EQ(s.c.position.x, before.c.position.x);
    });
}

TEST(CharacterRigidBody, ASpawnedCharacterWalksOnTheFloorThroughTheSolver) {
    CW::run([](EcsWorld* w) {
        EcsRigidBodyWorldDesc d = {};
        const u32 cells[3] = {8, 2, 8};
        physics_step_settings_default(&d.settings, aabb{{-64, -64, -64}, {64, 64, 64}}, cells);
        ecs_rigidbody_init(w, &d);
        CW::floor(w);
        CharacterTuning t = {};
        t.mover = CHARACTER_MOVER_RIGIDBODY;
        const vec3 p = {0, 0.01f, 0};
        const EcsEntity e = character_spawn(w, "rb", &p, &t);
        // 150 steps are 2.5 s, 148 of them with input. At 6 m/s that is at most about 14.8 m, so
        // the 8 m bound below leaves room for speeding up.
        for (int i = 0; i < 150; ++i) {
            if (i >= 2) CW::input(w, e)->move = vec2{1, 0};
            CW::frame(w);
            // Runs after the frame, in which the mover sets the velocity that the solver then
            // turns into motion.
            ecs_rigidbody_step(w, 1.0f / 60.0f);
        }
        const Character* c = CW::state(w, e);
        const WorldTransform* wt = (const WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform));
        EXPECT_TRUE(c->initialized);
        EXPECT_EQ(c->ground_state, 0u);
        EXPECT_GT(wt->position.x, 8.0f);
        EXPECT_NEAR(wt->position.y, 0.0f, 0.05f);
        EXPECT_NEAR(c->velocity.x, 6.0f, 0.05f);
    });
}

}  // namespace
