// The rigid-body module: entry-point checks, the impulse queue, bodies falling onto static ground
// and going to sleep, the same states on any lane count, and a four-wheel vehicle on its
// suspension.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/ecs/ecs_rigidbody.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"

namespace {

// Ids are asked for again from the world at hand whenever a helper needs them, so none is carried
// from one test's world into the next.
struct BodyIds {
    u64 collider, transform, stat, sleep, body, wheel_state, wheel_input;
};

// Safe to call repeatedly only because registering a known name returns its existing id. The
// transform id comes from the transform module, since that component is not registered by name
// here.
BodyIds body_ids_of(EcsWorld* w) {
    BodyIds i;
    i.collider = ecs_component_register(w, sizeof(ColliderBody), alignof(ColliderBody), "ColliderBody");
    i.transform = ecs_transform_ids(w).world;
    i.stat = ecs_component_register(w, sizeof(StaticBody), alignof(StaticBody), "StaticBody");
    i.sleep = ecs_component_register(w, sizeof(RigidBodySleep), alignof(RigidBodySleep), "RigidBodySleep");
    i.body = ecs_component_register(w, sizeof(RigidBody), alignof(RigidBody), "RigidBody");
    i.wheel_state =
        ecs_component_register(w, sizeof(RigidBodyWheelState), alignof(RigidBodyWheelState), "RigidBodyWheelState");
    i.wheel_input =
        ecs_component_register(w, sizeof(RigidBodyWheelInput), alignof(RigidBodyWheelInput), "RigidBodyWheelInput");
    return i;
}

// Must run before any body is added. The bounds are 128 m wide and cells splits only x and z, so 4
// gives columns 32 m wide with borders at -32, 0 and 32, each as tall as the world.
void init_module(EcsWorld* w, i32 cells = 1) {
    EcsRigidBodyWorldDesc d = {};
    const u32 c[3] = {(u32)cells, 1, (u32)cells};
    physics_step_settings_default(&d.settings, aabb{{-64, -64, -64}, {64, 64, 64}}, c);
    d.arena_reserve = QV_MB(64);  // room for the contact cache of a pile of thousands
    ecs_rigidbody_init(w, &d);
}

// Writes the same pose to the collider and to the world transform, so that the two agree before
// the first step. Category 1 with a full mask lets all bodies made here meet. The entity is not
// yet static, kinematic or dynamic; the caller adds the component that decides it.
EcsEntity placed(EcsWorld* w, const Collider& c, vec3 at, f32 scale = 1.0f) {
    const BodyIds ids = body_ids_of(w);
    const EcsEntity e = ecs_new_entity(w);
    ColliderBody b = {};
    b.collider = c;
    b.pos = at;
    b.rot = {0, 0, 0, 1};
    b.scale = scale;
    b.filter.category = 1;
    b.filter.mask = 0xffffffffu;
    ecs_set(w, e, ids.collider, &b);
    const WorldTransform t = {at, {0, 0, 0, 1}, {scale, scale, scale}};
    ecs_set(w, e, ids.transform, &t);
    return e;
}

Collider box(vec3 half) {
    Collider c = {};
    c.type = ColliderType_Box;
    c.box.half_size = half;
    return c;
}

// A half height of 1 centred at y = -1 puts the top face at y = 0, so a box on it rests with its
// centre at its own half height. The slab covers -40 to 40 on x and z.
EcsEntity ground(EcsWorld* w) {
    const EcsEntity g = placed(w, box({40, 1, 40}), {0, -1, 0});
    const StaticBody s = {};
    ecs_set(w, g, body_ids_of(w).stat, &s);
    return g;
}

// The collider has to be in place before ecs_rigidbody_body_add, which asserts on an entity
// without ColliderBody. The half size is given before scaling.
EcsEntity dynamic_box(EcsWorld* w, vec3 at, vec3 half, f32 mass = 1.0f, f32 friction = 0.5f, f32 scale = 1.0f) {
    const EcsEntity e = placed(w, box(half), at, scale);
    RigidBody b = {};
    b.mass = mass;
    b.friction = friction;
    ecs_rigidbody_body_add(w, e, &b);
    return e;
}

const WorldTransform* pose(EcsWorld* w, EcsEntity e) {
    return (const WorldTransform*)ecs_get(w, e, body_ids_of(w).transform);
}

// One world on `lanes` lanes (and threads - lanes idle job lanes); setup runs on lane 0, then `steps`
// steps on every lane, then check on lane 0.
void with_world(u32 lanes, i32 steps, const std::function<void(EcsWorld*)>& setup,
                const std::function<void(EcsWorld*)>& check, i32 cells = 1, u32 threads = 0) {
    // Setup and check are separate callbacks, so the tests pass entities between them in static
    // locals, which lambdas can use without a capture. The world is gone when this returns, so
    // results needed later must be copied out in check.
    EcsWorld* w = run_world(
        lanes,
        [&](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                init_module(w, cells);
                setup(w);
            }
            // Holds the other lanes until lane 0 has built the scene; without it they would step a
            // world still being filled.
            sync();
            for (i32 i = 0; i < steps; ++i) ecs_rigidbody_step(w, 1.0f / 60.0f);
            // Keeps lane 0 from reading poses while another lane is still in its last step.
            sync();
            if (lane == 0) check(w);
        },
        nullptr, QV_MB(64), threads);
    ecs_world_destroy(w);
}

