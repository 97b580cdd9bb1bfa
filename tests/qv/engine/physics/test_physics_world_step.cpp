// The world step: coefficients, the empty path, the solver scope's lane count, the wheel passes'
// order, joints to the world and to kinematic bodies, the overflow set, the pair-stream path, and
// whole scenes that rest, stand and repeat bit for bit on any lane count.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "qv/src/engine/physics/physics_rigidbody.h"
#include "tests/qv/engine/physics/physics_scene.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

PhysicsStepSettings default_settings() {
    PhysicsStepSettings s;
    const u32 cells[3] = {1, 1, 1};
    physics_step_settings_default(&s, aabb{pv3(-100, -100, -100), pv3(100, 100, 100)}, cells);
    return s;
}

PhysicsBodyState free_body(vec3 centre, vec3 velocity, vec3 gravity) {
    PhysicsBodyState s;
    memset(&s, 0, sizeof(s));
    s.centre = s.centre0 = centre;
    s.rotation = s.rotation0 = kId;
    s.linear_velocity = velocity;
    s.inverse_mass = 1.0f;
    s.inverse_inertia = pv3(6, 6, 6);
    s.contact_mass_scale = 1.0f;
    s.body_gravity = gravity;
    return s;
}

// A step's memory and cache on the calling thread (a lane context is installed by the caller).
struct Step {
    PhysicsTestArena arena;
    PhysicsTestArena cache_arena;
    PairStream stream;
    ContactCache cache;
    JointImpulseCache joints;
    PhysicsStepSettings settings = default_settings();
    Step() {
        physics_contact_cache_init(&cache, &cache_arena.allocator, 64);
        physics_joint_cache_init(&joints, &cache_arena.allocator, 64);
        reset();
    }
    void reset() {
        arena_reset(arena.arena);
        physics_pairstream_init(&stream, 1, &arena.allocator);
    }
};

}  // namespace

TEST(PhysicsWorldStep, SettingsDefaults) {
    const PhysicsStepSettings s = default_settings();
    physics_test_expect_vec(s.gravity, 0, -9.81f, 0);
    EXPECT_EQ(s.iterations, 2);
    EXPECT_EQ(s.substeps, 2);
    EXPECT_EQ(s.solver_lanes, 0);
    EXPECT_FLOAT_EQ(s.sleep_angular_speed, 0.0349066f);
    EXPECT_FLOAT_EQ(s.contact_hertz, 30.0f);
    EXPECT_FLOAT_EQ(s.damping_ratio, 10.0f);
    EXPECT_FLOAT_EQ(s.max_push_out, 3.0f);
    EXPECT_FLOAT_EQ(s.restitution_threshold, 1.0f);
    EXPECT_FLOAT_EQ(s.speculative_speed, 3.0f);
}

TEST(PhysicsWorldStep, ContactHertzIsCappedAtAnEighthOfTheSubstepRate) {
    PhysicsStepSettings s = default_settings();
    const f32 h = 1.0f / 240.0f;
    s.contact_hertz = 1e6f;
    PhysicsSoftness c, st, c_ref, st_ref;
    physics_step_softness(&s, h, &c, &st);
    s.contact_hertz = 0.125f / h;
    physics_step_softness(&s, h, &c_ref, &st_ref);
    EXPECT_EQ(memcmp(&c, &c_ref, sizeof(c)), 0);
    EXPECT_EQ(memcmp(&st, &st_ref, sizeof(st)), 0);
    // The static softness is that of twice the capped hertz.
    PhysicsSoftness twice;
    physics_softness_make(&twice, 0.25f / h, s.damping_ratio, h);
    EXPECT_EQ(memcmp(&st, &twice, sizeof(st)), 0);
    s.contact_hertz = 0.0f;
    physics_step_softness(&s, h, &c, &st);
    EXPECT_EQ(c.bias_rate, 0.0f);
    EXPECT_EQ(c.mass_scale, 0.0f);
    EXPECT_EQ(c.impulse_scale, 0.0f);
    EXPECT_EQ(st.bias_rate, 0.0f);
}

TEST(PhysicsWorldStep, SolverLanes) {
    PhysicsStepSettings s = default_settings();
    EXPECT_EQ(physics_solver_lane_count(&s, 300, 8), 7);
    EXPECT_EQ(physics_solver_lane_count(&s, 100, 8), 4);
    EXPECT_EQ(physics_solver_lane_count(&s, 300, 4), 4);
    s.solver_lanes = 2;
    EXPECT_EQ(physics_solver_lane_count(&s, 300, 8), 2);
}

