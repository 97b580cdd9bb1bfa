#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <vector>

#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_vmem.h"
#include "tests/qv/lib/memory_test_sizes.h"

namespace {

struct TlsfTest : testing::Test {
    TlsfHeap* heap = nullptr;
    void make(u64 reserve, u64 commit) { heap = tlsf_create_raw(reserve, commit); }
    void TearDown() override { tlsf_destroy(heap); }
    u8* alloc(u64 size, u64 align = 8, b32 zero = 0) { return (u8*)tlsf_alloc(heap, size, align, zero); }
};

const MemAuditSnapshotRow* find_row(const char* file, i32 line) {
    const MemAuditSnapshot* s = mem_audit_snapshot();
    for (u32 i = 0; i < s->count; i++) {
        if (s->rows[i].file && strcmp(s->rows[i].file, file) == 0 && s->rows[i].line == line) return &s->rows[i];
    }
    return nullptr;
}

}  // namespace

TEST_F(TlsfTest, CreateAndTheInterfaceFigures) {
    make(QV_MB(1), KB64);
    EXPECT_EQ(heap->reserve_size, QV_MB(1));
    EXPECT_EQ(heap->committed, KB64);
    EXPECT_EQ(heap->commit_step, KB64);
    EXPECT_EQ(heap->used, 0u);
    EXPECT_EQ(heap->file, nullptr);
    EXPECT_EQ((u8*)heap->control, (u8*)heap + align_up(sizeof(TlsfHeap), 4096));

    Allocator al;
    EXPECT_EQ(tlsf_allocator(&al, heap), &al);
    EXPECT_EQ(al.user, (void*)heap);
    EXPECT_EQ(allocator_get_arena(&al), nullptr);
    void* p = al.alloc(al.user, 1000, 16, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(al.capacity(al.user), QV_MB(1));
    EXPECT_EQ(al.used(al.user), KB64);  // committed, not the live total
    EXPECT_EQ(al.remaining(al.user), QV_MB(1) - KB64);
    EXPECT_EQ(al.reset(al.user), 0);
    EXPECT_EQ(heap->used, tlsf_block_size(p));  // reset keeps every block
    void* q = al.realloc(al.user, p, 2000, 0);
    al.free(al.user, q);
    EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfTest, RequestSizesAndTinyBlocks) {
    make(QV_MB(1), KB64);
    EXPECT_EQ(alloc(0), nullptr);
    EXPECT_EQ(heap->committed, KB64);  // a request nothing can serve does not grow the heap
    EXPECT_EQ(alloc(0x100000000ull), nullptr);
    EXPECT_EQ(heap->committed, KB64);
    u8* a = alloc(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tlsf_block_size(a), 24u);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);
    EXPECT_EQ((uintptr_t)a % 8, 0u);
    u8* b = alloc(25);
    EXPECT_EQ(tlsf_block_size(b), 32u);
    // A block in use costs its size word: the next payload follows 8 bytes after this one's end.
    EXPECT_EQ(b, a + 24 + 8);
    EXPECT_EQ(heap->used, 56u);
    tlsf_free(heap, nullptr);
}

TEST_F(TlsfTest, AdjacentFreesMergeInEitherOrder) {
    make(QV_MB(1), KB64);
    for (int order = 0; order < 2; order++) {
        SCOPED_TRACE(order);
        u8* guard0 = alloc(40);
        u8* b = alloc(64);
        u8* c = alloc(96);
        u8* guard1 = alloc(40);
        tlsf_free(heap, order ? c : b);
        tlsf_free(heap, order ? b : c);
        // One free block of 64 + 96 + 8 bytes where b was.
        u8* merged = alloc(168);
        EXPECT_EQ(merged, b);
        EXPECT_EQ(tlsf_block_size(merged), 168u);
        tlsf_free(heap, merged);
        tlsf_free(heap, guard0);
        tlsf_free(heap, guard1);
        EXPECT_EQ(heap->used, 0u);
    }
}