// The default settings have neither stiffness nor damping, which ecs_rigidbody_wheel_add rejects,
// so a usable wheel needs at least one of them set. The attach point is in chassis space.
PhysicsWheelSettings wheel_settings(vec3 attach) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);
    s.attach = attach;
    s.stiffness = 30000.0f;
    s.damping = 3000.0f;
    return s;
}

}  // namespace

TEST(EcsRigidBody, DescDefaultsGiveAnEightMebibyteArena) {
    EcsRigidBodyWorldDesc d = {};
    // Zero asks for the default, 8 * 1024 * 1024 = 0x800000 bytes. A nonzero reserve passes
    // through as given, even one as odd as 1234.
    EXPECT_EQ(ecs_rigidbody_desc_defaults(&d).arena_reserve, 0x800000ull);
    d.arena_reserve = 1234;
    EXPECT_EQ(ecs_rigidbody_desc_defaults(&d).arena_reserve, 1234ull);
}

TEST(EcsRigidBody, TheSixtyFifthImpulseIsDroppedWithAWarningAndTheFirstSixtyFourApply) {
    static EcsEntity body;
    with_world(
        1, 1,
        [](EcsWorld* w) {
            body = dynamic_box(w, {0, 10, 0}, {0.5f, 0.5f, 0.5f});
            // The capture has to exist before the loop, because the warning is logged by the call
            // that finds the queue full. The count is checked here as well, since the step that
            // follows empties the queue.
            TestLogCapture log;
            const RigidBodyImpulse im = {RIGIDBODY_IMPULSE_LINEAR, {0, 0, 0}, {1, 0, 0}};
            for (i32 i = 0; i < 65; ++i) ecs_rigidbody_add_impulse(w, body, &im);
            EXPECT_TRUE(log.has(LOG_WARN, ECS_RIGIDBODY_LOG_TAG, ECS_RIGIDBODY_MSG_IMPULSE_FULL)) << log.text();
            EXPECT_EQ(ecs_rigidbody_world(w)->impulse_count, 64);
        },
        [](EcsWorld* w) {
            const RigidBody* b = (const RigidBody*)ecs_get(w, body, body_ids_of(w).body);
            // The expected speed is about 60.95 m/s, and the tolerance ends just below 64, so a
            // body without any damping would fail as well as one that missed its impulses.
            EXPECT_NEAR(b->linear_velocity.x, 64.0f / 1.05f, 3.0f);  // 64 N s on 1 kg, lightly damped
            EXPECT_GT(b->linear_velocity.x, 55.0f);
            EXPECT_EQ(ecs_rigidbody_world(w)->impulse_count, 0);
        });
}

TEST(EcsRigidBody, OnlyStaticCollidersStillEmptyTheImpulseQueue) {
    with_world(
        1, 1,
        [](EcsWorld* w) {
            // The impulse goes to an entity that has no RigidBody, in a world with no dynamic body
            // at all. The step then has nothing to move, yet it must count as a step, take in the
            // static collider and clear the queue, or stale impulses would pile up.
            const EcsEntity g = ground(w);
            const RigidBodyImpulse im = {RIGIDBODY_IMPULSE_LINEAR, {0, 0, 0}, {1, 0, 0}};
            ecs_rigidbody_add_impulse(w, g, &im);
        },
        [](EcsWorld* w) {
            EXPECT_EQ(ecs_rigidbody_world(w)->impulse_count, 0);
            EXPECT_EQ(ecs_rigidbody_world(w)->stat_steps, 1);
            EXPECT_EQ(ecs_rigidbody_world(w)->static_count, 1);
        });
}

TEST(EcsRigidBody, ABoxFallsRestsAndSleeps) {
    static EcsEntity b;
    with_world(
        1, 240,
        [](EcsWorld* w) {
            ground(w);
            // The box starts with its underside 1.5 m above the ground and lands after roughly
            // 0.55 s. The 240 steps are 4 s, which leaves more than 3 s to settle and fall asleep.
            b = dynamic_box(w, {0, 2, 0}, {0.5f, 0.5f, 0.5f});
        },
        [](EcsWorld* w) {
            EXPECT_NEAR(pose(w, b)->position.y, 0.5f, 0.05f);
            const RigidBodySleep* s = (const RigidBodySleep*)ecs_get(w, b, body_ids_of(w).sleep);
            EXPECT_TRUE(s->asleep);
            // A sleeping body must also leave the active set; the flag alone would not show that.
            EXPECT_EQ(ecs_rigidbody_world(w)->active_count, 0);
        });
}

