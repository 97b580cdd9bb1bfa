/*
 * Exercises a collision grid of circles and boxes, and a seeded scatter that uses such footprints
 * to keep instances apart. A scatter takes one jittered candidate per cell, thins by distance and
 * weight, and accepts what its callbacks and footprints allow, writing instances grouped by
 * species. Candidates depend on seed, species and cell alone, so the tests can recompute them with
 * pg_scatter_candidate and the hash functions. The same property lets them require byte-equal
 * results across lane counts and across regions that are split and joined again.
 */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_scatter.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

// ---------------------------------------------------------------------------
// Collision grid

TEST(PgScatterGrid, CellsAndFootprints) {
    TestArena arena;
    PgScatterGrid* g = pg_scatter_grid_create(&arena.allocator, {0, 0}, {16, 16}, 8.f);
    // Sixteen metres in cells of 8 give three cells per axis rather than two, because a point
    // exactly on the far edge, 16 / 8 = 2, needs a cell of its own.
    EXPECT_EQ(g->cells_x, 3u);
    EXPECT_EQ(g->cells_z, 3u);
    EXPECT_EQ(g->shapes.capacity, 256u);
    EXPECT_EQ(g->links.capacity, 512u);
    // A head of -1 marks a cell whose list of links is empty.
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(g->heads[i], -1);
    pg_scatter_grid_add_circle(g, 0, 0, 2);
    EXPECT_TRUE(pg_scatter_grid_is_free(g, 3, 0, 1));     // touching is not overlapping
    EXPECT_FALSE(pg_scatter_grid_is_free(g, 2.9f, 0, 1));
    EXPECT_TRUE(pg_scatter_grid_try_add_circle(g, 3, 0, 1));
    EXPECT_FALSE(pg_scatter_grid_try_add_circle(g, 3.5f, 0, 1));
    // The refused circle left nothing behind: only the first circle and the accepted one are
    // stored.
    EXPECT_EQ(g->shapes.count, 2u);
    // Two radius-1 footprints exactly 2 apart touch and are both placed.
    EXPECT_TRUE(pg_scatter_grid_try_add_circle(g, 10, 10, 1));
    EXPECT_TRUE(pg_scatter_grid_try_add_circle(g, 12, 10, 1));
    // The distance to the circle at (10, 10) is 1.99, just under the two radii. The circle at (12,
    // 10) is about 2.8 away and plays no part.
    EXPECT_FALSE(pg_scatter_grid_try_add_circle(g, 10, 11.99f, 1));
}

TEST(PgScatterGrid, RotatedBox) {
    TestArena arena;
    PgScatterGrid* g = pg_scatter_grid_create(&arena.allocator, {-8, -8}, {8, 8}, 4.f);
    // The sizes 2 and 1 are half extents, measured before the turn.
    pg_scatter_grid_add_box(g, 0, 0, 2, 1, 1.5707963f);  // turned 90 degrees: 1 along x, 2 along z
    EXPECT_FALSE(pg_scatter_grid_is_free(g, 0, 1.5f, 1e-3f));
    EXPECT_TRUE(pg_scatter_grid_is_free(g, 1.5f, 0, 1e-3f));
    const PgScatterShape& s = g->shapes.data[0];
    // The circle's edge reaches x = 1.5 - 0.6 = 0.9, inside the box that ends at 1. With radius
    // 0.5 it stops at exactly 1.
    EXPECT_TRUE(pg_scatter_shape_overlaps(&s, 1.5f, 0, 0.6f));  // reaches the box's side at x = 1
    EXPECT_FALSE(pg_scatter_shape_overlaps(&s, 1.5f, 0, 0.5f)); // exactly touching
}

