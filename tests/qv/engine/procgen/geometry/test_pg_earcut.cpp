/*
 * Checks polygon triangulation and shape extrusion by properties of their output rather than by
 * stored index lists. The triangulation tests build point rings with square and star, lay holes
 * end to end after the outline with their start indices, and run them through earcut; expect_valid
 * then compares winding, total area and edge use with the input. The extrusion tests build shapes
 * from the fixture's arena, extrude them into a mesh and compare counts, z range and signed volume
 * with hand-worked figures. The last test feeds single corners to the bevel vector function.
 */
#include <math.h>

#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_earcut.h"
#include "qv/src/engine/procgen/geometry/pg_shape_extrude.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

// The index buffer is longer than the result, so just the first 3 * triangles entries are
// meaningful.
struct Triangulated {
    std::vector<u32> indices;
    u32 triangles;
};

Triangulated earcut(const std::vector<PgVec2d>& pts, const std::vector<u32>& starts) {
    TestLaneScope lane;
    Triangulated t;
    // A ring set of n points and h holes needs up to n + 2h - 2 triangles, or 3n + 6h - 6 indices,
    // so this leaves six to spare. The fill value is no valid point index, so slots left unwritten
    // can't pass for real corners.
    t.indices.assign(3 * pts.size() + 6 * starts.size(), 0xFFFFFFFFu);
    t.triangles = pg_earcut(pts.data(), (u32)pts.size(), starts.data(), (u32)starts.size(), t.indices.data());
    return t;
}

