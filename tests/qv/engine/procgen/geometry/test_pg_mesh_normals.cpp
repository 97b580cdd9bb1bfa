/*
 * Checks the operations that reshape a finished mesh or recompute its normals: smoothing,
 * transforms, taper, twist, welding and crease splitting, along with the noise and angle helpers.
 * Most mesh operations work in place from a given first vertex, so several tests place vertices
 * below that index to see that they stay untouched. two_quads is the shared input for smoothing
 * and welding: its coincident but separate edge vertices can be merged or kept apart, depending on
 * the angle between their normals.
 */
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

// Only the diagonal is set, so the matrix neither rotates nor moves, and reads the same in row and
// column order.
mat4 scale_matrix(f32 x, f32 y, f32 z) {
    mat4 m;
    memset(&m, 0, sizeof(m));
    m.m[0] = x, m.m[5] = y, m.m[10] = z, m.m[15] = 1;
    return m;
}

// Two unit quads side by side along x sharing the edge x = 1 (unwelded), the second one tilted
// by `tilt` degrees about that edge.
void two_quads(PgMesh* m, f32 tilt_degrees) {
    const f32 a = tilt_degrees * 3.14159265f / 180.f;
    const vec3 n0 = {0, 0, 1}, n1 = {-sinf(a), 0, cosf(a)};
    const u32 b0 = pg_mesh_add_vertex(m, {0, 0, 0}, n0, {0, 0});
    pg_mesh_add_vertex(m, {1, 0, 0}, n0, {1, 0});
    pg_mesh_add_vertex(m, {1, 1, 0}, n0, {1, 1});
    pg_mesh_add_vertex(m, {0, 1, 0}, n0, {0, 1});
    pg_mesh_add_triangle(m, b0, b0 + 1, b0 + 2);
    pg_mesh_add_triangle(m, b0, b0 + 2, b0 + 3);
    const vec3 far = {1 + cosf(a), 0, sinf(a)};
    const u32 b1 = pg_mesh_add_vertex(m, {1, 0, 0}, n1, {0, 0});
    pg_mesh_add_vertex(m, far, n1, {1, 0});
    pg_mesh_add_vertex(m, {far.x, 1, far.z}, n1, {1, 1});
    pg_mesh_add_vertex(m, {1, 1, 0}, n1, {0, 1});
    pg_mesh_add_triangle(m, b1, b1 + 1, b1 + 2);
    pg_mesh_add_triangle(m, b1, b1 + 2, b1 + 3);
}

TEST(PgMeshNormals, SmoothNormalsWeighFacesAndGiveUpWithoutThem) {
    PgTestMesh m;
    two_quads(m.get(), 0.f);
    for (u32 i = 0; i < 3; ++i) pg_mesh_add_vertex(m.get(), {0, 0, 0}, {1, 0, 0}, {0, 0});  // no triangles
    // Starts at vertex 4, so the first quad lies below the range.
    pg_mesh_smooth_normals(m.get(), 4);
    for (u32 i = 4; i < 8; ++i) EXPECT_VEC3_NEAR(m->normals.data[i], 0, 0, 1, 1e-6f);
    // Vertices without triangles have no faces to average and get +y in place of the normal they
    // came with.
    for (u32 i = 8; i < 11; ++i) EXPECT_VEC3_NEAR(m->normals.data[i], 0, 1, 0, 0.f);
    EXPECT_VEC3_NEAR(m->normals.data[0], 0, 0, 1, 0.f);  // below the range: untouched
}

