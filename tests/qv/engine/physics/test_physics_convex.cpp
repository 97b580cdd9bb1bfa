#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_convex.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

f32 len(vec3 v) { return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z); }
vec3 sub(vec3 a, vec3 b) { return vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace

TEST(ConvexSupport, SupportPointsAndTheirVertices) {
    const Collider b = physics_test_box({1, 0, 0}, {0.5f, 1, 2});
    ConvexSupport s;
    collider_support_local(&s, &b, {0, -1, 0});  // a zero component takes the positive half size
    physics_test_expect_vec(s.point, 1.5f, -1, 2);
    EXPECT_EQ(s.feature, 2u);
    collider_support_local(&s, &b, {-1, -1, -1});
    EXPECT_EQ(s.feature, 7u);
    for (u32 id = 0; id < 8; ++id) {
        const vec3 dir = {(id & 1) ? -1.0f : 1.0f, (id & 2) ? -1.0f : 1.0f, (id & 4) ? -1.0f : 1.0f};
        collider_support_local(&s, &b, dir);
        vec3 v;
        collider_vertex(&v, &b, s.feature);
        EXPECT_EQ(s.feature, id);
        physics_test_expect_vec(v, s.point.x, s.point.y, s.point.z);
    }
    Collider tri;
    collider_make_triangle(&tri, {1, 0, 0}, {1, 0, 1}, {0, 0, 0});
    collider_support_local(&s, &tri, {1, 0, 0});  // a tie between a and b: a wins
    EXPECT_EQ(s.feature, 0u);
    collider_support_local(&s, &tri, {0, 0, 1});
    EXPECT_EQ(s.feature, 1u);
    collider_support_local(&s, &tri, {-1, 0, 0});
    EXPECT_EQ(s.feature, 2u);
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 0.5f);
    collider_support_local(&s, &cap, {1, 0, 0});  // equal: point_a
    EXPECT_EQ(s.feature, 0u);
    collider_support_local(&s, &cap, {0, 1, 0});
    EXPECT_EQ(s.feature, 1u);
    vec3 v;
    collider_vertex(&v, &cap, 1);
    physics_test_expect_vec(v, 0, 1, 0);

    // Placed: the direction goes into the collider's frame and the point back out.
    const quat q = physics_test_axis_angle({0, 0, 1}, (f32)M_PI * 0.5f);
    collider_support(&s, &b, {1, 0, 0}, {0, 0, 10}, q);  // world +x is local -y
    EXPECT_EQ(s.feature, 2u);                            // local (+x, -y, +z)
    physics_test_expect_vec(s.point, 1, 1.5f, 12);
    ConvexVertex w;
    minkowski_support(&w, &cap, &b, {0, 1, 0}, {0, 0, 10}, q);
    EXPECT_EQ(w.id, (1u << 16) | 1u);  // B is asked for -d: world -y is local -x
    Collider none = {};
    none.type = ColliderType_Terrain;
    collider_support_local(&s, &none, {1, 1, 1});
    physics_test_expect_vec(s.point, 0, 0, 0);

    vec3 perp;
    for (const vec3 axis : {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}, vec3{0.3f, -0.4f, 0.866f}}) {
        physics_any_perpendicular(&perp, axis);
        EXPECT_NEAR(perp.x * axis.x + perp.y * axis.y + perp.z * axis.z, 0.0f, 1e-6f);
        EXPECT_NEAR(len(perp), 1.0f, 1e-6f);
    }
}

