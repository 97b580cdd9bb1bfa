#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "qv/src/lib/block_arena.h"
#include "qv/src/lib/memory.h"

namespace {

// An allocator over malloc that records what is live, so releases can be checked.
struct TrackingAllocator {
    Allocator al{};
    std::set<void*> live;
    u32 frees = 0;
    TrackingAllocator() {
        al.alloc = [](void* u, u64 size, u64 align, b32 zero) -> void* {
            void* p = aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~15ull);
            if (zero) memset(p, 0, size);
            ((TrackingAllocator*)u)->live.insert(p);
            return p;
        };
        al.realloc = [](void* u, void* ptr, u64 size, b32 zero) -> void* {
            auto* self = (TrackingAllocator*)u;
            void* p = realloc(ptr, size);
            QV_UNUSED(zero);  // tables only grow here, and the arena overwrites what it uses
            if (ptr) self->live.erase(ptr);
            self->live.insert(p);
            return p;
        };
        al.free = [](void* u, void* ptr) {
            auto* self = (TrackingAllocator*)u;
            EXPECT_EQ(self->live.erase(ptr), 1u) << "freed something not live";
            self->frees++;
            ::free(ptr);
        };
        al.user = this;
    }
    ~TrackingAllocator() {
        for (void* p : live) ::free(p);
    }
};

}  // namespace

TEST(BlockArena, PushesBumpWithinTheLastBlockAndOpenNewOnes) {
    TrackingAllocator t;
    BlockArena ba;
    block_arena_init(&ba, 4096, &t.al);
    EXPECT_FALSE(block_arena_fits(&ba, 1, 1));
    u8* a = (u8*)block_arena_push(&ba, 3000, 8);
    EXPECT_EQ(ba.count, 1);
    EXPECT_EQ(ba.capacity, 4);
    EXPECT_EQ(ba.blocks[0].size, 4096);
    EXPECT_TRUE(block_arena_fits(&ba, 1096, 1));
    EXPECT_FALSE(block_arena_fits(&ba, 1097, 1));
    EXPECT_FALSE(block_arena_fits(&ba, 1090, 16));  // 3000 rounds up to 3008 first
    u8* b = (u8*)block_arena_push(&ba, 2000, 8);
    EXPECT_EQ(ba.count, 2);
    EXPECT_EQ(b, ba.blocks[1].data);
    EXPECT_EQ(ba.blocks[1].used, 2000);
    u8* c = (u8*)block_arena_push(&ba, 10, 16);
    EXPECT_EQ(c, b + 2000);
    EXPECT_EQ(ba.blocks[1].used, 2010);

    // Oversized pushes get a block of their own, rounded up to 16.
    block_arena_push(&ba, 10000, 16);
    EXPECT_EQ(ba.blocks[2].size, 10000);
    block_arena_push(&ba, 10001, 16);
    EXPECT_EQ(ba.blocks[3].size, 10016);
    EXPECT_EQ(block_arena_push(&ba, 15, 1), ba.blocks[3].data + 10001);  // its tail is still usable
    block_arena_push(&ba, 100, 1);
    EXPECT_EQ(ba.count, 5);
    EXPECT_EQ(ba.capacity, 8);
    // Alignment 0 is taken as 1: it must not place the push over earlier data.
    u8* d = (u8*)block_arena_push(&ba, 4, 0);
    EXPECT_EQ(d, ba.blocks[4].data + 100);
    memset(a, 1, 3000);  // pointers from earlier blocks stay valid
    EXPECT_EXIT(block_arena_push(&ba, 4, 24), testing::KilledBySignal(SIGTRAP),
                "assert triggered is_power_of_two\\(align\\)");

    block_arena_reserve(&ba, 20);
    EXPECT_EQ(ba.capacity, 20);
    EXPECT_EQ(ba.count, 5);
    EXPECT_EQ(ba.blocks[1].data, b);
    block_arena_release(&ba);
    EXPECT_EQ(ba.blocks, nullptr);
    EXPECT_EQ(ba.count, 0);
    EXPECT_EQ(ba.capacity, 0);
    EXPECT_TRUE(t.live.empty());
}

TEST(BlockArena, TakingBlocksMovesEntriesNotData) {
    TrackingAllocator t;
    BlockArena dst, src;
    block_arena_init(&dst, 256, &t.al);
    block_arena_init(&src, 256, &t.al);
    void* dst_blocks[2];
    void* src_blocks[3];
    for (int i = 0; i < 2; i++) dst_blocks[i] = block_arena_push(&dst, 200, 8);
    for (int i = 0; i < 3; i++) src_blocks[i] = block_arena_push(&src, 200, 8);
    memset(src_blocks[2], 0x5A, 200);
    block_arena_take_blocks(&dst, &src);
    EXPECT_EQ(dst.count, 5);
    EXPECT_EQ(src.count, 0);
    EXPECT_NE(src.blocks, nullptr);  // the source keeps its table
    const void* expect[] = {dst_blocks[0], dst_blocks[1], src_blocks[0], src_blocks[1], src_blocks[2]};
    for (int i = 0; i < 5; i++) EXPECT_EQ(dst.blocks[i].data, expect[i]) << i;
    EXPECT_EQ(((u8*)dst.blocks[4].data)[199], 0x5A);
    // New pushes go to the last block, which came from the source.
    EXPECT_EQ(block_arena_push(&dst, 8, 8), (u8*)src_blocks[2] + 200);

    u32 frees = t.frees;
    block_arena_release(&src);
    EXPECT_EQ(t.frees, frees + 1);  // only its table
    block_arena_release(&dst);
    EXPECT_TRUE(t.live.empty());
}

