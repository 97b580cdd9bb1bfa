// Terrain colliders: the summary levels, the cell walk, holes and diagonals, and the four collider
// questions (raycast, point contact, contact with its push-out, cast with active edges).
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_terrain.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

// A rows x cols terrain of the given heights (row-major samples), cell size 1, sample unit 0.01.
struct TestTerrain {
    std::vector<i16> heights;
    std::vector<u64> flip, tri0, tri1;
    Collider collider;
    TestTerrain(i32 rows, i32 cols, i16 h, Arena* arena, vec3 scale = {1, 0.01f, 1}) {
        heights.assign((size_t)(rows + 1) * (size_t)(cols + 1), h);
        const size_t words = ((size_t)rows * (size_t)cols + 63) / 64 + 1;
        flip.assign(words, 0);
        tri0.assign(words, ~0ull);
        tri1.assign(words, ~0ull);
        this->rows = rows;
        this->cols = cols;
        this->scale = scale;
        this->arena = arena;
        make();
    }
    void make() {
        collider_make_terrain(&collider, heights.data(), rows, cols, scale, flip.data(), tri0.data(), tri1.data(),
                              arena);
    }
    void clear_bit(std::vector<u64>& set, i32 r, i32 c) {
        const i64 n = (i64)r * cols + c;
        set[(size_t)(n / 64)] &= ~(1ull << (n % 64));
    }
    i32 rows, cols;
    vec3 scale;
    Arena* arena;
};

struct Visit {
    std::vector<std::pair<i32, i32>> cells;  // (row, col)
};

void collect_cells(const TerrainSummary* p, u64 mask, void* user) {
    for (i32 b = 0; b < 64; ++b)
        if ((mask >> b) & 1u) ((Visit*)user)->cells.push_back({p->z0 + b / 8, p->x0 + b % 8});
}

}  // namespace

TEST(PhysicsTerrain, OneByOneHasOneRecordPerLevelAndTheWalkClamps) {
    TestArena arena;
    TestTerrain t(1, 1, 100, arena.arena);
    const TerrainCollider& tc = t.collider.terrain;
    EXPECT_EQ(t.collider.type, ColliderType_Terrain);
    for (i32 n : {tc.patch_rows, tc.patches_per_row, tc.tile_rows, tc.tiles_per_row, tc.quarter_rows,
                  tc.quarters_per_row, tc.section_rows, tc.sections_per_row})
        EXPECT_EQ(n, 1);
    ASSERT_NE(tc.sections, nullptr);
    EXPECT_EQ(tc.sections->min, 100);
    EXPECT_EQ(tc.sections->tri0_bits, 1u);
    EXPECT_EQ(tc.patches->child_max[1], 0);  // outside the grid
    Visit v;
    physics_terrain_collider_query(&tc, -5, -5, 5, 5, -32768, 32767, collect_cells, &v);
    EXPECT_EQ(v.cells, (std::vector<std::pair<i32, i32>>{{0, 0}}));
    v.cells.clear();
    physics_terrain_collider_query(&tc, 1, 0, 9, 0, -32768, 32767, collect_cells, &v);
    physics_terrain_collider_query(&tc, -9, 0, -1, 0, -32768, 32767, collect_cells, &v);
    physics_terrain_collider_query(&tc, 0, 0, 0, 0, 101, 200, collect_cells, &v);  // above the heights
    EXPECT_TRUE(v.cells.empty());
}

