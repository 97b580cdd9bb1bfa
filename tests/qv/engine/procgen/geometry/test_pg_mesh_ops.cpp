/*
 * Checks mesh operations against shapes small enough to work out by hand: copying, mirroring,
 * bending, displacing, painting and the geometric queries. A typical test fills a PgTestMesh with
 * a shape or a few loose vertices, runs one operation in place, then compares raw streams, counts
 * or a query's result with closed-form numbers. Several operations take a first vertex and work
 * from there to the end of the mesh, so tests pass 0 for the whole mesh or a later index to show
 * that earlier vertices stay out. Each test builds its own meshes, so the tests share no state and
 * can run in any order.
 */
#include <math.h>
#include <string.h>

#include <utility>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

TEST(PgMeshOps, LinearArrayOfACubeTriplesItWithTwoMoreCharts) {
    PgTestMesh m;
    pg_box(m.get(), {1, 1, 1}, 1, 1, 1);
    pg_mesh_array_linear(m.get(), {2, 0, 0}, 3, 0);
    // A box with one cell per edge has 24 vertices and 12 triangles, so three instances give 72
    // and 36. The count of 3 includes the original; the last copy starts at vertex 48 and is
    // shifted by 2 * 2 = 4, which puts its right side at 0.5 + 4 = 4.5.
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 72u);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 36u);
    ASSERT_EQ(m->charts.count, 3u);
    EXPECT_EQ(m->charts.data[2].first_vertex, 48u);
    const aabb b = pg_mesh_bounds(m.get());
    EXPECT_NEAR(b.max.x, 4.5f, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[48], m->positions.data[0].x + 4, m->positions.data[0].y, m->positions.data[0].z, 1e-6f);
    // Count 1, or a range without triangles, copies nothing.
    pg_mesh_array_linear(m.get(), {2, 0, 0}, 1, 0);
    const u32 n = pg_mesh_vertex_count(m.get());
    // This vertex belongs to no triangle, so the range starting at n holds a vertex but nothing to
    // copy. Both the array and the mirror must leave it as the one vertex beyond n.
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_array_linear(m.get(), {1, 0, 0}, 4, n);
    pg_mesh_mirror(m.get(), 0, 1, n);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), n + 1);
}

TEST(PgMeshOps, RadialArrayPlacesCopiesOverATurnOrTheSweep) {
    struct Case {
        f32 sweep;
        // Angles of the three copies, without the source at 0. A sweep of 0 means a full turn
        // divided by the count, 2 pi / 4 = pi / 2, so that no copy lands on the source. A real
        // sweep is divided by count - 1, pi / 3 here, so that the last copy sits on its end.
        f32 angles[3];
    } cases[] = {{0.f, {kPi / 2, kPi, 3 * kPi / 2}}, {kPi, {kPi / 3, 2 * kPi / 3, kPi}}};
    for (const Case& c : cases) {
        PgTestMesh m;
        const vec3 tri[3] = {{1, 0, 0}, {1, 0, -0.1f}, {1, 0.1f, 0}};
        pg_mesh_add_polygon(m.get(), tri, 3);
        pg_mesh_array_radial(m.get(), 1, 4, 0.f, c.sweep, 0);
        ASSERT_EQ(pg_mesh_vertex_count(m.get()), 12u);
        for (u32 j = 0; j < 3; ++j) {
            // A rotation about +y by a takes (1, 0, 0) to (cos a, 0, -sin a).
            SCOPED_TRACE(j);
            // The source keeps vertices 0 to 2, so copy j begins at 3 + 3 * j, and its first
            // vertex is the image of (1, 0, 0).
            EXPECT_VEC3_NEAR(m->positions.data[3 + 3 * j], cosf(c.angles[j]), 0, -sinf(c.angles[j]), 1e-5f);
        }
    }
    // A phase first turns the range itself.
    PgTestMesh m;
    const vec3 tri[3] = {{1, 0, 0}, {1, 0, -0.1f}, {1, 0.1f, 0}};
    pg_mesh_add_polygon(m.get(), tri, 3);
    pg_mesh_array_radial(m.get(), 1, 2, kPi / 2, 0.f, 0);
    // The quarter-turn phase takes (1, 0, 0) to (0, 0, -1). The copy is a further 2 pi / 2 = pi
    // on, which gives (0, 0, 1).
    EXPECT_VEC3_NEAR(m->positions.data[0], 0, 0, -1, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[3], 0, 0, 1, 1e-6f);
}

