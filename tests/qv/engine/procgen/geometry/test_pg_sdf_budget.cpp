/*
 * Checks that a triangle budget holds, both on a finished mesh and ahead of meshing, where a
 * longer edge is chosen instead. The helpers build a sphere and a flat grid, and snapshot mesh
 * arrays so a test can compare bytes after pg_budget has worked on the mesh in place. Tests that
 * look at the log start capturing after the mesh is built, since pg_dc logs a summary line of its
 * own. A budget of 0 means no budget.
 */
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_budget.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"

namespace {

// Negative inside. A null user means radius 1; otherwise it must point to an f32 that stays alive
// while the descriptor is in use.
f32 ball(const vec3* p, void* user) {
    const f32 r = user ? *(const f32*)user : 1.f;
    return sqrtf(p->x * p->x + p->y * p->y + p->z * p->z) - r;
}

// A closed dual-contoured sphere of a few thousand triangles.
void dc_sphere(PgMesh* m, u32 resolution) {
    PgSdf d = {};
    d.sdf = ball;
    d.bounds = {{-1, -1, -1}, {1, 1, 1}};
    d.resolution = resolution;
    pg_dc(m, &d);
}

// nx x ny flat quads in the z = -5 plane: the interior collapses at no error.
void flat_grid(PgMesh* m, u32 nx, u32 ny) {
    // Indices are offset by the vertices already present, so the grid can be appended to a filled
    // mesh. Rows are nx + 1 vertices long: for nx = 40 the vertex above a is a + 41 and the
    // diagonal one a + 42.
    const u32 b = pg_mesh_vertex_count(m);
    for (u32 j = 0; j <= ny; ++j)
        for (u32 i = 0; i <= nx; ++i) pg_mesh_add_vertex(m, {(f32)i * 0.1f, (f32)j * 0.1f, -5}, {0, 0, 1}, {(f32)i, (f32)j});
    for (u32 j = 0; j < ny; ++j)
        for (u32 i = 0; i < nx; ++i) {
            const u32 a = b + j * (nx + 1) + i;
            pg_mesh_add_triangle(m, a, a + 1, a + nx + 2);
            pg_mesh_add_triangle(m, a, a + nx + 2, a + nx + 1);
        }
    pg_mesh_add_chart(m, b);
}

template <typename T>
std::vector<T> copy_of(const PgArray<T>& a) {
    return std::vector<T>(a.data, a.data + a.count);
}

template <typename T>
bool same(const PgArray<T>& a, const std::vector<T>& b) {
    // The empty check keeps null pointers away from memcmp. Comparing bytes is stricter than
    // comparing floats: 0 and -0 count as different.
    return a.count == b.size() && (b.empty() || memcmp(a.data, b.data(), b.size() * sizeof(T)) == 0);
}

TEST(PgBudget, NoBudgetOrEnoughRoomChangesNothing) {
    PgTestMesh m;
    dc_sphere(m.get(), 8);
    const u32 tris = pg_mesh_triangle_count(m.get());
    const auto idx = copy_of(m->indices);
    TestLogCapture log;
    // A budget equal to the triangle count is already met, so the comparison has to be inclusive.
    for (u32 budget : {0u, tris, tris + 5}) {
        const PgBudgetResult r = pg_budget(m.get(), budget, 0, 0);
        EXPECT_EQ(r.tris_before, tris);
        EXPECT_EQ(r.tris, tris);
        EXPECT_EQ(r.simplified, 0u);
        EXPECT_EQ(r.kept_original, 0u);
    }
    EXPECT_TRUE(same(m->indices, idx));
    EXPECT_EQ(log.count(), 0u) << log.text();
}

TEST(PgBudget, ReachesTheBudgetOnAClosedMesh) {
    PgTestMesh m;
    dc_sphere(m.get(), 16);
    // The error argument 0 has to mean no limit: the sphere is curved, so a true tolerance of zero
    // would stop the collapses.
    const PgBudgetResult r = pg_budget(m.get(), 1000, 0, 0);
    EXPECT_EQ(r.simplified, 1u);
    EXPECT_EQ(r.met, 1u);
    EXPECT_EQ(r.backoff, 0.f);
    EXPECT_LE(r.tris, 1000u);
    EXPECT_EQ(r.tris, pg_mesh_triangle_count(m.get()));
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, m.get(), 0);
    EXPECT_EQ(topo.closed, 1);
}

TEST(PgBudget, ErrorLimitHoldsTheReductionBack) {
    PgTestMesh m;
    dc_sphere(m.get(), 16);
    TestLogCapture log;
    // Here the error limit wins over the budget. Some collapses still pass, so simplified is 1
    // while met is 0, and the shortfall is reported as a warning.
    const PgBudgetResult r = pg_budget(m.get(), 100, 1e-7f, 0);
    EXPECT_EQ(r.simplified, 1u);
    EXPECT_EQ(r.met, 0u);
    EXPECT_EQ(r.backoff, 0.f);
    EXPECT_GT(r.tris, 100u);
    EXPECT_EQ(log.count(LOG_WARN, "pg_budget: 100 tris requested, "), 1) << log.text();
}

