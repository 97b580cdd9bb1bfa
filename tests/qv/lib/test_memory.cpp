#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_vmem.h"
#include "tests/qv/lib/memory_test_sizes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// A 97-byte block, 8-byte aligned as an arena header needs.
struct alignas(16) Block97 {
    u8 bytes[97];
};

// Where arena_push puts things: in audit builds every allocation of a growing arena has a 24-byte
// header in front and a 32-byte redzone behind.
const u64 AUDIT_HEADER = QV_MEM_AUDIT ? 24 : 0;
const u64 AUDIT_REDZONE = QV_MEM_AUDIT ? 32 : 0;

// Payload offset of a push at position pos with the given alignment (0 acts as 1).
u64 push_offset(u64 pos, u64 align) {
    u64 a = align ? align : 1;
    return (pos + AUDIT_HEADER + a - 1) / a * a;
}

// Position after a push of size bytes at position pos.
u64 push_end(u64 pos, u64 size, u64 align) { return push_offset(pos, align) + size + AUDIT_REDZONE; }

const MemAuditSnapshotRow* find_audit_row(const char* label) {
    const MemAuditSnapshot* s = mem_audit_snapshot();
    for (u32 i = 0; i < s->count; i++) {
        if (s->rows[i].label && strcmp(s->rows[i].label, label) == 0) return &s->rows[i];
    }
    return nullptr;
}

}  // namespace

TEST(Arena, CreateRawCommitsTheHeaderPageAndOneChunkThenGrowsByChunks) {
    const u64 page = os_page_size();
    EXPECT_EQ(arena_header_bytes(), 96u);
    EXPECT_EQ(arena_header_size(), page);

    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->buffer, (u8*)a + page);
    EXPECT_EQ(a->reserved, QV_MB(1));
    EXPECT_EQ(a->committed, KB64);
    EXPECT_EQ(a->commit_chunk, KB64);
    EXPECT_EQ(a->owns_memory, 1u);
    EXPECT_EQ(a->file, nullptr);
    EXPECT_EQ(a->pos, 0u);

    u8* p = (u8*)arena_push(a, 70000, 16, 0);
    EXPECT_EQ(p, a->buffer + push_offset(0, 16));
    EXPECT_EQ(a->committed, 2 * KB64);
    memset(p, 1, 70000);

    // Up to the end of the reservation; committed stops at reserved.
    arena_push(a, QV_MB(1) - a->pos, 1, 1);
    EXPECT_EQ(a->pos, QV_MB(1));
    EXPECT_EQ(a->committed, QV_MB(1));
    EXPECT_EQ(arena_remaining(a), 0u);
    arena_destroy(a);

    // A reservation that is not a chunk multiple: the last commit is clamped to it.
    a = arena_create_raw(100000, 0);
    ASSERT_NE(a, nullptr);
    u8* q = (u8*)arena_push(a, 99999, 1, 1);
    EXPECT_EQ(a->committed, 100000u);
    q[99998] = 7;
    arena_destroy(a);
}

TEST(Arena, CommitChunkIsRaisedToWholePages) {
    const u64 page = os_page_size();
    struct Case {
        u64 chunk, expect;
    };
    const Case cases[] = {{0, KB64}, {1, page}, {page + 1, 2 * page}, {QV_MB(1), QV_MB(1)}};
    for (const Case& c : cases) {
        Arena* a = arena_create_raw(QV_MB(4), c.chunk);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->commit_chunk, c.expect) << c.chunk;
        EXPECT_EQ(a->committed, c.expect) << c.chunk;
        arena_destroy(a);
    }
}

