#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/physics/physics_contact_cache.h"
#include "qv/src/engine/physics/physics_contact_reuse.h"
#include "qv/src/engine/physics/physics_manifold.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

// A cache entry of two bodies one unit apart along y (b below a), touching with separation -0.01.
ContactCacheEntry resting_anchors(i32 penetrating) {
    ContactCacheEntry e = {};
    ContactAnchors& a = e.anchors;
    a.rotation_a = {0, 0, 0, 1};
    a.rotation_b = {0, 0, 0, 1};
    a.relative_position = {0, -1, 0};
    a.normal = {0, 1, 0};
    a.penetrating = penetrating;
    a.point_count = 2;
    a.points[0] = {{-0.5f, -0.51f, 0}, {-0.5f, 0.5f, 0}, -0.01f, 7};
    a.points[1] = {{0.5f, -0.51f, 0}, {0.5f, 0.5f, 0}, -0.01f, 9};
    return e;
}

}  // namespace

TEST(ContactReuse, AnUnmovedContactIsReusedWithAPositiveTolerance) {
    const ContactCacheEntry anchors = resting_anchors(1);
    const PhysicsPose a = {{3, 2, 0}, {0, 0, 0, 1}}, b = {{3, 1, 0}, {0, 0, 0, 1}};
    ContactManifold m;
    const ContactPoint* pts = m.points;
    ASSERT_EQ(physics_manifold_reuse(&anchors, 0.05f, &a, &b, 1.0f, &m), 1);
    EXPECT_FLOAT_EQ(m.normal.y, 1.0f);
    EXPECT_EQ(m.point_count, 2u);
    EXPECT_NEAR(pts[0].position.x, 2.5f, 1e-6f);
    EXPECT_NEAR(pts[0].position.y, 1.5f, 1e-6f);
    EXPECT_NEAR(pts[0].separation, -0.01f, 1e-6f);
    EXPECT_EQ(pts[0].feature, 7);
    EXPECT_EQ(pts[1].feature, 9);
    // A zero tolerance never reuses; anchors without points neither.
    EXPECT_EQ(physics_manifold_reuse(&anchors, 0.0f, &a, &b, 1.0f, &m), 0);
    ContactCacheEntry empty = anchors;
    empty.anchors.point_count = 0;
    EXPECT_EQ(physics_manifold_reuse(&empty, 0.05f, &a, &b, 1.0f, &m), 0);
}

TEST(ContactReuse, ATurnOfTwelveDegreesPreventsReuse) {
    const ContactCacheEntry anchors = resting_anchors(1);
    ContactManifold m;
    const ContactPoint* pts = m.points;
    const quat turned = physics_test_axis_angle({0, 1, 0}, 12.0f * (f32)M_PI / 180.0f);
    const quat small = physics_test_axis_angle({0, 1, 0}, 11.0f * (f32)M_PI / 180.0f);
    // Both bodies turned together: the relative pose is unchanged, only the alignment test refuses.
    for (i32 which = 0; which < 2; ++which) {
        const PhysicsPose a = {{0, 1, 0}, turned}, b = {{0, 0, 0}, which ? turned : quat{0, 0, 0, 1}};
        EXPECT_EQ(physics_manifold_reuse(&anchors, 100.0f, &a, &b, 0.0f, &m), 0) << which;
    }
    const PhysicsPose a = {{0, 1, 0}, small}, b = {{0, 0, 0}, small};
    EXPECT_EQ(physics_manifold_reuse(&anchors, 100.0f, &a, &b, 0.0f, &m), 1);
    // Turned together the points follow each body's turn.
    const f32 c = cosf(11.0f * (f32)M_PI / 180.0f), s = sinf(11.0f * (f32)M_PI / 180.0f);
    EXPECT_NEAR(pts[0].position.x, -0.5f * c, 1e-5f);
    EXPECT_NEAR(pts[0].position.z, 0.5f * s, 1e-5f);
    EXPECT_NEAR(pts[0].separation, -0.01f, 1e-5f);
}

TEST(ContactReuse, DriftLimit) {
    ContactManifold m;
    const ContactPoint* pts = m.points;
    const PhysicsPose b = {{0, 0, 0}, {0, 0, 0, 1}};
    const PhysicsPose drifted = {{0.03f, 1, 0}, {0, 0, 0, 1}};
    // Not penetrating: a tolerance of 0.1 counts as 0.02, so a drift of 0.03 refuses.
    const ContactCacheEntry loose = resting_anchors(0), deep = resting_anchors(1);
    EXPECT_EQ(physics_manifold_reuse(&loose, 0.1f, &drifted, &b, 0.0f, &m), 0);
    EXPECT_EQ(physics_manifold_reuse(&deep, 0.1f, &drifted, &b, 0.0f, &m), 1);
    EXPECT_NEAR(pts[0].separation, -0.01f, 1e-6f);  // a slide along the surface keeps the separation
    // A relative turn counts twice the reach times the sine of its half angle.
    const PhysicsPose turned = {{0, 1, 0}, physics_test_axis_angle({0, 0, 1}, 0.02f)};
    EXPECT_EQ(physics_manifold_reuse(&deep, 0.1f, &turned, &b, 1.0f, &m), 1);  // 2 * 0.01
    EXPECT_EQ(physics_manifold_reuse(&deep, 0.1f, &turned, &b, 6.0f, &m), 0);  // 2 * 6 * 0.01
    // The separation is measured along the stored normal between the moved points.
    const PhysicsPose lifted = {{0, 1.005f, 0}, {0, 0, 0, 1}};
    ASSERT_EQ(physics_manifold_reuse(&deep, 0.1f, &lifted, &b, 0.0f, &m), 1);
    EXPECT_NEAR(pts[1].separation, -0.005f, 1e-6f);
}

TEST(IslandRoot, PathHalving) {
    i32 parent[4] = {0, 0, 1, 2};  // 3 -> 2 -> 1 -> 0 -> 0
    EXPECT_EQ(physics_island_root(parent, 3), 0);
    EXPECT_EQ(parent[3], 1);
    EXPECT_EQ(parent[1], 0);
    EXPECT_EQ(parent[2], 1);  // not visited as a step: unchanged
    EXPECT_EQ(physics_island_root(parent, 0), 0);
    i32 single[1] = {0};
    EXPECT_EQ(physics_island_root(single, 0), 0);
}
