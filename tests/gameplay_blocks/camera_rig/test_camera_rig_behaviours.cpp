// The follow, orbit and first-person cameras.
#include <string.h>

#include "tests/gameplay_blocks/camera_rig/camera_rig_fixture.h"

namespace {

const f32 kPi = 3.14159265f;

// ---------------------------------------------------------------------------
// Follow

struct Follow {
    // Input, state, camera and settings live as long as the fixture, so each update builds on the
    // last. Input is not cleared between calls either: a test that wants a look or zoom applied
    // once must zero it before the next update.
    CameraRigInput in = {};
    CameraRigState st = {};
    Camera cam = RigWorld::camera_record();
    CameraFollow f = {};
    // With the flag set and the position left at zero, the rig follows a point at the origin and
    // no target entity is needed.
    Follow() { in.has_target = 1; }
    // The layer defaults to null, which leaves out the boom cast and the ground probe, so tests of
    // plain motion need no physics module.
    void update(EcsWorld* w, const CollisionLayer* layer = nullptr, f32 dt = 1.0f / 60.0f) {
        camera_follow_update(w, layer, &in, &cam, &f, &st, dt);
    }
};

TEST(CameraFollow, FreshCameraSitsBehindTheTargetLookingAtIt) {
    RigWorld::run([](EcsWorld* w) {
        Follow c;
        c.update(w);
        // The settings were left at zero, so 6 is the default distance. At yaw 0 and pitch 0 the
        // boom points along +Z, which puts the camera at z 6 looking down -Z.
        EXPECT_EQ(c.f.distance, 6.0f);
        EXPECT_EQ(c.f.boom, 6.0f);
        EXPECT_EQ(c.f.yaw, 0.0f);
        EXPECT_EQ(c.f.pitch, 0.0f);
        expect_vec3(c.cam.pos, vec3{0, 0, 6});
        expect_vec3(rig_forward(c.cam.rot), vec3{0, 0, -1});
        EXPECT_EQ(c.f.placed, 1u);
        EXPECT_EQ(c.st.valid, 1u);
        EXPECT_EQ(c.st.distance, 6.0f);
        expect_vec3(c.st.position, vec3{0, 0, 6});
    });
}

TEST(CameraFollow, WithoutAnyTargetNothingIsTouched) {
    RigWorld::run([](EcsWorld* w) {
        Follow c;
        // Both sources of a target have to fail here: the input offers no position, and the entity
        // set below has no transform to read. The update must then leave even the default distance
        // unwritten.
        c.in.has_target = 0;
        const EcsEntity gone = ecs_new_entity(w);  // no transform
        c.f.target = gone;
        c.cam.pos = vec3{1, 2, 3};
        c.update(w);
        EXPECT_EQ(c.f.placed, 0u);
        EXPECT_EQ(c.f.distance, 0.0f);
        EXPECT_EQ(c.st.valid, 0u);
        expect_vec3(c.cam.pos, vec3{1, 2, 3}, 0);
    });
}

TEST(CameraFollow, ZoomAndPitchLimits) {
    RigWorld::run([](EcsWorld* w) {
        Follow c;
        c.f.max_distance = 10;
        c.update(w);
        // Zoom acts as an exponent: ln 2 doubles the distance from 6 to 12, which the limit cuts
        // to 10. The next update with zoom 0 multiplies by one and must stay at 10.
        c.in.zoom = logf(2.0f);
        c.update(w);
        EXPECT_NEAR(c.f.distance, 10.0f, 1e-5f);
        c.in.zoom = 0;
        c.update(w);
        EXPECT_NEAR(c.f.distance, 10.0f, 1e-5f);
        // A maximum pitch of 0 means unset and stands for 1.4, so the second case brings 3 down to
        // 1.4. The first and third cases hit the lower limit, and the last lies inside its range
        // and passes unchanged.
        struct Case {
            f32 min_pitch, max_pitch, pitch, expected;
        } cases[] = {{0.2f, 0, -1, 0.2f}, {0, 0, 3, 1.4f}, {-0.5f, 1.0f, -2, -0.5f}, {0, 0.8f, 0.5f, 0.5f}};
        for (const Case& k : cases) {
            c.f.min_pitch = k.min_pitch;
            c.f.max_pitch = k.max_pitch;
            c.f.pitch = k.pitch;
            c.update(w);
            EXPECT_NEAR(c.f.pitch, k.expected, 1e-6f) << k.pitch;
        }
        EXPECT_EQ(c.f.max_pitch, 0.8f);  // the default is not written back
    });
}

TEST(CameraFollow, LookInputTurnsTheFreeBoom) {
    RigWorld::run([](EcsWorld* w) {
        Follow c;
        c.update(w);
        // Both look axes enter the boom with their sign flipped: -pi/2 becomes yaw +pi/2, and -0.3
        // becomes pitch +0.3. No smoothing rate is set, so one update covers the full turn and the
        // camera ends near (5.73, 1.77, 0).
        c.in.look_x = -0.5f * kPi;  // the camera swings to +X of the target
        c.in.look_y = -0.3f;        // the view tilts down: the camera rises
        c.update(w);
        EXPECT_NEAR(c.f.yaw, 0.5f * kPi, 1e-6f);
        EXPECT_NEAR(c.f.pitch, 0.3f, 1e-6f);
        expect_vec3(c.cam.pos, vec3{6 * cosf(0.3f), 6 * sinf(0.3f), 0});
        expect_vec3(rig_forward(c.cam.rot), vec3{-cosf(0.3f), -sinf(0.3f), 0});
    });
}

TEST(CameraFollow, BoomCastPullsInAndRespectsHalfTheMinimumDistance) {
    RigWorld::run(
        [](EcsWorld* w) {
            // The wall's face lies 0.03 beyond where the cast sphere starts touching it.
            RigWorld::static_box(w, vec3{0, 0, 1.23f}, vec3{5, 5, 1});
            // The layer holds the wall only after this call, so it must come before the layer is
            // fetched and before any update that casts against it.
            RigWorld::build(w);
            const CollisionLayer* layer = ecs_physics_static_layer(w);
            ASSERT_NE(layer, nullptr);
            Follow c;
            // The wall spans z 0.23 to 2.23, so a sphere of radius 0.2 leaving the origin touches
            // it at 0.03. Keeping a gap in front of the wall would make the boom -0.02; half the
            // minimum distance, 2 / 2 = 1, takes over. The minimum therefore wins over the wall,
            // and the camera ends inside the box.
            c.f.boom_radius = 0.2f;
            c.f.min_distance = 2;
            c.update(w, layer);
            EXPECT_NEAR(c.f.boom, 1.0f, 1e-4f);  // not -0.02
            expect_vec3(c.cam.pos, vec3{0, 0, 1});
            // Without a minimum and without look-forward the camera lands on its aim point: no
            // direction, so it keeps the rotation it had.
            Follow d;
            // The minimum distance stays 0 here, so the lower bound of the boom is 0 and the
            // negative cast result becomes exactly 0.
            d.f.boom_radius = 0.2f;
            const quat before = camera_euler(0.4f, -0.1f, 0);
            d.cam.rot = before;
            d.update(w, layer);
            EXPECT_EQ(d.f.boom, 0.0f);
            expect_vec3(d.cam.pos, vec3{0, 0, 0});
            expect_same_rotation(d.cam.rot, before, 1e-6f);
            const quat r = d.cam.rot;
            // The rotation comparison looks only at a dot product, which a longer quaternion
            // turned away from the expected one could also bring to 1. The length is checked
            // separately for that reason.
            EXPECT_NEAR(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w, 1.0f, 1e-5f);
            expect_same_rotation(d.st.rotation, before, 1e-6f);
        },
        true);
}

TEST(CameraFollow, GroundRuleLiftsTheCamera) {
    RigWorld::run(
        [](EcsWorld* w) {
            Follow c;
            // At pitch 0 the eye would sit at the focus height of 0.2. The floor is at y 0, so a
            // clearance of 0.5 lifts it to 0.5. No layer is passed, so the floor alone causes the
            // lift.
            c.f.focus_height = 0.2f;
            c.f.ground_clearance = 0.5f;
            c.f.floor_enabled = 1;
            c.update(w);
            EXPECT_NEAR(c.cam.pos.y, 0.5f, 1e-6f);
            // A static top at y 1 under the camera rises above the floor.
            RigWorld::static_box(w, vec3{0, 0.5f, 6}, vec3{2, 0.5f, 2});
            RigWorld::build(w);
            const CollisionLayer* layer = ecs_physics_static_layer(w);
            f32 h = -1;
            // The probe looks at x 0, z 6, right under the camera, where the box spans z 4 to 8. A
            // mask of 0 accepts the box, and the top at 1 plus the clearance of 0.5 gives the eye
            // height of 1.5 expected below.
            ASSERT_TRUE(camera_ground_height(layer, 0, 6, 0.2f, 0, &h));
            EXPECT_NEAR(h, 1.0f, 1e-5f);
            EXPECT_FALSE(camera_ground_height(nullptr, 0, 6, 0.2f, 0, &h));
            EXPECT_FALSE(camera_ground_height(layer, 0, 6, 0.2f, 0x4u, &h));  // mask without category 1
            c.update(w, layer);
            EXPECT_NEAR(c.cam.pos.y, 1.5f, 1e-5f);
            // The floor alone no longer counts once disabled; the ground still does.
            c.f.floor_enabled = 0;
            c.update(w, layer);
            EXPECT_NEAR(c.cam.pos.y, 1.5f, 1e-5f);
            // A nonzero mask goes into the upper 32 bits with category 1 in the lower half, so 6
            // gives 0x600000001. Zero stays zero, the form that does not filter, instead of
            // becoming a filter that matches no category.
            EXPECT_EQ(camera_filter_from_mask(0), 0ull);
            EXPECT_EQ(camera_filter_from_mask(6), 1ull | (6ull << 32));
        },
        true);
}

TEST(CameraFollow, TargetAndVelocityYawModes) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity t = ecs_new_entity(w);
        const f32 heading = 0.5f * kPi;  // facing +X
        // The quaternion takes half angles, so a quarter of pi is a turn of 90 degrees about Y. It
        // brings +Z to +X: a target's forward is +Z, while a camera looks down -Z.
        RigWorld::place(w, t, vec3{0, 0, 0}, EcsQuat{0, sinf(0.25f * kPi), 0, cosf(0.25f * kPi)});
        Character ch = {};
        ecs_set(w, t, character_component(w), &ch);
        Character* live = (Character*)ecs_get(w, t, character_component(w));
        Follow c;
        c.f.target = t;
        c.f.yaw_mode = CAMERA_FOLLOW_YAW_TARGET;
        c.in.look_x = 1;  // ignored while the target's rotation steers
        c.update(w);
        // Behind the target is its heading plus half a turn. Angles are compared after wrapping,
        // because 3 pi / 2 and -pi / 2 are the same yaw and the update may hold either.
        EXPECT_NEAR(camera_wrap_angle(c.f.yaw - (heading + kPi)), 0.0f, 1e-5f);
        // Directions are measured from +Z toward +X, so (5, 0, 5) lies at pi/4 against a heading
        // of pi/2, and half of that -pi/4 is about -0.39. The second velocity is 135 degrees off
        // the heading. The third has speed 2.24 and would give about -0.23 if the speed limit did
        // not hold it back.
        struct Case {
            vec3 velocity;
            f32 expected;  // offset from behind the heading
        } cases[] = {
            {{5, 0, 5}, 0.5f * (-0.25f * kPi)},  // 45 degrees off the heading, half of it
            {{-5, 0, 5}, 0.0f},                  // moving backwards
            {{2, 0, 1}, 0.0f},                   // slower than the minimum speed
        };
        c.f.yaw_mode = CAMERA_FOLLOW_YAW_VELOCITY;
        c.f.velocity_align = 0.5f;
        for (const Case& k : cases) {
            live->velocity = k.velocity;
            c.f.snap = 1;
            c.update(w);
            EXPECT_NEAR(camera_wrap_angle(c.f.yaw - (heading + kPi + k.expected)), 0.0f, 1e-5f) << k.velocity.x;
        }
        // Smoothed turning covers the part 1 - e^(-rate dt) of the way.
        c.f.yaw_mode = CAMERA_FOLLOW_YAW_TARGET;
        // The yaw starts one radian short of its goal. Rate 2 over half a second leaves e^-1 of
        // that, about 0.37 radians.
        c.f.yaw_lambda = 2;
        c.f.yaw = heading + kPi - 1.0f;
        c.update(w, nullptr, 0.5f);
        EXPECT_NEAR(c.f.yaw, heading + kPi - expf(-1.0f), 1e-5f);
    });
}

