// The chunked terrain: chunk layout and refusals, height queries and ray casts, node data built on
// the lanes, the level-of-detail ranges and the node selection.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook/cook_records.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/terrain.h"
#include "qv/src/lib/reflect.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"
#include "tests/qv/engine/rendering/terrain_test_assets.h"

namespace {

// Sample value f(i, j) over res² samples.
template <typename F>
std::vector<u16> heights(u32 res, F f) {
    std::vector<u16> h((size_t)res * res);
    for (u32 j = 0; j < res; ++j)
        for (u32 i = 0; i < res; ++i) h[i + (size_t)j * res] = (u16)f(i, j);
    return h;
}

TEST(Terrain, DefaultsAndNodeLayout) {
    TerrainFixture f;
    EXPECT_EQ(f.t->grid_dim, 32u);
    EXPECT_EQ(f.t->lod_levels, 6u);
    EXPECT_EQ(f.t->max_distance, 2000.0f);
    EXPECT_EQ(f.t->lod_ratio, 2.0f);
    const u32 ranges[6] = {6 * 32 * 32, 0, 6 * 256, 12 * 256, 18 * 256, 6 * 256};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(f.t->index_ranges[i], ranges[i]) << i;

    struct Case {
        u32 res;
        u32 nodes;
        u32 finest_per_side;
    } cases[] = {{1025, 1365, 32}, {1024, 1365, 32}, {2, 6, 1}, {34, 1 + 1 + 1 + 1 + 1 + 4, 2}};
    for (const Case& c : cases) {
        const std::vector<u16> h((size_t)c.res * c.res, 0);
        const u32 idx = f.add(h, c.res, 100.0f);
        ASSERT_NE(idx, TERRAIN_CHUNK_NONE);
        const TerrainChunk* ch = terrain_get_chunk(f.t, idx);
        EXPECT_EQ(ch->node_count, c.nodes) << c.res;
        EXPECT_EQ(ch->levels[5].nodes_per_side, c.finest_per_side) << c.res;
        if (c.res == 1025) {
            const u32 spans[6] = {1024, 512, 256, 128, 64, 32};
            for (u32 i = 0; i < 6; ++i) {
                EXPECT_EQ(ch->levels[i].span, spans[i]);
                EXPECT_EQ(ch->levels[i].nodes_per_side, 1u << i);
            }
            EXPECT_EQ(ch->levels[5].first_node, 1u + 4 + 16 + 64 + 256);
        }
        terrain_chunk_remove(f.t, idx);
    }
}

TEST(Terrain, RefusesHeightsThatMakeNoTerrain) {
    TerrainFixture f;
    const std::vector<u16> one(1, 7);
    TestLogCapture log;
    EXPECT_EQ(f.add(one, 1, 10.0f), TERRAIN_CHUNK_NONE);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), "heightmap resolution must be at least 2");
    EXPECT_EQ(terrain_get_chunk_count(f.t), 0u);
    EXPECT_FALSE(terrain_is_ready(f.t));
}

TEST(TerrainDeathTest, BadSystemSettingsAndQuality) {
    TestArena arena;
    EXPECT_DEATH(terrain_system_create(&arena.allocator, TerrainSystemDesc{33, 0, 0, 0}), "grid_dim 33 must be even");
    EXPECT_DEATH(terrain_system_create(&arena.allocator, TerrainSystemDesc{0, 16, 0, 0}), "lod_levels 16 must be in");
    TerrainSystem* t = terrain_system_create(&arena.allocator, TerrainSystemDesc{});
    EXPECT_DEATH(terrain_set_quality(t, 4), "terrain quality: level out of range");
    EXPECT_DEATH(terrain_get_chunk(t, 0), "chunk index out of range");
    const std::vector<u16> h(9 * 9, 0);
    TerrainChunkDesc d = {};
    d.heights = h.data();
    d.resolution = 9;
    d.world_width = d.world_depth = d.height_scale = 8.0f;
    const u32 c = terrain_chunk_create(t, &d);
    EXPECT_DEATH(terrain_get_splatmap(t, c, 0), "splatmap index out of range");
    EXPECT_DEATH(terrain_get_layer_albedo(t, c, 0), "layer index out of range");
    EXPECT_DEATH(terrain_get_layer_uv_scale(t, c, 0), "layer index out of range");
    EXPECT_EQ(terrain_get_layer_albedo_array(t, c).generation, 0u) << "no layers: no array";
    terrain_chunk_remove(t, c);
    EXPECT_DEATH(terrain_get_chunk_resolution(t, c), "chunk slot is empty");
}