// Half the cross product of the two edges leaving the first corner: positive when the triangle
// runs counter-clockwise, zero when it is flat.
f64 tri_area(const std::vector<PgVec2d>& p, const u32* t) {
    const PgVec2d a = p[t[0]], b = p[t[1]], c = p[t[2]];
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Shoelace sum with j trailing i by one, starting at the last point so that the closing edge is
// counted. The sign gives the orientation: the unit square yields +1 counter-clockwise and -1
// clockwise. For n = 0, j wraps but the loop never runs, and the result is 0.
f64 ring_area(const PgVec2d* p, u32 n) {
    f64 a = 0;
    for (u32 i = 0, j = n - 1; i < n; j = i++) a += p[j].x * p[i].y - p[i].x * p[j].y;
    return 0.5 * a;
}

// A valid triangulation: every triangle counter-clockwise, the areas sum to the polygon's, and no
// edge serves more than two triangles.
void expect_valid(const std::vector<PgVec2d>& pts, const Triangulated& t, f64 polygon_area, const char* what) {
    f64 sum = 0;
    std::map<std::pair<u32, u32>, u32> edges;
    for (u32 i = 0; i < t.triangles; ++i) {
        const u32* tri = &t.indices[i * 3];
        const f64 a = tri_area(pts, tri);
        // Zero is accepted, so a flat triangle passes here; a clockwise one fails.
        EXPECT_GE(a, 0.0) << what << " triangle " << i;
        sum += a;
        for (u32 k = 0; k < 3; ++k) {
            u32 u = tri[k], v = tri[(k + 1) % 3];
            // Neighbouring counter-clockwise triangles walk their common edge in opposite
            // directions. Ordering the ends puts both under one key, so the count reaches 2 for an
            // inner edge.
            if (u > v) std::swap(u, v);
            ++edges[{u, v}];
        }
    }
    // The tolerance grows with the area; the small constant keeps it above zero for a polygon of
    // no area.
    EXPECT_NEAR(sum, polygon_area, 1e-9 * fabs(polygon_area) + 1e-12) << what;
    for (const auto& e : edges) EXPECT_LE(e.second, 2u) << what << " edge " << e.first.first << "-" << e.first.second;
}

std::vector<PgVec2d> square(f64 x0, f64 y0, f64 size, bool ccw) {
    std::vector<PgVec2d> s = {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
    // Swapping the second and fourth corners reverses the direction and keeps the same starting
    // corner.
    if (!ccw) std::swap(s[1], s[3]);
    return s;
}

// A star of n points (n even) with alternating radii: simple but far from convex.
std::vector<PgVec2d> star(u32 n, f64 r0, f64 r1, f64 cx = 0, f64 cy = 0) {
    std::vector<PgVec2d> s;
    for (u32 i = 0; i < n; ++i) {
        // Even points lie at r0 and odd ones at r1. Angles increase with i, so the ring is
        // counter-clockwise and its signed area is positive.
        const f64 a = (f64)i / n * 6.283185307179586, r = (i & 1) ? r1 : r0;
        s.push_back({cx + r * cos(a), cy + r * sin(a)});
    }
    return s;
}

TEST(PgEarcut, SquareInEitherOrientationWindsTheSameWay) {
    for (bool ccw : {true, false}) {
        const auto s = square(0, 0, 1, ccw);
        const Triangulated t = earcut(s, {});
        ASSERT_EQ(t.triangles, 2u) << ccw;
        // The input's direction must not leak into the output: the clockwise square also has to
        // give positive triangles.
        for (u32 i = 0; i < 2; ++i) EXPECT_GT(tri_area(s, &t.indices[i * 3]), 0.0) << ccw;
    }
}

TEST(PgEarcut, SquareWithASquareHole) {
    for (bool hole_ccw : {true, false}) {
        auto pts = square(0, 0, 3, true);
        const auto hole = square(1, 1, 1, hole_ccw);
        pts.insert(pts.end(), hole.begin(), hole.end());
        // The hole's four points follow the outline's four, so the hole starts at index 4.
        const Triangulated t = earcut(pts, {4});
        // 8 points + 2 * 1 hole - 2 = 8.
        EXPECT_EQ(t.triangles, 8u);
        expect_valid(pts, t, 9.0 - 1.0, "square hole");
    }
}

TEST(PgEarcut, TriangleCountIsPointsPlusTwiceHolesMinusTwo) {
    struct Case {
        const char* what;
        std::vector<PgVec2d> outer;
        std::vector<std::vector<PgVec2d>> holes;
    };
    // Expected counts by the formula: 10 - 2 = 8, 12 - 2 = 10, 12 + 4 - 2 = 14 and 22 + 2 - 2 =
    // 22. The two-hole case also mixes orientations, with a clockwise outline and one hole of each
    // direction.
    std::vector<Case> cases = {
        {"convex 10", star(10, 1, 1), {}},
        {"star 12", star(12, 2, 1), {}},
        {"two holes", square(0, 0, 10, false), {square(1, 1, 2, true), square(5, 5, 3, false)}},
        {"star with hexagon hole", star(16, 10, 7), {star(6, 2, 2, 0.5, 0.3)}},
    };
    for (const Case& c : cases) {
        std::vector<PgVec2d> pts = c.outer;
        std::vector<u32> starts;
        // Outlines and holes come in either direction, so absolute areas are used, and each hole's
        // is subtracted.
        f64 area = fabs(ring_area(c.outer.data(), (u32)c.outer.size()));
        for (const auto& h : c.holes) {
            // Taken before the hole is appended, so the size is the index of the hole's first
            // point.
            starts.push_back((u32)pts.size());
            pts.insert(pts.end(), h.begin(), h.end());
            area -= fabs(ring_area(h.data(), (u32)h.size()));
        }
        const Triangulated t = earcut(pts, starts);
        EXPECT_EQ(t.triangles, pts.size() + 2 * c.holes.size() - 2) << c.what;
        expect_valid(pts, t, area, c.what);
    }
}

TEST(PgEarcut, LargeInputsUseTheHashedEarTest) {
    // 81 points and more take the z-order path; the result is still a triangulation of the polygon.
    for (u32 n : {80u, 82u, 400u}) {
        std::vector<PgVec2d> pts = star(n, 10, 6);
        const f64 area = ring_area(pts.data(), n);
        const Triangulated t = earcut(pts, {});
        EXPECT_EQ(t.triangles, n - 2) << n;
        expect_valid(pts, t, area, "star");
    }
    // The same polygon through the plain ear test: another valid triangulation of the same size.
    {
        TestLaneScope lane;
        std::vector<PgVec2d> pts = star(400, 10, 6);
        Triangulated t;
        // 398 triangles need 1194 of these 1200 slots.
        t.indices.assign(3 * 400, 0);
        t.triangles = pg_earcut_unindexed(pts.data(), 400, nullptr, 0, t.indices.data());
        EXPECT_EQ(t.triangles, 398u);
        expect_valid(pts, t, ring_area(pts.data(), 400), "star unindexed");
    }
    // 81 points counting a hole.
    std::vector<PgVec2d> pts = star(72, 10, 8);
    // An odd point count works here because both radii are equal: the ring is a regular 9-gon.
    // With the outline's 72 points it makes exactly 81, which shows that hole points count towards
    // the threshold.
    const auto hole = star(9, 2, 2);
    pts.insert(pts.end(), hole.begin(), hole.end());
    const Triangulated t = earcut(pts, {72});
    EXPECT_EQ(t.triangles, 81u + 2u - 2u);
    expect_valid(pts, t, ring_area(pts.data(), 72) - ring_area(hole.data(), 9), "star with hole");
}

TEST(PgEarcut, DegenerateInput) {
    EXPECT_EQ(earcut({{0, 0}, {1, 1}, {2, 2}}, {}).triangles, 0u);  // collinear
    EXPECT_EQ(earcut({{0, 0}, {1, 1}}, {}).triangles, 0u);
    EXPECT_EQ(earcut({}, {}).triangles, 0u);
    // A repeated closing point is removed when the ring is built.
    EXPECT_EQ(earcut({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {}).triangles, 2u);
    // A hole of one point is kept (steiner) and bridged in: it becomes a corner of the fan.
    const std::vector<PgVec2d> pts = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}};
    const Triangulated t = earcut(pts, {4});
    // The general count would give 5 + 2 - 2 = 5, but a single point has no edges of its own.
    // Joined to the square's four sides it makes four triangles of area 1, which add up to the 4.0
    // checked next.
    EXPECT_EQ(t.triangles, 4u);
    expect_valid(pts, t, 4.0, "steiner");
    bool used = false;
    // The area check alone would also pass if the inner point were ignored and the square cut in
    // two, so index 4 has to appear.
    for (u32 i = 0; i < t.triangles * 3; ++i) used |= t.indices[i] == 4;
    EXPECT_TRUE(used);
}

TEST(PgEarcut, ContoursDropTheirClosingPoint) {
    TestLaneScope lane;
    TestArena arena;
    // Outline with a closing repeat at 0..4, a hole with one at 5..9.
    const PgVec2d pts[10] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}};
    const u32 starts[2] = {0, 5}, counts[2] = {5, 5};
    // Sized for all 10 input points and one hole, though fewer remain once the repeats are gone.
    u32 out[3 * 10 + 6];
    const u32 tris = pg_earcut_contours(pts, starts, counts, 2, out, &arena.allocator);
    // Each ring shrinks from 5 points to 4, so the count is 8 + 2 - 2 = 8.
    EXPECT_EQ(tris, 8u);
    for (u32 i = 0; i < tris * 3; ++i) EXPECT_LT(out[i], 8u);  // indices into the 8 packed points
}

