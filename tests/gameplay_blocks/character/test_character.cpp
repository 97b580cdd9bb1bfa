// Tuning defaults, the entry points, the attach system and the locomotion rules.
#include <math.h>

#include "tests/gameplay_blocks/character/character_fixture.h"
#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/physics/ecs/ecs_rigidbody.h"

namespace {

// Checks character tuning, spawning, ground queries and locomotion rules against numbers worked
// out by hand. The jump, input and acceleration tests go through Loco, which calls the update
// directly with a chosen support and water state, so no world or collider takes part. Tests that
// need entities run inside CharacterWorld::run, where order matters: a spawned character has its
// state only once a frame with the visuals scheduled has been flushed. The platform tests set up a
// body and a character state by hand and call the carry step once.
TEST(CharacterTuning_, ZeroFieldsTakeTheDefaults) {
    const CharacterTuning zero = {};
    const CharacterTuning r = character_tuning_resolve(&zero);
    EXPECT_EQ(r.mover, CHARACTER_MOVER_KINEMATIC);
    EXPECT_EQ(r.move_model, CHARACTER_MOVE_TIME_TO_SPEED);
    EXPECT_EQ(r.facing, CHARACTER_FACING_MOVEMENT);
    const f32 expected[] = {0.35f, 1.8f, 1.65f, 6,   6,    0.1f, 0.1f, 0.4f, 0.4f, 11,   2.2f, 7.5f, 1.5f, 14, 0.35f,
                            36,    55,   1.8f,  0.1f, 0.15f, 50,  0.35f, 0.35f, 12, 2.1f, 2.6f};
    // The loop reads the record as an array of f32 starting at radius, so the 26 expected values
    // depend on the declaration order of those fields. Adding, removing or moving one shifts the
    // later comparisons; the index in the message tells where it starts.
    const f32* got = &r.radius;
    for (u32 i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << "field " << i;
    EXPECT_FLOAT_EQ(r.swim_depth, 1.25f);
    EXPECT_FLOAT_EQ(r.swim_speed_scale, 0.6f);
    EXPECT_FLOAT_EQ(r.buoyancy, 6.0f);
    EXPECT_EQ(r.swim_enabled, 0u);
    EXPECT_EQ(r.water_height, 0.0f);
    EXPECT_FLOAT_EQ(character_tuning_height(&zero), 1.8f);
}

TEST(CharacterTuning_, RunSpeedFollowsTheResolvedWalkSpeed) {
    // A speed of zero or below counts as unset. An unset run speed takes the walk speed after that
    // has been resolved: walk 4, run 0 gives 4 and 4, while walk -3, run 0 gives 6 and 6 because
    // -3 is first replaced by the default.
    struct Case {
        f32 walk, run, want_walk, want_run;
    } cases[] = {{4, 0, 4, 4}, {-3, 0, 6, 6}, {4, 9, 4, 9}, {0, -1, 6, 6}};
    for (const Case& c : cases) {
        CharacterTuning t = {};
        t.walk_speed = c.walk;
        t.run_speed = c.run;
        t.water_height = -2.5f;
        const CharacterTuning r = character_tuning_resolve(&t);
        EXPECT_FLOAT_EQ(r.walk_speed, c.want_walk);
        EXPECT_FLOAT_EQ(r.run_speed, c.want_run);
        EXPECT_FLOAT_EQ(r.water_height, -2.5f);  // used as given
        EXPECT_FLOAT_EQ(t.run_speed, c.run);       // the stored record is not changed
    }
}

TEST(Character_, HorizontalSpeedIgnoresTheVerticalVelocity) {
    Character c = {};
    c.velocity = vec3{3, -20, 4};
    EXPECT_FLOAT_EQ(character_horizontal_speed(&c), 5.0f);
}

TEST(Character_, ControllerInitReturnsTheSameAlphaResetToOne) {
    CharacterWorld::run([](EcsWorld* w) {
        f32* a = character_controller_init(w);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(*a, 1.0f);
        *a = 0.25f;
        EXPECT_EQ(character_controller_init(w), a);
        EXPECT_EQ(*a, 1.0f);
    });
}

TEST(Character_, SpawnSetsTransformsAndAttachAddsStateAfterItsFlush) {
    CharacterWorld::run([](EcsWorld* w) {
        CharacterTuning t = {};
        t.walk_speed = 3;
        const vec3 p = {1, 2, 3};
        // The name has 66 characters and is stored cut to 63, which drops the trailing XYZ.
        const EcsEntity e = character_spawn(w, "a-rather-long-name-0123456789-0123456789-0123456789-0123456789-XYZ", &p, &t);
        const WorldTransform* wt = (const WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform));
        ASSERT_NE(wt, nullptr);
        EXPECT_EQ(wt->position.y, 2.0f);
        EXPECT_EQ(wt->rotation.w, 1.0f);
        const CharacterTuning* stored = (const CharacterTuning*)ecs_get(w, e, character_tuning_component(w));
        EXPECT_EQ(stored->walk_speed, 3.0f);
        EXPECT_EQ(stored->radius, 0.0f);  // as given, not resolved
        const EntityName* n = (const EntityName*)ecs_get(w, e, ecs_entity_name_component(w));
        EXPECT_EQ(n->name.len, 63u);
        EXPECT_FALSE(ecs_has(w, e, ECS_COMPONENT_ID(w, ColliderBody)));
        EXPECT_EQ(CharacterWorld::state(w, e), nullptr);

        // Inside the flush the attach system's sets are deferred: no state before it ends.
        ecs_scope_begin(w);
        character_schedule_visuals(w);
        ecs_flush_frame(w, 1.0f / 60.0f);
        ecs_scope_end(w);
        const Character* c = CharacterWorld::state(w, e);
        ASSERT_NE(c, nullptr);
        // No mover is scheduled in this flush, so these are the values the attach system itself
        // writes: ground state 3, the one a falling character has, and initialized still 0 for the
        // first mover step.
        EXPECT_EQ(c->ground_state, 3u);
        EXPECT_EQ(c->initialized, 0u);
        EXPECT_EQ(c->last_position.z, 3.0f);
        EXPECT_NE(CharacterWorld::input(w, e), nullptr);
    });
}

TEST(Character_, RigidBodySpawnMakesTheCapsuleBody) {
    CharacterWorld::run([](EcsWorld* w) {
        PhysicsStepSettings s = {};
        EcsRigidBodyWorldDesc d = {};
        d.settings = s;
        ecs_rigidbody_init(w, &d);
        CharacterTuning t = {};
        t.mover = CHARACTER_MOVER_RIGIDBODY;
        const vec3 p = {0, 1, 0};
        const EcsEntity e = character_spawn(w, "rb", &p, &t);
        const ColliderBody* b = (const ColliderBody*)ecs_get(w, e, ECS_COMPONENT_ID(w, ColliderBody));
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->collider.type, ColliderType_Capsule);
        // The capsule is given relative to the feet: with radius 0.35 and height 1.8 the segment
        // runs from 0.35 to 1.8 - 0.35 = 1.45, while the body's own position is the spawn point.
        EXPECT_FLOAT_EQ(b->collider.capsule.point_a.y, 0.35f);
        EXPECT_FLOAT_EQ(b->collider.capsule.point_b.y, 1.45f);
        EXPECT_FLOAT_EQ(b->collider.capsule.radius, 0.35f);
        EXPECT_EQ(b->pos.y, 1.0f);
        const RigidBody* rb = (const RigidBody*)ecs_get(w, e, ECS_COMPONENT_ID(w, RigidBody));
        ASSERT_NE(rb, nullptr);
        EXPECT_EQ(rb->mass, 1.0f);
        EXPECT_EQ(rb->fixed_rotation, 1u);
        EXPECT_EQ(rb->no_damping, 1u);
        EXPECT_EQ(rb->friction, 0.0f);
    });
}

