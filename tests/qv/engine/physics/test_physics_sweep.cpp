#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/physics/physics_sweep.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

const SphereCollider kSphere = {{0, 0, 0}, 1};
const BoxCollider kBox = {{0, 0, 0}, {1, 1, 1}};

TriangleCollider tri(vec3 a, vec3 b, vec3 c) { return physics_test_triangle(a, b, c).triangle; }
CapsuleCollider cap(vec3 a, vec3 b, f32 r) { return physics_test_capsule(a, b, r).capsule; }

TEST(PhysicsSweep, RayAabbEntryInsideAndInverted) {
    const aabb box = {{-1, -1, -1}, {1, 1, 1}};
    f32 t = -1;
    EXPECT_TRUE(physics_ray_aabb({-3, 0, 0}, {4, 0, 0}, &box, &t));
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_TRUE(physics_ray_aabb({0, 0, 0}, {4, 0, 0}, &box, &t));
    EXPECT_FLOAT_EQ(t, 0.0f);
    EXPECT_FALSE(physics_ray_aabb({-3, 0, 0}, {1, 0, 0}, &box, &t));
    EXPECT_FLOAT_EQ(t, 2.0f);  // written whether or not it hits
    EXPECT_FALSE(physics_ray_aabb({-3, 2, 0}, {4, 0, 0}, &box, &t));  // beside it, zero motion on y
    const aabb inverted = {{1, -1, -1}, {-1, 1, 1}};
    EXPECT_FALSE(physics_ray_aabb({0, 0, 0}, {4, 0, 0}, &inverted, &t));
}

TEST(PhysicsSweep, RaySphereFromOutsideAndInside) {
    PhysicsRayHit h = {};
    ASSERT_TRUE(physics_ray_sphere({-3, 0, 0}, {4, 0, 0}, &kSphere, &h));
    EXPECT_FLOAT_EQ(h.fraction, 0.5f);
    physics_test_expect_vec(h.point, -1, 0, 0);
    physics_test_expect_vec(h.normal, -1, 0, 0);
    h.fraction = 9;
    EXPECT_FALSE(physics_ray_sphere({0.5f, 0, 0}, {4, 0, 0}, &kSphere, &h));
    EXPECT_FALSE(physics_ray_sphere({-3, 0, 0}, {0, 0, 0}, &kSphere, &h));  // no motion
    EXPECT_EQ(h.fraction, 9);
}

TEST(PhysicsSweep, RayBoxEntryAndExit) {
    PhysicsRayHit h = {};
    ASSERT_TRUE(physics_ray_box({0.2f, 3, 0.1f}, {0, -4, 0}, &kBox, &h));
    EXPECT_FLOAT_EQ(h.fraction, 0.5f);
    physics_test_expect_vec(h.normal, 0, 1, 0);
    // A start inside reports where the segment leaves.
    ASSERT_TRUE(physics_ray_box({0, 0, 0.5f}, {0, 0, 1}, &kBox, &h));
    EXPECT_FLOAT_EQ(h.fraction, 0.5f);
    physics_test_expect_vec(h.normal, 0, 0, 1);
    EXPECT_FALSE(physics_ray_box({0, 0, 0.5f}, {0, 0, 0.25f}, &kBox, &h));  // ends inside
}

TEST(PhysicsSweep, SegmentAgainstCapsule) {
    const CapsuleCollider c = cap({0, -1, 0}, {0, 1, 0}, 0.5f);
    PhysicsRayHit h = {};
    ASSERT_TRUE(physics_sweep_segment({-2, 0.5f, 0}, {4, 0, 0}, &c, &h));
    EXPECT_FLOAT_EQ(h.fraction, 1.5f / 4);
    physics_test_expect_vec(h.normal, -1, 0, 0);
    // The end cap.
    ASSERT_TRUE(physics_sweep_segment({0, 3, 0}, {0, -4, 0}, &c, &h));
    EXPECT_FLOAT_EQ(h.fraction, 0.375f);
    physics_test_expect_vec(h.normal, 0, 1, 0);
    // Inside the cylindrical part: the exit.
    ASSERT_TRUE(physics_sweep_segment({0.1f, 0, 0}, {1, 0, 0}, &c, &h));
    EXPECT_NEAR(h.fraction, 0.4f, 1e-6f);
    // A zero-length core is a sphere.
    const CapsuleCollider dot = cap({0, 0, 0}, {0, 0, 0}, 1);
    ASSERT_TRUE(physics_sweep_segment({-3, 0, 0}, {4, 0, 0}, &dot, &h));
    EXPECT_FLOAT_EQ(h.fraction, 0.5f);
}