TEST(EcsRigidBody, TheSameWorldOnOneFourAndSixteenLanesGivesTheSameStates) {
    // A grid of 4 x 1 x 4 cells: boxes in several cells and across their borders, a vehicle, a
    // hinge, and bodies that fall asleep and move to the sleeping layer on the way.
    std::vector<std::vector<f32>> results;
    for (u32 lanes : {1u, 4u, 16u}) {
        static std::vector<EcsEntity> bodies;
        static std::vector<f32> out;
        // These statics are shared by all three runs, so each run starts by clearing what the last
        // one left.
        bodies.clear();
        out.clear();
        with_world(
            lanes, 150,
            [](EcsWorld* w) {
                ground(w);
                // Five boxes to a layer and eight layers, with small gaps and shifted z, so they
                // fall and jostle instead of standing as neat columns. For i = 7 the box is at
                // (0.2, 2.05, 0.2) with friction 0.4.
                for (i32 i = 0; i < 40; ++i)
                    bodies.push_back(dynamic_box(w, {(f32)(i % 5) * 1.1f - 2.0f, 1.0f + (f32)(i / 5) * 1.05f, 0.2f * (f32)(i % 3)},
                                                 {0.5f, 0.5f, 0.5f}, 1.0f, 0.2f + 0.1f * (f32)(i % 5)));
                // These start at rest height, which lets them fall asleep early. Their x runs from
                // -40 to 37 in steps of 11, so they reach all four 32 m columns along x.
                for (i32 i = 0; i < 8; ++i)
                    bodies.push_back(dynamic_box(w, {-40.0f + 11.0f * (f32)i, 0.5f, 20.0f}, {0.5f, 0.5f, 0.5f}));
                const EcsEntity chassis = dynamic_box(w, {10, 1.0f, -10}, {0.9f, 0.25f, 2.0f}, 1000.0f);
                bodies.push_back(chassis);
                // The first two corners, at positive z, are the front pair; the steering below
                // relies on this order.
                const vec3 corners[4] = {{-0.8f, 0, 1.5f}, {0.8f, 0, 1.5f}, {-0.8f, 0, -1.5f}, {0.8f, 0, -1.5f}};
                for (i32 i = 0; i < 4; ++i) {
                    RigidBodyWheel wh = {};
                    wh.chassis = chassis;
                    wh.settings = wheel_settings(corners[i]);
                    const EcsEntity e = ecs_rigidbody_wheel_add(w, &wh);
                    // ecs_get hands out the stored component, so writing through the pointer sets
                    // the input. It is used at once, before the next wheel adds another entity.
                    RigidBodyWheelInput* in = (RigidBodyWheelInput*)ecs_get(w, e, body_ids_of(w).wheel_input);
                    in->drive_torque = 300.0f;
                    // Steering the front pair alone makes the vehicle turn, so the runs also
                    // compare curved motion.
                    in->steering = i < 2 ? 0.1f : 0.0f;
                }
                const EcsEntity a = dynamic_box(w, {-10, 3, -10}, {0.3f, 0.3f, 0.3f});
                const EcsEntity b = dynamic_box(w, {-9, 3, -10}, {0.3f, 0.3f, 0.3f});
                bodies.push_back(a);
                bodies.push_back(b);
                RigidBodyJoint j = {};
                j.entity_a = a;
                j.entity_b = b;
                j.kind = RIGIDBODY_JOINT_HINGE;
                // The anchor is the midpoint between the two boxes at x = -10 and x = -9, given in
                // world space like the bodies' positions.
                j.anchor = {-9.5f, 3, -10};
                j.axis = {0, 0, 1};
                j.twist_min = -1.0f;
                j.twist_max = 1.0f;
                ecs_rigidbody_joint_add(w, &j);
            },
            [](EcsWorld* w) {
                // Walks the bodies in the order they were created, which is the same in each run,
                // so equal indices in two results belong to the same body.
                for (EcsEntity e : bodies) {
                    const WorldTransform* t = pose(w, e);
                    out.insert(out.end(), {t->position.x, t->position.y, t->position.z, t->rotation.x, t->rotation.y,
                                           t->rotation.z, t->rotation.w});
                }
            },
            4);
        results.push_back(out);
    }
    // 40 stacked boxes, 8 in the row, the chassis and the 2 hinged ones make 51 bodies, each with
    // 3 position and 4 rotation floats. The size is asserted first because memcmp takes its length
    // from this result.
    ASSERT_EQ(results[0].size(), 7u * 51u);
    // Compares bits, not values within a tolerance: a sum taken in another order on more lanes
    // could change the last bit and would fail here.
    EXPECT_EQ(memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(f32)), 0);
    EXPECT_EQ(memcmp(results[0].data(), results[2].data(), results[0].size() * sizeof(f32)), 0);
}

TEST(EcsRigidBody, APileSteppedFromAOneLaneScopeOnJobLanesGivesTheOneThreadStates) {
    // 4,200 boxes: the step's job takes four lanes, and so do the world step and layer builds in it
    // once the boxes touch; a run of one thread steps the same pile alone.
    std::vector<std::vector<f32>> results;
    // The scope has one lane in both runs; only the thread count differs, so the second run has
    // three extra job lanes to spread the work over.
    for (u32 threads : {1u, 4u}) {
        static std::vector<EcsEntity> bodies;
        static std::vector<f32> out;
        static i32 awake;
        bodies.clear();
        out.clear();
        with_world(
            1, 20,  // a third of a second: none is asleep yet
            [](EcsWorld* w) {
                ground(w);
                // A layer is 35 x 35 = 1,225 boxes, so 4,200 make three full layers and part of a
                // fourth. Layers are exactly one box height apart and touch from the start. For i
                // = 1260 the box is at (-17, 1.5, -15.98).
                for (i32 i = 0; i < 4200; ++i)
                    bodies.push_back(dynamic_box(w, {(f32)(i % 35) * 1.02f - 17.0f, 0.5f + (f32)(i / 1225) * 1.0f,
                                                     (f32)((i / 35) % 35) * 1.02f - 17.0f},
                                                 {0.5f, 0.5f, 0.5f}));
            },
            [](EcsWorld* w) {
                awake = ecs_rigidbody_world(w)->active_count;
                for (EcsEntity e : bodies) {
                    const WorldTransform* t = pose(w, e);
                    out.insert(out.end(), {t->position.x, t->position.y, t->position.z, t->rotation.x, t->rotation.y,
                                           t->rotation.z, t->rotation.w});
                }
            },
            4, threads);
        // Confirms that the whole pile was still being simulated; sleeping bodies would make equal
        // states an easier result to reach.
        EXPECT_EQ(awake, 4200) << threads;
        results.push_back(out);
    }
    ASSERT_EQ(results[0].size(), 7u * 4200u);
    EXPECT_EQ(memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(f32)), 0);
}