TEST(CharacterDeath, EntryPointsOffTheMainLaneAssert) {
    // run_world uses a second lane inside the death statement. The threadsafe style runs the test
    // afresh in a child process instead of carrying on from a plain fork, which suits code with
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*call)(EcsWorld*);
        const char* message;
    };
    const Case cases[] = {
        {[](EcsWorld* w) {
             const vec3 p = {0, 0, 0};
             const CharacterTuning t = {};
             character_spawn(w, "x", &p, &t);
         },
         "assert triggered: character_spawn: main lane only"},
        {[](EcsWorld* w) {
             const CharacterAvatarDesc d = {};
             character_avatar_add(w, 1, &d);
         },
         "assert triggered: character_avatar_add: main lane only"},
    };
    for (const Case& k : cases) {
        // The lambda given to run_world captures nothing, so it reaches the current case through
        // this static. The child process runs the loop again up to the statement under test, so
        // the pointer is set there too.
        static void (*call)(EcsWorld*);
        call = k.call;
        EXPECT_DEATH(
            {
                EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
                    if (lane == 1) call(w);
                });
                ecs_world_destroy(w);
            },
            k.message);
    }
}

TEST(Character_, GroundHeightRaysTheStaticLayerOrFallsBack) {
    CharacterWorld::run([](EcsWorld* w) {
        EXPECT_EQ(character_ground_height(w, 0, 0, 10, 20, -7), -7.0f);  // layers not built: empty
        CharacterWorld::floor(w, 1.5f);
        CharacterWorld::frame(w);
        CharacterWorld::frame(w);
        // The ray starts at y = 10 and goes down by the given length: 20 reaches past the floor at
        // 1.5, while 5 ends at y = 5, above the floor, and yields the fallback -7.
        EXPECT_NEAR(character_ground_height(w, 2, 3, 10, 20, -7), 1.5f, 1e-4f);
        EXPECT_EQ(character_ground_height(w, 2, 3, 10, 5, -7), -7.0f);  // too short a drop
    });
}