TEST(PhysicsSweep, RayTriangleCrossingEndingOnThePlaneAndCoplanar) {
    const TriangleCollider t = tri({-1, 0, -1}, {1, 0, -1}, {0, 0, 1});
    PhysicsRayHit h = {};
    ASSERT_TRUE(physics_ray_triangle({0, 2, 0}, {0, -4, 0}, &t, &h));
    EXPECT_FLOAT_EQ(h.fraction, 0.5f);
    physics_test_expect_vec(h.normal, 0, 1, 0);
    ASSERT_TRUE(physics_ray_triangle({0, -2, 0}, {0, 4, 0}, &t, &h));
    physics_test_expect_vec(h.normal, 0, -1, 0);  // faces the start's side
    ASSERT_TRUE(physics_ray_triangle({0, 2, 0}, {0, -2, 0}, &t, &h));
    EXPECT_FLOAT_EQ(h.fraction, 1.0f);
    physics_test_expect_vec(h.point, 0, 0, 0);
    EXPECT_FALSE(physics_ray_triangle({3, 2, 0}, {0, -4, 0}, &t, &h));
    // In the plane: starting inside misses, starting outside meets the first edge.
    EXPECT_FALSE(physics_ray_triangle({0, 0, 0}, {3, 0, 0}, &t, &h));
    ASSERT_TRUE(physics_ray_triangle({0, 0, -3}, {0, 0, 4}, &t, &h));
    EXPECT_NEAR(h.fraction, 0.5f, 1e-6f);
    physics_test_expect_vec(h.normal, 0, 0, -1);
}

TEST(PhysicsSweep, SegmentQuadWritesAFractionEveryTime) {
    const vec3 q[4] = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
    f32 t = -1;
    EXPECT_TRUE(physics_segment_quad({0.5f, 1, 0.5f}, {0, -2, 0}, q[0], q[1], q[2], q[3], &t));
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_FALSE(physics_segment_quad({2, 1, 0}, {0, -2, 0}, q[0], q[1], q[2], q[3], &t));
    EXPECT_FLOAT_EQ(t, 0.5f);  // the plane's crossing, written before the side test
    EXPECT_FALSE(physics_segment_quad({2, 1, 0}, {0, 0.5f, 0}, q[0], q[1], q[2], q[3], &t));
    EXPECT_FLOAT_EQ(t, 2.0f);
    EXPECT_TRUE(physics_segment_quad({0, 1, 0}, {0, -1, 0}, q[0], q[1], q[2], q[3], &t));
    EXPECT_FLOAT_EQ(t, 1.0f);
    // Coplanar: from inside a miss, from outside the first wall met.
    EXPECT_FALSE(physics_segment_quad({0, 0, 0}, {3, 0, 0}, q[0], q[1], q[2], q[3], &t));
    EXPECT_FLOAT_EQ(t, 2.0f);
    EXPECT_TRUE(physics_segment_quad({-3, 0, 0}, {4, 0, 0}, q[0], q[1], q[2], q[3], &t));
    EXPECT_NEAR(t, 0.5f, 1e-6f);
}

TEST(PhysicsSweep, SphereAgainstBoxFaceEdgeAndStartContact) {
    f32 t = -1;
    vec3 n = {9, 9, 9};
    ASSERT_TRUE(physics_sweep_box({0, 3, 0}, {0, -4, 0}, &kBox, 0.5f, &t, &n));
    EXPECT_FLOAT_EQ(t, 1.5f / 4);
    physics_test_expect_vec(n, 0, 1, 0);
    // Towards the edge at (1, 1) along z: the face region test sends it to the edge capsule.
    const vec3 dir = pv3_scale(vec3{-1, -1, 0}, 1.0f / sqrtf(2.0f));
    const vec3 start = pv3_add(vec3{1, 1, 0}, pv3_scale(dir, -2.0f));
    ASSERT_TRUE(physics_sweep_box(start, pv3_scale(dir, 2.0f), &kBox, 0.5f, &t, &n));
    EXPECT_NEAR(t, 0.75f, 1e-5f);
    physics_test_expect_vec(n, -dir.x, -dir.y, 0, 1e-5f);
    // Already touching: fraction 0, zero normal, no hit.
    EXPECT_FALSE(physics_sweep_box({0, 1.5f, 0}, {0, -1, 0}, &kBox, 0.5f, &t, &n));
    EXPECT_EQ(t, 0.0f);
    physics_test_expect_vec(n, 0, 0, 0);
    // Passing beside: nothing written.
    t = 7;
    EXPECT_FALSE(physics_sweep_box({3, 3, 0}, {0, -6, 0}, &kBox, 0.5f, &t, &n));
    EXPECT_EQ(t, 7);
}

