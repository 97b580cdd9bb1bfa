/*
 * Exercises the kernel runner and the kernel schedule with three small kernels: one adds 1 per
 * element, one sums pairs, and one records the ranges it is given. Each test starts lanes with
 * run_lanes, has every lane make the same calls, and then checks buffers, hit counts or the
 * compiled task graph on the test's own thread. The recording kernel takes no arguments and
 * reports through a global log, which a test that inspects ranges or hits sets before its lanes
 * start. The death tests pin the assertion texts, using short made-up file names and line numbers
 * so that the patterns stay fixed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "qv/src/lib/lane_kernel.h"
#include "qv/src/lib/lane_scope.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/message_text.h"

namespace {

// aligned_alloc wants a size that is a multiple of the alignment, so sizes round up to 64, which
// covers alignments up to 64: 100 bytes become 128. Zeroing covers the requested bytes only, not
// the padding.
void* heap_alloc(void*, u64 size, u64 align, b32 zero) {
    void* p = aligned_alloc(align < 16 ? 16 : align, (size + 63) & ~63ull);
    if (p && zero) memset(p, 0, size);
    return p;
}
void heap_free(void*, void* p) { free(p); }
// Sets only alloc and free. The forwarding test also calls used and capacity, so it takes an arena
// allocator instead.
Allocator heap_allocator() {
    Allocator a{};
    a.alloc = heap_alloc;
    a.free = heap_free;
    return a;
}

// dst[i] = src[i] + 1 over partitioned u32 buffers.
struct CopyArgs {
    u32* dst;
    u32 dst_len;
    const u32* src;
    u32 src_len;
};
// The range is half-open. Item i touches index i and no other, which is why dst and src may be the
// same buffer: no lane reads what another one writes.
void copy_body(LaneRange* it, void* a) {
    CopyArgs* args = (CopyArgs*)a;
    for (u32 i = it->min; i < it->max; ++i) args->dst[i] = args->src[i] + 1;
}
// The argument block reaches the runner as an untyped pointer, so each term gives the offsets of
// its pointer and its length. The term and length names turn up in the assertion texts checked
// below.
const LaneKernelTerm copy_terms[] = {
    {"dst", 4, offsetof(CopyArgs, dst), offsetof(CopyArgs, dst_len), LANE_ACCESS_WRITE, LANE_SHAPE_PARTITIONED, 1},
    {"src", 4, offsetof(CopyArgs, src), offsetof(CopyArgs, src_len), LANE_ACCESS_READ, LANE_SHAPE_PARTITIONED, 1},
};
// The last two values are the size of the argument block and the number of terms, which has to
// match the table.
const LaneKernel copy_kernel = {"copy", copy_body, copy_terms, sizeof(CopyArgs), 2};

// Reads src as 8-byte elements: a different split of the same bytes.
const LaneKernelTerm wide_terms[] = {
    {"dst", 4, offsetof(CopyArgs, dst), offsetof(CopyArgs, dst_len), LANE_ACCESS_WRITE, LANE_SHAPE_PARTITIONED, 1},
    {"src", 8, offsetof(CopyArgs, src), offsetof(CopyArgs, src_len), LANE_ACCESS_READ, LANE_SHAPE_PARTITIONED, 1},
};
// Item i reads src[2i] and src[2i + 1], so n items need 2n values in src. Item 31 reads 62 and 63.
void wide_body(LaneRange* it, void* a) {
    CopyArgs* args = (CopyArgs*)a;
    for (u32 i = it->min; i < it->max; ++i) args->dst[i] = args->src[2 * i] + args->src[2 * i + 1];
}
const LaneKernel wide_kernel = {"wide", wide_body, wide_terms, sizeof(CopyArgs), 2};

// Records the ranges each lane's bodies saw.
struct RangeLog {
    std::mutex lock;
    // The braces choose the size constructor, because 64 does not convert implicitly to an inner
    // vector. This makes 64 empty lists, indexed by lane number.
    std::vector<std::vector<LaneRange>> per_lane{64};
    // Optional per-item counters, borrowed from the test. They need at least as many entries as
    // the item count of the run.
    std::atomic<u32>* hits = nullptr;
};
// A global because record_body ignores its argument, which is null in these runs. It points at a
// log on a test's stack.
RangeLog* g_ranges;
// Appends one entry per call, so a lane that got several blocks has several ranges, and a lane
// whose body was not called has an empty list.
void record_body(LaneRange* it, void*) {
    std::lock_guard<std::mutex> g(g_ranges->lock);
    g_ranges->per_lane[tctx_get()->lane].push_back(*it);
    if (g_ranges->hits) {
        for (u32 i = it->min; i < it->max; ++i) g_ranges->hits[i]++;
    }
}
const LaneKernel record_kernel = {"record", record_body, nullptr, 0, 0};

}  // namespace

// Ten items on 4 lanes split as 3, 3, 2, 2: each lane gets 10 / 4 = 2, and the remainder of 2 goes
// to the first lanes. A lane without items must not have its body called at all, so the table
// expects an empty list there, not an empty range.
TEST(LaneKernel, RunSplitsAndLane0Modes) {
    struct Case {
        u32 n, mode;
        std::vector<std::vector<LaneRange>> want;
    };
    const Case cases[] = {
        {10, LANE_RUN_SPLIT, {{{0, 3}}, {{3, 6}}, {{6, 8}}, {{8, 10}}}},
        {2, LANE_RUN_SPLIT, {{{0, 1}}, {{1, 2}}, {}, {}}},
        {7, LANE_RUN_LANE0, {{{0, 7}}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        RangeLog log;
        g_ranges = &log;
        run_lanes(4, [&](u32) { lane_run(&record_kernel, nullptr, c.n, c.mode, 0, __FILE__, __LINE__); });
        for (u32 l = 0; l < 4; ++l) {
            // The sizes must match before the loop below indexes the recorded list.
            ASSERT_EQ(log.per_lane[l].size(), c.want[l].size()) << "n " << c.n << " lane " << l;
            for (size_t k = 0; k < c.want[l].size(); ++k) {
                EXPECT_EQ(log.per_lane[l][k].min, c.want[l][k].min);
                EXPECT_EQ(log.per_lane[l][k].max, c.want[l][k].max);
            }
        }
    }
}

// Three claimed runs follow each other with no sync in the test between them, so a count of 3 on
// every item shows that claims of one run do not leak into the next.
TEST(LaneKernel, ClaimedRunsProcessEveryItemOnceRunAfterRun) {
    for (u32 lanes : kLaneCounts) {
        const u32 n = 1000;
        std::vector<std::atomic<u32>> hits(n);
        RangeLog log;
        log.hits = hits.data();
        g_ranges = &log;
        run_lanes(lanes, [&](u32) {
            for (u32 round = 0; round < 3; ++round) {
                lane_run(&record_kernel, nullptr, n, LANE_RUN_CLAIM, 0, __FILE__, __LINE__);
            }
        });
        for (u32 i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 3u) << "item " << i << " on " << lanes << " lanes";
        // The expected block size: one lane gives 1000 / 8 = 125, while two lanes give 62, which
        // is raised to 64.
        const u32 block = std::max(64u, n / (lanes * 8));
        for (u32 l = 0; l < lanes; ++l) {
            // Only the block that ends at n may be short. With blocks of 64, the last one is 960
            // to 1000 and holds 40 items.
            for (const LaneRange& r : log.per_lane[l]) EXPECT_TRUE(r.max - r.min == block || r.max == n) << lanes;
        }
    }
}

// lane_foreach hands the range back instead of calling a body, so the caller would write the loop
// itself. Only the ranges are checked here and buf is left alone.
TEST(LaneKernel, ForeachReturnsTheLaneShare) {
    std::vector<LaneRange> got(4);
    u32 buf[10] = {};
    run_lanes(4, [&](u32 slot) {
        CopyArgs a = {buf, 10, buf, 10};
        // Each lane writes its own element of got, so no lock is needed.
        got[slot] = lane_foreach("fill", copy_terms, 2, &a, 10, LANE_RUN_SPLIT, __FILE__, __LINE__);
        const LaneRange r0 = lane_foreach("fill0", copy_terms, 2, &a, 10, LANE_RUN_LANE0, __FILE__, __LINE__);
        // Lanes other than 0 get a range ending at 0, over which a caller's loop does nothing.
        EXPECT_EQ(r0.max, slot == 0 ? 10u : 0u);
        lane_sync(tctx_get(), __FILE__, __LINE__);
    });
    EXPECT_TRUE(got[0].min == 0 && got[0].max == 3);
    EXPECT_TRUE(got[3].min == 8 && got[3].max == 10);
}

// Compiles three items into tasks numbered item by item: with 4 lanes, item 0 owns tasks 0 to 3,
// item 1 owns 4 to 7 and item 2 owns 8 to 11. The checks on the graph below rely on that
// numbering.
TEST(LaneKernel, ScheduleOrdersConflictsWithTheFewestEdges) {
    Allocator al = heap_allocator();
    const u32 n = 64;
    std::vector<u32> a(2 * n), b(2 * n), c(n), d(n);
    for (u32 i = 0; i < 2 * n; ++i) a[i] = i;
    for (u32 lanes : {1u, 4u}) {
        LaneSchedule s;
        lane_schedule_init(&s, &al, 8);
        // The second frame records the same kernels, buffers and counts, so it has to reuse the
        // compiled graph: one compile and one cache hit.
        for (u32 frame = 0; frame < 2; ++frame) {
            run_lanes(lanes, [&](u32) {
                // b = a + 1, then c reads b in place-compatible halves, then d reads b as 8-byte pairs.
                CopyArgs ab = {b.data(), 2 * n, a.data(), 2 * n};
                CopyArgs bc = {c.data(), n, b.data(), 2 * n};
                CopyArgs bd = {d.data(), n, b.data(), 2 * n};
                // Every lane records the same items in the same order; lane_schedule_run then
                // executes them.
                lane_schedule(&s, &copy_kernel, &ab, 2 * n, LANE_RUN_SPLIT, __FILE__, __LINE__);
                ab.dst = nullptr;  // the schedule keeps its own copy
                lane_schedule(&s, &copy_kernel, &bc, n, LANE_RUN_SPLIT, __FILE__, __LINE__);
                lane_schedule(&s, &wide_kernel, &bd, n, LANE_RUN_SPLIT, __FILE__, __LINE__);
                lane_schedule_run(&s);
            });
            for (u32 i = 0; i < n; ++i) {
                ASSERT_EQ(c[i], i + 2) << i;
                // With a[i] = i, b[i] is i + 1, so d[i] adds b[2i] and b[2i + 1]. For i = 5 that
                // is 11 + 12 = 23.
                ASSERT_EQ(d[i], 2 * i + 1 + 2 * i + 2) << i;
            }
        }
        EXPECT_EQ(s.compiles, 1u);
        EXPECT_EQ(s.cache_hits, 1u);
        const LaneScheduleCacheSlot& g = s.cache[0];
        ASSERT_TRUE(g.valid);
        ASSERT_EQ(g.task_count, 3 * lanes);
        for (u32 t = 0; t < lanes; ++t) EXPECT_EQ(g.dep_counts[t], 0u);
        // Item 1 reads b over 64 items while item 0 wrote 128: different splits, so every task of
        // item 1 waits for every task of item 0.
        for (u32 t = lanes; t < 2 * lanes; ++t) EXPECT_EQ(g.dep_counts[t], lanes) << t;
        // Item 2 conflicts with item 0 only; item 1 only reads, so no edge to it.
        for (u32 t = 2 * lanes; t < 3 * lanes; ++t) {
            ASSERT_EQ(g.dep_counts[t], lanes) << t;
            // The dependencies of all tasks share one array; those of task t start at
            // dep_offsets[t] and run for dep_counts[t] entries. Values below lanes are tasks of
            // item 0.
            for (u32 k = 0; k < lanes; ++k) EXPECT_LT(g.deps[g.dep_offsets[t] + k], lanes);
        }
        lane_schedule_destroy(&s);
    }
}

// Covers both kinds of edge. A reader that splits a buffer just as its writer did waits for the
// one task with its own index; a reader that splits it differently waits for all of them.
TEST(LaneKernel, ScheduleEdgesAreSameIndexForInPlaceChainsAndReducedOtherwise) {
    Allocator al = heap_allocator();
    const u32 n = 40, lanes = 4;
    std::vector<u32> x(n, 0), y(n), z(n);
    LaneSchedule s;
    lane_schedule_init(&s, &al, 4);
    run_lanes(lanes, [&](u32) {
        CopyArgs xx = {x.data(), n, x.data(), n};     // x += 1 in place
        CopyArgs xy = {y.data(), n, x.data(), n};     // y = x + 1: same split of x, per task
        // Five pairs per lane happen to span the same bytes as ten single values, yet the test
        // still expects edges to every task of the item before.
        CopyArgs yz = {z.data(), n / 2, y.data(), n};  // z reads y as pairs: all of y first
        lane_schedule(&s, &copy_kernel, &xx, n, LANE_RUN_SPLIT, __FILE__, __LINE__);
        lane_schedule(&s, &copy_kernel, &xy, n, LANE_RUN_SPLIT, __FILE__, __LINE__);
        lane_schedule(&s, &wide_kernel, &yz, n / 2, LANE_RUN_SPLIT, __FILE__, __LINE__);
        lane_schedule_run(&s);
    });
    for (u32 i = 0; i < n; ++i) ASSERT_EQ(y[i], 2u);
    // Each y is 0 + 1 + 1 = 2, so a pair sums to 4. Only the first half of z is written.
    for (u32 i = 0; i < n / 2; ++i) ASSERT_EQ(z[i], 4u);
    const LaneScheduleCacheSlot& g = s.cache[0];
    for (u32 t = lanes; t < 2 * lanes; ++t) {
        ASSERT_EQ(g.dep_counts[t], 1u);
        // Task 6, for example, waits for task 2 alone.
        EXPECT_EQ(g.deps[g.dep_offsets[t]], t - lanes);
    }
    // Item 2 waits on all of item 1, which already orders it after item 0: no direct edges to item 0.
    for (u32 t = 2 * lanes; t < 3 * lanes; ++t) {
        ASSERT_EQ(g.dep_counts[t], lanes);
        // Tasks below lanes belong to item 0, so this rules out the redundant edges.
        for (u32 k = 0; k < lanes; ++k) EXPECT_GE(g.deps[g.dep_offsets[t] + k], lanes);
    }
    lane_schedule_destroy(&s);
}

TEST(LaneKernel, ClaimedAndLane0ScheduleItemsRunEveryItemOnce) {
    Allocator al = heap_allocator();
    const u32 n = 1000;
    std::vector<std::atomic<u32>> hits(n);
    RangeLog log;
    log.hits = hits.data();
    g_ranges = &log;
    LaneSchedule s;
    // Six items pass through a schedule made for 4. That works because the limit counts the items
    // of one run, and each round records three.
    lane_schedule_init(&s, &al, 4);
    run_lanes(4, [&](u32) {
        for (u32 round = 0; round < 2; ++round) {
            lane_schedule(&s, &record_kernel, nullptr, n, LANE_RUN_CLAIM, __FILE__, __LINE__);
            lane_schedule(&s, &record_kernel, nullptr, n, LANE_RUN_LANE0, __FILE__, __LINE__);
            lane_schedule(&s, &record_kernel, nullptr, 0, LANE_RUN_SPLIT, __FILE__, __LINE__);
            lane_schedule_run(&s);
        }
    });
    // Two rounds, each with one claimed and one lane 0 pass over all items, give 4 hits. The item
    // of length 0 adds none.
    for (u32 i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 4u) << i;
    // The claimed item has one task per lane, the lane 0 item has one, and the empty item still
    // takes one.
    EXPECT_EQ(s.cache[0].task_count, 4u + 1u + 1u);
    lane_schedule_destroy(&s);
}

// The owner bytes only say which memory the allocator belongs to; allocations come from the inner
// arena, as the matching used and capacity values show.
TEST(LaneKernel, OwnedAllocatorForwardsToItsInner) {
    Arena* arena = QV_ARENA_CREATE(QV_MB(1), 0);
    Allocator inner;
    arena_allocator(&inner, arena);
    u8 owner[32];
    LaneOwnedAllocatorState st;
    Allocator al;
    lane_owned_allocator(&al, &st, owner, sizeof owner, &inner);
    void* p = al.alloc(al.user, 100, 16, 1);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(al.used(al.user), arena_used(arena));
    EXPECT_EQ(al.capacity(al.user), inner.capacity(inner.user));
    arena_destroy(arena);
}

TEST(LaneKernelDeathTest, MisuseAsserts) {
    Allocator al = heap_allocator();
    LaneSchedule s;
    // 1023 kernels is the largest count accepted; the checks below refuse 1024 and 0.
    lane_schedule_init(&s, &al, 1023);
    lane_schedule_destroy(&s);
    // Asserted on a lane: the message is formatted in the lane's temporary arena.
    EXPECT_DEATH(run_lanes(1, [&](u32) { lane_schedule_init(&s, &al, 1024); }),
                 qv_test_msg(LANE_KERNEL_MSG_SCHEDULE_INIT_KERNELS_X, "1024", "64"));
    EXPECT_DEATH(run_lanes(1, [&](u32) { lane_schedule_init(&s, &al, 0); }), "lane_schedule_init: 0 kernels");
    EXPECT_DEATH(
        {
            LaneSchedule t;
            lane_schedule_init(&t, &al, 1);
            run_lanes(2, [&](u32) {
                lane_schedule(&t, &record_kernel, nullptr, 4, LANE_RUN_SPLIT, "k.cpp", 7);
                lane_schedule(&t, &record_kernel, nullptr, 4, LANE_RUN_SPLIT, "k.cpp", 8);
            });
        },
        "lane_schedule\\('record'\\) at k\\.cpp:8: more than 1 kernels in one run");
    EXPECT_DEATH(run_lanes(2, 2,
                           [&](u32) {
                               lane_scope_run(
                                   [](void*) { lane_run(&record_kernel, nullptr, 4, 0, 0, "w.cpp", 3); }, nullptr);
                           }),
                 "lane_run\\('record'\\) at w\\.cpp:3 inside lane_scope_run: run lane kernels from the default scope");
    EXPECT_DEATH(run_lanes(1, [&](u32) { lane_owned_allocator(&al, nullptr, &s, 4, &al); }),
                 LANE_KERNEL_MSG_OWNED_ALLOCATOR_STATE_OWNER);
}

// These assertions depend on QV_LANE_CHECKS. Each death statement runs in a child process, so what
// it does to the static buffers is not seen by the rest of the test.
TEST(LaneKernelDeathTest, ChecksCatchBadDeclarationsAndNestedCalls) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "built without QV_LANE_CHECKS";
    static u32 buf[16];
    struct Case {
        const char* what;
        CopyArgs args;
        const char* message;
    };
    // In the shifted case dst[i] is src[i + 1], so one lane could overwrite a value that its
    // neighbour has yet to read.
    const Case cases[] = {
        {"null term", {nullptr, 16, buf, 16}, "lane kernel 'copy' \\(t\\.cpp:5\\): term 'dst' is NULL \\(a missing \\.dst = \\.\\.\\.\\?\\)"},
        {"zero length", {buf, 16, buf, 0}, "lane kernel 'copy' \\(t\\.cpp:5\\): term 'src' has length 0 \\(src_len\\)"},
        {"shifted alias", {buf + 1, 15, buf, 15}, "terms 'dst' and 'src' overlap and one writes"},
    };
    // One lane: terms are validated on lane 0 only, so a second lane could run the body with the
    // null term and fault before lane 0's assertion is printed.
    for (const Case& c : cases) {
        EXPECT_DEATH(run_lanes(1,
                               [&](u32) {
                                   CopyArgs a = c.args;
                                   lane_run(&copy_kernel, &a, 15, LANE_RUN_SPLIT, 0, "t.cpp", 5);
                               }),
                     c.message)
            << c.what;
    }
    // The in-place pattern is allowed.
    run_lanes(2, [&](u32) {
        CopyArgs a = {buf, 16, buf, 16};
        lane_run(&copy_kernel, &a, 16, LANE_RUN_SPLIT, 0, "t.cpp", 5);
    });
    // The buffer started at zero and only the in-place run happened in this process, so the value
    // is exactly 1.
    EXPECT_EQ(buf[15], 1u);

    static const LaneKernel nested = {"nested",
                                      [](LaneRange*, void*) { lane_run(&record_kernel, nullptr, 1, 0, 0, "n.cpp", 9); },
                                      nullptr, 0, 0};
    // Either lane may reach the nested call first, hence the [01] in the pattern.
    EXPECT_DEATH(run_lanes(2, [&](u32) { lane_run(&nested, nullptr, 2, 0, 0, "o.cpp", 1); }),
                 "lane_run\\('record'\\) at n\\.cpp:9 on thread [01], which is inside a lane kernel");

    // An owned allocator used by a kernel that does not declare a write over its owner.
    struct OwnedArgs {
        // The terms below declare only bytes. The allocator pointer is not a term, so its use is
        // caught through the owner range given to lane_owned_allocator.
        u8* bytes;
        u32 bytes_len;
        Allocator* al;
    };
    static const LaneKernelTerm owned_terms[] = {
        {"bytes", 1, offsetof(OwnedArgs, bytes), offsetof(OwnedArgs, bytes_len), LANE_ACCESS_WRITE, LANE_SHAPE_WHOLE,
         1}};
    static const LaneKernel owned_kernel = {"owned",
                                            [](LaneRange*, void* a) {
                                                Allocator* al = ((OwnedArgs*)a)->al;
                                                al->alloc(al->user, 8, 16, 0);
                                            },
                                            owned_terms, sizeof(OwnedArgs), 1};
    static u8 region[64];
    static Arena* arena = QV_ARENA_CREATE(QV_MB(1), 0);
    static Allocator inner;
    arena_allocator(&inner, arena);
    static LaneOwnedAllocatorState st;
    static Allocator owned;
    // The owner is bytes 16 to 31 of region.
    lane_owned_allocator(&owned, &st, region + 16, 16, &inner);
    // Declaring the whole region covers the owner: fine.
    run_lanes(1, [&](u32) {
        OwnedArgs a = {region, 64, &owned};
        lane_run(&owned_kernel, &a, 1, LANE_RUN_SPLIT, 0, "a.cpp", 1);
    });
    EXPECT_DEATH(run_lanes(1,
                           [&](u32) {
                               // A length of 20 covers only bytes 16 to 19 of the owner, and
                               // partial cover is not enough.
                               OwnedArgs a = {region, 20, &owned};
                               lane_run(&owned_kernel, &a, 1, LANE_RUN_SPLIT, 0, "a.cpp", 2);
                           }),
                 "lane kernel 'owned' used an allocator owned by 16 bytes at");
}
