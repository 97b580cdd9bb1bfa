/*
 * Lofts rings of 2D points into tubes and revolves profiles around the y axis, then checks vertex
 * layout, uvs, normals, charts and winding. Most loft tests start from two_squares, which resets
 * the caller's rings and returns a description pointing at them, so changes to a ring must come
 * after that call and the rings must outlive the loft. The counts follow from one layout rule: a
 * closed ring repeats its first point as a seam column, so n points take n + 1 vertices.
 */
#include <math.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_loft.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

// The side is 2, so the perimeter is 8, the value the arc-length u reaches at the seam.
const vec2 kCentredSquare[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

// Puts one square at y = 0 and the other at y = 2. The result keeps the pointer to rings, not a
// copy.
PgLoftDesc two_squares(PgLoftRing rings[2], u32 open, u32 uv_mode) {
    for (u32 r = 0; r < 2; ++r) {
        rings[r] = PgLoftRing{};
        rings[r].points = kCentredSquare;
        rings[r].count = 4;
        rings[r].origin = {0, 2.f * (f32)r, 0};
    }
    PgLoftDesc d = {};
    d.rings = rings;
    d.ring_count = 2;
    d.open = open;
    d.uv_mode = uv_mode;
    return d;
}

TEST(PgLoft, TwoSquareRingsClosedAndOpen) {
    PgLoftRing rings[2];
    PgTestMesh m;
    PgLoftDesc d = two_squares(rings, 0, PG_LOFT_UV_ARC_LENGTH);
    pg_loft(m.get(), &d);
    // 4 points plus the seam make 5 columns, times 2 rings; 4 sides of 2 triangles make 8. The
    // upper ring therefore starts at vertex 5.
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 10u);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 8u);
    EXPECT_EQ(m->charts.count, 1u);
    EXPECT_FLOAT_EQ(m->uvs.data[4].x, 8.f);  // the seam column's u is the perimeter
    EXPECT_FLOAT_EQ(m->uvs.data[5].y, 2.f);  // the upper ring's v is the ring distance
    // The seam column shares one normal on both sides, pointing out of the tube.
    EXPECT_VEC3_NEAR(m->normals.data[0], m->normals.data[4].x, m->normals.data[4].y, m->normals.data[4].z, 1e-6f);
    EXPECT_LT(m->normals.data[0].x, 0.f);
    EXPECT_LT(m->normals.data[0].z, 0.f);

    PgTestMesh open;
    d = two_squares(rings, 1, PG_LOFT_UV_ARC_LENGTH);
    pg_loft(open.get(), &d);
    // Without the closing side there is no seam column: 4 columns in 2 rings, and 3 sides of 2
    // triangles.
    EXPECT_EQ(pg_mesh_vertex_count(open.get()), 8u);
    EXPECT_EQ(pg_mesh_triangle_count(open.get()), 6u);
}

TEST(PgLoft, NormalizedAndRadialTextureModes) {
    PgLoftRing rings[2];
    PgTestMesh m;
    PgLoftDesc d = two_squares(rings, 0, PG_LOFT_UV_NORMALIZED);
    pg_loft(m.get(), &d);
    EXPECT_EQ(m->uvs.data[0].y, 0.f);
    EXPECT_EQ(m->uvs.data[9].y, 1.f);
    EXPECT_EQ(m->uvs.data[4].x, 1.f);
    EXPECT_EQ(m->uvs.data[2].x, 0.5f);
    PgTestMesh r;
    d = two_squares(rings, 0, PG_LOFT_UV_RADIAL);
    // Set after two_squares, which would have cleared it. The ring at half scale gets half the v
    // of the full one.
    rings[1].scale = {0.5f, 0.5f};
    pg_loft(r.get(), &d);
    EXPECT_NEAR(r->uvs.data[0].y, 1.f, 1e-6f);
    EXPECT_NEAR(r->uvs.data[5].y, 0.5f, 1e-6f);
}

TEST(PgLoft, RingPointsFollowRotationAndScale) {
    PgLoftRing ring = {};
    const vec2 p[1] = {{1, 2}};
    ring.points = p;
    ring.count = 1;
    ring.origin = {0, 0, 5};
    ring.scale = {2, 3};
    vec3 out;
    // The scaled point is (2, 6). Without a rotation local x stays x and local y runs along z, so
    // z = 5 + 6 = 11.
    EXPECT_VEC3_NEAR(*pg_loft_ring_point(&out, &ring, 0), 2, 0, 11, 1e-6f);
    // A quarter turn about x, given unnormalised: local y goes to +z.
    ring.rotation = {2 * sinf(0.785398f), 0, 0, 2 * cosf(0.785398f)};
    EXPECT_VEC3_NEAR(*pg_loft_ring_normal(&out, &ring), 0, 0, 1, 1e-6f);
    // The turn takes the offset of 6 from +z to -y. The quaternion has length 2, so using it
    // without normalising would also scale the point.
    EXPECT_VEC3_NEAR(*pg_loft_ring_point(&out, &ring, 0), 2, -6, 5, 1e-5f);
}