TEST_F(TlsfTest, GoodFitRoundingSkipsABlockThatMightBeTooSmall) {
    make(QV_MB(1), KB64);
    u8* a = alloc(520);
    u8* guard = alloc(40);
    // Use up the rest of the pool, so that a's block is the only free one. After a block of s
    // bytes at p, the free tail runs to the sentinel's header: tail - p - s bytes. Sizes below
    // 256 are served from their exact list, so the last piece can take what is left exactly.
    std::vector<u8*> fill;
    u8* p = guard;
    u64 s = 40;
    for (;;) {
        u64 left = (u64)((u8*)heap->tail - p) - s;
        s = left < 256 ? left : 200;
        u8* q = alloc(s);
        ASSERT_EQ(q, p + tlsf_block_size(p) + 8);
        fill.push_back(q);
        p = q;
        if (left < 256) break;
    }
    ASSERT_EQ(heap->committed, KB64);
    tlsf_free(heap, a);

    // 520 is in the list of 520..535; a request of 520 searches from 528 up, so the heap grows.
    u8* again = alloc(520);
    EXPECT_NE(again, a);
    EXPECT_EQ(heap->committed, 2 * KB64);
    // 512 is served from the 520-byte block.
    EXPECT_EQ(alloc(512), a);
    tlsf_free(heap, again);
    tlsf_free(heap, guard);
    for (u8* q : fill) tlsf_free(heap, q);
    tlsf_free(heap, a);
    EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfTest, GrowsInStepsUntilTheReserveAndThenReturnsNull) {
    make(4 * KB64, KB64);
    std::vector<u8*> blocks;
    for (;;) {
        u8* p = alloc(10000);
        if (!p) break;
        memset(p, 0x11, 10000);  // every byte handed out is committed
        blocks.push_back(p);
        ASSERT_EQ(heap->committed % KB64, 0u);
        ASSERT_LE(heap->committed, heap->reserve_size);
    }
    EXPECT_EQ(heap->committed, heap->reserve_size);
    EXPECT_GE(blocks.size(), 20u);
    EXPECT_EQ(alloc(100000), nullptr);
    Allocator al;
    tlsf_allocator(&al, heap);
    EXPECT_EQ(al.remaining(al.user), 0u);
    for (u8* p : blocks) tlsf_free(heap, p);
    EXPECT_EQ(heap->used, 0u);
    // Everything merged back: one block holds nearly the whole reserve.
    EXPECT_NE(alloc(4 * KB64 - 8192), nullptr);
}

