/*
 * Checks the mesh container itself: array growth, optional vertex streams, charts, appending,
 * polygons and bounds. Positions, normals and uvs grow together, while colours, aux words and
 * outline normals exist only once they are enabled and are then backfilled for the vertices
 * already there. Several helpers take a first vertex and act from there to the end, so tests add
 * vertices first and then call the helper with an index.
 */
#include <float.h>
#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

TEST(PgMesh, InitCapacitiesAndTheNinthVertexDoublesTheStreams) {
    PgTestMesh m;
    EXPECT_EQ(m->positions.capacity, 8u);
    EXPECT_EQ(m->normals.capacity, 8u);
    EXPECT_EQ(m->uvs.capacity, 8u);
    EXPECT_EQ(m->weather.capacity, 8u);
    EXPECT_EQ(m->indices.capacity, 8u);
    EXPECT_EQ(m->charts.capacity, 16u);
    EXPECT_EQ(m->uvs1.capacity, 0u);
    EXPECT_EQ(m->colors.data, nullptr);
    // The arrays point at the allocator inside the mesh struct, so a mesh copied by value would
    // have arrays that still refer to the original.
    EXPECT_EQ(m->positions.allocator, &m->allocator);
    // Adding a vertex returns its index. Eight fit the starting capacity, and the ninth grows it
    // from 8 to 16.
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(pg_mesh_add_vertex(m.get(), {(f32)i, 0, 0}, {0, 1, 0}, {0, 0}), i);
    EXPECT_EQ(m->positions.capacity, 16u);
    EXPECT_EQ(m->normals.capacity, 16u);
    EXPECT_EQ(m->uvs.capacity, 16u);
    EXPECT_EQ(m->weather.capacity, 16u);
    EXPECT_EQ(m->positions.data[8].x, 8.f);
    // Larger requested capacities are kept as given.
    PgMesh big;
    pg_mesh_init(&big, m.arena.arena, 100, 300);
    EXPECT_EQ(big.positions.capacity, 100u);
    EXPECT_EQ(big.indices.capacity, 300u);
}

TEST(PgMesh, OutlineNormalsCopyTheNormalsOfThatMomentAndReenablingKeepsThem) {
    PgTestMesh m;
    // The x of each normal holds the vertex number, so a wrong or shifted copy shows up.
    for (u32 i = 0; i < 100; ++i) pg_mesh_add_vertex(m.get(), {0, 0, 0}, {(f32)i, 1, 0}, {0, 0});
    pg_mesh_enable_attributes(m.get(), PG_MESH_ATTR_OUTLINE_NORMAL);
    ASSERT_EQ(m->outline_normals.count, 100u);
    for (u32 i = 0; i < 100; ++i) EXPECT_EQ(m->outline_normals.data[i].x, (f32)i);
    // The outline normals are a snapshot, so later edits to the normals must not reach them.
    m->normals.data[5] = {9, 9, 9};
    EXPECT_EQ(m->outline_normals.data[5].x, 5.f);
    m->outline_normals.data[7] = {1, 2, 3};
    // Enabling both flags again may fill only the new aux stream; the hand-edited outline normal
    // at 7 has to survive.
    pg_mesh_enable_attributes(m.get(), PG_MESH_ATTR_OUTLINE_NORMAL | PG_MESH_ATTR_AUX);
    EXPECT_EQ(m->outline_normals.data[7].y, 2.f);
    EXPECT_EQ(m->aux.count, 100u);
    EXPECT_EQ(m->attributes, PG_MESH_ATTR_OUTLINE_NORMAL | PG_MESH_ATTR_AUX);
    // New vertices get the defaults on every stream that is on.
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 0, 1}, {0, 0});
    // The default outline normal is the new vertex's own normal, and the default aux word is 0.
    EXPECT_EQ(m->outline_normals.data[100].z, 1.f);
    EXPECT_EQ(m->aux.data[100], 0u);
}