TEST(Arena, PushAlignsAndZeroesTheGapAndTheAllocation) {
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    arena_push(a, 1, 1, 0);
    const u64 pos1 = a->pos;
    u8* p = (u8*)arena_push(a, 10, 4096, 0);
    EXPECT_EQ(p, a->buffer + 4096);
    EXPECT_EQ(a->pos, 4096u + 10 + AUDIT_REDZONE);
    EXPECT_EQ(a->last, 4096u);
    EXPECT_EQ(pos1, push_end(0, 1, 1));

    // Stale bytes after a reset (in audit builds the poison that replaced them): a zeroing push
    // clears the gap and the allocation, a plain push leaves them.
    arena_reset(a);
    u8* stale = (u8*)arena_push(a, 8192, 1, 0);
    memset(stale, 0xEE, 8192);
    const u64 stale_end = (u64)(stale - a->buffer) + 8192;
    arena_reset(a);
    EXPECT_EQ(a->pos, 0u);
    EXPECT_EQ(a->last, 0u);
    EXPECT_EQ(a->committed, KB64);
    EXPECT_EQ(a->buffer[stale_end - 1], QV_MEM_AUDIT ? 0xA5 : 0xEE);  // reset keeps the contents
    arena_push(a, 3, 1, 0);
    const u64 gap_start = a->pos;
    const u64 z_at = push_offset(gap_start, 16);
    const u64 after = z_at + 40 + AUDIT_REDZONE;
    const u8 untouched = a->buffer[after];
    u8* z = (u8*)arena_push(a, 40, 16, 1);
    EXPECT_EQ(z, a->buffer + z_at);
    for (u64 i = gap_start; i < z_at - AUDIT_HEADER; i++) EXPECT_EQ(a->buffer[i], 0) << i;
    for (u64 i = z_at; i < z_at + 40; i++) EXPECT_EQ(a->buffer[i], 0) << i;
    EXPECT_EQ(a->buffer[after], untouched);
    EXPECT_NE(untouched, 0);
    // Alignment 0 passes the power-of-two test and places like 1.
    const u64 pos2 = a->pos;
    EXPECT_EQ(arena_push(a, 5, 0, 0), a->buffer + push_offset(pos2, 1));
    EXPECT_EQ(a->pos, push_end(pos2, 5, 1));
    arena_destroy(a);
}

TEST(ArenaDeath, RunningOutNamesTheArena) {
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    arena_push(a, 1000, 1, 0);
    // 1 MB less the 1000 bytes, and in audit builds less a header and a redzone too.
    const std::string remaining = QV_MEM_AUDIT ? "1022\\.97 KB" : "1023\\.02 KB";
    EXPECT_EXIT(arena_push(a, QV_MB(1), 16, 0), testing::KilledBySignal(SIGTRAP),
                "assert triggered: arena '\\?' out of memory\\. request 1 MB, remaining " + remaining +
                    ", reserved 1 MB");
    a->name = "test: named";
    EXPECT_EXIT(arena_push(a, QV_MB(2), 16, 0), testing::KilledBySignal(SIGTRAP),
                "arena 'test: named' out of memory\\. request 2 MB, remaining " + remaining);
    // Sizes near 2^64 must not wrap past the end check.
    EXPECT_EXIT(arena_push(a, ~0ull, 1, 0), testing::KilledBySignal(SIGTRAP), "arena 'test: named' out of memory");
    EXPECT_EXIT(arena_push(a, ~0ull - 900, 16, 0), testing::KilledBySignal(SIGTRAP),
                "arena 'test: named' out of memory");
    EXPECT_EXIT(arena_push(a, 16, 1ull << 62, 0), testing::KilledBySignal(SIGTRAP),
                "arena 'test: named' out of memory");
    EXPECT_EXIT(arena_push(a, 16, 24, 0), testing::KilledBySignal(SIGTRAP), "assert triggered is_power_of_two\\(align\\)");
    // The arena is unchanged by the refused requests above (they ran in children).
    EXPECT_EQ(a->pos, push_end(0, 1000, 1));
    arena_destroy(a);
}

TEST(Arena, FromBufferNeedsMoreThanTheHeader) {
    Block97 block;
    EXPECT_EQ(arena_from_buffer_raw(block.bytes, 96), nullptr);
    Arena* a = arena_from_buffer_raw(block.bytes, 97);
    ASSERT_EQ((void*)a, (void*)block.bytes);
    EXPECT_EQ(a->buffer, block.bytes + 96);
    EXPECT_EQ(a->reserved, 1u);
    EXPECT_EQ(a->committed, 1u);
    EXPECT_EQ(a->commit_chunk, 0u);
    EXPECT_EQ(a->owns_memory, 0u);
    EXPECT_EXIT(arena_push(a, 2, 1, 0), testing::KilledBySignal(SIGTRAP),
                "arena '\\?' out of memory\\. request 2 B, remaining 1 B, reserved 1 B");
    EXPECT_EQ(arena_push(a, 1, 1, 1), block.bytes + 96);
    EXPECT_EQ(arena_remaining_clamped(a), 0u);
    arena_destroy(a);  // the block is the caller's; nothing to release
}