TEST(EcsRigidBody, AJointToTheWorldHoldsABody) {
    static EcsEntity b;
    with_world(
        1, 60,
        [](EcsWorld* w) {
            // The anchor is the box's own centre. In the 60 steps a free box would fall almost 5
            // m, so staying within 0.05 m of its start shows that the joint carries it.
            b = dynamic_box(w, {0, 5, 0}, {0.25f, 0.25f, 0.25f});
            RigidBodyJoint j = {};
            j.entity_a = b;
            // Entity 0 stands for the world, so the other end of the joint is a fixed point in
            // space.
            j.entity_b = 0;
            j.kind = RIGIDBODY_JOINT_POINT;
            j.anchor = {0, 5, 0};
            // A leftover value on purpose: adding the joint must reset it in the caller's struct,
            // so that a reused struct does not pass for one whose frames are already worked out.
            j.frame_ready = 7;
            ecs_rigidbody_joint_add(w, &j);
            EXPECT_EQ(j.frame_ready, 0u);
        },
        [](EcsWorld* w) { EXPECT_NEAR(pose(w, b)->position.y, 5.0f, 0.05f); });
}

TEST(EcsRigidBodyDeathTest, EntryPointsCheckTheirArguments) {
    // Each case is one misuse and the assert text it must produce. EXPECT_DEATH reads the text as
    // a regular expression, so a message with special characters would need escaping.
    struct Case {
        const char* name;
        std::function<void(EcsWorld*, EcsEntity)> call;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no spring",
         [](EcsWorld* w, EcsEntity chassis) {
             RigidBodyWheel wh = {};
             wh.chassis = chassis;
             // The defaults are left alone here, which means no stiffness and no damping.
             physics_wheel_settings_default(&wh.settings);
             ecs_rigidbody_wheel_add(w, &wh);
         },
         "assert triggered: ecs_rigidbody_wheel_add: the suspension spring needs stiffness or damping"},
        {"negative min length",
         [](EcsWorld* w, EcsEntity chassis) {
             RigidBodyWheel wh = {};
             wh.chassis = chassis;
             wh.settings = wheel_settings({0, 0, 0});
             // Still smaller than the maximum, so this is rejected for lying below zero.
             wh.settings.min_length = -0.1f;
             ecs_rigidbody_wheel_add(w, &wh);
         },
         "assert triggered: ecs_rigidbody_wheel_add: suspension lengths out of order"},
        {"bar across chassis",
         [](EcsWorld* w, EcsEntity chassis) {
             const EcsEntity other = dynamic_box(w, {5, 1, 0}, {1, 0.25f, 2});
             RigidBodyWheel wh = {};
             wh.settings = wheel_settings({0, 0, 0});
             wh.chassis = chassis;
             const EcsEntity a = ecs_rigidbody_wheel_add(w, &wh);
             // Only the chassis changes between the two adds, so each wheel is valid by itself and
             // the bar is the first call with something to reject.
             wh.chassis = other;
             const EcsEntity b = ecs_rigidbody_wheel_add(w, &wh);
             const RigidBodyAntiRollBar bar = {a, b, 100.0f};
             ecs_rigidbody_anti_roll_add(w, &bar);
         },
         "assert triggered: ecs_rigidbody_anti_roll_add: both wheels must belong to one chassis"},
        {"body without collider",
         [](EcsWorld* w, EcsEntity) {
             RigidBody b = {};
             // The entity is bare: it did not go through placed, so it has no ColliderBody.
             ecs_rigidbody_body_add(w, ecs_new_entity(w), &b);
         },
         "assert triggered: ecs_rigidbody_body_add: entity needs ColliderBody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process that dies with the assert, so the loop goes on to
        // the next case, and a world is built afresh for each.
        EXPECT_DEATH(
            run_world(1,
                      [&](EcsWorld* w, u32) {
                          init_module(w);
                          const EcsEntity chassis = dynamic_box(w, {0, 1, 0}, {1, 0.25f, 2});
                          c.call(w, chassis);
                      }),
            c.message);
    }
}

TEST(EcsRigidBodyDeathTest, AScaledChassisIsRejectedByTheWheelEmission) {
    EXPECT_DEATH(
        {
            run_world(1, [](EcsWorld* w, u32) {
                init_module(w);
                ground(w);
                // A scale of 1.0001 is off by one part in ten thousand, so the check allows no
                // rounding slack of that size. Adding the wheel is accepted; the assert comes from
                // the step, where the wheels are emitted.
                const EcsEntity chassis = dynamic_box(w, {0, 1, 0}, {1, 0.25f, 2}, 100.0f, 0.5f, 1.0001f);
                RigidBodyWheel wh = {};
                wh.chassis = chassis;
                wh.settings = wheel_settings({1, 0, 1});
                ecs_rigidbody_wheel_add(w, &wh);
                ecs_rigidbody_step(w, 1.0f / 60.0f);
            });
        },
        "assert triggered: ecs_rb_emit_wheels: wheel settings are chassis-local, so the chassis must be unscaled");
}

