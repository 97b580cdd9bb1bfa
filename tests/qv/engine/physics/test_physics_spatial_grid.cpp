// The spatial grid: cell rule, capacity and its overflow message, recentring, the lane split of
// the counting sort, and the two queries against a brute-force scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/physics/physics_spatial_grid.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Owns the arrays that an input points into. The result of input() borrows them, so the Points
// must outlive it and must not grow in between, since a push_back may move the storage.
struct Points {
    std::vector<vec3> pos;
    std::vector<u64> ids;
    std::vector<u32> payload;
    PhysicsSpatialGridInput input() const {
        PhysicsSpatialGridInput in = {};
        in.positions = pos.data();
        in.stride = sizeof(vec3);
        in.ids = ids.data();
        in.count = (i32)pos.size();
        in.payload = payload.empty() ? nullptr : payload.data();
        in.payload_stride = sizeof(u32);
        return in;
    }
};

Points random_points(i32 n, u64 first_id, u32 seed, f32 lo, f32 hi) {
    Points p;
    PhysicsTestRng rng{seed * 2654435761u + 3};
    for (i32 i = 0; i < n; ++i) {
        // The braces matter: a braced list is evaluated left to right, so x, y and z take the
        // random numbers in a fixed order on every compiler.
        p.pos.push_back({rng.next(lo, hi), rng.next(lo, hi), rng.next(lo, hi)});
        p.ids.push_back(first_id + (u64)i);
        // The payload follows from the id, so a test can tell from a grid item alone whether its
        // payload moved along with it.
        p.payload.push_back((u32)(first_id + (u64)i) * 7u);
    }
    return p;
}

PhysicsSpatialGridDesc cube_desc(f32 half, i32 cells, u32 payload_size) {
    PhysicsSpatialGridDesc d = {};
    d.box = {{-half, -half, -half}, {half, half, half}};
    d.cells_x = d.cells_y = d.cells_z = cells;
    d.payload_size = payload_size;
    return d;
}

// Lists ids in the grid's own order, which runs cell by cell and not in input order; callers sort
// the result when only the set of points matters.
std::vector<u64> ids_in_order(const PhysicsSpatialGrid& g) {
    std::vector<u64> out;
    for (i32 i = 0; i < g.used; ++i) out.push_back(g.items[i].id);
    return out;
}

}  // namespace

// The box runs from -5 to 5 with 4 x 2 x 4 cells, so cells are 2.5 wide in x and z and 5 in y. The
// index is (x * cells_y + y) * cells_z + z. Points outside still get a cell, the nearest on the
// border, so none is dropped.
TEST(PhysicsSpatialGrid, CellRuleClampsToTheBorderCells) {
    TestArena arena;
    PhysicsSpatialGridDesc d = cube_desc(5, 4, 0);
    d.cells_y = 2;
    PhysicsSpatialGrid g;
    physics_spatial_grid_init(&g, &d, 8, 1, &arena.allocator);
    EXPECT_EQ(g.cell_count, 32);
    EXPECT_EQ(g.payload, nullptr);
    EXPECT_EQ(physics_spatial_grid_cell_of(&g, {5, 5, 5}), 31);          // on the maximum: the last cell
    EXPECT_EQ(physics_spatial_grid_cell_of(&g, {-9, -5.5f, -100}), 0);   // below the minimum: cell 0
    // In x 2.6 / 2.5 gives 1, in y 5.1 / 5 gives 1 and in z 8 / 2.5 gives 3, so the index is 15.
    EXPECT_EQ(physics_spatial_grid_cell_of(&g, {-2.4f, 0.1f, 3}), (1 * 2 + 1) * 4 + 3);
    // NaN goes to cell 0 of its axis. The huge values must be clamped before they become integers,
    // as converting an out-of-range float is undefined in C++.
    EXPECT_EQ(physics_spatial_grid_cell_of(&g, {NAN, 1e30f, -1e30f}), (0 * 2 + 1) * 4 + 0);
    EXPECT_EQ(physics_grid_axis_cell(-0.5f, 0.0f, 1.0f, 4), 0);  // truncation toward zero
    const PhysicsSpatialGridDesc zero = {};
    // A zeroed description becomes usable through the defaults, with at least one cell along an
    // axis.
    EXPECT_EQ(physics_spatial_grid_desc_defaults(&zero).cells_y, 1);
}

