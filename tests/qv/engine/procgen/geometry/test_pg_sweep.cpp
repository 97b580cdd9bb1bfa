/*
 * Builds meshes with the tube, parametric shell, sweep and chamfer generators and checks them by
 * measuring the result. Each mesh case fills a fresh PgTestMesh, then reads its positions, uvs and
 * indices directly or through helpers for bounds, face direction and signed volume. Expected
 * vertex and triangle counts are written as products, so that the grid layout behind them stays
 * visible. A positive signed volume stands for outward winding, and expect_closed adds a check
 * that no edge is left open. The superellipse case works on a plain array of outline points and
 * needs no mesh.
 */
#include <math.h>

#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_sweep.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

f32 dist(vec3 a, vec3 b) { return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

// Every undirected edge of the triangles from first_tri on is shared by exactly two triangles.
void expect_closed(const PgMesh* m, u32 first_tri = 0) {
    // Edges are matched by vertex index, not by position. A surface that repeats vertices along a
    // seam therefore counts as open here, even where the copies coincide. A count of 1 means a
    // hole and 3 or more means surplus faces.
    std::map<std::pair<u32, u32>, u32> edges;
    for (u32 t = first_tri; t < m->indices.count / 3; ++t) {
        for (u32 k = 0; k < 3; ++k) {
            u32 a = m->indices.data[t * 3 + k], b = m->indices.data[t * 3 + (k + 1) % 3];
            // Neighbouring triangles walk a shared edge in opposite directions, so 7-3 has to
            // become 3-7 to land on the same key.
            if (a > b) std::swap(a, b);
            ++edges[{a, b}];
        }
    }
    for (const auto& e : edges) EXPECT_EQ(e.second, 2u) << e.first.first << "-" << e.first.second;
}

TEST(PgTube, DefaultsBuild65RingsOf9) {
    PgTestMesh m;
    const PgCurve3 line = pg_curve3_line({0, 0, 0}, {0, 0, 4});
    PgTubeDesc d = {};
    d.curve = &line;
    pg_tube(m.get(), &d);
    // 64 samples make 65 rings, and 8 segments make 9 vertices per ring because the first is
    // repeated at the seam with its own texture coordinate. The triangle count has no term for end
    // caps.
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 65u * 9u);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 64u * 8u * 2u);
    EXPECT_EQ(m->charts.count, 1u);
    for (u32 i = 0; i < pg_mesh_vertex_count(m.get()); ++i) {
        const vec3 p = m->positions.data[i];
        EXPECT_NEAR(sqrtf(p.x * p.x + p.y * p.y), 1.f, 1e-5f) << i;  // radius 1 around the axis
    }
    // Texture coordinates: length along, arc length around.
    const vec2 last = m->uvs.data[64 * 9 + 8];
    // Index 64 * 9 + 8 = 584 is the seam copy on the last ring. There x has reached the line's
    // length of 4, and y the full circumference, 2 pi times radius 1.
    EXPECT_NEAR(last.x, 4.f, 1e-5f);
    EXPECT_NEAR(last.y, 6.2831853f, 1e-5f);
    // The walls face away from the axis.
    for (u32 t = 0; t < pg_mesh_triangle_count(m.get()); ++t) {
        // The axis runs along z through the origin, so the x and y of any corner point outwards.
        // Only the sign of the dot product matters.
        const vec3 f = pg_test_face(m.get(), t);
        const vec3 p = m->positions.data[m->indices.data[t * 3]];
        EXPECT_GT(f.x * p.x + f.y * p.y, 0.f) << t;
    }
    // The zeroed fields resolve to the values that the counts above were worked out from.
    const PgTubeDesc r = pg_tube_desc_defaults(&d);
    EXPECT_EQ(r.samples, 64u);
    EXPECT_EQ(r.segments, 8u);
    EXPECT_EQ(r.radius, 1.f);
}