// Arenas carry their owner's name, so one that runs out says whose it was, in the arena's own
// message form: the rigid-body world's (sized by EcsRigidBodyWorldDesc.arena_reserve) and the
// ECS world's (sized by EcsWorldInitDesc.arena_reserve).
TEST(EcsRigidBodyDeathTest, ArenasThatRunOutNameTheirOwner) {
    // Turns an owner's name into a pattern for the arena's message. The two amounts before the
    // last one may be any text without a comma, so the pattern does not depend on exact sizes.
    const auto out_of_memory = [](const char* name) {
        std::string re = "assert triggered: arena '";
        for (const char* p = name; *p; ++p) {
            // Names hold parentheses and dots, which must match literally:
            // "(EcsRigidBodyWorldDesc.arena_reserve)" gets a backslash before each parenthesis and
            // the dot. strchr would also find the terminating zero, but the loop ends before
            // passing it.
            if (strchr("().[]*+?^$|\\{}", *p)) re += '\\';
            re += *p;
        }
        return re + "' out of memory\\. request [^,]+, remaining [^,]+, reserved [0-9]";
    };
    EXPECT_DEATH(
        run_world(1,
                  [](EcsWorld* w, u32) {
                      // Built by hand because init_module reserves 64 MB, and this case needs a
                      // reserve small enough to run out.
                      EcsRigidBodyWorldDesc d = {};
                      const u32 cells[3] = {1, 1, 1};
                      physics_step_settings_default(&d.settings, aabb{{-64, -64, -64}, {64, 64, 64}}, cells);
                      d.arena_reserve = QV_KB(128);
                      ecs_rigidbody_init(w, &d);
                      ground(w);
                      // Overlapping boxes: every neighbour pair is a contact the world's cache holds.
                      for (i32 i = 0; i < 2000; ++i)
                          dynamic_box(w, {0.7f * (f32)(i % 12), 0.5f + 0.7f * (f32)(i / 144), 0.7f * (f32)(i / 12 % 12)},
                                      {0.4f, 0.4f, 0.4f});
                      // The boxes are 0.8 wide but 0.7 apart, so each overlaps its neighbours by
                      // 0.1, twelve by twelve to a layer. The arena has to run out by the end of
                      // these three steps.
                      for (i32 i = 0; i < 3; ++i) ecs_rigidbody_step(w, 1.0f / 60.0f);
                  },
                  nullptr, QV_MB(64)),
        out_of_memory("physics: rigid-body world (EcsRigidBodyWorldDesc.arena_reserve)"));
    EcsWorldInitDesc small = {};
    small.arena_reserve = QV_MB(1);
    EXPECT_DEATH(
        run_world(
            1,
            [](EcsWorld* w, u32) {
                // One MB for a million entities leaves about one byte each, so the loop cannot
                // finish.
                for (i32 i = 0; i < 1000000; ++i) ecs_new_entity(w);
            },
            &small),
        out_of_memory("ecs: world"));
}

TEST(EcsRigidBody, AFourWheelVehicleSettlesAndDrivesStraight) {
    static EcsEntity chassis;
    static EcsEntity wheels[4];
    static f32 rest_height;
    // Uses run_world directly because the test has phases: settle, read the rest state, then
    // drive. The world is kept after the run, so the final pose is read before it is destroyed.
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            init_module(w);
            ground(w);
            chassis = dynamic_box(w, {0, 1.0f, 0}, {0.9f, 0.25f, 2.0f}, 1000.0f, 0.5f);
            const vec3 corners[4] = {{-0.8f, 0, 1.5f}, {0.8f, 0, 1.5f}, {-0.8f, 0, -1.5f}, {0.8f, 0, -1.5f}};
            for (i32 i = 0; i < 4; ++i) {
                RigidBodyWheel wh = {};
                wh.chassis = chassis;
                wh.settings = wheel_settings(corners[i]);
                wh.tire_weight = 1.0f;
                wh.ground_weight = 1.0f;
                wh.ground_friction = 1.0f;
                wheels[i] = ecs_rigidbody_wheel_add(w, &wh);
            }
            // Joins the two front wheels. Both hang on the same chassis, as
            // ecs_rigidbody_anti_roll_add demands.
            const RigidBodyAntiRollBar bar = {wheels[0], wheels[1], 5000.0f};
            ecs_rigidbody_anti_roll_add(w, &bar);
            // Three seconds to drop and settle, with all inputs still zero.
            for (i32 i = 0; i < 180; ++i) ecs_rigidbody_step(w, 1.0f / 60.0f);
            const BodyIds ids = body_ids_of(w);
            rest_height = pose(w, chassis)->position.y;
            for (i32 i = 0; i < 4; ++i) {
                const RigidBodyWheelState* s = (const RigidBodyWheelState*)ecs_get(w, wheels[i], ids.wheel_state);
                EXPECT_TRUE(s->state.contact);
                EXPECT_GT(s->state.length, 0.1f);
                // A hanging wheel sits at exactly 0.5, so a shorter length means that the spring
                // is compressed and carries load.
                EXPECT_LT(s->state.length, 0.5f);
            }
            for (i32 i = 0; i < 4; ++i) {
                RigidBodyWheelInput* in = (RigidBodyWheelInput*)ecs_get(w, wheels[i], ids.wheel_input);
                // Equal torque on all four wheels and no steering, so nothing in the input favours
                // a side.
                in->drive_torque = 400.0f;
            }
            for (i32 i = 0; i < 120; ++i) ecs_rigidbody_step(w, 1.0f / 60.0f);
        },
        nullptr, QV_MB(64));
    const WorldTransform* t = pose(w, chassis);
    EXPECT_GT(rest_height, 0.3f);
    EXPECT_LT(rest_height, 1.0f);
    EXPECT_GT(t->position.z, 2.0f);               // drove forward
    // The limit grows with the distance driven: after 4 m the vehicle may be 0.2 m off line.
    EXPECT_LT(fabsf(t->position.x), 0.05f * t->position.z);  // and straight
    ecs_world_destroy(w);
}

