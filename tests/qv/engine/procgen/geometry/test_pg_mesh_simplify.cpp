/*
 * Checks mesh simplification: how the triangle target is chosen, when the input is left untouched,
 * and how the vertex streams and charts are compacted afterwards. Each test builds a mesh, fills a
 * PgSimplifyDesc, simplifies in place and compares the returned statistics with the mesh itself.
 * Fields left at zero in the descriptor fall back to defaults, so the tests set just what they
 * depend on. Where silence or a warning is part of the contract, a log capture is created before
 * the call so that it sees the messages.
 */
#include <math.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_simplify.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// A flat strip of n triangles along x in the x-y plane (shared vertices).
void strip(PgMesh* m, u32 triangles, f32 scale = 1.f) {
    const u32 base = m->positions.count;
    // 11 triangles give 7 columns, the last of which is used by triangle 10. An even count leaves
    // the last column unused: 8 triangles give 6 columns but reach only the fifth, so two vertices
    // belong to no triangle.
    const u32 columns = triangles / 2 + 2;
    for (u32 i = 0; i < columns; ++i)
        for (u32 r = 0; r < 2; ++r) pg_mesh_add_vertex(m, {scale * (f32)i, scale * (f32)r, 0}, {0, 0, 1}, {(f32)i, (f32)r});
    for (u32 t = 0; t < triangles; ++t) {
        // a is the lower vertex of column i, a + 1 the one above it, and a + 2 and a + 3 the same
        // pair in the next column. Both orders below run counter-clockwise seen from +z, in
        // agreement with the normals.
        const u32 i = t / 2, a = base + i * 2;
        if (t % 2 == 0) pg_mesh_add_triangle(m, a, a + 2, a + 3);
        else pg_mesh_add_triangle(m, a, a + 3, a + 1);
    }
    pg_mesh_add_chart(m, base);
}

TEST(PgMeshSimplify, TargetFromTheRatioIsTruncated) {
    PgTestMesh m;
    PgSphereDesc sd = {};
    sd.radius = 1.f;
    sd.segments = 24;
    sd.rings = 12;
    pg_sphere(m.get(), &sd);
    const u32 tris = pg_mesh_triangle_count(m.get());
    PgSimplifyDesc d = {};
    d.ratio = 0.5f;
    // A generous error bound, so that the triangle target is what stops the collapse.
    d.max_error_rel = 1.f;
    PgSimplifyStats st;
    pg_mesh_simplify(&st, m.get(), &d);
    EXPECT_EQ(st.triangles_before, tris);
    EXPECT_LE(st.triangles_after, tris / 2);
    // Guards against overshooting: the result should end near the target, not far below it.
    EXPECT_GT(st.triangles_after, tris / 4);
    EXPECT_EQ(st.triangles_after, pg_mesh_triangle_count(m.get()));
    EXPECT_EQ(st.vertices_after, pg_mesh_vertex_count(m.get()));
    EXPECT_LT(st.vertices_after, st.vertices_before);
    EXPECT_GT(st.error, 0.f);
    // 11 triangles at ratio 0.5: target 5.
    PgTestMesh s;
    strip(s.get(), 11);
    pg_mesh_simplify(&st, s.get(), &d);
    EXPECT_EQ(st.triangles_before, 11u);
    EXPECT_EQ(st.triangles_after, 5u);  // index target 15: every collapse of the strip removes one
}

TEST(PgMeshSimplify, NothingToDo) {
    PgTestMesh m;
    strip(m.get(), 8);
    PgSimplifyDesc d = {};
    d.ratio = 1.f;
    TestLogCapture log;
    PgSimplifyStats st;
    pg_mesh_simplify(&st, m.get(), &d);
    EXPECT_EQ(st.triangles_after, st.triangles_before);
    // The strip of 8 has two vertices no triangle uses, and they are still counted afterwards:
    // with the target already met, the mesh is not compacted either.
    EXPECT_EQ(st.vertices_after, st.vertices_before);
    EXPECT_EQ(st.error, 0.f);
    // With the ratio at 0 the absolute target takes over. It equals the present count, so again
    // nothing is collapsed.
    d.ratio = 0.f;
    d.target_triangles = 8;
    pg_mesh_simplify(&st, m.get(), &d);
    EXPECT_EQ(st.triangles_after, 8u);
    PgTestMesh empty;
    pg_mesh_simplify(&st, empty.get(), &d);
    EXPECT_EQ(st.triangles_before, 0u);
    // The capture spans all three calls, so an empty mesh must also pass without a message.
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(pg_simplify_desc_defaults(&d).normal_weight, 0.5f);
}

TEST(PgMeshSimplify, DoubleSidedInputThatCollapsesIsKept) {
    PgTestMesh m;
    const vec3 q[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const vec3& p : q) pg_mesh_add_vertex(m.get(), p, {0, 0, 1}, {p.x, p.y});
    pg_mesh_add_triangle(m.get(), 0, 1, 2);
    pg_mesh_add_triangle(m.get(), 0, 2, 3);
    // The second pair repeats the first with reversed winding on the same four vertices.
    // Collapsing an edge of so small a sheet degenerates triangles on both sides, and the result
    // can vanish altogether.
    pg_mesh_add_triangle(m.get(), 0, 2, 1);
    pg_mesh_add_triangle(m.get(), 0, 3, 2);
    pg_mesh_add_chart(m.get(), 0);
    PgSimplifyDesc d = {};
    d.target_triangles = 1;
    d.max_error_rel = 1.f;
    // Tiny but not zero, because zero would be replaced by the default weight of 0.5.
    d.normal_weight = 1e-6f;
    TestLogCapture log;
    PgSimplifyStats st;
    pg_mesh_simplify(&st, m.get(), &d);
    // The warning carries the input's triangle count, 4. Mesh, chart and statistics must then
    // describe the unchanged input, with an error of 0.
    EXPECT_EQ(log.only(LOG_WARN, "procgen"), qv_test_msg(PG_MESH_SIMPLIFY_MSG_COLLAPSED, 4u));
    EXPECT_EQ(pg_mesh_triangle_count(m.get()), 4u);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 4u);
    EXPECT_EQ(m->charts.count, 1u);
    EXPECT_EQ(st.triangles_after, 4u);
    EXPECT_EQ(st.error, 0.f);
}