// A camera inside a node's box is at distance 0 from it: it refines down to the finest level there
// even with the shortest ranges.
TEST(Terrain, CameraInsideANodeRefinesToTheFinest) {
    TerrainFixture f(TerrainSystemDesc{2, 6, 0, 0});
    const std::vector<u16> flat(65 * 65, 0);
    f.add(flat, 65, 64.0f, 10.0f);
    f.update();
    std::vector<TerrainSelectRecord> out(64);
    const u32 n = terrain_select_nodes(f.t, 0, vec3{10.5f, 0.0f, 20.5f}, nullptr, 1.0f, 2.0f, out.data(), 64);
    u32 finest = 0;
    for (u32 i = 0; i < n; ++i) {
        if (out[i].level != 0) continue;
        ++finest;
        EXPECT_EQ(out[i].origin[0], 10.0f);
        EXPECT_EQ(out[i].origin[1], 20.0f);
        EXPECT_EQ(out[i].size[0], 2.0f);
    }
    EXPECT_EQ(finest, 1u) << "the node under the camera, and only it";
    EXPECT_EQ(n, 1u + 5u * 1u) << "one partial node per coarser level on the way down";
}

TEST(Terrain, SlotsAreReusedAndRemovalMarksTheRegion) {
    TerrainFixture f;
    const std::vector<u16> h(9 * 9, 100);
    EXPECT_EQ(f.add(h, 9, 8.0f, 10.0f, {0, 0}), 0u);
    EXPECT_EQ(f.add(h, 9, 8.0f, 10.0f, {8, 0}), 1u);
    f.update();
    EXPECT_TRUE(terrain_is_ready(f.t));
    EXPECT_TRUE(f.t->dirty_valid);  // finishing reports both chunks
    EXPECT_EQ(f.t->dirty_box[3], 16.0f);
    f.t->dirty_valid = 0;
    terrain_chunk_remove(f.t, 0);
    ASSERT_TRUE(f.t->dirty_valid);
    const f32 box[6] = {0, 0, 0, 8, 10, 8};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(f.t->dirty_box[i], box[i]) << i;
    terrain_chunk_remove(f.t, 0);  // an empty slot is left alone
    EXPECT_EQ(f.add(h, 9, 8.0f, 10.0f, {-8, 0}), 0u);
    EXPECT_EQ(terrain_get_chunk_count(f.t), 2u);
    EXPECT_FALSE(terrain_is_ready(f.t));  // the new chunk is pending
    f32 y = 0;
    EXPECT_TRUE(terrain_height_at(f.t, -4.0f, 4.0f, &y));  // readiness is not needed for queries
    EXPECT_FALSE(terrain_height_at(f.t, 4.0f, 4.0f, &y));   // removed
}

