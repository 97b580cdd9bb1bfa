// The vehicle model's pure parts: friction curves and their combination, brakes, motor, the
// contact frame, the suspension cast's lengths and slopes, and the anti-roll term.
#include <gtest/gtest.h>

#include <math.h>

#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_vehicle.h"
#include "tests/qv/engine/physics/physics_test_util.h"

// The sampled points cover the longitudinal curve before, on and past its listed coefficients,
// plus a negative lateral slip, which gives 0. A zeroed curve also evaluates to exactly 0.
TEST(PhysicsVehicle, DefaultCurvesGiveTheTabledCoefficients) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);
    const struct {
        const PhysicsFrictionCurve* curve;
        f32 x, y;
    } cases[] = {{&s.long_curve, 0.06f, 1.2f}, {&s.long_curve, 0.13f, 1.1f}, {&s.long_curve, 0.5f, 1.0f},
                 {&s.lat_curve, 1.5f, 0.6f},   {&s.lat_curve, -1.0f, 0.0f}};
    for (const auto& c : cases) EXPECT_NEAR(physics_curve_eval(c.curve, c.x), c.y, 1e-5f) << c.x;
    PhysicsFrictionCurve empty = {};
    EXPECT_EQ(physics_curve_eval(&empty, 1.0f), 0.0f);
}

// A tire weight of 0 selects the geometric mean and the ground weight of 5 then has no effect:
// sqrt(1.2 * 0.8) = 0.9798. With a positive tire weight it is the weighted mean, (1.2 + 0.8) / 2 =
// 1. A negative tire weight must stop the program.
TEST(PhysicsVehicle, FrictionCombinesByGeometricOrWeightedMean) {
    EXPECT_NEAR(physics_wheel_combine_friction(0.0f, 5.0f, 1.2f, 0.8f), 0.9798f, 1e-4f);
    EXPECT_NEAR(physics_wheel_combine_friction(1.0f, 1.0f, 1.2f, 0.8f), 1.0f, 1e-6f);
    EXPECT_DEATH(physics_wheel_combine_friction(-1.0f, 1.0f, 1.0f, 1.0f),
                 "assert triggered: physics_wheel_combine_friction: weights must be tire > 0 and ground >= 0");
}

// The first full brake removes 1500 / 240 / 0.9 = 6.944 from the spin of 10 and leaves 3.056, so
// nothing is left over for locking.
TEST(PhysicsVehicle, BrakeSlowsThenLocksWithTheRemainingImpulse) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);
    PhysicsWheelState st = {};
    st.spin = 10.0f;
    const f32 h = 1.0f / 240.0f;
    physics_wheel_brake(&s, &st, 1.0f, 0.0f, h);
    EXPECT_NEAR(st.spin, 10.0f - 1500.0f * h / 0.9f, 1e-4f);
    EXPECT_NEAR(st.spin, 3.056f, 1e-3f);
    EXPECT_EQ(st.lock_impulse, 0.0f);
    // Torque that stops the wheel exactly within this step: 3.056 * 0.9 * 240 = 660. The other 840
    // of the 1500 must not reverse the spin; it becomes the lock impulse at the tread, 840 / 240 /
    // radius.
    const f32 stop = st.spin * 0.9f / h;
    physics_wheel_brake(&s, &st, 1.0f, 0.0f, h);
    EXPECT_EQ(st.spin, 0.0f);
    EXPECT_NEAR(st.lock_impulse, (1500.0f - stop) * h / s.radius, 1e-3f);
    // Releasing the brake has to clear the lock impulse, or the wheel would go on being held by
    // the value from the step before.
    physics_wheel_brake(&s, &st, 0.0f, 0.0f, h);
    EXPECT_EQ(st.lock_impulse, 0.0f);
}

TEST(PhysicsVehicle, AMotorWithoutMaxTorqueDoesNothing) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);
    PhysicsWheelState st = {};
    PhysicsWheelMotor m = {20.0f, 0.0f, 0.0f};
    EXPECT_FALSE(physics_wheel_motor_solve(&m, &s, &st, 1.0f / 120));
    EXPECT_EQ(st.spin, 0.0f);
    // Going from 0 to 20 in one step takes about 20 * 0.9 * 120 = 2160 of torque, far below this
    // limit, so the motor lands on its target speed.
    m.motor_max_torque = 1e6f;
    EXPECT_TRUE(physics_wheel_motor_solve(&m, &s, &st, 1.0f / 120));
    EXPECT_NEAR(st.spin, 20.0f, 1e-4f);
}

TEST(PhysicsVehicle, ContactFrameOfAnUnsteeredWheelAndTheFallback) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);
    vec3 f, side;
    // With identity rotation, no steering and a vertical normal, forward is +z and the side
    // direction is -x. The sign of the side matters to whatever applies lateral force.
    physics_wheel_frame(&s, 0.0f, quat{0, 0, 0, 1}, vec3{0, 1, 0}, &f, &side);
    EXPECT_NEAR(f.z, 1.0f, 1e-6f);
    EXPECT_NEAR(side.x, -1.0f, 1e-6f);
    // A normal along the axle: any unit vector perpendicular to it.
    physics_wheel_frame(&s, 0.0f, quat{0, 0, 0, 1}, vec3{1, 0, 0}, &f, &side);
    EXPECT_NEAR(f.x * f.x + f.y * f.y + f.z * f.z, 1.0f, 1e-5f);
    EXPECT_NEAR(f.x, 0.0f, 1e-6f);
}