// ---------------------------------------------------------------------------
// Locomotion rules

struct Loco {
    // State, input and velocity live on between steps, so timers, buffered presses and speed carry
    // over. A fresh Character has ground state 0, flat ground, until a test changes it.
    CharacterTuning r;
    Character c = {};
    CharacterInput in = {};
    vec3 v = {};
    Loco(CharacterTuning t = {}) : r(character_tuning_resolve(&t)) {}
    // Support is passed per step and is separate from c.ground_state, so a test can combine
    // support with ground that is not flat. The result tells whether this step started a jump.
    b32 step(b32 grounded, b32 swimming = 0, f32 dt = 1.0f / 60.0f) {
        return character_locomotion_update(&r, &c, &in, dt, grounded, swimming, r.gravity, &v);
    }
};

TEST(CharacterLocomotion, JumpNeedsSupportAndFlatGroundAndStaysBuffered) {
    Loco a;
    a.in.jump = 1;
    EXPECT_TRUE(a.step(1));
    // The launch speed is sqrt(2 * 36 * 1.8) = 11.384, from the default gravity 36 and jump height
    // 1.8. No gravity is taken off in the step that jumps.
    EXPECT_NEAR(a.v.y, 11.384f, 1e-3f);
    EXPECT_EQ(a.c.jump_count, 1);
    EXPECT_EQ(a.in.jump, 0u);

    struct Case {
        u32 ground_state;
        b32 swimming;
    } refused[] = {{1, 0}, {0, 1}};
    // Both cases pass grounded = 1, so the refusal comes from the ground state or the water and
    // not from missing support.
    for (const Case& k : refused) {
        Loco l;
        l.c.ground_state = k.ground_state;
        l.in.jump = 1;
        EXPECT_FALSE(l.step(1, k.swimming));
        EXPECT_EQ(l.c.jump_count, 0);
        EXPECT_GT(l.c.jump_buffer_timer, 0.0f);  // still pending
        // Back on flat ground, out of water, within the buffer: it jumps.
        l.c.ground_state = 0;
        EXPECT_TRUE(l.step(1, 0));
    }
    // A press 0.2 s after leaving the ground (coyote 0.1) does not jump.
    Loco late;
    late.step(1);
    for (int i = 0; i < 12; ++i) late.step(0);
    late.in.jump = 1;
    EXPECT_FALSE(late.step(0));
}

