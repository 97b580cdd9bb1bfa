#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/physics/physics_closest.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

const BoxCollider kBox123 = {{0, 0, 0}, {0.5f, 1.0f, 1.5f}};

}  // namespace

TEST(PhysicsClosest, SegmentParameterAndSegmentPairs) {
    EXPECT_FLOAT_EQ(physics_segment_closest_param({0, 0, 0}, {2, 0, 0}, {0.5f, 3, 0}), 0.25f);
    EXPECT_FLOAT_EQ(physics_segment_closest_param({0, 0, 0}, {2, 0, 0}, {5, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(physics_segment_closest_param({0, 0, 0}, {2, 0, 0}, {-5, 0, 0}), 0.0f);
    EXPECT_FLOAT_EQ(physics_segment_closest_param({1, 1, 1}, {1, 1, 1}, {5, 0, 0}), 0.0f);

    vec3 p, q;
    physics_segments_closest_points({0, 0, 0}, {2, 0, 0}, {1, -1, 1}, {1, 1, 1}, &p, &q);  // crossing
    physics_test_expect_vec(p, 1, 0, 0);
    physics_test_expect_vec(q, 1, 0, 1);
    physics_segments_closest_points({0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {5, 1, 0}, &p, &q);  // parallel
    physics_test_expect_vec(p, 2, 0, 0);  // s first 0, then recomputed from the clamped t
    physics_test_expect_vec(q, 3, 1, 0);
    physics_segments_closest_points({0, 0, 0}, {0, 0, 0}, {-1, 2, 0}, {1, 2, 0}, &p, &q);  // a point
    physics_test_expect_vec(p, 0, 0, 0);
    physics_test_expect_vec(q, 0, 2, 0);
}

TEST(PhysicsClosest, PointAgainstBox) {
    struct Case {
        vec3 point, closest, normal;
        f32 distance;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}, -0.5f},          // the centre: +Y whatever the thinnest axis
        {{2, 0.5f, 0}, {0.5f, 0.5f, 0}, {1, 0, 0}, 1.5f},  // across one face
        {{0, 0, -4}, {0, 0, -1.5f}, {0, 0, -1}, 2.5f},
        {{1.5f, 2, 0}, {0.5f, 1, 0}, {0.70710677f, 0.70710677f, 0}, 1.4142135f},  // across an edge
        {{1.5f, 2, 2.5f}, {0.5f, 1, 1.5f}, {0.57735026f, 0.57735026f, 0.57735026f}, 1.7320508f},  // a corner
        {{0.3f, 0.7f, 0}, {0.5f, 0.7f, 0}, {1, 0, 0}, -0.2f},  // inside: the nearest face
        {{0.2f, 0.7f, 1.4f}, {0.2f, 0.7f, 1.5f}, {0, 0, 1}, -0.1f},
        {{-0.25f, 0.75f, 0}, {-0.5f, 0.75f, 0}, {-1, 0, 0}, -0.25f},  // equal x and y depth: x wins
        {{0, 0.1f, 0}, {0.5f, 0.1f, 0}, {1, 0, 0}, -0.5f},  // on the x middle plane: the + face
    };
    for (const Case& c : cases) {
        ColliderContact out = {};
        out.subshape = 9;
        EXPECT_EQ(physics_point_box_closest(c.point, &kBox123, &out), 1);
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << "," << c.point.z);
        physics_test_expect_vec(out.point_a, c.point.x, c.point.y, c.point.z);
        physics_test_expect_vec(out.point_b, c.closest.x, c.closest.y, c.closest.z);
        physics_test_expect_vec(out.normal_b, c.normal.x, c.normal.y, c.normal.z);
        physics_test_expect_vec(out.normal_a, -c.normal.x, -c.normal.y, -c.normal.z);
        EXPECT_NEAR(out.distance, c.distance, 1e-5f);
        EXPECT_EQ(out.subshape, 9);  // the caller's fields stay
    }
    const BoxCollider moved = {{10, 0, 0}, {1, 1, 1}};
    ColliderContact out;
    physics_point_box_closest({10, 3, 0}, &moved, &out);
    physics_test_expect_vec(out.point_b, 10, 1, 0);
    EXPECT_NEAR(out.distance, 2.0f, 1e-6f);
}

TEST(PhysicsClosest, PointAgainstSphereAndCapsule) {
    const SphereCollider unit = {{0, 0, 0}, 1.0f};
    ColliderContact out;
    physics_point_sphere_closest({2, 0, 0}, &unit, &out);
    EXPECT_FLOAT_EQ(out.distance, 1.0f);
    physics_test_expect_vec(out.point_a, 1, 0, 0);  // both points are the surface point nearest the query
    physics_test_expect_vec(out.point_b, 1, 0, 0);
    physics_test_expect_vec(out.normal_a, -1, 0, 0);  // towards the centre
    physics_test_expect_vec(out.normal_b, 1, 0, 0);
    physics_point_sphere_closest({0, 0, 0}, &unit, &out);
    EXPECT_FLOAT_EQ(out.distance, -1.0f);
    physics_test_expect_vec(out.normal_a, 0, 1, 0);
    physics_point_sphere_closest({0, 0.25f, 0}, &unit, &out);
    EXPECT_FLOAT_EQ(out.distance, -0.75f);
    physics_test_expect_vec(out.point_b, 0, 1, 0);

    const CapsuleCollider cap = {{0, 0, 0}, 0.5f, {0, 2, 0}};
    physics_point_capsule_closest({1, 1, 0}, &cap, &out);
    EXPECT_FLOAT_EQ(out.distance, 0.5f);
    physics_test_expect_vec(out.point_b, 0.5f, 1, 0);
    physics_point_capsule_closest({0, 4, 0}, &cap, &out);  // beyond an end: the end sphere
    EXPECT_FLOAT_EQ(out.distance, 1.5f);
    physics_test_expect_vec(out.point_b, 0, 2.5f, 0);
    const CapsuleCollider dot = {{1, 1, 1}, 0.5f, {1, 1, 1}};
    physics_point_capsule_closest({1, 1, 3}, &dot, &out);
    EXPECT_FLOAT_EQ(out.distance, 1.5f);
}

TEST(PhysicsClosest, PointAgainstTriangle) {
    const TriangleCollider tri = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};
    ColliderContact out = {};
    // On the plane, inside: distance 0 and the face normal.
    ASSERT_EQ(physics_point_triangle_closest({0.5f, 0, 0.5f}, &tri, 0.0f, &out), 1);
    EXPECT_FLOAT_EQ(out.distance, 0.0f);
    EXPECT_NEAR(fabsf(out.normal_b.y), 1.0f, 1e-6f);
    // Above the face: the normal points at the query point.
    ASSERT_EQ(physics_point_triangle_closest({0.5f, 0.5f, 0.5f}, &tri, 1.0f, &out), 1);
    physics_test_expect_vec(out.point_b, 0.5f, 0, 0.5f);
    physics_test_expect_vec(out.normal_b, 0, 1, 0);
    EXPECT_FLOAT_EQ(out.distance, 0.5f);
    ASSERT_EQ(physics_point_triangle_closest({0.5f, -0.5f, 0.5f}, &tri, 1.0f, &out), 1);
    physics_test_expect_vec(out.normal_b, 0, -1, 0);
    // The limit: 0.5 away fails with 0.4 and passes with 0.5.
    EXPECT_EQ(physics_point_triangle_closest({0.5f, 0.5f, 0.5f}, &tri, 0.4f, &out), 0);
    EXPECT_EQ(physics_point_triangle_closest({0.5f, 0.5f, 0.5f}, &tri, 0.5f, &out), 1);
    // Beyond an edge, beyond a corner.
    ASSERT_EQ(physics_point_triangle_closest({1, 0, -1}, &tri, 5.0f, &out), 1);
    physics_test_expect_vec(out.point_b, 1, 0, 0);
    physics_test_expect_vec(out.normal_b, 0, 0, -1);
    EXPECT_FLOAT_EQ(out.distance, 1.0f);
    ASSERT_EQ(physics_point_triangle_closest({3, 0, -1}, &tri, 5.0f, &out), 1);
    physics_test_expect_vec(out.point_b, 2, 0, 0);
    EXPECT_NEAR(out.distance, sqrtf(2.0f), 1e-6f);
    physics_test_expect_vec(out.normal_b, 0.70710677f, 0, -0.70710677f);
    // On an edge line: the normal stays the edge's outward one.
    ASSERT_EQ(physics_point_triangle_closest({1, 0, 0}, &tri, 0.0f, &out), 1);
    EXPECT_FLOAT_EQ(out.distance, 0.0f);
    physics_test_expect_vec(out.normal_b, 0, 0, -1);
    // A degenerate (collinear) triangle: its edges are tried in turn.
    const TriangleCollider line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    ASSERT_EQ(physics_point_triangle_closest({1.5f, 1, 0}, &line, 2.0f, &out), 1);
    physics_test_expect_vec(out.point_b, 1.5f, 0, 0);
    EXPECT_FLOAT_EQ(out.distance, 1.0f);
    EXPECT_EQ(physics_point_triangle_closest({1.5f, 5, 0}, &line, 2.0f, &out), 0);
}

