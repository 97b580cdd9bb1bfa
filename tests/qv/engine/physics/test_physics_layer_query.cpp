/*
 * Checks box queries and pair searches on collision layers against brute-force scans over the same
 * bodies. Callbacks collect hits into Hits and pairs into PairRec lists; these are sorted or
 * turned into sets where report order does not matter, and compared with what overlap and
 * physics_filter_test give for each combination. Pair tests also check the task number of each
 * pair, which tells which two buckets were compared. The lane tests share one claim counter
 * between passes and give each pass a new number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/lib/lane_claim.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

const u64 kQueryAll = 0;  // category 0 and mask 0: packed to category 1, every mask bit

// The two lists run in parallel: entry k of each belongs to the same hit.
struct Hits {
    std::vector<i32> indices;
    std::vector<i32> slots;
};

// Records each hit as it comes, ignoring the filter and exclusion arguments. Returning 1 does not
// end the query, as the tests expect many hits from one call.
i32 collect_hit(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    Hits* h = (Hits*)user;
    h->indices.push_back(hit->source_index);
    h->slots.push_back(hit->slot);
    return 1;
}

// Both operators use all five fields, so sorted lists are equal only if buckets and task numbers
// agree as well as the bodies. A field added here belongs in both.
struct PairRec {
    i32 a, b, bucket_a, bucket_b, task;
    bool operator<(const PairRec& o) const {
        return std::tie(a, b, bucket_a, bucket_b, task) < std::tie(o.a, o.b, o.bucket_a, o.bucket_b, o.task);
    }
    bool operator==(const PairRec& o) const {
        return std::tie(a, b, bucket_a, bucket_b, task) == std::tie(o.a, o.b, o.bucket_a, o.bucket_b, o.task);
    }
};

i32 collect_pair(const CollisionLayerPair* p, void* user) {
    std::vector<PairRec>* out = (std::vector<PairRec>*)user;
    out->push_back(PairRec{p->index_a, p->index_b, p->bucket_a, p->bucket_b, p->task});
    return 1;
}

// Computes the box straight from the collider and pose, so the expected results do not depend on
// anything stored in a layer.
aabb box_of(const ColliderBody& b) {
    aabb box;
    collider_compute_aabb(&box, &b.collider, b.pos, b.rot, b.scale);
    return box;
}

// Uses <= throughout, so boxes that only touch overlap. Each of the twelve coordinates takes part
// in one comparison, and a comparison with NaN is false, so a box with a NaN anywhere overlaps
// nothing.
bool overlap(const aabb& a, const aabb& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Puts the smaller index first, so (3, 0) and (0, 3) become one entry. Duplicates vanish in the
// set, which is why a caller that cares about them compares its size with the list's.
std::set<std::pair<i32, i32>> unordered(const std::vector<PairRec>& v) {
    std::set<std::pair<i32, i32>> s;
    for (const PairRec& p : v) s.insert({std::min(p.a, p.b), std::max(p.a, p.b)});
    return s;
}

// Brute-force overlapping pairs of one body set that pass the filter rule.
std::set<std::pair<i32, i32>> brute_pairs(const std::vector<ColliderBody>& bodies) {
    std::set<std::pair<i32, i32>> s;
    for (size_t i = 0; i < bodies.size(); ++i)
        for (size_t j = i + 1; j < bodies.size(); ++j)
            if (overlap(box_of(bodies[i]), box_of(bodies[j])) && physics_filter_test(&bodies[i].filter, &bodies[j].filter))
                s.insert({(i32)i, (i32)j});
    return s;
}

// Splits space at x = 0 and z = 0 into four columns. The cell index is x * 2 + z, bucket 4 takes
// the straddlers and bucket 5 the NaN boxes.
const CollisionLayerDesc kFourCells = {{{-32, -32, -32}, {32, 32, 32}}, {2, 1, 2}};

std::vector<ColliderBody> filtered_boxes(u32 n, u32 seed) {
    // The range is wider than the grid's 32 on each side, so clamped bodies can occur too.
    std::vector<ColliderBody> bodies = physics_test_random_boxes(n, seed, -36.0f, 36.0f);
    for (size_t k = 0; k < bodies.size(); k += 7) bodies[k].filter = {2, 2, 0};
    // Groups are set after the filters because the line above writes group 0. Body 98 is hit by
    // both loops and ends as {2, 2, 4}; body 28 ends as {2, 2, -4}.
    for (size_t k = 3; k < bodies.size(); k += 19) bodies[k].filter.group = 4;
    for (size_t k = 5; k < bodies.size(); k += 23) bodies[k].filter.group = -4;
    // NaN bodies go in last and replace whatever was set before. Body 112 is a multiple of 7 but
    // loses its filter that way.
    for (size_t k = 11; k < bodies.size(); k += 101) bodies[k] = physics_test_nan_body();
    return bodies;
}

}  // namespace

TEST(CollisionLayerQuery, BoxQueriesMatchABruteForceScan) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = filtered_boxes(3000, 11);
    // The one-cell grid puts every valid body in a single bucket, while the four-cell grid also
    // makes the query choose buckets. Both must give the same answer.
    for (const CollisionLayerDesc& desc : {kFourCells, physics_test_desc({{-32, -32, -32}, {32, 32, 32}}, 1, 1, 1)}) {
        CollisionLayer layer;
        physics_test_build(&layer, bodies, desc, &mem.allocator, 4);
        u32 s = 99;
        for (i32 q = 0; q < 300; ++q) {
            // Unsigned wraparound is defined, so the sequence is the same in each run. Each
            // coordinate is a whole number from 0 to 7999 divided by 100, less 40, which gives -40
            // to 39.99 and so includes points outside the grid.
            s = s * 1664525u + 1013904223u;
            const f32 x = (f32)(s % 8000) / 100.0f - 40.0f;
            const f32 y = (f32)((s >> 8) % 8000) / 100.0f - 40.0f;
            const f32 z = (f32)((s >> 16) % 8000) / 100.0f - 40.0f;
            // Every tenth query is 40 wide, more than one cell's 32 on x and z, so it has to visit
            // several buckets.
            const f32 r = (q % 10 == 0) ? 20.0f : 2.0f;
            const aabb query = {{x - r, y - r, z - r}, {x + r, y + r, z + r}};
            const u64 filter = (q % 3 == 0) ? (((u64)2 << 32) | 2u) : kQueryAll;  // category 2, mask 2
            Hits hits;
            collision_layer_query_aabb(&query, &layer, filter, nullptr, collect_hit, &hits);
            std::vector<i32> expected;
            for (size_t i = 0; i < bodies.size(); ++i) {
                const PhysicsFilter qf = {(u32)filter, (u32)(filter >> 32), 0};
                PhysicsFilter bf = bodies[i].filter;
                bf.group = 0;  // queries have no group
                if (overlap(query, box_of(bodies[i])) && physics_filter_test(&qf, &bf)) expected.push_back((i32)i);
            }
            // Hits arrive in bucket and tree order, so they are sorted first. Comparing lists and
            // not sets also catches a body reported twice.
            std::vector<i32> got = hits.indices;
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, expected) << "query " << q;
            // The slot and the index passed to the callback must name the same body.
            for (size_t k = 0; k < hits.slots.size(); ++k)
                EXPECT_EQ(layer.source_index[hits.slots[k]], hits.indices[k]);
        }
    }
}

TEST(CollisionLayerQuery, NaNBoxesAreNeverReported) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {physics_test_box_body({0, 0, 0}, {1, 1, 1}), physics_test_nan_body()};
    CollisionLayer layer;
    physics_test_build(&layer, bodies, kFourCells, &mem.allocator, 1);
    Hits hits;
    // One NaN coordinate is enough to make the query match nothing, even though body 0 reaches
    // into the rest of its range.
    const aabb nan_query = {{NAN, 0, 0}, {1, 1, 1}};
    collision_layer_overlap(&nan_query, &layer, kQueryAll, collect_hit, &hits);
    EXPECT_TRUE(hits.indices.empty());
    // This box covers all of space, so body 1 is missing only because its own box is NaN. Hits was
    // still empty, so it now holds this query's result alone.
    const aabb all = {{-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}};
    collision_layer_overlap(&all, &layer, kQueryAll, collect_hit, &hits);
    EXPECT_EQ(hits.indices, std::vector<i32>{0});
    std::vector<PairRec> pairs;
    // With one valid body there is no partner, and the NaN body must not become one.
    collision_layer_pairs(&layer, collect_pair, &pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST(CollisionLayerQuery, TouchingBoxesOverlap) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {
        physics_test_box_body({2, 0, 0}, {1, 1, 1}),   // min.x 1 = the query's max.x
        physics_test_box_body({-2, 0, 0}, {1, 1, 1}),  // max.x -1 = the query's min.x
        physics_test_box_body({0, 2, 0}, {1, 1, 1}),   // min.y 1 = the query's max.y
        physics_test_box_body({4, 0, 0}, {1, 1, 1}),   // shares a face with body 0
        physics_test_box_body({0, 0, 2.01f}, {1, 1, 1}),
    };
    CollisionLayer layer;
    for (const CollisionLayerDesc& desc : {kFourCells, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 1, 1, 1)}) {
        physics_test_build(&layer, bodies, desc, &mem.allocator, 1);
        Hits hits;
        // The last body starts at z = 1.01 and misses this box by 0.01, while the first three
        // share exactly one plane with it.
        const aabb query = {{-1, -1, -1}, {1, 1, 1}};
        collision_layer_overlap(&query, &layer, kQueryAll, collect_hit, &hits);
        std::sort(hits.indices.begin(), hits.indices.end());
        EXPECT_EQ(hits.indices, (std::vector<i32>{0, 1, 2}));
        std::vector<PairRec> pairs;
        collision_layer_pairs(&layer, collect_pair, &pairs);
        EXPECT_EQ(unordered(pairs), brute_pairs(bodies));
        // Body 0 ends at x = 3 where body 3 starts, so the closed comparison must hold between
        // bodies as well as for queries.
        EXPECT_EQ(unordered(pairs).count({0, 3}), 1u);
    }
}

TEST(CollisionLayerQuery, ExclusionHidesOneBodyOfOneLayer) {
    PhysicsTestArena mem;
    std::vector<ColliderBody> bodies;
    for (i32 k = 0; k < 10; ++k) bodies.push_back(physics_test_box_body({(f32)k * 0.1f, 0, 0}, {1, 1, 1}));
    CollisionLayer l, other;
    physics_test_build(&l, bodies, kFourCells, &mem.allocator, 1);
    physics_test_build(&other, bodies, kFourCells, &mem.allocator, 1);
    // The exclusion names a layer and a body. Body 7 disappears from queries on l, but the same
    // index in other is still reported.
    const CollisionLayerExclusion ex = {&l, 7};
    const aabb query = {{-1, -1, -1}, {1, 1, 1}};
    Hits in_l, in_other;
    collision_layer_query_aabb(&query, &l, kQueryAll, &ex, collect_hit, &in_l);
    collision_layer_query_aabb(&query, &other, kQueryAll, &ex, collect_hit, &in_other);
    std::sort(in_l.indices.begin(), in_l.indices.end());
    std::sort(in_other.indices.begin(), in_other.indices.end());
    EXPECT_EQ(in_l.indices, (std::vector<i32>{0, 1, 2, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(in_other.indices.size(), 10u);
    // The report applies the filter both ways: mask of the body against the query's category, and back.
    bodies[2].filter = {8, 1, 0};
    physics_test_build(&l, bodies, kFourCells, &mem.allocator, 1);
    Hits h;
    // The sort decides which slot a body gets, so the slot of body 2 is looked up through
    // source_index.
    for (i32 slot = 0; slot < l.body_count; ++slot)
        if (l.source_index[slot] == 2) {
            // Body 2 has category 8 and mask 1. A query of category 1 and mask 8 passes both ways.
            // Mask 1 in the next call does not take category 8, and category 2 in the last is not
            // in the body's mask, so one hit remains.
            collision_layer_report(&l, slot, physics_filter_pack(1, 8), nullptr, collect_hit, &h);
            collision_layer_report(&l, slot, physics_filter_pack(1, 1), nullptr, collect_hit, &h);
            collision_layer_report(&l, slot, physics_filter_pack(2, 8), nullptr, collect_hit, &h);
        }
    EXPECT_EQ(h.indices, std::vector<i32>{2});
}

TEST(CollisionLayerPairs, TaskNumbersOfAFourCellLayer) {
    PhysicsTestArena mem;
    std::vector<ColliderBody> bodies = filtered_boxes(2000, 5);
    // These two boxes contain the origin and so land in bucket 4, which makes sure that task 4 has
    // a pair to report.
    bodies.push_back(physics_test_box_body({0, 0, 0}, {1, 1, 1}));  // two straddlers that touch
    bodies.push_back(physics_test_box_body({0.5f, 0, 0}, {1, 1, 1}));
    CollisionLayer layer;
    physics_test_build(&layer, bodies, kFourCells, &mem.allocator, 4);
    ASSERT_EQ(layer.cell_count, 4);
    std::vector<PairRec> pairs;
    collision_layer_pairs(&layer, collect_pair, &pairs);
    std::set<i32> tasks;
    for (const PairRec& p : pairs) {
        tasks.insert(p.task);
        // Tasks 0 to 4 compare a bucket with itself; tasks 5 to 8 compare cell task - 5 with the
        // straddlers, so task 7 is cell 2 against bucket 4. No task joins two cells: boxes that
        // share a point and each fit one cell are in the same cell.
        if (p.task <= 4) {
            EXPECT_EQ(p.bucket_a, p.task);
            EXPECT_EQ(p.bucket_b, p.task);
        } else {
            EXPECT_EQ(p.bucket_a, p.task - 5);
            EXPECT_EQ(p.bucket_b, 4);
        }
    }
    EXPECT_EQ(tasks, (std::set<i32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The set drops repeats, so equal sizes mean that no pair came twice, in either order.
    EXPECT_EQ(unordered(pairs).size(), pairs.size());  // each pair once
    EXPECT_EQ(unordered(pairs), brute_pairs(bodies));
}

TEST(CollisionLayerPairs, GroupsDecideBeforeMasks) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> bodies = {
        physics_test_box_body({0, 0, 0}, {1, 1, 1}, {2, 2, 5}),
        physics_test_box_body({0.5f, 0, 0}, {1, 1, 1}, {4, 4, 5}),   // same positive group: touches
        physics_test_box_body({0, 0.5f, 0}, {1, 1, 1}, {1, ~0u, -5}),
        physics_test_box_body({0, 0, 0.5f}, {1, 1, 1}, {1, ~0u, -5}),  // same negative group: never
        physics_test_box_body({0.2f, 0.2f, 0}, {1, 1, 1}, {0, 0, 0}),
    };
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 1, 1, 1), &mem.allocator, 1);
    std::vector<PairRec> pairs;
    collision_layer_pairs(&layer, collect_pair, &pairs);
    const std::set<std::pair<i32, i32>> got = unordered(pairs);
    // Masks 2 and 4 would keep these two apart, but the shared group 5 wins. The next check is the
    // reverse: full masks do not help two bodies of group -5.
    EXPECT_EQ(got.count({0, 1}), 1u);
    EXPECT_EQ(got.count({2, 3}), 0u);
    EXPECT_EQ(got, brute_pairs(bodies));
    // A bucket of one body yields nothing.
    const std::vector<ColliderBody> one = {bodies[0]};
    physics_test_build(&layer, one, kFourCells, &mem.allocator, 1);
    pairs.clear();
    // The body sits at the origin and so in bucket 4. The other four buckets are empty, which
    // covers lengths 0 and 1.
    for (i32 b = 0; b < 5; ++b) collision_layer_bucket_pairs_task(&layer, b, collect_pair, &pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST(CollisionLayerPairs, BetweenTwoLayersOnOneGrid) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> a = filtered_boxes(800, 21), b = filtered_boxes(700, 22);
    CollisionLayer la, lb;
    // Both layers use one desc, so a bucket number means the same region in each and the tasks can
    // match buckets by number.
    physics_test_build(&la, a, kFourCells, &mem.allocator, 4);
    physics_test_build(&lb, b, kFourCells, &mem.allocator, 4);
    std::vector<PairRec> pairs;
    collision_layer_pairs_between(&la, &lb, collect_pair, &pairs);
    std::set<std::pair<i32, i32>> got, expected;
    for (const PairRec& p : pairs) {
        // The first index belongs to layer A and the second to layer B, so (1, 2) and (2, 1) are
        // different pairs and are not put in order. A failed insert means the pair was reported
        // before.
        EXPECT_TRUE(got.insert({p.a, p.b}).second) << p.a << " " << p.b;
        // With four cells there are 13 tasks: 0 to 4 compare equal buckets, 5 to 8 A's straddlers
        // with cell task - 5 of B, and 9 to 12 cell task - 9 of A with B's straddlers. Task 11 is
        // thus cell 2 of A against bucket 4 of B.
        if (p.task <= 4) {
            EXPECT_EQ(p.bucket_a, p.task);
            EXPECT_EQ(p.bucket_b, p.task);
        } else if (p.task <= 8) {
            EXPECT_EQ(p.bucket_a, 4);
            EXPECT_EQ(p.bucket_b, p.task - 5);
        } else {
            EXPECT_LE(p.task, 12);
            EXPECT_EQ(p.bucket_a, p.task - 9);
            EXPECT_EQ(p.bucket_b, 4);
        }
    }
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            if (overlap(box_of(a[i]), box_of(b[j])) && physics_filter_test(&a[i].filter, &b[j].filter))
                expected.insert({(i32)i, (i32)j});
    EXPECT_EQ(got, expected);
}

TEST(CollisionLayerPairs, AgainstAOneCellLayer) {
    struct Case {
        i32 bucket, cells, task;
    };
    // With four cells the numbers start at 9, where cell 0 against B's straddlers sits in the
    // two-layer numbering. Bucket 4 has no number of its own and shares 12 with cell 3.
    for (const Case& c : {Case{0, 1, 2}, Case{0, 4, 9}, Case{2, 4, 11}, Case{3, 4, 12}, Case{4, 4, 12}})
        EXPECT_EQ(collision_layer_pair_task_index(c.bucket, c.cells), c.task) << c.bucket << "/" << c.cells;

    PhysicsTestArena mem;
    const std::vector<ColliderBody> a = filtered_boxes(900, 31), b = filtered_boxes(300, 32);
    CollisionLayer la, lb;
    physics_test_build(&la, a, kFourCells, &mem.allocator, 4);
    // This grid has other bounds than A's. That is allowed because all valid bodies of a one-cell
    // layer are in bucket 0, so no bucket numbers need to line up.
    physics_test_build(&lb, b, physics_test_desc({{-40, -40, -40}, {40, 40, 40}}, 1, 1, 1), &mem.allocator, 4);
    // Both callbacks get the same user pointer, so one struct carries the pairs and the record of
    // which bodies skip was asked about.
    struct Ctx {
        std::vector<PairRec> pairs;
        std::set<i32> skipped_asked;
    } ctx;
    auto skip = [](i32 index, void* user) -> i32 {
        ((Ctx*)user)->skipped_asked.insert(index);
        // A nonzero result leaves the body of A out of the search, so bodies 0, 4, 8 and so on
        // must have no pairs. The expected set below applies the same rule.
        return index % 4 == 0;
    };
    collision_layer_pairs_with_single(&la, &lb, skip, [](const CollisionLayerPair* p, void* user) -> i32 {
        return collect_pair(p, &((Ctx*)user)->pairs);
    }, &ctx);
    std::set<std::pair<i32, i32>> got, expected;
    for (const PairRec& p : ctx.pairs) {
        EXPECT_TRUE(got.insert({p.a, p.b}).second);
        EXPECT_EQ(p.bucket_b, 0);
        EXPECT_EQ(p.task, collision_layer_pair_task_index(p.bucket_a, 4));
    }
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            if (i % 4 != 0 && overlap(box_of(a[i]), box_of(b[j])) && physics_filter_test(&a[i].filter, &b[j].filter))
                expected.insert({(i32)i, (i32)j});
    EXPECT_EQ(got, expected);
    // Nine of the 900 bodies are NaN, which leaves 891 to ask about. The set counts a body once
    // however often it is asked.
    EXPECT_GT(ctx.skipped_asked.size(), 800u);  // every valid body of A was offered to skip

    // An empty one-cell layer: nothing happens, skip is never asked.
    CollisionLayer empty;
    physics_test_build(&empty, {}, physics_test_desc({{-40, -40, -40}, {40, 40, 40}}, 1, 1, 1), &mem.allocator, 1);
    Ctx none;
    collision_layer_pairs_with_single(&la, &empty, skip, [](const CollisionLayerPair*, void*) -> i32 { return 1; },
                                      &none);
    EXPECT_TRUE(none.skipped_asked.empty());
}

TEST(CollisionLayerPairs, StraddlingPairsSplitAcrossLanes) {
    PhysicsTestArena mem;
    std::vector<ColliderBody> bodies = filtered_boxes(1500, 41);
    // A position at z = 0 puts the box across the split between z cells, so many bodies end up in
    // the straddling bucket and there is work to divide.
    for (size_t k = 0; k < bodies.size(); k += 3) bodies[k].pos = {0.1f * (f32)(k % 50), 1.0f, 0.0f};  // on edges
    CollisionLayer layer;
    physics_test_build(&layer, bodies, kFourCells, &mem.allocator, 4);
    std::vector<PairRec> reference;
    collision_layer_straddle_pairs(&layer, collect_pair, &reference);
    std::sort(reference.begin(), reference.end());
    // Without this check, empty results would match each other and the test would prove nothing.
    ASSERT_FALSE(reference.empty());
    u64 counter = 0;
    u32 pass = 0;
    for (u32 lanes : {1u, 4u, 16u}) {
        // The counter is not reset between lane counts, so each round needs a new number. It is
        // raised before the lanes start, so all of them see the same value.
        ++pass;
        std::mutex m;
        std::vector<PairRec> all;
        run_lanes(lanes, [&](u32) {
            ThreadContext* ctx = tctx_get();
            // Each lane collects into its own list, so the callback needs no lock; the mutex
            // guards only the merge.
            std::vector<PairRec> mine;
            collision_layer_straddle_pairs_lanes(&layer, ctx->lane, ctx->lane_count, &counter, pass, collect_pair,
                                                 &mine);
            std::lock_guard<std::mutex> g(m);
            all.insert(all.end(), mine.begin(), mine.end());
        });
        // Which lane finds a pair, and when its list is merged, varies from run to run. Sorting
        // removes that, while a lost or repeated pair would still show.
        std::sort(all.begin(), all.end());
        EXPECT_TRUE(all == reference) << lanes << " lanes";
    }
}

TEST(CollisionLayerPairs, EachTaskYieldsTheSamePairsOnAnyLaneCount) {
    const std::vector<ColliderBody> bodies = filtered_boxes(3000, 51);
    std::vector<std::vector<PairRec>> reference;
    u64 counter = 0;
    u32 pass = 0;
    for (u32 lanes : {1u, 4u, 16u}) {
        PhysicsTestArena mem;
        CollisionLayer layer;
        physics_test_build(&layer, bodies, kFourCells, &mem.allocator, lanes);
        const i32 c = layer.cell_count;
        // One list for each task: c + 1 buckets against themselves and c cells against the
        // straddlers, 9 for four cells.
        std::vector<std::vector<PairRec>> per_task((size_t)(2 * c + 1));
        ++pass;
        run_lanes(lanes, [&](u32) {
            // The claim is local to the lane and the counter is shared. A task goes to one lane,
            // which alone writes per_task[t], so no lock is needed.
            LaneClaim claim;
            lane_claim_begin(&claim, &counter, pass, (u32)per_task.size(), 1);
            LaneRange r;
            while (lane_claim_next(&claim, &r))
                for (u32 t = r.min; t < r.max; ++t) {
                    // Tasks up to c take bucket t on its own. Above that, t - c - 1 gives the
                    // cell: with c = 4, task 5 is cell 0 and task 8 is cell 3.
                    if ((i32)t <= c) collision_layer_bucket_pairs_task(&layer, (i32)t, collect_pair, &per_task[t]);
                    else collision_layer_cross_pairs(&layer, (i32)t - c - 1, &layer, c, (i32)t, collect_pair,
                                                     &per_task[t]);
                }
        });
        if (reference.empty()) {
            reference = per_task;
            size_t total = 0;
            for (const auto& t : per_task) total += t.size();
            EXPECT_GT(total, 100u);
        } else {
            // The lists are compared unsorted, so the order of pairs within a task must not depend
            // on the lane count either.
            for (size_t t = 0; t < per_task.size(); ++t) EXPECT_TRUE(per_task[t] == reference[t]) << "task " << t;
        }
    }
}

TEST(CollisionLayerPairs, QueryBodyAgainstAOneCellLayer) {
    PhysicsTestArena mem;
    const std::vector<ColliderBody> a = {physics_test_box_body({0, 0, 0}, {1, 1, 1})};
    const std::vector<ColliderBody> b = {physics_test_box_body({1.5f, 0, 0}, {0.5f, 0.5f, 0.5f}),
                                         physics_test_box_body({3, 0, 0}, {0.5f, 0.5f, 0.5f}),
                                         physics_test_box_body({-3, 0, 0}, {2.5f, 0.5f, 0.5f})};
    CollisionLayer la, lb;
    physics_test_build(&la, a, kFourCells, &mem.allocator, 1);
    physics_test_build(&lb, b, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 1, 1, 1), &mem.allocator, 1);
    std::vector<PairRec> pairs;
    // Slot 0 is the only body of A and straddles, hence bucket 4. That bucket and the task number
    // 77 are passed in and must come back unchanged in each pair.
    collision_layer_query_body(&la, 0, &lb, 4, 77, collect_pair, &pairs);
    std::sort(pairs.begin(), pairs.end());
    ASSERT_EQ(pairs.size(), 2u);  // body 2 starts left of A and reaches into it: found by the tree walk
    // A spans x from -1 to 1. Body 0 of B starts at 1 and touches it, body 1 starts at 2.5 and
    // misses, and body 2 runs from -5.5 to -0.5.
    EXPECT_EQ(pairs[0].b, 0);
    EXPECT_EQ(pairs[1].b, 2);
    EXPECT_EQ(pairs[0].bucket_a, 4);
    EXPECT_EQ(pairs[0].bucket_b, 0);
    EXPECT_EQ(pairs[0].task, 77);
}
