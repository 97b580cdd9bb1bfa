/*
 * Covers the levelset mesher from its single steps up to whole meshes. The steps depend on each
 * other: setup sizes the lattice, sampling fills it, the table collects what the surface touches,
 * growing and restarting when half full, and then vertices are numbered and placed. The halfedge
 * tests feed small hand-made index lists to the pairing and repair code, where the expected result
 * can be counted by hand. Larger tests use fields rough enough to need repair and compare the
 * output across lane counts.
 */
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_levelset.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/log_capture.h"

namespace {

struct Ball {
    f32 cx, cy, cz, r;
};

// A null user gives the unit ball at the origin. Otherwise the Ball is read on each call, so it
// has to outlive the meshing.
f32 ball_field(const vec3* p, void* user) {
    const Ball b = user ? *(const Ball*)user : Ball{0, 0, 0, 1};
    const f32 dx = p->x - b.cx, dy = p->y - b.cy, dz = p->z - b.cz;
    return sqrtf(dx * dx + dy * dy + dz * dz) - b.r;
}

// Radius 0.7 differs from the default ball's 1, so the resulting size shows which of the two
// fields was sampled.
f64 ball_field64(const PgVec3d* p, void*) { return sqrt(p->x * p->x + p->y * p->y + p->z * p->z) - 0.7; }

// Two balls that almost touch, plus a bumpy one: fields that need the repair stage.
f32 lumpy_field(const vec3* p, void*) {
    // Both balls give 0.45 - 0.45 = 0 at the origin, and the sine product is 0 there too, so the
    // surfaces meet in that point. Taking the smaller distance forms the union.
    const f32 a = sqrtf((p->x - 0.45f) * (p->x - 0.45f) + p->y * p->y + p->z * p->z) - 0.45f;
    const f32 b = sqrtf((p->x + 0.45f) * (p->x + 0.45f) + p->y * p->y + p->z * p->z) - 0.45f;
    const f32 bumps = 0.06f * sinf(9.f * p->x) * sinf(11.f * p->y) * sinf(7.f * p->z);
    return (a < b ? a : b) + bumps;
}

f32 noisy_field(const vec3* p, void* user) {
    // Unlike the other fields, this one has no default: user must point to the frequency. At 13 a
    // half wave along x is about 0.24 long, little more than two lattice steps of 0.11, which is
    // what makes the sampled surface ragged.
    const f32 f = *(const f32*)user;
    return 0.2f * sinf(f * p->x + 1.3f) * sinf(f * 1.1f * p->y + 0.7f) * sinf(f * 0.9f * p->z + 0.2f) + 0.02f;
}

// The descriptor keeps the pointer b, so the caller's Ball must stay in scope until meshing is
// done.
PgLevelsetDesc ball_desc(f32 edge, Ball* b = nullptr) {
    PgLevelsetDesc d = {};
    d.sdf = ball_field;
    d.user = b;
    d.bounds = {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}};
    d.edge_length = edge;
    return d;
}

// Surroundings for calling single steps by hand. The members are initialised in declaration order,
// so the arena exists before the constructor body builds the allocator on it and pushes the
// context. Since c lives in arena memory, nothing deletes it.
struct Ctx {
    TestLaneScope lane;
    TestArena arena{QV_MB(256)};
    Allocator al;
    PgLevelsetContext* c;
    Ctx() {
        arena_allocator(&al, arena.arena);
        c = (PgLevelsetContext*)arena_push(arena.arena, sizeof(PgLevelsetContext), 16, 1);
    }
};

