/*
 * Runs the dual contouring mesher on fields whose surface is known exactly, so positions, volume,
 * cell counts and texture coordinates can be checked by plain arithmetic. The tests start from
 * sphere_desc and swap in another field, bounds or target where needed. pg_dc serves as the
 * single-lane reference whose arrays pg_dc_lanes must reproduce byte for byte. A surface that
 * leaves the grid stays open, and its border edges are counted rather than capped.
 */
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_sdf.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/log_capture.h"

namespace {

f32 sphere_field(const vec3* p, void* user) {
    const f32 r = user ? *(const f32*)user : 1.f;
    return sqrtf(p->x * p->x + p->y * p->y + p->z * p->z) - r;
}
// Inside everywhere: without a sign change there is no surface, not even along the bounds.
f32 solid_field(const vec3*, void*) { return -1.f; }
f32 plane_field(const vec3* p, void*) { return p->y - 0.3f; }

PgSdf sphere_desc(u32 resolution) {
    PgSdf d = {};
    d.sdf = sphere_field;
    d.bounds = {{-1, -1, -1}, {1, 1, 1}};
    d.resolution = resolution;
    return d;
}

TEST(PgSdfDc, SphereIsClosedOutwardAndOnTheSurface) {
    PgTestMesh m;
    TestLogCapture log;
    const PgSdf d = sphere_desc(16);
    const PgDcStats st = pg_dc(m.get(), &d);
    EXPECT_EQ(st.resolution, 16u);
    // Each axis gets resolution + 3 cells, here 16 + 3 = 19. The margin gives a sphere of radius 1
    // room to close in bounds that it touches.
    EXPECT_EQ(st.cells, 19u * 19u * 19u);
    EXPECT_EQ(st.lanes, 1u);
    EXPECT_GT(st.tris, 500u);
    EXPECT_EQ(st.verts, pg_mesh_vertex_count(m.get()));
    EXPECT_EQ(st.tris, pg_mesh_triangle_count(m.get()));
    EXPECT_EQ(st.non_manifold_edges, 0u);  // touching the bounds still closes
    ASSERT_EQ(m->charts.count, 1u);
    PgMeshTopology topo;
    pg_mesh_check_topology(&topo, m.get(), 0);
    EXPECT_EQ(topo.closed, 1);
    // Front faces point outward: positive volume near 4/3 pi.
    EXPECT_NEAR(pg_test_signed_volume6(m.get()) / 6.0, 4.18879, 0.15);
    for (u32 v = 0; v < st.verts; ++v) EXPECT_NEAR(v3_len(m->positions.data[v]), 1.f, 0.02f);
    EXPECT_EQ(log.count(LOG_INFO, "pg_dc: res 16 - 19x19x19 cells on 1 lane(s) -> "), 1) << log.text();
}

TEST(PgSdfDc, FieldWithoutCrossingGivesNothingButTheSummary) {
    PgTestMesh m;
    TestLogCapture log;
    PgSdf d = sphere_desc(8);
    d.sdf = solid_field;
    const PgDcStats st = pg_dc(m.get(), &d);
    EXPECT_EQ(st.verts, 0u);
    EXPECT_EQ(st.tris, 0u);
    EXPECT_EQ(st.non_manifold_edges, 0u);
    EXPECT_EQ(m->charts.count, 0u);
    EXPECT_EQ(log.count(LOG_INFO, "0 verts, 0 tris"), 1) << log.text();
}

TEST(PgSdfDc, FlatAxisStillGetsThreeCells) {
    PgTestMesh m;
    PgSdf d = sphere_desc(10);
    // The resolution divides the longest axis: 2 / 10 gives cells of 0.2, so y needs 5 and z none.
    // With the margin of 3 that makes 13, 8 and 3.
    d.bounds = {{0, 0, 0}, {2, 1, 0}};
    const PgDcStats st = pg_dc(m.get(), &d);
    EXPECT_EQ(st.cells, 13u * 8u * 3u);
}

TEST(PgSdfDc, UvScaleAndPlaneSolve) {
    // A scale of 0 stands for unscaled coordinates and must not be divided by; 2 halves them. The
    // plane faces along y, so u and v are taken from x and z.
    for (f32 scale : {0.f, 2.f}) {
        PgTestMesh m;
        PgSdf d = sphere_desc(8);
        d.sdf = plane_field;
        d.uv_scale = scale;
        const PgDcStats st = pg_dc(m.get(), &d);
        ASSERT_GT(st.verts, 0u);
        EXPECT_EQ(st.qef_fallbacks, 0u);  // parallel normals solve thanks to the regularisation
        const f32 mul = scale > 0 ? 1.f / scale : 1.f;
        for (u32 v = 0; v < st.verts; ++v) {
            const vec3 p = m->positions.data[v];
            EXPECT_NEAR(p.y, 0.3f, 1e-3f);
            EXPECT_FLOAT_EQ(m->uvs.data[v].x, p.x * mul);
            EXPECT_FLOAT_EQ(m->uvs.data[v].y, p.z * mul);
        }
        // The plane runs out of the grid: its open border is counted.
        EXPECT_GT(st.non_manifold_edges, 0u);
    }
}

TEST(PgSdfDc, QefSolveAndFallback) {
    PgQef q = {};
    vec3 x;
    EXPECT_FALSE(pg_qef_solve(&q, &x));
    // The planes x = 0.5, y = 0.25 and z = -0.5 meet in one point. The tolerance of 0.01 leaves
    // room for the small shift that the regularisation causes.
    pg_qef_add(&q, {0.5f, 0, 0}, {1, 0, 0});
    pg_qef_add(&q, {0, 0.25f, 0}, {0, 1, 0});
    pg_qef_add(&q, {0, 0, -0.5f}, {0, 0, 1});
    ASSERT_TRUE(pg_qef_solve(&q, &x));
    EXPECT_NEAR(x.x, 0.5f, 0.01f);
    EXPECT_NEAR(x.y, 0.25f, 0.01f);
    EXPECT_NEAR(x.z, -0.5f, 0.01f);
    PgQef bad = {};
    // A NaN normal makes the solve fail, yet x is still written. With one sample the mass point is
    // that sample, (1, 2, 3), so a caller has a usable position despite the false return.
    pg_qef_add(&bad, {1, 2, 3}, {NAN, 0, 0});
    EXPECT_FALSE(pg_qef_solve(&bad, &x));
    EXPECT_FLOAT_EQ(x.y, 2.f);  // the mass point
}

TEST(PgSdfDc, ChooseResolution) {
    TestLaneScope lane;
    PgSdf d = sphere_desc(32);
    EXPECT_EQ(pg_dc_choose_resolution(&d, 100, 0), 32u);  // probe not below the cap
    // The cap is raised to 256 so that the triangle target, not the cap, decides the result.
    d.resolution = 256;
    const u32 r = pg_dc_choose_resolution(&d, 2000, 0);
    EXPECT_GE(r, 2u);
    EXPECT_LT(r, 64u);
    // With target_tris set, pg_dc makes the same choice by itself and has to arrive at r. The
    // count is an estimate, so anything from 1100 to 2900 triangles passes.
    d.target_tris = 2000;
    PgTestMesh m;
    const PgDcStats st = pg_dc(m.get(), &d);
    EXPECT_EQ(st.resolution, r);
    EXPECT_NEAR((f64)st.tris, 2000.0, 900.0);
    d.sdf = solid_field;
    EXPECT_EQ(pg_dc_choose_resolution(&d, 2000, 0), 256u);  // no crossing
}

TEST(PgSdfDc, LanesGiveTheSameMesh) {
    // Must live as long as the loop below, because the copies of the descriptor share this
    // pointer.
    f32 radius = 0.8f;
    PgSdf sphere = sphere_desc(20);
    sphere.user = &radius;
    sphere.project_to_surface = 1;
    PgSdf plane = sphere_desc(12);  // open border: non-manifold edges to count
    plane.sdf = plane_field;
    for (const PgSdf& d : {sphere, plane}) {
        PgTestMesh one;
        const PgDcStats s1 = pg_dc(one.get(), &d);
        for (u32 lanes : {1u, 4u, 16u}) {
            PgTestMesh m;
            // The lanes of one run share a single context, which may be freed only once run_lanes
            // has returned. Each lane count starts with a new one, so nothing carries over between
            // runs.
            PgDcContext* shared = new PgDcContext;
            PgDcStats got = {};
            run_lanes(lanes, lanes, [&](u32) {
                const PgDcStats st = pg_dc_lanes(m.get(), shared, &d);
                // One lane alone writes got, so the lanes don't race on it.
                if (is_main_thread()) got = st;
            }, QV_MB(16));
            delete shared;
            EXPECT_EQ(got.lanes, lanes);
            EXPECT_EQ(got.clamped, s1.clamped);
            EXPECT_EQ(got.qef_fallbacks, s1.qef_fallbacks);
            // The sizes are asserted first because memcmp reads as many elements as the reference
            // holds. Equal bytes also require the same vertex order and the same float rounding on
            // any number of lanes.
            ASSERT_EQ(m->positions.count, one->positions.count) << lanes;
            ASSERT_EQ(m->indices.count, one->indices.count) << lanes;
            EXPECT_EQ(memcmp(m->positions.data, one->positions.data, one->positions.count * sizeof(vec3)), 0);
            EXPECT_EQ(memcmp(m->indices.data, one->indices.data, one->indices.count * 4), 0);
            EXPECT_EQ(memcmp(m->normals.data, one->normals.data, one->positions.count * sizeof(vec3)), 0);
            EXPECT_EQ(memcmp(m->uvs.data, one->uvs.data, one->positions.count * sizeof(vec2)), 0);
            EXPECT_EQ(got.tris, s1.tris);
            EXPECT_EQ(got.verts, s1.verts);
            EXPECT_EQ(got.non_manifold_edges, s1.non_manifold_edges) << lanes;
        }
        if (d.sdf == plane_field) {
            EXPECT_GT(s1.non_manifold_edges, 0u);
        }
    }
}

TEST(PgSdfDcDeathTest, Preconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](PgSdf d) {
        PgTestMesh m;
        pg_dc(m.get(), &d);
    };
    PgSdf d = sphere_desc(1);
    EXPECT_DEATH(run(d), PG_DC_MSG_RESOLUTION_TOO_LOW);
    d = sphere_desc(8);
    // Bounds without extent on any axis are refused, unlike a single flat axis, which still gets
    // its three cells.
    d.bounds = {{0, 0, 0}, {0, 0, 0}};
    EXPECT_DEATH(run(d), PG_DC_MSG_EMPTY_BOUNDS);
    d = sphere_desc(8);
    d.sdf = nullptr;
    EXPECT_DEATH(run(d), PG_DC_MSG_NO_SDF);
    // 2000 + 3 cells per axis need one more point than cells, hence 2004 in the message.
    d = sphere_desc(2000);
    EXPECT_DEATH(run(d), "pg_dc: grid of 2004x2004x2004 points");
}

}  // namespace

namespace {

TEST(PgSdfDcDeathTest, TooManyLanes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The widened context is installed inside the death statement, so it changes the child process
    // and not this one. A single thread runs here, so the check has to fire before anything waits
    // for the other 64 lanes; otherwise the child would hang instead of dying.
    EXPECT_DEATH(
        {
            PgTestMesh m;
            ThreadContext wide = *test_lane_context();
            wide.lane_count = 65;
            tctx_set(&wide);
            PgDcContext* shared = new PgDcContext;
            PgSdf d = sphere_desc(8);
            pg_dc_lanes(m.get(), shared, &d);
        },
        PG_DC_MSG_TOO_MANY_LANES);
}

}  // namespace