TEST(PgMeshNormals, TransformScalesPositionsAndZeroScaleZeroesNormals) {
    PgTestMesh m;
    PgSphereDesc s = {};
    s.radius = 1, s.segments = 8, s.rings = 6;
    pg_sphere(m.get(), &s);
    pg_mesh_enable_attributes(m.get(), PG_MESH_ATTR_OUTLINE_NORMAL);
    const vec3 p5 = m->positions.data[20], n5 = m->normals.data[20];
    const mat4 two = scale_matrix(2, 2, 2);
    pg_mesh_transform(m.get(), &two, 0);
    EXPECT_VEC3_NEAR(m->positions.data[20], 2 * p5.x, 2 * p5.y, 2 * p5.z, 1e-6f);
    // Doubling the size must not double the normals, so they are brought back to unit length.
    EXPECT_VEC3_NEAR(m->normals.data[20], n5.x, n5.y, n5.z, 1e-6f);
    EXPECT_VEC3_NEAR(m->outline_normals.data[20], n5.x, n5.y, n5.z, 1e-6f);
    // A non-uniform scale turns normals by the inverse transpose: (1, 1, 0)/sqrt2 under x*2
    // becomes (1, 2, 0)/sqrt5.
    PgTestMesh q;
    pg_mesh_add_vertex(q.get(), {0, 0, 0}, {0.70710678f, 0.70710678f, 0}, {0, 0});
    const mat4 sx = scale_matrix(2, 1, 1);
    pg_mesh_transform(q.get(), &sx, 0);
    EXPECT_VEC3_NEAR(q->normals.data[0], 1 / sqrtf(5.f), 2 / sqrtf(5.f), 0, 1e-6f);
    // A scale of 0 flattens the mesh and the matrix has no inverse, so there is no normal
    // direction to compute. Starting at 10 leaves vertex 9 as it was.
    const mat4 flat = scale_matrix(1, 0, 1);
    pg_mesh_transform(m.get(), &flat, 10);
    for (u32 i = 10; i < pg_mesh_vertex_count(m.get()); ++i) EXPECT_VEC3_NEAR(m->normals.data[i], 0, 0, 0, 0.f);
    EXPECT_NE(m->normals.data[9].x * m->normals.data[9].x + m->normals.data[9].y * m->normals.data[9].y, 0.f);
}

TEST(PgMeshNormals, TaperScalesTheCrossSectionAndTiltsNormals) {
    PgTestMesh m;
    PgCylinderDesc c = {};
    c.top_radius = c.bottom_radius = 1, c.height = 2, c.radial_segments = 16, c.no_caps = 1;
    pg_cylinder(m.get(), &c);
    const u32 n = pg_mesh_vertex_count(m.get());
    pg_mesh_taper(m.get(), 1, 0.5f, 0.5f, 1, 3, 0);  // a zero span changes nothing
    // Start and end height are both 0.5, which leaves no span to interpolate over, so even the end
    // scale of 3 has no effect.
    EXPECT_VEC3_NEAR(m->positions.data[0], 0, 1, 1, 1e-6f);
    // The scale runs from 1 at y = -1 to 0.5 at y = 1.
    pg_mesh_taper(m.get(), 1, -1, 1, 1, 0.5f, 0);
    // Top ring (y = 1) at half radius, bottom ring unchanged; side normals lean up (+y).
    EXPECT_VEC3_NEAR(m->positions.data[0], 0, 1, 0.5f, 1e-6f);
    EXPECT_VEC3_NEAR(m->positions.data[n - 1], 0, -1, 1, 1e-5f);
    const vec3 nt = m->normals.data[0];
    EXPECT_NEAR(nt.x * nt.x + nt.y * nt.y + nt.z * nt.z, 1.f, 1e-5f);
    // The cone's side slopes 0.5 over 2: the normal is (0, 0.25, 1) normalised.
    EXPECT_NEAR(nt.y / nt.z, 0.25f, 1e-5f);
}

TEST(PgMeshNormals, TwistTurnsTheTopByTheTurnsOverTheExtent) {
    PgTestMesh m;
    pg_box(m.get(), {1, 2, 1}, 1, 1, 1);
    const u32 n = pg_mesh_vertex_count(m.get());
    // The twist overwrites the positions, so the originals are copied first.
    std::vector<vec3> before(m->positions.data, m->positions.data + n);
    pg_mesh_twist(m.get(), 1, 0.25f, 0);
    for (u32 i = 0; i < n; ++i) {
        const vec3 p = before[i], q = m->positions.data[i];
        SCOPED_TRACE(i);
        // (z, x) turns by a quarter at the top: z' = -x, x' = z; the bottom stays.
        if (p.y > 0) {
            EXPECT_VEC3_NEAR(q, p.z, p.y, -p.x, 1e-5f);
        } else {
            EXPECT_VEC3_NEAR(q, p.x, p.y, p.z, 1e-6f);
        }
    }
}