// The edge length is a wish: the extent is split into whole cells and the spacing follows. For
// extent 1 and edge 0.3 that is 3 cells, 4 points and a spacing of 1/3, longer than asked. For
// extent 0.1 and edge 0.5 one cell remains, so an axis never drops below 2 points.
TEST(PgLevelset, LatticeSpacingFromEdgeLength) {
    struct Case {
        f32 extent, edge;
        i32 points;
        f64 spacing;
    } cases[] = {{1, 0.3f, 4, 1.0 / 3.0}, {1, 0.25f, 5, 0.25}, {0.1f, 0.5f, 2, 0.1}};
    for (const Case& k : cases) {
        Ctx x;
        PgLevelsetDesc d = ball_desc(k.edge);
        d.bounds = {{0, 0, 0}, {k.extent, 1, 1}};
        pg_levelset_setup(x.c, &d, &x.al);
        EXPECT_EQ(x.c->n[0], k.points) << k.edge;
        EXPECT_NEAR(x.c->spacing[0], k.spacing, 1e-7) << k.edge;
        // Samples are stored as 8-byte doubles, one for each lattice point of either kind.
        EXPECT_EQ(x.c->stats.grid_bytes, 8 * x.c->sample_count);
    }
}

// Outside everywhere, so no sample is clamped: the sample of a point gives back its x.
f32 x_plus_ten(const vec3* p, void*) { return p->x + 10.f; }

TEST(PgLevelset, DualPointsLieHalfASpacingOutside) {
    Ctx x;
    PgLevelsetDesc d = ball_desc(0.25f);
    d.sdf = x_plus_ten;
    d.bounds = {{0, 0, 0}, {1, 1, 1}};
    pg_levelset_setup(x.c, &d, &x.al);
    pg_levelset_sample(x.c, 0, x.c->sample_count);
    ASSERT_EQ(x.c->n[0], 5);
    // Five primary points need six dual ones, running from -0.125 to 1.125, so the outermost lie
    // outside the bounds on both sides. The key shifts each coordinate by one, which is why dual i
    // is looked up at i + 1. All values are exact binary fractions, so plain equality works.
    for (u32 i = 0; i <= 5; ++i) {
        const u64 dual = pg_levelset_key(x.c, i + 1, 3, 3, 0);  // sample index of dual (i, 2, 2)
        EXPECT_EQ(-x.c->samples[dual] - 10.0, -0.125 + 0.25 * i) << i;
    }
    // The last key argument selects the kind of point, 0 for dual and 1 for primary. Samples hold
    // the negated field, hence the minus sign.
    EXPECT_EQ(-x.c->samples[pg_levelset_key(x.c, 5, 3, 3, 1)] - 10.0, 1.0);  // primary (4, 2, 2)
}

// Surface radius of a levelset sphere (mean vertex distance from the centre).
f64 mean_radius(const PgMesh* m) {
    f64 sum = 0;
    // The sum runs in double to keep rounding out of the mean. An empty mesh gives 0 / 0, a NaN,
    // and that fails EXPECT_NEAR, so a missing surface can't slip through.
    for (u32 v = 0; v < m->positions.count; ++v) sum += v3_len(m->positions.data[v]);
    return sum / m->positions.count;
}

TEST(PgLevelset, SphereIsClosedManifoldOutward) {
    PgTestMesh m;
    TestLogCapture log;
    PgLevelsetDesc d = ball_desc(0.1f);
    // Refinement moves the vertices onto the true surface, which is what allows the tight 2e-4
    // bound on the radius below.
    d.refine_tolerance = 1e-5f;
    const PgLevelsetStats st = pg_levelset(m.get(), &d);
    EXPECT_GT(st.tris, 1000u);
    EXPECT_EQ(st.verts, pg_mesh_vertex_count(m.get()));
    EXPECT_EQ(st.tris, pg_mesh_triangle_count(m.get()));
    EXPECT_EQ(st.lanes, 1u);
    EXPECT_EQ(m->charts.count, 1u);
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, m.get(), 0);
    EXPECT_EQ(topo.closed, 1) << topo.open_edges << " open " << topo.non_manifold_edges << " non-manifold";
    EXPECT_NEAR(pg_test_signed_volume6(m.get()) / 6.0, 4.18879, 0.1);
    for (u32 v = 0; v < st.verts; ++v) EXPECT_NEAR(v3_len(m->positions.data[v]), 1.f, 2e-4f);
    EXPECT_EQ(log.count(LOG_INFO, "pg_levelset: "), 1) << log.text();
}