// A plane sampled exactly: every query must land on the plane.
TEST(Terrain, HeightsNormalsAndRaysOnAPlane) {
    TerrainFixture f;
    const u32 res = 17;
    // value = 1000 i + 500 j, scale 65535 so one unit per value; cells of 2 m.
    const std::vector<u16> h = heights(res, [](u32 i, u32 j) { return 1000 * i + 500 * j; });
    const u32 c = f.add(h, res, 32.0f, 65535.0f, {-10, 5}, 3.0f);
    const TerrainHeightfield hf = terrain_get_heightfield(f.t, c);
    auto plane = [](f32 x, f32 z) { return 3.0f + 500.0f * (x + 10.0f) + 250.0f * (z - 5.0f); };
    const f32 points[][2] = {{-10, 5}, {-9.3f, 5.6f}, {0.25f, 12.75f}, {22, 37}, {21.99f, 36.5f}, {1, 6.99f}};
    const f32 len = sqrtf(500.0f * 500.0f + 1.0f + 250.0f * 250.0f);
    for (const auto& p : points) {
        vec3 n;
        EXPECT_NEAR(terrain_heightfield_height(&hf, p[0], p[1], &n), plane(p[0], p[1]), 0.2f) << p[0] << "," << p[1];  // the far edge clamps 1e-4 cell short
        EXPECT_NEAR(n.x, -500.0f / len, 1e-4f);
        EXPECT_NEAR(n.y, 1.0f / len, 1e-4f);
        EXPECT_NEAR(n.z, -250.0f / len, 1e-4f);
        const vec3 m = terrain_heightfield_normal(&hf, p[0], p[1]);
        if (p[0] > -8 && p[0] < 20 && p[1] > 7 && p[1] < 35) {  // central differences inside the rectangle
            EXPECT_NEAR(m.x, n.x, 1e-4f);
            EXPECT_NEAR(m.z, n.z, 1e-4f);
        }
    }
    // Outside: clamped to the edge.
    EXPECT_NEAR(terrain_heightfield_height(&hf, -50, 5, nullptr), plane(-10, 5), 0.05f);
    for (u32 i = 0; i < res; i += 4) EXPECT_EQ(terrain_vertex_height(&hf, i, 2), 3.0f + 1000.0f * i + 1000.0f);

    // A vertical ray from above hits the surface height; one from under the surface answers 0.
    const f32 top = 1e5f;
    const f32 t_down = terrain_heightfield_raycast(&hf, vec3{0.5f, top, 9.25f}, vec3{0, -1, 0}, 2e5f);
    EXPECT_NEAR(top - t_down, plane(0.5f, 9.25f), 0.05f);
    EXPECT_EQ(terrain_heightfield_raycast(&hf, vec3{0.5f, 0.0f, 9.25f}, vec3{0, 1, 0}, 10.0f), 0.0f);
    // A slanted ray crossing many cells: the hit lies on the plane.
    const vec3 o = {-20.0f, 20000.0f, 0.0f};
    vec3 d = {1.0f, -300.0f, 0.6f};
    const f32 dl = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    d = vec3{d.x / dl, d.y / dl, d.z / dl};
    const f32 t = terrain_heightfield_raycast(&hf, o, d, 1e6f);
    ASSERT_GT(t, 0.0f);
    const vec3 p = {o.x + d.x * t, o.y + d.y * t, o.z + d.z * t};
    EXPECT_NEAR(p.y, plane(p.x, p.z), 0.5f);
    // Too short, or passing beside the rectangle: no hit.
    EXPECT_EQ(terrain_heightfield_raycast(&hf, o, d, t * 0.5f), -1.0f);
    EXPECT_EQ(terrain_heightfield_raycast(&hf, vec3{-11, top, 5}, vec3{0, -1, 0}, 2e5f), -1.0f);
    EXPECT_EQ(terrain_heightfield_raycast(&hf, vec3{0, top, 0}, vec3{0, 0, 1}, 2e5f), -1.0f);
}

TEST(Terrain, DiagonalAndSmallestGrid) {
    TerrainFixture f;
    // Resolution 2: one cell, corners 0, 100, 200, 700.
    const std::vector<u16> h = {0, 100, 200, 700};
    const u32 c = f.add(h, 2, 1.0f);
    const TerrainHeightfield hf = terrain_get_heightfield(f.t, c);
    // On the TR-BL diagonal both triangles agree: the line from TR (100) to BL (200).
    for (f32 s : {0.1f, 0.5f, 0.9f})
        EXPECT_NEAR(terrain_heightfield_height(&hf, 1.0f - s, s, nullptr), 100.0f + 100.0f * s, 0.05f);
    EXPECT_NEAR(terrain_heightfield_height(&hf, 0.25f, 0.25f, nullptr), 75.0f, 0.05f);  // lower triangle
    EXPECT_NEAR(terrain_heightfield_height(&hf, 1.0f, 1.0f, nullptr), 700.0f, 0.2f);    // far corner
    EXPECT_NEAR(terrain_heightfield_height(&hf, 0.75f, 0.75f, nullptr), 425.0f, 0.05f);  // upper: 700 - 500/4 - 600/4
    EXPECT_EQ(terrain_get_chunk(f.t, c)->node_count, 6u);
}