TEST(PgScatterGrid, OutsideFootprintsAreDroppedAndArraysGrow) {
    TestArena arena;
    PgScatterGrid* g = pg_scatter_grid_create(&arena.allocator, {0, 0}, {16, 16}, 8.f);
    // A footprint that touches no cell isn't stored, and a query out there reports free. The grid
    // must therefore cover the whole area in which collisions matter.
    pg_scatter_grid_add_circle(g, 100, 100, 1);
    EXPECT_EQ(g->shapes.count, 0u);
    EXPECT_TRUE(pg_scatter_grid_is_free(g, 100, 100, 1));
    PgScatterCellRange r;
    EXPECT_FALSE(pg_scatter_grid_cell_range(g, -5, -1, 0, 1, &r));
    // The x range -5 to 100 is clamped to cells 0 to 2, and z from 3 to 9 falls into cells 0 and
    // 1. A range wholly outside returns false, so the output should be read only after a true
    // result.
    ASSERT_TRUE(pg_scatter_grid_cell_range(g, -5, 100, 3, 9, &r));
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 2);
    EXPECT_EQ(r.z0, 0);
    EXPECT_EQ(r.z1, 1);
    // Small circles inside one cell: one link each.
    for (u32 i = 0; i < 257; ++i) pg_scatter_grid_add_circle(g, 1 + (f32)(i % 16) * 0.25f, 1 + (f32)(i / 16) * 0.25f, 0.01f);
    EXPECT_EQ(g->shapes.count, 257u);
    // The 257th shape passes the capacity of 256 and doubles it, while 257 links still fit into
    // 512.
    EXPECT_EQ(g->shapes.capacity, 512u);
    EXPECT_EQ(g->links.capacity, 512u);
    // Plain adding doesn't test for overlap, so 256 circles can share one spot. They bring the
    // links to 513, one past the capacity, which doubles it.
    for (u32 i = 0; i < 256; ++i) pg_scatter_grid_add_circle(g, 12, 12, 0.01f);
    EXPECT_EQ(g->links.count, 513u);
    EXPECT_EQ(g->links.capacity, 1024u);
    // A footprint spanning several cells is listed in each: a query anywhere finds it.
    pg_scatter_grid_add_box(g, 8, 8, 7, 7, 0);
    // The box runs from 1 to 15 on both axes and so lies in four cells. These two points are in
    // cells other than the one at the origin, which a shape listed only once could miss.
    EXPECT_FALSE(pg_scatter_grid_is_free(g, 14, 2, 0.1f));
    EXPECT_FALSE(pg_scatter_grid_is_free(g, 2, 14, 0.1f));
}

// ---------------------------------------------------------------------------
// Species scatter

struct Scatter {
    // The result's instances come from this arena. The method instances() copies them out and may
    // be called only after a scatter has filled the result.
    TestArena arena{QV_MB(256)};
    PgScatterResult result;
    std::vector<PgScatterInstance> instances() const {
        return std::vector<PgScatterInstance>(result.instances, result.instances + result.count);
    }
};

// The height functions and weights here depend on their arguments alone, which matters because
// several lanes may call them at once and in no fixed order.
f32 hills(void*, f32 x, f32 z) { return sinf(x * 0.3f) * 2.f + cosf(z * 0.2f); }
f32 half(void*, const PgScatterInstance*) { return 0.5f; }

// The description keeps a pointer to the caller's array, so sp must outlive it. Changes made to sp
// after this call still take effect, and several tests rely on that.
PgScatterDesc two_species(PgScatterSpecies sp[2]) {
    sp[0] = PgScatterSpecies{};
    sp[0].density = 0.5f;
    sp[0].min_distance = 1.5f;
    sp[0].radius = 0.5f;
    sp[0].align = 0.5f;
    sp[0].scale_min = {0.5f, 0.5f, 0.5f};
    sp[0].scale_max = {1.5f, 2.f, 1.5f};
    sp[1] = PgScatterSpecies{};
    sp[1].density = 2.f;
    // The hills range from -3 to 3, so this height band and the steepness limit both reject some
    // of the candidates.
    sp[1].height_min = -1.f;
    sp[1].height_max = 1.5f;
    sp[1].min_normal_y = 0.8f;
    sp[1].uniform_scale = 1;
    sp[1].scale_min = {1, 1, 1};
    sp[1].scale_max = {2, 2, 2};
    sp[1].yaw_min = 0.f;
    sp[1].yaw_max = 1.f;
    sp[1].radius = 0.2f;
    sp[1].weight_fn = half;
    PgScatterDesc d = {};
    d.region_min = {-20, -10};
    d.region_max = {60, 50};
    d.seed = 1234;
    d.species = sp;
    d.species_count = 2;
    d.height_fn = hills;
    return d;
}