TEST(PgLevelset, IsoOffsetShrinksAndRefinementCostsEvaluations) {
    PgTestMesh plain, shrunk;
    PgLevelsetDesc d = ball_desc(0.1f);
    const PgLevelsetStats a = pg_levelset(plain.get(), &d);
    // The offset moves the surface to where the field is -0.2, so a unit ball shrinks to radius 1
    // - 0.2 = 0.8.
    d.iso_offset = 0.2f;
    d.refine_tolerance = 1e-5f;
    const PgLevelsetStats b = pg_levelset(shrunk.get(), &d);
    EXPECT_NEAR(mean_radius(shrunk.get()), 0.8, 1e-3);
    EXPECT_NEAR(mean_radius(plain.get()), 1.0, 1e-2);
    EXPECT_GT(b.sdf_evals, b.grid_bytes / 8 / 4);  // more than the lattice alone
    EXPECT_GT(a.sdf_evals, 0u);
}

TEST(PgLevelset, DoubleFieldReplacesSingle) {
    PgTestMesh m;
    PgLevelsetDesc d = ball_desc(0.1f);
    d.sdf = nullptr;
    d.sdf_f64 = ball_field64;
    d.refine_tolerance = 1e-6f;
    pg_levelset(m.get(), &d);
    EXPECT_NEAR(mean_radius(m.get()), 0.7, 1e-4);
}

TEST(PgLevelset, NothingInsideGivesNothingButTheSummary) {
    PgTestMesh m;
    TestLogCapture log;
    // The ball's nearest point is still far beyond the bounds at 1.2, so no lattice point falls
    // inside.
    Ball far = {5, 5, 5, 1};
    const PgLevelsetDesc d = ball_desc(0.2f, &far);
    const PgLevelsetStats st = pg_levelset(m.get(), &d);
    EXPECT_EQ(st.grid_verts, 0u);
    EXPECT_EQ(st.verts, 0u);
    EXPECT_EQ(st.tris, 0u);
    EXPECT_EQ(m->charts.count, 0u);
    EXPECT_EQ(log.count(LOG_INFO, "pg_levelset: 0 grid verts -> 0 verts, 0 tris"), 1) << log.text();
}

TEST(PgLevelset, SolidLeavingTheBoundsIsCappedOnThem) {
    PgTestMesh m;
    // The farthest box corner is about 1.73 from the centre, so the whole box is inside the ball
    // and the mesh consists of caps alone. They must lie on the bounds: at the outer dual points,
    // 0.125 further out on each side, the volume would be 1.25 cubed, about 1.95, instead of 1.
    Ball big = {0, 0, 0, 5};
    PgLevelsetDesc d = ball_desc(0.25f, &big);
    d.bounds = {{0, 0, 0}, {1, 1, 1}};
    pg_levelset(m.get(), &d);
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, m.get(), 0);
    EXPECT_EQ(topo.closed, 1);
    EXPECT_NEAR(pg_test_signed_volume6(m.get()) / 6.0, 1.0, 1e-5);  // exactly the box
}

// With a spacing of 0.25 the lattice point at 0.5 is the sole one within 0.1 of the centre. It has
// 8 dual neighbours at about 0.217 and 6 primary ones at 0.25, and each of these 14 edges gets one
// vertex. 24 triangles have 36 edges, and 14 - 36 + 24 = 2 confirms a closed sphere-like surface.
// Raw and final counts agree because nothing needs repair.
TEST(PgLevelset, SingleInsidePointGivesFourteenVertsTwentyFourTris) {
    PgTestMesh m;
    Ball dot = {0.5f, 0.5f, 0.5f, 0.1f};
    PgLevelsetDesc d = ball_desc(0.25f, &dot);
    d.bounds = {{0, 0, 0}, {1, 1, 1}};
    const PgLevelsetStats st = pg_levelset(m.get(), &d);
    EXPECT_EQ(st.raw_verts, 14u);
    EXPECT_EQ(st.raw_tris, 24u);
    EXPECT_EQ(st.verts, 14u);
    EXPECT_EQ(st.tris, 24u);
    EXPECT_GT(pg_test_signed_volume6(m.get()), 0.0);
}