TEST(PgMeshNormals, WeldMergesOnlyWithinTheAngleAndDropsCollapsedTriangles) {
    struct Case {
        f32 tilt;
        f32 angle;
        u32 merged;
    } cases[] = {{0.f, 1.f, 2}, {30.f, 1.f, 0}, {30.f, 45.f, 2}};
    for (const Case& c : cases) {
        PgTestMesh m;
        two_quads(m.get(), c.tilt);
        EXPECT_EQ(pg_mesh_weld(m.get(), 0.f, c.angle, 0), c.merged) << c.tilt << " " << c.angle;
        // Welding redirects indices and leaves the merged vertices in the arrays, so the count
        // stays at 8.
        EXPECT_EQ(pg_mesh_vertex_count(m.get()), 8u);
        EXPECT_EQ(pg_mesh_triangle_count(m.get()), 4u);
        if (c.merged) {
            EXPECT_EQ(m->indices.data[6], 1u);   // second quad's (1, 0, 0) is now vertex 1
            EXPECT_EQ(m->indices.data[11], 2u);  // and its (1, 1, 0) vertex 2
        }
    }
    // Distinct aux words keep vertices apart; a triangle whose corners all merge disappears.
    PgTestMesh m;
    for (u32 i = 0; i < 3; ++i) pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {0, 0});
    const u32 keep = pg_mesh_add_vertex(m.get(), {5, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {5, 1, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_triangle(m.get(), 0, 1, 2);
    pg_mesh_add_triangle(m.get(), 0, keep, keep + 1);
    // Vertices 1 and 2 merge into 0, which leaves the first triangle with a single corner, so it
    // is dropped.
    EXPECT_EQ(pg_mesh_weld(m.get(), 0.f, 0.f, 0), 2u);
    ASSERT_EQ(pg_mesh_triangle_count(m.get()), 1u);
    EXPECT_EQ(m->indices.data[1], keep);
    // Gives all five vertices aux 1. The vertex added next takes the default 0 and sits exactly on
    // vertex 3, so only the aux word separates them; the weld starts at 3 to have both in range.
    pg_mesh_set_aux(m.get(), 0, 1);
    pg_mesh_add_vertex(m.get(), {5, 0, 0}, {0, 1, 0}, {0, 0});  // aux 0 beside aux 1
    EXPECT_EQ(pg_mesh_weld(m.get(), 0.f, 0.f, 3), 0u);
}

TEST(PgMeshNormals, CreaseSplitGivesACubeCornerThreeNormals) {
    PgTestMesh m;
    PgTestMesh ref;
    // A smooth-shaded tetrahedron-like corner: three faces sharing vertex 0.
    const vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The normals start at zero, so the ones checked below must come from the split.
    for (const vec3& q : p) pg_mesh_add_vertex(m.get(), q, {0, 0, 0}, {0, 0});
    pg_mesh_add_triangle(m.get(), 0, 2, 1);  // -z face
    pg_mesh_add_triangle(m.get(), 0, 1, 3);  // -y face
    pg_mesh_add_triangle(m.get(), 0, 3, 2);  // -x face
    // The faces meet at 90 degrees, well above the limit of 30, so corners shared between them
    // have to be split.
    const f32 share = pg_mesh_split_creases(m.get(), 0, 30.f);
    EXPECT_GT(pg_mesh_vertex_count(m.get()), 4u);
    // The return value is the number of added vertices over the number before. Vertex 0 needs
    // three normals and the others two each, so at least 9 vertices result and the share is at
    // least 5 / 4.
    EXPECT_NEAR(share, (f32)(pg_mesh_vertex_count(m.get()) - 4) / 4.f, 1e-6f);
    // Every corner of every triangle now carries its face's normal.
    for (u32 t = 0; t < 3; ++t) {
        const vec3 f = pg_test_face(m.get(), t);
        const f32 l = sqrtf(f.x * f.x + f.y * f.y + f.z * f.z);
        for (u32 k = 0; k < 3; ++k) {
            const vec3 n = m->normals.data[m->indices.data[t * 3 + k]];
            // The face vector is divided by its length, so the dot product is the cosine of the
            // angle and 1 means the same direction.
            EXPECT_NEAR(n.x * f.x / l + n.y * f.y / l + n.z * f.z / l, 1.f, 1e-5f) << t << " " << k;
        }
    }
}

TEST(PgMeshNormals, WeldNormalsAveragesCoincidentVertices) {
    PgTestMesh m;
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {1, 0, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {0, 0, 0.00005f}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {0, 0, 1}, {0, 0, 1}, {0, 0});
    // The first two vertices are 0.00005 apart and still count as one point with a tolerance
    // argument of 0, so 0 does not demand an exact match.
    pg_mesh_weld_normals(m.get(), 0, 0.f);
    EXPECT_VEC3_NEAR(m->normals.data[0], 0.70710678f, 0.70710678f, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->normals.data[1], 0.70710678f, 0.70710678f, 0, 1e-6f);
    EXPECT_VEC3_NEAR(m->normals.data[2], 0, 0, 1, 0.f);
}

TEST(PgMeshNormals, WidestSliceFindsTheWidestBin) {
    PgTestMesh m;
    f32 w, h;
    pg_mesh_add_vertex(m.get(), {-1, 2, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {3, 2, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_widest_slice(m.get(), &w, &h);
    // With no height range there are no slices to compare, so the width is 0 and the common height
    // is returned.
    EXPECT_EQ(w, 0.f);  // all at one height
    EXPECT_EQ(h, 2.f);
    pg_mesh_add_vertex(m.get(), {-3, 4, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {3, 4, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_widest_slice(m.get(), &w, &h);
    EXPECT_EQ(w, 6.f);
    // The height from 2 to 4 is split into 32 bins, and the result is the middle of the winning
    // bin, not the vertex height. Here the last bin wins: 2 + (31/32 + 1/64) * 2 = 3.96875.
    EXPECT_NEAR(h, 2 + (31 * 0.03125f + 0.015625f) * 2, 1e-6f);
}

TEST(PgMeshNormals, GradientNoiseVanishesOnTheLatticeAndFbmScalesThePoint) {
    // Integer points give exactly 0 for each of these seeds, negative coordinates included.
    for (u32 seed : {0u, 1u, 77u, 0xFFFFFFFFu}) {
        EXPECT_EQ(pg_gradient_noise3({0, 0, 0}, seed), 0.f);
        EXPECT_EQ(pg_gradient_noise3({3, -7, 12}, seed), 0.f);
    }
    f32 lo = 0, hi = 0;
    for (u32 i = 0; i < 2000; ++i) {
        // The three steps differ, so the samples cross many cells at varied offsets; the limits
        // below show that the noise reaches out both ways and stays bounded above.
        const f32 v = pg_gradient_noise3({i * 0.137f, i * 0.071f + 0.3f, i * 0.013f}, 5);
        lo = fminf(lo, v), hi = fmaxf(hi, v);
    }
    EXPECT_LT(lo, -0.3f);
    EXPECT_GT(hi, 0.3f);
    EXPECT_LE(hi, 1.5f);
    EXPECT_NE(pg_gradient_noise3({0.5f, 0.5f, 0.5f}, 1), pg_gradient_noise3({0.5f, 0.5f, 0.5f}, 2));
    vec3 p = {0.3f, 0.2f, 0.1f};
    EXPECT_EQ(pg_fbm_noise3(&p, 0, 0.5f, 1), 0.f);
    // With no octaves the sum is 0 and the point is left alone.
    EXPECT_EQ(p.x, 0.3f);
    const f32 one = pg_gradient_noise3({0.3f, 0.2f, 0.1f}, 9);
    EXPECT_EQ(pg_fbm_noise3(&p, 1, 0.5f, 9), one);
    // Each octave doubles the caller's point in place, so p has to be set again before the next
    // use. Doubling is exact in floating point, which allows the exact comparison.
    EXPECT_EQ(p.x, 0.6f);
    p = {0.3f, 0.2f, 0.1f};
    pg_fbm_noise3(&p, 3, 0.5f, 9);
    // Three octaves double it three times: 0.1 * 8.
    EXPECT_EQ(p.z, 0.8f);
}

TEST(PgMeshNormals, VectorAngle) {
    EXPECT_NEAR(pg_vec3_angle({1, 0, 0}, {0, 2, 0}), 1.5707963f, 1e-6f);
    EXPECT_NEAR(pg_vec3_angle({1, 0, 0}, {-3, 0, 0}), 3.1415927f, 1e-6f);
    // A zero vector has no direction, and the result is a quarter turn and not NaN.
    EXPECT_EQ(pg_vec3_angle({0, 0, 0}, {1, 0, 0}), 1.5707964f);
    // Must be exactly 0, although sqrt2 * sqrt2 can round away from 2 and shift the cosine off 1.
    EXPECT_EQ(pg_vec3_angle({1, 1, 0}, {1, 1, 0}), 0.f);
}

}  // namespace