TEST(Terrain, SystemAnswersFromTheChunkUnderThePoint) {
    TerrainFixture f;
    const std::vector<u16> low(5 * 5, 1000), high(5 * 5, 3000);
    f.add(low, 5, 4.0f, 65535.0f, {0, 0});
    f.add(high, 5, 4.0f, 65535.0f, {4, 0}, 10.0f);
    f32 y = 0;
    EXPECT_TRUE(terrain_height_at(f.t, 2, 2, &y));
    EXPECT_NEAR(y, 1000.0f, 0.01f);
    EXPECT_TRUE(terrain_height_at(f.t, 6, 2, &y));
    EXPECT_NEAR(y, 3010.0f, 0.01f);
    EXPECT_FALSE(terrain_height_at(f.t, 9, 2, &y));
    // A ray along +x below the high chunk's top, above the low one: hits the high chunk's side cell.
    f32 t = 0;
    EXPECT_TRUE(terrain_raycast(f.t, vec3{6, 5000, 2}, vec3{0, -1, 0}, 1e4f, &t));
    EXPECT_NEAR(t, 5000.0f - 3010.0f, 0.05f);
    EXPECT_TRUE(terrain_raycast(f.t, vec3{2, 500, 2}, vec3{0, -1, 0}, 1e4f, &t));  // under the low chunk
    EXPECT_EQ(t, 0.0f);
    EXPECT_FALSE(terrain_raycast(f.t, vec3{20, 5000, 2}, vec3{0, -1, 0}, 1e4f, &t));
}

// Every node's min/max pair against the samples of its cell rectangle.
void expect_pyramid_is_the_scan(const TerrainChunk* a, const std::vector<u16>& h, u32 res, u32 levels) {
    for (u32 lv = 0; lv < levels; ++lv) {
        const TerrainLodLevel& L = a->levels[lv];
        for (u32 z = 0; z < L.nodes_per_side; ++z)
            for (u32 x = 0; x < L.nodes_per_side; ++x) {
                u16 lo = 0xFFFF, hi = 0;
                for (u32 r = z * L.span; r <= std::min(z * L.span + L.span, res - 1); ++r)
                    for (u32 c = x * L.span; c <= std::min(x * L.span + L.span, res - 1); ++c) {
                        lo = std::min(lo, h[c + r * res]);
                        hi = std::max(hi, h[c + r * res]);
                    }
                const u16* mm = a->node_minmax + 2 * (L.first_node + z * L.nodes_per_side + x);
                EXPECT_EQ(mm[0], lo) << lv << " " << x << " " << z;
                EXPECT_EQ(mm[1], hi) << lv << " " << x << " " << z;
            }
    }
}

// Node min/max and errors: the pyramid against a brute-force scan, the same on 1 and 4 lanes.
TEST(Terrain, NodeDataOnTheLanes) {
    const u32 res = 65;
    const std::vector<u16> h = heights(res, [](u32 i, u32 j) { return (i * 7919u + j * 104729u) % 4000u + (i == 40 && j == 9 ? 30000 : 0); });
    auto build = [&](u32 lanes) {
        auto fx = std::make_unique<TerrainFixture>(TerrainSystemDesc{4, 4, 0, 0});
        fx->add(h, res, 64.0f, 65535.0f);
        fx->add(h, res, 64.0f, 65535.0f, {64, 0});
        fx->update(lanes);
        return fx;
    };
    auto one = build(1), four = build(4);
    ASSERT_TRUE(terrain_is_ready(one->t));
    ASSERT_TRUE(terrain_is_ready(four->t));
    const TerrainChunk* a = terrain_get_chunk(one->t, 1);
    const TerrainChunk* b = terrain_get_chunk(four->t, 1);
    ASSERT_EQ(a->node_count, 4u + 16 + 64 + 256);  // 64 cells: 2, 4, 8, 16 nodes per side
    for (u32 i = 0; i < 2 * a->node_count; ++i) ASSERT_EQ(a->node_minmax[i], b->node_minmax[i]) << i;
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(a->level_error[k], b->level_error[k]) << k;
    expect_pyramid_is_the_scan(a, h, res, 4);
    // The spike makes every coarser level's error large, the finest none.
    EXPECT_EQ(a->level_error[3], 0.0f);
    for (u32 k = 0; k < 3; ++k) EXPECT_GT(a->level_error[k], 5000.0f) << k;
    EXPECT_EQ(terrain_lod_for_error(a, 4, 1e9f), 0u);
    EXPECT_EQ(terrain_lod_for_error(a, 4, 1.0f), 3u);
}

