/*
 * Checks the outline extruder through the meshes it builds and the messages it logs. Most tests
 * fill a descriptor with extrude_desc, extrude into a new mesh and read its charts, which come in
 * a fixed order: two caps, then the wall bands of the outline, then those of the holes. Signed
 * volume, six times the real one, shows that a solid is closed and faces outward. Broken input is
 * checked through a log capture that must exist before the extrude call.
 */
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_extrude.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

const vec2 kUnitSquare[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// The descriptor stores the pointer to the points and does not copy them, so the array must
// outlive it. Fields not set here stay zero, which leaves them to the defaults.
PgExtrudeDesc extrude_desc(const vec2* pts, u32 n, f32 depth, f32 bevel = 0.f) {
    PgExtrudeDesc d = {};
    d.outline = {pts, n};
    d.depth = depth;
    d.bevel = bevel;
    return d;
}

TEST(PgExtrude, UnitSquareInEitherOrientation) {
    for (bool ccw : {true, false}) {
        SCOPED_TRACE(ccw);
        // The reversal works in place, so it is done on a copy of the constant square.
        std::vector<vec2> sq(kUnitSquare, kUnitSquare + 4);
        if (!ccw) pg_outline_reverse(sq.data(), 4);
        PgTestMesh m;
        const PgExtrudeDesc d = extrude_desc(sq.data(), 4, 1.f);
        pg_extrude(m.get(), &d);
        // Four vertices per cap and four per side: 4 + 4 + 16 = 24. Triangles are 2 + 2 + 8 = 12.
        EXPECT_EQ(pg_mesh_vertex_count(m.get()), 24u);
        EXPECT_EQ(pg_mesh_triangle_count(m.get()), 12u);
        ASSERT_EQ(m->charts.count, 3u);
        EXPECT_EQ(m->charts.data[2].vertex_count, 16u);  // every corner a crease
        // A closed solid wound outward: six times its volume.
        EXPECT_NEAR(pg_test_signed_volume6(m.get()), 6.0, 1e-5);
        // Every triangle's face normal agrees with its vertices' normals.
        for (u32 t = 0; t < pg_mesh_triangle_count(m.get()); ++t) {
            const vec3 f = pg_test_face(m.get(), t), n = m->normals.data[m->indices.data[t * 3]];
            EXPECT_GT(f.x * n.x + f.y * n.y + f.z * n.z, 0.f) << t;
        }
        const aabb b = pg_mesh_bounds(m.get());
        EXPECT_VEC3_NEAR(b.min, 0, 0, 0, 0);
        EXPECT_VEC3_NEAR(b.max, 1, 1, 1, 0);
    }
}

TEST(PgExtrude, CircleWallsAreSmoothWithTwoVerticesPerPoint) {
    vec2 circle[32];
    pg_outline_circle(circle, {0, 0}, 1.f, 32);
    PgTestMesh m;
    const PgExtrudeDesc d = extrude_desc(circle, 32, 0.5f);
    pg_extrude(m.get(), &d);
    ASSERT_EQ(m->charts.count, 3u);
    // Neighbouring walls turn by 360 / 32 = 11.25 degrees, below the default smooth angle of 40,
    // so they share vertices: 32 points * 2 = 64. The square's 90 degree corners are above it and
    // get split.
    EXPECT_EQ(m->charts.data[2].vertex_count, 64u);
    // The wall's u runs along the contour from its first point; the closing edge reuses it.
    const u32 w = m->charts.data[2].first_vertex;
    EXPECT_EQ(m->uvs.data[w].x, 0.f);
    // Vertices come in top and bottom pairs, so offset 62 is the top of point 31. It lies 31
    // chords of 2 * sin(pi / 32) along the contour, about 6.077.
    EXPECT_NEAR(m->uvs.data[w + 62].x, 31 * 2 * sinf(3.14159265f / 32), 1e-4f);
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
}

TEST(PgExtrude, SquareWithAHoleHasHoleWallsFacingItsCentre) {
    const vec2 hole_pts[4] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    const vec2 outer[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const PgContour hole = {hole_pts, 4};
    PgExtrudeDesc d = extrude_desc(outer, 4, 1.f);
    d.holes = &hole;
    d.num_holes = 1;
    PgTestMesh m;
    pg_extrude(m.get(), &d);
    ASSERT_EQ(m->charts.count, 4u);  // two caps, two wall bands
    // Each cap has 8 points + 2 - 2 = 8 triangles; the outer and hole walls add 8 each.
    EXPECT_EQ(m->indices.count / 3, 8u + 8u + 8u + 8u);
    EXPECT_NEAR(pg_test_signed_volume6(m.get()), 6.0 * 12.0, 1e-4);
    const PgChart hw = m->charts.data[3];
    for (u32 v = hw.first_vertex; v < hw.first_vertex + hw.vertex_count; ++v) {
        const vec3 p = m->positions.data[v], n = m->normals.data[v];
        // The dot product of the offset from the hole's centre (2, 2) with the normal is negative
        // when the wall faces the opening. On the wall at x = 1 the normal is (1, 0), which gives
        // -1.
        EXPECT_LT((p.x - 2) * n.x + (p.y - 2) * n.y, 0.f) << v;
    }
    // Bevelled, the caps grow by the bevel around the outline and into the hole, and the solid
    // stays closed and outward: its volume lies between the plain one and the grown caps'.
    PgTestMesh bev;
    d.bevel = 0.1f;
    pg_extrude(bev.get(), &d);
    // Two caps, then three bands (bevel, wall, bevel) for each of the two contours.
    ASSERT_EQ(bev->charts.count, 2u + 6u);
    const double v6 = pg_test_signed_volume6(bev.get());
    EXPECT_GT(v6, 6.0 * 12.0);
    // The grown caps measure 4.2 outside and 1.8 across the hole, an area of 17.64 - 3.24 = 14.4.
    // The sixfold volume must therefore lie between 72 and 86.4.
    EXPECT_LT(v6, 6.0 * (4.2 * 4.2 - 1.8 * 1.8));
    const vec3 hole_cap = bev->positions.data[4];  // the hole's first cleaned point, on the top cap
    EXPECT_NEAR(hole_cap.x, 1.1f, 1e-5f);
    EXPECT_NEAR(hole_cap.y, 1.1f, 1e-5f);
}

TEST(PgExtrude, BevelBandsSlopeFromTheCapsToTheWall) {
    PgTestMesh m;
    const PgExtrudeDesc d = extrude_desc(kUnitSquare, 4, 1.f, 0.1f);
    pg_extrude(m.get(), &d);
    ASSERT_EQ(m->charts.count, 5u);
    // Slant length of a bevel that goes 0.1 out and 0.1 down, about 0.1414. The v coordinate
    // follows the surface, so it runs 0, 0.1414, 0.9414 and 1.0828 down the three bands.
    const f32 s = sqrtf(0.02f);
    struct Band {
        f32 z_top, z_bottom, v_top, v_bottom;
    } bands[3] = {{1.f, 0.9f, 0.f, s}, {0.9f, 0.1f, s, s + 0.8f}, {0.1f, 0.f, s + 0.8f, 2 * s + 0.8f}};
    for (u32 b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        // Charts 0 and 1 are the caps, so the bands start at chart 2. In each band the first
        // vertex is on the upper edge and the next one directly below it.
        const u32 first = m->charts.data[2 + b].first_vertex;
        EXPECT_NEAR(m->positions.data[first].z, bands[b].z_top, 1e-6f);
        EXPECT_NEAR(m->positions.data[first + 1].z, bands[b].z_bottom, 1e-6f);
        EXPECT_NEAR(m->uvs.data[first].y, bands[b].v_top, 1e-5f);
        EXPECT_NEAR(m->uvs.data[first + 1].y, bands[b].v_bottom, 1e-5f);
    }
    EXPECT_NEAR(m->uvs.data[m->charts.data[4].first_vertex + 1].y, 1.0828f, 1e-4f);
    // The caps are the cross-section grown by the bevel.
    const aabb bb = pg_mesh_bounds(m.get());
    EXPECT_NEAR(bb.min.x, -0.1f, 1e-6f);
    EXPECT_NEAR(bb.max.y, 1.1f, 1e-6f);
    // A bevel as deep as the shape leaves a wall of 0.001.
    PgTestMesh thin;
    const PgExtrudeDesc t = extrude_desc(kUnitSquare, 4, 0.1f, 0.1f);
    pg_extrude(thin.get(), &t);
    const u32 wall = thin->charts.data[3].first_vertex;
    // The lower bevel fills z = 0 to 0.1 and the wall starts there. Its top at 0.101 is already
    // above the requested depth of 0.1.
    EXPECT_NEAR(thin->positions.data[wall].z, 0.101f, 1e-6f);
    EXPECT_NEAR(thin->positions.data[wall + 1].z, 0.1f, 1e-6f);
}

TEST(PgExtrude, SelfIntersectingOutlineSkipsTheShape) {
    // The first edge, (0,0) to (1,1), crosses the third, (1,0) to (0,1), at (0.5, 0.5).
    const vec2 bowtie[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    PgTestMesh m;
    TestLogCapture log;
    const PgExtrudeDesc d = extrude_desc(bowtie, 4, 1.f);
    pg_extrude(m.get(), &d);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 0u);
    EXPECT_EQ(m->charts.count, 0u);
    EXPECT_EQ(log.count(), 2u);
    // Contours are numbered with the outline as 0, so the first hole is 1 in the test below. A
    // crossed outline logs this warning and then the error that drops the whole shape.
    EXPECT_TRUE(log.has(LOG_WARN, "procgen", qv_test_msg(PG_EXTRUDE_MSG_CONTOUR_SELF_INTERSECTS, 0u)));
    EXPECT_TRUE(log.has(LOG_ERROR, "procgen", PG_EXTRUDE_MSG_OUTLINE_SELF_INTERSECTS));
}

TEST(PgExtrude, BrokenHolesAreDroppedWithAWarning) {
    const vec2 outer[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const vec2 above[4] = {{1, 6}, {2, 6}, {2, 7}, {1, 7}};
    const vec2 crossed[4] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}};
    struct Case {
        const vec2* pts;
        const char* warn;
    } cases[] = {{above, PG_EXTRUDE_MSG_UNBRIDGED}, {crossed, qv_test_msg(PG_EXTRUDE_MSG_CONTOUR_SELF_INTERSECTS, 1u)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warn);
        const PgContour hole = {c.pts, 4};
        PgExtrudeDesc d = extrude_desc(outer, 4, 1.f);
        d.holes = &hole;
        d.num_holes = 1;
        PgTestMesh m;
        TestLogCapture log;
        pg_extrude(m.get(), &d);
        EXPECT_EQ(log.only(LOG_WARN, "procgen"), std::string(c.warn));
        // Solid caps (the hole's points get unreferenced cap vertices) and no hole wall.
        EXPECT_EQ(m->charts.count, 3u);
        EXPECT_EQ(pg_mesh_triangle_count(m.get()), 2u + 2u + 8u);
        // The full 4 x 4 x 1 block: a dropped hole must take nothing from the volume.
        EXPECT_NEAR(pg_test_signed_volume6(m.get()), 6.0 * 16.0, 1e-4);
    }
}

TEST(PgExtrude, EmptyHolesAreSkipped) {
    const vec2 outer[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const vec2 dot[3] = {{1, 1}, {1, 1}, {1, 1}};
    // One hole has no points at all; the other has three equal ones that clean down to nothing.
    // Neither is worth a message.
    const PgContour holes[2] = {{nullptr, 0}, {dot, 3}};
    PgExtrudeDesc d = extrude_desc(outer, 4, 1.f);
    d.holes = holes;
    d.num_holes = 2;
    PgTestMesh m;
    TestLogCapture log;
    pg_extrude(m.get(), &d);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(m->charts.count, 3u);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 12u);
    // An outline that cleans to nothing skips the shape.
    PgTestMesh none;
    const PgExtrudeDesc flat = extrude_desc(dot, 3, 1.f);
    pg_extrude(none.get(), &flat);
    EXPECT_EQ(pg_mesh_vertex_count(none.get()), 0u);
    // The capture is still the one from above, so finding a single warning also relies on the
    // empty holes having logged nothing.
    EXPECT_EQ(log.only(LOG_WARN, "procgen"), std::string(PG_EXTRUDE_MSG_NO_EXTENT));
}

TEST(PgExtrude, DescDefaults) {
    PgExtrudeDesc d = extrude_desc(kUnitSquare, 4, 1.f, -1.f);
    const PgExtrudeDesc r = pg_extrude_desc_defaults(&d);
    // The helper leaves the smooth angle at zero, which is replaced by 40, while the negative
    // bevel is raised to 0.
    EXPECT_EQ(r.smooth_angle, 40.f);
    EXPECT_EQ(r.bevel, 0.f);
    EXPECT_EQ(r.depth, 1.f);
    // A negative bevel builds the plain solid.
    PgTestMesh m;
    pg_extrude(m.get(), &d);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 24u);
}

TEST(PgExtrudeDeathTest, ShortOutline) {
    // The threadsafe style runs the test binary again for the death check instead of continuing in
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        PgTestMesh m;
        // Two points are one short of the minimum; the array has four, so it is the count that
        // triggers the failure.
        const PgExtrudeDesc d = extrude_desc(kUnitSquare, 2, 1.f);
        pg_extrude(m.get(), &d);
    };
    EXPECT_DEATH(run(), "pg_extrude: outline needs 3\\+ points");  // the message, with its + escaped
}

}  // namespace