TEST(ConvexDistance, SeparatedAndOverlappingBoxes) {
    const Collider unit = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    ConvexDistanceResult r;
    convex_distance(&r, &unit, &unit, {2, 0, 0}, kId);
    EXPECT_NEAR(r.distance, 1.0f, 1e-5f);
    physics_test_expect_vec(r.normal, -1, 0, 0);
    EXPECT_NEAR(r.point_a.x, 0.5f, 1e-5f);
    EXPECT_NEAR(r.point_b.x, 1.5f, 1e-5f);

    TestLaneScope lane;
    convex_distance(&r, &unit, &unit, {0.9f, 0, 0}, kId);
    EXPECT_NEAR(r.distance, -0.1f, 1e-4f);
    physics_test_expect_vec(r.normal, -1, 0, 0, 1e-4f);
    EXPECT_NEAR(r.point_a.x, 0.5f, 1e-4f);  // the face of A inside B
    EXPECT_NEAR(r.point_b.x, 0.4f, 1e-4f);

    // Turned 45 degrees about z: a corner of B towards A's face.
    convex_distance(&r, &unit, &unit, {2, 0, 0}, physics_test_axis_angle({0, 0, 1}, (f32)M_PI * 0.25f));
    EXPECT_NEAR(r.distance, 1.5f - sqrtf(0.5f), 1e-4f);
    physics_test_expect_vec(r.normal, -1, 0, 0, 1e-4f);
}

TEST(ConvexDistance, SphereCores) {
    TestLaneScope lane;
    const Collider a = physics_test_sphere({0, 0, 0}, 0.5f), b = physics_test_sphere({0, 0, 0}, 0.25f);
    ConvexDistanceResult r;
    convex_distance(&r, &a, &b, {0, 0, 0}, kId);  // coincident cores
    EXPECT_FLOAT_EQ(r.distance, -0.75f);
    physics_test_expect_vec(r.normal, 1, 0, 0);
    convex_distance(&r, &a, &b, {-0.00002f, 0, 0}, kId);  // 0.00002 apart: separated at once
    EXPECT_NEAR(r.distance, 0.00002f - 0.75f, 1e-6f);
    physics_test_expect_vec(r.normal, 1, 0, 0);  // from B's centre to A's
    convex_distance(&r, &a, &b, {0, 3, 4}, kId);
    EXPECT_NEAR(r.distance, 5.0f - 0.75f, 1e-5f);
    physics_test_expect_vec(r.normal, 0, -0.6f, -0.8f);
    physics_test_expect_vec(r.point_a, 0, 0.3f, 0.4f);
    physics_test_expect_vec(r.point_b, 0, 3 - 0.15f, 4 - 0.2f);
}

TEST(ConvexDistance, CapsuleOverATriangle) {
    Collider tri;
    collider_make_triangle(&tri, {-2, 0, -2}, {2, 0, -2}, {0, 0, 2});
    const Collider cap = physics_test_capsule({-0.5f, 0, 0}, {0.5f, 0, 0}, 0.5f);
    ConvexDistanceResult r;
    convex_distance(&r, &cap, &tri, {0, -0.25f, 0}, kId);  // the triangle 0.25 below the segment
    EXPECT_NEAR(r.distance, -0.25f, 1e-5f);
    physics_test_expect_vec(r.normal, 0, 1, 0, 1e-5f);
    EXPECT_NEAR(r.point_a.y, -0.5f, 1e-5f);
    EXPECT_NEAR(r.point_b.y, -0.25f, 1e-5f);
}

TEST(ConvexDistance, AgreesWithClosedFormsOnRandomPairs) {
    TestLaneScope lane;
    PhysicsTestRng rng{12345};
    for (i32 k = 0; k < 3000; ++k) {
        // A turned box against a sphere core: the point-box kernel in the box's frame.
        const Collider b = physics_test_box({0, 0, 0}, {rng.next(0.2f, 2), rng.next(0.2f, 2), rng.next(0.2f, 2)});
        const f32 radius = rng.next(0.0f, 0.5f);
        const Collider s = physics_test_sphere({0, 0, 0}, radius);
        const vec3 centre = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
        ConvexDistanceResult r;
        convex_distance(&r, &b, &s, centre, physics_test_axis_angle({0, 1, 0}, rng.next(0, 6)));
        ColliderContact c;
        physics_point_box_closest(centre, &b.box, &c);
        EXPECT_NEAR(r.distance, c.distance - radius, 2e-3f) << "box/sphere " << k;
        EXPECT_NEAR(len(r.normal), 1.0f, 1e-4f);

        // Two capsules, separated: the segments' closest points.
        const Collider ca = physics_test_capsule({rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)},
                                    {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)}, 0.1f);
        const Collider cb = physics_test_capsule({rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)},
                                    {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)}, 0.2f);
        const vec3 offset = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
        vec3 p, q;
        const vec3 b0 = {cb.capsule.point_a.x + offset.x, cb.capsule.point_a.y + offset.y,
                         cb.capsule.point_a.z + offset.z};
        const vec3 b1 = {cb.capsule.point_b.x + offset.x, cb.capsule.point_b.y + offset.y,
                         cb.capsule.point_b.z + offset.z};
        physics_segments_closest_points(ca.capsule.point_a, ca.capsule.point_b, b0, b1, &p, &q);
        const f32 core = len(sub(q, p));
        if (core < 1e-3f) continue;  // crossing cores: no closed form here
        convex_distance(&r, &ca, &cb, offset, kId);
        EXPECT_NEAR(r.distance, core - 0.3f, 2e-3f) << "capsules " << k;
    }
}

