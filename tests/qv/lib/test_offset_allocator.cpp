#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/offset_allocator.h"

namespace {

struct OffsetAllocatorTest : testing::Test {
    Arena* arena = nullptr;
    Allocator al;
    OffsetAllocator oa;
    void SetUp() override {
        arena = arena_create_raw(QV_MB(8), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override { arena_destroy(arena); }
};

u32 report_free(u64 r) { return (u32)r; }
u32 report_largest(u64 r) { return (u32)(r >> 32); }

}  // namespace

TEST_F(OffsetAllocatorTest, AllocatesInOrderAndMergesBackToOneRange) {
    oa_init(&oa, 1000, 16, &al);
    EXPECT_EQ(oa.max_allocs, 18u);
    EXPECT_EQ(report_free(oa_storage_report(&oa)), 1000u);
    EXPECT_EQ(report_largest(oa_storage_report(&oa)), 960u);
    OffsetAllocation a = oa_alloc(&oa, 100);
    OffsetAllocation b = oa_alloc(&oa, 100);
    EXPECT_EQ(oa_offset(a), 0u);
    EXPECT_EQ(oa_offset(b), 100u);
    EXPECT_EQ(oa_allocation_size(&oa, a), 100u);  // the size asked for, not the bin's 104
    EXPECT_EQ(oa_allocation_size(&oa, OA_NO_SPACE), 0u);
    EXPECT_EQ(report_free(oa_storage_report(&oa)), 800u);
    oa_free(&oa, a);
    oa_free(&oa, b);
    // One range again: two pieces would report a smaller largest bin.
    EXPECT_EQ(oa_storage_report(&oa), 1000u | (960ull << 32));
    EXPECT_EQ(oa_offset(oa_alloc(&oa, 960)), 0u);
    EXPECT_EQ(oa_storage_report(&oa), 40u | (40ull << 32));
    EXPECT_EQ(oa_alloc(&oa, 41), OA_NO_SPACE);
    EXPECT_EQ(oa_offset(oa_alloc(&oa, 40)), 960u);
    EXPECT_EQ(oa_storage_report(&oa), 0u);  // nothing free: both halves 0
}

TEST_F(OffsetAllocatorTest, RequestsRoundUpToTheirBin) {
    struct Case {
        u32 size, rounded;
    };
    const Case cases[] = {{0, 0}, {7, 7}, {9, 9}, {15, 15}, {16, 16}, {17, 18}, {19, 20}, {100, 104},
                          {1000, 1024}, {0x80000000u, 0x80000000u}};
    for (const Case& c : cases) EXPECT_EQ(oa_round_size(c.size), c.rounded) << c.size;

    // A lone range of 9 serves 9; a lone 19 is in the bin of 18..19, which a request of 19 skips.
    struct Fit {
        u32 space, request;
        bool fits;
    };
    const Fit fits[] = {{9, 9, true}, {19, 19, false}, {20, 19, true}, {18, 19, false}};
    for (const Fit& f : fits) {
        OffsetAllocator o;
        oa_init(&o, f.space, 4, &al);
        EXPECT_EQ(oa_alloc(&o, f.request) != OA_NO_SPACE, f.fits) << f.space << " " << f.request;
    }
}

TEST_F(OffsetAllocatorTest, TheLastNodeIsHeldBackForASplit) {
    oa_init(&oa, 1000, 2, &al);  // four nodes
    EXPECT_NE(oa_alloc(&oa, 10), OA_NO_SPACE);
    EXPECT_NE(oa_alloc(&oa, 10), OA_NO_SPACE);
    EXPECT_EQ(oa.free_offset, 0u);
    EXPECT_EQ(oa_alloc(&oa, 10), OA_NO_SPACE);  // 980 units are still free
    EXPECT_EQ(oa_storage_report(&oa), 0u);

    // An exact fit takes no node.
    oa_reset(&oa, 96);  // a bin's lower bound: it rounds up to its own bin
    EXPECT_EQ(oa.size, 96u);
    EXPECT_EQ(oa.free_offset, 2u);
    OffsetAllocation whole = oa_alloc(&oa, 96);
    EXPECT_EQ(oa_node(whole), 0u);  // node 0 is taken first
    EXPECT_EQ(oa.free_offset, 2u);
    oa_free(&oa, whole);
    EXPECT_EQ(oa.free_offset, 2u);
    EXPECT_EQ(report_free(oa_storage_report(&oa)), 96u);
}

TEST_F(OffsetAllocatorTest, BadFreesAreFatal) {
    oa_init(&oa, 1000, 8, &al);
    OffsetAllocation a = oa_alloc(&oa, 100);
    oa_alloc(&oa, 50);
    oa_free(&oa, a);
    EXPECT_EXIT(oa_free(&oa, a), testing::KilledBySignal(SIGTRAP), "assert triggered: oa_free: double free");
    EXPECT_EXIT(oa_free(&oa, OA_NO_SPACE), testing::KilledBySignal(SIGTRAP),
                "assert triggered: oa_free: invalid allocation");
    EXPECT_EXIT(oa_free(&oa, (u64)5000 << 32), testing::KilledBySignal(SIGTRAP),
        OFFSET_ALLOCATOR_MSG_FREE_INVALID_ALLOCATION);
}

// Random allocs and frees against a model of the live ranges: no overlap, exact sizes, consistent
// free total, and everything merges back into one range at the end.
TEST_F(OffsetAllocatorTest, RandomTrafficKeepsRangesDisjointAndMerges) {
    const u32 space = 1u << 20;
    oa_init(&oa, space, 2048, &al);
    std::map<u32, std::pair<u32, OffsetAllocation>> live;  // offset -> size, handle
    u64 used = 0;
    u32 rng = 7;
    auto next = [&rng]() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };
    for (int step = 0; step < 20000; step++) {
        bool do_alloc = live.empty() || (next() % 100) < 55;
        if (do_alloc && live.size() < 500) {
            u32 size = 1 + next() % ((next() & 1) ? 64 : 8192);
            OffsetAllocation a = oa_alloc(&oa, size);
            if (a == OA_NO_SPACE) continue;
            u32 off = oa_offset(a);
            ASSERT_LE((u64)off + size, space);
            auto it = live.lower_bound(off);
            if (it != live.end()) {
                ASSERT_LE((u64)off + size, it->first) << "overlaps the next range";
            }
            if (it != live.begin()) {
                auto p = std::prev(it);
                ASSERT_LE((u64)p->first + p->second.first, off) << "overlaps the previous range";
            }
            ASSERT_EQ(oa_allocation_size(&oa, a), size);
            live[off] = {size, a};
            used += size;
        } else if (!live.empty()) {
            auto it = live.begin();
            std::advance(it, next() % live.size());
            oa_free(&oa, it->second.second);
            used -= it->second.first;
            live.erase(it);
        }
        ASSERT_EQ(report_free(oa_storage_report(&oa)), space - used);
    }
    for (auto& kv : live) oa_free(&oa, kv.second.second);
    EXPECT_EQ(oa_storage_report(&oa), (u64)space | ((u64)space << 32));
    EXPECT_EQ(oa_offset(oa_alloc(&oa, space)), 0u);
}
