/*
 * Packs small flat charts into a lightmap-style second uv set and checks where they land, in
 * texels, and how much of the atlas they fill. Each test builds a mesh, runs the packer over it
 * and reads back uvs1, scaled by the 1024 texel side. Where the summary message is checked, the
 * log capture must exist before the packer runs.
 */
#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_atlas.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// A flat chart of w x h metres in its uvs: four vertices, two triangles, one chart.
void add_chart(PgMesh* m, f32 w, f32 h) {
    // Read before the vertices are added, so the indices stay right when the mesh already holds
    // charts: a second chart starts at 4.
    const u32 s = pg_mesh_vertex_count(m);
    const vec3 n = {0, 1, 0};
    pg_mesh_add_vertex(m, {0, 0, 0}, n, {0, 0});
    pg_mesh_add_vertex(m, {w, 0, 0}, n, {w, 0});
    pg_mesh_add_vertex(m, {w, 0, h}, n, {w, h});
    pg_mesh_add_vertex(m, {0, 0, h}, n, {0, h});
    pg_mesh_add_triangle(m, s, s + 1, s + 2);
    pg_mesh_add_triangle(m, s, s + 2, s + 3);
    // Comes last because the chart takes the vertices from s up to the current end; one added
    // later belongs to no chart.
    pg_mesh_add_chart(m, s);
}

TEST(PgAtlas, NoChartsStillGivesEveryVertexASecondUv) {
    PgTestMesh m;
    // The first uv is (1, 1), so the zero expected below cannot be a copy of it.
    for (int i = 0; i < 5; ++i) pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {1, 1});
    TestLogCapture log;
    EXPECT_EQ(pg_mesh_atlas_pack(m.get(), nullptr), 0.f);
    EXPECT_EQ(m->uvs1.count, 5u);
    EXPECT_EQ(m->uvs1.data[4].x, 0.f);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen", qv_test_msg(PG_ATLAS_MSG_SUMMARY, 0u, 1024u, 1024u, 256.f, 0.f)))
        << log.text();
}

TEST(PgAtlas, OneMetreChartFitsAtFullDensityWithItsMargin) {
    PgTestMesh m;
    add_chart(m.get(), 1, 1);
    TestLogCapture log;
    const f32 occ = pg_mesh_atlas_pack(m.get(), nullptr);
    // One metre is 256 texels, plus a margin of 2 on each side: a 260 texel cell.
    EXPECT_NEAR(occ, 260.f * 260.f / (1024.f * 1024.f), 1e-6f);
    EXPECT_NEAR(occ, 0.0645f, 1e-4f);
    // Content from texel 2 to 258.
    EXPECT_NEAR(m->uvs1.data[0].x * 1024.f, 2.f, 1e-3f);
    EXPECT_NEAR(m->uvs1.data[2].x * 1024.f, 258.f, 1e-3f);
    EXPECT_NEAR(m->uvs1.data[2].y * 1024.f, 258.f, 1e-3f);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen", qv_test_msg(PG_ATLAS_MSG_SUMMARY, 1u, 1024u, 1024u, 256.f, occ * 100.f)))
        << log.text();
}

TEST(PgAtlas, LargeChartShrinksUntilItFitsAndKeepsTheMargin) {
    PgTestMesh m;
    add_chart(m.get(), 5, 5);
    TestLogCapture log;
    const f32 occ = pg_mesh_atlas_pack(m.get(), nullptr);
    // 5 * 256 + 4 = 1284 texels, reduced by 0.8 twice to 821.76. The margin is not scaled, so the
    // content runs from 2 to 819.76.
    const f32 cell = 1284.f * 0.64f;  // 0.8 still gives 1027.2
    EXPECT_NEAR(occ, cell * cell / (1024.f * 1024.f), 1e-5f);
    EXPECT_NEAR(m->uvs1.data[0].x * 1024.f, 2.f, 1e-3f);
    EXPECT_NEAR(m->uvs1.data[2].x * 1024.f, cell - 2.f, 1e-2f);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen", qv_test_msg(PG_ATLAS_MSG_SUMMARY, 1u, 1024u, 1024u, 163.84f, occ * 100.f)))
        << log.text();
}

TEST(PgAtlas, TiedHeightsKeepChartOrderAndTallerChartsComeFirst) {
    PgTestMesh m;
    add_chart(m.get(), 1, 1);    // chart 0
    add_chart(m.get(), 0.5, 2);  // chart 1, taller: placed first
    add_chart(m.get(), 2, 1);    // chart 2, ties chart 0: after it
    PgAtlasDesc d = {};
    // The fields left at zero still give 256 texels per metre and a 1024 side.
    d.margin = 1;
    pg_mesh_atlas_pack(m.get(), &d);
    const f32 x0 = m->uvs1.data[0].x * 1024.f, x1 = m->uvs1.data[4].x * 1024.f, x2 = m->uvs1.data[8].x * 1024.f;
    EXPECT_NEAR(x1, 1.f, 1e-3f);
    // Chart 1 takes a cell of 128 + 2 texels, so chart 0 starts at 131 and chart 2 at 389.
    EXPECT_NEAR(x0, 0.5f * 256.f + 2.f + 1.f, 1e-3f);
    EXPECT_NEAR(x2, x0 + 256.f + 2.f, 1e-3f);
    // One shelf: every chart starts at the margin in v.
    for (u32 v : {0u, 4u, 8u}) EXPECT_NEAR(m->uvs1.data[v].y * 1024.f, 1.f, 1e-3f);
}

TEST(PgAtlas, ChartOnALineLandsOnTheLineAtTheMargin) {
    PgTestMesh m;
    const u32 s = pg_mesh_vertex_count(m.get());
    for (int i = 0; i < 3; ++i) pg_mesh_add_vertex(m.get(), {(f32)i, 0, 0}, {0, 1, 0}, {(f32)i * 0.5f, 0.25f});
    pg_mesh_add_triangle(m.get(), s, s + 1, s + 2);
    pg_mesh_add_chart(m.get(), s);
    const f32 occ = pg_mesh_atlas_pack(m.get(), nullptr);
    // The chart has no height in v, so 1e-4 metres stands in for it: a cell 4.0256 texels high.
    const f32 h = 1e-4f * 256.f + 4.f;
    EXPECT_NEAR(occ, (1.f * 256.f + 4.f) * h / (1024.f * 1024.f), 1e-7f);
    for (u32 v = 0; v < 3; ++v) EXPECT_NEAR(m->uvs1.data[v].y * 1024.f, 2.f, 1e-3f);
    EXPECT_NEAR(m->uvs1.data[2].x * 1024.f, 258.f, 1e-3f);
}

TEST(PgAtlas, VerticesOutsideEveryChartKeepTheirSecondUv) {
    PgTestMesh m;
    add_chart(m.get(), 1, 1);
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_atlas_pack(m.get(), nullptr);
    // The first pack has sized uvs1, so this entry exists; the second must leave it alone.
    m->uvs1.data[4] = {0.75f, 0.5f};
    pg_mesh_atlas_pack(m.get(), nullptr);
    EXPECT_EQ(m->uvs1.data[4].x, 0.75f);
    EXPECT_EQ(m->uvs1.count, 5u);
}

}  // namespace