TEST(Arena, InReservationUsesTheCallersSpaceAndGrowsInsideIt) {
    const u64 page = os_page_size();
    const u64 total = QV_MB(1);
    u8* base = (u8*)os_mem_reserve(total);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(os_mem_commit(base, 2 * page));

    EXPECT_EQ(arena_in_reservation_raw(base, page, 2 * page, 0), nullptr);
    EXPECT_EQ(arena_in_reservation_raw(base, total, page, 0), nullptr);

    Arena* fixed = arena_in_reservation_raw(base, total, 2 * page, 0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->commit_chunk, 0u);
    EXPECT_EXIT(arena_push(fixed, page + 1, 1, 0), testing::KilledBySignal(SIGTRAP), "out of memory");

    Arena* a = arena_in_reservation(base, total, 2 * page, page + 5, "here.cpp", 12);
    ASSERT_EQ((u8*)a, base);
    EXPECT_EQ(a->buffer, base + page);
    EXPECT_EQ(a->reserved, total - page);
    EXPECT_EQ(a->committed, page);
    EXPECT_EQ(a->commit_chunk, 2 * page);
    EXPECT_EQ(a->owns_memory, 0u);
    EXPECT_STREQ(a->file, "here.cpp");
    EXPECT_EQ(a->line, 12u);
    a->name = "test: in reservation";
    u8* p = (u8*)arena_push(a, 3 * page, 1, 1);
    EXPECT_EQ(a->committed, 4 * page);
    p[3 * page - 1] = 1;
    arena_destroy(a);
    // The reservation is still the caller's to use and release.
    base[page] = 9;
    EXPECT_EQ(base[page], 9);
    os_mem_release(base, total);
}

TEST(Arena, ReallocInPlaceAndByCopy) {
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);

    // Shrinking the latest allocation.
    arena_push(a, 8, 16, 0);
    u8* p = (u8*)arena_push(a, 100, 16, 0);
    u64 pos = a->pos;
    EXPECT_EQ(arena_realloc(a, p, 50, 0), p);
    EXPECT_EQ(a->pos, pos - 50);

    // Growing it with zero over stale data, within and past the committed range.
    const u64 grow_to[] = {200, 3 * KB64};
    for (u64 n : grow_to) {
        SCOPED_TRACE(n);
        arena_reset(a);
        u8* stale = (u8*)arena_push(a, a->committed - 256, 1, 0);
        memset(stale, 0xEE, a->committed - 256);
        arena_reset(a);
        u8* q = (u8*)arena_push(a, 100, 16, 0);
        u64 committed_before = a->committed;
        EXPECT_EQ(arena_realloc(a, q, n, 1), q);
        EXPECT_EQ(a->pos, push_end(0, n, 16));
        EXPECT_NE(q[99], 0);  // stale (or, in audit builds, poisoned) and not cleared
        for (u64 i = 100; i < n; i++) ASSERT_EQ(q[i], 0) << i;
        if (n > committed_before) {
            EXPECT_GE(a->committed, n);
        }
    }

    // An older allocation moves: the new block holds a copy of its first bytes.
    arena_reset(a);
    u8* old = (u8*)arena_push(a, 32, 16, 0);
    for (int i = 0; i < 32; i++) old[i] = (u8)i;
    u8* later = (u8*)arena_push(a, 16, 16, 0);
    memset(later, 0x77, 16);
    // Everything from old up to the position is copied, up to the new size: what follows the old
    // block (its redzone in audit builds, the later allocation) comes along, as documented.
    const u64 copied = std::min<u64>(a->pos - (u64)(old - a->buffer), 64);
    std::vector<u8> before(old, old + copied);
    u8* moved = (u8*)arena_realloc(a, old, 64, 0);
    EXPECT_NE(moved, old);
    EXPECT_EQ((u64)(moved - a->buffer) % 16, 0u);
    for (int i = 0; i < 32; i++) EXPECT_EQ(moved[i], i);
    for (u64 i = 32; i < copied; i++) EXPECT_EQ(moved[i], before[i]) << i;
    if (!QV_MEM_AUDIT) {
        EXPECT_EQ(moved[32], 0x77);  // the later allocation follows directly without redzones
    }
    EXPECT_EQ(a->last, (u64)(moved - a->buffer));

    // Null acts as a push; pointers at or past pos are refused.
    u8* fresh = (u8*)arena_realloc(a, nullptr, 24, 1);
    EXPECT_EQ(a->last, (u64)(fresh - a->buffer));
    EXPECT_EQ(arena_realloc(a, a->buffer + a->pos, 8, 0), nullptr);
    EXPECT_EQ(arena_realloc(a, a->buffer - 16, 8, 0), nullptr);
    arena_reset(a);
    EXPECT_EQ(arena_realloc(a, fresh, 8, 0), nullptr);

    // Growth of the latest allocation that cannot fit is out of memory, not a wrap.
    u8* big = (u8*)arena_push(a, 16, 16, 0);
    EXPECT_EXIT(arena_realloc(a, big, ~0ull - 8, 0), testing::KilledBySignal(SIGTRAP), "out of memory");
    arena_destroy(a);
}