TEST(PhysicsTerrain, WalkOverSeveralLevelsMatchesTheCellRanges) {
    TestArena arena;
    TestTerrain t(150, 90, 0, arena.arena);
    // A bump in a few cells, and a patch with every triangle removed.
    t.heights[(size_t)(70 * 91 + 40)] = 500;
    for (i32 r = 8; r < 16; ++r)
        for (i32 c = 16; c < 24; ++c) {
            t.clear_bit(t.tri0, r, c);
            t.clear_bit(t.tri1, r, c);
        }
    t.make();
    const TerrainCollider& tc = t.collider.terrain;
    EXPECT_EQ(tc.patches_per_row, 12);
    EXPECT_EQ(tc.tile_rows, 3);
    EXPECT_EQ((tc.tiles[0].tri0_bits >> (1 * 8 + 2)) & 1u, 0u);  // the empty patch has no bit in its tile
    Visit v;
    physics_terrain_collider_query(&tc, 5, 3, 30, 20, -10, 10, collect_cells, &v);
    size_t expected = 0;
    for (i32 r = 3; r <= 20; ++r)
        for (i32 c = 5; c <= 30; ++c) expected += !(r >= 8 && r < 16 && c >= 16 && c < 24);
    EXPECT_EQ(v.cells.size(), expected);
    v.cells.clear();
    physics_terrain_collider_query(&tc, 0, 0, 89, 149, 100, 600, collect_cells, &v);
    std::sort(v.cells.begin(), v.cells.end());
    EXPECT_EQ(v.cells, (std::vector<std::pair<i32, i32>>{{69, 39}, {69, 40}, {70, 39}, {70, 40}}));
}

TEST(PhysicsTerrain, DiagonalsFollowTheFlipBit) {
    TestArena arena;
    TestTerrain t(2, 2, 0, arena.arena);
    TriangleCollider a, b;
    physics_terrain_cell_triangles(&t.collider.terrain, 1, 0, 0, &a, &b);
    physics_test_expect_vec(a.point_a, 0, 0, 1);
    physics_test_expect_vec(a.point_c, 1, 0, 2);  // (r, c) to (r + 1, c + 1)
    physics_test_expect_vec(b.point_c, 1, 0, 1);
    physics_terrain_cell_triangles(&t.collider.terrain, 1, 0, 1, &a, &b);
    physics_test_expect_vec(a.point_c, 1, 0, 1);  // (r + 1, c) to (r, c + 1)
    physics_test_expect_vec(b.point_a, 0, 0, 2);
}

TEST(PhysicsTerrain, RaycastTakesTheNearestTriangleAndPassesHoles) {
    TestArena arena;
    TestTerrain t(4, 4, 0, arena.arena);
    // Column 2 raised to 1.0: a slanted face between x = 1 and 2.
    for (i32 r = 0; r <= 4; ++r) t.heights[(size_t)(r * 5 + 2)] = 100;
    t.make();
    const vec3 pos = {10, 0, 0};
    PhysicsRayHit hit;
    // Along x at y = 0.5: crosses the rise (x = 1.5) before the fall (x = 2.5).
    ASSERT_TRUE(collider_raycast({10, 0.5f, 0.5f}, {14, 0.5f, 0.5f}, &t.collider, pos, kId, 1.0f, &hit));
    EXPECT_EQ(hit.subshape, -1);
    EXPECT_NEAR(hit.point.x, 11.5f, 1e-4f);
    EXPECT_NEAR(hit.fraction, 1.5f / 4.0f, 1e-5f);
    // Straight down onto the second triangle of cell (1, 0), then through its hole; the first stays.
    ASSERT_TRUE(collider_raycast({10.8f, 5, 1.2f}, {10.8f, -5, 1.2f}, &t.collider, pos, kId, 1.0f, &hit));
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-5f);
    t.clear_bit(t.tri1, 1, 0);
    t.make();
    EXPECT_FALSE(collider_raycast({10.8f, 5, 1.2f}, {10.8f, -5, 1.2f}, &t.collider, pos, kId, 1.0f, &hit));
    ASSERT_TRUE(collider_raycast({10.2f, 5, 1.8f}, {10.2f, -5, 1.8f}, &t.collider, pos, kId, 1.0f, &hit));
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-5f);
    // From below: segments are two-sided.
    EXPECT_TRUE(collider_raycast({13.5f, -3, 3.5f}, {13.5f, 3, 3.5f}, &t.collider, pos, kId, 1.0f, &hit));
}

TEST(PhysicsTerrain, PointContactKeepsTheNearest) {
    TestArena arena;
    TestTerrain t(2, 2, 0, arena.arena);
    ColliderContact c;
    ASSERT_TRUE(physics_point_contact({1, 0.3f, 1}, &t.collider, {0, 0, 0}, kId, 1.0f, 0.5f, &c));
    EXPECT_NEAR(c.distance, 0.3f, 1e-5f);
    EXPECT_EQ(c.subshape, -1);
    EXPECT_FALSE(physics_point_contact({1, 0.7f, 1}, &t.collider, {0, 0, 0}, kId, 1.0f, 0.5f, &c));
}

