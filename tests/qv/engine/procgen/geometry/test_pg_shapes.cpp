/*
 * Checks the shape builders and pg_revolve by reading the position, normal, uv, index and chart
 * data they append to a mesh. Two table-driven tests cover many shapes at once: one builds each
 * case behind a box and checks counts, index range and winding, the other runs the topology check
 * over a range of segment counts. The remaining tests look at single shapes with positions,
 * normals, uvs and clamped parameters worked out by hand. Many of them address vertices by number,
 * so they depend on the order in which a builder emits its rows and columns.
 */
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_revolve.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"

namespace {

// The three counts are what build adds to the mesh, not totals, because the test puts a box in
// front. The name only labels failures.
struct ShapeCase {
    const char* name;
    std::function<void(PgMesh*)> build;
    u32 vertices;
    u32 triangles;
    u32 charts;
    bool closed;  // encloses a volume: must wind counter-clockwise seen from outside
};

TEST(PgShapes, CountsChartsAndOutwardWinding) {
    // Counts are written as sums so that their parts can be followed. The segmented box asks for
    // 2, 3 and 0 segments, and 0 acts as 1: its face pairs hold 4 * 2 = 8, 3 * 2 = 6 and 3 * 4 =
    // 12 vertices per face. A disc turns 0 segments into 32 and 1 into 3. A polyhedron with detail
    // d splits each triangle into (d + 1) * (d + 1) and shares no vertices, so detail 1 makes 20 *
    // 4 = 80 triangles and 240 vertices of an icosahedron.
    const ShapeCase cases[] = {
        {"box", [](PgMesh* m) { pg_box(m, {2, 1, 1}, 1, 1, 1); }, 24, 12, 1, true},
        {"box segmented", [](PgMesh* m) { pg_box(m, {2, 1, 1}, 2, 3, 0); }, 2 * (8 + 6 + 12), 2 * (6 + 4 + 12), 1, true},
        {"chamfer box plain", [](PgMesh* m) { pg_chamfer_box(m, {1, 2, 3}, 0.f); }, 24, 12, 6, true},
        {"chamfer box", [](PgMesh* m) { pg_chamfer_box(m, {1, 2, 3}, 0.1f); }, 6 * 4 + 12 * 4 + 8 * 3, 6 * 2 + 12 * 2 + 8, 26, true},
        {"round box segments 0", [](PgMesh* m) { pg_round_box(m, {1, 1, 1}, 0, 0.2f); }, 900, 300, 1, true},
        // The capsule leaves out the triangles with two corners on a pole.
        {"capsule", [](PgMesh* m) { pg_capsule(m, 0.5f, 1, 1, 3, 1); }, 16, 18 - 2 * 3, 1, true},
        {"capsule rings", [](PgMesh* m) { pg_capsule(m, 0.5f, 1, 3, 8, 2); }, 9 * 9, 8 * 16 - 2 * 8, 1, true},
        {"cylinder",
         [](PgMesh* m) {
             // The wall has 2 rows of 9 columns, the ninth repeating the first for the seam. Each
             // cap adds 8 + 9 vertices and 8 triangles.
             PgCylinderDesc d = {};
             d.top_radius = d.bottom_radius = 1, d.height = 2, d.radial_segments = 8;
             pg_cylinder(m, &d);
         },
         18 + 2 * (8 + 9), 16 + 16, 1, true},
        {"cone",
         [](PgMesh* m) {
             // top_radius stays 0, so there is no top cap and the band at the apex has one
             // triangle per segment: 6 there, 12 in the lower band, 6 in the bottom cap.
             PgCylinderDesc d = {};
             d.bottom_radius = 1, d.height = 2, d.radial_segments = 6, d.height_segments = 2;
             pg_cylinder(m, &d);
         },
         21 + 6 + 7, 6 + 12 + 6, 1, true},
        {"disc segments 0", [](PgMesh* m) { PgDiscDesc d = {1, 0, 0, 0}; pg_disc(m, &d); }, 34, 32, 1, false},
        {"disc segments 1", [](PgMesh* m) { PgDiscDesc d = {1, 1, 0, 0}; pg_disc(m, &d); }, 5, 3, 1, false},
        {"sphere",
         [](PgMesh* m) {
             // Sweeps left at 0 mean the whole sphere. Each of the two pole rows drops one
             // triangle per segment, which removes 16.
             PgSphereDesc d = {};
             d.radius = 1, d.segments = 8, d.rings = 6;
             pg_sphere(m, &d);
         },
         9 * 7, 8 * 6 * 2 - 16, 1, true},
        {"tetrahedron", [](PgMesh* m) { pg_polyhedron(m, PG_POLY_TETRAHEDRON, 1, 0); }, 12, 4, 1, true},
        {"octahedron", [](PgMesh* m) { pg_polyhedron(m, PG_POLY_OCTAHEDRON, 1, 0); }, 24, 8, 1, true},
        {"other kind", [](PgMesh* m) { pg_polyhedron(m, 7, 1, 0); }, 24, 8, 1, true},
        {"icosahedron", [](PgMesh* m) { pg_polyhedron(m, PG_POLY_ICOSAHEDRON, 1, 0); }, 60, 20, 1, true},
        {"icosahedron 1", [](PgMesh* m) { pg_polyhedron(m, PG_POLY_ICOSAHEDRON, 1, 1); }, 240, 80, 1, true},
        {"dodecahedron 2", [](PgMesh* m) { pg_polyhedron(m, PG_POLY_DODECAHEDRON, 1, 2); }, 36 * 9 * 3, 36 * 9, 1, true},
        {"torus",
         [](PgMesh* m) {
             // A torus has no poles, so its 6 by 8 grid keeps both triangles of each cell; the
             // extra row and column are the two seams.
             PgTorusDesc d = {};
             d.ring_radius = 2, d.tube_radius = 0.5f, d.tube_segments = 6, d.ring_segments = 8;
             pg_torus(m, &d);
         },
         7 * 9, 2 * 6 * 8, 1, true},
        {"plane", [](PgMesh* m) { pg_plane(m, 2, 1, 3, 0); }, 8, 6, 1, false},
        {"quad", [](PgMesh* m) { const f32 s = 0; pg_quad(m, &s); }, 4, 2, 0, false},
        {"arc ribbon", [](PgMesh* m) { PgArcRibbonDesc d = {}; pg_arc_ribbon(m, &d); }, 98, 96, 0, false},
        {"revolve", [](PgMesh* m) { const vec2 p[] = {{1, 0}, {1, 1}}; pg_revolve(m, p, 2, 4, 0, 0); }, 10, 8, 1, false},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PgTestMesh m;
        // Every shape appends: build it after another piece and compare with the piece alone.
        pg_box(m.get(), {1, 1, 1}, 1, 1, 1);
        // Sizes before the build; they separate the new piece from the box in the checks below.
        const u32 v0 = pg_mesh_vertex_count(m.get()), t0 = pg_mesh_triangle_count(m.get());
        c.build(m.get());
        EXPECT_EQ(pg_mesh_vertex_count(m.get()) - v0, c.vertices);
        EXPECT_EQ(pg_mesh_triangle_count(m.get()) - t0, c.triangles);
        // The leading box accounts for the one chart subtracted.
        EXPECT_EQ(m->charts.count - 1, c.charts);
        // Each new index must fall in the new vertex range; a builder that numbered from 0 would
        // point into the leading box.
        for (u32 i = t0 * 3; i < m->indices.count; ++i) {
            EXPECT_GE(m->indices.data[i], v0) << i;
            EXPECT_LT(m->indices.data[i], pg_mesh_vertex_count(m.get())) << i;
        }
        if (c.closed) {
            // Starting at t0 leaves out the box, whose own positive volume could hide a shape
            // wound inward.
            EXPECT_GT(pg_test_signed_volume6(m.get(), t0), 0.0);
            // Every triangle of some size faces the way its vertex normals point.
            for (u32 t = t0; t < pg_mesh_triangle_count(m.get()); ++t) {
                const vec3 f = pg_test_face(m.get(), t);
                // The sum is not normalized because only the sign of its dot product with the face
                // normal matters.
                vec3 ns = {0, 0, 0};
                for (u32 k = 0; k < 3; ++k) {
                    const vec3 n = m->normals.data[m->indices.data[t * 3 + k]];
                    ns = {ns.x + n.x, ns.y + n.y, ns.z + n.z};
                }
                // For a sliver the face normal is mostly rounding error, so its direction proves
                // nothing.
                if (f.x * f.x + f.y * f.y + f.z * f.z > 1e-12f) {
                    EXPECT_GT(f.x * ns.x + f.y * ns.y + f.z * ns.z, 0.f) << t;
                }
            }
        }
    }
}

// Every closed shape is closed to the project's own topology check (seams repeat the first ring's
// positions bit for bit, poles are one point) and has no triangle facing against its normals.
TEST(PgShapes, ClosedShapesPassTheTopologyCheckAtEverySegmentCount) {
    // Odd, prime and power-of-two counts are mixed because column angles then fall on and off the
    // quarter turns, where rounding differs. The lambdas derive further counts from n: at n = 3
    // the capsule gets 3 / 2 = 1 cap ring, and the round box 3 % 6 = 3 segments.
    const u32 counts[] = {3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 24, 31, 32, 48, 64, 100};
    const std::pair<const char*, std::function<void(PgMesh*, u32)>> shapes[] = {
        {"box 3x2x4", [](PgMesh* m, u32) { pg_box(m, {1.3f, 0.7f, 2.1f}, 3, 2, 4); }},
        {"box n", [](PgMesh* m, u32 n) { pg_box(m, {1.3f, 0.7f, 2.1f}, n, n / 2 + 1, n + 1); }},
        {"round box", [](PgMesh* m, u32 n) { pg_round_box(m, {1.3f, 0.7f, 2.1f}, n % 6, 0.2f); }},
        {"capsule", [](PgMesh* m, u32 n) { pg_capsule(m, 0.37f, 1.1f, n / 2, n, n / 3); }},
        {"cylinder",
         [](PgMesh* m, u32 n) {
             PgCylinderDesc d = {};
             d.top_radius = 0.3f, d.bottom_radius = 0.7f, d.height = 1.3f, d.radial_segments = n;
             // The start angle puts the seam at 0.4 and 0.4 + 2 pi, whose sines and cosines need
             // not round alike; the wall closes only if the last column repeats the first one's
             // positions.
             d.height_segments = n / 3, d.start_angle = 0.4f;
             pg_cylinder(m, &d);
         }},
        {"cone",
         [](PgMesh* m, u32 n) {
             PgCylinderDesc d = {};
             // At n = 3 this asks for 3 / 4 = 0 height segments, which must still give a closed
             // cone.
             d.bottom_radius = 0.9f, d.height = 1.7f, d.radial_segments = n, d.height_segments = n / 4;
             pg_cylinder(m, &d);
         }},
        {"sphere",
         [](PgMesh* m, u32 n) {
             PgSphereDesc d = {};
             d.radius = 0.83f, d.segments = n, d.rings = n / 2 + 1, d.longitude_start = 0.3f;
             pg_sphere(m, &d);
         }},
        {"torus",
         [](PgMesh* m, u32 n) {
             PgTorusDesc d = {};
             // Both grid directions vary with n: n = 3 gives a tube of 4 segments, n = 100 one of
             // 53.
             d.ring_radius = 1.7f, d.tube_radius = 0.45f, d.tube_segments = n / 2 + 3, d.ring_segments = n;
             d.tube_start = 0.2f;
             pg_torus(m, &d);
         }},
        {"revolve",
         [](PgMesh* m, u32 n) {
             // A closed loop off the axis sweeps a ring-shaped solid.
             const vec2 p[] = {{0.4f, -0.6f}, {0.9f, -0.5f}, {1.1f, 0.3f}, {0.6f, 0.7f}, {0.4f, -0.6f}};
             // The fifth point repeats the first to close the loop, and a sweep of 0 makes a full
             // turn. The points run counter-clockwise in (radius, height), so the outer side is
             // walked upward and faces away from the axis.
             pg_revolve(m, p, 5, n, 0.3f, 0);
         }},
        {"polyhedron", [](PgMesh* m, u32 n) { pg_polyhedron(m, n % 4, 0.9f, n % 3); }},
    };
    for (const auto& shape : shapes) {
        for (u32 n : counts) {
            PgTestMesh m;
            shape.second(m.get(), n);
            PgMeshTopology topo;
            pg_mesh_check_topology(&topo, m.get(), 0);
            EXPECT_TRUE(topo.closed) << shape.first << " " << n << ": " << topo.open_edges << " open, "
                                     << topo.non_manifold_edges << " non-manifold, " << topo.over_shared_edges
                                     << " over-shared";
            // Closed edges alone don't settle this: a triangle can share all its edges and still
            // face against its normals.
            EXPECT_EQ(topo.flipped_triangles, 0u) << shape.first << " " << n;
        }
    }
    // The capsule's poles are single points.
    PgTestMesh m;
    // Six segments give 7 columns, so vertices 0 to 6 form the bottom pole ring and the last 7 the
    // top one, at y = 1 / 2 + 0.5.
    pg_capsule(m.get(), 0.5f, 1, 2, 6, 1);
    const u32 last = pg_mesh_vertex_count(m.get()) - 1;
    for (u32 j = 0; j < 7; ++j) {
        // Exact zeros are required: a radius that is merely tiny would spread the pole over
        // several points.
        EXPECT_EQ(m->positions.data[j].x, 0.f);
        EXPECT_EQ(m->positions.data[j].z, 0.f);
        EXPECT_EQ(m->positions.data[last - j].x, 0.f);
        EXPECT_EQ(m->positions.data[last - j].z, 0.f);
        EXPECT_EQ(m->positions.data[last - j].y, 1.f);
    }
}

TEST(PgShapes, BoxFaceLiesOnItsSideWithUnitUvs) {
    PgTestMesh m;
    pg_box(m.get(), {2, 1, 1}, 1, 1, 1);
    for (u32 i = 0; i < 4; ++i) {  // face 0 is +x
        EXPECT_EQ(m->positions.data[i].x, 1.f);
        EXPECT_EQ(m->normals.data[i].x, 1.f);
    }
    // Vertices 0 and 3 are opposite corners of the face, so these four values cover the whole unit
    // square.
    EXPECT_EQ(m->uvs.data[0].x, 0.f);
    EXPECT_EQ(m->uvs.data[0].y, 1.f);
    EXPECT_EQ(m->uvs.data[3].x, 1.f);
    EXPECT_EQ(m->uvs.data[3].y, 0.f);
}

TEST(PgShapes, ChamferBevelIsClampedBetweenAFloorAndTheSmallestSide) {
    // The smallest side is 1, so a bevel of 10 is cut to 0.4 and one of 1e-6 raised to 5e-4; 0.1
    // lies between and passes unchanged. A bevel of 0 is a case of its own, the plain box of the
    // count table.
    struct Case {
        f32 bevel;
        f32 inset;
    } cases[] = {{10.f, 0.4f}, {1e-6f, 5e-4f}, {0.1f, 0.1f}};
    for (const Case& c : cases) {
        PgTestMesh m;
        pg_chamfer_box(m.get(), {1, 2, 3}, c.bevel);
        const aabb b = pg_mesh_bounds(m.get());
        // The bevel cuts into the faces but leaves the outer size alone, so the bounds stay at
        // half the size for all three cases.
        EXPECT_VEC3_NEAR(b.max, 0.5f, 1, 1.5f, 1e-6f);
        // The first polygon is the -x face inset by the bevel on its four edges.
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(m->positions.data[i].x, -0.5f);
            // With the bevel of 0.1 the corners sit at y = 0.9 and z = 1.4 in absolute value.
            EXPECT_NEAR(fabsf(m->positions.data[i].y), 1 - c.inset, 1e-6f);
            EXPECT_NEAR(fabsf(m->positions.data[i].z), 1.5f - c.inset, 1e-6f);
            EXPECT_VEC3_NEAR(m->normals.data[i], -1, 0, 0, 1e-6f);
        }
    }
}

