#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_project.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

// A projector at the origin looking down -z with +y up: its horizontal axis is up x direction,
// (0, 1, 0) x (0, 0, -1) = (-1, 0, 0).
PgProjectDesc down_z() {
    PgProjectDesc d = {};
    d.direction = {0, 0, -1};
    d.up = {0, 1, 0};
    return d;
}

u32 add(PgTestMesh& m, vec3 p, vec3 n = {0, 0, 1}) { return pg_mesh_add_vertex(m.get(), p, n, {9, 9}); }

TEST(PgProject, CentreAndRectangleEdges) {
    PgTestMesh m;
    add(m, {0, 0, 0});
    add(m, {-0.5f, 0, 0});         // s = 0.5: still inside
    add(m, {-0.50001f, 0, 0});     // s > 0.5: outside
    add(m, {0, 0.5f, 0});          // t = 0.5: the top edge
    PgProjectDesc d = down_z();
    d.clip = 1;
    EXPECT_EQ(pg_project(m.get(), &d, 0), 3u);
    EXPECT_EQ(m->uvs.data[0].x, 0.5f);
    EXPECT_EQ(m->uvs.data[0].y, 0.5f);
    EXPECT_EQ(m->uvs.data[1].x, 1.f);
    EXPECT_EQ(m->uvs.data[2].x, 9.f);
    EXPECT_EQ(m->uvs.data[3].y, 0.f);
    // Without clipping every facing vertex is written.
    d.clip = 0;
    EXPECT_EQ(pg_project(m.get(), &d, 0), 4u);
    // A negative width mirrors u.
    d.width = -2.f;
    pg_project(m.get(), &d, 0);
    EXPECT_EQ(m->uvs.data[1].x, 0.25f);
}

TEST(PgProject, ConeOfFacingVertices) {
    PgTestMesh m;
    add(m, {0, 0, 0}, {1, 0, 0});   // perpendicular
    add(m, {0, 0, 0}, {0, 0, -1});  // facing away
    add(m, {0, 0, 0}, {0.7071f, 0, 0.7071f});
    PgProjectDesc d = down_z();
    EXPECT_EQ(pg_project(m.get(), &d, 0), 2u);
    EXPECT_EQ(m->uvs.data[1].x, 9.f);
    d.angle_deg = 30.f;
    m->uvs.data[0] = {9, 9};
    EXPECT_EQ(pg_project(m.get(), &d, 0), 0u);
    d.angle_deg = 46.f;
    EXPECT_EQ(pg_project(m.get(), &d, 0), 1u);
}

TEST(PgProject, ZeroDirectionAndDegenerateUp) {
    PgTestMesh m;
    add(m, {0.25f, 0, 0});
    PgProjectDesc d = down_z();
    d.direction = {0, 0, 0};
    EXPECT_EQ(pg_project(m.get(), &d, 0), 0u);
    EXPECT_EQ(m->uvs.data[0].x, 9.f);
    // An up along the direction becomes (1, 0, 0): the horizontal axis is then (0, 1, 0) and the
    // vertical one (1, 0, 0), so a point on x moves v.
    d = down_z();
    d.up = {0, 0, 2};
    pg_project(m.get(), &d, 0);
    EXPECT_EQ(m->uvs.data[0].x, 0.5f);
    EXPECT_NEAR(m->uvs.data[0].y, 0.25f, 1e-6f);
    // An up of length 0.5 or less is (0, 1, 0).
    d.up = {0.5f, 0, 0};
    pg_project(m.get(), &d, 0);
    EXPECT_NEAR(m->uvs.data[0].x, 0.25f, 1e-6f);
}

TEST(PgProject, SecondSetAndWeather) {
    PgTestMesh m;
    for (u32 i = 0; i < 14; ++i) add(m, {0, 0, 0}, i == 12 ? vec3{0, 0, -1} : vec3{0, 0, 1});
    PgProjectDesc d = down_z();
    d.use_uvs1 = 1;
    d.mark_weather = 1;
    d.clip = 1;
    m->positions.data[13] = {5, 0, 0};  // outside
    EXPECT_EQ(pg_project(m.get(), &d, 10), 2u);
    EXPECT_EQ(m->uvs1.count, 12u);
    EXPECT_EQ(m->uvs1.data[0].x, 0.f);
    EXPECT_EQ(m->uvs1.data[11].x, 0.5f);
    EXPECT_EQ(m->uvs.data[11].x, 9.f);
    EXPECT_EQ(m->has_weather, 1u);
    EXPECT_EQ(m->weather.data[11].w, 1.f);
    EXPECT_EQ(m->weather.data[12].w, 0.f);
}

TEST(PgProject, DescDefaults) {
    PgProjectDesc d = {};
    d.width = -2.f;
    const PgProjectDesc r = pg_project_desc_defaults(&d);
    EXPECT_EQ(r.width, -2.f);
    EXPECT_EQ(r.height, 1.f);
    EXPECT_EQ(r.angle_deg, 90.f);
}

TEST(PgProjectDeathTest, NoDesc) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        PgTestMesh m;
        pg_project(m.get(), nullptr, 0);
    };
    EXPECT_DEATH(run(), PG_PROJECT_MSG_NO_DESC);
}

}  // namespace