TEST_F(TlsfTest, LargeAlignmentsSplitOffALeadingFreeBlock) {
    make(QV_MB(4), KB64);
    const u64 aligns[] = {16, 32, 64, 256, 4096, 65536};
    std::vector<u8*> live, guards;
    u64 guard_bytes = 0;
    for (u64 a : aligns) {
        for (u64 size : {1ull, 100ull, 5000ull}) {
            u8* p = alloc(size, a, 1);
            ASSERT_NE(p, nullptr) << a << " " << size;
            EXPECT_EQ((uintptr_t)p % a, 0u) << a << " " << size;
            for (u64 i = 0; i < size; i++) ASSERT_EQ(p[i], 0);
            memset(p, 0x3C, size);
            live.push_back(p);
            // Keep neighbours in use so that the leading gaps stay separate free blocks.
            guards.push_back(alloc(8));
            guard_bytes += tlsf_block_size(guards.back());
        }
    }
    for (u8* p : live) tlsf_free(heap, p);
    EXPECT_EQ(heap->used, guard_bytes);
    for (u8* p : guards) tlsf_free(heap, p);
    EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfTest, ReallocInPlaceMovingAndFailing) {
    make(QV_MB(1), KB64);
    // Shrinking keeps the pointer and frees the tail when 32 bytes or more are left.
    u8* a = alloc(200);
    u8* guard = alloc(64);
    EXPECT_EQ(tlsf_realloc(heap, a, 100, 0), a);
    EXPECT_EQ(tlsf_block_size(a), 104u);
    EXPECT_EQ(alloc(88), a + 104 + 8);
    EXPECT_EQ(tlsf_realloc(heap, a, 90, 0), a);  // 14 bytes would be left: no split
    EXPECT_EQ(tlsf_block_size(a), 104u);

    // Growing absorbs the free block behind; zero-fill covers only what lies beyond the old block.
    u8* b = alloc(100);
    u8* dirty = alloc(400);
    memset(dirty, 0x77, 400);
    tlsf_free(heap, dirty);
    memset(b, 0xEE, 104);
    const u64 used_before = heap->used;
    EXPECT_EQ(tlsf_realloc(heap, b, 300, 1), b);
    EXPECT_EQ(tlsf_block_size(b), 304u);
    EXPECT_EQ(heap->used, used_before + 200);
    for (int i = 0; i < 104; i++) ASSERT_EQ(b[i], 0xEE) << i;
    for (int i = 104; i < 300; i++) ASSERT_EQ(b[i], 0) << i;

    // A neighbour in use forces a move: contents copied, old block freed, 8-byte alignment only.
    u8* c = alloc(64, 256);
    // Small requests may land in the gap split off before c; take blocks until one follows c.
    std::vector<u8*> smalls;
    u8* blocker = nullptr;
    for (int i = 0; i < 64 && blocker != c + 72; i++) {
        blocker = alloc(16);
        smalls.push_back(blocker);
    }
    ASSERT_EQ(blocker, c + 72);
    for (int i = 0; i < 64; i++) c[i] = (u8)i;
    u8* moved = (u8*)tlsf_realloc(heap, c, 5000, 1);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, c);
    EXPECT_EQ((uintptr_t)moved % 8, 0u);
    for (int i = 0; i < 64; i++) ASSERT_EQ(moved[i], i);
    for (int i = 64; i < 5000; i++) ASSERT_EQ(moved[i], 0) << i;

    // Too large for 32 bits: null, and the old block is still there.
    const u64 committed = heap->committed;
    EXPECT_EQ(tlsf_realloc(heap, moved, 1ull << 32, 0), nullptr);
    EXPECT_EQ(heap->committed, committed);
    EXPECT_EQ(moved[63], 63);
    EXPECT_EQ(tlsf_block_size(moved), 5000u);

    // Null pointer allocates; size 0 frees.
    u8* n = (u8*)tlsf_realloc(heap, nullptr, 10, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(tlsf_realloc(heap, n, 0, 0), nullptr);
    for (u8* p : {a, guard, b, moved, a + 104 + 8}) tlsf_free(heap, p);
    for (u8* p : smalls) tlsf_free(heap, p);
    EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfTest, ReallocGrowsTheHeapWhenNothingElseFits) {
    make(QV_MB(1), KB64);
    u8* p = alloc(1000);
    u8* q = (u8*)tlsf_realloc(heap, p, 200000, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_GT(heap->committed, KB64);
    EXPECT_EQ(tlsf_realloc(heap, q, 2 * QV_MB(1), 0), nullptr);  // past the reserve
    EXPECT_EQ(tlsf_block_size(q), 200000u);
    tlsf_free(heap, q);
}

TEST_F(TlsfTest, DoubleFreeIsFatal) {
    make(QV_MB(1), KB64);
    u8* a = alloc(100);
    u8* b = alloc(100);
    alloc(100);
    tlsf_free(heap, a);
    EXPECT_EXIT(tlsf_free(heap, a), testing::KilledBySignal(SIGTRAP), "assert triggered: tlsf_free: double free");
    // Still found after the block merged with its neighbour.
    tlsf_free(heap, b);
    EXPECT_EXIT(tlsf_free(heap, b), testing::KilledBySignal(SIGTRAP), ALLOCATOR_TLSF_MSG_FREE_DOUBLE_FREE);
}

// Random traffic with every live block filled with its own byte: overlaps or lost data show as
// changed bytes, and `used` must equal the sum of live block sizes throughout.
TEST_F(TlsfTest, RandomTrafficKeepsBlocksIntact) {
    make(QV_MB(64), KB64);
    struct Live {
        u64 size;
        u8 fill;
    };
    std::map<u8*, Live> live;
    u64 used = 0;
    u32 rng = 12345;
    auto next = [&rng]() {
        rng = rng * 1664525u + 1013904223u;
        return rng >> 8;
    };
    auto check = [](u8* p, const Live& l) {
        for (u64 i = 0; i < l.size; i += 1 + i / 8) {
            if (p[i] != l.fill) return false;
        }
        return p[l.size - 1] == l.fill;
    };
    for (int step = 0; step < 20000; step++) {
        u32 op = next() % 10;
        if (op < 5 || live.empty()) {
            u64 size = 1 + next() % ((next() & 3) ? 300 : 40000);
            u64 align = (next() % 8 == 0) ? (16ull << (next() % 6)) : 8;
            const b32 zero = next() & 1;
            u8* p = alloc(size, align, zero);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ((uintptr_t)p % align, 0u);
            ASSERT_EQ(live.count(p), 0u);
            // Blocks carved from the never-written part and from reused memory alike.
            if (zero) {
                for (u64 i = 0; i < size; i++) ASSERT_EQ(p[i], 0) << "byte " << i << " of " << size;
            }
            Live l{size, (u8)(next() | 1)};
            memset(p, l.fill, size);
            live[p] = l;
            used += tlsf_block_size(p);
        } else {
            auto it = live.begin();
            std::advance(it, next() % live.size());
            u8* p = it->first;
            Live l = it->second;
            ASSERT_TRUE(check(p, l)) << "block " << (void*)p << " of " << l.size << " was overwritten";
            used -= tlsf_block_size(p);
            live.erase(it);
            if (op < 8) {
                tlsf_free(heap, p);
            } else {
                u64 size = 1 + next() % 20000;
                const b32 zero = next() & 1;
                const u64 old_block = tlsf_block_size(p);
                u8* q = (u8*)tlsf_realloc(heap, p, size, zero);
                ASSERT_NE(q, nullptr);
                u64 keep = size < l.size ? size : l.size;
                for (u64 i = 0; i < keep; i++) ASSERT_EQ(q[i], l.fill) << i;
                // Zero-filled beyond the old block.
                for (u64 i = old_block; zero && i < size; i++) ASSERT_EQ(q[i], 0) << i;
                memset(q, l.fill, size);
                live[q] = Live{size, l.fill};
                used += tlsf_block_size(q);
            }
        }
        ASSERT_EQ(heap->used, used);
    }
    for (auto& kv : live) {
        ASSERT_TRUE(check(kv.first, kv.second));
        tlsf_free(heap, kv.first);
    }
    EXPECT_EQ(heap->used, 0u);
}

TEST_F(TlsfTest, ZeroedBlocksFromNeverWrittenPagesLeaveThemUntouched) {
    make(QV_MB(16), QV_MB(8));
    const u64 page = 4096;
    auto resident_pages = [&](u8* p, u64 size) {
        u8* from = (u8*)((uintptr_t)p & ~(page - 1));
        std::vector<unsigned char> in((size + (p - from) + page - 1) / page);
        EXPECT_EQ(mincore(from, (size + (p - from)), in.data()), 0);
        u64 n = 0;
        for (unsigned char c : in) n += c & 1;
        return n;
    };
    u8* a = alloc(QV_MB(2), 16, 1);
    ASSERT_NE(a, nullptr);
    // Only the pages of the headers at either end: the zeroes in between are the kernel's.
    EXPECT_LE(resident_pages(a, QV_MB(2)), 2u);
    for (u64 i = 0; i < QV_MB(2); i += 512) ASSERT_EQ(a[i], 0);
    memset(a, 0xAB, QV_MB(2));
    tlsf_free(heap, a);
    // The same memory again (now written): zero-filled in full.
    u8* b = alloc(QV_MB(2), 16, 1);
    ASSERT_EQ(b, a);
    for (u64 i = 0; i < QV_MB(2); i++) ASSERT_EQ(b[i], 0) << i;
    // Past the first commit: the pages the heap grows by are untouched as well.
    u8* c = alloc(QV_MB(7), 8, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(heap->committed, QV_MB(8));
    for (u64 i = 0; i < QV_MB(7); i += 4096) ASSERT_EQ(c[i], 0);
    EXPECT_EQ(c[QV_MB(7) - 1], 0);
}

TEST(Tlsf, HeapsPlacedInOneReservationStayApartAndLeaveItToTheCaller) {
    const u64 each = tlsf_footprint(QV_MB(1));
    EXPECT_EQ(each % 4096, 0u);
    u8* range = (u8*)os_mem_reserve(2 * each);
    ASSERT_NE(range, nullptr);
    TlsfHeap* a = QV_TLSF_CREATE_AT(range, QV_MB(1), KB64);
    TlsfHeap* b = QV_TLSF_CREATE_AT(range + each, QV_MB(1), KB64);
    ASSERT_EQ((u8*)a, range);
    ASSERT_EQ((u8*)b, range + each);
    // Each fills its own reserve to the end (growing in steps) without reaching into the other.
    std::vector<u8*> in_a, in_b;
    for (u8* p; (p = (u8*)tlsf_alloc(a, 60000, 8, 1)) != nullptr;) {
        memset(p, 0xA1, 60000);
        in_a.push_back(p);
    }
    for (u8* p; (p = (u8*)tlsf_alloc(b, 60000, 8, 1)) != nullptr;) {
        for (u64 i = 0; i < 60000; i += 997) ASSERT_EQ(p[i], 0);
        memset(p, 0xB2, 60000);
        in_b.push_back(p);
    }
    EXPECT_GE(in_a.size(), 15u);
    EXPECT_EQ(in_a.size(), in_b.size());
    for (u8* p : in_a) {
        ASSERT_TRUE(p >= range && p + 60000 <= range + each);
        ASSERT_EQ(p[0], 0xA1);
        ASSERT_EQ(p[59999], 0xA1);
    }
    for (u8* p : in_b) ASSERT_TRUE(p >= range + each && p + 60000 <= range + 2 * each);
    tlsf_destroy(a);
    // Destroying one leaves the reservation mapped: the other heap still works in it.
    tlsf_free(b, in_b.back());
    u8* again = (u8*)tlsf_alloc(b, 60000, 8, 1);
    ASSERT_EQ(again, in_b.back());
    EXPECT_EQ(again[0], 0);
    tlsf_destroy(b);
    os_mem_release(range, 2 * each);
}

TEST(Tlsf, HeapsWithASiteJoinTheMemoryAuditOnFirstAlloc) {
    TlsfHeap* heap = QV_TLSF_CREATE(QV_MB(2), KB64);
    const i32 line = __LINE__ - 1;
    EXPECT_STREQ(heap->file, __FILE__);
    EXPECT_EQ(heap->line, line);
    EXPECT_EQ(heap->audit_registered, 0u);
    void* p = tlsf_alloc(heap, 100, 8, 0);
    EXPECT_EQ(heap->audit_registered, 1u);
    const MemAuditSnapshotRow* row = find_row(__FILE__, line);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->kind, "tlsf");
    EXPECT_EQ(row->label, nullptr);
    EXPECT_EQ(row->reserved, QV_MB(2));
    EXPECT_EQ(row->committed, KB64);
    EXPECT_EQ(row->used, 104u);
    tlsf_destroy(heap);
    EXPECT_EQ(find_row(__FILE__, line), nullptr);
    tlsf_destroy(nullptr);

    // Heaps without a site never register, and realloc does not register a heap that has one.
    TlsfHeap* raw = tlsf_create_raw(QV_MB(1), KB64);
    tlsf_alloc(raw, 10, 8, 0);
    EXPECT_EQ(raw->audit_registered, 0u);
    tlsf_destroy(raw);
    TlsfHeap* sited = tlsf_create(QV_MB(1), KB64, "sited.cpp", 7);
    EXPECT_NE(tlsf_realloc(sited, nullptr, 10, 0), nullptr);
    EXPECT_EQ(sited->audit_registered, 0u);
    tlsf_destroy(sited);
    QV_UNUSED(p);
}