TEST(PgTube, ClosedLoopEndsOnItsFirstRing) {
    PgTestMesh m;
    vec3 ring[8];
    for (u32 i = 0; i < 8; ++i) {
        // The control points stop at 315 degrees; the first one is not repeated to close the loop.
        const f32 a = (f32)i / 8.f * 6.2831853f;
        ring[i] = vec3{3 * cosf(a), 0.5f * sinf(3 * a), 3 * sinf(a)};
    }
    const PgCurve3 loop = pg_catmull_rom_curve(ring, 8, 1, PG_CATMULL_ROM_CENTRIPETAL, 0.f);
    PgTubeDesc d = {};
    d.curve = &loop;
    d.samples = 40;
    d.segments = 6;
    d.radius = 0.2f;
    d.closed = 1;
    pg_tube(m.get(), &d);
    // Ring 40 starts at vertex 40 * 7 = 280. Comparing it with ring 0 vertex by vertex also
    // catches a tube that comes back to its start rotated about the path.
    const u32 last = 40 * 7;
    for (u32 j = 0; j < 7; ++j) EXPECT_LT(dist(m->positions.data[last + j], m->positions.data[j]), 1e-5f) << j;
}

vec3* flat_square(vec3* out, f32 u, f32 v, u64 user) {
    // The generator's user value arrives here as a plain integer scale; the slab test passes 1 for
    // a unit square.
    const f32 s = (f32)user;
    *out = vec3{u * s, v * s, 0};
    return out;
}

// The sheet bends along u only: z is 1 at u = 0.5 and falls to 0.5 at u = 0 and u = 1.
vec3* dome(vec3* out, f32 u, f32 v, u64) {
    *out = vec3{u * 2 - 1, v * 2 - 1, 1 - (u * 2 - 1) * (u * 2 - 1) * 0.5f};
    return out;
}

TEST(PgParametricShell, FlatSquareIsAClosedSlab) {
    PgTestMesh m;
    pg_parametric_shell(m.get(), flat_square, 1, 0.2f, 1, 0);  // segment counts below 2 become 1
    // One cell per side gives 4 corners on each of two sheets. The rim walls reuse those corners,
    // which is what lets expect_closed match edges by index. Triangles are 2 per sheet plus 2 for
    // each of the 4 walls.
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 8u);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 4u + 8u);
    expect_closed(m.get());
    // The helper returns six times the volume: 1 x 1 x 0.2 gives 1.2.
    EXPECT_NEAR(pg_test_signed_volume6(m.get()), 6.0 * 0.2, 1e-5);
    const aabb b = pg_mesh_bounds(m.get());
    // The thickness is split evenly about the sheet, so 0.2 reaches 0.1 to either side.
    EXPECT_FLOAT_EQ(b.min.z, -0.1f);
    EXPECT_FLOAT_EQ(b.max.z, 0.1f);
    EXPECT_EQ(m->uvs.data[3].x, 1.f);  // the shell's uvs run 0..1
    EXPECT_EQ(m->uvs.data[3].y, 1.f);
    EXPECT_EQ(m->charts.count, 1u);
}

TEST(PgParametricShell, CurvedSheetStaysClosed) {
    PgTestMesh m;
    pg_parametric_shell(m.get(), dome, 0, 0.1f, 6, 4);
    // Two sheets of 7 x 5 grid points give 70 vertices. The sheets need 96 triangles and the rim,
    // with 2 * (6 + 4) = 20 wall quads, another 40.
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 2u * 7u * 5u);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 2u * 6u * 4u * 2u + 2u * 2u * (6u + 4u));
    expect_closed(m.get());
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
}

TEST(PgSweep, SquircleSwapExchangesWidthAndDepth) {
    const vec3 path[3] = {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}};
    f32 extent[2][2];
    for (u32 swap = 0; swap < 2; ++swap) {
        PgTestMesh m;
        pg_squircle_sweep(m.get(), path, 3, 2.f, 0.5f, {0, 1, 0}, swap);
        EXPECT_GT(pg_mesh_triangle_count(m.get()), 0u);
        const aabb b = pg_mesh_bounds(m.get());
        extent[swap][0] = b.max.x - b.min.x;
        extent[swap][1] = b.max.y - b.min.y;
        EXPECT_NEAR(b.max.z - b.min.z, 4.f, 1e-5f);
        EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
    }
    // The x extent of one pass has to equal the y extent of the other. The max and min below then
    // pin the sizes to 2 and 0.5 without fixing which axis takes the width when swap is 0.
    EXPECT_NEAR(extent[0][0], extent[1][1], 1e-5f);
    EXPECT_NEAR(extent[0][1], extent[1][0], 1e-5f);
    EXPECT_NEAR(fmaxf(extent[0][0], extent[0][1]), 2.f, 1e-5f);
    EXPECT_NEAR(fminf(extent[0][0], extent[0][1]), 0.5f, 1e-5f);
}