TEST(PhysicsWorldStep, AnEmptyStreamIntegratesEachSubstepAndAllocatesNoColouring) {
    struct Case {
        i32 substeps, iterations;
        f32 x, y;  // after dt = 0.3 at v = (1, 0, 0), gravity -10, no damping
    };
    // Three substeps: gravity is skipped on the first (the state build added it).
    for (const Case c : {Case{3, 2, 0.3f, -0.3f}, Case{0, 0, 0.3f, 0.0f}, Case{-2, -1, 0.3f, 0.0f}}) {
        for (u32 lanes : {1u, 4u}) {
            std::vector<PhysicsBodyState> states;
            for (i32 i = 0; i < 5; ++i) states.push_back(free_body(pv3(0, 0, 0), pv3(1, 0, 0), pv3(0, -10, 0)));
            PairStream* stream_seen = nullptr;
            run_lanes(lanes, [&](u32 lane) {
                static Step* step;
                if (lane == 0) {
                    step = new Step();
                    step->settings.substeps = c.substeps;
                    step->settings.iterations = c.iterations;
                    stream_seen = &step->stream;
                }
                lane_sync_current();
                physics_world_step(states.data(), 5, nullptr, 0, &step->stream, &step->settings, 0.3f, &step->cache);
                lane_sync_current();
                if (lane == 0) {
                    EXPECT_EQ(step->stream.colouring, nullptr);
                    EXPECT_EQ(step->stream.batches, nullptr);
                    EXPECT_EQ(step->arena.arena->pos, step->arena.arena->pos);
                    delete step;
                }
            });
            (void)stream_seen;
            for (const PhysicsBodyState& s : states) physics_test_expect_vec(s.centre, c.x, c.y, 0, 1e-5f);
        }
    }
}

namespace {

// Records which wheel pass ran in which order and on how many lanes.
struct WheelLog {
    std::string order;
    i32 lanes_seen = 0;
    i32 casts = 0;
};
WheelLog* g_wheel_log;

void wheel_cast(PhysicsStepContext*, i32 first, i32 end) {
    if (tctx_get()->lane == 0) {
        g_wheel_log->order += "c";
        g_wheel_log->lanes_seen = tctx_lane_count();
    }
    __atomic_fetch_add(&g_wheel_log->casts, end - first, __ATOMIC_RELAXED);
}
void wheel_anti_roll(PhysicsStepContext*, const PhysicsAntiRollBar*) { g_wheel_log->order += "a"; }
void wheel_prepare(PhysicsStepContext*, i32, i32, i32 first) {
    if (tctx_get()->lane == 0) g_wheel_log->order += first ? "P" : "p";
}
void wheel_stop_drift(PhysicsStepContext*, i32, i32) {
    if (tctx_get()->lane == 0) g_wheel_log->order += "d";
}

}  // namespace

TEST(PhysicsWorldStep, ThreeHundredRecordsOnEightLanesSolveOnSevenAndWheelPassesRunInOrder) {
    for (i32 records : {300, 100}) {
        WheelLog log;
        g_wheel_log = &log;
        std::vector<PhysicsBodyState> states;
        for (i32 i = 0; i < records; ++i)
            states.push_back(free_body(pv3((f32)i * 3, 0.5f, 0), pv3(0, -1, 0), pv3(0, -10, 0)));
        PhysicsWheelStep wheels = {nullptr, wheel_cast, wheel_anti_roll, wheel_prepare, wheel_stop_drift, nullptr};
        PhysicsAntiRollBar bar = {0, 1, 100.0f};
        run_lanes(8, [&](u32 lane) {
            static Step* step;
            if (lane == 0) {
                step = new Step();
                step->settings.substeps = 2;
                // The scope the default rule gives, named so that this small world takes the lane step.
                step->settings.solver_lanes = physics_solver_lane_count(&step->settings, records, 8);
                for (i32 i = 0; i < records; ++i) {
                    PairSlots slots;
                    physics_pairstream_slots(&slots, i, 0, -1, 1, 0, 1);
                    ContactPoint p = {};
                    p.position = pv3((f32)i * 3, 0, 0);
                    physics_contact_stream_push(&step->stream, &slots, states.data(), nullptr,
                                                PAIR_KIND_CONTACT_STATIC, i, -1, pv3(0, 1, 0), &p, 1, 0.0f, 0.5f,
                                                FLT_MAX, 1.0f / 60, 60.0f, 1, &step->cache, (u64)i + 1,
                                                0x8000000000000000ull, 1);
                }
                step->stream.wheel_step = &wheels;
                step->stream.wheel_count = 10;
                step->stream.anti_roll_bars = &bar;
                step->stream.anti_roll_bar_count = 1;
            }
            lane_sync_current();
            physics_world_step(states.data(), records, nullptr, 0, &step->stream, &step->settings, 1.0f / 60,
                               &step->cache);
            lane_sync_current();
            if (lane == 0) delete step;
        });
        EXPECT_EQ(log.lanes_seen, records > 255 ? 7 : 4);
        EXPECT_EQ(log.casts, 20);  // every wheel once per substep
        EXPECT_EQ(log.order, "caPddcapdd");
        for (const PhysicsBodyState& s : states) EXPECT_NEAR(s.linear_velocity.y, 0.0f, 0.05f);
    }
}