TEST(Arena, TrimKeepsOneChunkOrTheWorkingSize) {
    Arena* a = arena_create_raw(QV_MB(4), 0);
    ASSERT_NE(a, nullptr);
    const u64 size = QV_MB(1) - push_offset(0, 16) - AUDIT_REDZONE;
    u8* p = (u8*)arena_push(a, size, 16, 0);
    memset(p, 0x33, size);
    EXPECT_EQ(a->committed, QV_MB(1));
    arena_reset(a);
    arena_trim(a);
    EXPECT_EQ(a->committed, KB64);
    EXPECT_EQ(p[KB64 - 100], QV_MEM_AUDIT ? 0xA5 : 0x33);  // the kept chunk keeps its data

    // Decommitted memory comes back zeroed when the arena grows again.
    u8* q = (u8*)arena_push(a, 3 * KB64 + 5, 16, 0);
    EXPECT_EQ(q[2 * KB64], 0);
    arena_trim(a);
    EXPECT_EQ(a->committed, 4 * KB64);

    Block97 block;
    Arena* fixed = arena_from_buffer_raw(block.bytes, sizeof(block.bytes));
    arena_trim(fixed);  // never grows, nothing to trim
    EXPECT_EQ(fixed->committed, 1u);
    arena_destroy(a);
}

TEST(Arena, TempScopesRestorePositionAndNest) {
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    arena_push(a, 40, 16, 0);
    const u64 pos0 = a->pos, last0 = a->last;

    TempScope outer;
    EXPECT_EQ(arena_temp_begin(&outer, a), &outer);
    for (int i = 0; i < 10; i++) arena_push(a, 100 + i, 8, 0);
    TempScope inner;
    arena_temp_begin(&inner, a);
    const u64 pos1 = a->pos, last1 = a->last;
    arena_push(a, 5000, 16, 0);
    arena_temp_end(&inner);
    EXPECT_EQ(a->pos, pos1);
    EXPECT_EQ(a->last, last1);

    TempScope inner2;
    arena_temp_begin(&inner2, a);
    arena_push(a, 70000, 16, 0);
    arena_temp_end(&outer);  // releases the inner scope's memory too
    EXPECT_EQ(a->pos, pos0);
    EXPECT_EQ(a->last, last0);
    arena_destroy(a);
}

