// Quaternion, sampling and colour helpers of the rendering code.
#include <gtest/gtest.h>

#include <math.h>

#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/lib/json_parser.h"

namespace {

TEST(RenderMath, FloatSortKeyFollowsFloatOrder) {
    const f32 ordered[] = {-INFINITY, -1.0f, -0.0f, 0.0f, 1e-30f, 1.0f, INFINITY};
    for (u32 i = 0; i + 1 < sizeof ordered / sizeof ordered[0]; ++i)
        EXPECT_LT(float_sort_key(ordered[i]), float_sort_key(ordered[i + 1])) << i;
}

TEST(RenderMath, NeutralWhiteBalance) {
    const vec3 m = compute_color_balance(0, 0);
    EXPECT_NEAR(m.x, 1.0f, 2e-3f);
    EXPECT_NEAR(m.y, 1.0f, 2e-3f);
    EXPECT_NEAR(m.z, 1.0f, 2e-3f);
    const vec3 up = compute_color_balance(30, 0), down = compute_color_balance(-30, 0);
    EXPECT_LT((up.z - 1.0f) * (down.z - 1.0f), 0.0f);  // the two directions move blue opposite ways
}

TEST(RenderMath, Quaternions) {
    const quat z = quat_from_axis_angle({0, 0, 0}, 1.0f);
    EXPECT_EQ(z.x, 0.0f);
    EXPECT_NEAR(z.w, cosf(0.5f), 1e-7f);
    const quat q = quat_from_axis_angle({0, 2, 0}, 1.5707964f);
    const vec3 r = quat_rotate(q, {1, 0, 0});
    EXPECT_NEAR(r.z, -1.0f, 1e-6f);
    f32 m[9];
    quat_to_mat3(m, q);
    const quat back = quat_from_mat3(m);
    EXPECT_NEAR(back.y, q.y, 1e-6f);
    EXPECT_NEAR(back.w, q.w, 1e-6f);
    // -Z of the look-at rotation points at the target.
    const quat l = quat_look_at({0, 0, 0}, {3, 0, 0}, {0, 1, 0});
    const vec3 f = quat_rotate(l, {0, 0, -1});
    EXPECT_NEAR(f.x, 1.0f, 1e-6f);
    const quat n = quat_normalize({0, 0, 0, 0});
    EXPECT_EQ(n.w, 1.0f);
    const quat e = quat_from_euler({0, 1.5707964f, 0});
    EXPECT_NEAR(e.y, q.y, 1e-6f);
}

TEST(RenderMath, Scalars) {
    EXPECT_EQ(radical_inverse_base2(1), 0.5f);
    EXPECT_EQ(radical_inverse_base2(3), 0.75f);
    EXPECT_EQ(float_to_unorm_bits(0.5f, 8), 128u);
    EXPECT_EQ(float_to_unorm_bits(2.0f, 40), 255u);  // n modulo 32
    EXPECT_EQ(float_to_unorm_bits(-1.0f, 8), 0u);
    EXPECT_NEAR(smith_ggx_visibility(1.0f, 1.0f, 0.5f), 1.0f, 1e-6f);
    const NameHashValue table[] = {{"alpha", 3}, {"beta", 7}};
    EXPECT_EQ(lookup_by_name_hash(table, 2, fnv1a32_cstr("beta"), 9), 7u);
    EXPECT_EQ(lookup_by_name_hash(table, 2, fnv1a32_cstr("gamma"), 9), 9u);
}

}  // namespace