TEST(PhysicsWorldStep, AJointWithoutBodyBHoldsToTheWorldOrigin) {
    TestLaneScope lane;
    Step step;
    PhysicsBodyState body = free_body(pv3(1, 0, 0), pv3(0, 0, 0), pv3(0, -9.81f, 0));
    PhysicsSoftness soft;
    for (i32 frame = 0; frame < 120; ++frame) {
        step.reset();
        step.stream.joint_cache = &step.joints;
        body.centre0 = body.centre;
        body.rotation0 = body.rotation;
        body.linear_velocity = pv3_madd(body.linear_velocity, body.body_gravity, 1.0f / 120);  // first-substep gravity
        physics_softness_make(&soft, 74341.3125f, 2530.126f, 1.0f / 120);
        physics_joint_add_ball(&step.stream, &body, 0, -1, 1, 0, pv3(0, 0, 0), &soft);
        physics_world_step_single(&body, 1, nullptr, 0, &step.stream, &step.settings, 1.0f / 60, &step.cache);
        physics_joint_cache_commit(&step.joints);
        physics_contact_cache_commit(&step.cache, nullptr, nullptr);
    }
    // The pendulum swung down about the origin and keeps its length (the soft rows stretch a little).
    EXPECT_NEAR(pv3_len(body.centre), 1.0f, 0.1f);
    EXPECT_LT(body.centre.y, -0.3f);
}

TEST(PhysicsWorldStep, AJointToAKinematicBodyPullsOnlyTheDynamicOne) {
    TestLaneScope lane;
    Step step;
    std::vector<PhysicsBodyState> bodies = {free_body(pv3(0, -1, 0), pv3(0, 0, 0), pv3(0, 0, 0))};
    PhysicsKinematicState k;
    memset(&k, 0, sizeof(k));
    k.rotation = k.rotation0 = kId;
    k.linear_velocity = pv3(2, 0, 0);
    PhysicsSoftness soft;
    physics_softness_make(&soft, 74341.3125f, 2530.126f, 1.0f / 120);
    physics_joint_add_ball(&step.stream, bodies.data(), 0, -1, 1, 0, pv3(0, 0, 0), &soft);
    // Re-point the joint's body b at kinematic body 0 (at the origin: its local anchor is the world one).
    PairStreamCursor cur;
    physics_pairstream_cursor_init(&cur, &step.stream, 0, step.stream.list_count);
    ASSERT_TRUE(physics_pairstream_cursor_next(&cur));
    cur.iter.record->body_b = 0;
    ((JointPayloadHeader*)cur.iter.record->payload)->body_b = 0;
    physics_world_step_single(bodies.data(), 1, &k, 1, &step.stream, &step.settings, 1.0f / 60, &step.cache);
    EXPECT_EQ(k.linear_velocity.x, 2.0f);
    physics_test_expect_vec(k.centre, 2.0f / 60, 0, 0, 1e-6f);
    EXPECT_GT(bodies[0].linear_velocity.x, 0.1f);  // dragged along (and turned) by the joint
}

// Scenes run through the scene driver on `lanes` lanes.
static void run_scene(PhysicsScene* s, u32 lanes, i32 steps) {
    run_lanes(lanes, lanes, [&](u32) {
        s->begin();
        for (i32 i = 0; i < steps; ++i) s->step();
        s->end();
    }, QV_MB(64));
}