TEST(Arena, AllocatorInterfaceDrivesTheArena) {
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    Allocator al;
    EXPECT_EQ(arena_allocator(&al, a), &al);
    EXPECT_EQ(al.user, (void*)a);
    EXPECT_EQ(allocator_get_arena(&al), a);
    EXPECT_EQ(allocator_get_arena(nullptr), nullptr);

    u8* p = (u8*)al.alloc(al.user, 100, 16, 1);
    EXPECT_EQ(p, a->buffer + push_offset(0, 16));
    EXPECT_EQ(al.used(al.user), push_end(0, 100, 16));
    EXPECT_EQ(al.capacity(al.user), QV_MB(1));
    EXPECT_EQ(al.remaining(al.user), QV_MB(1) - push_end(0, 100, 16));
    EXPECT_EQ(al.realloc(al.user, p, 300, 1), p);
    al.free(al.user, p);
    EXPECT_EQ(al.used(al.user), push_end(0, 300, 16));
    EXPECT_EQ(al.reset(al.user), 0);
    EXPECT_EQ(a->pos, 0u);

    // Any other allocator, e.g. a heap's table, is not an arena.
    Allocator other = al;
    other.alloc = [](void*, u64, u64, b32) -> void* { return nullptr; };
    EXPECT_EQ(allocator_get_arena(&other), nullptr);
    al.destroy(al.user);
}

TEST(Arena, CreatedArenasJoinTheMemoryAuditOnFirstUse) {
    Arena* a = QV_ARENA_CREATE(QV_MB(2), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->file, __FILE__);
    EXPECT_EQ(a->audit_registered, 0u);
    a->name = "test: audited arena";
    arena_push(a, 1000, 16, 0);
    EXPECT_EQ(a->audit_registered, 1u);
    const MemAuditSnapshotRow* row = find_audit_row("test: audited arena");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->kind, "arena");
    EXPECT_STREQ(row->file, __FILE__);
    EXPECT_EQ(row->reserved, QV_MB(2));
    EXPECT_EQ(row->committed, KB64);
    EXPECT_EQ(row->used, push_end(0, 1000, 16));
    const u32 slot = a->audit_id;
    arena_push(a, 10, 16, 0);
    EXPECT_EQ(a->audit_id, slot);  // registers once
    arena_destroy(a);
    EXPECT_EQ(find_audit_row("test: audited arena"), nullptr);

    // Reset registers too; raw arenas never do.
    Arena* b = arena_create(QV_MB(1), 0, "reset.cpp", 3);
    b->name = "test: reset first";
    arena_reset(b);
    EXPECT_EQ(b->audit_registered, 1u);
    EXPECT_NE(find_audit_row("test: reset first"), nullptr);
    arena_destroy(b);

    Arena* raw = arena_create_raw(QV_MB(1), 0);
    raw->name = "test: raw arena";
    arena_push(raw, 10, 16, 0);
    EXPECT_EQ(raw->audit_registered, 0u);
    EXPECT_EQ(find_audit_row("test: raw arena"), nullptr);
    arena_destroy(raw);
    arena_destroy(nullptr);
}

TEST(ArenaDeath, CreateFailuresAreFatalOrLogged) {
    EXPECT_EXIT(arena_create_raw(~0ull - 100000, 0), testing::KilledBySignal(SIGTRAP),
                "assert triggered: arena create failed to reserve .* \\(commit 0 B\\)");
    EXPECT_EXIT(arena_create_raw(~0ull, 0), testing::KilledBySignal(SIGTRAP), "arena create failed to reserve");
}

