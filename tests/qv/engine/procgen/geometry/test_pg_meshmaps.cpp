/*
 * Bakes small meshes whose atlas layout is known into texel maps and checks the maps against
 * numbers worked out by hand. A test builds a mesh, gives it a second uv set by hand or with
 * pg_mesh_atlas_pack, bakes it into a Baked and reads the maps directly. Baked owns the arena
 * behind the maps, so they can be read only while it lives. Later tests query the ray tree that
 * the bake leaves in the maps, compare one-lane output with multi-lane output byte for byte, and
 * check that unusable meshes stop the program.
 */
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_atlas.h"
#include "qv/src/engine/procgen/geometry/pg_meshmaps.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// A 2 x 1 m quad facing +y whose atlas island is the lower half of the atlas (v 0 to 0.5).
void half_atlas_quad(PgMesh* m) {
    const vec3 n = {0, 1, 0};
    pg_mesh_add_vertex(m, {0, 0, 0}, n, {0, 0});
    pg_mesh_add_vertex(m, {2, 0, 0}, n, {2, 0});
    pg_mesh_add_vertex(m, {2, 0, 1}, n, {2, 1});
    pg_mesh_add_vertex(m, {0, 0, 1}, n, {0, 1});
    // The order 0, 2, 1 makes the winding agree with the stated normal: the edges (2, 0, 1) x (2,
    // 0, 0) give (0, 2, 0), which is +y.
    pg_mesh_add_triangle(m, 0, 2, 1);
    pg_mesh_add_triangle(m, 0, 3, 2);
    pg_mesh_add_chart(m, 0);
    const vec2 at[4] = {{0, 0}, {1, 0}, {1, 0.5f}, {0, 0.5f}};
    // The atlas positions go into the second uv set in vertex order. The bake stops when their
    // number differs from the vertex count, so a change to the vertices needs a matching change
    // here.
    for (const vec2& a : at) pg_array_push(&m->uvs1, a);
}

// The maps and the arena their arrays come from share one lifetime. A bake that is compared with
// another one gets its own Baked, so neither can overwrite the other's arrays.
struct Baked {
    TestArena arena{QV_MB(256)};
    Allocator al;
    PgMeshMaps maps;
    Baked() { arena_allocator(&al, arena.arena); }
};

// Fields left at zero take the bake's defaults rather than switching a stage off: 0 dilation
// passes means 8, and the ground plane test below still gets dark texels with ao_rays at 0.
PgMeshMapsDesc small_desc(u32 resolution) {
    PgMeshMapsDesc d = {};
    d.resolution = resolution;
    return d;
}

// Texels are stored row by row with four bytes each. The casts widen the index before it is
// multiplied, and x and y must be below the resolution because nothing checks them here.
const u8* texel(const PgMeshMaps& m, u32 x, u32 y) { return m.texels + ((u64)x + (u64)y * m.resolution) * 4; }