TEST(CharacterLocomotion, InputStrengthAndDirectionFollowTheView) {
    struct Case {
        vec2 move;
        f32 view_yaw;
        f32 want_x, want_z;
    } cases[] = {
        {{0.3f, 0.4f}, 0, 0.6f * 3.0f, -0.8f * 3.0f},  // strength 0.5 of walk 6
        {{3, 4}, 0, 0.6f * 6.0f, -0.8f * 6.0f},        // longer than 1: full speed
        {{0, 1}, 0, 0, -6},                             // forward is -z
        {{0, 1}, 1.5707963f, -6, 0},                   // view turned a quarter: forward is -x
    };
    for (const Case& k : cases) {
        CharacterTuning t = {};
        // Zero would bring back the default of 0.1 s, so a tiny time is used: the allowed change
        // is 6 / 0.0001 / 60 = 1000 m/s per step, far more than the 6 needed.
        t.accel_time = 1e-4f;  // reach the target in one step
        Loco l(t);
        l.in.move = k.move;
        l.in.view_yaw = k.view_yaw;
        l.step(1);
        EXPECT_NEAR(l.v.x, k.want_x, 1e-3f);
        EXPECT_NEAR(l.v.z, k.want_z, 1e-3f);
    }
    // Movement facing turns towards π for forward with view 0, and keeps the yaw without input.
    Loco f;
    f.in.move = vec2{0, 1};
    for (int i = 0; i < 120; ++i) f.step(1);
    EXPECT_NEAR(fabsf(f.c.yaw), 3.14159f, 1e-2f);
    f.c.yaw = 0.5f;
    // An input of 0.1 is small enough to count as none for facing, so the yaw has to stay exactly
    // 0.5.
    f.in.move = vec2{0, 0.1f};
    f.step(1);
    EXPECT_EQ(f.c.yaw, 0.5f);
}

TEST(CharacterLocomotion, AccelerationModels) {
    // Time-to-speed with walk 6, run 9, accel 0.1: at most 90 m/s per second, walking too.
    CharacterTuning t = {};
    t.walk_speed = 6;
    t.run_speed = 9;
    Loco a(t);
    a.in.move = vec2{1, 0};
    a.step(1, 0, 0.01f);
    // The rate comes from the run speed although the target is the walk speed: 9 / 0.1 * 0.01 =
    // 0.9. A rate based on walking would give 0.6.
    EXPECT_NEAR(a.v.x, 0.9f, 1e-4f);
    // Quake friction below stop speed removes 1.5 * 7.5 * dt per step and never reverses.
    CharacterTuning q = {};
    q.move_model = CHARACTER_MOVE_QUAKE;
    Loco b(q);
    b.v = vec3{1, 0, 0};
    b.step(1, 0, 0.01f);
    EXPECT_NEAR(b.v.x, 1.0f - 1.5f * 7.5f * 0.01f, 1e-5f);
    // Each step removes 0.1125, so the ninth would pass zero. It has to stop there, and the steps
    // after it must leave exactly 0.
    for (int i = 0; i < 100; ++i) b.step(1, 0, 0.01f);
    EXPECT_EQ(b.v.x, 0.0f);
    // Damped: airborne approaches slower than grounded.
    CharacterTuning d = {};
    d.move_model = CHARACTER_MOVE_DAMPED;
    Loco g(d), air(d);
    g.in.move = air.in.move = vec2{1, 0};
    g.step(1);
    air.step(0);
    // The gap to 6 m/s shrinks by exp(-14 / 60) in a step, giving about 1.25 m/s on the ground. In
    // the air the rate is scaled by 0.35, giving about 0.47.
    EXPECT_NEAR(g.v.x, 6.0f * (1.0f - expf(-14.0f / 60.0f)), 1e-4f);
    EXPECT_NEAR(air.v.x, 6.0f * (1.0f - expf(-0.35f * 14.0f / 60.0f)), 1e-4f);
}