// The upload of one chunk: 49 samples with 8-cell nodes make 2, 3 and 6 nodes per side, so the
// middle level is odd and the coarse level's last column takes its pair from one child column.
// The error bounds are the largest finest-node error per level, negatives counting as 0, in world
// units; the chunk is ready afterwards (no device: no GPU objects, no renderer: no material).
TEST(Terrain, UploadFinishesTheChunk) {
    const u32 res = 49;
    const std::vector<u16> h = heights(res, [](u32 i, u32 j) { return (i * 131u + j * 977u) % 6000u + (i > 40 ? 20000 : 0); });
    TerrainFixture f(TerrainSystemDesc{8, 3, 0, 0});
    TerrainChunk* c = terrain_get_chunk(f.t, f.add(h, res, 48.0f, 655.35f));
    ASSERT_EQ(c->levels[1].nodes_per_side, 3u);
    ASSERT_EQ(c->levels[0].nodes_per_side, 2u);
    terrain_build_nodes(f.t, 0, terrain_pending_nodes(f.t));
    const u32 finest = 36;
    for (u32 n = 0; n < finest; ++n) {
        f32* e = c->finest_error + n * 3;
        e[0] = n == 7 ? 250.0f : -40.0f;
        e[1] = -1.0f;
    }
    terrain_chunk_upload(c, 3, nullptr);
    EXPECT_TRUE(c->ready);
    expect_pyramid_is_the_scan(c, h, res, 3);
    EXPECT_FLOAT_EQ(c->level_error[0], 250.0f * 0.01f);
    EXPECT_EQ(c->level_error[1], 0.0f) << "negative errors count as 0";
    EXPECT_EQ(c->level_error[2], 0.0f);
    EXPECT_TRUE(terrain_is_ready(f.t));
}

TEST(Terrain, FlatGroundHasNoError) {
    TerrainFixture f(TerrainSystemDesc{4, 3, 0, 0});
    const std::vector<u16> h(33 * 33, 1234);
    f.add(h, 33, 32.0f, 1.0f);
    f.update();
    const TerrainChunk* c = terrain_get_chunk(f.t, 0);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(c->level_error[k], 0.0f);
    EXPECT_EQ(terrain_lod_for_error(c, 3, 0.0f), 0u);
}

TEST(Terrain, LodRangesAndQuality) {
    const TerrainLodRanges r = terrain_lod_ranges(6, 2000.0f, 2.0f);
    const f32 from_finest[6] = {31.75f, 95.24f, 222.22f, 476.19f, 984.13f, 2000.0f};
    for (u32 k = 0; k < 6; ++k) {
        EXPECT_NEAR(r.range[5 - k], from_finest[k], 0.01f) << k;
        EXPECT_EQ(r.morph_end[k], r.range[5 - k]);
        EXPECT_LT(r.morph_start[k], r.morph_end[k]);
    }
    EXPECT_NEAR(r.morph_start[0], 20.95f, 0.01f);
    TerrainFixture f;
    const f32 table[4][2] = {{2000, 2.5f}, {3000, 2}, {4000, 1.75f}, {6000, 1.5f}};
    for (u32 q = 0; q < 4; ++q) {
        terrain_set_quality(f.t, q);
        EXPECT_EQ(f.t->max_distance, table[q][0]);
        EXPECT_EQ(f.t->lod_ratio, table[q][1]);
    }
}

// Two levels over 4 × 4 cells of 100 m: one root node, four children of 200 m.
struct SelectFixture : TerrainFixture {
    SelectFixture() : TerrainFixture(TerrainSystemDesc{2, 2, 0, 0}) {
        add(flat, 5, 400.0f, 10.0f);
        update();
    }
    std::vector<u16> flat = std::vector<u16>(25, 0);
    std::vector<TerrainSelectRecord> select(vec3 p, f32 distance, u32 capacity = 16) {
        std::vector<TerrainSelectRecord> out(capacity);
        out.resize(terrain_select_nodes(t, 0, p, nullptr, distance, 2.0f, out.data(), capacity));
        return out;
    }
};