TEST(CameraFollow, FocusSmoothingSpeedPullAndFov) {
    RigWorld::run([](EcsWorld* w) {
        Follow c;
        // A rate of ln 2 over a step of one second covers exactly half the way. That is why the
        // focus ends at (1, 2, 0), midway to the target, and the fov boost at 5, half of the kick
        // of 10.
        c.f.focus_lambda = logf(2.0f);
        c.f.speed_lo = 0;
        c.f.speed_hi = 10;
        c.f.speed_pull = 0.5f;
        c.f.fov = 60;
        c.f.fov_kick = 10;
        c.f.fov_lambda = logf(2.0f);
        c.cam.fov = 70;
        c.update(w);
        EXPECT_EQ(c.cam.fov, 60.0f);  // snapped to the base fov
        c.in.target_position = vec3{2, 4, 0};
        // Speed 10 is the top of the 0 to 10 range, so the pull of 0.5 applies in full and the
        // wanted boom is 6 * 1.5 = 9.
        c.in.target_velocity = vec3{10, 0, 0};  // full pull
        c.update(w, nullptr, 1.0f);
        expect_vec3(c.f.focus, vec3{1, 2, 0});
        EXPECT_NEAR(c.f.boom, 9.0f, 1e-5f);  // no boom lambdas: snaps to the wanted length
        EXPECT_NEAR(c.f.fov_boost, 5.0f, 1e-5f);
        EXPECT_NEAR(c.cam.fov, 65.0f, 1e-4f);
        // A wanted fov within 0.01 of the camera's leaves it.
        c.cam.fov = 65.0f + 2.6f;
        c.f.fov_boost = 7.6f - 0.005f;
        c.f.fov_lambda = 1e-9f;
        c.update(w, nullptr, 1.0f);
        EXPECT_EQ(c.cam.fov, 67.6f);
    });
}