TEST(EcsRigidBody, ThreeThousandBodiesGrowTheSleepingSetTo4096) {
    with_world(
        4, 1,
        [](EcsWorld* w) {
            // Fifteen along x and fourteen along y make 210 to a slab, so z takes fifteen values.
            // With 4 m between boxes half a metre wide none touch, and all lie inside the 64 m
            // bounds.
            for (i32 i = 0; i < 3000; ++i)
                dynamic_box(w, {-30.0f + 4.0f * (f32)(i % 15), -30.0f + 4.0f * (f32)((i / 15) % 14), -30.0f + 4.0f * (f32)(i / 210)},
                            {0.25f, 0.25f, 0.25f});
        },
        [](EcsWorld* w) {
            // 4096 is the smallest power of two that holds 3,000; 2048 would be too few.
            EXPECT_EQ(ecs_rigidbody_world(w)->sleeping.capacity, 4096);
            EXPECT_EQ(ecs_rigidbody_world(w)->gathered_count, 3000);
        });
}

namespace {

const RigidBodySleep* sleep_of(EcsWorld* w, EcsEntity e) {
    return (const RigidBodySleep*)ecs_get(w, e, body_ids_of(w).sleep);
}

// Takes no sync, so it suits the one-lane worlds below; with more lanes each of them would have to
// make the same calls.
void step_n(EcsWorld* w, i32 n) {
    for (i32 i = 0; i < n; ++i) ecs_rigidbody_step(w, 1.0f / 60.0f);
}

}  // namespace

TEST(EcsRigidBody, AKinematicPlatformWakesASleeperOnlyWhenItMovesIntoIt) {
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            init_module(w);
            ground(w);
            const EcsEntity b = dynamic_box(w, {0, 0.5f, 0}, {0.5f, 0.5f, 0.5f});
            // The platform's near face is at x = 0.7 and the box's at 0.5, so there is a gap of
            // 0.2 m and no contact while the platform stands still.
            const EcsEntity platform = placed(w, box({0.5f, 0.5f, 0.5f}), {1.2f, 0.5f, 0});
            const KinematicBody k = {};
            ecs_set(w, platform, ecs_component_register(w, sizeof(KinematicBody), alignof(KinematicBody), "KinematicBody"), &k);
            step_n(w, 60);
            // Asserted, not just expected: a box that is still awake would make the wake-up check
            // below pass for nothing.
            ASSERT_TRUE(sleep_of(w, b)->asleep);
            step_n(w, 30);  // resting next to it, in the sleeping layer by now
            EXPECT_TRUE(sleep_of(w, b)->asleep);
            // The platform is driven by writing its transform; the step has to work out its motion
            // from the change. The pointer is kept across steps, which holds only as long as
            // stepping does not move this component in storage.
            WorldTransform* t = (WorldTransform*)ecs_get(w, platform, body_ids_of(w).transform);
            b32 woke = 0;
            // Twenty steps of 0.02 m cover 0.4 m, twice the gap, so the faces meet about halfway
            // through. The loop stops at the first step that wakes the box.
            for (i32 i = 0; i < 20 && !woke; ++i) {
                t->position.x -= 0.02f;  // 1.2 m/s toward the box
                step_n(w, 1);
                woke = !sleep_of(w, b)->asleep;
            }
            EXPECT_TRUE(woke);
        },
        nullptr, QV_MB(64));
    ecs_world_destroy(w);
}

TEST(EcsRigidBody, AWheelInTheAirKeepsItsSpinAndHangsAtMaxLength) {
    static EcsEntity wheel;
    with_world(
        1, 1,
        [](EcsWorld* w) {
            const EcsEntity chassis = dynamic_box(w, {0, 10, 0}, {1, 0.25f, 2}, 500.0f);
            RigidBodyWheel wh = {};
            wh.chassis = chassis;
            wh.settings = wheel_settings({1, 0, 1});
            wheel = ecs_rigidbody_wheel_add(w, &wh);
            RigidBodyWheelState* s = (RigidBodyWheelState*)ecs_get(w, wheel, body_ids_of(w).wheel_state);
            // Start values are written over the state the wheel was added with. The length of 0.1
            // is far from the expected result, so the check shows that the step set it.
            s->state.spin = 5.0f;
            s->state.length = 0.1f;
        },
        [](EcsWorld* w) {
            const RigidBodyWheelState* s = (const RigidBodyWheelState*)ecs_get(w, wheel, body_ids_of(w).wheel_state);
            EXPECT_FALSE(s->state.contact);
            EXPECT_EQ(s->state.length, 0.5f);
            // The expected spin treats the 1/60 s step as two halves of 1/120 s, each losing 0.2 /
            // 120 of the spin. That keeps 0.998333 per half, so 5 becomes about 4.98335.
            const f32 keep = 1.0f - (1.0f / 120.0f) * 0.2f;
            EXPECT_NEAR(s->state.spin, 5.0f * keep * keep, 1e-4f);
        });
}