TEST(Terrain, SelectionRefinesNearTheCamera) {
    SelectFixture f;
    TerrainIndexRange draws[4];
    // Distance 450, ratio 2: ranges 150 (finest) and 450. At the corner only child (0, 0) refines,
    // so the root draws its other three quadrants.
    std::vector<TerrainSelectRecord> r = f.select(vec3{0, 0, 0}, 450.0f);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].level, 0u);  // the finest child, recorded first
    EXPECT_EQ(r[0].size[0], 200.0f);
    EXPECT_EQ(r[1].level, 1u);
    EXPECT_EQ(r[1].size[0], 400.0f);
    EXPECT_EQ(r[1].quarters[0], 0u);
    ASSERT_EQ(terrain_record_draws(f.t, r[1].quarters, draws), 3u);
    EXPECT_EQ(draws[0].first, 6u);  // quadrant 1 of a 2 × 2 grid: 6 indices per quadrant
    EXPECT_EQ(draws[2].count, 6u);
    const f32 start = 99.0f + (450.0f - 99.0f) * 0.66f;
    EXPECT_NEAR(r[1].morph_start, start, 1e-3f);
    EXPECT_NEAR(r[1].inv_zone, 1.0f / (450.0f - start), 1e-6f);
    EXPECT_NEAR(r[1].end_over_zone, 450.0f / (450.0f - start), 1e-4f);
    EXPECT_EQ(r[1].grid_dim, 2.0f);

    // Inside the root, far from the children's range: the whole patch in one draw.
    r = f.select(vec3{200, 5000, 200}, 6000.0f);  // 5000 away: inside 6000, outside the children's 2000
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(terrain_record_draws(f.t, r[0].quarters, draws), 1u);
    EXPECT_EQ(draws[0].count, 24u);
    // A camera inside every child's range: all four finest, the root draws nothing.
    r = f.select(vec3{200, 0, 200}, 3000.0f);
    ASSERT_EQ(r.size(), 4u);
    for (const TerrainSelectRecord& s : r) EXPECT_EQ(s.level, 0u);
    // Out of range altogether, and a full array drops silently.
    EXPECT_EQ(f.select(vec3{5000, 0, 5000}, 1000.0f).size(), 0u);
    EXPECT_EQ(f.select(vec3{200, 0, 200}, 3000.0f, 3).size(), 3u);
}

// The view selection picks its distance from the stored value, the camera's far plane or the
// system's maximum, and writes one draw range per chunk with records.
TEST(Terrain, ViewSelectionDistanceAndRanges) {
    SelectFixture f;
    f.add(f.flat, 5, 400.0f, 10.0f, {400, 0});  // a second, pending chunk: not selected
    Camera cam = {};
    cam.pos = vec3{0, 0, 0};
    for (vec4& p : cam.frustum.planes) p = vec4{0, 1, 0, 1e6f};
    EXPECT_FALSE(terrain_select_view(f.t));  // nothing pending
    struct Case {
        f32 stored, far_plane, used;
    } cases[] = {{450, 0, 450}, {0, 450, 450}, {0, 0, 2000}, {0, 9000, 2000}};
    for (const Case& c : cases) {
        cam.far_plane = c.far_plane;
        terrain_set_camera(f.t, &cam, c.stored, 0.0f);
        ASSERT_TRUE(terrain_select_view(f.t));
        const std::vector<TerrainSelectRecord> want = f.select(cam.pos, c.used);
        ASSERT_EQ(f.t->draw_range_count, 1u) << c.used;
        EXPECT_EQ(f.t->draw_ranges[0].chunk, 0u);
        EXPECT_EQ(f.t->draw_ranges[0].first, 0u);
        ASSERT_EQ(f.t->draw_ranges[0].count, want.size()) << c.used;
        ASSERT_EQ(f.t->draw_count, want.size());
        for (u32 k = 0; k < want.size(); ++k) {
            EXPECT_EQ(f.t->draws[k].size[0], want[k].size[0]);
            EXPECT_EQ(f.t->draws[k].morph_start, want[k].morph_start);
            EXPECT_EQ(memcmp(f.t->draws[k].quarters, want[k].quarters, 16), 0);
        }
    }
}

// The view selection fills at most max_draws records; the rest of the frame's nodes are dropped
// without a message (their chunk's range ends at the capacity).
TEST(Terrain, ViewSelectionStopsAtMaxDraws) {
    TerrainFixture f(TerrainSystemDesc{2, 2, 0, 3});
    const std::vector<u16> flat(25, 0);
    f.add(flat, 5, 400.0f, 10.0f);
    f.add(flat, 5, 400.0f, 10.0f, {400, 0});
    f.update();
    Camera cam = {};
    cam.pos = vec3{200, 0, 200};
    for (vec4& p : cam.frustum.planes) p = vec4{0, 1, 0, 1e6f};
    terrain_set_camera(f.t, &cam, 3000.0f, 2.0f);
    ASSERT_TRUE(terrain_select_view(f.t));
    EXPECT_EQ(f.t->draw_count, 3u) << "four finest nodes of the first chunk, and more of the second, past three";
    ASSERT_EQ(f.t->draw_range_count, 1u);
    EXPECT_EQ(f.t->draw_ranges[0].count, 3u);
}