TEST(CameraFollow, ShoulderAimPointAndPositionSmoothing) {
    RigWorld::run([](EcsWorld* w) {
        Follow c;
        c.f.yaw = 0.5f * kPi;  // the camera sits toward +X of the pivot
        c.f.shoulder = 1;       // the pivot moves to the camera's right: -Z
        // The aim point lies 2 ahead of the pivot along the view, so the shoulder offset shifts
        // the camera sideways without turning it toward the target.
        c.f.look_forward = 2;
        c.f.look_ahead = 0.5f;
        c.update(w);
        expect_vec3(c.cam.pos, vec3{6, 0, -1});
        expect_vec3(rig_forward(c.cam.rot), vec3{-1, 0, 0});
        // Position smoothing: x and z at the rate, y at 0.8 of it; the boom grows at its own rate.
        c.f.position_lambda = logf(2.0f);
        // The boom grows from 6 toward 10 and covers half of it, giving 8. Look-ahead moves the
        // pivot by +1 in z and the shoulder by -1, so the eye aims for (8, 4, 0). Smoothing from
        // (6, 0, -1) then gives x 7, z -0.5 and y about 1.70.
        c.f.boom_out_lambda = logf(2.0f);
        c.f.boom_in_lambda = 100;
        c.f.distance = 10;
        c.in.target_position = vec3{0, 4, 0};
        c.in.target_velocity = vec3{0, 0, 2};  // one metre of look-ahead along +Z
        c.update(w, nullptr, 1.0f);
        EXPECT_NEAR(c.f.boom, 8.0f, 1e-4f);
        const vec3 eye = {8, 4, 0};
        EXPECT_NEAR(c.cam.pos.x, 6 + (eye.x - 6) * 0.5f, 1e-4f);
        EXPECT_NEAR(c.cam.pos.z, -1 + (eye.z + 1) * 0.5f, 1e-4f);
        EXPECT_NEAR(c.cam.pos.y, 4 * (1 - powf(2.0f, -0.8f)), 1e-4f);
        // The reported target includes the look-ahead but not the shoulder offset, hence z 1 while
        // the pivot is at z 0.
        expect_vec3(c.st.target, vec3{0, 4, 1});
        // Shortening uses the inward rate.
        c.f.distance = 2;
        // At the inward rate of 100 the 6 units of excess vanish in one second. The outward rate
        // would have left the boom at 5.
        c.update(w, nullptr, 1.0f);
        EXPECT_NEAR(c.f.boom, 2.0f, 1e-4f);
    });
}