// ---------------------------------------------------------------------------
// Shape extrusion

struct ShapeFixture : ::testing::Test {
    PgTestMesh m;
    TestArena paths;
    PgShape2 square_shape(bool ccw, f64 size = 1) {
        PgShape2 s;
        pg_shape2_init(&s, &paths.allocator);
        const auto sq = square(0, 0, size, ccw);
        pg_path2_polyline(&s.outline, sq.data(), 4);
        return s;
    }
    void z_range(f32* lo, f32* hi) {
        const aabb b = pg_mesh_bounds(m.get());
        *lo = b.min.z;
        *hi = b.max.z;
    }
};

using PgShapeExtrude = ShapeFixture;

TEST_F(PgShapeExtrude, UnitSquareWithDefaults) {
    for (bool ccw : {true, false}) {
        // Extruding adds to a mesh, so a second pass into the same one would double the counts.
        PgTestMesh fresh;
        PgShape2 s = square_shape(ccw);
        const PgShapeExtrudeDesc d = {};
        pg_extrude_shape(fresh.get(), &s, &d);
        // Two triangles per lid and two per side make 4 + 8 = 12, and no vertices are shared
        // between triangles: 12 * 3 = 36.
        EXPECT_EQ(pg_mesh_vertex_count(fresh.get()), 36u) << ccw;
        EXPECT_EQ(pg_mesh_triangle_count(fresh.get()), 12u) << ccw;
        EXPECT_NEAR(pg_test_signed_volume6(fresh.get()), 6.0, 1e-5) << ccw;  // closed, facing outward
        for (u32 t = 0; t < 12; ++t) {  // flat shading: each vertex carries its face's normal
            // The face vector is not of unit length, so it is divided by its length before it is
            // compared with the stored normal.
            vec3 f = pg_test_face(fresh.get(), t);
            const f32 l = sqrtf(f.x * f.x + f.y * f.y + f.z * f.z);
            const vec3 n = fresh->normals.data[fresh->indices.data[t * 3]];
            EXPECT_VEC3_NEAR(n, f.x / l, f.y / l, f.z / l, 1e-6f);
        }
    }
}

