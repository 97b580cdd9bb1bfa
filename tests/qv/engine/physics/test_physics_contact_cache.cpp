/*
 * Checks how a contact cache carries points, impulses, anchors and colours of body pairs from one
 * step to the next. Storing a known pair rewrites its entry in place, while a new pair waits in a
 * run belonging to the storing lane until commit moves it into the table. Commit also ends the
 * step: entries not stored again stop being found, unless they are asleep or a carry function
 * keeps them. The tests therefore follow the order init, store, commit, find, and vary the number
 * of pairs, the lanes and the allocator.
 */
#include <gtest/gtest.h>

#include "qv/src/engine/physics/physics_contact_cache.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

CachedContactPoint point(u16 feature, f32 impulse) {
    CachedContactPoint p = {};
    p.feature = feature;
    p.normal_impulse = impulse;
    return p;
}

// Stores a pair with a single point, no anchors and colour 3, the colour a later lookup checks
// for.
void store_one(ContactCache* c, u64 a, u64 b, f32 impulse = 1.0f) {
    const CachedContactPoint p = point(1, impulse);
    physics_contact_cache_store(c, a, b, &p, 1, nullptr, 3);
}

TEST(PhysicsContactCache, SizesOnFourLanesAndGrowthPastTheExpectedPairs) {
    PhysicsTestArena arena;
    ContactCache cache;
    run_lanes(4, [&](u32 lane) {
        // The cache is shared, so one lane initialises it, yet it is sized for all four lanes that
        // are running.
        if (lane == 0) physics_contact_cache_init(&cache, &arena.allocator, 256);
    });
    EXPECT_EQ(cache.table.slot_count, 512u);
    EXPECT_EQ(cache.table.entry_capacity, 256u);
    EXPECT_EQ(cache.table.lane_count, 4u);
    EXPECT_EQ(cache.table.pending_capacity, 128u);
    EXPECT_EQ(cache.frame, 2u);
    EXPECT_FLOAT_EQ(cache.reuse_tolerance, 0.05f);
    TestLaneScope lane;
    for (u64 k = 0; k < 256; ++k) store_one(&cache, k, 1000 + k);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // 256 pairs fill the entry capacity exactly, and that does not yet make the table grow.
    EXPECT_EQ(cache.table.slot_count, 512u);
    for (u64 k = 0; k < 256; ++k) store_one(&cache, k, 1000 + k);  // in place
    store_one(&cache, 999, 998);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // The repeated stores added no entries, so the count is 256 + 1 and not 513. That one extra
    // pair passes the capacity, and both the slots and the entries double.
    EXPECT_EQ(physics_contact_cache_count(&cache), 257u);
    EXPECT_EQ(cache.table.slot_count, 1024u);
    EXPECT_EQ(cache.table.entry_capacity, 512u);
}

TEST(PhysicsContactCache, AFullPendingRunGrowsSoEveryNewPairIsFoundNextStep) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &arena.allocator, 0);
    // A pending run starts with room for 128 pairs, so the last of these 129 stores is the one
    // that forces it to grow.
    for (u64 k = 0; k < 129; ++k) store_one(&cache, k, k + 1);
    EXPECT_EQ(cache.table.dropped, 0u);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    for (u64 k = 0; k < 129; ++k) {
        ContactCacheEntry* e = physics_contact_cache_find(&cache, k, k + 1);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->colour, 3);
    }
}