// pg_scatter_lanes on 1, 4 and 16 lanes gives exactly what pg_scatter gave.
void expect_same_on_lanes(const PgScatterDesc& d, const Scatter& one) {
    for (u32 lanes : {1u, 4u, 16u}) {
        Scatter many;
        // Every lane passes the same result and allocator, and the lanes together produce one
        // scatter.
        run_lanes(lanes, lanes, [&](u32) { pg_scatter_lanes(&d, &many.arena.allocator, &many.result); }, QV_MB(4));
        ASSERT_EQ(many.result.count, one.result.count) << lanes;
        EXPECT_EQ(memcmp(many.result.instances, one.result.instances, one.result.count * sizeof(PgScatterInstance)), 0)
            << lanes;
        // The whole array is compared, including the entries past the last species.
        EXPECT_EQ(memcmp(many.result.species_start, one.result.species_start, sizeof(one.result.species_start)), 0);
    }
}

TEST(PgScatter, SameOnOneLaneAndAllLanes) {
    PgScatterSpecies sp[2];
    const PgScatterDesc d = two_species(sp);
    Scatter one;
    {
        // The one-lane scope ends before the comparison starts lanes of its own.
        TestLaneScope lane;
        pg_scatter(&d, &one.arena.allocator, &one.result);
    }
    ASSERT_GT(one.result.count, 500u);
    EXPECT_EQ(one.result.species_start[0], 0u);
    EXPECT_GT(one.result.species_start[1], 0u);
    EXPECT_LT(one.result.species_start[1], one.result.count);
    // Species j occupies the instances from species_start[j] up to species_start[j + 1]. Unused
    // entries hold the total, so that range is empty for a species that doesn't exist.
    for (u32 j = 2; j <= PG_SCATTER_MAX_SPECIES; ++j) EXPECT_EQ(one.result.species_start[j], one.result.count);
    expect_same_on_lanes(d, one);
    // Footprints: no two instances overlap, whatever their species.
    const auto v = one.instances();
    for (size_t a = 0; a < v.size(); ++a) {
        for (size_t b = a + 1; b < v.size(); ++b) {
            const f32 dx = v[a].position.x - v[b].position.x, dz = v[a].position.z - v[b].position.z;
            const f32 r = v[a].radius + v[b].radius;
            // The tiny factor allows for rounding when two footprints just touch.
            ASSERT_GE(dx * dx + dz * dz, r * r * (1 - 1e-6f)) << a << " " << b;
        }
    }
}

// A non-zero return keeps the candidate, despite the word veto in the name.
i32 veto_none(void*, const PgScatterInstance*) { return 1; }

