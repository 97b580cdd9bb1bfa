/*
 * Builds collision layers from hand-placed and random bodies and checks which bucket and slot each
 * body lands in. The first buckets are the cells; with more than one cell a bucket for straddling
 * bodies follows, and the last bucket takes NaN boxes. In every bucket but that last one, slots
 * run by rising min.x and a tree over them carries the largest max.x of each subtree. Tests go
 * through physics_test_build or drive the steps by hand in the order alloc, bounds, counts, rank,
 * sort, gather, finishing all parts of one step before the next starts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/physics/physics_layer.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

// Split into 2 by 1 by 1 cells, this gives two unit cubes that meet at x = 1, the plane a box has
// to cross to count as straddling.
const aabb kUnitGrid = {{0, 0, 0}, {2, 1, 1}};

// Gives the input indices of bucket b in slot order, not the slot numbers. The bucket owns
// bucket_len[b] slots from bucket_start[b] on, and source_index leads from a slot back to the
// body's place in the input array.
std::vector<i32> bucket_slots(const CollisionLayer& l, i32 b) {
    std::vector<i32> out;
    for (i32 k = 0; k < l.bucket_len[b]; ++k) out.push_back(l.source_index[l.bucket_start[b] + k]);
    return out;
}

// Every byte of a layer that its input decides.
std::string layer_bytes(const CollisionLayer& l) {
    // The contents of the arrays are copied, not the pointers, because equal layers built in
    // different arenas hold the same data at different addresses.
    std::string s;
    auto put = [&](const void* p, size_t n) {
        if (n) s.append((const char*)p, n);
    };
    const size_t n = (size_t)l.body_count, b = (size_t)l.bucket_count;
    put(l.bucket_start, b * 4);
    put(l.bucket_len, b * 4);
    put(l.min_x, n * 4);
    put(l.max_x, n * 4);
    put(l.yz, n * sizeof(CollisionLayerYZ));
    put(l.tree, n * sizeof(CollisionLayerNode));
    put(l.bodies, n * sizeof(ColliderBody));
    put(l.source_index, n * 4);
    put(l.filter, n * 8);
    put(l.group, n * 4);
    put(&l.has_groups, sizeof(l.has_groups));
    // This copy and the next run past the named field into the ones declared after it, so they
    // depend on the field order in CollisionLayer.
    put(&l.body_count, sizeof(i32) * 3);
    put(&l.origin, sizeof(vec3) * 2 + sizeof(i32) * 3);
    return s;
}

// In-order positions 0..n-1 and subtree maxima of one bucket's tree.
void check_tree(const CollisionLayer& l, i32 bucket) {
    const i32 n = l.bucket_len[bucket], s = l.bucket_start[bucket];
    // Node k has its children at 2k + 1 and 2k + 2, and both k and position count from the
    // bucket's first slot. With n = 3 the in-order walk visits nodes 1, 0, 2, which must hold
    // positions 0, 1, 2.
    const CollisionLayerNode* t = l.tree + s;
    std::vector<i32> order;
    std::function<f32(i32)> walk = [&](i32 k) -> f32 {
        // -INFINITY is neutral for fmaxf, so a missing child leaves its parent's maximum alone,
        // and an empty bucket ends at the first call.
        if (k >= n) return -INFINITY;
        const f32 left = walk(2 * k + 1);
        order.push_back(t[k].position);
        EXPECT_EQ(t[k].min_x, l.min_x[s + t[k].position]);
        EXPECT_EQ(t[k].max_x, l.max_x[s + t[k].position]);
        const f32 right = walk(2 * k + 2);
        // The maximum is one of the stored max_x values with no arithmetic on it, so exact
        // comparison is right here.
        const f32 m = fmaxf(t[k].max_x, fmaxf(left, right));
        EXPECT_EQ(t[k].subtree_max_x, m) << "node " << k;
        return m;
    };
    walk(0);
    // The walk visits each node once, so order holds n entries. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    for (i32 p = 0; p < n; ++p) ASSERT_EQ(order[p], p);
    for (i32 p = 1; p < n; ++p) ASSERT_LE(l.min_x[s + p - 1], l.min_x[s + p]);
}

}  // namespace

TEST(CollisionLayerBuild, BucketAndSortCounts) {
    struct Case {
        i32 cells, buckets, sorts;
    };
    // Four cells give 4 cell buckets, one for straddlers and one for invalid boxes: 6 in all, of
    // which 5 are sorted. A single cell has nothing to straddle, so it gets 2 buckets and sorts 1.
    for (const Case& c : {Case{1, 2, 1}, Case{2, 4, 3}, Case{4, 6, 5}, Case{254, 256, 255}}) {
        EXPECT_EQ(collision_layer_bucket_count(c.cells), c.buckets) << c.cells;
        EXPECT_EQ(collision_layer_sort_bucket_count(c.cells), c.sorts) << c.cells;
    }
    // x varies slowest and z fastest. For 2 by 3 by 4 cells, (1, 2, 3) gives (3 + 2) * 4 + 3 = 23,
    // the last of 24.
    const i32 cells[3] = {2, 3, 4};
    EXPECT_EQ(collision_layer_cell_index(cells, 1, 2, 3), (1 * 3 + 2) * 4 + 3);
}

TEST(CollisionLayerBuild, EmptyBuildSyncsOnceAndLeavesBucketsEmpty) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> none;
    for (u32 lanes : {1u, 4u}) {
        CollisionLayer layer;
        physics_test_build(&layer, none, physics_test_desc(kUnitGrid, 2, 1, 1), &mem.allocator, lanes);
        EXPECT_EQ(layer.body_count, 0);
        ASSERT_EQ(layer.bucket_count, 4);
        for (i32 b = 0; b < 4; ++b) {
            EXPECT_EQ(layer.bucket_start[b], 0);
            EXPECT_EQ(layer.bucket_len[b], 0);
        }
    }
    // Empty builds back to back with a full one between: every lane takes its own build.
    const std::vector<ColliderBody> one = {physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f})};
    CollisionLayer layers[6] = {};
    const CollisionLayerDesc desc = physics_test_desc(kUnitGrid, 2, 1, 1);
    // All four lanes run the same loop over the same layers, so each build is a joint call. If an
    // empty build let a lane run ahead, that lane could join the wrong build next; the full builds
    // at k = 2 and k = 5 would show it.
    run_lanes(4, 4, [&](u32) {
        for (i32 k = 0; k < 6; ++k) {
            const std::vector<ColliderBody>& in = (k % 3 == 2) ? one : none;
            collision_layer_build(&layers[k], in.data(), (i32)in.size(), &desc, &mem.allocator);
        }
    });
    for (i32 k = 0; k < 6; ++k) EXPECT_EQ(layers[k].body_count, k % 3 == 2 ? 1 : 0) << k;
    EXPECT_EQ(layers[5].bucket_len[0], 1);
}

TEST(CollisionLayerBuild, OneCellGridHasTwoBuckets) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {
        physics_test_box_body({5, 5, 5}, {1, 1, 1}),  // outside the grid: clamped into the cell
        physics_test_nan_body(),
        physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}),
    };
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{0, 0, 0}, {1, 1, 1}}, 1, 1, 1), &mem.allocator, 4);
    ASSERT_EQ(layer.bucket_count, 2);
    // Body 2 starts at x = 0.4 and body 0 at x = 4, so input order is reversed. Clamping picks the
    // bucket only; the sort still uses the real min.x.
    EXPECT_EQ(bucket_slots(layer, 0), (std::vector<i32>{2, 0}));  // sorted by min.x
    EXPECT_EQ(bucket_slots(layer, 1), (std::vector<i32>{1}));
    check_tree(layer, 0);
}

TEST(CollisionLayerBuild, TwoCellGridBuckets) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {
        physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}),    // 0: cell 0
        physics_test_box_body({1.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}),    // 1: cell 1
        physics_test_box_body({1.0f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}),    // 2: straddles
        physics_test_nan_body(),                                          // 3: invalid
        physics_test_box_body({-3.0f, 0.5f, 0.5f}, {0.5f, 0.2f, 0.2f}),   // 4: below the origin: column 0
        physics_test_box_body({0.0f, 0.5f, 0.5f}, {1.2f, 0.2f, 0.2f}),    // 5: from below into column 1
        physics_test_box_body({0.5f, 9.0f, 0.5f}, {0.2f, 0.2f, 0.2f}),    // 6: beyond y: clamped, cell 0
        physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.2f, 5.0f, 0.2f}),    // 7: crosses y's bounds, one y cell
    };
    std::vector<ColliderBody> in = bodies;
    ColliderBody inf = physics_test_box_body({0, 0.5f, 0.5f}, {0, 0, 0});
    inf.collider.type = ColliderType_Sphere;  // 8: an infinite radius is not NaN: it straddles
    inf.collider.sphere.center = {0, 0, 0};
    inf.collider.sphere.radius = INFINITY;
    in.push_back(inf);
    CollisionLayer layer;
    physics_test_build(&layer, in, physics_test_desc(kUnitGrid, 2, 1, 1), &mem.allocator, 4);
    ASSERT_EQ(layer.bucket_count, 4);
    // Body 4 starts at -3.5 and comes first. Bodies 0, 6 and 7 all start at 0.3 and keep their
    // input order.
    EXPECT_EQ(bucket_slots(layer, 0), (std::vector<i32>{4, 0, 6, 7}));
    EXPECT_EQ(bucket_slots(layer, 1), (std::vector<i32>{1}));
    // The starts here are -INFINITY for body 8, -1.2 for body 5 and 0.8 for body 2.
    EXPECT_EQ(bucket_slots(layer, 2), (std::vector<i32>{8, 5, 2}));
    EXPECT_EQ(bucket_slots(layer, 3), (std::vector<i32>{3}));
    // Bucket 3 is left out because NaN boxes have no order to check.
    for (i32 b = 0; b < 3; ++b) check_tree(layer, b);

    // An infinite lower bound clamps to column 0, and 0.5 lies there too, so the box fits cell 0
    // and does not straddle.
    aabb box = {{-INFINITY, 0, 0}, {0.5f, 0.1f, 0.1f}};
    EXPECT_EQ(collision_layer_bucket_of(&box, layer.origin, layer.cell_size, layer.cells, layer.cell_count), 0);
    const CollisionLayerDesc desc = physics_test_desc(kUnitGrid, 2, 1, 1);
    const CollisionLayerGrid g = collision_layer_grid_from_desc(&desc);
    EXPECT_EQ(g.cell_count, 2);
    box = {{1.2f, 0, 0}, {1.4f, 0.1f, 0.1f}};
    EXPECT_EQ(collision_layer_grid_bucket_of(&g, &box), 1);
    // The grid taken from a finished layer has to match the one made from its desc byte for byte,
    // so that both give a box the same bucket.
    const CollisionLayerGrid from_layer = collision_layer_grid(&layer);
    EXPECT_EQ(memcmp(&from_layer, &g, sizeof(g)), 0);
}

TEST(CollisionLayerBuild, EqualMinXKeepInputOrder) {
    PhysicsTestArena mem;
    std::vector<ColliderBody> bodies;
    for (i32 k = 0; k < 200; ++k)  // three distinct min.x values, interleaved
        bodies.push_back(physics_test_box_body({0.5f + 0.1f * (f32)(k % 3), 0.5f, 0.5f}, {0.05f, 0.05f, 0.05f}));
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{0, 0, 0}, {1, 1, 1}}, 1, 1, 1), &mem.allocator, 4);
    const std::vector<i32> order = bucket_slots(layer, 0);
    ASSERT_EQ(order.size(), 200u);
    // The expected order is 0, 3, 6 up to 198, then 1, 4 up to 199, then 2, 5 up to 197.
    // Neighbours from the same residue class share a min.x and must rise by index; otherwise the
    // class itself must rise.
    for (size_t p = 1; p < order.size(); ++p) {
        const i32 a = order[p - 1], b = order[p];
        if (a % 3 == b % 3) EXPECT_LT(a, b) << p;
        else EXPECT_LT(a % 3, b % 3) << p;
    }
    check_tree(layer, 0);
}

TEST(CollisionLayerBuild, StoredFiltersAndGroups) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {
        physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}, {0, 0, 0}),
        physics_test_box_body({0.6f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}, {4, 6, 0}),
    };
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{0, 0, 0}, {1, 1, 1}}, 1, 1, 1), &mem.allocator, 1);
    // The category sits in the high 32 bits and the mask in the low 32. Body 0 starts at 0.4 and
    // body 1 at 0.5, so slots and input indices agree in this test.
    EXPECT_EQ(layer.filter[0], ((u64)1 << 32) | 0xFFFFFFFFu);  // zero filter: category 1, every mask bit
    EXPECT_EQ(layer.filter[1], ((u64)4 << 32) | 6u);
    EXPECT_EQ(layer.has_groups, 0u);
    std::vector<ColliderBody> grouped = bodies;
    // One body with a nonzero group is enough to set has_groups for the whole layer.
    grouped[1].filter.group = -3;
    physics_test_build(&layer, grouped, physics_test_desc({{0, 0, 0}, {1, 1, 1}}, 1, 1, 1), &mem.allocator, 4);
    EXPECT_EQ(layer.has_groups, 1u);
    EXPECT_EQ(layer.group[1], -3);
    // The stored form keeps lower bounds as they are and upper bounds negated: 0.5 - 0.1 = 0.4 and
    // -(0.5 + 0.1) = -0.6. The query form has upper bounds first and negated lower bounds after,
    // so min <= max and -max <= -min compare in the same direction.
    const CollisionLayerYZ yz = layer.yz[1];
    EXPECT_FLOAT_EQ(yz.v[0], 0.4f);
    EXPECT_FLOAT_EQ(yz.v[3], -0.6f);
    const CollisionLayerYZ q = collision_layer_yz_query_form(yz);
    EXPECT_FLOAT_EQ(q.v[0], 0.6f);  // max.y
    EXPECT_FLOAT_EQ(q.v[2], -0.4f);  // -min.y
}

TEST(CollisionLayerBuild, LayersAreByteIdenticalOnAnyLaneCount) {
    std::vector<ColliderBody> bodies = physics_test_random_boxes(5000, 7, -40.0f, 40.0f);
    for (size_t k = 0; k < bodies.size(); k += 97) bodies[k] = physics_test_nan_body();
    for (size_t k = 3; k < bodies.size(); k += 11) bodies[k].filter = {(u32)k & 7u, 0xF0u, (i32)(k % 5) - 2};
    for (size_t k = 5; k < bodies.size(); k += 13) bodies[k].pos.x = bodies[k - 1].pos.x;  // ties on min.x
    // 4 * 2 * 4 = 32 cells, hence 33 sorted buckets and one for NaN boxes.
    const CollisionLayerDesc desc = physics_test_desc({{-32, -32, -32}, {32, 32, 32}}, 4, 2, 4);
    std::string reference;
    for (u32 lanes : {1u, 4u, 16u}) {
        PhysicsTestArena mem;
        CollisionLayer layer;
        physics_test_build(&layer, bodies, desc, &mem.allocator, lanes);
        ASSERT_EQ(layer.body_count, 5000);
        const std::string bytes = layer_bytes(layer);
        if (reference.empty()) {
            reference = bytes;
            // Checking the trees once is enough, since the later lane counts must match these
            // bytes.
            for (i32 b = 0; b < collision_layer_sort_bucket_count(layer.cell_count); ++b) check_tree(layer, b);
        } else {
            // A plain bool keeps a failure short; EXPECT_EQ would print both byte strings.
            EXPECT_TRUE(bytes == reference) << lanes << " lanes";
        }
    }
    // The steps driven by hand, without a thread context, give the same bytes.
    PhysicsTestArena mem;
    CollisionLayer layer = {};
    CollisionLayerBuild build;
    collision_layer_alloc(&build, &layer, bodies.data(), (i32)bodies.size(), &desc, &mem.allocator, &mem.allocator);
    // The bounds, rank and gather steps are split into 3, 5 and 2 parts. The part count may differ
    // from step to step, as long as every part of a step runs.
    for (u32 p = 0; p < 3; ++p) collision_layer_build_bounds(&build, p, 3);
    collision_layer_build_counts(&build);
    for (u32 p = 0; p < 5; ++p) collision_layer_build_rank(&build, p, 5);
    {
        TestLaneScope lane;
        // Going from the last bucket down to the first shows that the sorts do not rely on one
        // another's order.
        for (i32 b = collision_layer_sort_bucket_count(layer.cell_count) - 1; b >= 0; --b)
            collision_layer_build_sort(&build, b);
    }
    for (u32 p = 0; p < 2; ++p) collision_layer_build_gather(&build, p, 2);
    EXPECT_TRUE(layer_bytes(layer) == reference);
}

TEST(CollisionLayerBuild, CallerBoxesReplaceComputedOnes) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}),
                                              physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f})};
    // Both bodies would land in cell 0 by their own colliders. The given boxes move body 0 into
    // cell 1 and make body 1 straddle x = 1.
    const aabb boxes[2] = {{{1.2f, 0, 0}, {1.3f, 1, 1}}, {{0.9f, 0, 0}, {1.1f, 1, 1}}};
    const CollisionLayerDesc desc = physics_test_desc(kUnitGrid, 2, 1, 1);
    CollisionLayer layer = {};
    CollisionLayerBuild build;
    collision_layer_alloc(&build, &layer, bodies.data(), 2, &desc, &mem.allocator, &mem.allocator);
    // This has to be set before the bounds step, which settles the boxes that the later steps sort
    // and place.
    build.caller_boxes = boxes;
    collision_layer_build_bounds(&build, 0, 1);
    collision_layer_build_counts(&build);
    collision_layer_build_rank(&build, 0, 1);
    for (i32 b = 0; b < 3; ++b) collision_layer_build_sort(&build, b);
    collision_layer_build_gather(&build, 0, 1);
    EXPECT_EQ(bucket_slots(layer, 1), (std::vector<i32>{0}));
    EXPECT_EQ(bucket_slots(layer, 2), (std::vector<i32>{1}));
    EXPECT_FLOAT_EQ(layer.min_x[layer.bucket_start[1]], 1.2f);
}

TEST(CollisionLayerBuild, OutsideBodiesAreCountedUnderLaneChecks) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {
        physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}),
        physics_test_box_body({-5.0f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}),
        physics_test_box_body({0.5f, 0.5f, 0.5f}, {0.1f, 3.0f, 0.1f}),
        physics_test_nan_body(),
    };
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc(kUnitGrid, 2, 1, 1), &mem.allocator, 4);
    // Body 1 lies wholly outside and body 2 reaches past both y bounds, from -2.5 to 3.5, which
    // makes 2. The NaN body is not counted, and without lane checks the count stays 0.
    EXPECT_EQ(layer.outside_count, QV_LANE_CHECKS ? 2 : 0);
}

TEST(CollisionLayerBuild, At254CellsItBuilds) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = physics_test_random_boxes(600, 3, 0.0f, 254.0f);
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{0, 0, 0}, {254, 254, 254}}, 254, 1, 1), &mem.allocator,
                       16);
    // 254 cells are the most that fit: they need 255 sorted buckets, which equals the limit of 255
    // task deps. One more cell would need 256.
    EXPECT_EQ(layer.bucket_count, 256);
    i32 total = 0;
    for (i32 b = 0; b < layer.bucket_count; ++b) total += layer.bucket_len[b];
    // The lengths add up to the input size, so no body is dropped or placed twice.
    EXPECT_EQ(total, 600);
    for (i32 b = 0; b < 255; ++b) check_tree(layer, b);
}

TEST(CollisionLayerBuildDeathTest, At255CellsItStops) {
    // The threadsafe style runs the death test in a freshly started process. A plain fork from a
    // process that has started lane threads could hang on a lock one of them held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = physics_test_random_boxes(10, 3, 0.0f, 255.0f);
    EXPECT_DEATH(
        {
            CollisionLayer layer;
            physics_test_build(&layer, bodies, physics_test_desc({{0, 0, 0}, {255, 1, 1}}, 255, 1, 1),
                               &mem.allocator, 2);
        },
        "assert triggered: collision_layer_build: 256 buckets, a task takes at most 255 deps");
}

TEST(CollisionLayerBuildDeathTest, NegativeCellCountStops) {
    const CollisionLayerDesc desc = physics_test_desc(kUnitGrid, 2, -1, 1);
    // The expected text is a regular expression, so the brackets around the axis number are
    // escaped.
    EXPECT_DEATH(collision_layer_desc_defaults(&desc), "assert triggered: collision_layer_alloc: cells\\[1\\] is -1");
    // Zero is not an error like -1 but means one cell on that axis; the 3 passes through
    // unchanged, and the result is a new desc.
    const CollisionLayerDesc zero = physics_test_desc(kUnitGrid, 0, 0, 3);
    const CollisionLayerDesc d = collision_layer_desc_defaults(&zero);
    EXPECT_EQ(d.cells[0], 1);
    EXPECT_EQ(d.cells[1], 1);
    EXPECT_EQ(d.cells[2], 3);
}
