// The vehicle model's pure parts: friction curves and their combination, brakes, motor, the
// contact frame and the anti-roll term (the suspension cast runs in the rigid-body module's vehicle scene).
#include <gtest/gtest.h>

#include <math.h>

#include "qv/src/engine/physics/physics_vehicle.h"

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

TEST(PhysicsVehicle, FrictionCombinesByGeometricOrWeightedMean) {
    EXPECT_NEAR(physics_wheel_combine_friction(0.0f, 5.0f, 1.2f, 0.8f), 0.9798f, 1e-4f);
    EXPECT_NEAR(physics_wheel_combine_friction(1.0f, 1.0f, 1.2f, 0.8f), 1.0f, 1e-6f);
    EXPECT_DEATH(physics_wheel_combine_friction(-1.0f, 1.0f, 1.0f, 1.0f),
                 "assert triggered: physics_wheel_combine_friction: weights must be tire > 0 and ground >= 0");
}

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
    const f32 stop = st.spin * 0.9f / h;
    physics_wheel_brake(&s, &st, 1.0f, 0.0f, h);
    EXPECT_EQ(st.spin, 0.0f);
    EXPECT_NEAR(st.lock_impulse, (1500.0f - stop) * h / s.radius, 1e-3f);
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
    m.motor_max_torque = 1e6f;
    EXPECT_TRUE(physics_wheel_motor_solve(&m, &s, &st, 1.0f / 120));
    EXPECT_NEAR(st.spin, 20.0f, 1e-4f);
}

TEST(PhysicsVehicle, ContactFrameOfAnUnsteeredWheelAndTheFallback) {
    PhysicsWheelSettings s;
    physics_wheel_settings_default(&s);
    vec3 f, side;
    physics_wheel_frame(&s, 0.0f, quat{0, 0, 0, 1}, vec3{0, 1, 0}, &f, &side);
    EXPECT_NEAR(f.z, 1.0f, 1e-6f);
    EXPECT_NEAR(side.x, -1.0f, 1e-6f);
    // A normal along the axle: any unit vector perpendicular to it.
    physics_wheel_frame(&s, 0.0f, quat{0, 0, 0, 1}, vec3{1, 0, 0}, &f, &side);
    EXPECT_NEAR(f.x * f.x + f.y * f.y + f.z * f.z, 1.0f, 1e-5f);
    EXPECT_NEAR(f.x, 0.0f, 1e-6f);
}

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