TEST(PgMesh, VerticesWrittenInPlaceGetTheStreamsOneAtATimeGives) {
    // The same three vertices added one at a time and written in place, with every optional stream
    // on and a weather stream that lags the vertex count, as a simplification leaves it.
    PgTestMesh one, placed;
    for (PgMesh* m : {one.get(), placed.get()}) {
        pg_mesh_enable_attributes(m, PG_MESH_ATTR_COLOR | PG_MESH_ATTR_AUX | PG_MESH_ATTR_OUTLINE_NORMAL);
        pg_mesh_add_vertex(m, {9, 9, 9}, {0, 0, 1}, {1, 1});
        m->weather.data[0] = {0.5f, 0.5f, 0.5f, 0.5f};
        // Sets only the count back to 0, so the weather stream is one entry behind the single
        // vertex.
        m->weather.count = 0;
    }
    const vec3 p[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, n[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    const vec2 uv[3] = {{0.25f, 0.5f}, {0.75f, 1}, {2, 3}};
    for (u32 i = 0; i < 3; ++i) pg_mesh_add_vertex(one.get(), p[i], n[i], uv[i]);
    // Room must be reserved before the writes, as they go past the current count and nothing there
    // grows the arrays.
    pg_mesh_reserve(placed.get(), 3, 0);
    for (u32 i = 0; i < 3; ++i) {
        placed->positions.data[1 + i] = p[i];
        placed->normals.data[1 + i] = n[i];
        placed->uvs.data[1 + i] = uv[i];
    }
    // Takes over the three written entries and returns the index of the first, 1, because one
    // vertex was there before.
    EXPECT_EQ(pg_mesh_add_written_vertices(placed.get(), 3), 1u);
    EXPECT_EQ(placed->positions.count, 4u);
    EXPECT_EQ(placed->normals.count, 4u);
    EXPECT_EQ(placed->uvs.count, 4u);
    // Compared with the other mesh and not with 4, since what matters is that both ways treat the
    // lagging stream alike.
    EXPECT_EQ(placed->weather.count, one->weather.count);
    EXPECT_EQ(placed->colors.count, 4u);
    EXPECT_EQ(placed->aux.count, 4u);
    EXPECT_EQ(placed->outline_normals.count, 4u);
    EXPECT_EQ(memcmp(placed->weather.data, one->weather.data, one->weather.count * sizeof(vec4)), 0);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(memcmp(&placed->positions.data[i], &one->positions.data[i], sizeof(vec3)), 0) << i;
        EXPECT_EQ(memcmp(&placed->normals.data[i], &one->normals.data[i], sizeof(vec3)), 0) << i;
        EXPECT_EQ(memcmp(&placed->uvs.data[i], &one->uvs.data[i], sizeof(vec2)), 0) << i;
        EXPECT_EQ(memcmp(&placed->colors.data[i], &one->colors.data[i], sizeof(vec4)), 0) << i;
        EXPECT_EQ(placed->aux.data[i], one->aux.data[i]) << i;
        EXPECT_EQ(memcmp(&placed->outline_normals.data[i], &one->outline_normals.data[i], sizeof(vec3)), 0) << i;
    }
}

TEST(PgMesh, ChartsCoverOnlyTheVerticesAddedSinceTheStart) {
    PgTestMesh m;
    pg_mesh_add_chart(m.get(), 0);
    EXPECT_EQ(m->charts.count, 0u);
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {1, 0, 0}, {0, 1, 0}, {0, 0});
    // The start equals the vertex count, so the chart would be empty and is not added.
    pg_mesh_add_chart(m.get(), 2);
    EXPECT_EQ(m->charts.count, 0u);
    pg_mesh_add_chart(m.get(), 1);
    ASSERT_EQ(m->charts.count, 1u);
    EXPECT_EQ(m->charts.data[0].first_vertex, 1u);
    EXPECT_EQ(m->charts.data[0].vertex_count, 1u);
}