// The topology is checked from the first vertex on while the whole mesh is simplified: when the
// flat grid in front loses its interior vertices, the sphere's numbering shifts below the first
// vertex, the checked triangles start inside the sphere and read as torn, so every attempt is
// undone (the second target, 1400, is not below 1200).
TEST(PgBudget, EveryAttemptUndoneRestoresTheMeshBitForBit) {
    PgTestMesh m;
    pg_mesh_enable_attributes(m.get(), PG_MESH_ATTR_COLOR | PG_MESH_ATTR_AUX);
    flat_grid(m.get(), 40, 6);  // 480 triangles
    const u32 first = pg_mesh_vertex_count(m.get());
    dc_sphere(m.get(), 9);  // 720 more
    pg_mesh_set_aux(m.get(), first, 7);
    // The expected log text and the skipped 1400 target both rest on this total, so the test stops
    // here if it differs.
    ASSERT_EQ(pg_mesh_triangle_count(m.get()), 1200u);
    const auto pos = copy_of(m->positions), nrm = copy_of(m->normals);
    const auto uvs = copy_of(m->uvs);
    const auto idx = copy_of(m->indices);
    const auto charts = copy_of(m->charts);
    const auto aux = copy_of(m->aux);
    const auto colors = copy_of(m->colors);
    TestLogCapture log;
    const PgBudgetResult r = pg_budget(m.get(), 1000, 0, first);
    EXPECT_EQ(r.simplified, 0u);
    EXPECT_EQ(r.met, 0u);
    EXPECT_EQ(r.tris, 1200u);
    EXPECT_TRUE(same(m->positions, pos));
    EXPECT_TRUE(same(m->normals, nrm));
    EXPECT_TRUE(same(m->uvs, uvs));
    EXPECT_TRUE(same(m->indices, idx));
    ASSERT_EQ(m->charts.count, charts.size());
    for (u32 i = 0; i < m->charts.count; ++i) {
        EXPECT_EQ(m->charts.data[i].first_vertex, charts[i].first_vertex);
        EXPECT_EQ(m->charts.data[i].vertex_count, charts[i].vertex_count);
    }
    EXPECT_TRUE(same(m->aux, aux));
    EXPECT_EQ(m->colors.count, colors.size());
    EXPECT_TRUE(log.has(LOG_WARN, "procgen",
                        "pg_budget: every collapse to 1000 tris (and up to 3.0x that) broke topology; kept the original "
                        "1200 tris - coarsen the mesher instead"))
        << log.text();
}

TEST(PgBudget, EdgeLengthForABudget) {
    TestLaneScope lane;
    PgLevelsetDesc d = {};
    d.sdf = ball;
    d.bounds = {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}};
    d.edge_length = 0.02f;
    EXPECT_EQ(pg_budget_edge_length(&d, 0), 0.02f);
    const f32 t = pg_budget_edge_length(&d, 3000);
    EXPECT_GT(t, 0.02f);
    EXPECT_LE(pg_budget_estimate_tris(&d, t), 3000u);
    EXPECT_EQ(pg_budget_edge_length(&d, 1), 1.2f);  // capped at half the extent
    f32 far_radius = -5.f;                          // nothing inside: no crossing
    // Radius -5 turns the field into distance + 5, positive everywhere. With no triangles to save,
    // the requested edge length comes back unchanged.
    d.user = &far_radius;
    EXPECT_EQ(pg_budget_edge_length(&d, 10), 0.02f);
    d.user = nullptr;
    d.sdf = nullptr;
    // A constant -1 is all inside but has no sign change, and triangles come from sign changes.
    // sdf is cleared first, so the double field is the one sampled.
    d.sdf_f64 = [](const PgVec3d*, void*) -> f64 { return -1.0; };
    EXPECT_EQ(pg_budget_estimate_tris(&d, 0.1f), 0u);
}

TEST(PgBudget, LevelsetForABudget) {
    PgTestMesh m;
    PgLevelsetDesc d = {};
    d.sdf = ball;
    d.bounds = {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}};
    d.edge_length = 0.02f;
    // The unit sphere has an area of about 12.57, which at edge 0.02 takes tens of thousands of
    // triangles, so the budget really bites. The lower bound of 500 catches a result reduced far
    // more than asked.
    pg_levelset_budget(m.get(), &d, 3000, 0);
    EXPECT_LE(pg_mesh_triangle_count(m.get()), 3000u);
    EXPECT_GT(pg_mesh_triangle_count(m.get()), 500u);
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, m.get(), 0);
    EXPECT_EQ(topo.closed, 1);
}

TEST(PgBudgetDeathTest, EdgeLengthNeedsAField) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PgLevelsetDesc d = {};
    // The edge length is valid and the budget nonzero, which leaves the null sdf and sdf_f64 as
    // the reason to die.
    d.edge_length = 0.1f;
    EXPECT_DEATH(pg_budget_edge_length(&d, 10), PG_BUDGET_MSG_NO_SDF);
}

}  // namespace