TEST(PhysicsSpatialGrid, CapacityKeepsTheFirstPointsAndWarnsOncePerStretch) {
    TestArena arena;
    const PhysicsSpatialGridDesc d = cube_desc(10, 4, sizeof(u32));
    PhysicsSpatialGrid g;
    physics_spatial_grid_init(&g, &d, 100, 1, &arena.allocator);
    const Points a = random_points(60, 1000, 1, -10, 10), b = random_points(60, 2000, 2, -10, 10);
    const PhysicsSpatialGridInput inputs[2] = {a.input(), b.input()};
    // 120 points are offered to a grid with room for 100; the message names both numbers.
    const char* msg = qv_test_msg(PHYSICS_SPATIAL_GRID_MSG_OVERFLOW, 120, 100);
    {
        TestLogCapture log;
        physics_spatial_grid_build(&g, inputs, 2);
        EXPECT_EQ(log.only(LOG_ERROR, "physics"), msg);
    }
    EXPECT_EQ(g.used, 100);
    EXPECT_EQ(g.input_count, 2);
    // The inputs are taken in order: all 60 points of the first fit, which leaves 100 - 60 = 40
    // places for the second.
    EXPECT_EQ(g.last_input_count, 40);
    std::vector<u64> got = ids_in_order(g);
    std::sort(got.begin(), got.end());
    std::vector<u64> want(a.ids);
    want.insert(want.end(), b.ids.begin(), b.ids.begin() + 40);
    // The wanted list needs no sorting, because a's ids start at 1000 and b's at 2000 and both
    // rise.
    EXPECT_EQ(got, want);
    for (i32 i = 0; i < g.used; ++i) {
        // An item's slot is its position in the sorted array and also the index of its payload, so
        // the two arrays must be reordered in step.
        EXPECT_EQ(g.items[i].slot, (u32)i);
        EXPECT_EQ(((const u32*)g.payload)[i], (u32)g.items[i].id * 7u);
    }
    {
        TestLogCapture log;
        physics_spatial_grid_build(&g, inputs, 2);  // still overfull: silent
        EXPECT_EQ(log.count(), 0u);
        physics_spatial_grid_build(&g, inputs, 1);  // fits: re-arms
        EXPECT_EQ(g.used, 60);
        EXPECT_EQ(g.overflow, 0);
        physics_spatial_grid_build(&g, inputs, 2);
        EXPECT_EQ(log.count(), 1u);
    }
}

TEST(PhysicsSpatialGrid, RecentreMovesTheBoxAtTheNextBuild) {
    TestArena arena;
    const PhysicsSpatialGridDesc d = cube_desc(5, 10, 0);
    PhysicsSpatialGrid g;
    physics_spatial_grid_init(&g, &d, 4, 1, &arena.allocator);
    // A recentre is only a request until the next build. Moving the box at once would make the
    // existing cell starts disagree with the cell rule.
    physics_spatial_grid_recenter(&g, {10, 0, 0});
    physics_test_expect_vec(g.origin, -5, -5, -5);  // not before the build
    Points p;
    // Cells are 1 wide. Relative to the new origin (5, -5, -5) the first point is at 9.9 on each
    // axis, cell 9, and the second at about 0.05, cell 0. These are the opposite corners of the
    // moved box.
    p.pos = {{14.9f, 4.9f, 4.9f}, {5.05f, -4.95f, -4.95f}};
    p.ids = {1, 2};
    const PhysicsSpatialGridInput in = p.input();
    physics_spatial_grid_build(&g, &in, 1);
    physics_test_expect_vec(g.origin, 5, -5, -5);
    physics_test_expect_vec(pv3_add(g.origin, g.extent), 15, 5, 5);
    EXPECT_EQ(g.recentre_requested, 0);
    EXPECT_EQ(physics_spatial_grid_cell_of(&g, p.pos[0]), g.cell_count - 1);
    EXPECT_EQ(physics_spatial_grid_cell_of(&g, p.pos[1]), 0);
}