TEST(PgShapes, RoundBoxWithALargeRadiusIsASphere) {
    PgTestMesh m;
    // The radius of 5 is limited to half the side, 1, which leaves no flat part: each point is 1
    // from the centre and its normal points straight out.
    pg_round_box(m.get(), {2, 2, 2}, 3, 5.f);
    for (u32 i = 0; i < pg_mesh_vertex_count(m.get()); ++i) {
        const vec3 p = m->positions.data[i], n = m->normals.data[i];
        ASSERT_NEAR(sqrtf(p.x * p.x + p.y * p.y + p.z * p.z), 1.f, 1e-5f) << i;
        ASSERT_NEAR(p.x * n.x + p.y * n.y + p.z * n.z, 1.f, 1e-5f) << i;
    }
    // A small radius keeps flat faces at the box's sides; uvs stay within each strip's length.
    PgTestMesh r;
    pg_round_box(r.get(), {2, 1, 4}, 2, 0.25f);
    const aabb b = pg_mesh_bounds(r.get());
    EXPECT_VEC3_NEAR(b.max, 1, 0.5f, 2, 1e-5f);
    // The longest side, 4, loses a radius at both ends and gains a quarter circle of arc in total:
    // 3.5 + 0.39 = 3.89.
    const f32 longest = 4 - 0.5f + 0.25f * kPi / 2;
    for (u32 i = 0; i < pg_mesh_vertex_count(r.get()); ++i) {
        EXPECT_GE(r->uvs.data[i].x, -1e-4f) << i;
        EXPECT_LE(r->uvs.data[i].x, longest + 1e-4f) << i;
    }
}