TEST(PgMeshOps, MirrorFacesOutwardAndWeldsTheSeam) {
    PgTestMesh m;
    PgSphereDesc s = {};
    s.radius = 1, s.segments = 8, s.rings = 8, s.longitude_sweep = kPi;  // the half with z >= 0
    pg_sphere(m.get(), &s);
    const u32 n = pg_mesh_vertex_count(m.get());
    const u32 t = pg_mesh_triangle_count(m.get());
    pg_mesh_mirror(m.get(), 2, 0, 0);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 2 * n);
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 2 * t);
    // Reflection reverses winding, so the copy's triangles must have their order swapped back. The
    // half is open, but its missing disc lies in a plane through the origin and would add no
    // volume, so the sign still tells the facing.
    EXPECT_GT(pg_test_signed_volume6(m.get(), t), 0.0);  // the mirrored half winds outward too
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, m.get(), 0);
    EXPECT_EQ(topo.flipped_triangles, 0u);
    PgTestMesh w;
    pg_sphere(w.get(), &s);
    pg_mesh_mirror(w.get(), 2, 1, 0);
    // The seam's vertices (on z = 0, normals in the plane) merge into their sources.
    u32 used_copies = 0;
    // Copies occupy n to 2n - 1, so an index of n or more refers to a mirrored vertex. Some must
    // remain in use, or the weld would have swallowed the whole half.
    for (u32 i = 0; i < w->indices.count; ++i) used_copies += w->indices.data[i] >= n;
    u32 unused_seam = 0;
    for (u32 i = n; i < 2 * n; ++i) {
        bool used = false;
        for (u32 k = 0; k < w->indices.count && !used; ++k) used = w->indices.data[k] == i;
        unused_seam += !used;
    }
    EXPECT_GT(used_copies, 0u);
    // The half sphere meets z = 0 along two meridians of rings + 1 = 9 vertices, so at least 2 * 9
    // - 2 = 16 copies must have lost all their references.
    EXPECT_GE(unused_seam, 2u * (s.rings + 1) - 2);
}