TEST_F(PgShapeExtrude, ClosingPointIsDropped) {
    PgShape2 s;
    pg_shape2_init(&s, &paths.allocator);
    // Near 1 the spacing of doubles is about 2e-16, so 1 + 1e-19 is exactly 1 and the fourth point
    // repeats the third. Without that repeat and the closing one, four corners remain, hence 36
    // vertices again.
    const PgVec2d ring[6] = {{0, 0}, {1, 0}, {1, 1}, {1, 1 + 1e-19}, {0, 1}, {0, 0}};
    pg_path2_polyline(&s.outline, ring, 6);
    const PgShapeExtrudeDesc d = {};
    pg_extrude_shape(m.get(), &s, &d);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 36u);
}

TEST_F(PgShapeExtrude, EmptyAndDegenerateShapesAddNoLids) {
    PgShape2 empty;
    pg_shape2_init(&empty, &paths.allocator);
    pg_shape2_add_hole(&empty);
    const PgShapeExtrudeDesc d = {};
    pg_extrude_shapes(m.get(), &empty, 1, &d);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 0u);
    EXPECT_EQ(m->charts.count, 0u);
    // Three collinear points: no lid, only the walls of the flat ring.
    PgShape2 flat;
    pg_shape2_init(&flat, &paths.allocator);
    const PgVec2d line[3] = {{0, 0}, {1, 0}, {2, 0}};
    pg_path2_polyline(&flat.outline, line, 3);
    // The mesh is still empty at this point, so the count below belongs to the flat ring alone:
    // three sides, the closing one included, of two triangles.
    pg_extrude_shape(m.get(), &flat, &d);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 3u * 2u);
}

TEST_F(PgShapeExtrude, BevelLayers) {
    PgShape2 s = square_shape(true, 2);
    PgShapeExtrudeDesc d = {};
    d.depth = 3;
    d.bevel_enabled = 1;
    d.bevel_thickness = 0.25f;
    d.bevel_size = 0.1f;
    pg_extrude_shape(m.get(), &s, &d);
    // 3 + 2 + 3 layers: 4 lid triangles and 4 sides x 7 bands x 2 walls.
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 4u + 4u * 7u * 2u);
    f32 lo, hi;
    z_range(&lo, &hi);
    // The bevel is added outside the depth at both ends, so a depth of 3 spans -0.25 to 3.25.
    EXPECT_FLOAT_EQ(lo, -0.25f);
    EXPECT_FLOAT_EQ(hi, 3.25f);
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
    const PgShapeExtrudeDesc r = pg_shape_extrude_desc_defaults(&d);
    EXPECT_EQ(r.bevel_segments, 3u);
    EXPECT_EQ(r.curve_segments, 12u);
    EXPECT_EQ(r.steps, 1u);
    // Without the bevel flag every bevel value is ignored.
    d.bevel_enabled = 0;
    const PgShapeExtrudeDesc off = pg_shape_extrude_desc_defaults(&d);
    EXPECT_EQ(off.bevel_thickness, 0.f);
    EXPECT_EQ(off.bevel_size, 0.f);
    EXPECT_EQ(off.bevel_segments, 0u);
}