TEST(PgLathe, CylinderProfileGetsFlatCapsAndEnclosesItsVolume) {
    const vec2 profile[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    PgTestMesh m;
    pg_lathe(m.get(), profile, 4, 16, PG_LOFT_UV_ARC_LENGTH);
    ASSERT_EQ(m->charts.count, 3u);
    // 17 columns in 2 rings. The flat first and last profile segments become caps in charts of
    // their own, so their normals are not blended with the side's.
    EXPECT_EQ(m->charts.data[0].vertex_count, 34u);
    const f32 normals[2] = {-1.f, 1.f};
    for (u32 c = 1; c < 3; ++c) {
        EXPECT_EQ(m->charts.data[c].vertex_count, 16u);
        for (u32 v = 0; v < 16; ++v)
            EXPECT_VEC3_NEAR(m->normals.data[m->charts.data[c].first_vertex + v], 0, normals[c - 1], 0, 1e-6f);
    }
    // 16 sides give 32 triangles, and a fan over a 16-gon gives 16 - 2 = 14 for each cap.
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 32u + 14u + 14u);
    // Outward winding everywhere: six times the 16-gon prism's volume.
    EXPECT_NEAR(pg_test_signed_volume6(m.get()), 6.0 * 8.0 * sin(2 * 3.14159265358979 / 16), 1e-4);
}

TEST(PgLathe, ConeEndsInAnApex) {
    const vec2 profile[3] = {{1, 0}, {0.5f, 0.5f}, {0, 1}};
    PgTestMesh m;
    // The last segment slants to the axis, so it ends in an apex and not in a flat cap.
    pg_lathe(m.get(), profile, 3, 8, PG_LOFT_UV_ARC_LENGTH);
    ASSERT_EQ(m->charts.count, 1u);  // no cap: the start stays open
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 9u * 3u);
    // The apex is a full row of 9 vertices at one point, numbers 18 to 26, so each column keeps
    // its own uv there.
    for (u32 j = 0; j < 9; ++j) {
        EXPECT_VEC3_NEAR(m->positions.data[18 + j], 0, 1, 0, 0);
        EXPECT_VEC3_NEAR(m->normals.data[18 + j], 0, 1, 0, 1e-6f);
    }
    // The band between the two rings gives 8 * 2 triangles; the apex fan adds one for each of the
    // 8 sides and comes last.
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 16u + 8u);
    // The apex fan faces up and out, like its normals.
    for (u32 t = 16; t < 24; ++t) EXPECT_GT(pg_test_face(m.get(), t).y, 0.f) << t;
}

TEST(PgLoft, StartApexTakesAVBelowTheFirstRing) {
    PgLoftRing rings[2];
    PgTestMesh m;
    PgLoftDesc d = two_squares(rings, 0, PG_LOFT_UV_ARC_LENGTH);
    d.apex_start = 1;
    d.apex_start_point = {0, -1, 0};
    d.cap_end = 1;
    pg_loft(m.get(), &d);
    // The apex row follows the 10 ring vertices. Its v is minus the slant distance from (0, -1, 0)
    // to a corner such as (-1, 0, -1), which is sqrt(1 + 1 + 1).
    EXPECT_NEAR(m->uvs.data[10].y, -sqrtf(3.f), 1e-5f);
    for (u32 t = 8; t < 12; ++t) EXPECT_LT(pg_test_face(m.get(), t).y, 0.f) << t;  // the start fan faces down
    EXPECT_VEC3_NEAR(m->normals.data[10], 0, -1, 0, 1e-6f);
    ASSERT_EQ(m->charts.count, 2u);
    EXPECT_EQ(m->charts.data[1].vertex_count, 4u);
    // Apex and cap close the tube, and a positive volume means its faces wind outward.
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
}

TEST(PgLathe, NearlyCollinear) {
    // The second segment bends by about 22 degrees here and by 45 degrees in the next check. Two
    // equal points give no direction and count as not collinear.
    EXPECT_TRUE(pg_points_nearly_collinear({0, 0}, {1, 0}, {2, 0.4f}));
    EXPECT_FALSE(pg_points_nearly_collinear({0, 0}, {1, 0}, {2, 1}));
    EXPECT_FALSE(pg_points_nearly_collinear({0, 0}, {0, 0}, {2, 0}));
}

TEST(PgLoftDeathTest, Preconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto flat = [] {
        PgTestMesh m;
        // Both ends lie on the axis, so at most one ring is left between them.
        const vec2 profile[3] = {{0, 0}, {0.001f, 1}, {0, 2}};
        pg_lathe(m.get(), profile, 3, 8, 0);
    };
    EXPECT_DEATH(flat(), PG_LATHE_MSG_TWO_RINGS);
    auto mismatch = [] {
        PgLoftRing rings[2];
        PgLoftDesc d = two_squares(rings, 0, 0);
        rings[1].count = 3;
        PgTestMesh m;
        pg_loft(m.get(), &d);
    };
    EXPECT_DEATH(mismatch(), PG_LOFT_MSG_SAME_COUNT);
    auto one = [] {
        PgLoftRing rings[2];
        PgLoftDesc d = two_squares(rings, 0, 0);
        // The array still holds two rings; only the count in the description is lowered.
        d.ring_count = 1;
        PgTestMesh m;
        pg_loft(m.get(), &d);
    };
    EXPECT_DEATH(one(), PG_LOFT_MSG_TWO_RINGS);
}

}  // namespace
