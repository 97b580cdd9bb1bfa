// The rig's resources, schedule and shake.
#include <string.h>

#include "tests/gameplay_blocks/camera_rig/camera_rig_fixture.h"

// The comparisons cover the raw bytes of the whole record, so everything except the rotation must
// be zero after a reset, and a new field with a nonzero start value has to be added to the
// expected record too. Init must also hand back the same address that the accessor gave before it
// ran.
TEST(CameraRig, InitResetsBothResources) {
    RigWorld::run([](EcsWorld* w) {
        CameraRigState* st = camera_rig_state(w);
        ASSERT_EQ(st, camera_rig_init(w));
        CameraRigState expected = {};
        expected.rotation = quat{0, 0, 0, 1};
        EXPECT_EQ(memcmp(st, &expected, sizeof(expected)), 0);
        EXPECT_EQ(st->valid, 0u);
        CameraRigInput* in = camera_rig_input(w);
        ASSERT_NE(in, nullptr);
        // Dirty both records first, since a second call that did nothing would otherwise pass.
        in->look_x = 3;
        st->valid = 1;
        st->yaw = 2;
        EXPECT_EQ(camera_rig_init(w), st);  // a second call resets again
        EXPECT_EQ(in->look_x, 0.0f);
        EXPECT_EQ(memcmp(st, &expected, sizeof(expected)), 0);
    });
}

extern "C" const TypeTable reflect_table_gameplay_camera_rig;

// Linear search by exact name. It returns null when no record matches, so callers assert on the
// result before reading through it.
static const TypeRecord* rig_type(const char* name) {
    for (u32 i = 0; i < reflect_table_gameplay_camera_rig.count; ++i)
        if (strcmp(reflect_table_gameplay_camera_rig.types[i]->name, name) == 0) return reflect_table_gameplay_camera_rig.types[i];
    return nullptr;
}

TEST(CameraRig, ReflectedRecordsHideTheirRunTimeState) {
    // The numbers are the full field count and how many of those are hidden; CameraFollow has 47
    // with 9 hidden, leaving 38 visible. Adding, removing or hiding a field in one of these
    // records means updating its row.
    struct Case {
        const char* name;
        u32 fields, hidden;
    } cases[] = {{"CameraFollow", 47, 9}, {"CameraOrbit", 30, 19}, {"CameraFirstPerson", 51, 16}};
    for (const Case& c : cases) {
        const TypeRecord* t = rig_type(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->field_count, c.fields) << c.name;
        u32 hidden = 0;
        for (u32 i = 0; i < t->field_count; ++i) hidden += t->fields[i].hidden != 0;
        EXPECT_EQ(hidden, c.hidden) << c.name;
    }
    for (const char* name : {"CameraShake", "CameraShakeTuning"}) EXPECT_NE(rig_type(name), nullptr) << name;
    const TypeRecord* follow = rig_type("CameraFollow");
    ASSERT_NE(follow, nullptr);
    // The index is a position in the record, so a field inserted ahead of yaw_mode shifts it. The
    // name check catches that before the enum is looked at.
    const FieldRecord& mode = follow->fields[11];
    EXPECT_STREQ(mode.name, "yaw_mode");
    ASSERT_NE(mode.enum_type, nullptr);
    EXPECT_STREQ(mode.enum_type->name, "CameraFollowYaw");
}

// The sum is clamped at both ends: 0.5 + 5 gives 1, then 1 - 5 gives 0. The clamped value is both
// returned and stored.
TEST(CameraRigShake, TraumaStaysWithinZeroAndOne) {
    f32 trauma = 0.5f;
    EXPECT_EQ(camera_shake_add_trauma(&trauma, 5.0f), 1.0f);
    EXPECT_EQ(camera_shake_add_trauma(&trauma, -5.0f), 0.0f);
    EXPECT_EQ(trauma, 0.0f);
}

TEST(CameraRigShake, TuningDefaultsAreWrittenBack) {
    CameraShakeTuning t = {};
    // A zero tuning field takes its default, while a negative one is kept as it is.
    t.pitch = -1;
    const CameraShakeTuning r = camera_shake_tuning_resolve(&t);
    EXPECT_EQ(r.decay, 1.6f);
    EXPECT_EQ(r.exponent, 2.0f);
    EXPECT_EQ(r.frequency, 15.0f);
    EXPECT_EQ(r.translation, 0.018f);
    EXPECT_EQ(r.roll, 0.02f);
    EXPECT_EQ(r.pitch, -1.0f);  // no default
    EXPECT_EQ(t.decay, 1.6f);
    CameraShake s = {0.5f, 0, 0};
    // The amount is trauma raised to the exponent: 0.5 squared is 0.25.
    EXPECT_NEAR(camera_shake_amount(&s, &t), 0.25f, 1e-6f);
    s.trauma = 0;
    EXPECT_EQ(camera_shake_amount(&s, &t), 0.0f);
}