// Runs the steps of one pass by hand, the table first grown `grows` times.
std::vector<PgVec3d> surface_after(u32 grows, u32* resizes) {
    Ctx x;
    Ball b = {0, 0, 0, 1};
    PgLevelsetDesc d = ball_desc(0.05f, &b);
    pg_levelset_setup(x.c, &d, &x.al);
    // Growing before anything is stored changes the capacity alone, so both calls of this helper
    // go on to insert the same entries.
    for (u32 i = 0; i < grows; ++i) pg_ls_table_grow(&x.c->table, &x.al);
    pg_levelset_sample(x.c, 0, x.c->sample_count);
    // The end key is built from the point counts themselves and bounds the range handed to the
    // build, so one call covers the whole lattice.
    const u64 end = pg_levelset_key(x.c, x.c->n[0], x.c->n[1], x.c->n[2], 1);
    *resizes = 0;
    // A false return means that the table became too full. The caller has to grow it and run the
    // whole range again; the samples stay as they are.
    while (!pg_levelset_build_table(x.c, 0, end)) {
        pg_ls_table_grow(&x.c->table, &x.al);
        (*resizes)++;
    }
    EXPECT_LE(x.c->table.count * 2, x.c->table.capacity);
    pg_levelset_number_vertices(x.c, &x.al);
    pg_levelset_place_edge_vertices(x.c, 0, x.c->entry_count);
    // The surface is copied out because x and its arena go away when the function returns.
    return std::vector<PgVec3d>(x.c->surface, x.c->surface + x.c->surface_count);
}

TEST(PgLevelset, TableThatRunsHalfFullGrowsWithNumberingUnchanged) {
    u32 resizes_small = 0, resizes_big = 0;
    // Different capacities put the entries into different slots. Equal bytes therefore show that
    // vertex numbers don't follow the slot order, which would otherwise make the mesh depend on
    // how often the table grew.
    const std::vector<PgVec3d> small = surface_after(0, &resizes_small);
    const std::vector<PgVec3d> big = surface_after(6, &resizes_big);
    EXPECT_GT(resizes_small, 0u);
    EXPECT_EQ(resizes_big, 0u);
    ASSERT_EQ(small.size(), big.size());
    EXPECT_EQ(memcmp(small.data(), big.data(), small.size() * sizeof(PgVec3d)), 0);
    PgTestMesh m;
    const PgLevelsetDesc d = ball_desc(0.05f);
    EXPECT_GT(pg_levelset(m.get(), &d).resizes, 0u);
}

TEST(PgLevelset, RefineCrossingBracketsTheSurface) {
    Ctx x;
    PgLevelsetDesc d = ball_desc(0.1f);
    d.refine_tolerance = 1e-9f;
    // The crossing is bracketed by a point and its value inside, then a point and its value
    // outside. Values are negated distances: 1 at the centre and -0.5 at x = 1.5. The linear guess
    // is 1.5 * 1 / (1 + 0.5) = 1, already the surface.
    pg_levelset_setup(x.c, &d, &x.al);
    // v = -d: 0.5 inside at the centre, -1 outside at 1.5 along x.
    const PgVec3d p = pg_levelset_refine_crossing(x.c, {0, 0, 0}, 1.0, {1.5, 0, 0}, -0.5);
    EXPECT_NEAR(p.x, 1.0, 1e-7);  // the field runs in single precision
    // A value of exactly 0 means the first end is itself the crossing and has to come back
    // unchanged.
    EXPECT_EQ(pg_levelset_refine_crossing(x.c, {0, 0, 0}, 0.0, {1, 0, 0}, -1).x, 0.0);
    x.c->tolerance = 1.7976931348623157e308;  // off: one linear step, no evaluation
    const u64 before = x.c->lane_evals[0];
    EXPECT_NEAR(pg_levelset_refine_crossing(x.c, {0, 0, 0}, 1.0, {1.5, 0, 0}, -0.5).x, 1.0, 1e-12);
    EXPECT_EQ(x.c->lane_evals[0], before);
}

