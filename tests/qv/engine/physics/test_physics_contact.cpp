#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_contact.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

TEST(PhysicsContact, UnitSpheresWithinAndBeyondTheMargin) {
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    ColliderContact c;
    memset(&c, 0x5A, sizeof(c));
    const ColliderContact before = c;
    EXPECT_FALSE(collider_collide(&s, {0, 0, 0}, kId, 1, &s, {3, 0, 0}, kId, 1, 0.5f, &c));
    EXPECT_EQ(memcmp(&c, &before, sizeof(c)), 0);
    ASSERT_TRUE(collider_collide(&s, {0, 0, 0}, kId, 1, &s, {3, 0, 0}, kId, 1, 1.0f, &c));
    EXPECT_FLOAT_EQ(c.distance, 1.0f);
    physics_test_expect_vec(c.point_a, 1, 0, 0);
    physics_test_expect_vec(c.point_b, 2, 0, 0);
    physics_test_expect_vec(c.normal_a, 1, 0, 0);
    physics_test_expect_vec(c.normal_b, -1, 0, 0);
    EXPECT_EQ(c.subshape, -1);
    EXPECT_EQ(c.feature_a, 0);
    EXPECT_EQ(c.feature_b, 0);
}

TEST(PhysicsContact, CoincidentSphereCentresPushAlongUp) {
    const Collider a = physics_test_sphere({0, 0, 0}, 1), b = physics_test_sphere({0, 0, 0}, 0.5f);
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&a, {1, 2, 3}, kId, 1, &b, {1, 2, 3}, kId, 1, 0, &c));
    physics_test_expect_vec(c.normal_a, 0, 1, 0);
    EXPECT_FLOAT_EQ(c.distance, -1.5f);
    // The up axis is A's own: a quarter turn about z sends it along -x.
    const quat turn = physics_test_axis_angle({0, 0, 1}, 3.14159265f / 2);
    ASSERT_TRUE(collider_collide(&a, {1, 2, 3}, turn, 2, &b, {1, 2, 3}, kId, 1, 0, &c));
    physics_test_expect_vec(c.normal_a, -1, 0, 0);
    EXPECT_FLOAT_EQ(c.distance, -2.5f);
    physics_test_expect_vec(c.point_a, -1, 2, 3);
}

TEST(PhysicsContact, ScalesEnterExactly) {
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&s, {0, 0, 0}, kId, 2, &s, {4, 0, 0}, kId, 1, 1.5f, &c));
    EXPECT_FLOAT_EQ(c.distance, 1.0f);
    physics_test_expect_vec(c.point_a, 2, 0, 0);
    physics_test_expect_vec(c.point_b, 3, 0, 0);
    // The same pair with the scaled sphere as B (the frame is A's, unscaled).
    ASSERT_TRUE(collider_collide(&s, {4, 0, 0}, kId, 1, &s, {0, 0, 0}, kId, 2, 1.5f, &c));
    EXPECT_FLOAT_EQ(c.distance, 1.0f);
    physics_test_expect_vec(c.point_a, 3, 0, 0);
}

TEST(PhysicsContact, SphereAgainstCapsuleReportsTheSphereAsA) {
    const Collider s = physics_test_sphere({0, 0, 0}, 0.5f);
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 0.25f);
    const quat turn = physics_test_axis_angle({0, 0, 1}, 3.14159265f / 2);  // capsule along -x
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&s, {0, 0, 2}, kId, 1, &cap, {0, 0, 0}, turn, 1, 2.0f, &c));
    EXPECT_NEAR(c.distance, 2 - 0.75f, 1e-5f);
    physics_test_expect_vec(c.point_a, 0, 0, 1.5f);
    physics_test_expect_vec(c.point_b, 0, 0, 0.25f);
    physics_test_expect_vec(c.normal_a, 0, 0, -1);
    physics_test_expect_vec(c.normal_b, 0, 0, 1);
}

TEST(PhysicsContact, SphereCentreOnACapsuleAxis) {
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 0.3f);
    const Collider s = physics_test_sphere({0, 0, 0}, 0.2f);
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&cap, {0, 0, 0}, kId, 1, &s, {0, 0.5f, 0}, kId, 1, 0, &c));
    EXPECT_NEAR(pv3_dot(c.normal_a, vec3{0, 1, 0}), 0.0f, 1e-6f);
    EXPECT_NEAR(pv3_len(c.normal_a), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(c.distance, -0.5f);
}