TEST(CameraFollow, EntityWithoutCharacterEstimatesItsVelocity) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity t = ecs_new_entity(w);
        RigWorld::place(w, t, vec3{0, 0, 0});
        Follow c;
        c.f.target = t;
        c.update(w);
        EXPECT_EQ(c.f.target_velocity.x, 0.0f);
        RigWorld::place(w, t, vec3{1, 0, 0});
        c.update(w, nullptr, 0.5f);
        // One metre in half a second is 2 per second, and the estimate is smoothed at rate 12, so
        // it reaches about 1.995. The first update has no earlier position to compare with and
        // must report zero, not a jump.
        EXPECT_NEAR(c.f.target_velocity.x, 2.0f * (1.0f - expf(-6.0f)), 1e-4f);
        expect_vec3(c.f.prev_target, vec3{1, 0, 0});
    });
}

// ---------------------------------------------------------------------------
// Orbit

struct Orbit {
    CameraRigInput in = {};
    CameraRigState st = {};
    Camera cam = RigWorld::camera_record();
    CameraOrbit o = {};
    void update(f32 dt = 1.0f / 60.0f) { camera_orbit_update(&in, &cam, &o, &st, dt); }
};

TEST(CameraOrbit, IdleWithoutDistanceOrRequest) {
    // A zero distance marks an orbit that has not been set up. Without a goto request to supply a
    // position, the update leaves the camera to whoever placed it.
    Orbit c;
    c.cam.pos = vec3{1, 1, 1};
    c.update();
    EXPECT_EQ(c.o.placed, 0u);
    EXPECT_EQ(c.st.valid, 0u);
    expect_vec3(c.cam.pos, vec3{1, 1, 1}, 0);
}