TEST(MemoryUtil, AlignHelpers) {
    struct Case {
        u64 x, align, up, down, pad;
    };
    const Case cases[] = {
        {0, 16, 0, 0, 0},   {1, 16, 16, 0, 15},        {16, 16, 16, 16, 0}, {17, 1, 17, 17, 0},
        {4097, 4096, 8192, 4096, 4095}, {~0ull - 7, 8, ~0ull - 7, ~0ull - 7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(align_up(c.x, c.align), c.up) << c.x << " " << c.align;
        EXPECT_EQ(align_up_unchecked(c.x, c.align), c.up) << c.x << " " << c.align;
        EXPECT_EQ(align_down(c.x, c.align), c.down) << c.x << " " << c.align;
        EXPECT_EQ(align_padding(c.x, c.align), c.pad) << c.x << " " << c.align;
    }
    EXPECT_EXIT(align_up(5, 12), testing::KilledBySignal(SIGTRAP), "assert triggered is_power_of_two\\(align\\)");
    EXPECT_EQ(u32_or_default(0, 7), 7u);
    EXPECT_EQ(u32_or_default(3, 7), 3u);
}

namespace {

// Records realloc requests without allocating, so huge capacities can be asked for.
struct GrowRecorder {
    u64 last_size = 0;
    b32 last_zero = 0;
    u8 storage[16];
    static void* realloc_fn(void* user, void* ptr, u64 size, b32 zero) {
        auto* self = (GrowRecorder*)user;
        QV_UNUSED(ptr);
        self->last_size = size;
        self->last_zero = zero;
        return self->storage;
    }
};

}  // namespace

TEST(MemoryUtil, ArrayGrowDoublesFromEightUpToTheCap) {
    GrowRecorder rec;
    Allocator al = {};
    al.realloc = GrowRecorder::realloc_fn;
    al.user = &rec;
    struct Case {
        u32 capacity, needed, max_capacity, expect;
    };
    const Case cases[] = {
        {0, 5, 0, 8}, {8, 100, 0, 128}, {8, 100, 50, 50}, {0, 0x80000001u, 0, 0xFFFFFFFFu}, {3, 4, 0, 6},
    };
    for (const Case& c : cases) {
        u32 cap = c.capacity;
        void* r = array_grow(nullptr, &cap, c.needed, 12, c.max_capacity, &al, 1);
        EXPECT_EQ(r, rec.storage);
        EXPECT_EQ(cap, c.expect) << c.capacity << " -> " << c.needed;
        EXPECT_EQ(rec.last_size, (u64)c.expect * 12);
        EXPECT_EQ(rec.last_zero, 1u);
    }
    // Enough room already: nothing is reallocated.
    u32 cap = 16;
    int items[1];
    rec.last_size = 0;
    EXPECT_EQ(array_grow(items, &cap, 16, 4, 0, &al, 0), items);
    EXPECT_EQ(cap, 16u);
    EXPECT_EQ(rec.last_size, 0u);

    // Through a real arena: the array keeps its contents as it grows in place.
    Arena* a = arena_create_raw(QV_MB(1), 0);
    Allocator aa;
    arena_allocator(&aa, a);
    u32 capacity = 0;
    u32* arr = nullptr;
    for (u32 i = 0; i < 1000; i++) {
        arr = (u32*)array_grow(arr, &capacity, i + 1, sizeof(u32), 0, &aa, 0);
        arr[i] = i;
    }
    EXPECT_EQ(capacity, 1024u);
    for (u32 i = 0; i < 1000; i++) ASSERT_EQ(arr[i], i);
    arena_destroy(a);
}

TEST(Arena, FailedInitialCommitIsLoggedAndReturnsNull) {
    // Commit charges memory; a reservation larger than the machine can commit at once fails there.
    const u64 huge = QV_GB(4096);
    TestLogCapture log;
    Arena* a = arena_create_raw(huge, huge);
    if (a) {
        arena_destroy(a);
        GTEST_SKIP() << "the system granted a 4 TB commit (overcommit without limit)";
    }
    ASSERT_EQ(log.tagged().size(), 2u);
    EXPECT_EQ(log.tagged()[0].rfind("os|VirtualAlloc (commit) failed. Size: ", 0), 0u) << log.tagged()[0];
    EXPECT_EQ(log.tagged()[1], "lib|arena create failed to commit initial memory. commit size " + std::to_string(huge) +
                                " reserve size " + std::to_string(huge));
}

// ---------------------------------------------------------------------------
// Allocation checks of audit builds

TEST(ArenaAudit, ArenasThatNeverGrowKeepTheirExactLayout) {
    alignas(16) static u8 block[512];
    Arena* a = arena_from_buffer_raw(block, sizeof(block));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(arena_push(a, 10, 1, 0), a->buffer);
    EXPECT_EQ(arena_push(a, 10, 1, 0), a->buffer + 10);
    EXPECT_EQ(a->pos, 20u);
    arena_destroy(a);
}

TEST(ArenaAudit, OverrunsPastAllocationsAreFoundByResetTrimAndDestroy) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    a->name = "test: overrun";
    mem_audit_set_site("site.cpp", 42);
    u8* p = (u8*)arena_push(a, 100, 16, 0);
    mem_audit_set_site(nullptr, 0);
    u8* q = (u8*)arena_push(a, 50, 16, 0);
    arena_push(a, 8, 16, 0);  // an intact neighbour is not reported
    p[100] = 1;
    p[102] = 1;
    q[50 + 31] = 7;
    const u32 problems = mem_audit_thread_problems();
    {
        TestLogCapture log;
        arena_reset(a);
        ASSERT_EQ(log.tagged().size(), 2u);
        EXPECT_EQ(log.tagged()[0],
                  std::string("lib|") + qv_test_msg(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE_ALLOCATION,
                                                    "test: overrun", "32", "50"));
        EXPECT_EQ(log.tagged()[1],
                  std::string("lib|") + qv_test_msg(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE,
                                                    "test: overrun", "3", "100", "site.cpp", "42"));
    }
    EXPECT_EQ(mem_audit_thread_problems(), problems + 2);

    // A clean arena resets quietly; trim walks what is live.
    {
        TestLogCapture log;
        arena_push(a, 10, 16, 0);
        arena_reset(a);
        EXPECT_TRUE(log.tagged().empty());
        u8* r = (u8*)arena_push(a, 10, 16, 0);
        r[10] = 0;
        arena_trim(a);
        ASSERT_EQ(log.tagged().size(), 1u);
        EXPECT_EQ(log.tagged()[0],
                  std::string("lib|") + qv_test_msg(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE_ALLOCATION,
                                                    "test: overrun", "1", "10"));
    }
    arena_destroy(a);

    // Destroying an arena in a caller's reservation walks it and poisons what goes back.
    const u64 page = os_page_size();
    u8* base = (u8*)os_mem_reserve(QV_MB(1));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(os_mem_commit(base, 2 * page));
    Arena* b = arena_in_reservation_raw(base, QV_MB(1), 2 * page, page);
    u8* s = (u8*)arena_push(b, 64, 16, 0);
    memset(s, 0x11, 65);
    {
        TestLogCapture log;
        arena_destroy(b);
        ASSERT_EQ(log.tagged().size(), 1u);
        EXPECT_EQ(log.tagged()[0],
                  std::string("lib|") + qv_test_msg(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE_ALLOCATION,
                                                    "arena", "1", "64"));
    }
    EXPECT_EQ(s[0], 0xA5);
    os_mem_release(base, QV_MB(1));
}

