/*
 * Builds lists of mesh parts and checks how they are merged by slot, simplified to a triangle
 * budget, measured and logged. OutFixture supplies the list and unit boxes from one arena. A box
 * has 24 vertices, 36 indices and 12 triangles, and the expected totals follow from these numbers.
 * The last test pins the part limit from both sides.
 */
#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_out.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Members are destroyed in reverse order after the destructor body, so the arena and the lane
// scope still exist while the list is deleted.
struct OutFixture {
    TestLaneScope lane;
    TestArena arena{QV_MB(256)};
    PgOut* out;
    OutFixture() : out(new PgOut) { pg_out_init(out, arena.arena); }
    ~OutFixture() { delete out; }
    // Both the mesh struct and its arrays live in the fixture's arena, so the pointer is valid as
    // long as the fixture and is never freed by a test. Only positions are shifted, since moving a
    // box changes neither its normals nor its uvs.
    PgMesh* box(vec3 size, vec3 at) {
        PgMesh* m = (PgMesh*)arena.allocator.alloc(arena.allocator.user, sizeof(PgMesh), 16, 1);
        pg_mesh_init(m, arena.arena, 0, 0);
        pg_box(m, size, 1, 1, 1);
        for (u32 i = 0; i < m->positions.count; ++i)
            m->positions.data[i] = {m->positions.data[i].x + at.x, m->positions.data[i].y + at.y, m->positions.data[i].z + at.z};
        return m;
    }
};

TEST(PgOut, MergeBySlotKeepsListOrderAndDropsHighSlots) {
    OutFixture f;
    PgMesh* a = f.box({1, 1, 1}, {0, 0, 0});
    PgMesh* b = f.box({1, 1, 1}, {5, 0, 0});
    PgMesh* c = f.box({1, 1, 1}, {9, 0, 0});
    PgMesh* d = f.box({1, 1, 1}, {-9, 0, 0});
    // The slots arrive as 2, 0, 2, 9, out of order and with one repeated, so the merge has to
    // sort, join and drop in a single call.
    pg_out_add(f.out, a, 2, 1.f);
    pg_out_add_tagged(f.out, b, 0, 7, 2.f);
    pg_out_add(f.out, c, 2, 3.f);
    pg_out_add(f.out, d, 9, 4.f);
    EXPECT_EQ(f.out->parts[1].tag, 7u);
    EXPECT_EQ(pg_out_triangle_count(f.out), 48u);
    pg_out_merge_slots(f.out);
    // Four parts become two, ordered by slot: slot 0 holds b, and slot 2 holds a and c. The tag 7
    // set on b is reset to 0, so tags must be used before merging.
    ASSERT_EQ(f.out->count, 2u);
    EXPECT_EQ(f.out->parts[0].slot, 0u);
    EXPECT_EQ(f.out->parts[0].tag, 0u);
    EXPECT_EQ(f.out->parts[0].value, 2.f);
    EXPECT_EQ(f.out->parts[1].slot, 2u);
    EXPECT_EQ(f.out->parts[1].value, 3.f);  // the last appended part's
    const PgMesh* two = &f.out->parts[1].mesh;
    EXPECT_EQ(two->positions.count, 48u);
    EXPECT_EQ(two->indices.count, 72u);
    EXPECT_EQ(two->positions.data[0].x, a->positions.data[0].x);  // a first, then c
    // Box a fills vertices 0 to 23, which makes 24 the first vertex of c.
    EXPECT_EQ(two->positions.data[24].x, c->positions.data[0].x);
    EXPECT_EQ(two->charts.count, a->charts.count * 2);
    const aabb bb = pg_out_bounds(f.out);
    EXPECT_EQ(bb.min.x, -0.5f);  // slot 9 is gone
    // The right edge is c's centre 9 plus half its size. With d still in the list the left edge
    // would be -9.5.
    EXPECT_EQ(bb.max.x, 9.5f);
    // A merged part grows on its own allocator.
    pg_mesh_add_vertex(&f.out->parts[1].mesh, {0, 0, 0}, {0, 1, 0}, {0, 0});
    EXPECT_EQ(f.out->parts[1].mesh.positions.count, 49u);
}