TEST(CameraOrbit, JumpStaysOffThePole) {
    Orbit c;
    c.o.goto_request = 1;
    // Straight above the target the polar angle would be 0 and the view would have no defined
    // heading. Holding it at 0.000001 leaves a z offset of about 0.00001, enough to keep the
    // camera on the +Z side.
    c.o.goto_position = vec3{0, 10, 0};
    c.update();
    EXPECT_EQ(c.o.goto_request, 0u);
    EXPECT_NEAR(c.o.distance, 10.0f, 1e-6f);
    EXPECT_NEAR(c.o.polar, 0.000001f, 1e-9f);
    EXPECT_NEAR(c.cam.pos.y, 10.0f, 1e-5f);
    EXPECT_GT(c.cam.pos.z, 0.0f);
    expect_vec3(rig_forward(c.cam.rot), vec3{0, -1, 0}, 1e-3f);
}

TEST(CameraOrbit, JumpOntoItsOwnTargetKeepsTheRotation) {
    Orbit c;
    c.o.distance = 4;
    c.update();
    const quat before = c.cam.rot;
    c.o.goto_request = 1;
    // Eye and target coincide, so the offset has length zero and normalizing it would give NaN.
    // The earlier rotation has to survive in both the camera and the reported state.
    c.o.goto_position = c.o.goto_target = vec3{3, 1, 2};
    c.update();
    EXPECT_EQ(c.o.distance, 0.0f);
    expect_vec3(c.cam.pos, vec3{3, 1, 2});
    expect_same_rotation(c.cam.rot, before, 1e-6f);
    EXPECT_FALSE(isnan(c.st.rotation.w));
}

TEST(CameraOrbit, DampingSpreadsTheLookInput) {
    // With damping 0.5 each update applies half of the turn still owed: 0.5 at first, then 0.25
    // more with no new input. Without damping the whole turn lands in the first update.
    struct Case {
        f32 damping;
        f32 first, second;
    } cases[] = {{0.5f, 0.5f, 0.75f}, {0.0f, 1.0f, 1.0f}};
    for (const Case& k : cases) {
        Orbit c;
        c.o.distance = 5;
        c.o.polar = 1;
        c.o.damping = k.damping;
        c.in.look_x = -1;
        c.update();
        EXPECT_NEAR(c.o.azimuth, k.first, 1e-5f) << k.damping;
        c.in.look_x = 0;
        c.update();
        EXPECT_NEAR(c.o.azimuth, k.second, 1e-5f) << k.damping;
    }
}

TEST(CameraOrbit, PolarAndDistanceLimits) {
    Orbit c;
    c.o.distance = 5;
    // The limits are reversed on purpose. Applying the lower one first and the upper one last
    // makes the maximum win: 0.1 rises to 1 and then drops to 0.5.
    c.o.min_polar = 1;
    c.o.max_polar = 0.5f;
    for (f32 p : {0.1f, 0.7f, 2.0f}) {
        c.o.polar = p;
        c.update();
        EXPECT_NEAR(c.o.polar, 0.5f, 1e-6f);
    }
    // Zero limits mean unset. The polar angle then stops 0.000001 short of pi, mirroring the
    // margin at the upper pole.
    c.o.min_polar = 0;
    c.o.max_polar = 0;
    c.o.polar = 4;
    c.update();
    EXPECT_NEAR(c.o.polar, 3.1415918f, 1e-6f);
    c.o.min_distance = 2;
    c.o.max_distance = 8;
    // Zoom is exponential: 5 * e^3 is about 100 and is cut to 8, then 8 * e^-5 is about 0.05 and
    // is raised to 2.
    c.in.zoom = 3;
    c.update();
    EXPECT_EQ(c.o.distance, 8.0f);
    c.in.zoom = -5;
    c.update();
    EXPECT_EQ(c.o.distance, 2.0f);
}