TEST(EcsRigidBody, AParkedVehicleSleepsAndANewSteeringAngleWakesIt) {
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            init_module(w);
            ground(w);
            const EcsEntity chassis = dynamic_box(w, {0, 0.9f, 0}, {0.9f, 0.25f, 2.0f}, 1000.0f);
            const vec3 corners[4] = {{-0.8f, 0, 1.5f}, {0.8f, 0, 1.5f}, {-0.8f, 0, -1.5f}, {0.8f, 0, -1.5f}};
            EcsEntity wheels[4];
            for (i32 i = 0; i < 4; ++i) {
                RigidBodyWheel wh = {};
                wh.chassis = chassis;
                wh.settings = wheel_settings(corners[i]);
                wh.tire_weight = 1.0f;
                wh.ground_weight = 1.0f;
                wh.ground_friction = 1.0f;
                wheels[i] = ecs_rigidbody_wheel_add(w, &wh);
            }
            b32 slept = 0;
            // How long the springs take to calm down is not fixed, so this waits up to 900 steps,
            // or 15 s, and stops as soon as the chassis sleeps.
            for (i32 i = 0; i < 900 && !slept; ++i) {
                step_n(w, 1);
                slept = sleep_of(w, chassis)->asleep;
            }
            ASSERT_TRUE(slept);
            RigidBodyWheelInput* in = (RigidBodyWheelInput*)ecs_get(w, wheels[0], body_ids_of(w).wheel_input);
            // Changes one input on one wheel and touches nothing on the chassis itself. A sleeping
            // vehicle that ignored its inputs could not be driven off again, so a single step has
            // to notice.
            in->steering = 0.2f;
            step_n(w, 1);
            EXPECT_FALSE(sleep_of(w, chassis)->asleep);
        },
        nullptr, QV_MB(64));
    ecs_world_destroy(w);
}

TEST(EcsRigidBody, AWheelStandingOnASleepingBodyWakesIt) {
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            init_module(w);
            ground(w);
            const EcsEntity slab = dynamic_box(w, {0, 0.25f, 0}, {3, 0.25f, 3}, 500.0f);
            step_n(w, 120);  // asleep, then moved to the sleeping layer
            ASSERT_TRUE(sleep_of(w, slab)->asleep);
            // The chassis' underside is at 1.1 and the slab's top at 0.5, and two steps of falling
            // cover only millimetres. The bodies therefore cannot touch, and what wakes the slab
            // has to come through the wheel.
            const EcsEntity chassis = dynamic_box(w, {0, 1.3f, 0}, {0.5f, 0.2f, 0.5f}, 100.0f);
            RigidBodyWheel wh = {};
            wh.chassis = chassis;
            wh.settings = wheel_settings({0, 0, 0});
            ecs_rigidbody_wheel_add(w, &wh);
            step_n(w, 2);
            EXPECT_FALSE(sleep_of(w, slab)->asleep);
        },
        nullptr, QV_MB(64));
    ecs_world_destroy(w);
}

TEST(EcsRigidBody, TwoDynamicBodiesSlideWithTheMeanOfTheirFrictions) {
    // A light box slides over a heavy one: friction 0.2 on 0.6 brakes it by 0.4 g.
    static EcsEntity top;
    static f32 v0;
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            init_module(w);
            ground(w);
            dynamic_box(w, {0, 0.5f, 0}, {4, 0.5f, 4}, 1000.0f, 0.6f);
            // The big box's top is at y = 1, so the small one starts resting on it. It begins at x
            // = -2 and slides less than a metre, well short of the edge at 4.
            top = dynamic_box(w, {-2, 1.25f, 0}, {0.25f, 0.25f, 0.25f}, 1.0f, 0.2f);
            step_n(w, 40);  // settled and asleep: an impulse wakes it
            const RigidBodyImpulse push = {RIGIDBODY_IMPULSE_LINEAR, {0, 0, 0}, {3, 0, 0}};
            ecs_rigidbody_add_impulse(w, top, &push);
            step_n(w, 1);
            // Read after the step that applies the impulse, so the measured loss covers friction
            // during the next fifteen steps and not the push itself.
            v0 = ((const RigidBody*)ecs_get(w, top, body_ids_of(w).body))->linear_velocity.x;
            step_n(w, 15);
        },
        nullptr, QV_MB(64));
    const f32 v1 = ((const RigidBody*)ecs_get(w, top, body_ids_of(w).body))->linear_velocity.x;
    // The mean friction is (0.2 + 0.6) / 2 = 0.4, and fifteen steps last 0.25 s, so the loss is
    // about 0.98 m/s. The tolerance rules out other ways to combine them: the smaller value would
    // give 0.49 and the geometric mean 0.85.
    EXPECT_NEAR(v0 - v1, 0.4f * 9.81f * 0.25f, 0.08f) << v0 << " " << v1;
    ecs_world_destroy(w);
}