TEST(PgShapes, CapsuleFirstRingCollapsesOntoTheBottomPole) {
    PgTestMesh m;
    pg_capsule(m.get(), 0.5f, 1, 1, 3, 1);
    // Three segments make 4 vertices per row; the pole lies at -(1 / 2 + 0.5) = -1.
    for (u32 j = 0; j < 4; ++j) EXPECT_VEC3_NEAR(m->positions.data[j], 0, -1.0f, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->normals.data[0], 0, -1, 0, 0.f);
    // Vertex 12 opens the fourth and last row, the top pole.
    EXPECT_NEAR(m->positions.data[12].y, 1.0f, 1e-6f);
}

TEST(PgShapes, ConeHasNoApexTrianglesAndAnOpenTubeHasNoCaps) {
    PgTestMesh m;
    PgCylinderDesc d = {};
    // With top_radius at 0 the apex row has radius 0 at y = height / 2 = 1.
    d.bottom_radius = 1, d.height = 2, d.radial_segments = 6;
    pg_cylinder(m.get(), &d);
    for (u32 t = 0; t < pg_mesh_triangle_count(m.get()); ++t) {
        u32 apex = 0;
        // Each comparison adds 0 or 1. A triangle with two corners at the apex would have no area.
        for (u32 k = 0; k < 3; ++k) apex += m->positions.data[m->indices.data[t * 3 + k]].y == 1.f;
        EXPECT_LE(apex, 1u) << t;
    }
    PgTestMesh tube;
    // The same descriptor becomes a tube: 2 rows of 7 columns and 6 * 2 triangles, with nothing
    // added for caps.
    d.top_radius = 1, d.no_caps = 1;
    pg_cylinder(tube.get(), &d);
    EXPECT_EQ(pg_mesh_vertex_count(tube.get()), 14u);
    EXPECT_EQ(pg_mesh_triangle_count(tube.get()), 12u);
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, tube.get(), 0);
    // Both rims are open edges, which also shows that the topology check can report an open mesh.
    EXPECT_EQ(topo.closed, 0u);
}