TEST(CameraRigShake, PhaseWrapsAtPeriod) {
    CameraShake s = {0.0f, 4095.9f, 7};
    const CameraShakeTuning t = {};
    // One step advances the phase by dt times the default frequency, 1/15 * 15 = 1, so 4095.9
    // becomes 4096.9 and wraps to 0.9. The phase moves even though trauma is 0. The tolerance
    // allows for the coarse spacing of floats near 4096.
    camera_shake_sample(&s, &t, 1.0f / 15.0f, 1.0f);
    EXPECT_NEAR(s.phase, 0.9f, 2e-3f);
}

TEST(CameraRigShake, NoiseVanishesAtIntegersAndIsContinuous) {
    for (u32 seed : {0u, 1u, 99u})
        for (u32 channel = 0; channel < 5; ++channel)
            for (f32 t : {0.0f, 1.0f, 17.0f, 4095.0f, -3.0f}) {
                EXPECT_EQ(camera_noise(seed, channel, t), 0.0f);
                // The two samples lie 0.002 apart on either side of a lattice point, where a
                // mismatch between neighbouring cells would show as a jump.
                const f32 before = camera_noise(seed, channel, t - 1e-3f), after = camera_noise(seed, channel, t + 1e-3f);
                EXPECT_LT(fabsf(before - after), 0.02f) << seed << " " << channel << " " << t;
            }
    // Not zero between the lattice points, and within [-1, 1]; the lattice repeats every 4096.
    f32 peak = 0;
    // Starting at 0.05 with steps of 0.1 keeps the samples off the integers, where the noise is
    // zero. The peak check below then rules out a function that is flat everywhere.
    for (f32 t = 0.05f; t < 64.0f; t += 0.1f) {
        const f32 n = camera_noise(3, 1, t);
        EXPECT_LE(fabsf(n), 1.0f);
        peak = fmaxf(peak, fabsf(n));
        EXPECT_NEAR(n, camera_noise(3, 1, t + 4096.0f), 2e-3f);
    }
    EXPECT_GT(peak, 0.1f);
    // Seed and channel must each pick a different curve. The comparison is made at 0.5 because all
    // curves agree at integers.
    EXPECT_NE(camera_noise(3, 1, 0.5f), camera_noise(4, 1, 0.5f));
    EXPECT_NE(camera_noise(3, 1, 0.5f), camera_noise(3, 2, 0.5f));
}

TEST(CameraRigShake, ZeroTraumaLeavesTheCameraAlone) {
    // The phase goes from 10.3 to 11.8, which is not an integer, so the zeros below come from the
    // trauma and not from a lattice point.
    CameraShake s = {0, 10.3f, 1};
    CameraShakeTuning t = {};
    // Pitch and yaw have no default, so they are set here to give those two channels a strength
    // that zero trauma has to cancel.
    t.pitch = t.yaw = 0.5f;
    const CameraShakeOffset o = camera_shake_sample(&s, &t, 0.1f, 10.0f);
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.y, 0.0f);
    EXPECT_EQ(o.roll, 0.0f);
    EXPECT_EQ(o.pitch, 0.0f);
    EXPECT_EQ(o.yaw, 0.0f);
    Camera c = RigWorld::camera_record();
    c.pos = vec3{1, 2, 3};
    c.rot = camera_euler(0.3f, 0.2f, 0.0f);
    const Camera before = c;
    camera_shake_apply(&c, &o);
    expect_vec3(c.pos, before.pos, 0);
    expect_same_rotation(c.rot, before.rot, 1e-6f);
}

TEST(CameraRigShake, OffsetMovesAlongTheCameraAxesAndTurnsAboutThem) {
    Camera c = RigWorld::camera_record();
    c.rot = camera_euler(0.5f * 3.14159265f, 0, 0);  // right is -Z, up +Y
    CameraShakeOffset o = {};
    // With right along -Z, x = 2 moves the camera to z = -2, while y = 1 stays on world Y.
    o.x = 2;
    o.y = 1;
    o.pitch = 0.25f;
    camera_shake_apply(&c, &o);
    expect_vec3(c.pos, vec3{0, 1, -2});
    expect_same_rotation(c.rot, camera_euler(0.5f * 3.14159265f, 0.25f, 0));
    c.rot = quat{0, 0, 0, 0};  // no rotation: no axes, and a zero product becomes the identity
    c.pos = vec3{0, 0, 0};
    // The offset still holds x = 2 and y = 1, so an unmoved position shows that the translation
    // was dropped.
    camera_shake_apply(&c, &o);
    expect_vec3(c.pos, vec3{0, 0, 0}, 0);
    expect_same_rotation(c.rot, quat{0, 0, 0, 1}, 1e-6f);
}