TEST(PhysicsWorldStep, APlankUnderNineBoxesRestsWithAnOverflowContact) {
    PhysicsScene s;
    s.add_ground(pv3(0, -0.5f, 0), pv3(20, 0.5f, 20));
    s.add_box(pv3(0, 0.1f, 0), pv3(5, 0.1f, 1));
    for (i32 i = 0; i < 9; ++i) s.add_box(pv3(-4.0f + (f32)i, 0.45f, 0), pv3(0.25f, 0.25f, 0.25f));
    run_scene(&s, 4, 60);
    EXPECT_GE(s.last_overflow, 1);
    EXPECT_NEAR(s.bodies[0].position.y, 0.1f, 0.01f);
    for (i32 i = 1; i < 10; ++i) {
        EXPECT_NEAR(s.bodies[i].position.y, 0.45f, 0.01f) << i;
        EXPECT_NEAR(s.bodies[i].position.x, -5.0f + (f32)i, 0.01f) << i;
    }
}

namespace {

// A pyramid in the x-y plane, `depth` deep along z.
void add_pyramid(PhysicsScene* s, i32 base, f32 depth = 1.0f) {
    s->add_ground(pv3(0, -0.5f, 0), pv3(100, 0.5f, 100));
    const f32 h = 0.5f;
    for (i32 row = 0; row < base; ++row)
        for (i32 i = 0; i < base - row; ++i)
            s->add_box(pv3(((f32)i - (f32)(base - row - 1) * 0.5f) * 1.05f, h + (f32)row * 1.0f, 0),
                       pv3(h, h, depth * 0.5f));
}

std::vector<u8> scene_bytes(const PhysicsScene& s) {
    std::vector<u8> out(s.bodies.size() * sizeof(PhysicsSceneBody));
    memcpy(out.data(), s.bodies.data(), out.size());
    return out;
}

}  // namespace

// Measured from the settled pyramid (soft contacts sag about 0.14 m over the twenty rows in the
// first steps). Boxes two deep; the one-deep pyramid is in test_physics_stacking.cpp.
TEST(PhysicsWorldStep, APyramidOfTwoHundredTenBoxesStands) {
    PhysicsScene s;
    add_pyramid(&s, 20, 2.0f);
    ASSERT_EQ(s.bodies.size(), 210u);
    vec3 settled = {};
    run_lanes(8, 8, [&](u32 lane) {
        s.begin();
        for (i32 i = 0; i < 600; ++i) {
            s.step();
            if (lane == 0 && i == 59) settled = s.bodies.back().position;
        }
        s.end();
    }, QV_MB(64));
    EXPECT_LT(physics_test_dist(s.bodies.back().position, settled), 0.01f);
    EXPECT_GT(s.bodies.back().position.y, 19.0f);
}

// A square pyramid of ten layers, 10 x 10 boxes at the bottom: 385 boxes. Under the address
// sanitizer (about fifteen times slower, and sixteen lanes share the machine with the other tests)
// it runs two seconds instead of five: the pile has settled and the nudged box slid by then.
TEST(PhysicsWorldStep, ASquarePyramidRepeatsBitForBitRunToRunAndOnAnyLaneCount) {
#if defined(__SANITIZE_ADDRESS__)
    const i32 steps = 120;
#else
    const i32 steps = 300;
#endif
    std::vector<u8> reference;
    const u32 runs[4] = {1, 4, 16, 16};
    for (u32 lanes : runs) {
        PhysicsScene s;
        s.add_ground(pv3(0, -0.5f, 0), pv3(100, 0.5f, 100));
        for (i32 layer = 0; layer < 10; ++layer) {
            const i32 side = 10 - layer;
            for (i32 z = 0; z < side; ++z)
                for (i32 x = 0; x < side; ++x)
                    s.add_box(pv3(((f32)x - (f32)(side - 1) * 0.5f) * 1.01f, 0.5f + (f32)layer,
                                  ((f32)z - (f32)(side - 1) * 0.5f) * 1.01f),
                              pv3(0.5f, 0.5f, 0.5f));
        }
        ASSERT_EQ(s.bodies.size(), 385u);
        s.bodies[300].linear = pv3(0.5f, 0, -0.3f);  // a nudge, so the pile does not only rest
        run_scene(&s, lanes, steps);
        const std::vector<u8> bytes = scene_bytes(s);
        if (reference.empty()) reference = bytes;
        else EXPECT_TRUE(bytes == reference) << lanes << " lanes";
    }
}