TEST(PhysicsContact, CrossingCapsulesAndCollinearCapsules) {
    const Collider a = physics_test_capsule({-1, 0, 0}, {1, 0, 0}, 0.1f);
    const Collider b = physics_test_capsule({0, 0, -1}, {0, 0, 1}, 0.2f);
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&a, {0, 0, 0}, kId, 1, &b, {0, 0, 0}, kId, 1, 0, &c));
    physics_test_expect_vec(c.normal_a, 0, -1, 0);  // x cross z
    EXPECT_NEAR(c.distance, -0.3f, 1e-6f);
    physics_test_expect_vec(c.point_a, 0, 0.1f, 0);  // opposite normal_a in this case
    const Collider d = physics_test_capsule({-2, 0, 0}, {0.5f, 0, 0}, 0.2f);
    ASSERT_TRUE(collider_collide(&a, {0, 0, 0}, kId, 1, &d, {0, 0, 0}, kId, 1, 0, &c));
    physics_test_expect_vec(c.normal_a, 0, 0, 0);
    physics_test_expect_vec(c.normal_b, 0, 0, 0);
}

TEST(PhysicsContact, SphereCentreInsideABox) {
    const Collider box = physics_test_box({0, 0, 0}, {1, 2, 3});
    const Collider s = physics_test_sphere({0, 0, 0}, 0.25f);
    ColliderContact c;
    // Centre 0.3 inside the +x face: the nearest surface point is (1, 0, 0).
    ASSERT_TRUE(collider_collide(&s, {0.7f, 0, 0}, kId, 1, &box, {0, 0, 0}, kId, 1, 0, &c));
    physics_test_expect_vec(c.normal_a, -1, 0, 0);
    EXPECT_NEAR(c.distance, -0.3f - 0.25f, 1e-6f);
    physics_test_expect_vec(c.point_b, 1, 0, 0);
    physics_test_expect_vec(c.normal_b, 1, 0, 0);
    // Box as A: the record is swapped back.
    ASSERT_TRUE(collider_collide(&box, {0, 0, 0}, kId, 1, &s, {0.7f, 0, 0}, kId, 1, 0, &c));
    physics_test_expect_vec(c.point_a, 1, 0, 0);
    physics_test_expect_vec(c.normal_b, -1, 0, 0);
}

TEST(PhysicsContact, TrianglesTakeTheKernelOrTheConvexRoutine) {
    const Collider tri = physics_test_triangle({-1, 0, -1}, {1, 0, -1}, {0, 0, 1});
    const Collider s = physics_test_sphere({0, 0, 0}, 0.5f);
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&s, {0, 0.4f, 0}, kId, 1, &tri, {0, 0, 0}, kId, 1, 0, &c));
    EXPECT_NEAR(c.distance, -0.1f, 1e-6f);
    physics_test_expect_vec(c.point_b, 0, 0, 0);
    physics_test_expect_vec(c.normal_b, 0, 1, 0);
    physics_test_expect_vec(c.normal_a, 0, -1, 0);
    // A capsule lying 0.25 above the face with radius 0.5 (the convex routine).
    const Collider cap = physics_test_capsule({-0.2f, 0, 0}, {0.2f, 0, 0}, 0.5f);
    ASSERT_TRUE(collider_collide(&tri, {0, 0, 0}, kId, 1, &cap, {0, 0.25f, 0}, kId, 1, 0, &c));
    EXPECT_NEAR(c.distance, -0.25f, 1e-4f);
    physics_test_expect_vec(c.normal_a, 0, 1, 0, 1e-4f);
    EXPECT_FALSE(collider_collide(&tri, {0, 0, 0}, kId, 1, &cap, {0, 2, 0}, kId, 1, 1.0f, &c));
    // Triangle as B against a box, scaled: the margin is compared in A's units.
    const Collider box = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    ASSERT_TRUE(collider_collide(&box, {0, 1, 0}, kId, 2, &tri, {0, 0, 0}, kId, 1, 0.01f, &c));
    EXPECT_NEAR(c.distance, 0.0f, 1e-4f);
    physics_test_expect_vec(c.normal_a, 0, -1, 0, 1e-4f);
}