TEST_F(PgShapeExtrude, DepthZeroIsOneNegativeIsKept) {
    struct Case {
        f32 depth, lo, hi;
    };
    // A depth of 0 takes the default of 1, and -2 extrudes downwards from z = 0. The bounds are
    // compared exactly, so dividing the depth into four steps must not disturb either end.
    for (const Case& c : {Case{0.f, 0.f, 1.f}, Case{-2.f, -2.f, 0.f}, Case{0.5f, 0.f, 0.5f}}) {
        PgTestMesh fresh;
        PgShape2 s = square_shape(false);
        PgShapeExtrudeDesc d = {};
        d.depth = c.depth;
        d.steps = 4;
        pg_extrude_shape(fresh.get(), &s, &d);
        const aabb b = pg_mesh_bounds(fresh.get());
        EXPECT_EQ(b.min.z, c.lo) << c.depth;
        EXPECT_EQ(b.max.z, c.hi) << c.depth;
        EXPECT_EQ(pg_mesh_triangle_count(fresh.get()), 4u + 4u * 4u * 2u);
    }
}

TEST_F(PgShapeExtrude, HolesAndCurvesMakeOneChart) {
    PgShape2 shapes[2];
    shapes[0] = square_shape(true, 4);
    PgPath2* hole = pg_shape2_add_hole(&shapes[0]);
    const auto h = square(1, 1, 2, true);  // same orientation as the outline: reversed by the rules
    pg_path2_polyline(hole, h.data(), 4);
    pg_shape2_init(&shapes[1], &paths.allocator);
    // A full circle centred at x = 10, clear of the square that ends at x = 4, so the two volumes
    // simply add up. With curve_segments at 8 it becomes 16 sides.
    pg_path2_arc(&shapes[1].outline, 10, 0, 1, 0, 6.283185307179586, 0);
    PgShapeExtrudeDesc d = {};
    d.curve_segments = 8;
    pg_extrude_shapes(m.get(), shapes, 2, &d);
    ASSERT_EQ(m->charts.count, 1u);
    EXPECT_EQ(m->charts.data[0].first_vertex, 0u);
    EXPECT_EQ(m->charts.data[0].vertex_count, pg_mesh_vertex_count(m.get()));
    // Volume: the square less its hole plus a 16-gon of radius 1.
    const f64 polygon16 = 0.5 * 16 * sin(6.283185307179586 / 16);
    EXPECT_NEAR(pg_test_signed_volume6(m.get()), 6.0 * (16 - 4 + polygon16), 1e-4);
}

TEST(PgShapeBevel, VectorsAtCornersAndRuns) {
    struct Case {
        PgVec2d a, p, b;
        f64 x, y;
    };
    const Case cases[] = {
        {{0, 0}, {1, 0}, {1, 1}, -1, 1},          // a square corner: the diagonal, length^2 2, kept
        {{0, 0}, {1, 0}, {2, 0}, 0, 1},           // straight on: the left normal
        {{0, 0}, {0, 1}, {0, 2}, -1, 0},          // straight up
        {{0, 0}, {1, 0}, {0, 0}, sqrt(2.0), 0},   // a spike back on itself: along the edge
    };
    for (const Case& c : cases) {
        // The arguments are the previous point, the corner and the next point. At the square
        // corner the left normals (0, 1) and (-1, 0) add up to (-1, 1), which moves both edges
        // sideways by one unit.
        const PgVec2d v = pg_shape_bevel_vector(c.a, c.p, c.b);
        EXPECT_NEAR(v.x, c.x, 1e-12);
        EXPECT_NEAR(v.y, c.y, 1e-12);
    }
    // A sharp corner would reach far out: it is shortened to length sqrt 2.
    const PgVec2d sharp = pg_shape_bevel_vector({0, 0}, {10, 0}, {0, 1});
    EXPECT_NEAR(sharp.x * sharp.x + sharp.y * sharp.y, 2.0, 1e-12);
    // A point repeated in place has no edge: no vector rather than NaN.
    const PgVec2d none = pg_shape_bevel_vector({1, 1}, {1, 1}, {1, 1});
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
}

}  // namespace