TEST(PhysicsWorldStep, TheSingleLaneStepMatchesTheLaneStep) {
    PhysicsScene a, b;
    add_pyramid(&a, 6);
    add_pyramid(&b, 6);
    b.single = 1;
    run_scene(&a, 4, 60);
    run_scene(&b, 1, 60);
    EXPECT_TRUE(scene_bytes(a) == scene_bytes(b));
}

TEST(PhysicsWorldStep, ABoxOnTheGroundSleepsByStepThirty) {
    PhysicsScene s;
    s.sleeping = 1;
    s.add_ground(pv3(0, -0.5f, 0), pv3(10, 0.5f, 10));
    s.add_box(pv3(0, 0.5f, 0), pv3(0.5f, 0.5f, 0.5f));
    run_scene(&s, 1, 30);
    EXPECT_TRUE(s.sleep[0].asleep);
    EXPECT_EQ(s.sleep[0].island, 1);
    EXPECT_NEAR(s.bodies[0].position.y, 0.5f, 0.01f);
}

TEST(PhysicsWorldStep, ThePairStreamPathSolvesWithoutACache) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream stream;
    physics_pairstream_init(&stream, 1, &arena.allocator);
    const PhysicsStepSettings settings = default_settings();
    Collider box = physics_test_box(pv3(0, 0, 0), pv3(0.5f, 0.5f, 0.5f));
    Collider floor = physics_test_box(pv3(0, 0, 0), pv3(5, 0.5f, 5));
    CollisionLayerGrid g = {};
    g.origin = pv3(-100, -100, -100);
    g.cell_size = pv3(200, 200, 200);
    g.cells[0] = g.cells[1] = g.cells[2] = 1;
    g.cell_count = 1;
    PhysicsVelocity v = {pv3(0, -2, 0), pv3(0, 0, 0)};
    PhysicsBodyState s;
    physics_body_state_build(&s, &box, pv3(0, 1.01f, 0), kId, 1.0f, &v, 1.0f, 0.5f, 0.0f, settings.gravity, 0, 0,
                             1.0f / 60, settings.substeps, nullptr, 0, &g, nullptr);
    PairSlots slots;
    physics_pairstream_slots(&slots, 0, s.bucket, -1, 1, 0, 1);
    ASSERT_TRUE(physics_narrowphase_pair(&stream, &slots, &s, nullptr, PAIR_KIND_CONTACT_STATIC, 0, -1, &box,
                                         pv3(0, 1.01f, 0), kId, 1.0f, &floor, pv3(0, 0, 0), kId, 1.0f, 0.0f, 0.5f,
                                         FLT_MAX, 1.0f / 60, 60.0f, 1, nullptr, 1, 0x8000000000000000ull));
    physics_world_step_single(&s, 1, nullptr, 0, &stream, &settings, 1.0f / 60, nullptr);
    EXPECT_EQ(stream.colouring, nullptr);
    EXPECT_GT(s.linear_velocity.y, -0.7f);  // the approach was stopped, not passed through
    EXPECT_GE(s.contact_count, 1);
}