// Trauma 1 with the default exponent and decay over 0.25 s: the follow and orbit cameras report
// the amount taken before the frame's decay, the first-person camera the amount after it.
TEST(CameraRigShake, StateReportsTheAmountOfEachBehaviour) {
    RigWorld::run(
        [](EcsWorld* w) {
            CameraRigInput* in = camera_rig_input(w);
            CameraRigState* st = camera_rig_state(w);
            const EcsEntity target = ecs_new_entity(w);
            RigWorld::place(w, target, vec3{0, 0, 0});
            CameraFollow f = {};
            f.target = target;
            CameraOrbit o = {};
            o.distance = 5;
            CameraFirstPerson fp = {};
            fp.target = target;
            struct Case {
                const char* name;
                u64 id;
                const void* record;
                // The default decay takes 1.6 * 0.25 = 0.4 off the trauma, leaving 0.6. The amount
                // before decay is 1 squared, or 1, and the amount after it is 0.6 squared, or
                // 0.36.
                f32 shake;
            } cases[] = {{"follow", camera_follow_component(w), &f, 1.0f},
                         {"orbit", camera_orbit_component(w), &o, 1.0f},
                         {"first person", camera_first_person_component(w), &fp, 0.36f}};
            for (const Case& c : cases) {
                const EcsEntity cam = ecs_new_entity(w);
                const Camera rec = RigWorld::camera_record();
                ecs_set(w, cam, ecs_camera_component(w), &rec);
                // The first-person camera clears its trauma on its first update; place it first.
                ecs_set(w, cam, c.id, c.record);
                in->trauma = 0;
                RigWorld::frame(w, 0.25f);
                in->trauma = 1;
                RigWorld::frame(w, 0.25f);
                EXPECT_NEAR(st->shake, c.shake, 1e-5f) << c.name;
                // Each record embeds its CameraShake at a different offset, so the offset must be
                // chosen by the same component id that fetched the record; the cast hides any
                // mismatch from the compiler.
                const CameraShake* s = (const CameraShake*)((const u8*)ecs_get(w, cam, c.id) +
                                                            (c.id == camera_follow_component(w)
                                                                 ? offsetof(CameraFollow, shake)
                                                                 : c.id == camera_orbit_component(w)
                                                                       ? offsetof(CameraOrbit, shake)
                                                                       : offsetof(CameraFirstPerson, shake)));
                EXPECT_NEAR(s->trauma, 0.6f, 1e-5f) << c.name;
                in->trauma = 0;
                // The state is one record for the whole world, so this camera goes before the next
                // case adds its own.
                ecs_delete(w, cam);
            }
        },
        false);
}

TEST(CameraRigShake, FirstPersonShakeOnlyTurns) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity target = ecs_new_entity(w);
        RigWorld::place(w, target, vec3{1, 0, 2});
        CameraFirstPerson fp = {};
        fp.target = target;
        fp.shake_tuning.pitch = fp.shake_tuning.yaw = 0.3f;
        const EcsEntity cam = RigWorld::camera(w, camera_first_person_component(w), fp);
        // The first update clears the trauma, so one frame has to pass before any is added.
        RigWorld::frame(w);
        camera_rig_input(w)->trauma = 1;
        for (u32 i = 0; i < 4; ++i) {
            RigWorld::frame(w, 0.05f);
            // The expected height is the default eye height of 1.65 above a target at y = 0. It
            // must hold on each shaken frame.
            expect_vec3(RigWorld::cam(w, cam)->pos, vec3{1, 1.65f, 2}, 1e-5f);
        }
        // Roll alone would only change z and w of an unturned camera, so x and y show that pitch
        // or yaw took effect.
        EXPECT_GT(fabsf(RigWorld::cam(w, cam)->rot.x) + fabsf(RigWorld::cam(w, cam)->rot.y), 1e-4f);
    });
}