// The job's width follows its work: a small region stays on one lane; a plain species over many
// cells stops at the lanes that keep busy beside lane 0's acceptance, a footprint test there stops
// it sooner, and a thinned species, whose candidates cost more and are kept less, takes every lane.
TEST(PgScatter, JobWidthFromItsWork) {
    PgScatterSpecies sp[2];
    const PgScatterDesc small = two_species(sp);
    EXPECT_LE(pg_scatter_width(&small, 16), 2u);
    PgScatterSpecies plain = {};
    plain.density = 1.f;
    PgScatterDesc d = {};
    // At density 1 a cell is one metre wide, so 999.5 gives cells 0 to 999. A limit of 1000 would
    // add another row and column that hold no point of the region.
    d.region_max = {999.5f, 999.5f};
    d.species = &plain;
    d.species_count = 1;
    const u32 wide = pg_scatter_width(&d, 16);
    EXPECT_GT(wide, 1u);
    EXPECT_LT(wide, 8u);
    EXPECT_EQ(pg_scatter_width(&d, 2), 2u);  // never past the capacity
    plain.accept_fn = veto_none;
    EXPECT_LT(pg_scatter_width(&d, 16), wide);
    // The accept function is removed again so that the next width reflects thinning alone.
    plain.accept_fn = nullptr;
    plain.min_distance = 1.5f;
    EXPECT_EQ(pg_scatter_width(&d, 16), 16u);
    d.region_max = {40.f, 40.f};  // a few chunks: one lane per four of them
    EXPECT_EQ(pg_scatter_width(&d, 16), 1u);
}

// The job from the engine frame's one-lane scope, with idle job lanes to wake, gives what pg_scatter gave.
TEST(PgScatter, JobSameAsOneLane) {
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    sp.min_distance = 1.2f;
    PgScatterDesc d = {};
    d.region_max = {300.f, 300.f};
    d.seed = 5;
    d.species = &sp;
    d.species_count = 1;
    Scatter one;
    {
        TestLaneScope lane;
        pg_scatter(&d, &one.arena.allocator, &one.result);
    }
    ASSERT_GT(one.result.count, 1000u);
    // Without a width above 1 the job would stay on the calling lane, and the comparison would say
    // nothing about woken lanes.
    ASSERT_GT(pg_scatter_width(&d, 16), 1u);
    Scatter job;
    run_lanes(1, 16, [&](u32) { pg_scatter_job(&d, &job.arena.allocator, &job.result); }, QV_MB(4));
    ASSERT_EQ(job.result.count, one.result.count);
    EXPECT_EQ(memcmp(job.result.instances, one.result.instances, one.result.count * sizeof(PgScatterInstance)), 0);
}

// More chunks than the lanes keep in flight (45 chunks of 2048 cells over two species), so chunks
// reuse their places and species change between chunks while other lanes run ahead. The first
// species has no footprint and no accept function (its chunks are taken whole), the second has a
// footprint (its candidates are accepted one by one).
TEST(PgScatter, SameOnAllLanesWhenChunksOutnumberThoseInFlight) {
    PgScatterSpecies sp[2];
    PgScatterDesc d = two_species(sp);
    // The description already points at sp, so clearing the radius here reaches the scatter.
    sp[0].radius = 0.f;
    d.region_min = {0, 0};
    d.region_max = {199.5f, 149.5f};
    Scatter one;
    {
        TestLaneScope lane;
        pg_scatter(&d, &one.arena.allocator, &one.result);
    }
    ASSERT_GT(one.result.count, 10000u);
    EXPECT_GT(one.result.species_start[1], 0u);
    EXPECT_LT(one.result.species_start[1], one.result.count);
    expect_same_on_lanes(d, one);
}

// The three keys have to tell all instances apart: std::sort leaves equal elements in an
// unspecified order, which would break the byte comparison that follows.
bool by_place(const PgScatterInstance& a, const PgScatterInstance& b) {
    if (a.species != b.species) return a.species < b.species;
    if (a.position.x != b.position.x) return a.position.x < b.position.x;
    return a.position.z < b.position.z;
}

