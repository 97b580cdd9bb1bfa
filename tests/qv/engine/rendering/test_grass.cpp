// Grass fields: ring defaults and refusals, ring snapping, visible-tile selection with its blade
// counts, buckets and per-field record ranges.
#include <math.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/grass.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"

namespace {

// Member order matters: the system is allocated from the arena, so the arena is constructed before
// g, and g is destroyed in the destructor body while the arena still stands.
struct GrassFixture {
    TestLaneScope lane;
    TestArena arena;
    GrassSystem* g;
    explicit GrassFixture(const GrassSystemDesc* d = nullptr) : g(grass_system_create(&arena.allocator, d)) {}
    ~GrassFixture() { grass_system_destroy(g); }
    u32 field(GrassRingDesc ring, u32 rings = 1) {
        GrassFieldDesc d = {};
        for (u32 i = 0; i < rings; ++i) d.rings[i] = ring;
        d.ring_count = rings;
        return grass_field_create(g, &d);
    }
};

TEST(Grass, ZeroRingTakesTheDefaults) {
    GrassFixture f;
    GrassFieldDesc d = {};
    const u32 i = grass_field_create(f.g, &d);
    const GrassField* fl = grass_get_field(f.g, i);
    EXPECT_EQ(grass_field_ring_count(f.g, i), 1u);
    EXPECT_EQ(fl->desc.rings[0].tile_size, 7.0f);
    EXPECT_EQ(fl->desc.rings[0].outer, 100.0f);
    EXPECT_EQ(fl->desc.rings[0].max_blades_per_tile, 256u);
    EXPECT_EQ(fl->desc.rings[0].min_blades_per_tile, 64u);
    EXPECT_EQ(fl->desc.rings[0].density_falloff_exp, 2.0f);
    EXPECT_EQ(fl->rings[0].tiles_per_side, 30u);  // ceil(200 / 7) = 29, made even
    EXPECT_EQ(fl->total_tiles, 900u);
    EXPECT_EQ(fl->desc.cull_max_y, 4.0f);
    EXPECT_EQ(fl->desc.bounds_min.x, -10000.0f);
    EXPECT_EQ(fl->desc.bounds_max.z, 10000.0f);
    // Half of the 30 tiles lie on each side of the origin: 15 × 7 = 105, so tile 0 has its corner
    // at -105. Index 31 is column 1 of row 1, and the y of an origin is a world z, hence -105 + 7
    // = -98.
    EXPECT_EQ(fl->rings[0].local_origins[0].x, -105.0f);
    EXPECT_EQ(fl->rings[0].local_origins[31].y, -98.0f);  // row 1
    // 7 cells of 1 m: 256 / 49 blades per cell.
    EXPECT_NEAR(grass_field_lod0_blades_per_cell(f.g, i), 256.0f / 49.0f, 1e-5f);
    EXPECT_EQ(grass_system_lattice_size(f.g), 1.0f);
}

// Ring members read tile size, inner, outer, max blades, min blades, falloff exponent. 4097 is one
// more than the last bucket holds; the zeros for max blades take the default and so don't hide the
// rule under test.
TEST(GrassDeathTest, BadRings) {
    struct Case {
        GrassRingDesc ring;
        u32 rings;
        const char* message;
    } cases[] = {
        {{7, 0, 100, 4097, 0, 2}, 1, "ring max_blades_per_tile exceeds bucket capacity"},
        {{7, 100, 50, 0, 0, 2}, 1, "ring outer > inner required"},
        {{7, 0, 100, 16, 32, 2}, 1, "max >= min"},
        {{7, 0, 100, 0, 0, 2}, 9, "too many rings"},
    };
    // The fixture is built inside the death statement, so the whole case runs in the child process
    // and its abort leaves this one untouched.
    for (const Case& c : cases) EXPECT_DEATH(GrassFixture().field(c.ring, c.rings), c.message) << c.message;
}

TEST(Grass, RingsMoveInWholeTiles) {
    GrassFixture f;
    const u32 i = f.field(GrassRingDesc{});
    const GrassRing& ring = grass_get_field(f.g, i)->rings[0];
    // The step is the camera position in tiles rounded to the nearest: 3.4 / 7 = 0.49 stays at 0,
    // while 3.5 / 7 = 0.5 goes to 1 and -3.6 / 7 = -0.51 to -1. The world origins are the local
    // ones plus step × 7, so z starts at -105 - 7 = -112.
    grass_field_snap_rings(f.g, i, vec3{3.4f, 0, 0});
    EXPECT_EQ(ring.step_x, 0);
    EXPECT_EQ(ring.world_origins[0].x, -105.0f);
    grass_field_snap_rings(f.g, i, vec3{3.5f, 0, -3.6f});
    EXPECT_EQ(ring.step_x, 1);
    EXPECT_EQ(ring.step_z, -1);
    EXPECT_EQ(ring.world_origins[0].x, -98.0f);
    EXPECT_EQ(ring.world_origins[0].y, -112.0f);
}

// Bucket b takes tiles of up to 2 << b blades: 256 = 2 << 7 still fits bucket 7, and 257 needs
// bucket 8. Zero falls in the first bucket, and counts past 4096 clamp to the last, 11.
TEST(Grass, Buckets) {
    const u32 cases[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {256, 7}, {257, 8}, {4096, 11}, {9000, 11}};
    for (const auto& c : cases) EXPECT_EQ(grass_bucket_of(c[0]), c[1]) << c[0];
}

// Every kept tile against the rules: inside the band, blade counts falling off in whole cells,
// records bucketed in ascending order.
TEST(Grass, SelectionFallsOffAndBuckets) {
    GrassFixture f;
    const u32 i = f.field(GrassRingDesc{4, 10, 40, 1024, 16, 1});
    // Null planes switch the frustum test off, so distance alone decides which tiles stay.
    grass_system_select_tiles(f.g, vec3{1.0f, 0, 2.0f}, nullptr);
    const GrassField* fl = grass_get_field(f.g, i);
    ASSERT_GT(fl->visible_count, 0u);
    // Equal counts mean no visible tile went without a record; with a single field they are also
    // all the records of the system.
    EXPECT_EQ(fl->visible_count, fl->visible_list_count);
    EXPECT_EQ(f.g->record_count, fl->visible_count);
    u32 last_bucket = 0, slots = 0;
    for (u32 k = 0; k < fl->visible_count; ++k) {
        const GrassTileRecord& r = f.g->records[k];
        // A record's origin is the tile's low corner; half a tile (2) gives the centre, measured
        // from the camera at x = 1, z = 2.
        const f32 dx = r.origin[0] + 2 - 1.0f, dz = r.origin[1] + 2 - 2.0f;
        const f32 d = sqrtf(dx * dx + dz * dz);
        // A tile is judged by the circle around it: half the diagonal of a 4 m tile is 4 × 0.7071
        // = 2.83, so a centre at 7.2 m may still be kept for an inner radius of 10.
        EXPECT_GE(d + 4 * 0.7071f, 10.0f);
        EXPECT_LT(d - 4 * 0.7071f, 40.0f);
        const f32 fall = fminf(fmaxf((d - 10.0f) / 30.0f, 0.0f), 1.0f);
        // At d = 25 the fall is 0.5, giving 520 blades; over the tile's 16 one-metre cells that is
        // 32 whole blades a cell, so 512 are recorded. Past the outer radius the fall stays at 1
        // and one blade a cell remains.
        const u32 n = (u32)ceilf(fall * (16.0f - 1024.0f) + 1024.0f);
        EXPECT_EQ(r.blades, std::max(1u, n / 16) * 16) << d;
        EXPECT_EQ(r.blades % 16, 0u);
        const u32 b = grass_bucket_of(r.blades);
        EXPECT_GE(b, last_bucket);
        last_bucket = b;
        // A tile takes the full size of its bucket, not its blade count: 528 blades fall in bucket
        // 9 and take 1024 slots. The sum must agree with the field's own per-bucket totals below.
        slots += 2u << b;
        EXPECT_EQ(r.tile_size, 4.0f);
        EXPECT_EQ(r.next_ring_blades_per_cell, 0u);
    }
    u32 bucket_slots = 0;
    for (u32 b = 0; b < GRASS_BUCKETS; ++b) bucket_slots += fl->bucket_slots[b];
    EXPECT_EQ(bucket_slots, slots);
}

TEST(Grass, FrustumDropsTilesBehindThePlane) {
    GrassFixture f;
    const u32 i = f.field(GrassRingDesc{4, 0, 20, 64, 0, 2});
    f32 planes[6][4] = {};
    // A plane keeps points where x·p0 + y·p1 + z·p2 + p3 >= 0; here y >= -100, which all the tiles
    // meet.
    for (auto& p : planes) p[1] = 1.0f, p[3] = 100.0f;  // everything in front
    grass_system_select_tiles(f.g, vec3{0, 0, 0}, planes);
    const u32 all = grass_get_field(f.g, i)->visible_count;
    planes[0][0] = 1.0f, planes[0][1] = 0.0f, planes[0][3] = 0.0f;  // x >= 0 only
    grass_system_select_tiles(f.g, vec3{0, 0, 0}, planes);
    const GrassField* fl = grass_get_field(f.g, i);
    EXPECT_LT(fl->visible_count, all);
    EXPECT_GT(fl->visible_count, 0u);
    // A tile straddling the plane stays, so only its far edge, origin + 4, has to reach x = 0.
    for (u32 k = 0; k < fl->visible_count; ++k) EXPECT_GE(f.g->records[k].origin[0] + 4.0f, 0.0f);
}

// More tiles than records: the nearest are kept, the rest dropped with one warning per field;
// every field writes its own range.
TEST(Grass, RecordsRunOutKeepsTheNearestPerField) {
    // The 100 is the number of tile records that the fields share.
    const GrassSystemDesc d = {0, 100, 0};
    GrassFixture f(&d);
    const u32 a = f.field(GrassRingDesc{4, 0, 12, 64, 0, 2});  // 6 × 6 tiles, at most 36 visible
    const u32 b = f.field(GrassRingDesc{2, 0, 40, 64, 0, 2});  // 40 × 40 tiles
    TestLogCapture log;
    grass_system_select_tiles(f.g, vec3{0, 0, 0}, nullptr);
    const GrassField* fa = grass_get_field(f.g, a);
    const GrassField* fb = grass_get_field(f.g, b);
    // Records are handed out in field order: a takes at most 36 from the front, which leaves b at
    // least 64 for its far larger tile set.
    EXPECT_EQ(fa->first_record, 0u);
    EXPECT_EQ(fb->first_record, fa->visible_count);
    EXPECT_EQ(fa->visible_count + fb->visible_count, 100u);
    EXPECT_EQ(f.g->record_count, 100u);
    // Field b keeps its nearest tiles: none farther than the (100 - a's)th nearest tile centre.
    std::vector<f32> centres;
    // Tile centres are odd integers, so both sides compute the same distances exactly and can be
    // compared without a tolerance. Ties at the cut do no harm, as only the distance is compared
    // and not which tile won.
    for (i32 z = -20; z < 20; ++z)
        for (i32 x = -20; x < 20; ++x) centres.push_back(hypotf(2.0f * x + 1, 2.0f * z + 1));
    std::sort(centres.begin(), centres.end());
    f32 farthest = 0;
    for (u32 k = fb->first_record; k < 100; ++k) {
        const GrassTileRecord& r = f.g->records[k];
        EXPECT_EQ(r.tile_size, 2.0f);
        farthest = fmaxf(farthest, hypotf(r.origin[0] + 1, r.origin[1] + 1));
    }
    EXPECT_EQ(farthest, centres[fb->visible_count - 1]);
    EXPECT_EQ(log.count(LOG_WARN, "grass: "), 1);
    grass_system_select_tiles(f.g, vec3{0, 0, 0}, nullptr);
    EXPECT_EQ(log.count(LOG_WARN, "grass: "), 1) << "one warning per field";
    grass_field_destroy(f.g, a);
    grass_system_select_tiles(f.g, vec3{0, 0, 0}, nullptr);
    // With a gone, b's range moves to the front of the records on the next selection.
    EXPECT_EQ(grass_get_field(f.g, b)->first_record, 0u);
    EXPECT_EQ(grass_field_create(f.g, &(const GrassFieldDesc&)GrassFieldDesc{}), a);  // the slot is reused
}

// The update reads the camera's position and frustum.
TEST(Grass, UpdateUsesTheCamera) {
    GrassFixture f;
    const u32 i = f.field(GrassRingDesc{4, 0, 20, 64, 0, 2});
    Camera cam = {};
    cam.pos = vec3{100, 0, 0};
    for (vec4& p : cam.frustum.planes) p = vec4{0, 1, 0, 100};
    cam.frustum.planes[0] = vec4{-1, 0, 0, 100};  // x <= 100
    grass_system_update(f.g, nullptr, &cam);
    const GrassField* fl = grass_get_field(f.g, i);
    ASSERT_GT(fl->visible_count, 0u);
    // 100 m / 4 m tiles = 25 steps. The null renderer shows that tile selection runs without one.
    EXPECT_EQ(fl->rings[0].step_x, 25);
    for (u32 k = 0; k < fl->visible_count; ++k) EXPECT_LE(f.g->records[k].origin[0], 100.0f);
}

}  // namespace

