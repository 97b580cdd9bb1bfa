/*
 * Checks the curves that carry a pose from its last output to a new target without a jump. The
 * scalar tests fit a curve to an offset, its rate and a blend time, then look at its start and
 * end. The joint tests fit a whole pose once and apply the result to the target at later times.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "tests/qv/engine/animation/animation_fixtures.h"

namespace {

// The evaluator wants the highest power first and gives 0 from the duration on.
f32 curve_at(const InertializationCurve& c, f32 t) {
    const f32 k[6] = {c.c5, c.c4, c.c3, c.c2, c.c1, c.c0};
    return animation_inertialize_eval(k, c.duration, t);
}

// The bare polynomial without that cut-off, so that a test can see whether the curve itself
// reaches zero.
f32 curve_poly(const InertializationCurve& c, f32 t) {
    return ((((c.c5 * t + c.c4) * t + c.c3) * t + c.c2) * t + c.c1) * t + c.c0;
}

}  // namespace

TEST(AnimationInertialize, NothingToBlendGivesZeroCurves) {
    const f32 cases[][3] = {{0.0f, -3.0f, 0.5f}, {1.0f, 0.0f, 0.0f}, {1.0f, -2.0f, -0.1f}, {NAN, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        const InertializationCurve k = animation_inertialize_fit(c[0], c[1], c[2]);
        EXPECT_EQ(k.c5, 0.0f);
        EXPECT_EQ(k.c2, 0.0f);
        EXPECT_EQ(k.c0, 0.0f);
        EXPECT_EQ(k.duration, 0.0f);
    }
}

TEST(AnimationInertialize, CurvesStartAtTheOffsetAndLandFlatAtTheirDuration) {
    struct Case {
        f32 offset, rate, blend, duration;
        b32 zero_acceleration;
    } cases[] = {
        {1.0f, 0.0f, 0.5f, 0.5f, 0},     // no rate: the whole blend time
        {1.0f, 2.0f, 0.5f, 0.5f, 0},     // a rate away from zero is dropped
        {-2.0f, -4.0f, 0.5f, 0.5f, 0},   // the same, mirrored
        {1.0f, -12.5f, 0.5f, 0.4f, 0},   // toward zero: -5 d / v = 0.4, above half the blend time
        {1.0f, -50.0f, 0.5f, 0.1f, 1},   // 0.1 is below half: the zero-initial-acceleration form
        {-1.0f, 50.0f, 0.5f, 0.1f, 1},
    };
    for (const Case& k : cases) {
        const InertializationCurve c = animation_inertialize_fit(k.offset, k.rate, k.blend);
        EXPECT_NEAR(c.duration, k.duration, 1e-6f) << k.offset << " " << k.rate;
        EXPECT_FLOAT_EQ(curve_poly(c, 0.0f), k.offset);
        // The rate is kept only when its sign is opposite to the offset's, that is, when the
        // offset is already shrinking; an outward rate would first carry the curve further away.
        const f32 v0 = k.offset * k.rate < 0 ? k.rate : 0.0f;
        EXPECT_FLOAT_EQ(c.c1, v0);
        if (k.zero_acceleration) {
            EXPECT_EQ(c.c2, 0.0f);
        }
        // The end slope is measured backward over a thousandth of the duration, since the curve is
        // not used past its end.
        const f32 h = 1e-3f * c.duration;
        EXPECT_NEAR(curve_poly(c, c.duration), 0.0f, 1e-4f);
        EXPECT_NEAR((curve_poly(c, c.duration) - curve_poly(c, c.duration - h)) / h, 0.0f, 0.05f);
        EXPECT_EQ(curve_at(c, c.duration), 0.0f);  // nothing at and after the duration
        EXPECT_EQ(curve_at(c, c.duration + 1.0f), 0.0f);
    }
}

TEST(AnimationInertialize, AtTimeZeroTheOffsetsGiveBackTheLastOutput) {
    const JointPose target = test_pose(1, 2, 3, test_axis_angle(0, 1, 0, 0.4f), 1.0f);
    const JointPose prev = test_pose(1.5f, 1, 3.25f, test_axis_angle(1, 1, 0, 1.1f), 1.3f);
    const JointPose prev2 = test_pose(1.6f, 0.9f, 3.3f, test_axis_angle(1, 1, 0, 1.2f), 1.35f);
    InertializationJoint j;
    animation_inertialize_joint(&j, &target, &prev, &prev2, 60.0f, 0.3f);
    EXPECT_EQ(j.coefficients[5][2], 0.0f);
    EXPECT_TRUE(animation_inertialize_active(&j, 0.0f));
    JointPose p = target;
    animation_inertialize_apply(&j, &p, 0.0f);
    EXPECT_NEAR(p.translation.x, prev.translation.x, 1e-5f);
    EXPECT_NEAR(p.translation.y, prev.translation.y, 1e-5f);
    EXPECT_NEAR(p.translation.z, prev.translation.z, 1e-5f);
    EXPECT_NEAR(p.scale, prev.scale, 1e-5f);
    // The absolute dot product is compared, because q and -q are the same rotation.
    const f32 dot = p.rotation.x * prev.rotation.x + p.rotation.y * prev.rotation.y + p.rotation.z * prev.rotation.z +
                    p.rotation.w * prev.rotation.w;
    EXPECT_NEAR(fabsf(dot), 1.0f, 1e-5f);

    // Past every duration the target is left as it is.
    EXPECT_FALSE(animation_inertialize_active(&j, 0.31f));
    // Apply works in place, so p is set back to the target first.
    p = target;
    animation_inertialize_apply(&j, &p, 0.31f);
    EXPECT_EQ(p.translation.x, target.translation.x);
    EXPECT_EQ(p.rotation.w, target.rotation.w);
}

TEST(AnimationInertialize, RotationsOverHalfATurnGoTheShortWayAndTinyMovesHaveNoDirection) {
    // The last output is 300 degrees from the target about z: the offset is 60 degrees the other way.
    const JointPose target = test_pose(0, 0, 0, {0, 0, 0, 1}, 1);
    const JointPose prev = test_pose(1e-10f, 0, 0, test_axis_angle(0, 0, 1, 5.2359877f), 1);
    InertializationJoint j;
    // Passing prev twice means no motion, so the rate is zero. The shift of 1e-10 is too short to
    // give a direction, which stays zero.
    animation_inertialize_joint(&j, &target, &prev, &prev, 60.0f, 0.5f);
    // Row 5 holds the constant terms, the offsets at time 0: 360 - 300 = 60 degrees, or 1.047
    // radians, with the axis turned to -z.
    EXPECT_NEAR(j.coefficients[5][INERTIALIZE_LANE_ROTATION], 1.0471976f, 1e-4f);
    EXPECT_NEAR(j.rotation_axis.z, -1.0f, 1e-5f);
    EXPECT_EQ(j.translation_direction.x, 0.0f);
    JointPose p = target;
    animation_inertialize_apply(&j, &p, 0.1f);
    EXPECT_EQ(p.translation.x, 0.0f);
}
