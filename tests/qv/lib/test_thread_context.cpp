/*
 * Exercises the per-thread context record: how it is created, installed in a slot table shared by
 * the process, looked up, and used to pick and empty temporary arenas. Most tests build a context
 * with make_ctx, then start a short-lived thread that installs it with tctx_set, so thread-local
 * state starts fresh and the main test thread keeps no context. Creation has to come before
 * installing, and contexts that tests later expect to be absent are taken out with tctx_unpublish.
 * Broken preconditions end the process with SIGTRAP, so those tests run the failing code in a
 * child process through EXPECT_EXIT.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Contexts installed in the slot table stay there for the process, as in a real
// run, so they live in static storage. Slots 0 to 4 are used here; slot 5 is
// never installed by any test of this program (death tests run in children).
static ThreadContext g_ctx[QV_MAX_LANES];

// The commit step is far below the reserve so that a test can push past the first step and still
// fit.
static const u64 TEST_RESERVE = QV_MB(1);
static const u64 TEST_COMMIT = QV_KB(64);

// (Re)makes the context of `slot` in static storage; its old arenas are destroyed.
static ThreadContext* make_ctx(u8 slot, u8 lane_count, u8 thread_count) {
    // On the first call for a slot the static record is still zeroed, so both arena pointers
    // passed to arena_destroy are null. On later calls they are the arenas of the previous test.
    ThreadContext* ctx = &g_ctx[slot];
    arena_destroy(ctx->temp[0]);
    arena_destroy(ctx->temp[1]);
    // The slot doubles as the lane here, so lane_count must be greater than slot: make_ctx(4, 5,
    // 5) is the smallest count that slot 4 allows.
    tctx_create(ctx, slot, lane_count, nullptr, nullptr, TEST_RESERVE, TEST_COMMIT);
    // tctx_create sets thread_count equal to lane_count. Overwriting it afterwards is what lets a
    // test have more threads than default lanes, as in make_ctx(0, 2, 6).
    ctx->thread_count = thread_count;
    return ctx;
}

// Runs fn on a fresh thread (no context, fresh fallback arena) and waits for it.
template <typename F>
static void on_thread(F fn) {
    // The join lets fn capture the caller's locals by reference, and makes what the thread wrote
    // visible to the checks that follow. A failing ASSERT inside fn leaves fn, not the test that
    // called on_thread.
    std::thread t(fn);
    t.join();
}

TEST(ThreadContext, CreateFillsTheRecord) {
    ThreadContext ctx;
    // Filled with a non-zero pattern so that a field tctx_create forgets to write cannot pass as
    // null or 0 by luck.
    memset(&ctx, 0xCD, sizeof(ctx));
    // Only the addresses of these two matter. They are compared after the call and must never be
    // used as a real barrier or shared block.
    int barrier_stand_in = 0, shared_stand_in = 0;
    tctx_create(&ctx, 0, 64, (LaneBarrier*)&barrier_stand_in, (LaneShared*)&shared_stand_in, TEST_RESERVE, TEST_COMMIT);
    EXPECT_EQ(ctx.lane, 0);
    EXPECT_EQ(ctx.slot, 0);
    EXPECT_EQ(ctx.lane_count, 64);
    EXPECT_EQ(ctx.thread_count, 64);
    EXPECT_EQ((void*)ctx.barrier, (void*)&barrier_stand_in);
    EXPECT_EQ((void*)ctx.shared, (void*)&shared_stand_in);
    EXPECT_EQ(ctx.scope_depth, 0);
    EXPECT_EQ(ctx.in_wide_scope, 0u);
    for (u32 i = 0; i < QV_MAX_LANE_SCOPE_DEPTH; ++i) {
        EXPECT_EQ(ctx.scope_saved_count[i], 0);
        EXPECT_EQ(ctx.scope_saved_barrier[i], nullptr);
    }
    EXPECT_EQ(ctx.kernel_invocation, nullptr);
    EXPECT_EQ(ctx.sync_count, 0u);

    ASSERT_NE(ctx.temp[0], nullptr);
    ASSERT_NE(ctx.temp[1], nullptr);
    EXPECT_NE(ctx.temp[0], ctx.temp[1]);
    for (Arena* a : ctx.temp) {
        EXPECT_EQ(a->reserved, TEST_RESERVE);
        EXPECT_EQ(a->commit_chunk, TEST_COMMIT);
        ASSERT_NE(a->file, nullptr);
        EXPECT_NE(strstr(a->file, "thread_context.cpp"), nullptr);
    }
    // Each arena is listed under its own creating line.
    EXPECT_NE(ctx.temp[0]->line, ctx.temp[1]->line);
    // The record is a local that make_ctx knows nothing about, so its arenas have to be destroyed
    // by hand.
    arena_destroy(ctx.temp[0]);
    arena_destroy(ctx.temp[1]);
}

TEST(ThreadContextDeathTest, CreateRejectsBadLaneOrCount) {
    struct Case {
        u8 lane;
        u8 count;
        const char* message;
    };
    // No lane fits a count of 0, 65 is one more than the limit, and with 3 lanes the valid ones
    // are 0 to 2. The messages are regular expressions, hence the escaped parentheses.
    const Case cases[] = {
        {0, 0, "assert triggered: tctx_create: lane 0 of 0 \\(QV_MAX_LANES 64\\)"},
        {0, 65, "assert triggered: tctx_create: lane 0 of 65 \\(QV_MAX_LANES 64\\)"},
        {3, 3, "assert triggered: tctx_create: lane 3 of 3 \\(QV_MAX_LANES 64\\)"},
    };
    for (const Case& c : cases) {
        ThreadContext ctx;
        EXPECT_EXIT(tctx_create(&ctx, c.lane, c.count, nullptr, nullptr, TEST_RESERVE, TEST_COMMIT),
                    testing::KilledBySignal(SIGTRAP), c.message);
    }
}

TEST(ThreadContext, SetPublishesTheContextAndThreadId) {
    ThreadContext* ctx = make_ctx(3, 4, 4);
    EXPECT_EQ(tctx_at(3), nullptr);  // created but not installed
    EXPECT_EQ(tctx_at(63), nullptr);

    u64 tid = 0;
    ThreadContext* seen = nullptr;
    on_thread([&] {
        tid = (u64)gettid();
        tctx_set(ctx);
        seen = tctx_get();
        EXPECT_EQ(tctx_lane_count(), 4);
        // Clearing only drops the thread's own pointer.
        tctx_set(nullptr);
        EXPECT_EQ(tctx_get(), nullptr);
    });
    EXPECT_EQ(seen, ctx);
    // The table entry outlives both the tctx_set(nullptr) and the thread itself, which is why
    // contexts need storage that lasts as long as they stay published.
    EXPECT_EQ(tctx_at(3), ctx);
    EXPECT_EQ(tctx_sync_records[3].thread_id, tid);
    EXPECT_NE(tid, (u64)gettid());
    EXPECT_EQ(tctx_get(), nullptr);  // another thread's context is not ours

    // Its owner takes it out again once the thread is gone; a slot naming another context stays.
    ThreadContext other = *ctx;
    // The copy also carries slot 3, so it is the address of the context, not its slot number, that
    // decides whether the entry is cleared.
    tctx_unpublish(&other);
    EXPECT_EQ(tctx_at(3), ctx);
    tctx_unpublish(ctx);
    EXPECT_EQ(tctx_at(3), nullptr);
}

TEST(ThreadContextDeathTest, SlotPastTheTables) {
    EXPECT_EXIT(tctx_at(64), testing::KilledBySignal(SIGTRAP),
                "assert triggered: tctx_at: slot 64 is past QV_MAX_LANES \\(64\\)");
    EXPECT_EXIT(
        {
            static ThreadContext ctx;
            tctx_create(&ctx, 0, 1, nullptr, nullptr, TEST_RESERVE, TEST_COMMIT);
            ctx.slot = 70;
            tctx_set(&ctx);
        },
        testing::KilledBySignal(SIGTRAP), "assert triggered: slot 70 is past QV_MAX_LANES \\(64\\)");
}

// The answer follows the context installed at the moment, not the operating system thread: a
// std::thread counts as main while it holds the context of slot 0.
TEST(ThreadContext, IsMainThread) {
    ThreadContext* main_ctx = make_ctx(0, 2, 2);
    ThreadContext* other = make_ctx(4, 5, 5);
    on_thread([] { EXPECT_FALSE(is_main_thread()); });
    on_thread([&] {
        tctx_set(main_ctx);
        EXPECT_TRUE(is_main_thread());
        tctx_set(nullptr);
        EXPECT_FALSE(is_main_thread());
    });
    on_thread([&] {
        // Lane 0 of a narrowed scope is still not the main thread.
        other->lane = 0;
        other->lane_count = 1;
        tctx_set(other);
        EXPECT_FALSE(is_main_thread());
    });
}

TEST(ThreadContext, ScratchChoice) {
    ThreadContext* ctx = make_ctx(1, 2, 2);
    Arena* foreign = arena_create_raw(QV_KB(64), 0);
    on_thread([&] {
        tctx_set(ctx);
        Arena* t0 = ctx->temp[0];
        Arena* t1 = ctx->temp[1];
        // The argument names an arena the caller is already using. Only temp[0] forces the switch
        // to temp[1]; null, temp[1] and an unrelated arena all give temp[0].
        EXPECT_EQ(tctx_scratch(nullptr), t0);
        EXPECT_EQ(tctx_scratch(t1), t0);
        EXPECT_EQ(tctx_scratch(t0), t1);
        EXPECT_EQ(tctx_scratch(foreign), t0);

        Allocator al;
        EXPECT_EQ(tctx_scratch_allocator(&al, t0), &al);
        EXPECT_EQ(allocator_get_arena(&al), t1);
        EXPECT_EQ(al.user, (void*)t1);
    });
    on_thread([&] {
        Arena* fb = tctx_fallback_arena();
        ASSERT_NE(fb, nullptr);
        // Without a context there is just one arena to hand out, so even a caller that already
        // uses the fallback gets it again.
        EXPECT_EQ(tctx_scratch(nullptr), fb);
        EXPECT_EQ(tctx_scratch(fb), fb);
        EXPECT_EQ(tctx_scratch(ctx->temp[0]), fb);
        // Reserved and committed are equal and the commit chunk is 0: the whole size is there from
        // the start and the arena cannot grow.
        EXPECT_EQ(fb->reserved, 8096u);
        EXPECT_EQ(fb->committed, 8096u);
        EXPECT_EQ(fb->commit_chunk, 0u);
        EXPECT_EQ(fb->name, nullptr);
        EXPECT_EQ(fb->file, nullptr);
        EXPECT_EQ(fb->owns_memory, 0u);
    });
    arena_destroy(foreign);
}

TEST(ThreadContext, ScratchScopeReleasesEverything) {
    ThreadContext* ctx = make_ctx(2, 3, 3);
    on_thread([&] {
        tctx_set(ctx);
        Arena* t0 = ctx->temp[0];
        // Moves the arena off its start, so that a scope which rewound to 0 instead of to its
        // saved position would be noticed.
        arena_push(t0, 40, 8, 0);
        const u64 pos = t0->pos, last = t0->last;

        ScratchScope s;
        EXPECT_EQ(tctx_scratch_begin(&s, nullptr), &s);
        EXPECT_EQ(s.temp.arena, t0);
        EXPECT_EQ(allocator_get_arena(&s.allocator), t0);
        for (int i = 0; i < 10; ++i) {
            u8* p = (u8*)s.allocator.alloc(s.allocator.user, 100, 16, 1);
            ASSERT_NE(p, nullptr);
        }
        // A nested user that holds temp[0] gets the other arena.
        ScratchScope inner;
        tctx_scratch_begin(&inner, s.temp.arena);
        EXPECT_EQ(inner.temp.arena, ctx->temp[1]);
        inner.allocator.alloc(inner.allocator.user, 64, 16, 0);
        tctx_temp_end(&inner.temp);
        EXPECT_EQ(ctx->temp[1]->pos, 0u);

        tctx_temp_end(&s.temp);
        EXPECT_EQ(t0->pos, pos);
        EXPECT_EQ(t0->last, last);
    });
}

TEST(ThreadContextDeathTest, FallbackArenaHolds8096Bytes) {
    on_thread([] {
        Arena* fb = tctx_fallback_arena();
        // The count works only if every push takes exactly one byte, which is why size and
        // alignment are both 1.
        for (int i = 0; i < 8096; ++i) arena_push(fb, 1, 1, 0);
        EXPECT_EQ(fb->pos, 8096u);
        tctx_reset_arenas();
        EXPECT_EQ(fb->pos, 0u);
    });
    // Push number 8097 is the one that fails. The message shows '?' because the fallback arena has
    // no name. The trap raised on the inner thread ends the whole child process.
    EXPECT_EXIT(on_thread([] {
                    Arena* fb = tctx_fallback_arena();
                    for (int i = 0; i < 8096; ++i) arena_push(fb, 1, 1, 0);
                    arena_push(fb, 1, 1, 0);
                }),
                testing::KilledBySignal(SIGTRAP), "arena '\\?' out of memory");
}

TEST(ThreadContext, ResetEmptiesTheThreadsArenas) {
    ThreadContext* ctx = make_ctx(1, 2, 2);
    on_thread([&] {
        tctx_set(ctx);
        Arena* fb = tctx_fallback_arena();
        arena_push(ctx->temp[0], 70000, 16, 0);  // past the first commit step
        arena_push(ctx->temp[1], 100, 16, 0);
        arena_push(fb, 100, 16, 0);
        const u64 committed = ctx->temp[0]->committed;
        tctx_reset_arenas();
        for (Arena* a : {ctx->temp[0], ctx->temp[1], fb}) {
            EXPECT_EQ(a->pos, 0u);
            EXPECT_EQ(a->last, 0u);
        }
        // Emptying rewinds the position but keeps the memory committed, so later pushes can reuse
        // it.
        EXPECT_EQ(ctx->temp[0]->committed, committed);
    });
}

TEST(ThreadContext, WideResetEmptiesOnlyWideOnlyLanes) {
    // Slots 0 and 1 are default lanes, 2 to 4 wide-only; slot 5 is never
    // installed in this process and must be skipped.
    ThreadContext* ctx[5];
    // With 2 lanes and 6 threads the wide-only range is slots 2 to 5, which takes in the empty
    // slot 5.
    ctx[0] = make_ctx(0, 2, 6);
    ctx[1] = make_ctx(1, 2, 6);
    for (u8 s = 2; s < 5; ++s) ctx[s] = make_ctx(s, 6, 6);
    // Each installing thread is gone before the reset, which reaches these contexts through the
    // slot table. Slot 0 is installed later, by the thread that does the reset.
    for (u8 s = 1; s < 5; ++s) on_thread([&] { tctx_set(ctx[s]); });
    ASSERT_EQ(tctx_at(5), nullptr);
    for (ThreadContext* c : ctx) {
        arena_push(c->temp[0], 32, 16, 0);
        arena_push(c->temp[1], 32, 16, 0);
    }
    // What one push moves an arena by (more than 32 when the memory audit pads allocations).
    const u64 pushed = ctx[0]->temp[0]->pos;
    ASSERT_GE(pushed, 32u);
    on_thread([&] {
        tctx_set(ctx[0]);
        lane_wide_reset_temp_arenas();
    });
    for (u8 s = 0; s < 5; ++s) {
        const u64 expected = s < 2 ? pushed : 0u;
        EXPECT_EQ(ctx[s]->temp[0]->pos, expected) << "slot " << (int)s;
        EXPECT_EQ(ctx[s]->temp[1]->pos, expected) << "slot " << (int)s;
    }

    // With as many threads as default lanes there is nothing to empty.
    ctx[0]->thread_count = ctx[0]->lane_count;
    // Refills the arenas the first reset emptied; each should still hold exactly one push
    // afterwards.
    for (u8 s = 2; s < 5; ++s) arena_push(ctx[s]->temp[0], 32, 16, 0);
    on_thread([&] {
        tctx_set(ctx[0]);
        lane_wide_reset_temp_arenas();
    });
    for (u8 s = 2; s < 5; ++s) EXPECT_EQ(ctx[s]->temp[0]->pos, pushed);
    // Leaves the slots empty again, since the test that publishes slot 3 starts by expecting
    // nothing there.
    for (ThreadContext* c : ctx) tctx_unpublish(c);
}

TEST(ThreadContextDeathTest, WideResetOnlyOnSlotZeroOutsideWideScopes) {
    const char* msg = "assert triggered: lane_wide_reset_temp_arenas: slot 0, outside a wide scope";
    EXPECT_EXIT(
        {
            ThreadContext* c = make_ctx(1, 2, 2);
            tctx_set(c);
            lane_wide_reset_temp_arenas();
        },
        testing::KilledBySignal(SIGTRAP), msg);
    // Slot 0 is right this time, so the wide-scope flag alone has to trigger the assert.
    EXPECT_EXIT(
        {
            ThreadContext* c = make_ctx(0, 2, 2);
            c->in_wide_scope = 1;
            tctx_set(c);
            lane_wide_reset_temp_arenas();
        },
        testing::KilledBySignal(SIGTRAP), msg);
}

TEST(ThreadContextDeathTest, TempEndOnAnotherLanesArena) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "lane checks are off in this build";
    // One thread plays both lanes by swapping its context between begin and end. Ownership is
    // judged by the context installed when the scope ends, so lane 2 is the one reported.
    EXPECT_EXIT(
        {
            ThreadContext* lane1 = make_ctx(1, 3, 3);
            ThreadContext* lane2 = make_ctx(2, 3, 3);
            tctx_set(lane1);
            TempScope scope;
            arena_temp_begin(&scope, lane1->temp[0]);
            tctx_set(lane2);
            tctx_temp_end(&scope);
        },
        testing::KilledBySignal(SIGTRAP), "assert triggered: lane 2 ended a temp scope on another lane's arena");
}

TEST(ThreadContext, TempEndOnOwnArenasPasses) {
    ThreadContext* ctx = make_ctx(1, 2, 2);
    Arena* foreign = arena_create_raw(QV_KB(64), 0);
    on_thread([&] {
        tctx_set(ctx);
        // The calling thread's own fallback arena counts as its own.
        Arena* fb = tctx_fallback_arena();
        for (Arena* a : {ctx->temp[0], ctx->temp[1], fb}) {
            TempScope scope;
            arena_temp_begin(&scope, a);
            arena_push(a, 24, 8, 0);
            // Called once directly and then again through tctx_temp_end; neither call may trap for
            // an arena the thread owns.
            tctx_check_temp_end(a);
            tctx_temp_end(&scope);
            EXPECT_EQ(a->pos, scope.pos);
        }
        if (!QV_LANE_CHECKS) {
            // Without lane checks a foreign end is a plain rewind.
            TempScope scope;
            arena_temp_begin(&scope, foreign);
            arena_push(foreign, 24, 8, 0);
            tctx_temp_end(&scope);
            EXPECT_EQ(foreign->pos, 0u);
        }
    });
    // A thread without a context may end a scope on any arena.
    on_thread([&] {
        TempScope scope;
        arena_temp_begin(&scope, foreign);
        arena_push(foreign, 24, 8, 0);
        tctx_temp_end(&scope);
        EXPECT_EQ(foreign->pos, 0u);
    });
    arena_destroy(foreign);
}