TEST(PhysicsSweep, SphereAgainstTriangleAndQuad) {
    const vec3 a = {-1, 0, -1}, b = {1, 0, -1}, c = {0, 0, 1};
    f32 t = -1;
    vec3 n;
    ASSERT_TRUE(physics_sweep_triangle({0, 2, 0}, {0, -4, 0}, a, b, c, 0.5f, &t, &n));
    EXPECT_FLOAT_EQ(t, 1.5f / 4);
    EXPECT_GT(n.y, 0.0f);  // the face normal against the motion, not normalised
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
    // Touching at the start: 2, zero normal, no hit.
    EXPECT_FALSE(physics_sweep_triangle({0, 0.5f, 0}, {0, -1, 0}, a, b, c, 0.5f, &t, &n));
    EXPECT_EQ(t, 2.0f);
    physics_test_expect_vec(n, 0, 0, 0);
    // Beside the face: the edge a-b.
    ASSERT_TRUE(physics_sweep_triangle({0, 0, -3}, {0, 0, 4}, a, b, c, 0.5f, &t, &n));
    EXPECT_NEAR(t, 1.5f / 4, 1e-5f);
    physics_test_expect_vec(n, 0, 0, -1, 1e-5f);
    const vec3 q[4] = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
    ASSERT_TRUE(physics_sweep_quad({0.5f, 2, 0.5f}, {0, -4, 0}, q[0], q[1], q[2], q[3], 0.5f, &t, &n));
    EXPECT_FLOAT_EQ(t, 1.5f / 4);
    EXPECT_FALSE(physics_sweep_quad({0.5f, 0.4f, 0.5f}, {0, -1, 0}, q[0], q[1], q[2], q[3], 0.5f, &t, &n));
    EXPECT_EQ(t, 2.0f);
}

TEST(PhysicsSweep, EqualFractionsKeepTheEarlierCandidate) {
    // A sphere moving straight down onto the middle of a triangle's edge a-b: the lifted face and
    // the edge capsule meet it at the same fraction, and the edge wins the tie. The face normal
    // would be the unnormalised (0, 4, 0); the edge's is a unit vector.
    const vec3 a = {-1, 0, 0}, b = {1, 0, 0}, c = {0, 0, 2};
    f32 t;
    vec3 n;
    ASSERT_TRUE(physics_sweep_triangle({0, 2, 0}, {0, -4, 0}, a, b, c, 0.5f, &t, &n));
    EXPECT_FLOAT_EQ(t, 1.5f / 4);
    physics_test_expect_vec(n, 0, 1, 0);
    // Slightly inside the face the face comes strictly first and reports its own normal.
    ASSERT_TRUE(physics_sweep_triangle({0, 2, 0.5f}, {0, -4, 0}, a, b, c, 0.5f, &t, &n));
    physics_test_expect_vec(n, 0, 4, 0);
    // Two box edge capsules touched at the same fraction: the first in the listed order wins
    // (the y edge at (max x, max z) before the x edge at (max y, max z)).
    const vec3 dir = pv3_scale(vec3{-1, -1, -1}, 1.0f / sqrtf(3.0f));
    const vec3 start = pv3_add(vec3{1, 1, 1}, pv3_scale(dir, -2.0f));
    ASSERT_TRUE(physics_sweep_box(start, pv3_scale(dir, 2.0f), &kBox, 0.25f, &t, &n));
    physics_test_expect_vec(n, -dir.x, -dir.y, -dir.z, 1e-4f);  // the corner's sphere cap of the first edge
}

}  // namespace