TEST(PgScatter, AdjacentRegionsJoinWithoutSeams) {
    TestLaneScope lane;
    PgScatterSpecies sp[2];
    PgScatterDesc d = two_species(sp);
    // Footprints are accepted in order, so an instance beyond the seam could change which ones
    // survive on this side. Distance thinning stays on for species 0, and must therefore look at
    // candidates outside its own region.
    sp[0].radius = 0;  // before footprints
    sp[1].radius = 0;
    Scatter whole, left, right;
    pg_scatter(&d, &whole.arena.allocator, &whole.result);
    PgScatterDesc l = d, r = d;
    // Regions are half-open, so a point exactly at 17.3 belongs to the right part alone and is
    // neither lost nor doubled.
    l.region_max.x = 17.3f;
    r.region_min.x = 17.3f;
    pg_scatter(&l, &left.arena.allocator, &left.result);
    pg_scatter(&r, &right.arena.allocator, &right.result);
    auto all = whole.instances(), parts = left.instances();
    const auto rv = right.instances();
    parts.insert(parts.end(), rv.begin(), rv.end());
    std::sort(all.begin(), all.end(), by_place);
    std::sort(parts.begin(), parts.end(), by_place);
    ASSERT_EQ(all.size(), parts.size());
    EXPECT_EQ(memcmp(all.data(), parts.data(), all.size() * sizeof(PgScatterInstance)), 0);
}

TEST(PgScatter, DensityOneCellsAndCandidates) {
    TestLaneScope lane;
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    PgScatterDesc d = {};
    d.region_max = {10, 10};
    d.seed = 5;
    d.species = &sp;
    d.species_count = 1;
    Scatter s;
    pg_scatter(&d, &s.arena.allocator, &s.result);
    // Cells 0..10 on each axis; the jittered points of cells 10 lie past the half-open region.
    u32 inside = 0;
    for (i32 cz = 0; cz <= 10; ++cz) {
        for (i32 cx = 0; cx <= 10; ++cx) {
            PgScatterInstance c;
            const b32 has = pg_scatter_candidate(&d, 0, cx, cz, 0, &c);
            // Cell 10 is visited because the region ends on its edge, but its point lies at 10 or
            // beyond and is rejected. That leaves 10 x 10 candidates.
            EXPECT_EQ(has, cx < 10 && cz < 10) << cx << "," << cz;
            inside += has;
        }
    }
    EXPECT_EQ(inside, 100u);
    EXPECT_EQ(s.result.count, 100u);
    for (const auto& i : s.instances()) {
        EXPECT_GE(i.position.x, 0.f);
        EXPECT_LT(i.position.x, 10.f);
        // Without a height function the ground is flat at 0, and scale ranges left at zero mean
        // scale 1.
        EXPECT_EQ(i.position.y, 0.f);
        EXPECT_EQ(i.normal.y, 1.f);
        EXPECT_EQ(i.scale.x, 1.f);
        // The cell hash names the cell and the spare numbers follow from it.
        const i32 cx = (i32)floorf(i.position.x), cz = (i32)floorf(i.position.z);
        EXPECT_EQ(i.seed, pg_scatter_cell_hash(5, 0, cx, cz));
        EXPECT_EQ(i.random[0], pg_scatter_hash2_unit(i.seed, 6));
    }
}

TEST(PgScatter, SpacingRules) {
    TestLaneScope lane;
    // Radius 1: footprints keep instances 2 apart.
    PgScatterSpecies sp = {};
    // The density asks for four per square metre, far more than discs of radius 1 can fit, so the
    // footprints decide the result.
    sp.density = 4.f;
    sp.radius = 1.f;
    PgScatterDesc d = {};
    d.region_max = {30, 30};
    d.seed = 9;
    d.species = &sp;
    d.species_count = 1;
    Scatter s;
    pg_scatter(&d, &s.arena.allocator, &s.result);
    ASSERT_GT(s.result.count, 50u);
    const auto v = s.instances();
    for (size_t a = 0; a < v.size(); ++a)
        for (size_t b = a + 1; b < v.size(); ++b) {
            const f32 dx = v[a].position.x - v[b].position.x, dz = v[a].position.z - v[b].position.z;
            ASSERT_GE(dx * dx + dz * dz, 4.f) << a << " " << b;
        }
    // Thinning alone (no footprints): survivors keep min_distance within the search reach.
    PgScatterSpecies thin = {};
    thin.density = 1.f;
    thin.min_distance = 1.5f;
    d.species = &thin;
    Scatter t;
    pg_scatter(&d, &t.arena.allocator, &t.result);
    const auto w = t.instances();
    ASSERT_GT(w.size(), 50u);
    // The region holds 30 x 30 = 900 candidates, so a smaller count proves that thinning removed
    // some. Two points closer than 1.5 are at most two cells apart, within the search reach of
    // four.
    EXPECT_LT(w.size(), 900u);
    for (size_t a = 0; a < w.size(); ++a)
        for (size_t b = a + 1; b < w.size(); ++b) {
            const f32 dx = w[a].position.x - w[b].position.x, dz = w[a].position.z - w[b].position.z;
            ASSERT_GE(dx * dx + dz * dz, 1.5f * 1.5f) << a << " " << b;
        }
    // A huge minimum distance still looks only 4 cells around: survivors 5 cells apart remain.
    thin.min_distance = 100.f;
    Scatter far;
    pg_scatter(&d, &far.arena.allocator, &far.result);
    // The region's diagonal is about 42 m, so a true spacing of 100 m would leave a single
    // instance.
    EXPECT_GT(far.result.count, 4u);
}