TEST(PhysicsClosest, PointWithinAFace) {
    const vec3 p0 = {0, 0, 0}, p1 = {1, 0, 0}, p2 = {1, 1, 0}, p3 = {0, 1, 0};
    struct Case {
        vec3 point;
        f32 limit;
        i32 within;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.3f}, 0.3f, 1},  {{0.5f, 0.5f, 0.3f}, 0.29f, 0},  // over the face
        {{-0.2f, 0.5f, 0}, 0.21f, 1},   {{-0.2f, 0.5f, 0}, 0.19f, 0},    // beside each edge
        {{0.5f, -0.2f, 0}, 0.21f, 1},   {{0.5f, -0.2f, 0}, 0.19f, 0},
        {{1.2f, 0.5f, 0}, 0.21f, 1},    {{1.2f, 0.5f, 0}, 0.19f, 0},
        {{0.5f, 1.2f, 0}, 0.21f, 1},    {{0.5f, 1.2f, 0}, 0.19f, 0},
        {{1.3f, 1.4f, 0.1f}, 0.52f, 1}, {{1.3f, 1.4f, 0.1f}, 0.5f, 0},   // beyond a corner, off the plane
    };
    for (const Case& c : cases) {
        EXPECT_EQ(physics_point_quad_within(c.point, p0, p1, p2, p3, c.limit), c.within)
            << c.point.x << "," << c.point.y << "," << c.point.z << " limit " << c.limit;
        // The other winding gives the same answers.
        EXPECT_EQ(physics_point_quad_within(c.point, p0, p3, p2, p1, c.limit), c.within)
            << c.point.x << "," << c.point.y << "," << c.point.z << " limit " << c.limit << " (reversed)";
    }
}

// The Minkowski face of two parallel segments is flat: a point far off it is not within reach.
TEST(PhysicsClosest, QuadFlattenedOntoASegmentHasNoInside) {
    const vec3 p0 = {0, 0, 0}, p1 = {2, 0, 0}, p2 = {3, 0, 0}, p3 = {1, 0, 0};
    EXPECT_FALSE(physics_point_quad_within({1.5f, 2, 0}, p0, p1, p2, p3, 1.0f));
    EXPECT_TRUE(physics_point_quad_within({1.5f, 0.9f, 0}, p0, p1, p2, p3, 1.0f));
    EXPECT_TRUE(physics_point_quad_within({3.6f, 0, 0.8f}, p0, p1, p2, p3, 1.0f));
}