TEST(PgMeshMaps, QuadOnHalfTheAtlasIsOpenFlatAndMeasured) {
    PgTestMesh m;
    half_atlas_quad(m.get());
    Baked b;
    const PgMeshMapsDesc d = small_desc(64);
    // The capture has to exist before the bake, since the warning and the summary checked at the
    // end are logged during it.
    TestLogCapture log;
    pg_meshmaps(&b.maps, m.get(), &d, &b.al);
    // Row 32's centre lies within the -0.02 weight margin of the island's edge; row 33 does not.
    EXPECT_EQ(b.maps.covered_texels, 33u * 64u);
    // The density is the root of covered texels over surface area: 33 x 64 = 2112 texels on 2
    // square metres give sqrt(1056), about 32.5 per metre. That is under the floor of 96 named in
    // the warning, so below_floor is set.
    EXPECT_NEAR(b.maps.texels_per_metre, sqrtf(33.f * 64.f / 2.f), 1e-3f);
    EXPECT_EQ(b.maps.below_floor, 1u);
    // Only texels at least two away from the island's border are checked. Channel 0 stays 255
    // because nothing stands above the quad, and channel 1 lies near its flat middle value 128,
    // with room for the spread of the sampled rays.
    for (u32 y = 2; y < 30; ++y) {
        for (u32 x = 2; x < 62; ++x) {
            const u8* t = texel(b.maps, x, y);
            ASSERT_EQ(t[0], 255) << x << "," << y;
            ASSERT_NEAR(t[1], 128, 25) << x << "," << y;
            ASSERT_EQ(t[2], 255);
            ASSERT_EQ(t[3], 255);
        }
    }
    // Positions follow the island: texel (x, y) of 64 maps to (2 (x + .5) / 64, 0, 2 (y + .5) / 64).
    const vec3 p = b.maps.positions[10 + 20 * 64];
    EXPECT_NEAR(p.x, 2.f * 10.5f / 64.f, 1e-5f);
    EXPECT_NEAR(p.z, 20.5f / 32.f, 1e-5f);
    EXPECT_NEAR(b.maps.normals[10 + 20 * 64].y, 1.f, 1e-6f);
    // The expected text is built from the measured density, so the warning must report the same
    // value that the maps store.
    EXPECT_TRUE(log.has(LOG_WARN, "procgen", qv_test_msg(PG_MESHMAPS_MSG_BELOW_FLOOR, b.maps.texels_per_metre, 96.f)));
    EXPECT_EQ(log.count(LOG_INFO, "pg_meshmaps: 64x64 atlas, 2 tris, "), 1) << log.text();
}

TEST(PgMeshMaps, DilationReachesAsManyTexelsAsItHasPasses) {
    // One pass shows the reach of a single step, and zero shows that the default applies.
    for (u32 passes : {1u, 0u}) {
        PgTestMesh m;
        half_atlas_quad(m.get());
        Baked b;
        PgMeshMapsDesc d = small_desc(64);
        d.ao_rays = 2, d.curvature_rays = 2;
        d.dilate_passes = passes;
        pg_meshmaps(&b.maps, m.get(), &d, &b.al);
        const u32 reach = passes ? passes : 8;  // 0 = the default 8
        // Row 32 is the last one the quad itself covers, so the fill ends at row 33 after one pass
        // and at row 40 after the default eight.
        const u32 last = 32 + reach;
        for (u32 y = 33; y < 64; ++y) {
            // Dilation leaves the original coverage alone and records what it filled in
            // dilated_coverage, so a reader can still tell baked texels from filled ones.
            EXPECT_EQ(b.maps.coverage[5 + y * 64], 0);
            EXPECT_EQ(b.maps.dilated_coverage[5 + y * 64], y <= last ? 1 : 0) << "row " << y;
        }
        // The first row that dilation doesn't reach keeps the neutral fill: 255 in three channels
        // and 128 in channel 1.
        const u8* beyond = texel(b.maps, 5, last + 1);
        EXPECT_EQ(beyond[0], 255);
        EXPECT_EQ(beyond[1], 128);
        EXPECT_EQ(beyond[2], 255);
        EXPECT_EQ(beyond[3], 255);
        // A dilated texel takes the mean of its filled neighbours.
        EXPECT_NEAR(b.maps.positions[5 + 33 * 64].z, b.maps.positions[5 + 32 * 64].z, 1e-5f);
    }
}

TEST(PgMeshMaps, DefaultResolutionIs512) {
    PgTestMesh m;
    half_atlas_quad(m.get());
    Baked b;
    PgMeshMapsDesc d = {};
    d.ao_rays = 1, d.curvature_rays = 1, d.dilate_passes = 1;
    pg_meshmaps(&b.maps, m.get(), &d, &b.al);
    EXPECT_EQ(b.maps.resolution, 512u);
    EXPECT_EQ(b.maps.texel_count, 512u * 512u);
    // The stored description keeps the 0 that was passed in, while maps.resolution holds the size
    // actually used. Index arithmetic must use the latter.
    EXPECT_EQ(b.maps.desc.resolution, 0u);
}