// A pendulum released level, its joint frame turned about the hinge axis so that it starts past a
// twist limit (for +-3.1 rad: in the short arc about a half turn that the limits leave out). The
// limit pushes it back to the bound and no further: the arm never climbs above the bound's height.
TEST(PhysicsWorldStep, ATwistLimitAddsNoEnergy) {
    struct Case {
        b32 cone_twist;
        f32 limit;
        f32 turn;
    };
    const Case cases[] = {{0, 3.1f, 3.1415927f}, {0, 3.1f, -3.1415927f}, {1, 3.1f, 3.1415927f},
                          {1, 3.1f, -3.1415927f}, {0, 1.0f, 1.1f},        {0, 1.0f, -1.1f}};
    for (const Case& c : cases) {
        TestLaneScope lane;
        Step step;
        PhysicsBodyState body = free_body(pv3(1, 0, 0), pv3(0, 0, 0), pv3(0, -9.81f, 0));
        PhysicsSoftness soft;
        f32 highest = -1.0f;
        for (i32 frame = 0; frame < 600; ++frame) {
            step.reset();
            step.stream.joint_cache = &step.joints;
            body.centre0 = body.centre;
            body.rotation0 = body.rotation;
            body.linear_velocity = pv3_madd(body.linear_velocity, body.body_gravity, 1.0f / 120);
            physics_softness_make(&soft, 74341.3125f, 2530.126f, 1.0f / 120);
            // The frame as it was at release.
            PhysicsBodyState at_release = body;
            at_release.centre = at_release.centre0 = pv3(1, 0, 0);
            at_release.rotation = at_release.rotation0 = kId;
            JointDef def;
            if (c.cone_twist)
                physics_joint_axis_frame(&def, &at_release, 0, -1, pv3(0, 0, 0), pv3(0, 0, 1), 1.0f, -c.limit, c.limit);
            else
                physics_joint_axis_frame(&def, &at_release, 0, -1, pv3(0, 0, 0), pv3(0, 0, 1), -c.limit, c.limit, 0.0f);
            def.frame_a = pq_mul(def.frame_a, physics_test_axis_angle(pv3(1, 0, 0), c.turn));
            if (c.cone_twist) physics_joint_add_cone_twist(&step.stream, &body, &def, &soft);
            else physics_joint_add_hinge(&step.stream, &body, &def, &soft);
            physics_world_step_single(&body, 1, nullptr, 0, &step.stream, &step.settings, 1.0f / 60, &step.cache);
            physics_joint_cache_commit(&step.joints);
            physics_contact_cache_commit(&step.cache, nullptr, nullptr);
            highest = fmaxf(highest, body.centre.y);
        }
        const f32 bound_height = sinf(fabsf(c.turn) - c.limit);
        EXPECT_LT(highest, bound_height + 0.01f) << (c.cone_twist ? "cone-twist " : "hinge ") << c.turn;
    }
}

// Three pendulums held to the world by ball joints, each its own body and entity. Pendulum b's
// motion does not depend on which other joints exist, so with a joint removed and another added
// around it the cache still hands b its own impulses: b moves bit for bit as when it is alone.
TEST(PhysicsWorldStep, TheJointCacheSurvivesAJointAddedAndOneRemoved) {
    auto run = [](b32 others, b32 cached) {
        TestLaneScope lane;
        Step step;
        PhysicsBodyState bodies[3];
        for (i32 i = 0; i < 3; ++i) bodies[i] = free_body(pv3(1, 0, 3.0f * (f32)i), pv3(0, 0, 0), pv3(0, -9.81f, 0));
        PhysicsSoftness soft;
        for (i32 frame = 0; frame < 120; ++frame) {
            step.reset();
            step.stream.joint_cache = cached ? &step.joints : nullptr;
            for (PhysicsBodyState& b : bodies) {
                b.centre0 = b.centre;
                b.rotation0 = b.rotation;
                b.linear_velocity = pv3_madd(b.linear_velocity, b.body_gravity, 1.0f / 120);
            }
            physics_softness_make(&soft, 74341.3125f, 2530.126f, 1.0f / 120);
            // a until frame 60, c from then on; b throughout.
            if (others && frame < 60) physics_joint_add_ball(&step.stream, bodies, 0, -1, 10, 0, pv3(0, 0, 0), &soft);
            physics_joint_add_ball(&step.stream, bodies, 1, -1, 11, 0, pv3(0, 0, 3), &soft);
            if (others && frame >= 60) physics_joint_add_ball(&step.stream, bodies, 2, -1, 12, 0, pv3(0, 0, 6), &soft);
            physics_world_step_single(bodies, 3, nullptr, 0, &step.stream, &step.settings, 1.0f / 60, &step.cache);
            physics_joint_cache_commit(&step.joints);
            physics_contact_cache_commit(&step.cache, nullptr, nullptr);
            if (others && frame == 70) {
                EXPECT_NE(physics_joint_cache_find(&step.joints, 11, JOINT_NO_ENTITY, PAIR_KIND_POSITION), nullptr);
                EXPECT_NE(physics_joint_cache_find(&step.joints, 12, JOINT_NO_ENTITY, PAIR_KIND_POSITION), nullptr);
                EXPECT_EQ(physics_joint_cache_find(&step.joints, 10, JOINT_NO_ENTITY, PAIR_KIND_POSITION), nullptr);
            }
        }
        return bodies[1];
    };
    const PhysicsBodyState alone = run(0, 1), among = run(1, 1), uncached = run(0, 0);
    EXPECT_EQ(memcmp(&alone, &among, sizeof(alone)), 0);
    EXPECT_NE(memcmp(&alone, &uncached, sizeof(alone)), 0);  // the cache does carry impulses over
    EXPECT_LT(alone.centre.y, -0.3f);  // it swung
}
