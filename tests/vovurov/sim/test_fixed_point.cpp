/*
 * The tests pin 16.16 fixed-point arithmetic to exact integers, where FX(n) is n times 65536, so a
 * change of even the last bit fails. Most of them walk a small table of inputs and expected
 * outputs. Rounding direction, zero divisors, negative roots and values past 32 bits are covered
 * because these are the places where a rewrite could quietly differ.
 */
#include <gtest/gtest.h>

#include "src/vovurov/sim/fixed_point.h"

TEST(SimFixedPoint, MultiplyAndDivide) {
    struct Case { i32 a, b, mul, div; };
    const Case cases[] = {
        {FX(3), FX(2), FX(6), 98304},          // 3 * 2, 3 / 2 = 1.5
        {-FX(3), FX(2), -FX(6), -98304},
        {-1, 1, -1, -65536},                   // the product rounds toward minus infinity
        {1, 3, 0, 21845},                      // 1/65536 / (3/65536) truncated
        {-FX(1), 3, -3, -1431655765},          // quotient truncates toward zero
        {FX(5), 0, 0, 0},                      // a zero divisor gives 0
        {0x7FFF0000, FX(2), (i32)0xFFFE0000, 0x3FFF8000},  // 64-bit product, cut back to 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx_mul(c.a, c.b), c.mul) << c.a << " * " << c.b;
        EXPECT_EQ(fx_div(c.a, c.b), c.div) << c.a << " / " << c.b;
    }
}

TEST(SimFixedPoint, SquareRootIsLargestNotAbove) {
    EXPECT_EQ(fx_sqrt(131072), 92681);  // sqrt(2.0)
    EXPECT_EQ(fx_sqrt(FX(4)), FX(2));
    EXPECT_EQ(fx_sqrt(0), 0);
    EXPECT_EQ(fx_sqrt(-FX(4)), 0);
    // The root r must satisfy r * r <= a * 65536 < (r + 1) * (r + 1), which leaves one valid
    // answer. The check uses i64 because for 0x7FFFFFFF both sides are near 2^47.
    for (i32 a : {1, 3, 65535, 65537, 123456789, 0x7FFFFFFF}) {
        i64 r = fx_sqrt(a);
        i64 scaled = (i64)a << 16;
        EXPECT_LE(r * r, scaled) << a;
        EXPECT_GT((r + 1) * (r + 1), scaled) << a;
    }
    EXPECT_EQ(fx_sqrt_wide(131072), 92681);
    // 12800 << 16 is 838860800, which still fits an i32, so both versions can be given the same
    // value.
    EXPECT_EQ(fx_sqrt_wide((i64)12800 << 16), fx_sqrt(12800 << 16));
}

TEST(SimFixedPoint, SineCosineAndWrap) {
    struct Case { i32 deg, sin; };
    const Case cases[] = {
        {0, 0}, {FX(90), FX_ONE}, {FX(270), -FX_ONE}, {-FX(90), -FX_ONE}, {FX(30), 32768},
        {FX(180), 0}, {FX(150), 32768}, {FX(450), FX_ONE}, {FX(360), 0},
        {FX(30) + FX_ONE / 2, (32768 + 33754) / 2},  // halfway between table entries 30 and 31
        {FX(90) + FX_ONE / 2, (65536 + 65526) / 2},  // the falling quarter mirrors about 90
    };
    for (const Case& c : cases) EXPECT_EQ(fx_sin(c.deg), c.sin) << c.deg;
    EXPECT_EQ(fx_cos(0), FX_ONE);
    EXPECT_EQ(fx_cos(FX(180)), -FX_ONE);
    EXPECT_EQ(fx_cos(-FX(270)), fx_sin(-FX(180)));
    EXPECT_EQ(fx_wrap_deg(-FX(90)), FX(270));
    EXPECT_EQ(fx_wrap_deg(FX(720) + 5), 5);
    EXPECT_EQ(fx_wrap_deg(FX(360)), 0);
}

TEST(SimFixedPoint, StickAxisAndApproach) {
    struct Case { i32 v, fx; };
    // Values up to 22 either way give 0, and the rest scale by 1/80 without a jump back to zero:
    // 23 * 65536 / 80 = 18841.6, cut to 18841.
    const Case cases[] = {{22, 0}, {-22, 0}, {23, 18841}, {-23, -18841}, {80, FX_ONE}, {-80, -FX_ONE}, {40, FX_ONE / 2}};
    for (const Case& c : cases) EXPECT_EQ(stick_axis(c.v), c.fx) << c.v;
    // The step never passes the target: 2 moving by 3 stops at 0, and -10 moving by 20 stops at 5.
    EXPECT_EQ(fx_approach(10, 0, 3), 7);
    EXPECT_EQ(fx_approach(2, 0, 3), 0);
    EXPECT_EQ(fx_approach(-10, 5, 20), 5);
    EXPECT_EQ(fx_approach(5, 5, 1), 5);
}

// The cut to 32 bits saturates symmetrically: the most negative i32 is never
// produced, so a negated result stays in range.
TEST(SimFixedPoint, SaturatingCut) {
    struct Case { i64 v; i32 out; };
    const Case cases[] = {
        {5, 5},
        {-5, -5},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {(i64)0x7FFFFFFF + 1, 0x7FFFFFFF},
        {-0x7FFFFFFF, -0x7FFFFFFF},
        {-(i64)0x7FFFFFFF - 1, -0x7FFFFFFF},
        {(i64)1 << 40, 0x7FFFFFFF},
        {-((i64)1 << 40), -0x7FFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(fx_sat(c.v), c.out) << c.v;
}