// The expected length is the distance down to the ground less the radius of 0.3, floored at zero:
// ground at -0.5 gives 0.2, at -0.2 gives 0 instead of -0.1, and at -0.8 gives 0.5, which still
// counts as a hit. Slopes steeper than the 80 degree limit are rejected even when they are within
// reach.
TEST(PhysicsVehicle, SuspensionCastLengthsAndSlopes) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);  // reach radius + max_length = 0.8 below the mount at the origin
    const quat flat = {0, 0, 0, 1};
    struct Case {
        const char* name;
        f32 top;  // height of the ground's upper face
        quat tilt;
        b32 hit;
        f32 length;
    } cases[] = {
        {"hit at the segment's end", -0.8f, flat, 1, 0.5f},
        {"closer than the radius", -0.2f, flat, 1, 0.0f},
        {"between", -0.5f, flat, 1, 0.2f},
        {"out of reach", -0.9f, flat, 0, 0.0f},
        {"85 degree slope", -0.5f, physics_test_axis_angle({0, 0, 1}, 85.0f * 0.017453292f), 0, 0.0f},
        {"60 degree slope", -0.5f, physics_test_axis_angle({0, 0, 1}, 60.0f * 0.017453292f), 1, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsTestArena mem;
        ColliderBody g = physics_test_box_body({0, 0, 0}, {5, 1, 5}, PhysicsFilter{1, 0xffffffffu, 0});
        // The box turned about the point under the mount, its upper face through (0, top, 0).
        g.rot = c.tilt;
        // The box is one unit half-high, so its centre lies one unit below the upper face along
        // its own tilted up axis. Untilted with top = -0.5, that puts the centre at y = -1.5.
        g.pos = pv3_sub(vec3{0, c.top, 0}, pq_rotate_n(c.tilt, vec3{0, 1, 0}));
        CollisionLayer layer;
        physics_test_build(&layer, {g}, physics_test_desc({{-10, -10, -10}, {10, 10, 10}}, 1, 1, 1), &mem.allocator, 1);
        const CollisionLayer* layers[1] = {&layer};
        PhysicsWheelHit hit;
        const b32 found = physics_wheel_cast(&s, vec3{0, 0, 0}, flat, layers, 1, 0xffffffff00000001ull,
                                             PhysicsWheelExclusion{-1, -1}, vec3{0, 1, 0}, physics_cos_deg(80), &hit);
        EXPECT_EQ(found, c.hit);
        // A negative length in the table means that only the hit is expected; the 60 degree case
        // leaves its length unchecked.
        if (found && c.length >= 0.0f) {
            EXPECT_NEAR(hit.length, c.length, 1e-4f);
        }
        // The same ground excluded by its index is not hit.
        EXPECT_FALSE(physics_wheel_cast(&s, vec3{0, 0, 0}, flat, layers, 1, 0xffffffff00000001ull,
                                        PhysicsWheelExclusion{0, 0}, vec3{0, 1, 0}, physics_cos_deg(80), &hit));
    }
}

// With one wheel in the air there is no force at all. With both down it is (0.4 - 0.3) * 1000 *
// 0.01 = 1, positive on the wheel with the longer suspension and negative on the other, so the
// pair cancels out.
TEST(PhysicsVehicle, AntiRollActsOnlyWithBothWheelsOnTheGround) {
    PhysicsWheelState a = {}, b = {};
    a.length = 0.3f;
    b.length = 0.4f;
    a.contact = 1;
    physics_anti_roll_force(&a, &b, 1000.0f, 0.01f);
    EXPECT_EQ(a.anti_roll, 0.0f);
    b.contact = 1;
    physics_anti_roll_force(&a, &b, 1000.0f, 0.01f);
    EXPECT_NEAR(b.anti_roll, 1.0f, 1e-5f);
    EXPECT_NEAR(a.anti_roll, -1.0f, 1e-5f);
}

TEST(PhysicsVehicle, WheelSidesAndTheGroundVelocity) {
    PhysicsWheelBodies b = {};
    const PhysicsMass mass = {0.5f, {1, 2, 3}};
    const PhysicsPose pose = {{1, 2, 3}, {0, 0, 0, 1}};
    // Chassis and ground go through the same initialiser. The mass and pose values differ per
    // component, so a swapped field would show.
    physics_wheel_side_init(&b.chassis, PHYSICS_WHEEL_GROUND_DYNAMIC, &mass, &pose);
    EXPECT_EQ(b.chassis.kind, PHYSICS_WHEEL_GROUND_DYNAMIC);
    EXPECT_EQ(b.chassis.inverse_mass, 0.5f);
    EXPECT_EQ(b.chassis.inverse_inertia.z, 3.0f);
    EXPECT_EQ(b.chassis.position.y, 2.0f);
    EXPECT_EQ(b.chassis.rotation.w, 1.0f);
    // No ground body: no ground velocity; a kinematic ground gives its velocity pair.
    EXPECT_EQ(physics_wheel_ground_velocity(&b), nullptr);
    physics_wheel_side_init(&b.ground, PHYSICS_WHEEL_GROUND_KINEMATIC, &mass, &pose);
    b.ground_linear = {4, 0, 0};
    b.ground_angular = {0, 5, 0};
    const PhysicsVelocity* g = physics_wheel_ground_velocity(&b);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->linear.x, 4.0f);
    EXPECT_EQ(g->angular.y, 5.0f);
}