namespace {

struct Ring64 : testing::Test {
    alignas(8) u8 storage[64];
    ByteRing r;
    void SetUp() override {
        memset(storage, 0xCC, sizeof(storage));
        ring_init(&r, storage, sizeof(storage));
    }
    u8* put(u32 n, u8 fill) {
        std::vector<u8> d(n, fill);
        return (u8*)ring_alloc_copy(&r, d.data(), n);
    }
};

}  // namespace

TEST_F(Ring64, RecordsFillExactlyAndFreeOldestFirst) {
    EXPECT_EQ(ring_free_oldest(&r), 0u);
    EXPECT_EQ(r.used, 0u);
    EXPECT_EQ(ring_alloc(&r, 0), nullptr);
    for (int i = 0; i < 4; i++) {
        u8* p = put(10, (u8)(i + 1));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, storage + 16 * i + 4);
    }
    EXPECT_EQ(r.used, 64u);
    EXPECT_EQ(r.tail, 0u);
    EXPECT_EQ(put(10, 9), nullptr);
    EXPECT_EQ(ring_free_oldest(&r), 10u);
    EXPECT_EQ(r.released, 16u);
    u8* again = put(10, 9);
    EXPECT_EQ(again, storage + 4);
    EXPECT_EQ(storage[20], 2);  // the second record is untouched
    EXPECT_EQ(ring_alloc(&r, 61), nullptr);
}

TEST_F(Ring64, ARecordThatDoesNotFitTheEndWrapsThroughAZeroWord) {
    // Records at 0..56: release the first two so that head is 32 and tail 56.
    put(12, 1);  // 16 bytes
    put(12, 2);  // 16
    put(12, 3);  // 16: [32, 48)
    put(4, 4);   // 8:  [48, 56)
    ring_free_oldest(&r);
    ring_free_oldest(&r);
    ASSERT_EQ(r.head, 32u);
    ASSERT_EQ(r.tail, 56u);
    ASSERT_EQ(r.used, 24u);
    u8* p = put(10, 5);
    ASSERT_EQ(p, storage + 4);
    EXPECT_EQ(r.tail, 16u);
    EXPECT_EQ(r.used, 24u + 8 + 16);
    u32 zero;
    memcpy(&zero, storage + 56, 4);
    EXPECT_EQ(zero, 0u);
    // The reader follows: 12, 4, then past the skipped end to 10.
    EXPECT_EQ(ring_free_oldest(&r), 12u);
    EXPECT_EQ(ring_free_oldest(&r), 4u);
    EXPECT_EQ(ring_free_oldest(&r), 10u);
    EXPECT_EQ(r.used, 0u);
    EXPECT_EQ(r.head, 16u);
    EXPECT_EQ(ring_free_oldest(&r), 0u);

    // Room is counted with the skipped end: 8 bytes free at each end do not take a 12-byte record.
    ring_clear(&r);
    put(4, 1);             // [0, 8)
    put(44, 2);            // [8, 56)
    ring_free_oldest(&r);  // head 8
    EXPECT_EQ(put(8, 3), nullptr);
    EXPECT_EQ(put(4, 3), storage + 60);
    EXPECT_EQ(r.tail, 0u);
    EXPECT_EQ(put(4, 4), storage + 4);
    EXPECT_EQ(put(1, 5), nullptr);
    EXPECT_EQ(storage[12], 2);  // the 44-byte record is intact
}

TEST_F(Ring64, RewindDropsWhatWasWrittenAfterTheMark) {
    RingMark empty;
    ring_mark(&empty, &r);
    put(10, 1);
    ring_rewind(&r, &empty);
    EXPECT_EQ(r.used, 0u);
    EXPECT_EQ(r.head, empty.tail);
    EXPECT_EQ(r.tail, empty.tail);

    ring_clear(&r);
    put(10, 1);
    put(6, 2);
    RingMark two;
    ring_mark(&two, &r);
    ring_free_oldest(&r);
    put(20, 3);
    ring_rewind(&r, &two);
    EXPECT_EQ(r.used, 12u);  // only the second record
    EXPECT_EQ(r.tail, two.tail);
    EXPECT_EQ(r.head, 16u);
    EXPECT_EQ(ring_free_oldest(&r), 6u);
    EXPECT_EQ(ring_free_oldest(&r), 0u);
}
