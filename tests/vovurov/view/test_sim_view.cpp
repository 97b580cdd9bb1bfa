/*
 * Checks helpers that turn simulation values into drawable ones: fixed-point conversion,
 * quaternion blends and arcs, exponential approach, live move spans and throw offsets. The tests
 * pass plain values in, compare what comes back and share no state, so their order does not
 * matter. Tolerances are used where trigonometric or exponential results are compared.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/view/sim_view.h"

TEST(SimView, FixedPointToFloat) {
    EXPECT_FLOAT_EQ(sim_fx_to_float(98304), 1.5f);
    EXPECT_FLOAT_EQ(sim_fx_to_float(-65536), -1.0f);
    // One metre is 655360 raw, ten times the 65536 that makes 1.0 in the float conversion.
    EXPECT_FLOAT_EQ(sim_fx_to_metres(655360 * 3), 3.0f);
}

TEST(SimView, QuaternionBlendTakesTheShorterArc) {
    const f32 a[4] = {0, 0, 0, 1};
    const f32 s = sinf(0.25f), c = cosf(0.25f);
    const f32 b_neg[4] = {0, -s, 0, -c};  // the same rotation as (0, s, 0, c)
    f32 out[4];
    // The dot product of a and b_neg is -cos(0.25), so the blend has to flip one sign to stay on
    // the short arc.
    sim_quat_blend(out, a, b_neg, 0.5f);
    // Halfway from identity toward a 0.5 rad turn about y: 0.25 rad.
    EXPECT_NEAR(out[3], cosf(0.125f), 1e-4f);
    EXPECT_NEAR(out[1], sinf(0.125f), 1e-4f);
    EXPECT_NEAR(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3], 1.0f, 1e-5f);
    sim_quat_blend(out, a, b_neg, 0.0f);
    EXPECT_NEAR(out[3], 1.0f, 1e-6f);
}

TEST(SimView, ShortestArcBetweenVectors) {
    const f32 x[3] = {2, 0, 0}, y[3] = {0, 3, 0}, nx[3] = {-1, 0, 0}, zero[3] = {0, 0, 0};
    f32 q[4];
    sim_quat_between(q, x, y);  // a quarter turn about +z
    EXPECT_NEAR(q[2], sinf(0.785398f), 1e-4f);
    EXPECT_NEAR(q[3], cosf(0.785398f), 1e-4f);
    // Opposite vectors have a zero cross product, so the axis is a free choice; the checks accept
    // any unit axis in the y-z plane.
    sim_quat_between(q, x, nx);  // a half turn about an axis perpendicular to x
    EXPECT_NEAR(q[3], 0.0f, 1e-6f);
    EXPECT_NEAR(q[0], 0.0f, 1e-6f);
    EXPECT_NEAR(q[1] * q[1] + q[2] * q[2], 1.0f, 1e-5f);
    sim_quat_between(q, zero, y);
    EXPECT_EQ(q[3], 1.0f);
}

TEST(SimView, ExponentialApproach) {
    f32 v[3] = {0, 10, -4};
    const f32 target[3] = {1, 10, 0};
    sim_approach_exp3(v, target, 2.0f, 0.5f);  // 1 - e^-1 of the way
    const f32 k = 1.0f - expf(-1.0f);
    EXPECT_NEAR(v[0], k, 1e-6f);
    EXPECT_NEAR(v[1], 10.0f, 1e-6f);
    EXPECT_NEAR(v[2], -4.0f + 4.0f * k, 1e-5f);
}

TEST(SimView, MoveSpansAndThrowOffsets) {
    f32 start = 0, end = 0;
    sim_move_active_span(0, MOVE_DSTRONG, 0, &start, &end);  // front 7..9, back 12..14
    EXPECT_EQ(start, 7.0f);
    EXPECT_EQ(end, 14.0f);
    sim_move_active_span(0, MOVE_DOWN_SPECIAL, 0, &start, &end);  // the counter has no boxes
    // A start after the end makes an empty span.
    EXPECT_EQ(start, 59.0f);
    EXPECT_EQ(end, 0.0f);

    f32 o[3];
    sim_throw_draw_offset(MOVE_BTHROW, 1.0f, 10.0f, -1.0f, o);
    EXPECT_FLOAT_EQ(o[0], 1.35f);
    EXPECT_FLOAT_EQ(o[1], 1.5f);
    EXPECT_EQ(o[2], 0.0f);
    sim_throw_draw_offset(MOVE_PUMMEL, 0.5f, 10.0f, 1.0f, o);
    EXPECT_FLOAT_EQ(o[0], 0.25f);
    EXPECT_FLOAT_EQ(o[1], 0.5f);
}