namespace {

TEST(Grass, VerticesPackTenBitPositionsAndTruncatedHalves) {
    u32 v[2];
    // Positions are scaled by (p - min) / extent: x is 2 / 2 = 1, the full 1023; z is (3 + 1) / 2
    // = 2 and clamps to 1. The y extent is almost zero, yet the offset is zero too.
    grass_pack_vertex(v, vec3{2, 1, 3}, vec2{70000.0f, 0.00001f}, vec3{0, 1, -1}, vec3{2, 0.000001f, 2});
    EXPECT_EQ(v[0] & 1023u, 1023u) << "the bounds maximum";
    EXPECT_EQ((v[0] >> 10) & 1023u, 0u) << "flat geometry";
    EXPECT_EQ((v[0] >> 20) & 1023u, 1023u) << "past the bounds clamps";
    EXPECT_EQ(v[1] & 0xFFFFu, 0x7C00u) << "70000 is infinity";
    EXPECT_EQ(v[1] >> 16, 0u) << "0.00001 is zero";
    struct Case {
        f32 value;
        // 1.0009 lies 0.92 of a half step (1/1024) above 1: rounding would give 0x3C01, truncation
        // gives 0x3C00.
        u16 half;
    } cases[] = {{1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.5f, 0x3800}, {65504.0f, 0x7BFF}, {-0.0f, 0x8000},
                 {1.0009765625f, 0x3C01}, {1.0009f, 0x3C00}};  // truncated, not rounded
    for (const Case& c : cases) EXPECT_EQ(grass_half(c.value), c.half) << c.value;
}

}  // namespace