f32 keep_all(void*, const PgScatterInstance*) { return 1.f; }
i32 veto_west(void*, const PgScatterInstance* i) { return i->position.x >= 5.f; }

TEST(PgScatter, WeightAndAcceptFunctions) {
    TestLaneScope lane;
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    sp.weight_fn = half;
    PgScatterDesc d = {};
    d.region_max = {20, 20};
    d.seed = 3;
    d.species = &sp;
    d.species_count = 1;
    Scatter s;
    pg_scatter(&d, &s.arena.allocator, &s.result);
    u32 expected = 0;
    // A candidate survives when its own random number, drawn from the cell hash with index 10, is
    // below the weight. The count can therefore be recomputed exactly rather than estimated as
    // half of 400.
    for (i32 cz = 0; cz < 20; ++cz)
        for (i32 cx = 0; cx < 20; ++cx) expected += pg_scatter_hash2_unit(pg_scatter_cell_hash(3, 0, cx, cz), 10) < 0.5f;
    EXPECT_EQ(s.result.count, expected);
    for (const auto& i : s.instances()) EXPECT_LT(pg_scatter_hash2_unit(i.seed, 10), 0.5f);
    sp.weight_fn = keep_all;
    sp.accept_fn = veto_west;
    Scatter a;
    pg_scatter(&d, &a.arena.allocator, &a.result);
    u32 east = 0;
    for (i32 cz = 0; cz < 20; ++cz)
        for (i32 cx = 0; cx < 20; ++cx) {
            PgScatterInstance c;
            // Points stay within their cells, so columns 5 to 19 qualify: 15 x 20 = 300.
            if (pg_scatter_candidate(&d, 0, cx, cz, 0, &c) && c.position.x >= 5.f) ++east;
        }
    EXPECT_EQ(a.result.count, east);
}

TEST(PgScatter, DescriptionGridCollectsFootprints) {
    TestLaneScope lane;
    TestArena arena;
    // The grid spans the same area as the region below, because footprints outside a grid are
    // neither stored nor tested.
    PgScatterGrid* g = pg_scatter_grid_create(&arena.allocator, {0, 0}, {20, 20}, 4.f);
    pg_scatter_grid_add_box(g, 10, 10, 5, 5, 0.f);  // an obstacle in the middle
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    sp.radius = 0.5f;
    PgScatterDesc d = {};
    d.region_max = {20, 20};
    d.seed = 11;
    d.species = &sp;
    d.species_count = 1;
    d.grid = g;
    Scatter s;
    pg_scatter(&d, &s.arena.allocator, &s.result);
    ASSERT_GT(s.result.count, 0u);
    // The scatter adds its accepted footprints to the grid it was given. The obstacle was added
    // first and remains shape 0.
    EXPECT_EQ(g->shapes.count, 1u + s.result.count);
    const PgScatterShape box = g->shapes.data[0];
    for (const auto& i : s.instances())
        EXPECT_FALSE(pg_scatter_shape_overlaps(&box, i.position.x, i.position.z, 0.5f))
            << i.position.x << "," << i.position.z;
    // A second scatter over the same grid avoids the first one's instances entirely.
    d.seed = 12;
    Scatter again;
    pg_scatter(&d, &again.arena.allocator, &again.result);
    for (const auto& b : again.instances())
        for (const auto& a : s.instances()) {
            const f32 dx = a.position.x - b.position.x, dz = a.position.z - b.position.z;
            // Two radii of 0.5 require a distance of 1, less a margin for rounding.
            ASSERT_GE(dx * dx + dz * dz, 1.f * (1 - 1e-6f));
        }
}