TEST(PgMeshOps, BendMapsTheSpanOntoAnArcAndContinuesStraight) {
    PgTestMesh m;
    pg_mesh_add_vertex(m.get(), {0.5f, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {2, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {-1, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_bend(m.get(), 0, 1, kPi / 2, 0, 1, 0);
    // Bending a span of length 1 through pi / 2 keeps its length, so the radius is 1 / (pi / 2) =
    // 2 / pi. The point at x = 0.5 is halfway, at pi / 4. The point at x = 2 goes to the arc's end
    // (r, r) and then one unit along the tangent, now +y. The point at x = -1 lies before the span
    // and stays.
    const f32 r = 2 / kPi;
    EXPECT_VEC3_NEAR(m->positions.data[0], r * sinf(kPi / 4), r - r * cosf(kPi / 4), 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[1], r, r + 1, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[2], -1, 0, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->normals.data[1], -1, 0, 0, 1e-6f);  // turned a quarter with the arc's end
    // Equal axes or no angle: nothing moves.
    pg_mesh_bend(m.get(), 1, 1, 1, 0, 1, 0);
    pg_mesh_bend(m.get(), 0, 1, 0, 0, 1, 0);
    EXPECT_VEC3_NEAR(m->positions.data[2], -1, 0, 0, 0.f);
}

TEST(PgMeshOps, DisplaceNoiseMovesAlongNormalsByTheSeed) {
    PgTestMesh a, b, c;
    PgSphereDesc s = {};
    s.radius = 1, s.segments = 16, s.rings = 8;
    pg_sphere(a.get(), &s);
    pg_sphere(b.get(), &s);
    pg_sphere(c.get(), &s);
    pg_mesh_displace_noise(a.get(), 0.1f, 2.f, 0, 42, 0);
    // Only the fourth argument differs from the call for a, and the results must match bit for
    // bit: 0 there stands for 3.
    pg_mesh_displace_noise(b.get(), 0.1f, 2.f, 3, 42, 0);
    pg_mesh_displace_noise(c.get(), 0.1f, 2.f, 3, 43, 0);
    u32 same = 0, moved = 0;
    for (u32 i = 0; i < pg_mesh_vertex_count(a.get()); ++i) {
        const vec3 p = a->positions.data[i];
        const f32 r = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z);
        // On a unit sphere about the origin the normals are radial, so the displacement shows up
        // purely as a change of radius.
        EXPECT_LE(fabsf(r - 1), 0.1f * 1.5f);
        moved += fabsf(r - 1) > 1e-4f;
        same += memcmp(&p, &c->positions.data[i], sizeof p) == 0;
        EXPECT_EQ(memcmp(&p, &b->positions.data[i], sizeof p), 0);
    }
    EXPECT_GT(moved, pg_mesh_vertex_count(a.get()) / 2);
    EXPECT_LT(same, pg_mesh_vertex_count(a.get()) / 2);
}

TEST(PgMeshOps, OutlineNormalsOfASplitCubeFollowTheCornerDiagonals) {
    PgTestMesh m;
    pg_box(m.get(), {2, 2, 2}, 1, 1, 1);
    pg_mesh_outline_normals(m.get(), 0, 0.f);
    ASSERT_EQ(m->outline_normals.count, 24u);
    // The corners are at (±1, ±1, ±1), so dividing a position by sqrt(3) gives the unit diagonal.
    // The three vertices that share a corner have different face normals, yet must get the same
    // outline normal, or an outline would tear open at the edges.
    const f32 k = 1 / sqrtf(3.f);
    for (u32 i = 0; i < 24; ++i) {
        const vec3 p = m->positions.data[i];
        SCOPED_TRACE(i);
        EXPECT_VEC3_NEAR(m->outline_normals.data[i], p.x * k, p.y * k, p.z * k, 1e-6f);
    }
}

TEST(PgMeshOps, PaintWeatherVisitsTheRange) {
    PgTestMesh m;
    for (u32 i = 0; i < 4; ++i) pg_mesh_add_vertex(m.get(), {(f32)i, 0, 0}, {0, 1, 0}, {0, 0});
    u32 calls = 0;
    // The range starts at vertex 2. The callback stores the position's x and a running call
    // number, so vertex 3 ends with x = 3 and w = 2, while vertex 1, whose own x is 1, still reads
    // 0 because it was not visited.
    pg_mesh_paint_weather(
        m.get(), [](void* user, vec3 p, vec3, vec4* w) { *w = {p.x, 0, 0, (f32)++*(u32*)user}; }, &calls, 2);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(m->has_weather, 1u);
    EXPECT_EQ(m->weather.data[1].x, 0.f);
    EXPECT_EQ(m->weather.data[3].x, 3.f);
    EXPECT_EQ(m->weather.data[3].w, 2.f);
}

TEST(PgMeshOps, TopologyOfClosedOpenAndFlippedMeshes) {
    PgTestMesh m;
    PgMeshTopology t;
    // A mesh without triangles has no open edge and counts as closed.
    pg_mesh_check_topology(&t, m.get(), 0);
    EXPECT_EQ(t.closed, 1u);
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 0, 1}, {0, 0});
    pg_mesh_add_vertex(m.get(), {1, 0, 0}, {0, 0, 1}, {0, 0});
    pg_mesh_add_vertex(m.get(), {0, 1, 0}, {0, 0, 1}, {0, 0});
    pg_mesh_add_triangle(m.get(), 0, 1, 2);
    pg_mesh_check_topology(&t, m.get(), 0);
    EXPECT_EQ(t.closed, 0u);
    EXPECT_GE(t.open_edges, 1u);
    EXPECT_EQ(t.flipped_triangles, 0u);
    PgTestMesh box;
    pg_box(box.get(), {1, 1, 1}, 2, 2, 2);  // split faces weld by position, -0 with +0
    pg_mesh_check_topology(&t, box.get(), 0);
    EXPECT_EQ(t.closed, 1u);
    EXPECT_EQ(t.open_edges + t.non_manifold_edges + t.over_shared_edges + t.flipped_triangles, 0u);
    // Swapping two corners reverses the winding of the first triangle alone and leaves its
    // positions as they were.
    std::swap(box->indices.data[1], box->indices.data[2]);
    pg_mesh_check_topology(&t, box.get(), 0);
    EXPECT_EQ(t.flipped_triangles, 1u);
    EXPECT_EQ(t.non_manifold_edges, 3u);  // each of its edges now runs the same way as a neighbour's
    EXPECT_EQ(t.closed, 0u);
}

TEST(PgMeshOps, RaycastHitsTheNearestFaceAndMissesParallelOrBehind) {
    PgTestMesh m;
    pg_box(m.get(), {2, 2, 2}, 1, 1, 1);
    vec3 hit, n;
    // The direction need not have unit length, and a limit of 0 means no limit: the top face is 4
    // units away.
    ASSERT_TRUE(pg_mesh_raycast(m.get(), {0, 5, 0}, {0, -3, 0}, 0.f, &hit, &n));
    EXPECT_VEC3_NEAR(hit, 0, 1, 0, 1e-6f);
    EXPECT_VEC3_NEAR(n, 0, 1, 0, 1e-6f);
    // The same face at distance 4 is beyond the limit of 3.9. Callers that only want a yes or no
    // may pass null outputs.
    EXPECT_FALSE(pg_mesh_raycast(m.get(), {0, 5, 0}, {0, -1, 0}, 3.9f, nullptr, nullptr));
    PgTestMesh quad;
    const f32 one = 1;
    pg_quad(quad.get(), &one);
    EXPECT_FALSE(pg_mesh_raycast(quad.get(), {-2, 0, 0}, {1, 0, 0}, 0.f, nullptr, nullptr));  // in its plane
    EXPECT_FALSE(pg_mesh_raycast(quad.get(), {0, 0, 0}, {0, 0, 1}, 0.f, nullptr, nullptr));   // starts on it
    EXPECT_TRUE(pg_mesh_raycast(quad.get(), {0.1f, 0.1f, 1}, {0, 0, -1}, 0.f, nullptr, nullptr));
}

TEST(PgMeshOps, DropOntoRestsTheLowestVertexOnTheTarget) {
    PgTestMesh ground, box;
    pg_plane(ground.get(), 10, 10, 1, 1);  // in x-y facing +z
    pg_box(box.get(), {1, 1, 1}, 1, 1, 1);
    pg_mesh_translate(box.get(), {0, 0, 5}, 0);
    // The last argument is how far to sink past the contact. The box's underside starts at 5 - 0.5
    // = 4.5 and ends at -0.1.
    ASSERT_TRUE(pg_mesh_drop_onto(box.get(), ground.get(), {0, 0, -1}, 0.1f));
    EXPECT_NEAR(pg_mesh_bounds(box.get()).min.z, -0.1f, 1e-5f);
    EXPECT_FALSE(pg_mesh_drop_onto(box.get(), ground.get(), {0, 0, 1}, 0.f));  // misses: nothing moves
    EXPECT_NEAR(pg_mesh_bounds(box.get()).min.z, -0.1f, 1e-5f);
}

TEST(PgMeshOps, FootprintFindsTheRotatedRectangle) {
    PgTestMesh m;
    pg_box(m.get(), {4, 1, 1}, 1, 1, 1);
    vec3 f;
    pg_mesh_footprint(&f, m.get());
    EXPECT_NEAR(f.x, 4, 1e-5f);
    EXPECT_NEAR(f.y, 1, 1e-5f);
    EXPECT_EQ(f.z, 0.f);
    PgTestMesh r;
    pg_box(r.get(), {4, 1, 1}, 1, 1, 1);
    mat4 rot;
    memset(&rot, 0, sizeof rot);
    const f32 a = 30 * kPi / 180;  // about +y: x' = x cos + z sin, z' = -x sin + z cos
    rot.m[0] = cosf(a), rot.m[2] = -sinf(a), rot.m[8] = sinf(a), rot.m[10] = cosf(a), rot.m[5] = 1, rot.m[15] = 1;
    for (u32 i = 0; i < 24; ++i) {
        // Copied before the write, since the new z still needs the old x.
        const vec3 p = r->positions.data[i];
        r->positions.data[i] = {rot.m[0] * p.x + rot.m[8] * p.z, p.y, rot.m[2] * p.x + rot.m[10] * p.z};
    }
    pg_mesh_footprint(&f, r.get());
    // The product and the absolute angle leave open which side comes first and which way the angle
    // is signed.
    EXPECT_NEAR(f.x * f.y, 4, 1e-3f);
    EXPECT_NEAR(fabsf(f.z), 30, 1e-3f);
}

TEST(PgMeshOps, SignedDistanceIsNegativeInside) {
    PgTestMesh box, probe;
    pg_box(box.get(), {2, 2, 2}, 1, 1, 1);
    f32 hi = 0;
    // With nothing to measure, the minimum and maximum keep their starting values of 1e30 and
    // -1e30.
    EXPECT_EQ(pg_mesh_signed_distance(probe.get(), box.get(), &hi), 1e30f);
    EXPECT_EQ(hi, -1e30f);
    pg_mesh_add_vertex(probe.get(), {0, 0, 0.5f}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(probe.get(), {0, 3, 0}, {0, 1, 0}, {0, 0});
    // The return value is the smallest distance over the probe's vertices and hi the largest. The
    // first vertex is 0.5 inside the face z = 1, giving -0.5; the second is 2 above the top.
    EXPECT_NEAR(pg_mesh_signed_distance(probe.get(), box.get(), &hi), -0.5f, 1e-6f);
    EXPECT_NEAR(hi, 2.f, 1e-6f);
    PgTestMesh none;
    EXPECT_EQ(pg_mesh_signed_distance(probe.get(), none.get(), nullptr), 1e30f);
}

}  // namespace
