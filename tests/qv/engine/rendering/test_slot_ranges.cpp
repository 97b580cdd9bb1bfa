// Slot ranges: first-fit reuse, merging of neighbours, lowering of the top.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/rendering/slot_ranges.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// The destructor body runs before any member is destroyed, so slot_ranges_release still has a live
// arena behind it. A nonzero max_free caps the free list, as CappedFreeListWarnsAndKeepsWorking
// does with 8.
struct Pool {
    TestArena arena;
    SlotRanges p;
    explicit Pool(u32 capacity, u32 max_free = 0) { slot_ranges_init(&p, capacity, max_free, &arena.allocator); }
    ~Pool() { slot_ranges_release(&p); }
    u32 alloc(u32 n) {
        u32 s = 0xFFFFFFFFu;
        EXPECT_TRUE(slot_ranges_alloc(&p, n, &s)) << n;
        return s;
    }
};

TEST(SlotRanges, ThreeRangesFillThePoolAndAFourthFails) {
    Pool pool(30);
    EXPECT_EQ(pool.alloc(10), 0u);
    EXPECT_EQ(pool.alloc(10), 10u);
    EXPECT_EQ(pool.alloc(10), 20u);
    // A failed alloc must leave its output untouched, which the 77 makes visible.
    u32 s = 77;
    EXPECT_FALSE(slot_ranges_alloc(&pool.p, 1, &s));
    EXPECT_EQ(s, 77u);
}

TEST(SlotRanges, FreeingMiddleThenLastLowersTheTop) {
    Pool pool(30);
    pool.alloc(10); pool.alloc(10); pool.alloc(10);
    slot_ranges_free(&pool.p, 10, 10);
    ASSERT_EQ(pool.p.free_count, 1u);
    // The range 20..29 ends at the top, so the top falls to 20; the free entry 10..19 now touches
    // it and is absorbed too, leaving 10.
    slot_ranges_free(&pool.p, 20, 10);
    EXPECT_EQ(pool.p.free_count, 0u);
    EXPECT_EQ(pool.p.top, 10u);
}

// Every order of freeing four ranges merges them back into nothing.
TEST(SlotRanges, FreesMergeInAnyOrder) {
    // The sorted start matters: next_permutation then visits all 24 orders before it returns
    // false.
    std::vector<u32> order = {0, 1, 2, 3};
    do {
        Pool pool(40);
        for (int k = 0; k < 4; ++k) pool.alloc(10);
        for (u32 k : order) {
            slot_ranges_free(&pool.p, k * 10, 10);
            // Entries stay sorted with a live slot between them. The comparison is strict because
            // an end equal to the next start would be two neighbours left unmerged.
            for (u32 e = 0; e + 1 < pool.p.free_count; ++e) {
                EXPECT_LT(pool.p.free_list[e].start + pool.p.free_list[e].count, pool.p.free_list[e + 1].start);
            }
            // An entry that reached the top should have lowered it instead of staying in the list.
            if (pool.p.free_count) {
                const SlotRange& last = pool.p.free_list[pool.p.free_count - 1];
                EXPECT_LT(last.start + last.count, pool.p.top);
            }
        }
        EXPECT_EQ(pool.p.free_count, 0u);
        EXPECT_EQ(pool.p.top, 0u);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(SlotRanges, FirstFitTakesFromTheFreeListAndEmptiesAnEntry) {
    Pool pool(30);
    pool.alloc(10); pool.alloc(5); pool.alloc(15);
    slot_ranges_free(&pool.p, 10, 5);
    ASSERT_EQ(pool.p.free_count, 1u);
    EXPECT_EQ(pool.alloc(5), 10u);
    EXPECT_EQ(pool.p.free_count, 0u);
    // A request larger than every free entry goes to the top, which is full.
    slot_ranges_free(&pool.p, 0, 10);
    u32 s;
    // The one entry holds 10 slots and the top stands at 30 of 30, so 11 fit nowhere.
    EXPECT_FALSE(slot_ranges_alloc(&pool.p, 11, &s));
    // The allocation is cut from the front of 0..9, leaving 4..9.
    EXPECT_EQ(pool.alloc(4), 0u);
    EXPECT_EQ(pool.p.free_list[0].start, 4u);
    EXPECT_EQ(pool.p.free_list[0].count, 6u);
}

// Random allocs and frees against a plain model of which slots are taken.
TEST(SlotRanges, RandomSequenceMatchesAModel) {
    Pool pool(256);
    std::vector<std::pair<u32, u32>> live;
    std::vector<int> taken(256, 0);
    u32 seed = 12345;
    // The fixed seed repeats the same sequence on every run; the shift drops the low bits, which
    // have short periods in such a generator.
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int step = 0; step < 4000; ++step) {
        if (live.empty() || next() % 2) {
            const u32 n = 1 + next() % 24;
            u32 s;
            // A refusal is legal when no gap is wide enough, and the model then stays as it is.
            if (!slot_ranges_alloc(&pool.p, n, &s)) continue;
            ASSERT_LE(s + n, 256u);
            for (u32 k = s; k < s + n; ++k) ASSERT_EQ(taken[k], 0) << "slot " << k << " handed out twice";
            for (u32 k = s; k < s + n; ++k) taken[k] = 1;
            live.push_back({s, n});
        } else {
            const u32 at = next() % (u32)live.size();
            const auto r = live[at];
            live.erase(live.begin() + at);
            for (u32 k = r.first; k < r.first + r.second; ++k) taken[k] = 0;
            slot_ranges_free(&pool.p, r.first, r.second);
        }
        // Slots from the top upward are free without having an entry, so both parts are summed. A
        // slot lost in a merge or split would make the sum fall short of the model.
        u32 free_slots = 256 - pool.p.top;
        for (u32 e = 0; e < pool.p.free_count; ++e) free_slots += pool.p.free_list[e].count;
        ASSERT_EQ(free_slots, (u32)std::count(taken.begin(), taken.end(), 0));
    }
}

// A capped free list that cannot take another entry keeps working and says what it dropped.
TEST(SlotRanges, CappedFreeListWarnsAndKeepsWorking) {
    Pool pool(100, 8);
    for (int k = 0; k < 20; ++k) pool.alloc(5);
    TestLogCapture log;
    // Twenty ranges of 5 fill the pool, and freeing every other one leaves a live neighbour
    // between them, so nothing merges. The first eight frees fill the list; the ninth, 5 slots at
    // 80, is the one the warning names.
    for (u32 k = 0; k < 9; ++k) slot_ranges_free(&pool.p, k * 10, 5);
    EXPECT_EQ(pool.p.free_count, 8u);
    EXPECT_TRUE(log.has(LOG_WARN, "rendering", qv_test_msg(SLOT_RANGES_MSG_FREE_LIST_FULL, 8u, 80u, 5u)));
    EXPECT_EQ(pool.alloc(5), 0u);
}

}  // namespace