TEST(PhysicsTerrain, ASphereBelowTheSurfaceIsPushedStraightOut) {
    TestArena arena;
    TestTerrain t(4, 4, 200, arena.arena);  // flat at y = 2
    const Collider sphere = physics_test_sphere({0, 0, 0}, 0.25f);
    ColliderContact c;
    for (f32 margin : {0.0f, 0.5f}) {
        ASSERT_TRUE(collider_collide(&sphere, {1.3f, 1.9f, 2.6f}, kId, 1.0f, &t.collider, {0, 0, 0}, kId, 1.0f, margin,
                                     &c));
        physics_test_expect_vec(c.normal_b, 0, 1, 0);
        EXPECT_NEAR(c.distance, -(0.1f + 0.25f), 1e-5f);
        EXPECT_EQ(c.subshape, 0);
        physics_test_expect_vec(c.point_b, 1.3f, 2.0f, 2.6f, 1e-5f);
    }
    // Resting just above: the ordinary triangle contact.
    ASSERT_TRUE(collider_collide(&sphere, {1.3f, 2.2f, 2.6f}, kId, 1.0f, &t.collider, {0, 0, 0}, kId, 1.0f, 0.1f, &c));
    EXPECT_EQ(c.subshape, -1);
    EXPECT_NEAR(c.distance, -0.05f, 1e-5f);
    physics_test_expect_vec(c.normal_b, 0, 1, 0);
    // The terrain as A: the sides exchanged. Placed and scaled: the surface at world y = 5 + 2 * 2.
    ASSERT_TRUE(collider_collide(&t.collider, {0, 5, 0}, kId, 2.0f, &sphere, {3, 8.9f, 3}, kId, 1.0f, 0.0f, &c));
    EXPECT_NEAR(c.distance, -(0.1f + 0.25f), 1e-4f);
    physics_test_expect_vec(c.normal_a, 0, 1, 0);
    // A triangle whose plane lies above the centre while its outline misses it gives nothing: a low
    // sphere just beyond the grid's edge, whose box still reaches the border cells.
    EXPECT_FALSE(collider_collide(&sphere, {-0.1f, 1.0f, 2}, kId, 1.0f, &t.collider, {0, 0, 0}, kId, 1.0f, 0.0f, &c));
}

TEST(PhysicsTerrain, CastsSlideOverSeamsAndStopAtTheBorder) {
    TestArena arena;
    TestTerrain t(4, 4, 0, arena.arena);
    const Collider sphere = physics_test_sphere({0, 0, 0}, 0.5f);
    PhysicsCastHit hit;
    // Dropping onto a cell's diagonal and onto the boundary of two cells: the face normal.
    for (vec3 at : {vec3{1.5f, 2, 1.5f}, vec3{2.0f, 2, 1.3f}}) {
        ASSERT_TRUE(collider_cast(&sphere, at, kId, 1.0f, pv3_sub(at, pv3(0, 4, 0)), &t.collider, {0, 0, 0}, kId, 1.0f,
                                  &hit));
        EXPECT_NEAR(hit.distance, 1.5f, 1e-4f);
        physics_test_expect_vec(hit.target_normal, 0, 1, 0, 1e-4f);
        physics_test_expect_vec(hit.normal, 0, -1, 0, 1e-4f);
        EXPECT_GE(hit.subshape, 0);
    }
    // Sliding down a slope onto the outer border's edge from outside: the edge normal stays.
    ASSERT_TRUE(collider_cast(&sphere, {-0.3f, 2, 2}, kId, 1.0f, {-0.3f, -2, 2}, &t.collider, {0, 0, 0}, kId, 1.0f,
                              &hit));
    EXPECT_LT(hit.target_normal.y, 0.99f);
    EXPECT_LT(hit.target_normal.x, -0.1f);
    // Upward through the underside: casts are one-sided.
    EXPECT_FALSE(collider_cast(&sphere, {2, -2, 2}, kId, 1.0f, {2, 2, 2}, &t.collider, {0, 0, 0}, kId, 1.0f, &hit));
    // The terrain cast against a sphere mirrors the sphere cast.
    PhysicsCastHit mirrored;
    ASSERT_TRUE(collider_cast(&sphere, {1.5f, 2, 1.5f}, kId, 1.0f, {1.5f, -2, 1.5f}, &t.collider, {0, 0, 0}, kId, 1.0f,
                              &hit));
    ASSERT_TRUE(collider_cast(&t.collider, {0, 0, 0}, kId, 1.0f, {0, 4, 0}, &sphere, {1.5f, 2, 1.5f}, kId, 1.0f,
                              &mirrored));
    EXPECT_NEAR(mirrored.distance, hit.distance, 1e-5f);
    physics_test_expect_vec(mirrored.normal, hit.target_normal.x, hit.target_normal.y, hit.target_normal.z);
    physics_test_expect_vec(mirrored.point, hit.point.x, hit.point.y + hit.distance, hit.point.z, 1e-4f);
}