TEST(PgMeshSimplify, CompactionKeepsStreamsAndChartsConsistent) {
    PgTestMesh m;
    pg_plane(m.get(), 10.f, 10.f, 8, 8);  // chart 0: 81 vertices, 10 units across
    const u32 grid = pg_mesh_vertex_count(m.get());
    // Chart 1: ten vertices of which only the last three form a triangle.
    const u32 base = grid;
    // z alternates between 0 and 1, so the last three vertices, (27, 0, 1), (28, 0, 0) and (29, 0,
    // 1), are not in line and their triangle has an area.
    for (u32 i = 0; i < 10; ++i) pg_mesh_add_vertex(m.get(), {20.f + (f32)i, 0, (f32)(i % 2)}, {0, 0, 1}, {0, 0});
    pg_mesh_add_triangle(m.get(), base + 7, base + 8, base + 9);
    pg_mesh_add_chart(m.get(), base);
    // Chart 2: vertices no triangle uses.
    const u32 loose = pg_mesh_vertex_count(m.get());
    pg_mesh_add_vertex(m.get(), {0, 0, 5}, {0, 1, 0}, {0, 0});
    pg_mesh_add_chart(m.get(), loose);
    // Streams that follow the vertices: colour by position, a second uv set, weather.
    const u32 n = pg_mesh_vertex_count(m.get());
    pg_mesh_enable_attributes(m.get(), PG_MESH_ATTR_COLOR | PG_MESH_ATTR_AUX);
    for (u32 i = 0; i < n; ++i) {
        const vec3 p = m->positions.data[i];
        m->colors.data[i] = {p.x, p.y, p.z, 1};
        // The original index is stored as aux, so each survivor can be traced back to its source
        // after compaction.
        m->aux.data[i] = i;
        pg_array_push(&m->uvs1, vec2{p.x, p.z});
        m->weather.data[i] = {p.y, 0, 0, 0};
    }
    PgSimplifyDesc d = {};
    // The grid's 128 triangles plus the single one make 129, so the target is 32.
    d.ratio = 0.25f;
    d.max_error_rel = 0.01f;
    PgSimplifyStats st;
    pg_mesh_simplify(&st, m.get(), &d);
    const u32 kept = pg_mesh_vertex_count(m.get());
    ASSERT_LT(kept, n);
    EXPECT_EQ(m->colors.count, kept);
    EXPECT_EQ(m->aux.count, kept);
    EXPECT_EQ(m->uvs1.count, kept);
    EXPECT_EQ(m->weather.count, kept);
    for (u32 i = 0; i < kept; ++i) {
        const vec3 p = m->positions.data[i];
        // Compared exactly: a survivor's streams must be moved together with its position, neither
        // blended nor recomputed.
        EXPECT_EQ(m->colors.data[i].x, p.x);
        EXPECT_EQ(m->uvs1.data[i].y, p.z);
        EXPECT_EQ(m->weather.data[i].x, p.y);
        if (i > 0) {
            EXPECT_GT(m->aux.data[i], m->aux.data[i - 1]);  // order kept
        }
    }
    // The flat plane reached the error bound's scale: 1 % of 10 units at most.
    EXPECT_GT(st.error, 0.f);
    EXPECT_LE(st.error, 0.1f + 1e-6f);
    // Chart 1 keeps its three survivors, the loose chart is gone.
    ASSERT_EQ(m->charts.count, 2u);
    EXPECT_EQ(m->charts.data[1].vertex_count, 3u);
    EXPECT_EQ(m->charts.data[1].first_vertex, kept - 3);
    // Chart 1 began at 81 and its first seven vertices were unused, so its first survivor is
    // original vertex 88. Chart 0 fills everything before it, leaving no gap between the charts.
    EXPECT_EQ(m->aux.data[kept - 3], base + 7);
    EXPECT_EQ(m->charts.data[0].first_vertex, 0u);
    EXPECT_EQ(m->charts.data[0].vertex_count, kept - 3);
    for (u32 i = 0; i < m->indices.count; ++i) EXPECT_LT(m->indices.data[i], kept);
}

TEST(PgMeshSimplify, SecondUvSetOfAnotherCountIsLeftAlone) {
    PgTestMesh m;
    pg_plane(m.get(), 1.f, 1.f, 6, 6);
    // Two entries against the plane's 7 * 7 = 49 vertices: the stream does not run parallel to the
    // vertices, so compacting it by vertex index would read past its end.
    pg_array_push(&m->uvs1, vec2{7, 7});
    pg_array_push(&m->uvs1, vec2{8, 8});
    PgSimplifyDesc d = {};
    d.ratio = 0.25f;
    d.max_error_abs = 0.5f;
    PgSimplifyStats st;
    pg_mesh_simplify(&st, m.get(), &d);
    EXPECT_LT(st.vertices_after, st.vertices_before);
    EXPECT_EQ(m->uvs1.count, 2u);
    EXPECT_EQ(m->uvs1.data[1].x, 8.f);
}

}  // namespace