TEST(PgMeshMaps, OverlappingTrianglesLowerIndexWinsAndDegenerateOnesWriteNothing) {
    PgTestMesh m;
    const vec3 n = {0, 1, 0};
    // Triangle 0 at y = 1, triangle 1 at y = 2 over the same atlas area, triangle 2 degenerate in the atlas.
    for (f32 y : {1.f, 2.f}) {
        // The vertex count before the additions is the index of this triangle's first vertex,
        // which lets the indices be written relative to it.
        const u32 s = pg_mesh_vertex_count(m.get());
        pg_mesh_add_vertex(m.get(), {0, y, 0}, n, {0, 0});
        pg_mesh_add_vertex(m.get(), {1, y, 0}, n, {1, 0});
        pg_mesh_add_vertex(m.get(), {0, y, 1}, n, {0, 1});
        pg_mesh_add_triangle(m.get(), s, s + 2, s + 1);
        for (const vec2 a : {vec2{0, 0}, vec2{0.5f, 0}, vec2{0, 0.5f}}) pg_array_push(&m->uvs1, a);
    }
    const u32 s = pg_mesh_vertex_count(m.get());
    pg_mesh_add_vertex(m.get(), {5, 0, 0}, n, {0, 0});
    pg_mesh_add_vertex(m.get(), {6, 0, 0}, n, {1, 0});
    pg_mesh_add_vertex(m.get(), {7, 0, 1}, n, {0, 1});
    pg_mesh_add_triangle(m.get(), s, s + 1, s + 2);
    // The three atlas points lie on one diagonal, so the triangle has no area in the atlas
    // although it has one in space.
    for (const vec2 a : {vec2{0.6f, 0.6f}, vec2{0.8f, 0.8f}, vec2{0.9f, 0.9f}}) pg_array_push(&m->uvs1, a);
    Baked b;
    PgMeshMapsDesc d = small_desc(32);
    d.ao_rays = 1, d.curvature_rays = 1, d.dilate_passes = 1;
    pg_meshmaps(&b.maps, m.get(), &d, &b.al);
    // The centre of texel (3, 3) is at 3.5 / 32 = 0.109 on both axes, well inside the shared atlas
    // triangle. Height 1 there means triangle 0 won over triangle 1.
    EXPECT_EQ(b.maps.positions[3 + 3 * 32].y, 1.f);
    for (u32 i = 0; i < 32 * 32; ++i) {
        if (b.maps.coverage[i]) {
            // Triangles 0 and 1 end at x = 1 and the degenerate one starts at x = 5, so a position
            // past 4 could only have come from the degenerate one.
            ASSERT_LT(b.maps.positions[i].x, 4.f) << i;
        }
    }
}