TEST(EcsRigidBody, CachedContactsSurviveABodySetChangeOnlyBetweenSleepingOrKinematicBodies) {
    run_world(1, [](EcsWorld* w, u32) {
        init_module(w);
        const BodyIds ids = body_ids_of(w);
        const EcsEntity asleep = dynamic_box(w, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
        const EcsEntity awake = dynamic_box(w, {3, 0, 0}, {0.5f, 0.5f, 0.5f});
        const EcsEntity kin = placed(w, box({1, 1, 1}), {6, 0, 0});
        const KinematicBody k = {};
        ecs_set(w, kin, ecs_component_register(w, sizeof(KinematicBody), alignof(KinematicBody), "KinematicBody"), &k);
        const EcsEntity stray = placed(w, box({1, 1, 1}), {9, 0, 0});  // neither body nor kinematic
        RigidBodySleep s = {};
        // The flag is set by hand and no step is run, so the filter is judged on component data
        // alone.
        s.asleep = 1;
        ecs_set(w, asleep, ids.sleep, &s);
        // Static colliders appear in the contact cache under a marked key instead of an entity id,
        // so the filter must recognise the mark before it looks anything up.
        const u64 static_key = ECS_RIGIDBODY_STATIC_KEY | 3u;
        // A contact is kept where a sleeping body meets a static or kinematic one. One awake
        // dynamic body is enough to drop it, and so is a pair without any sleeper or a partner
        // that is neither kind of body.
        const struct {
            u64 a, b;
            b32 keep;
        } cases[] = {{asleep, static_key, 1}, {asleep, kin, 1},  {awake, static_key, 0}, {asleep, awake, 0},
                     {kin, static_key, 0},    {asleep, stray, 0}, {static_key, static_key, 0}};
        for (const auto& c : cases) EXPECT_EQ(ecs_rb_sleep_filter(c.a, c.b, w), c.keep) << c.a << " " << c.b;
    });
    ecs_world_destroy(ecs_test_lane_world());
}

TEST(EcsRigidBody, WheelsWithoutSpringTravelOrWithDampingOnlyAreAccepted) {
    run_world(1, [](EcsWorld* w, u32) {
        init_module(w);
        const EcsEntity chassis = dynamic_box(w, {0, 1, 0}, {1, 0.25f, 2});
        RigidBodyWheel wh = {};
        wh.chassis = chassis;
        wh.settings = wheel_settings({0, 0, 0});
        // Equal lengths give a wheel with no travel. The order check must let them pass and reject
        // only a minimum above the maximum or below zero.
        wh.settings.min_length = wh.settings.max_length;
        const EcsEntity a = ecs_rigidbody_wheel_add(w, &wh);
        // Starts again from fresh settings, so the equal lengths do not carry over and this wheel
        // differs only in its missing stiffness. Its damping alone satisfies the spring check.
        wh.settings = wheel_settings({0, 0, 0});
        wh.settings.stiffness = 0.0f;
        const EcsEntity b = ecs_rigidbody_wheel_add(w, &wh);
        const RigidBodyWheelState* s = (const RigidBodyWheelState*)ecs_get(w, b, body_ids_of(w).wheel_state);
        // No step has run, so this is the length a wheel is added with: fully extended.
        EXPECT_EQ(s->state.length, 0.5f);
        EXPECT_NE(a, b);
    });
    ecs_world_destroy(ecs_test_lane_world());
}

TEST(EcsRigidBody, AStaticColliderAddedLaterRebuildsTheStaticLayerOnce) {
    run_world(1, [](EcsWorld* w, u32) {
        init_module(w);
        ground(w);
        const EcsEntity b = dynamic_box(w, {5, 3, 5}, {0.5f, 0.5f, 0.5f});
        step_n(w, 2);
        EcsRigidBodyWorld* rw = ecs_rigidbody_world(w);
        // Two steps have run but the layer was built once, so an unchanged static set is not
        // rebuilt each step.
        EXPECT_EQ(rw->static_refreshes, 1);
        EXPECT_EQ(rw->static_layer.body_count, 1);
        // A shelf under the falling box.
        const EcsEntity shelf = placed(w, box({1, 0.1f, 1}), {5, 2, 5});
        const StaticBody s = {};
        ecs_set(w, shelf, body_ids_of(w).stat, &s);
        step_n(w, 60);
        // One new collider costs one rebuild, however many of the 60 steps follow.
        EXPECT_EQ(rw->static_refreshes, 2);
        EXPECT_EQ(rw->static_layer.body_count, 2);
        EXPECT_NEAR(pose(w, b)->position.y, 2.6f, 0.05f);
    });
    ecs_world_destroy(ecs_test_lane_world());
}

TEST(EcsRigidBody, AKinematicBodySeenForTheFirstTimeDoesNotMove) {
    run_world(1, [](EcsWorld* w, u32) {
        init_module(w);
        // A box resting on a platform placed far from where it will be stepped first: its first
        // step sees no velocity, so the box is not flung.
        const EcsEntity platform = placed(w, box({2, 0.5f, 2}), {0, 0, 0});
        const u64 kid = ecs_component_register(w, sizeof(KinematicBody), alignof(KinematicBody), "KinematicBody");
        KinematicBody k = {};
        k.prev_pos = {0, -50, 0};  // stale, and not initialized
        // The flag is still zero, which tells the step to ignore the previous position. Taken at
        // face value, a move from -50 to 0 in 1/60 s would be 3,000 m/s upward.
        ecs_set(w, platform, kid, &k);
        const EcsEntity b = dynamic_box(w, {0, 1.0f, 0}, {0.5f, 0.5f, 0.5f});
        step_n(w, 1);
        const KinematicBody* after = (const KinematicBody*)ecs_get(w, platform, kid);
        // The first step must store the current pose and set the flag, so that the next one has a
        // true previous position to measure from.
        EXPECT_EQ(after->initialized, 1u);
        EXPECT_EQ(after->prev_pos.y, 0.0f);
        const RigidBody* rb = (const RigidBody*)ecs_get(w, b, body_ids_of(w).body);
        // One step of gravity adds about 0.16 m/s, which fits under the limit; a velocity taken
        // from the stale position would not.
        EXPECT_LT(fabsf(rb->linear_velocity.y), 0.5f);
    });
    ecs_world_destroy(ecs_test_lane_world());
}