TEST(PhysicsContactCache, LanesStoringManyNewPairsAtOnceLoseNone) {
    PhysicsTestArena arena;
    ContactCache cache;
    run_lanes(4, [&](u32 lane) {
        if (lane == 0) physics_contact_cache_init(&cache, &arena.allocator, 64);
        // The barriers separate the phases: no lane stores before the cache exists, and the commit
        // starts only after every lane has finished storing.
        lane_sync_current();
        // The multiple of 1000 keeps the key ranges of the lanes apart (0 to 299, 1000 to 1299 and
        // so on), which makes 4 * 300 = 1200 different pairs.
        for (u64 k = 0; k < 300; ++k) store_one(&cache, lane * 1000 + k, 5);  // past the 128 of each run
        lane_sync_current();
        if (lane == 0) physics_contact_cache_commit(&cache, nullptr, nullptr);
        lane_sync_current();
    });
    EXPECT_EQ(cache.table.dropped, 0u);
    EXPECT_EQ(physics_contact_cache_count(&cache), 1200u);
    TestLaneScope lane;
    for (u64 l = 0; l < 4; ++l)
        for (u64 k = 0; k < 300; ++k) ASSERT_NE(physics_contact_cache_find(&cache, l * 1000 + k, 5), nullptr);
}

void* failing_alloc(void*, u64, u64, b32) { return nullptr; }

TEST(PhysicsContactCache, AStoreIsDroppedOnlyWhenItsRunCannotGrow) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &arena.allocator, 0);
    // Replaced after init, so the first run of 128 exists and only its growth fails. The 129th
    // store, key 128, is the one lost.
    cache.table.allocator.alloc = failing_alloc;
    for (u64 k = 0; k < 129; ++k) store_one(&cache, k, 1);
    EXPECT_EQ(cache.table.dropped, 1u);
    // The working allocator is put back before the commit, so the only loss is the one from the
    // store above.
    cache.table.allocator = arena.allocator;
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // The counter covers a single step, and commit resets it.
    EXPECT_EQ(cache.table.dropped, 0u);
    EXPECT_NE(physics_contact_cache_find(&cache, 127, 1), nullptr);
    EXPECT_EQ(physics_contact_cache_find(&cache, 128, 1), nullptr);
}

TEST(PhysicsContactCache, EntriesLiveOneStepAndStaleOnesAreCompacted) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &arena.allocator, 64);
    // Step N writes 100 pairs; step N+1 rewrites only the first 20.
    for (u64 k = 0; k < 100; ++k) store_one(&cache, k, 500);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    EXPECT_NE(physics_contact_cache_find(&cache, 50, 500), nullptr);
    EXPECT_EQ(physics_contact_cache_find(&cache, 500, 50), nullptr);  // (b, a) is another pair
    for (u64 k = 0; k < 20; ++k) store_one(&cache, k, 500, 2.0f);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    EXPECT_EQ(physics_contact_cache_count(&cache), 20u);  // 80 of 100 stale: compacted
    EXPECT_EQ(physics_contact_cache_find(&cache, 50, 500), nullptr);
    ContactCacheEntry* e = physics_contact_cache_find(&cache, 5, 500);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->points[0].normal_impulse, 2.0f);
    // 64 entries of which all are stale are never compacted.
    physics_contact_cache_clear(&cache);
    for (u64 k = 0; k < 64; ++k) store_one(&cache, k, 7);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // Nothing was stored since the last commit, so this one makes all 64 entries stale. They still
    // count but are no longer found, so the count is not the number of live pairs.
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    EXPECT_EQ(physics_contact_cache_count(&cache), 64u);
    EXPECT_EQ(physics_contact_cache_find(&cache, 3, 7), nullptr);
}

