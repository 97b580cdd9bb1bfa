// Solver contact manifolds: clipping, feature ids, reduction.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>

#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_manifold.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

struct Placed {
    Collider c;
    vec3 p;
    quat q;
};

// Collides the two bodies and builds their manifold; fails the test when they do not touch.
ContactManifold manifold_of(const Placed& a, const Placed& b, ColliderContact* out_contact = nullptr) {
    ColliderContact c = {};
    EXPECT_TRUE(collider_collide(&a.c, a.p, a.q, 1.0f, &b.c, b.p, b.q, 1.0f, 0.1f, &c));
    ContactManifold m;
    physics_contact_manifold_build(&m, &a.c, a.p, a.q, 1.0f, &b.c, b.p, b.q, 1.0f, &c);
    if (out_contact) *out_contact = c;
    return m;
}

std::set<u16> features_of(const ContactManifold& m) {
    std::set<u16> s;
    for (u32 i = 0; i < m.point_count; ++i) s.insert(m.points[i].feature);
    return s;
}

}  // namespace

TEST(PhysicsManifold, OtherPairsKeepTheSinglePoint) {
    const Placed pairs[][2] = {
        {{physics_test_sphere(pv3(0, 0, 0), 1), pv3(0, 0, 0), kId}, {physics_test_sphere(pv3(0, 0, 0), 1), pv3(0, 1.95f, 0), kId}},
        {{physics_test_capsule(pv3(-1, 0, 0), pv3(1, 0, 0), 0.5f), pv3(0, 0, 0), kId},
         {physics_test_capsule(pv3(0, 0, -1), pv3(0, 0, 1), 0.5f), pv3(0, 1.02f, 0), kId}},
        {{physics_test_sphere(pv3(0, 0, 0), 0.5f), pv3(0, 1.0f, 0), kId},
         {physics_test_box(pv3(0, 0, 0), pv3(1, 0.5f, 1)), pv3(0, 0, 0), kId}},
    };
    for (const auto& pair : pairs) {
        ColliderContact c;
        const ContactManifold m = manifold_of(pair[0], pair[1], &c);
        ASSERT_EQ(m.point_count, 1u);
        physics_test_expect_vec(m.points[0].position, c.point_b.x, c.point_b.y, c.point_b.z);
        EXPECT_EQ(m.points[0].separation, c.distance);
        EXPECT_EQ(m.points[0].feature, 0);
        physics_test_expect_vec(m.normal, c.normal_b.x, c.normal_b.y, c.normal_b.z);
    }
}

TEST(PhysicsManifold, BoxRestingOnALargerBox) {
    const Placed small = {physics_test_box(pv3(0, 0, 0), pv3(0.5f, 0.5f, 0.5f)), pv3(0.2f, 1.01f, -0.3f), kId};
    const Placed large = {physics_test_box(pv3(0, 0, 0), pv3(3, 0.5f, 3)), pv3(0, 0, 0), kId};

    // The upper box as a: points from its face edges, moved onto the lower box's face.
    ContactManifold m = manifold_of(small, large);
    ASSERT_EQ(m.point_count, 4u);
    physics_test_expect_vec(m.normal, 0, 1, 0);
    std::set<u16> expected;
    for (i32 e = 0; e < 4; ++e) expected.insert((u16)((e << 8) | 0x1001));
    EXPECT_EQ(features_of(m), expected);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(m.points[i].separation, 0.01f, 1e-5f);
        EXPECT_NEAR(m.points[i].position.y, 0.5f, 1e-5f);
        EXPECT_NEAR(fabsf(m.points[i].position.x - 0.2f), 0.5f, 1e-5f);
        EXPECT_NEAR(fabsf(m.points[i].position.z + 0.3f), 0.5f, 1e-5f);
    }

    // The upper box as b: its face corners, on its own surface.
    m = manifold_of(large, small);
    ASSERT_EQ(m.point_count, 4u);
    physics_test_expect_vec(m.normal, 0, -1, 0);
    expected.clear();
    for (u16 k = 0; k < 4; ++k) expected.insert((u16)(0x0110 | k));
    EXPECT_EQ(features_of(m), expected);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(m.points[i].separation, 0.01f, 1e-5f);
        EXPECT_NEAR(m.points[i].position.y, 0.51f, 1e-5f);
    }
}