TEST(PgLevelset, SortPairsIsStable) {
    TestLaneScope lane;
    // The key 0x100000000 needs more than 32 bits: a sort that looked at the low half alone would
    // see 0 and put it first instead of last. The values record the input position, so keys 1 and
    // 5 show whether equal keys keep their order (1 before 4, 0 before 2).
    std::vector<PgLsPair> p = {{5, 0}, {1, 1}, {5, 2}, {0x100000000ull, 3}, {1, 4}}, scratch(5);
    pg_ls_sort_pairs(p.data(), 5, scratch.data());
    const u32 order[5] = {1, 4, 0, 2, 3};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(p[i].value, order[i]);
}

// ---------------------------------------------------------------------------
// Halfedges and repair

struct He {
    // The same arena setup as Ctx, but around a halfedge mesh. Tests that build two meshes use one
    // He for each, so their arrays come from separate arenas.
    TestLaneScope lane;
    TestArena arena{QV_MB(64)};
    Allocator al;
    PgHalfedgeMesh he;
    He() { arena_allocator(&al, arena.arena); }
};

// A closed tetrahedron over vertices base..base+3, outward.
void tetra(std::vector<u32>& idx, u32 b) {
    // Each of the six edges appears once in either direction, so the twelve halfedges pair up
    // without leftovers. Changing a single winding would break that.
    const u32 t[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    for (u32 i : t) idx.push_back(b + i);
}

TEST(PgHalfedge, TetrahedronPairsEveryHalfedge) {
    He h;
    std::vector<u32> idx;
    tetra(idx, 0);
    // The return value counts edges removed with opposed triangles, and a clean tetrahedron has
    // none.
    EXPECT_EQ(pg_halfedge_build(&h.he, idx.data(), 4, 4, 0, &h.al), 0u);
    ASSERT_EQ(h.he.vertex.count, 12u);
    for (u32 e = 0; e < 12; ++e) {
        const i32 t = h.he.twin.data[e];
        ASSERT_GE(t, 0);
        // Halfedge e belongs to triangle e / 3, so a twin has to sit in another triangle. Pairing
        // must also be mutual: the twin of the twin is e again.
        EXPECT_NE((u32)t / 3, e / 3);
        EXPECT_EQ(h.he.twin.data[t], (i32)e);
    }
    EXPECT_TRUE(pg_halfedge_is_consistent(&h.he));
    EXPECT_TRUE(pg_halfedge_has_unique_edges(&h.he, &h.al));
    EXPECT_TRUE(pg_halfedge_has_manifold_vertices(&h.he, 4, &h.al));
    He empty;
    EXPECT_EQ(pg_halfedge_build(&empty.he, nullptr, 0, 0, 0, &empty.al), 0u);
    EXPECT_EQ(empty.he.vertex.count, 0u);
}

TEST(PgHalfedge, OpposedPairIsDeletedAndModesAgree) {
    std::vector<u32> idx;
    tetra(idx, 0);
    tetra(idx, 4);
    // The same three vertices with both windings make a sheet without thickness. Its two triangles
    // cancel out, and the build reports 3, matching the three edges they share.
    const u32 extra[6] = {8, 9, 10, 8, 10, 9};
    idx.insert(idx.end(), extra, extra + 6);
    const u32 T = (u32)idx.size() / 3;
    He radix, bucket;
    // The fifth argument picks the pairing method. Both have to produce identical arrays, so the
    // choice can't influence the final mesh.
    EXPECT_EQ(pg_halfedge_build(&radix.he, idx.data(), T, 11, 1, &radix.al), 3u);
    EXPECT_EQ(pg_halfedge_build(&bucket.he, idx.data(), T, 11, 2, &bucket.al), 3u);
    // The sheet is triangles 8 and 9, hence halfedges 24 to 29. Deleted halfedges are marked with
    // -1 and keep their slots, so the indices of the others don't shift.
    for (u32 e = 24; e < 30; ++e) {
        EXPECT_EQ(radix.he.vertex.data[e], -1);
        EXPECT_EQ(radix.he.twin.data[e], -1);
    }
    const u32 n = radix.he.vertex.count;
    EXPECT_EQ(memcmp(radix.he.vertex.data, bucket.he.vertex.data, n * 4), 0);
    EXPECT_EQ(memcmp(radix.he.twin.data, bucket.he.twin.data, n * 4), 0);
    EXPECT_EQ(memcmp(radix.he.source_vertex.data, bucket.he.source_vertex.data, n * 4), 0);
    EXPECT_TRUE(pg_halfedge_is_consistent(&radix.he));
}

TEST(PgHalfedge, PinchedVertexGetsACopyForTheSecondFan) {
    He h;
    // Two tetrahedra sharing vertex 0 (cones touching at their tips).
    std::vector<u32> idx;
    tetra(idx, 0);
    // The same tetrahedron with vertices 1, 2 and 3 replaced by 4, 5 and 6. Every edge still pairs
    // up correctly, so the shared tip shows up solely in the check of the vertex fans.
    const u32 second[12] = {0, 5, 4, 0, 4, 6, 0, 6, 5, 4, 5, 6};
    idx.insert(idx.end(), second, second + 12);
    pg_halfedge_build(&h.he, idx.data(), 8, 7, 0, &h.al);
    PgArray<PgVec3d> verts;
    pg_array_init(&verts, &h.al, 8);
    // x holds the vertex number, so the appended vertex reveals which one it was copied from:
    // index 7 with x = 0 is a copy of vertex 0.
    for (u32 i = 0; i < 7; ++i) pg_array_push(&verts, PgVec3d{(f64)i, 0, 0});
    EXPECT_FALSE(pg_halfedge_has_manifold_vertices(&h.he, 7, &h.al));
    PgLevelsetStats st = {};
    pg_levelset_cleanup(&h.he, &verts, &st, &h.al);
    EXPECT_EQ(st.pinched_split, 1u);
    EXPECT_EQ(st.edges_deduped, 0u);
    ASSERT_EQ(verts.count, 8u);
    EXPECT_EQ(verts.data[7].x, 0.0);
    for (u32 e = 12; e < 24; ++e) EXPECT_NE(h.he.vertex.data[e], 0);  // the second surface took the copy
    EXPECT_TRUE(pg_halfedge_has_manifold_vertices(&h.he, 8, &h.al));
}

TEST(PgSdfLanes, BothMeshersGiveTheSameMeshOnAnyLaneCount) {
    f32 freq = 13.f;  // coarse over fine noise: every repair runs
    PgLevelsetDesc ld = ball_desc(0.11f);
    ld.sdf = noisy_field;
    ld.user = &freq;
    ld.refine_tolerance = 1e-4f;
    PgSdf dd = {};
    dd.sdf = lumpy_field;
    dd.bounds = ld.bounds;
    dd.resolution = 24;
    PgTestMesh one_ls, one_dc;
    const PgLevelsetStats s1 = pg_levelset(one_ls.get(), &ld);
    pg_dc(one_dc.get(), &dd);
    for (u32 lanes : {1u, 4u, 16u}) {
        PgTestMesh ls, dc;
        // Both meshers run one after the other in the same lane group, and each has its own shared
        // context, freed after the group has finished.
        PgLevelsetContext* lctx = new PgLevelsetContext;
        PgDcContext* dctx = new PgDcContext;
        PgLevelsetStats got = {};
        run_lanes(lanes, lanes, [&](u32) {
            const PgLevelsetStats st = pg_levelset_lanes(ls.get(), lctx, &ld);
            // The main lane alone reports statistics; the others get zeros, so a caller must not
            // read the result from an arbitrary lane.
            if (is_main_thread()) got = st;
            else EXPECT_EQ(st.tris, 0u);
            pg_dc_lanes(dc.get(), dctx, &dd);
        }, QV_MB(64));
        delete lctx;
        delete dctx;
        EXPECT_EQ(got.lanes, lanes);
        EXPECT_GT(s1.resizes, 0u);  // the growth passes run too
        // Every count but the lanes, the time and the evaluations (a growth re-evaluates nothing).
        const u32 counts[][2] = {{got.grid_verts, s1.grid_verts},       {got.verts, s1.verts},
                                 {got.tris, s1.tris},                   {got.raw_verts, s1.raw_verts},
                                 {got.raw_tris, s1.raw_tris},           {got.pinched_split, s1.pinched_split},
                                 {got.edges_deduped, s1.edges_deduped}, {got.dedupe_connected, s1.dedupe_connected},
                                 {got.dedupe_separate, s1.dedupe_separate}, {got.opposed, s1.opposed},
                                 {got.unreferenced, s1.unreferenced},   {got.resizes, s1.resizes}};
        for (u32 i = 0; i < sizeof(counts) / sizeof(counts[0]); ++i) EXPECT_EQ(counts[i][0], counts[i][1]) << i;
        EXPECT_EQ(got.grid_bytes, s1.grid_bytes);
        EXPECT_EQ(got.table_bytes, s1.table_bytes);
        // Evaluations are bounded rather than compared for equality, since how the work is split
        // may change how many are needed.
        EXPECT_LE(got.sdf_evals, s1.sdf_evals);
        for (auto pair : {std::make_pair(&ls, &one_ls), std::make_pair(&dc, &one_dc)}) {
            PgMesh* a = pair.first->get();
            PgMesh* b = pair.second->get();
            ASSERT_EQ(a->positions.count, b->positions.count) << lanes;
            ASSERT_EQ(a->indices.count, b->indices.count) << lanes;
            EXPECT_EQ(memcmp(a->positions.data, b->positions.data, b->positions.count * sizeof(vec3)), 0) << lanes;
            EXPECT_EQ(memcmp(a->indices.data, b->indices.data, b->indices.count * 4), 0) << lanes;
            EXPECT_EQ(memcmp(a->normals.data, b->normals.data, b->positions.count * sizeof(vec3)), 0) << lanes;
            EXPECT_EQ(memcmp(a->uvs.data, b->uvs.data, b->positions.count * sizeof(vec2)), 0) << lanes;
        }
    }
}

TEST(PgLevelset, RepairedMeshesAreManifoldAndCountsAddUp) {
    for (f32 edge : {0.09f, 0.07f, 0.05f}) {
        PgTestMesh m;
        PgLevelsetDesc d = ball_desc(edge);
        d.sdf = lumpy_field;
        d.refine_tolerance = 1e-4f;
        const PgLevelsetStats st = pg_levelset(m.get(), &d);
        // Removing an opposed pair takes two triangles away, and each connected duplicate edge
        // adds two. With 100 raw triangles, 3 opposed pairs and 2 connected duplicates, 100 - 6 +
        // 4 = 98 remain.
        EXPECT_EQ(st.tris, st.raw_tris - 2 * st.opposed + 2 * st.dedupe_connected) << edge;
        EXPECT_GT(st.pinched_split, 0u);  // the balls touch in one point
        // Manifold by index (split vertices share their position with the original).
        He h;
        pg_halfedge_build(&h.he, m->indices.data, st.tris, st.verts, 0, &h.al);
        EXPECT_TRUE(pg_halfedge_is_consistent(&h.he)) << edge;
        EXPECT_TRUE(pg_halfedge_has_unique_edges(&h.he, &h.al)) << edge;
        EXPECT_TRUE(pg_halfedge_has_manifold_vertices(&h.he, st.verts, &h.al)) << edge;
    }
}

TEST(PgLevelsetDeathTest, Preconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](PgLevelsetDesc d) {
        PgTestMesh m;
        pg_levelset(m.get(), &d);
    };
    PgLevelsetDesc d = ball_desc(0);
    EXPECT_DEATH(run(d), PG_LEVELSET_MSG_EDGE_LENGTH);
    d = ball_desc(0.1f);
    // A single flat axis is enough to be refused here, while dual contouring accepts it.
    d.bounds.max.y = d.bounds.min.y;
    EXPECT_DEATH(run(d), PG_LEVELSET_MSG_EMPTY_BOUNDS);
    d = ball_desc(0.1f);
    d.sdf = nullptr;
    EXPECT_DEATH(run(d), PG_LEVELSET_MSG_NO_FIELD);
    // 2.4 / 1e-7 is 24 million cells per axis. That takes about 25 bits for each of the three
    // coordinates, more than a 64-bit key can hold.
    d = ball_desc(1e-7f);
    EXPECT_DEATH(run(d), "pg_levelset: lattice of .* key bits");
    auto odd = [] {
        He h;
        // A lone triangle has three halfedges, and an odd number can't be split into pairs.
        const u32 idx[3] = {0, 1, 2};
        pg_halfedge_build(&h.he, idx, 1, 3, 0, &h.al);
    };
    EXPECT_DEATH(odd(), PG_LEVELSET_MSG_ODD_HALFEDGES);
    auto degenerate = [] {
        He h;
        std::vector<u32> idx;
        tetra(idx, 0);
        // The first triangle becomes 0, 0, 1. The total stays at twelve halfedges, so the odd
        // count check doesn't fire first and the degenerate edge itself has to be noticed.
        idx[1] = idx[0];
        pg_halfedge_build(&h.he, idx.data(), 4, 4, 0, &h.al);
    };
    EXPECT_DEATH(degenerate(), PG_LEVELSET_MSG_DEGENERATE);
}

}  // namespace

