/*
 * Checks ray casts and point queries against single placed colliders and against whole collision
 * layers. Small builders make the bodies, a layer is built over them from a test arena, and a
 * query then fills a hit or contact record and, for layers, a body index. Expected fractions and
 * distances are worked out by hand from the placement, with the collider's scale applied to its
 * size. Several cases put marker values in the outputs first, because a miss has to leave them as
 * they were. The layer must be built before it is queried, and the arena has to outlive it.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_raycast.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

// The sphere sits at the collider's own origin and the scale is 1, so pos is the world centre and
// r the world radius. The default filter is all zero, which layer queries with filter 0 still
// accept.
ColliderBody sphere_body(vec3 pos, f32 r, PhysicsFilter filter = {}) {
    ColliderBody b;
    memset(&b, 0, sizeof(b));
    b.collider = physics_test_sphere({0, 0, 0}, r);
    b.pos = pos;
    b.rot = kId;
    b.scale = 1;
    b.filter = filter;
    return b;
}

TEST(PhysicsRaycast, ShapeRulesSurviveThePlacement) {
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    const Collider box = physics_test_box({0, 0, 0}, {1, 1, 1});
    const quat turn = physics_test_axis_angle({0, 0, 1}, 3.14159265f / 2);
    PhysicsRayHit h;
    memset(&h, 0x3C, sizeof(h));
    const PhysicsRayHit before = h;
    // The sphere has world radius 2 around (5, 0, 0), so the ray starts 0.5 from its centre. The
    // byte pattern in h shows whether the failed cast wrote anything.
    EXPECT_FALSE(collider_raycast({5, 0.5f, 0}, {9, 0.5f, 0}, &s, {5, 0, 0}, turn, 2, &h));  // starts inside
    EXPECT_EQ(memcmp(&h, &before, sizeof(h)), 0);
    // From inside a box: the exit, in world space (box of half size 2 after scaling, centred at 5).
    ASSERT_TRUE(collider_raycast({5, 0, 0}, {9, 0, 0}, &box, {5, 0, 0}, turn, 2, &h));
    // The exit face is at x = 7 on a ray running from 5 to 9: (7 - 5) / 4 = 0.5.
    EXPECT_NEAR(h.fraction, 0.5f, 1e-6f);
    physics_test_expect_vec(h.point, 7, 0, 0);
    physics_test_expect_vec(h.normal, 1, 0, 0);
    EXPECT_EQ(h.subshape, -1);
    // From outside a turned, scaled capsule (lying along world x after the turn).
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 0.5f);
    // Scale 2 gives radius 1 and an axis from x = -2 to 2, so the ray at x = 1 meets the side at y
    // = 1 after 4 of its 10 units.
    ASSERT_TRUE(collider_raycast({1, 5, 0}, {1, -5, 0}, &cap, {0, 0, 0}, turn, 2, &h));
    EXPECT_NEAR(h.fraction, 0.4f, 1e-6f);
    physics_test_expect_vec(h.normal, 0, 1, 0);
    // The sphere data is kept and lies across the ray; only the type tag changes, so the miss
    // comes from the tag.
    Collider odd = s;
    odd.type = ColliderType_Terrain;
    EXPECT_FALSE(collider_raycast({-5, 0, 0}, {5, 0, 0}, &odd, {0, 0, 0}, kId, 1, &h));
}

TEST(PhysicsRaycast, NearestWhateverTheOrderFirstHitInVisitingOrder) {
    PhysicsTestArena arena;
    const std::vector<ColliderBody> bodies = {sphere_body({-4, 0, 0}, 1), sphere_body({4, 0, 0}, 1),
                                              sphere_body({0, 6, 0}, 1)};
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 1, 1, 1), &arena.allocator, 1);
    // The bucket is sorted by min x: body 0 is visited before body 1 in both directions.
    for (f32 dir : {1.0f, -1.0f}) {
        PhysicsRayHit h;
        i32 index = -1;
        ASSERT_TRUE(collision_layer_raycast({-10 * dir, 0, 0}, {10 * dir, 0, 0}, &layer, 0, &h, &index));
        EXPECT_EQ(index, dir > 0 ? 0 : 1);
        EXPECT_NEAR(h.fraction, 0.25f, 1e-6f);  // relative to the whole segment
        physics_test_expect_vec(h.point, -5 * dir, 0, 0);
        ASSERT_TRUE(collision_layer_raycast_any({-10 * dir, 0, 0}, {10 * dir, 0, 0}, &layer, 0, &h, &index));
        EXPECT_EQ(index, 0);
        // Going from 10 to -10, the any-hit query still reports body 0, entered at x = -3: 13 / 20
        // = 0.65. The nearest query stops at body 1 after 5 / 20.
        EXPECT_NEAR(h.fraction, dir > 0 ? 0.25f : 0.65f, 1e-6f);
    }
    // Outputs may be null; a miss leaves them untouched.
    EXPECT_TRUE(collision_layer_raycast({-10, 0, 0}, {10, 0, 0}, &layer, 0, nullptr, nullptr));
    PhysicsRayHit h;
    memset(&h, 0, sizeof(h));
    i32 index = 77;
    // At y = 3 the ray passes above bodies 0 and 1, which end at y = 1, and below body 2, which
    // starts at y = 5.
    EXPECT_FALSE(collision_layer_raycast({-10, 3, 0}, {10, 3, 0}, &layer, 0, &h, &index));
    EXPECT_EQ(index, 77);
    EXPECT_EQ(h.fraction, 0.0f);
    // Skipping the nearer body finds the other one.
    const CollisionLayerExclusion skip = {&layer, 0};
    ASSERT_TRUE(collision_layer_raycast_run({-10, 0, 0}, {10, 0, 0}, &layer, 0, &skip, &h, &index));
    EXPECT_EQ(index, 1);
    EXPECT_NEAR(h.fraction, 0.65f, 1e-6f);
}

TEST(PhysicsRaycast, QueryFilterSkipsBodies) {
    PhysicsTestArena arena;
    const std::vector<ColliderBody> bodies = {sphere_body({-4, 0, 0}, 1, PhysicsFilter{2, 0xFFFFFFFF, 0}),
                                              sphere_body({4, 0, 0}, 1, PhysicsFilter{1, 0xFFFFFFFF, 0})};
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 1, 1, 1), &arena.allocator, 1);
    PhysicsRayHit h;
    i32 index = -1;
    // The category goes in the high word and the mask in the low one. Body 0 has category 2, and 2
    // & 1 is 0, so the nearer sphere is passed over.
    const u64 only_category_1 = (u64)1 << 32 | 1;  // category 1, mask 1
    ASSERT_TRUE(collision_layer_raycast({-10, 0, 0}, {10, 0, 0}, &layer, only_category_1, &h, &index));
    EXPECT_EQ(index, 1);
}

TEST(PhysicsPointContact, ScaleEntersDistanceAndRadius) {
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    ColliderContact c;
    memset(&c, 0, sizeof(c));
    c.feature_a = 5;
    // A point 0.5 local units outside the sphere at scale 2 is 1 away.
    ASSERT_TRUE(physics_point_contact({3, 0, 0}, &s, {0, 0, 0}, kId, 2, 1.0f, &c));
    EXPECT_FLOAT_EQ(c.distance, 1.0f);
    physics_test_expect_vec(c.point_b, 2, 0, 0);
    physics_test_expect_vec(c.normal_b, 1, 0, 0);
    EXPECT_EQ(c.subshape, -1);
    EXPECT_EQ(c.feature_a, 5);  // left as the caller had it
    c.distance = 42;
    // The limit is inclusive: a distance of 1 passes with 1.0 and fails with 0.99. The 42 shows
    // that a failure leaves the distance alone.
    EXPECT_FALSE(physics_point_contact({3, 0, 0}, &s, {0, 0, 0}, kId, 2, 0.99f, &c));
    EXPECT_EQ(c.distance, 42);
}

TEST(PhysicsPointContact, EveryPrimitive) {
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 0.5f);
    const Collider box = physics_test_box({0, 0, 0}, {1, 1, 1});
    Collider tri;
    collider_make_triangle(&tri, {-1, 0, -1}, {1, 0, -1}, {0, 0, 1});
    ColliderContact c;
    ASSERT_TRUE(physics_point_contact({2, 3, 0}, &cap, {0, 0, 0}, kId, 1, 10, &c));
    // The nearest point of the axis is its end (0, 1, 0), an offset of (2, 2, 0), so the result is
    // sqrt(8) less the radius.
    EXPECT_NEAR(c.distance, sqrtf(8.0f) - 0.5f, 1e-5f);
    ASSERT_TRUE(physics_point_contact({0.5f, 0.2f, 0}, &box, {0, 0, 0}, kId, 1, 0, &c));
    // Inside, the distance is minus the depth to the closest face: x = 1 is 0.5 away, y = 1 is 0.8
    // away. A radius of 0 still accepts the point.
    EXPECT_NEAR(c.distance, -0.5f, 1e-6f);
    // Triangle: only within the radius, never negative.
    EXPECT_FALSE(physics_point_contact({0, 0.5f, 0}, &tri, {0, 0, 0}, kId, 1, 0.4f, &c));
    ASSERT_TRUE(physics_point_contact({0, 0.5f, 0}, &tri, {0, 0, 0}, kId, 1, 0.5f, &c));
    EXPECT_FLOAT_EQ(c.distance, 0.5f);
}

TEST(PhysicsPointContact, LayerKeepsTheNearest) {
    PhysicsTestArena arena;
    const std::vector<ColliderBody> bodies = {sphere_body({-3, 0, 0}, 1), sphere_body({2.5f, 0, 0}, 1),
                                              sphere_body({0, 9, 0}, 1)};
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-16, -16, -16}, {16, 16, 16}}, 2, 2, 1), &arena.allocator,
                       1);
    ColliderContact c;
    i32 index = -1;
    ASSERT_TRUE(collision_layer_point_contact({0, 0, 0}, &layer, 3.0f, 0, &c, &index));
    // Both side spheres are in range, at 3 - 1 = 2 and 2.5 - 1 = 1.5, so keeping the first body
    // found would give the wrong index.
    EXPECT_EQ(index, 1);
    EXPECT_FLOAT_EQ(c.distance, 1.5f);
    index = 99;
    EXPECT_FALSE(collision_layer_point_contact({0, 0, 0}, &layer, 1.4f, 0, &c, &index));
    EXPECT_EQ(index, 99);
}

}  // namespace