TEST(ConvexDistance, PenetrationOfTurnedBoxes) {
    TestLaneScope lane;
    const Collider a = physics_test_box({0, 0, 0}, {1, 1, 1});
    const Collider b = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    for (f32 angle : {0.1f, 0.5f, 1.0f}) {
        ConvexDistanceResult r;
        // B's lowest corner or edge dips 0.1 into A's top face.
        const quat q = physics_test_axis_angle({1, 0, 0}, angle);
        vec3 e;
        physics_rotated_extents(&e, {0.5f, 0.5f, 0.5f}, q);
        convex_distance(&r, &a, &b, {0, 1 + e.y - 0.1f, 0}, q);
        EXPECT_NEAR(r.distance, -0.1f, 2e-3f) << angle;
        physics_test_expect_vec(r.normal, 0, -1, 0, 1e-2f);
    }
}

TEST(PhysicsSimplex, UpdateCases) {
    PhysicsSimplex s = {};
    // A segment whose origin projection lies beyond its newer point collapses to that point.
    s.v[0] = {{3, 1, 0}, 1};
    s.v[1] = {{2, 1, 0}, 2};
    s.count = 2;
    physics_simplex_update(&s);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.v[0].id, 2u);
    physics_test_expect_vec(s.d, 2, 1, 0);
    EXPECT_FLOAT_EQ(s.dy, 5.0f);
    // A segment the origin projects onto: d is |e|^2 times the nearest point of its line.
    s.v[0] = {{-1, 1, 0}, 1};
    s.v[1] = {{1, 1, 0}, 2};
    s.count = 2;
    physics_simplex_update(&s);
    EXPECT_EQ(s.count, 2);
    physics_test_expect_vec(s.d, 0, 4, 0);
    EXPECT_FLOAT_EQ(s.dy, 4.0f);
    // A triangle over the origin: d is its normal towards it, dy >= 0.
    s.v[0] = {{-1, -1, 1}, 1};
    s.v[1] = {{1, -1, 1}, 2};
    s.v[2] = {{0, 1, 1}, 3};
    s.count = 3;
    physics_simplex_update(&s);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.v[2].id, 3u);
    EXPECT_GT(s.d.z, 0.0f);
    EXPECT_NEAR(s.d.x, 0.0f, 1e-6f);
    EXPECT_GE(s.dy, 0.0f);
    // Grown to a tetrahedron that holds the origin: a zero direction, four vertices.
    s.v[3] = {{0, 0, -1}, 4};
    s.count = 4;
    const f32 dy = s.dy;
    physics_simplex_update(&s);
    EXPECT_EQ(s.count, 4);
    physics_test_expect_vec(s.d, 0, 0, 0);
    EXPECT_EQ(s.dy, dy);
    // The same tetrahedron moved off the origin: cut to a face.
    for (i32 k = 0; k < 4; ++k) s.v[k].point.z += 5;
    physics_simplex_update(&s);
    EXPECT_LT(s.count, 4);
    EXPECT_EQ(s.v[s.count - 1].id, 4u);  // the newest vertex is kept
}