// Builds on `lanes` lanes with the four steps and a sync between them.
static void build_on_lanes(PhysicsSpatialGrid* g, const PhysicsSpatialGridInput* inputs, i32 count, u32 lanes) {
    run_lanes(lanes, [&](u32 lane) {
        // One lane publishes the inputs before any lane counts them. The prefix step in turn needs
        // the counts of all lanes, and the scatter needs the finished offsets, so dropping a sync
        // would let a lane read half-written data.
        if (lane == 0) physics_spatial_grid_set_inputs(g, inputs, count);
        lane_sync_current();
        physics_spatial_grid_count(g, (i32)lane, (i32)lanes);
        lane_sync_current();
        if (lane == 0) physics_spatial_grid_prefix(g, (i32)lanes);
        lane_sync_current();
        physics_spatial_grid_scatter(g, (i32)lane, (i32)lanes);
    });
}

// Per cell, its ids sorted (the order inside a cell follows the lanes when there are several inputs).
static std::vector<std::vector<u64>> cell_sets(const PhysicsSpatialGrid& g) {
    std::vector<std::vector<u64>> out((size_t)g.cell_count);
    for (i32 c = 0; c < g.cell_count; ++c) {
        // Cell c owns the items from cell_starts[c] up to, but not including, cell_starts[c + 1].
        // The array therefore has one entry more than there are cells, and an empty cell has two
        // equal starts.
        for (i32 s = g.cell_starts[c]; s < g.cell_starts[c + 1]; ++s) out[(size_t)c].push_back(g.items[s].id);
        std::sort(out[(size_t)c].begin(), out[(size_t)c].end());
    }
    return out;
}

TEST(PhysicsSpatialGrid, LanesBuildTheSameGrid) {
    const Points a = random_points(3000, 0, 7, -12, 12), b = random_points(17, 50000, 8, -3, 3);
    Points empty;
    // The empty input sits between two filled ones to show that it adds nothing and does not shift
    // what follows. The last has just 17 points, so 16 lanes cannot share it evenly.
    const PhysicsSpatialGridInput inputs[3] = {a.input(), empty.input(), b.input()};
    const PhysicsSpatialGridDesc d = cube_desc(10, 6, sizeof(u32));
    for (i32 input_count : {1, 3}) {
        SCOPED_TRACE(input_count);
        TestArena ref_arena;
        PhysicsSpatialGrid ref;
        physics_spatial_grid_init(&ref, &d, 4000, 1, &ref_arena.allocator);
        physics_spatial_grid_build(&ref, inputs, input_count);
        ASSERT_EQ(ref.used, input_count == 1 ? 3000 : 3017);
        for (u32 lanes : {1u, 4u, 16u}) {
            SCOPED_TRACE(lanes);
            TestArena arena;
            PhysicsSpatialGrid g;
            // Set up for 64 lanes while at most 16 build, so the lane count given here is an upper
            // limit and not the number that must take part.
            physics_spatial_grid_init(&g, &d, 4000, 64, &arena.allocator);
            build_on_lanes(&g, inputs, input_count, lanes);
            EXPECT_EQ(g.used, ref.used);
            // The cell starts depend only on how many points each cell has, so they match for
            // every lane count, even when the order inside a cell differs.
            EXPECT_EQ(memcmp(g.cell_starts, ref.cell_starts, sizeof(i32) * (size_t)(ref.cell_count + 1)), 0);
            if (input_count == 1) {
                // One input: lane slices are consecutive, so the order is the single lane's exactly.
                EXPECT_EQ(ids_in_order(g), ids_in_order(ref));
                EXPECT_EQ(memcmp(g.payload, ref.payload, sizeof(u32) * (size_t)ref.used), 0);
            } else {
                EXPECT_EQ(cell_sets(g), cell_sets(ref));
            }
            for (i32 i = 0; i < g.used; ++i) EXPECT_EQ(((const u32*)g.payload)[i], (u32)g.items[i].id * 7u);
        }
    }
}