TEST(PgShapes, PolyhedronNormalsAreFlatWithoutSubdivisionAndSphericalWithIt) {
    PgTestMesh flat, round;
    pg_polyhedron(flat.get(), PG_POLY_ICOSAHEDRON, 2, 0);
    pg_polyhedron(round.get(), PG_POLY_ICOSAHEDRON, 2, 1);
    for (u32 t = 0; t < 20; ++t) {
        const vec3 f = pg_test_face(flat.get(), t);
        const f32 l = sqrtf(f.x * f.x + f.y * f.y + f.z * f.z);
        // Vertices are not shared, so triangle t owns vertices t * 3 to t * 3 + 2 and this is its
        // first corner.
        const vec3 n = flat->normals.data[t * 3];
        EXPECT_NEAR((n.x * f.x + n.y * f.y + n.z * f.z) / l, 1.f, 1e-5f);
    }
    // One subdivision gives 20 * 4 triangles with 3 vertices each. Dividing by the radius 2 makes
    // the position a unit vector to compare with the normal.
    for (u32 i = 0; i < 240; ++i) {
        const vec3 p = round->positions.data[i], n = round->normals.data[i];
        EXPECT_NEAR(sqrtf(p.x * p.x + p.y * p.y + p.z * p.z), 2.f, 1e-5f);
        EXPECT_NEAR(n.x * p.x / 2 + n.y * p.y / 2 + n.z * p.z / 2, 1.f, 1e-5f);
    }
}