TEST(CameraOrbit, FlyToEasesAndEnds) {
    Orbit c;
    c.o.distance = 5;
    c.o.polar = 0.5f * kPi;
    c.update(0.5f);
    c.o.goto_request = 1;
    c.o.goto_duration = 2;
    c.o.goto_target = vec3{10, 0, 0};
    c.o.goto_position = vec3{10, 0, 5};  // the same offset: only the target moves
    // The values follow a cubic ease in and out: 4 t^3 up to the middle, so t 0.25 gives 0.0625,
    // and its mirror image after it. Each half-second step adds 0.25 to t, and the flight ends on
    // the step that reaches 1.
    const f32 eased[] = {0.0625f, 0.5f, 0.9375f, 1.0f};
    for (u32 i = 0; i < 4; ++i) {
        c.update(0.5f);
        EXPECT_NEAR(c.o.fly_t, 0.25f * (f32)(i + 1), 1e-6f);
        EXPECT_NEAR(c.o.target.x, 10.0f * eased[i], 1e-4f);
        expect_vec3(c.cam.pos, vec3{c.o.target.x, 0, 5}, 1e-4f);
        EXPECT_EQ(c.o.flying, i < 3 ? 1u : 0u);
    }
    // An interrupt stops a move where it is.
    c.o.goto_request = 1;
    c.o.goto_target = vec3{0, 0, 0};
    c.o.goto_position = vec3{0, 0, 5};
    c.update(0.5f);
    c.in.interrupt = 1;
    const f32 x = c.o.target.x;
    c.update(0.5f);
    EXPECT_EQ(c.o.flying, 0u);
    EXPECT_EQ(c.o.target.x, x);
}

TEST(CameraOrbit, StateReportsTheViewAngles) {
    Orbit c;
    c.o.distance = 3;
    c.o.polar = 0.5f * kPi;
    c.o.fov = 50;
    c.o.near_plane = 0.5f;
    c.update();
    // The reported yaw is that of the view direction, not the azimuth. The camera sits at azimuth
    // 0 on +Z and looks down -Z, which is pi when angles are measured from +Z.
    EXPECT_NEAR(c.st.yaw, kPi, 1e-6f);
    EXPECT_NEAR(c.st.pitch, 0.0f, 1e-6f);
    EXPECT_EQ(c.st.fov, 50.0f);
    EXPECT_EQ(c.cam.near_plane, 0.5f);
    EXPECT_EQ(c.st.distance, 3.0f);
    expect_vec3(c.st.position, vec3{0, 0, 3});
    EXPECT_EQ(c.st.valid, 1u);
    // Placing reads back the eye.
    camera_orbit_place(&c.o, vec3{1, 2, 3}, vec3{0, 1, 0});
    expect_vec3(camera_orbit_eye(&c.o), vec3{1, 2, 3});
}

// ---------------------------------------------------------------------------
// First person

struct FirstPerson {
    CameraRigInput in = {};
    CameraRigState st = {};
    Camera cam = RigWorld::camera_record();
    CameraFirstPerson fp = {};
    void update(EcsWorld* w, f32 dt = 1.0f / 60.0f) { camera_first_person_update(w, &in, &cam, &fp, &st, dt); }
};

TEST(CameraFirstPerson, EyeHeightAndPitchLimit) {
    RigWorld::run([](EcsWorld* w) {
        FirstPerson c;
        c.update(w);
        EXPECT_EQ(c.st.valid, 0u);  // no target
        const EcsEntity t = ecs_new_entity(w);
        RigWorld::place(w, t, vec3{0, 0, 0});
        c.fp.target = t;
        c.update(w);
        expect_vec3(c.cam.pos, vec3{0, 1.65f, 0}, 1e-6f);
        expect_vec3(rig_forward(c.cam.rot), vec3{0, 0, -1}, 1e-6f);
        EXPECT_EQ(c.st.distance, 0.0f);
        // Here a positive look input raises the pitch, the opposite of the follow boom. The limit
        // of 1.52 stays just below a right angle, and -6 from there passes -1.52 and is held at
        // it.
        c.in.look_y = 3;
        c.update(w);
        EXPECT_NEAR(c.fp.pitch, 1.52f, 1e-6f);
        c.in.look_y = -6;
        c.update(w);
        EXPECT_NEAR(c.fp.pitch, -1.52f, 1e-6f);
    });
}

TEST(CameraFirstPerson, LandingsDipTheView) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity t = ecs_new_entity(w);
        RigWorld::place(w, t, vec3{0, 0, 0});
        Character ch = {};
        ch.landing_count = 4;  // an old landing: taken over on the first update
        ch.landing_speed = 20;
        ecs_set(w, t, character_component(w), &ch);
        FirstPerson c;
        c.fp.target = t;
        c.update(w, 0);
        EXPECT_EQ(c.fp.landings_seen, 4u);
        EXPECT_EQ(c.fp.dip_velocity, 0.0f);
        // The kick is 0.12 per unit of landing speed, so 10 gives -1.2. Speed 30 would give -3.6
        // but is capped at -2.16, the value for 18, and speed 2 is too soft to count.
        const f32 cases[][2] = {{10, -1.2f}, {30, -2.16f}, {2, 0.0f}};
        for (const auto& k : cases) {
            Character* live = (Character*)ecs_get(w, t, character_component(w));
            // A landing is noticed by the change of the counter, not by the speed, so the count
            // must move for each case.
            live->landing_count++;
            live->landing_speed = k[0];
            c.fp.dip_velocity = 0;
            c.update(w, 0);  // dt 0: the springs hold still
            EXPECT_NEAR(c.fp.dip_velocity, k[1], 1e-5f) << k[0];
            EXPECT_EQ(c.fp.landings_seen, (u32)live->landing_count);
        }
    });
}