TEST(Terrain, SelectionCullsBehindAPlane) {
    SelectFixture f;
    f32 planes[6][4] = {};
    for (u32 i = 0; i < 6; ++i) planes[i][1] = 1.0f, planes[i][3] = 1.0f;  // y >= -1: everything in front
    std::vector<TerrainSelectRecord> out(8);
    EXPECT_EQ(terrain_select_nodes(f.t, 0, vec3{200, 0, 200}, planes, 3000.0f, 2.0f, out.data(), 8), 4u);
    planes[2][0] = -1.0f, planes[2][1] = 0.0f, planes[2][3] = 150.0f;  // x <= 150: the right children go
    EXPECT_EQ(terrain_select_nodes(f.t, 0, vec3{200, 0, 200}, planes, 3000.0f, 2.0f, out.data(), 8), 2u);
    for (u32 i = 0; i < 2; ++i) EXPECT_EQ(out[i].origin[0], 0.0f);
}

}  // namespace

// --- Chunks from terrain assets ---

TEST(TerrainAsset, HeightsSplatmapsAndLayersFromTheAsset) {
    TerrainAssetFixture f;
    f.texture("height", 16, 16, 16 * 16 * 2);
    f.texture("splat", 4, 4, 4 * 4 * 4);
    TestLogCapture log;
    const u32 c = f.chunk(f.terrain("height", 10, 9));
    ASSERT_NE(c, TERRAIN_CHUNK_NONE) << log.text();
    const TerrainChunk* ch = terrain_get_chunk(f.t, c);
    EXPECT_EQ(ch->resolution, 16u);
    EXPECT_EQ(ch->heights_size, 512u);
    EXPECT_EQ(ch->world_width, 64.0f);
    EXPECT_NEAR(ch->height_unit, 10.0f / 65535.0f, 1e-9f);
    EXPECT_EQ(ch->splatmap_count, 8u);
    EXPECT_EQ(ch->splatmaps[7].size, 64u);
    EXPECT_EQ(ch->splatmaps[7].is_srgb, 1u);
    EXPECT_EQ(ch->layer_count, 8u);  // the blend shader's eight, not a stop
    EXPECT_EQ(ch->layers[7].uv_scale, 8.0f);
    EXPECT_EQ(ch->layers[7].albedo.size, 64u);
    EXPECT_EQ(ch->layers[7].normal.payload, nullptr);  // unset references stay empty
    EXPECT_TRUE(log.has(LOG_WARN, "rendering", "terrain: 10 splatmaps in asset, max is 8; dropping extras"));
    EXPECT_TRUE(log.has(LOG_WARN, "rendering", "terrain: 9 layers in asset, max is 8; dropping extras"));
}

TEST(TerrainAsset, RefusesAHeightmapThatDoesNotHoldItsSamples) {
    struct Case {
        u32 width, height, bytes;
        const char* error;
    } cases[] = {
        {16, 16, 16 * 16 * 2 - 2, "terrain: heightmap payload holds 510 bytes, 16 x 16 samples need 512"},
        {16, 16, 16 * 16 * 4, "terrain: heightmap payload holds 1024 bytes, 16 x 16 samples need 512"},
        {16, 8, 16 * 8 * 2, "terrain: heightmap is 16 x 8, must be square"},
        {1, 1, sizeof(TextureBlobAsset), "terrain: heightmap payload holds 112 bytes, 1 x 1 samples need 2"},
    };
    for (const Case& c : cases) {
        TerrainAssetFixture f;
        f.texture("height", c.width, c.height, c.bytes);
        TestLogCapture log;
        EXPECT_EQ(f.chunk(f.terrain("height", 0, 0)), TERRAIN_CHUNK_NONE) << c.error;
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), c.error);
        EXPECT_EQ(terrain_get_chunk_count(f.t), 0u);
    }
}