TEST(PgScatter, TiltFollowsTheGroundNormal) {
    TestLaneScope lane;
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    sp.align = 1.f;
    sp.yaw_min = sp.yaw_max = 0.f;
    PgScatterDesc d = {};
    d.region_max = {6, 6};
    d.seed = 2;
    d.species = &sp;
    d.species_count = 1;
    d.height_fn = [](void*, f32 x, f32) { return x * 0.5f; };  // a slope rising along +x
    Scatter s;
    pg_scatter(&d, &s.arena.allocator, &s.result);
    ASSERT_GT(s.result.count, 0u);
    for (const auto& i : s.instances()) {
        // n = (-0.25, 0.5, 0) normalised; the rotation takes +y onto it.
        const quat q = i.rotation;
        // This is the second column of the rotation matrix, the image of +y. A turn about the
        // instance's own up axis wouldn't change it, so the check concerns tilt alone.
        const f32 x = 2 * (q.x * q.y - q.w * q.z), y = 1 - 2 * (q.x * q.x + q.z * q.z), z = 2 * (q.y * q.z + q.w * q.x);
        EXPECT_NEAR(x, i.normal.x, 1e-5f);
        EXPECT_NEAR(y, i.normal.y, 1e-5f);
        EXPECT_NEAR(z, i.normal.z, 1e-5f);
        // The length of n is sqrt(0.0625 + 0.25) = sqrt(0.3125), about 0.559, which makes the x
        // component about -0.447.
        EXPECT_NEAR(i.normal.x, -0.25f / sqrtf(0.3125f), 1e-5f);
        EXPECT_NEAR(i.position.y, i.position.x * 0.5f, 1e-5f);
    }
}

TEST(PgScatterDeathTest, Preconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the last species gets the given density and the others get 1, so the index in the
    // message shows which one was checked. The count must be at least 1.
    auto species = [](u32 count, f32 density) {
        TestLaneScope lane;
        TestArena arena;
        std::vector<PgScatterSpecies> sp(count, PgScatterSpecies{});
        for (auto& s : sp) s.density = 1.f;
        sp[count - 1].density = density;
        PgScatterDesc d = {};
        d.region_max = {4, 4};
        d.species = sp.data();
        d.species_count = count;
        PgScatterResult r;
        pg_scatter(&d, &arena.allocator, &r);
    };
    EXPECT_DEATH(species(33, 1.f), "pg_scatter: 33 species past the limit of 32");
    EXPECT_DEATH(species(3, 0.f), "pg_scatter: species 2 has no density");
    // Sixteen square metres at this density would mean about 1.6e13 instances. The number in the
    // message is matched as any run of digits.
    EXPECT_DEATH(species(1, 1e12f), "pg_scatter: species 0 covers [0-9]+ cells");
    TestArena arena;
    // Positions are divided by the cell size, so zero has to be refused when the grid is created.
    EXPECT_DEATH(pg_scatter_grid_create(&arena.allocator, {0, 0}, {1, 1}, 0.f),
                 "assert triggered: " PG_SCATTER_MSG_CELL_SIZE);
}

}  // namespace