// A fine explicit integration of x'' = -k x - c x' as the reference of the exact step.
void integrate(f32* x, f32* v, f32 k, f32 c, f32 dt) {
    // Doubles are needed because 200000 small additions would pile up rounding in f32. For 0.1
    // seconds the step is 5e-7, so the reference is far more exact than the tolerances used
    // against it.
    f64 X = *x, V = *v;
    const u32 n = 200000;
    const f64 h = dt / (f64)n;
    for (u32 i = 0; i < n; ++i) {
        V += (-k * X - c * V) * h;
        X += V * h;
    }
    *x = (f32)X;
    *v = (f32)V;
}

TEST(CameraFirstPerson, SpringStepsFollowTheExactMotion) {
    // The damping ratios are about 0.55 and 0.61, exactly 1, just above 1, and 3. The value 20.001
    // lies where the two decay rates nearly meet and a formula dividing by their difference loses
    // precision. In the last case, damping 0 stands for critical damping, 2 * sqrt(4) = 4.
    struct Case {
        f32 k, c;  // damping ratio c / (2 sqrt k)
    } cases[] = {{160, 14}, {220, 18}, {100, 20}, {100, 20.001f}, {100, 60}, {4, 0}};
    for (const Case& s : cases) {
        f32 x = 1, v = -2, rx = 1, rv = -2;
        camera_spring_step(&x, &v, s.k, s.c, 0.1f);
        integrate(&rx, &rv, s.k, s.c > 0 ? s.c : 2 * sqrtf(s.k), 0.1f);
        EXPECT_NEAR(x, rx, 2e-3f) << s.k << " " << s.c;
        EXPECT_NEAR(v, rv, 2e-2f) << s.k << " " << s.c;
    }
    f32 x = 1, v = 1;
    camera_spring_step(&x, &v, 160, 14, 0);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(v, 1.0f);
    // A spring toward a target: the same motion of the offset.
    CameraSpringState s = {3, 0};
    camera_spring_toward(&s, 2, CameraSpringParams{1, 1}, 0.2f);
    f32 ox = 1, ov = 0;
    // Frequency 1 and damping ratio 1 give w = 2 pi, stiffness w^2 and damping 2 w. The state
    // starts at 3 with goal 2, so the offset being stepped is 1.
    const f32 w = 2 * kPi;
    camera_spring_step(&ox, &ov, w * w, 2 * w, 0.2f);
    EXPECT_NEAR(s.value, 2 + ox, 1e-6f);
    EXPECT_NEAR(s.velocity, ov, 1e-6f);
    // A null state has to be accepted; the check is simply that the call returns.
    camera_spring_toward(nullptr, 0, CameraSpringParams{}, 0.1f);
}

TEST(CameraFirstPerson, SlumpAfterDeath) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity t = ecs_new_entity(w);
        RigWorld::place(w, t, vec3{0, 0, 0});
        FirstPerson alive, dead;
        alive.fp.target = dead.fp.target = t;
        alive.fp.yaw = dead.fp.yaw = 0.3f;
        dead.in.dead = 1;
        // Both cameras take the same steps, so their difference is the slump alone. After 0.9
        // seconds it is complete: 1.25 lower, pitched down 0.35 and rolled 0.6, with the yaw kept.
        for (u32 i = 0; i < 9; ++i) {
            alive.update(w, 0.1f);
            dead.update(w, 0.1f);
        }
        EXPECT_NEAR(dead.fp.death_time, 0.9f, 1e-5f);
        EXPECT_NEAR(dead.cam.pos.y, alive.cam.pos.y - 1.25f, 1e-4f);
        expect_same_rotation(dead.cam.rot, camera_euler(0.3f, -0.35f, 0.6f), 1e-5f);
        dead.in.dead = 0;  // cleared: the slump snaps back
        dead.update(w, 0.1f);
        alive.update(w, 0.1f);
        EXPECT_NEAR(dead.cam.pos.y, alive.cam.pos.y, 1e-5f);
        EXPECT_EQ(dead.fp.death_time, 0.0f);
    });
}