TEST(PhysicsManifold, CapsuleAcrossAndOverABoxFace) {
    const Placed box = {physics_test_box(pv3(0, 0, 0), pv3(2, 0.5f, 2)), pv3(0, 0, 0), kId};
    const Placed across = {physics_test_capsule(pv3(-1, 0, 0), pv3(1, 0, 0), 0.25f), pv3(0, 0.77f, 0), kId};
    ContactManifold m = manifold_of(box, across);
    ASSERT_EQ(m.point_count, 2u);
    EXPECT_EQ(m.points[0].feature, 0x0110);
    EXPECT_EQ(m.points[1].feature, 0x0111);
    physics_test_expect_vec(m.points[0].position, -1, 0.52f, 0);
    physics_test_expect_vec(m.points[1].position, 1, 0.52f, 0);
    EXPECT_NEAR(m.points[0].separation, 0.02f, 1e-5f);

    // Hanging over the +x edge: the end is clipped by a side plane.
    const Placed over = {physics_test_capsule(pv3(1, 0, 0), pv3(3, 0, 0), 0.25f), pv3(0, 0.77f, 0), kId};
    m = manifold_of(box, over);
    ASSERT_EQ(m.point_count, 2u);
    EXPECT_EQ(m.points[0].feature, 0x0110);
    EXPECT_EQ(m.points[1].feature & 0x00ff, 0x20);
    EXPECT_EQ(m.points[1].feature & 0xf0ff, 0x2020);
    EXPECT_NEAR(m.points[1].position.x, 2.0f, 1e-5f);
    const u16 clipped = m.points[1].feature;

    // The same with the capsule as a: bytes swapped, normal negated, points on the box.
    const ContactManifold f = manifold_of(over, box);
    ASSERT_EQ(f.point_count, 2u);
    physics_test_expect_vec(f.normal, -m.normal.x, -m.normal.y, -m.normal.z);
    EXPECT_EQ(f.points[0].feature, 0x1001);
    EXPECT_EQ(f.points[1].feature, (u16)((clipped >> 8) | (clipped << 8)));
    EXPECT_NEAR(f.points[1].position.y, 0.5f, 1e-5f);
}

TEST(PhysicsManifold, ReductionKeepsFourSpreadPoints) {
    ContactManifold m = {};
    m.normal = pv3(0, 1, 0);
    // An octagon of equal depth, plus one deep point in the middle.
    for (i32 i = 0; i < 8; ++i) {
        const f32 a = (f32)i * 0.7853982f;
        physics_manifold_push_point(&m, pv3(cosf(a), 0, sinf(a)), 0.0f, (u16)i);
    }
    physics_manifold_reduce(&m);
    ASSERT_EQ(m.point_count, 4u);
    // The four kept points span a quadrilateral (no two the same, no three on a line through f).
    std::set<u16> kept = features_of(m);
    EXPECT_EQ(kept.size(), 4u);
    f32 area = 0.0f;
    for (u32 i = 0; i < 4; ++i) {
        const vec3 p = m.points[i].position, q = m.points[(i + 1) % 4].position;
        area += p.x * q.z - q.x * p.z;
    }
    EXPECT_GT(fabsf(area) * 0.5f, 1.9f);  // a square inscribed in the unit circle has area 2

    // Four points stay as they are.
    ContactManifold four = {};
    four.normal = pv3(0, 1, 0);
    for (u16 i = 0; i < 4; ++i) physics_manifold_push_point(&four, pv3((f32)i, 0, 0), 0.0f, i);
    physics_manifold_reduce(&four);
    ASSERT_EQ(four.point_count, 4u);
    for (u16 i = 0; i < 4; ++i) EXPECT_EQ(four.points[i].feature, i);

    // Past 32 points nothing more is stored.
    ContactManifold full = {};
    for (i32 i = 0; i < 40; ++i) physics_manifold_push_point(&full, pv3(0, 0, 0), 0.0f, 0);
    EXPECT_EQ(full.point_count, (u32)PHYSICS_MANIFOLD_MAX_POINTS);
}