TEST(PgMeshMaps, GroundPlaneOccludesTheUndersideAndCountsTwoTriangles) {
    PgTestMesh m;
    PgSphereDesc sd = {};
    sd.radius = 0.5f, sd.segments = 24, sd.rings = 12;
    pg_sphere(m.get(), &sd);
    PgAtlasDesc ad = {};
    ad.resolution = 64, ad.texels_per_metre = 16;
    // Packing must come before the bake, because pg_meshmaps refuses a mesh without a complete
    // second uv set.
    pg_mesh_atlas_pack(m.get(), &ad);
    PgMeshMapsDesc d = small_desc(64);
    // Both bakes use the same mesh and atlas, so index i names the same surface point in both and
    // the ground plane is the only difference.
    Baked with, without;
    pg_meshmaps(&without.maps, m.get(), &d, &without.al);
    d.ground_plane = 1;
    // The plane touches the lowest point of the sphere, so the underside faces it from close by.
    d.ground_height = pg_mesh_bounds(m.get()).min.y;
    TestLogCapture log;
    pg_meshmaps(&with.maps, m.get(), &d, &with.al);
    EXPECT_EQ(with.maps.stat_tris, pg_mesh_triangle_count(m.get()) + 2);
    u32 under = 0, dark = 0, top = 0;
    for (u32 i = 0; i < with.maps.texel_count; ++i) {
        if (!with.maps.coverage[i]) continue;
        // Texels less than 5 mm above the plane are left out, as they practically lie on it.
        // Channel 0 is the occlusion: below 30 of 255 counts as dark with the plane, while the
        // convex sphere alone leaves it fully open.
        if (with.maps.normals[i].y < -0.9f && with.maps.positions[i].y > d.ground_height + 0.005f) {
            ++under;
            dark += with.maps.texels[i * 4] < 30 ? 1u : 0u;
            EXPECT_EQ(without.maps.texels[i * 4], 255) << i;
        } else if (with.maps.normals[i].y > 0.9f) {
            ++top;
            EXPECT_EQ(with.maps.texels[i * 4], 255) << i;
            // Thickness: the far side lies 1 m below, beyond the 0.35 m ray.
            EXPECT_EQ(with.maps.texels[i * 4 + 3], 255);
        }
    }
    // These minimum counts keep the checks in the loop from passing merely because no texel
    // qualified.
    EXPECT_GT(under, 5u);
    EXPECT_EQ(dark, under);
    EXPECT_GT(top, 5u);
    EXPECT_EQ(log.count(LOG_INFO, qv_test_msg("pg_meshmaps: 64x64 atlas, % tris, ", with.maps.stat_tris)), 1) << log.text();
}

// Triangles whose size and distance grow 2.2-fold each: every box-middle split cuts off the
// largest one alone, which without a fallback gives a tree deeper than the traversal stack (the
// largest lie at the negative end, so a traversal keeps one pending node per level).
TEST(PgMeshMaps, UnevenCentroidsKeepTheTreeWithinTheTraversalStack) {
    PgTestMesh m;
    const u32 count = 70;
    std::vector<f32> xs;
    f32 x = 3e-5f;
    // Growth by 2.2 puts the next triangle at 1 / 2.2 = 0.45 of the largest one's distance, short
    // of the box middle at about 0.5, so a middle split separates just the largest.
    for (u32 k = 0; k < count; ++k, x *= 2.2f) {
        xs.push_back(x);
        const u32 s = pg_mesh_vertex_count(m.get());
        pg_mesh_add_vertex(m.get(), {-x, 0, 0}, {0, 1, 0}, {0, 0});
        pg_mesh_add_vertex(m.get(), {-x * 1.1f, 0, 0}, {0, 1, 0}, {0, 0});
        pg_mesh_add_vertex(m.get(), {-x, 0, x * 0.1f}, {0, 1, 0}, {0, 0});
        pg_mesh_add_triangle(m.get(), s, s + 2, s + 1);
        // The atlas places form a grid of ten columns, with tiny triangles that don't overlap. At
        // 16 x 16 texels few of them get a texel, but the tree under test holds all 70.
        for (u32 i = 0; i < 3; ++i)
            pg_array_push(&m->uvs1, vec2{(f32)(k % 10) / 10.f + 0.01f * (f32)(i == 1), (f32)(k / 10) / 8.f + 0.01f * (f32)(i == 2)});
    }
    Baked b;
    PgMeshMapsDesc d = small_desc(16);
    d.ao_rays = 4, d.curvature_rays = 1, d.dilate_passes = 1;
    pg_meshmaps(&b.maps, m.get(), &d, &b.al);
    EXPECT_LT(b.maps.stat_depth, PG_BVH_STACK);
    EXPECT_LE(b.maps.stat_nodes, 2u * count + 2u);
    // Every triangle is still found: a ray down onto each one from half its distance away (those
    // whose hit is within the 1e-4 bias, or whose products overflow a float, are left out).
    for (u32 k = 0; k < count; ++k) {
        const f32 xk = xs[k];
        if (xk < 4e-4f || xk > 1e12f) continue;
        // In units of the triangle's legs, 0.1 xk long, the ray meets the plane at (0.2, 0.2). The
        // sum 0.4 is below 1, so the point is inside, and the hit distance is the starting height
        // 0.5 xk.
        const vec3 o = {-xk * 1.02f, xk * 0.5f, xk * 0.02f};
        ASSERT_NEAR(pg_bvh_closest(&b.maps, o, {0, -1, 0}, xk), xk * 0.5f, xk * 1e-4f) << k;
        ASSERT_TRUE(pg_bvh_occluded(&b.maps, o, {0, -1, 0}, xk)) << k;
    }
    // No triangle lies under x = -5: one ends near -4.5 and the next starts near -9.0. A miss is
    // reported as -1, so callers must test the sign before using the distance.
    EXPECT_EQ(pg_bvh_closest(&b.maps, {-5, 1, 0}, {0, -1, 0}, 2.f), -1.f);
}