TEST(PhysicsContactCache, PointsAnchorsAndClear) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &arena.allocator, 16);
    CachedContactPoint pts[10];
    for (i32 i = 0; i < 10; ++i) pts[i] = point((u16)i, (f32)i);
    ContactAnchors anchors = {};
    anchors.point_count = 2;
    anchors.normal = {0, 1, 0};
    physics_contact_cache_store(&cache, 1, 2, pts, 10, &anchors, 4);
    physics_contact_cache_store(&cache, 3, 4, pts, 1, nullptr, 4);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    ContactCacheEntry* e = physics_contact_cache_find(&cache, 1, 2);
    ASSERT_NE(e, nullptr);
    // An entry holds eight points. Of the ten given, the first eight are kept and the rest are
    // left out.
    EXPECT_EQ(e->point_count, 8);
    EXPECT_EQ(e->points[7].feature, 7);
    // A new pair stored without anchors gets an anchor count of zero, which marks it as having
    // none.
    EXPECT_EQ(physics_contact_cache_find(&cache, 3, 4)->anchors.point_count, 0);
    physics_contact_cache_store(&cache, 1, 2, pts, 2, nullptr, 5);  // in place, anchors kept
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // The entry is looked up again because a commit can grow or compact the table, so a pointer
    // from before it should not be relied on.
    e = physics_contact_cache_find(&cache, 1, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->anchors.point_count, 2);
    EXPECT_EQ(e->colour, 5);
    physics_contact_cache_clear(&cache);
    EXPECT_EQ(cache.frame, 2u);
    EXPECT_EQ(physics_contact_cache_find(&cache, 1, 2), nullptr);
}

// Looks at the first key alone, so of the pairs below it accepts (1, 100) and (2, 100) and refuses
// (20, 100).
i32 key_is_small(u64 a, u64, void*) { return a < 10; }
i32 never(u64, u64, void*) { return 0; }

TEST(PhysicsContactCache, SleepingMarksKeepWakeAndForget) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &arena.allocator, 16);
    store_one(&cache, 1, 100);
    store_one(&cache, 20, 100);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    physics_contact_cache_mark_asleep(&cache, key_is_small, nullptr);
    for (i32 i = 0; i < 3; ++i) physics_contact_cache_commit(&cache, nullptr, nullptr);
    EXPECT_NE(physics_contact_cache_find(&cache, 1, 100), nullptr);  // asleep: found whatever its frame
    EXPECT_EQ(physics_contact_cache_find(&cache, 20, 100), nullptr);
    // Body 100 is the second key of the pair, so waking matches a body on either side.
    physics_contact_cache_wake_body(&cache, 100);
    EXPECT_EQ(physics_contact_cache_find(&cache, 1, 100), nullptr);  // woken: current frame, not yet found
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    EXPECT_NE(physics_contact_cache_find(&cache, 1, 100), nullptr);
    physics_contact_cache_mark_asleep(&cache, key_is_small, nullptr);
    // The entry could be found by its frame just before. Refusing it here therefore does more than
    // remove the sleeping mark: the pair is no longer found at all.
    physics_contact_cache_check_asleep(&cache, never, nullptr);
    EXPECT_EQ(physics_contact_cache_find(&cache, 1, 100), nullptr);
    // The carry function keeps last step's entries alive through a commit.
    store_one(&cache, 2, 100);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // Without the carry function this second commit would make the pair stale, since it was not
    // stored again.
    physics_contact_cache_commit(&cache, key_is_small, nullptr);
    EXPECT_NE(physics_contact_cache_find(&cache, 2, 100), nullptr);
    physics_contact_cache_forget_body(&cache, 2);
    EXPECT_EQ(physics_contact_cache_find(&cache, 2, 100), nullptr);
}

TEST(PhysicsContactCache, KeyHashIsFnv1a64OfBothKeysLowByteFirst) {
    ContactCacheEntry probe;
    physics_contact_cache_probe_init(&probe, 0, 0);
    u64 h = 0xcbf29ce484222325ull;
    // Two 8-byte keys give 16 bytes. With both keys zero each xor changes nothing, so the expected
    // value is the FNV offset basis multiplied 16 times by the FNV prime, wrapping at 64 bits.
    for (i32 i = 0; i < 16; ++i) h = (h ^ 0) * 0x100000001b3ull;
    EXPECT_EQ(physics_contact_cache_key_hash(&probe), h);
    physics_contact_cache_probe_init(&probe, 1, 0);
    EXPECT_NE(physics_contact_cache_key_hash(&probe), h);
}

}  // namespace