TEST(PgOut, BudgetSimplifiesOnlyPartsAboveTheMaximum) {
    OutFixture f;
    PgMesh* sphere = (PgMesh*)f.arena.allocator.alloc(f.arena.allocator.user, sizeof(PgMesh), 16, 1);
    pg_mesh_init(sphere, f.arena.arena, 0, 0);
    PgSphereDesc s = {};
    s.radius = 1.f;
    s.segments = 32;
    s.rings = 16;
    pg_sphere(sphere, &s);
    const u32 sphere_tris = pg_mesh_triangle_count(sphere);
    pg_out_add(f.out, sphere, 0, 1.f);
    pg_out_add(f.out, f.box({1, 1, 1}, {3, 0, 0}), 1, 1.f);
    TestLogCapture log;
    // The box adds the 24. The count has to be read before the second budget call, which shrinks
    // the sphere.
    const u32 verts = f.out->parts[0].mesh.positions.count + 24;
    // No part exceeds 10000 triangles, so nothing is simplified and the message carries the same
    // total before and after.
    EXPECT_EQ(pg_out_budget(f.out, 10000), sphere_tris + 12);
    EXPECT_EQ(log.only(LOG_INFO, "procgen"), qv_test_msg(PG_OUT_MSG_BUDGET, 2u, verts, sphere_tris + 12, sphere_tris + 12));
    log.clear();
    const u32 after = pg_out_budget(f.out, 200);
    // Toward the maximum, as far as the 1.5 % error bound lets the sphere go.
    EXPECT_LT(pg_mesh_triangle_count(&f.out->parts[0].mesh), sphere_tris / 2);
    // The limit applies to a part on its own: the box has 12 triangles, under 200, and stays whole
    // even though the list as a whole was over.
    EXPECT_EQ(pg_mesh_triangle_count(&f.out->parts[1].mesh), 12u);
    EXPECT_EQ(after, pg_out_triangle_count(f.out));
    EXPECT_TRUE(log.has(LOG_INFO, "procgen",
                        qv_test_msg(PG_OUT_MSG_BUDGET, 2u, f.out->parts[0].mesh.positions.count + 24, sphere_tris + 12, after)));
}

TEST(PgOut, LogAndBoundsOfAnEmptyList) {
    OutFixture f;
    TestLogCapture log;
    EXPECT_EQ(pg_out_log(f.out, "crate"), 0u);
    EXPECT_EQ(log.only(LOG_INFO, "procgen"), qv_test_msg(PG_OUT_MSG_LOG, "crate", 0u, 0u, 0u));
    const aabb b = pg_out_bounds(f.out);
    // An empty list gives an inverted box, with min above max. Growing it by a point yields that
    // point, but code that takes its size must check for an empty list first.
    EXPECT_EQ(b.min.x, 1e9f);
    EXPECT_EQ(b.max.z, -1e9f);
    pg_out_merge_slots(f.out);
    EXPECT_EQ(f.out->count, 0u);
}

TEST(PgOutDeathTest, PartLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same mesh may be added many times. The count goes to stderr because that is the stream
    // death tests match against.
    auto run = [](u32 parts) {
        OutFixture f;
        PgMesh* m = f.box({1, 1, 1}, {0, 0, 0});
        for (u32 i = 0; i < parts; ++i) pg_out_add(f.out, m, 0, 0.f);
        fprintf(stderr, "added %u\n", f.out->count);
    };
    // The 97th part stops the program, while 96 fit. The second check needs a clean exit and the
    // printed count, so a limit that fires too early would fail it.
    EXPECT_DEATH(run(97), PG_OUT_MSG_PART_LIMIT);
    EXPECT_EXIT({ run(96); exit(0); }, ::testing::ExitedWithCode(0), "added 96");
}

}  // namespace