TEST(PhysicsManifold, CrossedBoxesReduceToFour) {
    // Two square slabs, one turned 45 degrees: their faces overlap in an octagon.
    const Placed a = {physics_test_box(pv3(0, 0, 0), pv3(1, 0.25f, 1)), pv3(0, 0.5f, 0), kId};
    const Placed b = {physics_test_box(pv3(0, 0, 0), pv3(1, 0.25f, 1)), pv3(0, 0, 0),
                      physics_test_axis_angle(pv3(0, 1, 0), 0.7853982f)};
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&a.c, a.p, a.q, 1.0f, &b.c, b.p, b.q, 1.0f, 0.1f, &c));
    ContactManifold raw;
    physics_box_manifold(&raw, &a.c.box, a.p, a.q, &b.c.box, b.p, b.q, &c);
    EXPECT_EQ(raw.point_count, 8u);
    ContactManifold m;
    physics_contact_manifold_build(&m, &a.c, a.p, a.q, 1.0f, &b.c, b.p, b.q, 1.0f, &c);
    ASSERT_EQ(m.point_count, 4u);
    EXPECT_EQ(features_of(m).size(), 4u);
    f32 area = 0.0f;
    for (u32 i = 0; i < 4; ++i) {
        const vec3 p = m.points[i].position, q = m.points[(i + 1) % 4].position;
        area += p.x * q.z - q.x * p.z;
        EXPECT_NEAR(m.points[i].position.y, 0.25f, 1e-5f);
        EXPECT_NEAR(m.points[i].separation, 0.0f, 1e-5f);
    }
    EXPECT_GT(fabsf(area) * 0.5f, 2.0f);  // most of the octagon's 3.31
}

TEST(PhysicsManifold, FacesForDirections) {
    const BoxCollider box = {pv3(1, 0, 0), pv3(1, 2, 3)};
    BoxFace f;
    box_face_for_direction(&f, &box, pv3(1, 1, 0.5f));  // a tie between x and y takes y
    physics_test_expect_vec(f.normal, 0, 1, 0);
    EXPECT_EQ(f.offset, -2.0f);
    box_face_for_direction(&f, &box, pv3(-5, 1, 0));
    physics_test_expect_vec(f.normal, -1, 0, 0);
    EXPECT_EQ(f.offset, 0.0f);  // centre - half size along x
    for (i32 k = 0; k < 4; ++k) EXPECT_NEAR(pv3_dot(f.normal, f.corners[k]) + f.offset, 0.0f, 1e-6f);
    // The face centre is inside every side plane; a point past a corner is not.
    const vec3 middle = pv3(0, 0, 0);
    for (i32 k = 0; k < 4; ++k) EXPECT_LE(pv3_dot(f.side_normals[k], middle) - f.side_offsets[k], 0.0f);
    const vec3 outside = pv3(0, 5, 0);
    b32 any_out = 0;
    for (i32 k = 0; k < 4; ++k) any_out |= pv3_dot(f.side_normals[k], outside) - f.side_offsets[k] > 0.0f;
    EXPECT_TRUE(any_out);
    EXPECT_EQ(vec3_component_sum(pv3(1, 2, 3.5f)), 6.5f);
}

TEST(PhysicsManifold, UnknownFeaturesRetryOnThePointNormalAndNeverDivideByZero) {
    const Placed small = {physics_test_box(pv3(0, 0, 0), pv3(0.5f, 0.5f, 0.5f)), pv3(0, 1.01f, 0), kId};
    const Placed large = {physics_test_box(pv3(0, 0, 0), pv3(3, 0.5f, 3)), pv3(0, 0, 0), kId};
    ColliderContact c;
    ASSERT_TRUE(collider_collide(&small.c, small.p, small.q, 1, &large.c, large.p, large.q, 1, 0.1f, &c));
    // Features of no known kind: no first normal; the second pass takes the points' difference.
    c.feature_a = c.feature_b = (i16)0xC000;
    ContactManifold m;
    physics_box_manifold(&m, &small.c.box, small.p, small.q, &large.c.box, large.p, large.q, &c);
    ASSERT_EQ(m.point_count, 4u);
    physics_test_expect_vec(m.normal, 0, 1, 0);
    // Nothing to build a normal from at all: the contact's own point alone, with a finite separation.
    c.point_a = c.point_b;
    c.normal_a = c.normal_b = pv3(0, 0, 0);
    physics_box_manifold(&m, &small.c.box, small.p, small.q, &large.c.box, large.p, large.q, &c);
    ASSERT_EQ(m.point_count, 1u);
    EXPECT_EQ(m.points[0].separation, c.distance);
    EXPECT_EQ(m.points[0].feature, 0);
}