// The quad and the ribbon used to number their triangles from vertex 0 of the mesh; on a
// mesh that already held a piece they indexed its vertices instead of their own.
TEST(PgShapes, QuadAndRibbonIndexTheirOwnVerticesOnANonEmptyMesh) {
    PgTestMesh m;
    pg_box(m.get(), {1, 1, 1}, 1, 1, 1);
    const f32 size = 2;
    pg_quad(m.get(), &size);
    // The box fills 36 indices and 24 vertices, so the quad takes index slots 36 to 41 and
    // vertices 24 to 27.
    EXPECT_EQ(m->indices.data[36], 24u);
    EXPECT_EQ(m->indices.data[41], 27u);
    PgArcRibbonDesc d = {};
    d.segments = 4;
    pg_arc_ribbon(m.get(), &d);
    EXPECT_EQ(m->indices.data[42], 28u);
    // Four segments add 5 pairs of vertices and 4 * 6 indices, so the last index names vertex 28 +
    // 9 = 37.
    EXPECT_EQ(m->indices.data[42 + 4 * 6 - 1], 28u + 9u);
    // A null mesh or description must add nothing: the total below is still 24 + 4 + 10 = 38.
    pg_quad(nullptr, &size);
    pg_quad(m.get(), nullptr);
    pg_arc_ribbon(m.get(), nullptr);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 38u);
    // The ribbon tapers to nothing at both ends and faces -z.
    EXPECT_VEC3_NEAR(m->positions.data[28], m->positions.data[29].x, m->positions.data[29].y, 0, 1e-6f);
    // Box and quad hold triangles 0 to 13 and the ribbon's first segment 14 and 15, so 16 begins
    // the second segment, away from the pointed end.
    EXPECT_LT(pg_test_face(m.get(), 16).z, 0.f);
}