TEST(ArenaAudit, WritesThroughReleasedMemoryAreCaughtOnReuse) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    a->name = "test: stale";
    u8* p = (u8*)arena_push(a, 64, 16, 0);
    memset(p, 1, 64);
    arena_reset(a);
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0xA5) << i;
    p[5] = 0x42;  // through a pointer the reset released
    EXPECT_EXIT(arena_push(a, 64, 16, 0), testing::KilledBySignal(SIGTRAP),
                "assert triggered: mem audit: write through a released pointer");

    mem_audit_set_nonfatal(1);
    {
        TestLogCapture log;
        arena_push(a, 64, 16, 0);
        ASSERT_EQ(log.tagged().size(), 1u);
        EXPECT_NE(log.tagged()[0].find("lib|mem audit: test: stale released memory at "), std::string::npos)
            << log.tagged()[0];
        EXPECT_NE(log.tagged()[0].find("was written through (byte 37 of 128, value 66)"), std::string::npos)
            << log.tagged()[0];
    }
    mem_audit_set_nonfatal(0);
    arena_destroy(a);
}

TEST(ArenaAudit, MemoryRewoundByATempScopeIsNotMistakenForAStaleWrite) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    Arena* a = arena_create_raw(QV_MB(1), 0);
    ASSERT_NE(a, nullptr);
    arena_push(a, 4000, 16, 0);
    arena_reset(a);  // everything below 4000 is now released and poisoned
    const u32 problems = mem_audit_thread_problems();
    for (int round = 0; round < 3; round++) {
        TempScope t;
        arena_temp_begin(&t, a);
        u8* p = (u8*)arena_push(a, 200, 16, 0);
        memset(p, 0x11, 200);
        u8* q = (u8*)arena_realloc(a, p, 300, 0);
        memset(q, 0x22, 300);
        arena_temp_end(&t);
    }
    u8* r = (u8*)arena_push(a, 1000, 16, 0);
    memset(r, 0x33, 1000);
    EXPECT_EQ(mem_audit_thread_problems(), problems);
    arena_destroy(a);
}