TEST(CameraFirstPerson, FovKickZoomAndBob) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity t = ecs_new_entity(w);
        RigWorld::place(w, t, vec3{0, 0, 0});
        Character ch = {};
        ch.sprinting = 1;
        ch.velocity = vec3{6, 0, 0};  // the default run speed: full bob
        ecs_set(w, t, character_component(w), &ch);
        FirstPerson c;
        c.fp.target = t;
        c.fp.fov = 70;
        c.fp.zoom_target = 0.5f;
        c.fp.zoom_fov = 30;
        // A step of zero time lets the camera take over its target before anything is timed, so
        // the values below come from the 0.2 second step alone.
        c.update(w, 0);
        c.in.fov_kick = 10;
        c.update(w, 0.2f);
        // Zoomed, so the sprint wants no kick: the 10 degrees decay at rate 5.
        EXPECT_NEAR(c.fp.fov_kick, 10.0f * expf(-1.0f), 1e-4f);
        const f32 zoom = 0.5f * (1 - expf(-14 * 0.2f));
        EXPECT_NEAR(c.fp.zoom, zoom, 1e-5f);
        // The zoom blends from 70 toward 30 and the kick fades as the zoom grows. With zoom about
        // 0.47 and a kick of about 3.68, this is 51.22 + 1.95, about 53.17.
        EXPECT_NEAR(c.cam.fov, 70 + (30 - 70) * zoom + (1 - zoom) * c.fp.fov_kick, 1e-3f);
        EXPECT_NEAR(c.fp.bob_phase, 1.35f * 6 * 0.2f, 1e-5f);
        EXPECT_NEAR(c.fp.move_amount, 1 - expf(-2.0f), 1e-5f);
        EXPECT_EQ(c.st.bob_phase, c.fp.bob_phase);
        // Without zoom the sprint kicks toward 6 degrees.
        c.in.fov_kick = 0;
        c.fp.zoom_target = 0;
        c.fp.fov_kick = 0;
        c.update(w, 0.2f);
        EXPECT_NEAR(c.fp.fov_kick, 6.0f * (1 - expf(-1.0f)), 1e-4f);
    });
}

TEST(CameraFirstPerson, StrafeRollRecoilAndPunch) {
    RigWorld::run([](EcsWorld* w) {
        const EcsEntity t = ecs_new_entity(w);
        RigWorld::place(w, t, vec3{0, 0, 0});
        Character ch = {};
        ecs_set(w, t, character_component(w), &ch);
        CharacterInput ci = {};
        ci.move = vec2{1, 0};
        ecs_set(w, t, character_input_component(w), &ci);
        FirstPerson c;
        c.fp.target = t;
        c.update(w, 0);
        // Strafing right leans toward -0.012 at rate 8, and a quarter second covers 1 - e^-2 of
        // it, about -0.0104. In the air the goal shrinks to -0.0048, so the roll eases back to
        // about -0.0056.
        const f32 grounded_roll = -0.012f * (1 - expf(-2.0f));
        c.update(w, 0.25f);
        EXPECT_NEAR(c.fp.roll, grounded_roll, 1e-6f);
        ((Character*)ecs_get(w, t, character_component(w)))->ground_state = 3;  // airborne: 0.4 of it
        c.update(w, 0.25f);
        EXPECT_NEAR(c.fp.roll, grounded_roll + (-0.012f * 0.4f - grounded_roll) * (1 - expf(-2.0f)), 1e-6f);
        // Recoil kicks and returns at rate 7; a punch swings the pitch through its spring.
        c.in.recoil_pitch = 0.1f;
        c.in.recoil_yaw = 0.2f;
        c.in.punch = 5;
        // With no time passing, the kicks can be read before they decay. Recoil yaw enters with
        // its sign flipped, as look input does.
        c.update(w, 0);
        EXPECT_NEAR(c.fp.recoil_pitch, 0.1f, 1e-6f);
        EXPECT_NEAR(c.fp.recoil_yaw, -0.2f, 1e-6f);
        EXPECT_EQ(c.fp.punch_velocity, 5.0f);
        // The input must be cleared, or the next update would add the same recoil and punch again.
        c.in = CameraRigInput{};
        c.update(w, 0.1f);
        EXPECT_NEAR(c.fp.recoil_pitch, 0.1f * expf(-0.7f), 1e-6f);
        f32 px = 0, pv = 5;
        camera_spring_step(&px, &pv, 220, 18, 0.1f);
        EXPECT_NEAR(c.fp.punch, px, 1e-6f);
        // The view sums the aim, the recoil and 0.02 of the punch offset. The aim angles
        // themselves stay untouched, so the view returns to them once the springs settle.
        expect_same_rotation(c.cam.rot, camera_euler(c.fp.yaw + c.fp.recoil_yaw, c.fp.pitch + c.fp.recoil_pitch + 0.02f * px,
                                                     c.fp.roll),
                             1e-6f);
    });
}

}  // namespace