TEST(PhysicsSimplex, TetrahedronKeepsTheFaceTheOriginIsOutsideOf) {
    // Met inside a box against a sphere core: the origin lies outside face (P0, P2, P3) only, and
    // just beyond its edge P2P3. Keeping any face without P0 or P2 here makes the search cycle.
    PhysicsSimplex s = {};
    s.v[0] = {{-1.97261f, -2.39483f, -0.14987f}, 0x70000};
    s.v[1] = {{1.56001f, 0.33779f, 2.45119f}, 0x00000};
    s.v[2] = {{1.56001f, 0.33779f, -0.14987f}, 0x40000};
    s.v[3] = {{-1.97261f, 0.33779f, 2.45119f}, 0x10000};
    s.count = 4;
    physics_simplex_update(&s);
    ASSERT_GE(s.count, 1);
    ASSERT_LE(s.count, 3);
    for (i32 k = 0; k < s.count; ++k) EXPECT_NE(s.v[k].id, 0u) << k;  // P1 is gone
    EXPECT_EQ(s.v[s.count - 1].id, 0x10000u);
    // The next support in -d is a vertex off that face, so the search moves on.
    EXPECT_GT(s.dy, 0.0f);
}

TEST(PhysicsSimplex, Weights) {
    PhysicsSimplex s = {};
    f32 w[4];
    s.v[0].point = {0, 0, 0};
    s.v[1].point = {4, 0, 0};
    s.v[2].point = {0, 4, 0};
    s.v[3].point = {0, 0, 4};
    s.count = 1;
    physics_simplex_weights(w, &s, {1, 1, 1});
    EXPECT_EQ(w[0], 1.0f);
    s.count = 2;
    physics_simplex_weights(w, &s, {1, 0, 0});
    EXPECT_FLOAT_EQ(w[0], 0.75f);
    EXPECT_FLOAT_EQ(w[1], 0.25f);
    s.count = 3;
    physics_simplex_weights(w, &s, {1, 1, 0});
    EXPECT_FLOAT_EQ(w[0], 0.5f);
    EXPECT_FLOAT_EQ(w[1], 0.25f);
    EXPECT_FLOAT_EQ(w[2], 0.25f);
    s.count = 4;
    physics_simplex_weights(w, &s, {1, 1, 1});
    EXPECT_FLOAT_EQ(w[0], 0.25f);
    EXPECT_FLOAT_EQ(w[1], 0.25f);
    EXPECT_FLOAT_EQ(w[2], 0.25f);
    EXPECT_FLOAT_EQ(w[3], 0.25f);
    s.v[1].point = s.v[0].point;  // degenerate edge
    s.count = 2;
    physics_simplex_weights(w, &s, {1, 0, 0});
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 0.0f);
}