TEST(PgShapes, SphereWithoutSweepsOmitsBothPoleTriangleRows) {
    PgTestMesh m;
    PgSphereDesc d = {};
    d.radius = 1, d.segments = 4, d.rings = 3;
    pg_sphere(m.get(), &d);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 4u * 3 * 2 - 8);
    // The u coordinate is an angle in radians: half of one of the four wedges, about 0.785.
    EXPECT_NEAR(m->uvs.data[0].x, 0.5f / 4 * 2 * kPi, 1e-5f);  // the pole's texel sits mid-wedge
    PgTestMesh cap;
    // rings stays 3, so the grid has the same size over half the latitude. The lower edge is now
    // the equator, whose triangles have area and are kept.
    d.latitude_sweep = kPi / 2;  // the northern half: only the north pole row is left out
    pg_sphere(cap.get(), &d);
    EXPECT_EQ(pg_mesh_triangle_count(cap.get()), 4u * 3 * 2 - 4);
}

// The sphere's column table is scratch memory of the lane: a mesh that lives in the lane's own
// scratch arena must come out the same as one in an arena of its own, and stay whole.
TEST(PgSphere, AMeshInTheLanesScratchArenaComesOutTheSame) {
    PgTestMesh own;
    PgSphereDesc d = {};
    d.radius = 0.7f, d.segments = 37, d.rings = 19, d.longitude_start = 0.4f, d.longitude_sweep = 5.f;
    pg_sphere(own.get(), &d);
    TestLaneScope lane;
    Arena* scratch = tctx_scratch(nullptr);
    TempScope keep;
    // The mesh streams below share this arena with the builder's temporary table, so returning the
    // table must not take stream memory with it. The scope ends after the last read of in_scratch.
    arena_temp_begin(&keep, scratch);
    PgMesh in_scratch;
    pg_mesh_init(&in_scratch, scratch, 0, 0);
    pg_sphere(&in_scratch, &d);
    pg_sphere(&in_scratch, &d);  // a second one after it, into the same streams
    const u32 n = own->positions.count, k = own->indices.count;
    // These must stop the test on failure, since the comparisons below read two full copies.
    ASSERT_EQ(in_scratch.positions.count, 2 * n);
    ASSERT_EQ(in_scratch.indices.count, 2 * k);
    for (u32 copy = 0; copy < 2; ++copy) {
        // Bytes are compared, not values within a tolerance: where the mesh lives must not change
        // a single bit.
        EXPECT_EQ(memcmp(in_scratch.positions.data + copy * n, own->positions.data, n * sizeof(vec3)), 0) << copy;
        EXPECT_EQ(memcmp(in_scratch.normals.data + copy * n, own->normals.data, n * sizeof(vec3)), 0) << copy;
        EXPECT_EQ(memcmp(in_scratch.uvs.data + copy * n, own->uvs.data, n * sizeof(vec2)), 0) << copy;
        // The second sphere's indices are shifted by the n vertices of the first.
        for (u32 i = 0; i < k; ++i) ASSERT_EQ(in_scratch.indices.data[copy * k + i], own->indices.data[i] + copy * n);
    }
    // Every position lies on the sphere, the seam column where the sweep starts and ends.
    for (u32 v = 0; v < n; ++v) {
        const vec3 p = own->positions.data[v];
        EXPECT_NEAR(sqrtf(p.x * p.x + p.y * p.y + p.z * p.z), 0.7f, 1e-5f) << v;
    }
    // 37 segments make 38 columns, so these are the first and last vertex of row 5, away from the
    // poles where the angle would be undefined.
    const vec3 first = own->positions.data[38 * 5], last = own->positions.data[38 * 5 + 37];
    // Longitude 0 lies on -x, hence the negated x.
    EXPECT_NEAR(atan2f(first.z, -first.x), 0.4f, 1e-5f);
    // atan2f answers between -pi and pi, so the end angle 5.4 comes back as 5.4 - 2 pi, about
    // -0.88.
    EXPECT_NEAR(atan2f(last.z, -last.x), 0.4f + 5.f - 2.f * kPi, 1e-5f);
    arena_temp_end(&keep);
}