TEST(PhysicsContact, UnsupportedTypesGiveNothing) {
    Collider odd = physics_test_sphere({0, 0, 0}, 1);
    odd.type = (ColliderType)9;
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    ColliderContact c = {};
    EXPECT_FALSE(collider_collide(&s, {0, 0, 0}, kId, 1, &odd, {0, 0, 0}, kId, 1, 10, &c));
    EXPECT_FALSE(collider_collide(&odd, {0, 0, 0}, kId, 1, &s, {0, 0, 0}, kId, 1, 10, &c));
}

// Every primitive pair in both orders: swapping A and B swaps the record.
TEST(PhysicsContact, SwappedPairsGiveTheSwappedRecord) {
    const Collider shapes[4] = {physics_test_sphere({0.1f, 0, 0}, 0.4f),
                                physics_test_capsule({-0.3f, 0, 0}, {0.3f, 0.1f, 0}, 0.3f),
                                physics_test_box({0, 0.1f, 0}, {0.4f, 0.3f, 0.5f}),
                                physics_test_triangle({-0.6f, 0, -0.5f}, {0.6f, 0.1f, -0.5f}, {0, 0, 0.7f})};
    const quat qa = physics_test_axis_angle(pv3_scale(vec3{1, 2, 3}, 1.0f / sqrtf(14.0f)), 0.4f);
    const quat qb = physics_test_axis_angle({0, 0, 1}, 0.3f);
    for (i32 i = 0; i < 4; ++i)
        for (i32 j = 0; j < 4; ++j) {
            if (i == j) continue;
            ColliderContact ab, ba;
            const vec3 pa = {0, 0, 0}, pb = {0.3f, 1.0f, 0.2f};
            const b32 h1 = collider_collide(&shapes[i], pa, qa, 1.2f, &shapes[j], pb, qb, 0.9f, 1.0f, &ab);
            const b32 h2 = collider_collide(&shapes[j], pb, qb, 0.9f, &shapes[i], pa, qa, 1.2f, 1.0f, &ba);
            ASSERT_EQ(h1, h2) << i << " " << j;
            if (!h1) continue;
            EXPECT_NEAR(ab.distance, ba.distance, 2e-3f) << i << " " << j;
            EXPECT_NEAR(physics_test_dist(ab.point_a, ba.point_b), 0.0f, 2e-2f) << i << " " << j;
            // Separated: the points lie the distance apart along normal_a.
            if (ab.distance > 1e-3f) {
                EXPECT_NEAR(physics_test_dist(pv3_madd(ab.point_a, ab.normal_a, ab.distance), ab.point_b), 0.0f, 2e-3f)
                    << i << " " << j;
            }
        }
}

TEST(PhysicsContact, LayerCollideKeepsTheDeepestWithinANegativeMargin) {
    PhysicsTestArena arena;
    std::vector<ColliderBody> bodies = {
        physics_test_box_body({1.45f, 0, 0}, {0.5f, 0.5f, 0.5f}),   // penetrates by 0.05
        physics_test_box_body({-1.3f, 0, 0}, {0.5f, 0.5f, 0.5f}),   // by 0.2
        physics_test_box_body({0, 1.35f, 0}, {0.5f, 0.5f, 0.5f}),   // by 0.15
        physics_test_box_body({0, 0, 5}, {0.5f, 0.5f, 0.5f}),       // apart
    };
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 2, 1, 2), &arena.allocator, 1);
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    ColliderContact c;
    i32 index = -1;
    ASSERT_TRUE(collision_layer_collide(&s, {0, 0, 0}, kId, 1, &layer, -0.1f, 0, &c, &index));
    EXPECT_EQ(index, 1);
    EXPECT_NEAR(c.distance, -0.2f, 1e-5f);
    EXPECT_FALSE(collision_layer_collide(&s, {0, 0, 0}, kId, 1, &layer, -0.25f, 0, &c, &index));
    ASSERT_TRUE(collision_layer_collide(&s, {0, 0, 3.1f}, kId, 1, &layer, 0.5f, 0, &c, &index));
    EXPECT_EQ(index, 3);
    EXPECT_NEAR(c.distance, 0.4f, 1e-5f);
}

}  // namespace