namespace {

// Separating-axis measure of two boxes (A unrotated at the origin, B placed): the largest
// separation over the 15 candidate axes. Positive: separated by at least that much; negative: its
// magnitude is the penetration depth (the smallest overlap over the axes).
f32 box_box_sat(vec3 ha, vec3 hb, vec3 pos, quat rot) {
    vec3 bx, by, bz;
    physics_quat_rotate(&bx, {1, 0, 0}, rot);
    physics_quat_rotate(&by, {0, 1, 0}, rot);
    physics_quat_rotate(&bz, {0, 0, 1}, rot);
    const vec3 axes_a[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const vec3 axes_b[3] = {bx, by, bz};
    auto dot = [](vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto cross = [](vec3 a, vec3 b) {
        return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    f32 best = -INFINITY;
    auto test = [&](vec3 axis) {
        const f32 l = len(axis);
        if (l < 1e-4f) return;
        axis = {axis.x / l, axis.y / l, axis.z / l};
        const f32 ra = fabsf(axis.x) * ha.x + fabsf(axis.y) * ha.y + fabsf(axis.z) * ha.z;
        const f32 rb = fabsf(dot(axis, bx)) * hb.x + fabsf(dot(axis, by)) * hb.y + fabsf(dot(axis, bz)) * hb.z;
        best = fmaxf(best, fabsf(dot(axis, pos)) - ra - rb);
    };
    for (const vec3& a : axes_a) test(a);
    for (const vec3& b : axes_b) test(b);
    for (const vec3& a : axes_a)
        for (const vec3& b : axes_b) test(cross(a, b));
    return best;
}

}  // namespace

TEST(ConvexDistance, TurnedBoxPairsAgreeWithSeparatingAxes) {
    TestLaneScope lane;
    PhysicsTestRng rng{777};
    i32 overlapping = 0;
    for (i32 k = 0; k < 3000; ++k) {
        const vec3 ha = {rng.next(0.2f, 1.5f), rng.next(0.2f, 1.5f), rng.next(0.2f, 1.5f)};
        const vec3 hb = {rng.next(0.2f, 1.5f), rng.next(0.2f, 1.5f), rng.next(0.2f, 1.5f)};
        const vec3 pos = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
        vec3 axis = {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)};
        const f32 l = len(axis);
        if (l < 1e-3f) continue;
        axis = {axis.x / l, axis.y / l, axis.z / l};
        const quat rot = physics_test_axis_angle(axis, rng.next(0, 6.28f));
        const Collider a = physics_test_box({0, 0, 0}, ha), b = physics_test_box({0, 0, 0}, hb);
        ConvexDistanceResult r;
        convex_distance(&r, &a, &b, pos, rot);
        const f32 sat = box_box_sat(ha, hb, pos, rot);
        if (sat < 0.0f) {
            ++overlapping;
            EXPECT_NEAR(r.distance, sat, 2e-3f) << "overlap " << k;
        } else {
            // Separated: the true distance is at least the separating-axis gap.
            EXPECT_GE(r.distance, sat - 1e-3f) << "separated " << k;
            EXPECT_GT(r.distance, 0.0f) << "separated " << k;
        }
        EXPECT_NEAR(len(r.normal), 1.0f, 1e-3f) << k;
    }
    EXPECT_GT(overlapping, 300);
}

namespace {

struct Poly {
    std::vector<vec3> verts, normals, edges;
};

vec3 place(vec3 p, vec3 pos, quat rot) {
    vec3 out;
    physics_transform_point(&out, p, pos, rot, 1.0f);
    return out;
}

// The separating-axis measure of two convex polytopes given by vertices, face normals and edge
// directions (see box_box_sat).
f32 poly_sat(const Poly& a, const Poly& b) {
    auto dot = [](vec3 u, vec3 v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    auto cross = [](vec3 u, vec3 v) {
        return vec3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    };
    f32 best = -INFINITY;
    auto test = [&](vec3 axis) {
        const f32 l = len(axis);
        if (l < 1e-4f) return;
        axis = {axis.x / l, axis.y / l, axis.z / l};
        f32 amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
        for (const vec3& v : a.verts) amin = fminf(amin, dot(v, axis)), amax = fmaxf(amax, dot(v, axis));
        for (const vec3& v : b.verts) bmin = fminf(bmin, dot(v, axis)), bmax = fmaxf(bmax, dot(v, axis));
        best = fmaxf(best, fmaxf(bmin - amax, amin - bmax));
    };
    for (const vec3& n : a.normals) test(n);
    for (const vec3& n : b.normals) test(n);
    for (const vec3& e : a.edges)
        for (const vec3& f : b.edges) test(cross(e, f));
    return best;
}

}  // namespace

TEST(ConvexDistance, TrianglesAgainstTurnedBoxesAgreeWithSeparatingAxes) {
    TestLaneScope lane;
    PhysicsTestRng rng{4242};
    i32 overlapping = 0;
    for (i32 k = 0; k < 3000; ++k) {
        const vec3 p0 = {rng.next(-1.5f, 1.5f), rng.next(-1.5f, 1.5f), rng.next(-1.5f, 1.5f)};
        const vec3 p1 = {rng.next(-1.5f, 1.5f), rng.next(-1.5f, 1.5f), rng.next(-1.5f, 1.5f)};
        const vec3 p2 = {rng.next(-1.5f, 1.5f), rng.next(-1.5f, 1.5f), rng.next(-1.5f, 1.5f)};
        const vec3 n = {(p1.y - p0.y) * (p2.z - p0.z) - (p1.z - p0.z) * (p2.y - p0.y),
                        (p1.z - p0.z) * (p2.x - p0.x) - (p1.x - p0.x) * (p2.z - p0.z),
                        (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x)};
        if (len(n) < 0.05f) continue;  // sliver triangles: the axes test gets unreliable
        const vec3 hb = {rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f)};
        const vec3 pos = {rng.next(-2.5f, 2.5f), rng.next(-2.5f, 2.5f), rng.next(-2.5f, 2.5f)};
        const quat rot = physics_test_axis_angle({0.48f, 0.6f, 0.64f}, rng.next(0, 6.28f));
        Collider tri;
        collider_make_triangle(&tri, p0, p1, p2);
        const Collider b = physics_test_box({0, 0, 0}, hb);
        for (i32 order = 0; order < 2; ++order) {
            Poly pt, pb;
            pt.verts = {p0, p1, p2};
            pt.normals = {n};
            pt.edges = {sub(p1, p0), sub(p2, p1), sub(p0, p2)};
            for (i32 c = 0; c < 8; ++c)
                pb.verts.push_back(place({(c & 1) ? -hb.x : hb.x, (c & 2) ? -hb.y : hb.y, (c & 4) ? -hb.z : hb.z},
                                         pos, rot));
            for (const vec3 ax : {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}}) {
                vec3 w;
                physics_quat_rotate(&w, ax, rot);
                pb.normals.push_back(w);
                pb.edges.push_back(w);
            }
            ConvexDistanceResult r;
            if (order == 0) {
                convex_distance(&r, &tri, &b, pos, rot);  // the triangle as A
            } else {
                // The box as A: the triangle carried into the box's frame.
                Collider local;
                vec3 q0, q1, q2;
                physics_inverse_transform_point(&q0, p0, pos, rot, 1.0f);
                physics_inverse_transform_point(&q1, p1, pos, rot, 1.0f);
                physics_inverse_transform_point(&q2, p2, pos, rot, 1.0f);
                collider_make_triangle(&local, q0, q1, q2);
                convex_distance(&r, &b, &local, {0, 0, 0}, {0, 0, 0, 1});
            }
            const f32 sat = poly_sat(pt, pb);
            if (sat < 0.0f) {
                overlapping += order == 0;
                EXPECT_NEAR(r.distance, sat, 3e-3f) << "overlap " << k << " order " << order;
            } else {
                EXPECT_GE(r.distance, sat - 1e-3f) << "separated " << k << " order " << order;
                EXPECT_GT(r.distance, 0.0f) << "separated " << k << " order " << order;
            }
        }
    }
    EXPECT_GT(overlapping, 200);
}

TEST(ConvexDistance, TouchingAndFlatDifferences) {
    TestLaneScope lane;
    ConvexDistanceResult r;
    // Boxes face to face: no gap, no depth.
    const Collider unit = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    convex_distance(&r, &unit, &unit, {1, 0.25f, 0}, {0, 0, 0, 1});
    EXPECT_NEAR(r.distance, 0.0f, 1e-4f);
    EXPECT_NEAR(fabsf(r.normal.x), 1.0f, 1e-3f);
    // Crossing capsule cores: a flat difference, the cores meet.
    const Collider a = physics_test_capsule({-1, 0, 0}, {1, 0, 0}, 0.1f);
    const Collider b = physics_test_capsule({0, 0, -1}, {0, 0, 1}, 0.2f);
    convex_distance(&r, &a, &b, {0, 0, 0}, {0, 0, 0, 1});
    EXPECT_NEAR(r.distance, -0.3f, 1e-4f);
    EXPECT_NEAR(len(r.normal), 1.0f, 1e-4f);
    // Coplanar overlapping triangles.
    Collider t1, t2;
    collider_make_triangle(&t1, {0, 0, 0}, {2, 0, 0}, {0, 0, 2});
    collider_make_triangle(&t2, {0.5f, 0, 0.5f}, {2.5f, 0, 0.5f}, {0.5f, 0, 2.5f});
    convex_distance(&r, &t1, &t2, {0, 0, 0}, {0, 0, 0, 1});
    EXPECT_NEAR(r.distance, 0.0f, 1e-4f);
    EXPECT_FALSE(isnan(r.point_a.x) || isnan(r.point_b.x) || isnan(r.normal.x));
}