// Rays over hills, steep and shallow, near the surface and through it, some past holes and flipped
// diagonals: the terrain's nearest hit is the nearest of all the triangles under the ray's box.
TEST(PhysicsTerrain, RaycastsAgreeWithEveryTriangleUnderTheirBox) {
    Arena* arena = arena_create_raw(QV_MB(16), 0);
    TestTerrain t(70, 90, 0, arena);
    for (i32 r = 0; r <= 70; ++r)
        for (i32 c = 0; c <= 90; ++c)
            t.heights[(size_t)r * 91 + (size_t)c] = (i16)(800.0f * sinf((f32)c * 0.3f) * cosf((f32)r * 0.2f));
    for (i32 i = 0; i < 200; ++i) {
        t.clear_bit(i % 3 ? t.tri0 : t.tri1, (i * 37) % 70, (i * 53) % 90);
        const i64 n = (i64)((i * 29) % 70) * 90 + (i * 11) % 90;
        t.flip[(size_t)(n / 64)] |= 1ull << (n % 64);
    }
    t.make();
    PhysicsTestRng rng{77};
    const vec3 pos = {3, -1, 2};
    i32 hits = 0;
    for (i32 q = 0; q < 400; ++q) {
        const vec3 a = {rng.next(0, 95), rng.next(-12, 12), rng.next(0, 75)};
        const vec3 b = {a.x + rng.next(-20, 20), a.y + rng.next(-10, 10), a.z + rng.next(-20, 20)};
        PhysicsRayHit hit;
        const f32 got = collider_raycast(a, b, &t.collider, pos, kId, 1.0f, &hit) ? hit.fraction : 2.0f;
        f32 want = 2.0f;
        const vec3 la = pv3_sub(a, pos), lb = pv3_sub(b, pos);
        for (i32 r = 0; r < 70; ++r)
            for (i32 c = 0; c < 90; ++c) {
                if (c + 1 < fminf(la.x, lb.x) || c > fmaxf(la.x, lb.x) || r + 1 < fminf(la.z, lb.z) ||
                    r > fmaxf(la.z, lb.z))
                    continue;
                TriangleCollider tri[2];
                physics_terrain_cell_triangles(&t.collider.terrain, r, c, physics_terrain_cell_flip(&t.collider.terrain, r, c),
                                               &tri[0], &tri[1]);
                const u32 present = physics_terrain_cell_tri_bits(&t.collider.terrain, r, c);
                for (i32 k = 0; k < 2; ++k) {
                    if (!((present >> k) & 1u)) continue;
                    Collider one = {};
                    one.type = ColliderType_Triangle;
                    one.triangle = tri[k];
                    PhysicsRayHit h;
                    if (collider_raycast(la, lb, &one, {0, 0, 0}, kId, 1.0f, &h) && h.fraction < want) want = h.fraction;
                }
            }
        EXPECT_NEAR(got, want, 1e-4f) << q;
        hits += got <= 1.0f;
    }
    EXPECT_GT(hits, 40);
    EXPECT_LT(hits, 360);
    arena_destroy(arena);
}