TEST(CameraRigHelpers, SmoothingWrappingAndEasing) {
    // A rate of zero or less snaps straight to the target. Otherwise the remaining gap shrinks by
    // exp(-rate * dt), so a rate of ln 2 over one second covers half of it.
    EXPECT_EQ(camera_smooth(1, 5, 0, 0.1f), 5.0f);
    EXPECT_EQ(camera_smooth(1, 5, -2, 0.1f), 5.0f);
    EXPECT_NEAR(camera_smooth(0, 1, logf(2.0f), 1.0f), 0.5f, 1e-6f);
    EXPECT_EQ(camera_smooth_angle(0.5f, 2.0f, 0.0f, 1.0f), 0.5f);  // no snap at rate 0
    // The short way round: from 3 toward -3 crosses π.
    EXPECT_GT(camera_smooth_angle(3.0f, -3.0f, 100.0f, 1.0f), 3.0f);
    // The sign matters here: π is the same angle but would fail the check.
    EXPECT_NEAR(camera_wrap_angle(3.0f * 3.14159265f), -3.14159265f, 1e-5f);
    // Zero marks a rejected input, not a wrapped one; 2e6 would really wrap to about -0.72.
    EXPECT_EQ(camera_wrap_angle(2e6f), 0.0f);
    EXPECT_EQ(camera_wrap_angle(NAN), 0.0f);
    // The points fit a cubic: 4t³ in the first half, so 0.25 gives 0.0625, mirrored in the second
    // half.
    const f32 eased[][2] = {{0, 0}, {0.25f, 0.0625f}, {0.5f, 0.5f}, {0.75f, 0.9375f}, {1, 1}};
    for (const auto& e : eased) EXPECT_NEAR(camera_ease_in_out(e[0]), e[1], 1e-6f);
    // Yaw first in the product: yaw then pitch turns -Z toward -X and up.
    const vec3 f = rig_forward(camera_euler(0.5f * 3.14159265f, 0.5f, 0));
    // With the product reversed, pitch would turn about world X and leave the forward vector at
    // (-1, 0, 0).
    expect_vec3(f, vec3{-cosf(0.5f), sinf(0.5f), 0});
}

TEST(CameraRigSchedule, PicksThePhysicsFollowSystemWhenTheWorldHasOne) {
    for (bool with_physics : {false, true}) {
        RigWorld::run(
            [&](EcsWorld* w) {
                // A wall 2 m behind the target: only the physics system's boom cast sees it.
                RigWorld::static_box(w, vec3{0, 0, 3}, vec3{5, 5, 1});
                CameraFollow f = {};
                f.boom_radius = 0.25f;
                CameraRigInput* in = camera_rig_input(w);
                // The follow record names no target entity, so the target comes from the input
                // record, at its zero position.
                in->has_target = 1;
                const EcsEntity cam = RigWorld::camera(w, camera_follow_component(w), f);
                CameraFollow off = f;
                off.disabled = 1;
                const EcsEntity skipped = RigWorld::camera(w, camera_follow_component(w), off);
                RigWorld::frame(w);
                RigWorld::frame(w);
                const CameraFollow* got = (const CameraFollow*)ecs_get(w, cam, camera_follow_component(w));
                // The wall's near face is at z = 3 - 1 = 2. Taking off the 0.25 radius and a 0.05
                // margin leaves 1.7; without physics the boom keeps its default length of 6.
                EXPECT_NEAR(got->boom, with_physics ? 2.0f - 0.25f - 0.05f : 6.0f, 1e-3f);
                EXPECT_EQ(camera_rig_state(w)->valid, 1u);
                const CameraFollow* idle = (const CameraFollow*)ecs_get(w, skipped, camera_follow_component(w));
                EXPECT_EQ(idle->placed, 0u);
                // A disabled camera is skipped entirely, so even the default distance is not
                // written into its record.
                EXPECT_EQ(idle->distance, 0.0f);
            },
            with_physics);
    }
}

TEST(CameraRigDeathTest, InitOffTheMainLaneStops) {
    // The threadsafe style runs the death test in a freshly started process instead of continuing
    // from a bare fork, which suits a body that starts several lanes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            run_world(2, [](EcsWorld* w, u32 lane) {
                if (lane == 1) camera_rig_init(w);
            });
        },
        CAMERA_RIG_MSG_MAIN_LANE);
}

// Every lane calls the schedule; only the main lane's call queues, so a camera moves once a frame.
TEST(CameraRigSchedule, OnlyTheMainLaneQueues) {
    // Static, so the lambda can use it without a capture.
    static EcsEntity cam;
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            camera_rig_init(w);
            CameraOrbit o = {};
            o.distance = 5;
            o.polar = 1;
            o.auto_rotate = 1;
            cam = RigWorld::camera(w, camera_orbit_component(w), o);
        }
        // Lane 1 must not enter the frame until lane 0 has finished the setup, and the second sync
        // holds back the reads until both lanes are through the frame.
        sync();
        RigWorld::frame(w, 0.5f);
        sync();
        if (lane == 0) {
            const CameraOrbit* o = (const CameraOrbit*)ecs_get(w, cam, camera_orbit_component(w));
            // A rotation rate of 1 over 0.5 s gives 0.5; had both lanes queued the system, the
            // azimuth would be 1.
            EXPECT_NEAR(o->azimuth, 0.5f, 1e-6f);
            EXPECT_EQ(camera_rig_state(w)->valid, 1u);
        }
    });
    WorldGuard guard{w};
}