namespace {
// Coarse lattice over fine noise: thin necks, opposed pairs, pinched vertices and duplicate edges.
TEST(PgLevelset, NoisyFieldNeedsEveryRepairAndEndsManifold) {
    PgTestMesh m;
    f32 freq = 13.f;
    // The edge length and the frequency belong together: they are chosen so that each of the four
    // repair counters ends above 0. With other values a counter may stay at 0 even though the
    // repair code works.
    PgLevelsetDesc d = ball_desc(0.11f);
    d.sdf = noisy_field;
    d.user = &freq;
    const PgLevelsetStats st = pg_levelset(m.get(), &d);
    EXPECT_GT(st.opposed, 0u);
    EXPECT_GT(st.pinched_split, 0u);
    EXPECT_GT(st.dedupe_connected, 0u);
    EXPECT_GT(st.dedupe_separate, 0u);
    EXPECT_EQ(st.tris, st.raw_tris - 2 * st.opposed + 2 * st.dedupe_connected);
    He h;
    // Connectivity is rebuilt from the finished index list, so these checks judge the mesh as a
    // user receives it and not the mesher's internal state.
    pg_halfedge_build(&h.he, m->indices.data, st.tris, st.verts, 0, &h.al);
    EXPECT_TRUE(pg_halfedge_is_consistent(&h.he));
    EXPECT_TRUE(pg_halfedge_has_unique_edges(&h.he, &h.al));
    EXPECT_TRUE(pg_halfedge_has_manifold_vertices(&h.he, st.verts, &h.al));
}
}  // namespace