TEST(CharacterLocomotion, WrapAndYawOfRotation) {
    EXPECT_NEAR(character_wrap_angle(3.1f + 0.2f), 3.3f - 6.2831853f, 1e-5f);
    EXPECT_EQ(character_wrap_angle(NAN), 0.0f);
    EXPECT_EQ(character_wrap_angle(2e6f), 0.0f);
    const f32 a = 0.7f;
    EXPECT_NEAR(character_yaw_from_rotation(quat{0, sinf(a / 2), 0, cosf(a / 2)}), a, 1e-5f);
    EXPECT_EQ(character_yaw_from_rotation(quat{0, 0, 0, 0}), 0.0f);
}

// A character standing at (2, 1, 0) on a body at the origin that the test turns.
static void carry_case(EcsWorld* w, const CharacterSurface* surface, f32 turn, f32 dt, vec3* disp, Character* out) {
    const EcsEntity body = ecs_new_entity(w);
    ColliderBody b = {};
    b.collider.type = ColliderType_Box;
    b.collider.box.half_size = vec3{3, 0.5f, 3};
    b.rot = quat{0, sinf(turn / 2), 0, cosf(turn / 2)};
    b.scale = 1;
    ecs_set(w, body, ECS_COMPONENT_ID(w, ColliderBody), &b);
    if (surface) ecs_set(w, body, character_surface_component(w), surface);
    Character c = {};
    c.position = vec3{2, 1, 0};
    c.ground_state = 0;
    c.ground_entity = body;
    // The stored rotation is the identity and is marked valid, so the carry step takes the whole
    // turn as having happened since the last step. The body stays at the origin, so without a
    // surface the turn is the only source of displacement.
    c.platform_valid = 1;
    c.platform_rotation = quat{0, 0, 0, 1};
    const CharacterTuning zero = {};
    const CharacterTuning r = character_tuning_resolve(&zero);
    *disp = character_platform_carry(w, &r, &c, dt);
    *out = c;
}

TEST(CharacterLocomotion, PlatformsCarryPositionAndYawAndConveyorsPush) {
    CharacterWorld::run([](EcsWorld* w) {
        vec3 d;
        Character c;
        // A quarter turn about y carries (2, 1, 0) to (0, 1, -2) and turns the yaw with it.
        carry_case(w, nullptr, 1.5707963f, 0.5f, &d, &c);
        EXPECT_NEAR(d.x, -2.0f, 1e-5f);
        EXPECT_NEAR(d.y, 0.0f, 1e-5f);
        EXPECT_NEAR(d.z, -2.0f, 1e-5f);
        EXPECT_NEAR(c.yaw, 1.5707963f, 1e-5f);
        EXPECT_NEAR(c.platform_velocity.x, -4.0f, 1e-4f);
        EXPECT_TRUE(c.platform_valid);
        // The body's current rotation has replaced the stored identity, so the next step measures
        // from here and does not apply the same turn twice.
        EXPECT_NEAR(c.platform_rotation.y, sinf(0.785398f), 1e-6f);
        // A conveyor (1, 0, 0) in the frame of a body turned a quarter: 1 m/s along -z.
        const CharacterSurface belt = {vec3{1, 0, 0}};
        Character c2;
        carry_case(w, &belt, 1.5707963f, 0.25f, &d, &c2);
        (void)c2;
        // Carry of the turn plus 0.25 s of belt.
        EXPECT_NEAR(d.z, -2.0f - 0.25f, 1e-5f);
        // Riding disabled: nothing.
        Character off = {};
        off.ground_entity = 1;
        CharacterTuning t = {};
        t.disable_riding = 1;
        const CharacterTuning r = character_tuning_resolve(&t);
        d = character_platform_carry(w, &r, &off, 0.1f);
        EXPECT_EQ(d.x, 0.0f);
        EXPECT_EQ(off.platform_velocity.z, 0.0f);
    });
}

}  // namespace