TEST(PhysicsSpatialGrid, QueriesMatchABruteForceScanBeforeAndAfterARecentre) {
    TestArena arena;
    const PhysicsSpatialGridDesc d = cube_desc(10, 5, 0);
    PhysicsSpatialGrid g;
    physics_spatial_grid_init(&g, &d, 2000, 1, &arena.allocator);
    // The box ends at 10, so points out to 14 land in border cells. A query therefore has to test
    // positions, not just pick cells, or it would report points far outside its range.
    Points p = random_points(1500, 0, 3, -14, 14);  // some outside the box
    p.pos.push_back({1, 2, 3});                      // exact hits for the edge cases below
    p.ids.push_back(9999);
    p.payload.clear();
    const PhysicsSpatialGridInput in = p.input();
    physics_spatial_grid_build(&g, &in, 1);
    // The callback receives the caller's pointer untouched and casts it back to the vector it
    // collects into.
    auto collect = [](const PhysicsSpatialGridItem* it, void* u) { ((std::vector<u64>*)u)->push_back(it->id); };
    PhysicsTestRng rng{5};
    // On the grid as built, then re-centred (the points outside the box move to other border cells).
    for (i32 q = 0; q < 200; ++q) {
        if (q == 100) {
            physics_spatial_grid_recenter(&g, {6, -3, 2});
            physics_spatial_grid_build(&g, &in, 1);
            // The new minimum is the centre less the half size: 6 - 10 = -4.
            ASSERT_EQ(g.origin.x, -4.0f);
        }
        const vec3 c = {rng.next(-16, 16), rng.next(-16, 16), rng.next(-16, 16)};
        const f32 r = rng.next(0, 6);
        // The box is lopsided on purpose in y and z, so a query that mixed up axes or minimum and
        // maximum would differ from the scan.
        const aabb box = {pv3_sub(c, pv3(r, r * 0.5f, r)), pv3_add(c, pv3(r, r, r * 0.5f))};
        std::vector<u64> got_box, got_sphere, want_box, want_sphere;
        physics_spatial_grid_query_box(&g, &box, collect, &got_box);
        physics_spatial_grid_query_sphere(&g, c, r, collect, &got_sphere);
        for (size_t i = 0; i < p.pos.size(); ++i) {
            const vec3 v = p.pos[i];
            // Both scans include their boundary, with <= on the box faces and on the squared
            // radius; the grid queries must do the same to match.
            if (v.x >= box.min.x && v.x <= box.max.x && v.y >= box.min.y && v.y <= box.max.y && v.z >= box.min.z &&
                v.z <= box.max.z)
                want_box.push_back(p.ids[i]);
            const vec3 e = pv3_sub(v, c);
            if (e.x * e.x + e.y * e.y + e.z * e.z <= r * r) want_sphere.push_back(p.ids[i]);
        }
        std::sort(got_box.begin(), got_box.end());
        std::sort(got_sphere.begin(), got_sphere.end());
        EXPECT_EQ(got_box, want_box);
        EXPECT_EQ(got_sphere, want_sphere);
    }
    std::vector<u64> got;
    // With radius 0 only a point exactly at the centre qualifies, since 0 <= 0 holds, and the
    // added point 9999 is the one there.
    physics_spatial_grid_query_sphere(&g, {1, 2, 3}, 0.0f, collect, &got);
    EXPECT_EQ(got, std::vector<u64>{9999});
    got.clear();
    // The point lies exactly on the box's minimum corner, so it is found only if the lower faces
    // count as inside.
    const aabb touching = {{1, 2, 3}, {1.5f, 2.5f, 3.5f}};
    physics_spatial_grid_query_box(&g, &touching, collect, &got);
    EXPECT_NE(std::find(got.begin(), got.end(), 9999u), got.end());
}