TEST(PgRevolve, AVerticalSegmentMakesATubeWithAngleZeroOnPlusZ) {
    PgTestMesh m;
    const vec2 p[] = {{1, 0}, {1, 1}};
    // A sweep of 0 makes a full turn. Vertices are stored column by column, so with 2 profile
    // points vertex 2 * c + i is point i of column c, and 4 segments give 5 columns.
    pg_revolve(m.get(), p, 2, 4, 0, 0);
    EXPECT_VEC3_NEAR(m->positions.data[0], 0, 0, 1, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[1], 0, 1, 1, 1e-6f);
    EXPECT_VEC3_NEAR(m->normals.data[0], 0, 0, 1, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[8], 0, 0, 1, 1e-5f);  // the seam column
    EXPECT_NEAR(m->uvs.data[8].x, 2 * kPi, 1e-5f);
    EXPECT_EQ(m->uvs.data[1].y, 1.f);
    for (u32 i = 0; i < 10; ++i) {
        const vec3 q = m->positions.data[i], n = m->normals.data[i];
        EXPECT_EQ(n.y, 0.f);
        // The radius is 1, so the dot product is 1 only if the normal is of unit length and points
        // straight away from the axis.
        EXPECT_NEAR(q.x * n.x + q.z * n.z, 1.f, 1e-5f);
    }
    EXPECT_GT(pg_test_face(m.get(), 0).z, 0.f);  // faces away from the axis
}