TEST(PgMesh, AppendingAColouredMeshGivesWhiteThenTheSourceColours) {
    PgTestMesh d;
    PgMesh src;
    pg_mesh_init(&src, d.arena.arena, 0, 0);
    for (u32 i = 0; i < 3; ++i) pg_mesh_add_vertex(d.get(), {(f32)i, 0, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_triangle(d.get(), 0, 1, 2);
    for (u32 i = 0; i < 3; ++i) pg_mesh_add_vertex(&src, {(f32)i, 5, 0}, {0, 0, 1}, {1, 1});
    pg_mesh_add_triangle(&src, 2, 1, 0);
    pg_mesh_add_chart(&src, 0);
    // Colours from vertex 1 to the end, which turns the stream on and leaves vertex 0 white.
    pg_mesh_set_color(&src, 1, {0.5f, 0.25f, 0.125f, 1});
    src.has_weather = 1;
    pg_mesh_append(d.get(), &src);
    ASSERT_EQ(pg_mesh_vertex_count(d.get()), 6u);
    ASSERT_EQ(d->colors.count, 6u);
    // Vertices 0 to 2 had no colour and are filled with white; vertex 3 is the source's uncoloured
    // vertex 0.
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(d->colors.data[i].y, 1.f) << i;
    EXPECT_EQ(d->colors.data[4].y, 0.25f);
    EXPECT_EQ(d->colors.data[5].z, 0.125f);
    // Source indices move up by the 3 vertices already there, so (2, 1, 0) becomes (5, 4, 3).
    EXPECT_EQ(d->indices.data[3], 5u);
    EXPECT_EQ(d->indices.data[5], 3u);
    ASSERT_EQ(d->charts.count, 1u);
    EXPECT_EQ(d->charts.data[0].first_vertex, 3u);
    EXPECT_EQ(d->has_weather, 1u);
    // An empty source changes nothing but the attribute set and the weather flag.
    PgMesh empty;
    pg_mesh_init(&empty, d.arena.arena, 0, 0);
    pg_mesh_enable_attributes(&empty, PG_MESH_ATTR_AUX);
    pg_mesh_append(d.get(), &empty);
    EXPECT_EQ(pg_mesh_vertex_count(d.get()), 6u);
    EXPECT_EQ(pg_mesh_triangle_count(d.get()), 2u);
    EXPECT_EQ(d->aux.count, 6u);
    // A mesh appended to itself is copied once.
    pg_mesh_append(d.get(), d.get());
    EXPECT_EQ(pg_mesh_vertex_count(d.get()), 12u);
    EXPECT_EQ(pg_mesh_triangle_count(d.get()), 4u);
    // The last triangle (5, 4, 3) is copied with an offset of 6 and becomes (11, 10, 9).
    EXPECT_EQ(d->indices.data[11], 9u);
}

TEST(PgMesh, PolygonIsAFanWithThePlanarUvOfItsDominantAxis) {
    PgTestMesh m;
    const vec3 quad[4] = {{0, 1, 0}, {0, 1, 2}, {3, 1, 2}, {3, 1, 0}};  // normal +y
    pg_mesh_add_polygon(m.get(), quad, 4);
    ASSERT_EQ(pg_mesh_triangle_count(m.get()), 2u);
    EXPECT_VEC3_NEAR(m->normals.data[0], 0, 1, 0, 1e-6f);
    // With a normal along y the uv is (x, z), so the corner (3, 1, 2) gets (3, 2).
    EXPECT_EQ(m->uvs.data[2].x, 3.f);
    EXPECT_EQ(m->uvs.data[2].y, 2.f);
    // The second triangle of the fan starts again at corner 0 and ends at corner 3.
    EXPECT_EQ(m->indices.data[3], 0u);
    EXPECT_EQ(m->indices.data[5], 3u);
    EXPECT_EQ(m->charts.count, 1u);
    const vec3 side[3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};  // normal -x: uv (z, y)
    pg_mesh_add_polygon(m.get(), side, 3);
    EXPECT_VEC3_NEAR(m->normals.data[4], -1, 0, 0, 1e-6f);
    // Vertex 5 is the second corner, (0, 0, 1), whose z becomes u.
    EXPECT_EQ(m->uvs.data[5].x, 1.f);
    // Two points span no face, so nothing is added and the count stays at 4 + 3.
    pg_mesh_add_polygon(m.get(), side, 2);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 7u);
}

TEST(PgMesh, BoundsIgnoreNanAndAreInvertedWhenEmpty) {
    PgTestMesh m;
    // Starting with min above max lets the first real coordinate replace both limits.
    aabb b = pg_mesh_bounds(m.get());
    EXPECT_EQ(b.min.x, 3.4028235e38f);
    EXPECT_EQ(b.min.z, FLT_MAX);
    EXPECT_EQ(b.max.y, -3.4028235e38f);
    pg_mesh_add_vertex(m.get(), {NAN, 2, -1}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {1, -2, 3}, {0, 1, 0}, {0, 0});
    b = pg_mesh_bounds(m.get());
    // The NaN is passed over, so the x of the second vertex alone sets both limits.
    EXPECT_EQ(b.min.x, 1.f);
    EXPECT_EQ(b.max.x, 1.f);
    EXPECT_EQ(b.min.y, -2.f);
    EXPECT_EQ(b.max.z, 3.f);
}

TEST(PgMesh, AttributeHelpersTouchOnlyTheStreamsThatAreOn) {
    PgTestMesh m;
    for (u32 i = 0; i < 4; ++i) pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {0, 0});
    // Turns the stream on and writes 7 from vertex 2 to the end; the earlier vertices get 0.
    pg_mesh_set_aux(m.get(), 2, 7);
    EXPECT_EQ(m->aux.data[1], 0u);
    EXPECT_EQ(m->aux.data[3], 7u);
    EXPECT_EQ(m->colors.count, 0u);
    // Copies to vertex 0 from vertex 3, in that argument order.
    pg_mesh_copy_attributes(m.get(), 0, 3);
    EXPECT_EQ(m->aux.data[0], 7u);
    pg_mesh_set_attribute_count(m.get(), 2);
    EXPECT_EQ(m->aux.count, 2u);
    // Starts uninitialised, so the checks on entries 1 and 4 read what the preset wrote.
    vec4 pal[5];
    pg_palette_preset(2, pal);
    EXPECT_EQ(pal[1].y, 0.86f);
    EXPECT_EQ(pal[4].w, 1.f);
    pg_palette_preset(9, pal);
    EXPECT_EQ(pal[0].x, 0.98f);
}

}  // namespace