TEST(PgMeshMaps, LaneCountsGiveIdenticalMaps) {
    PgTestMesh m;
    PgSphereDesc sd = {};
    sd.radius = 1, sd.segments = 16, sd.rings = 8;
    pg_sphere(m.get(), &sd);
    pg_box(m.get(), {0.5f, 0.5f, 0.5f}, 1, 1, 1);
    PgAtlasDesc ad = {};
    ad.resolution = 48, ad.texels_per_metre = 12;
    pg_mesh_atlas_pack(m.get(), &ad);
    PgMeshMapsDesc d = small_desc(48);
    d.ao_rays = 6, d.curvature_rays = 4, d.seed = 7;
    Baked one;
    pg_meshmaps(&one.maps, m.get(), &d, &one.al);
    for (u32 lanes : {1u, 4u, 16u}) {
        Baked b;
        // All lanes call the bake with the same maps and allocator and work on one shared result.
        run_lanes(lanes, lanes, [&](u32) { pg_meshmaps_lanes(&b.maps, m.get(), &d, &b.al); }, QV_MB(16));
        ASSERT_EQ(b.maps.texel_count, one.maps.texel_count);
        // The comparison is by bytes because the result must not depend on how work is divided; a
        // tolerance would hide a sum taken in a different order.
        EXPECT_EQ(memcmp(b.maps.texels, one.maps.texels, one.maps.texel_count * 4), 0) << lanes << " lanes";
        EXPECT_EQ(memcmp(b.maps.positions, one.maps.positions, one.maps.texel_count * sizeof(vec3)), 0);
        EXPECT_EQ(memcmp(b.maps.dilated_coverage, one.maps.dilated_coverage, one.maps.texel_count), 0);
        EXPECT_EQ(b.maps.covered_texels, one.maps.covered_texels);
    }
}

TEST(PgMeshMapsDeathTest, Preconditions) {
    // The threadsafe style runs the test binary again for the child process, which avoids forking
    // while other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Three uvs for four vertices are enough to stop the bake; the set doesn't have to be empty.
    EXPECT_DEATH(
        {
            PgTestMesh m;
            half_atlas_quad(m.get());
            m->uvs1.count = 3;
            Baked b;
            pg_meshmaps(&b.maps, m.get(), nullptr, &b.al);
        },
        PG_MESHMAPS_MSG_NO_UV1);
    // The vertices and their atlas uvs stay valid here, which leaves the missing triangles as the
    // one reason to stop.
    EXPECT_DEATH(
        {
            PgTestMesh m;
            half_atlas_quad(m.get());
            m->indices.count = 0;
            Baked b;
            pg_meshmaps(&b.maps, m.get(), nullptr, &b.al);
        },
        PG_MESHMAPS_MSG_EMPTY);
}

}  // namespace