TEST(PgRevolve, StartAndSweepPlaceTheColumns) {
    PgTestMesh m;
    const vec2 p[] = {{1, 0}, {1, 3}};
    // The three columns stand at 90, 180 and 270 degrees from +z: +x, -z and -x.
    pg_revolve(m.get(), p, 2, 2, kPi / 2, kPi);
    EXPECT_VEC3_NEAR(m->positions.data[0], 1, 0, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[2], 0, 0, -1, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[4], -1, 0, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->normals.data[5], -1, 0, 0, 1e-6f);  // unit length beside a long segment
    // A sweep above a full turn is cut to 2 pi and a negative one to 0, unlike an exact 0, which
    // stands for the full turn. Zero segments count as 1, giving two columns.
    struct Case {
        f32 sweep;
        u32 segments;
        f32 last_u;
    } cases[] = {{10.f, 4, 2 * kPi}, {-1.f, 4, 0.f}, {kPi, 0, kPi}};
    for (const Case& c : cases) {
        PgTestMesh r;
        pg_revolve(r.get(), p, 2, c.segments, 0, c.sweep);
        const u32 n = pg_mesh_vertex_count(r.get());
        EXPECT_EQ(n, 2 * ((c.segments ? c.segments : 1) + 1)) << c.sweep;
        // The last vertex belongs to the last column, so its u shows the sweep actually used.
        EXPECT_NEAR(r->uvs.data[n - 1].x, c.last_u, 1e-5f) << c.sweep;
    }
}

TEST(PgRevolve, AxisPointsAndSlopedProfilesGetProfileNormals) {
    PgTestMesh m;
    const vec2 cone[] = {{1, 0}, {0, 1}};  // rises toward the axis: normals point up and out
    pg_revolve(m.get(), cone, 2, 3, 0, 0);
    for (u32 k = 0; k < 4; ++k) {
        // The profile direction (-1, 1) has the perpendicular (1, 1) / sqrt(2). It must hold at
        // the tip too, where radius 0 leaves no outward direction to derive from the position.
        EXPECT_NEAR(m->normals.data[k * 2 + 1].y, 0.70710678f, 1e-6f);
        EXPECT_VEC3_NEAR(m->positions.data[k * 2 + 1], 0, 1, 0, 1e-6f);
    }
}

TEST(PgRevolveDeathTest, AProfileOfOnePointIsAContractViolation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const vec2 p[] = {{1, 0}};
    // One point has no segment to take a direction from. The mesh is created inside the statement,
    // so it exists only in the process that is expected to die.
    EXPECT_DEATH(
        {
            PgTestMesh m;
            pg_revolve(m.get(), p, 1, 4, 0, 0);
        },
        PG_REVOLVE_MSG_SHORT_PROFILE);
}

}  // namespace