TEST(PgSweep, PathSweepScalesRings) {
    PgTestMesh m;
    const vec3 path[2] = {{0, 0, 0}, {0, 3, 0}};
    const vec2 section[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const f32 scales[2] = {1.f, 0.5f};
    PgPathSweepDesc d = {};
    d.path = path;
    d.path_count = 2;
    d.section = section;
    d.section_count = 4;
    d.scales = scales;
    // With both ends capped, the signed volume at the end is that of a solid and not of an open
    // wall.
    d.cap_start = 1;
    d.cap_end = 1;
    pg_path_sweep(m.get(), &d);
    // The far ring is half the size of the near one.
    f32 near = 0, far = 0;
    for (u32 i = 0; i < pg_mesh_vertex_count(m.get()); ++i) {
        const vec3 p = m->positions.data[i];
        // The path runs from y = 0 to y = 3, so 1.5 separates the two rings.
        if (p.y < 1.5f) near = fmaxf(near, fabsf(p.x));
        else far = fmaxf(far, fabsf(p.x));
    }
    EXPECT_NEAR(near, 1.f, 1e-5f);
    EXPECT_NEAR(far, 0.5f, 1e-5f);
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
}

TEST(PgSweep, Superellipse) {
    vec2 p[8];
    // Eight points step by 45 degrees from the positive x axis, so p[2] is the top and p[5] lies
    // at 225 degrees, where the power must keep the negative sign.
    EXPECT_EQ(pg_outline_superellipse(p, 8, 2.f, 1.f, 4.f, 0.f), 8u);
    EXPECT_NEAR(p[0].x, 2.f, 1e-6f);
    EXPECT_NEAR(p[0].y, 0.f, 1e-6f);
    EXPECT_NEAR(p[2].y, 1.f, 1e-6f);
    // Exponent 4 pushes the diagonal out beyond the ellipse: |cos 45|^(1/2) = 0.8409.
    EXPECT_NEAR(p[1].x, 2.f * 0.8408964f, 1e-5f);
    EXPECT_NEAR(p[5].y, -0.8408964f, 1e-5f);
}

TEST(PgSweep, ChamferCylinderCapsTheChamfer) {
    PgTestMesh m;
    pg_chamfer_cylinder(m.get(), 10.f, 10.f, 1.f, 16, 5.f);  // chamfer limited to 0.4 x height
    EXPECT_GT(pg_mesh_triangle_count(m.get()), 0u);
    f32 bottom_rim = 0.f;
    for (u32 i = 0; i < pg_mesh_vertex_count(m.get()); ++i) {
        const vec3 p = m->positions.data[i];
        if (fabsf(p.y + 0.5f) < 1e-6f) bottom_rim = fmaxf(bottom_rim, sqrtf(p.x * p.x + p.z * p.z));
    }
    // The requested chamfer of 5 is cut to 0.4 * 1, which leaves a flat bottom of radius 10 - 0.4
    // = 9.6.
    EXPECT_NEAR(bottom_rim, 9.6f, 1e-4f);
    const aabb b = pg_mesh_bounds(m.get());
    EXPECT_NEAR(b.min.y, -0.5f, 1e-6f);
    EXPECT_NEAR(b.max.y, 0.5f, 1e-6f);
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
}

TEST(PgSweep, ChamferRing) {
    PgTestMesh m;
    pg_chamfer_ring(m.get(), 2.f, 1.f, 1.f, 24, 1.f);  // chamfer limited to 0.4 x (outer - inner)
    EXPECT_GT(pg_mesh_triangle_count(m.get()), 0u);
    f32 rmin = 1e9f, rmax = 0;
    for (u32 i = 0; i < pg_mesh_vertex_count(m.get()); ++i) {
        const vec3 p = m->positions.data[i];
        const f32 r = sqrtf(p.x * p.x + p.z * p.z);
        rmin = fminf(rmin, r);
        rmax = fmaxf(rmax, r);
        if (fabsf(p.y + 0.5f) < 1e-6f) {
            EXPECT_GE(r, 1.4f - 1e-5f);  // the bottom face starts past the chamfer
        }
    }
    // The hole keeps its radius of 1 at the wall; the chamfer widens it only towards the faces, to
    // 1 + 0.4 = 1.4 at the bottom.
    EXPECT_NEAR(rmin, 1.f, 1e-3f);
    EXPECT_NEAR(rmax, 2.f, 1e-5f);
}

}  // namespace
