/*
 * Runs groups of threads ("lanes") through narrow scopes, which keep only the first few lanes, and
 * wide scopes, which bring in extra threads as well. Inside the lanes a failed check only bumps an
 * atomic counter, and the gtest assertions read the counters once the threads are done. A narrow
 * scope changes the lane count, barrier and depth in the thread's context, and its end has to put
 * them back, so the tests compare these before, inside and after. Begins and ends must pair up on
 * the lanes that entered, while lanes left out get 0 from the begin and must not call the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/lane_scope.h"
#include "tests/qv/lib/lane_test_util.h"

TEST(LaneScope, WholeScopeBeginPassesNoBarrier) {
    struct Case {
        const char* name;
        b32 (*begin)(u32 lanes);
    };
    // Each of these asks for a scope that covers the current lanes whole: the exact count, more
    // lanes than exist, zero, or a negative number given to begin_n. They must behave alike.
    const Case cases[] = {
        {"begin(lane_count)", [](u32 lanes) { return lane_scope_begin(lanes); }},
        {"begin(lane_count + 3)", [](u32 lanes) { return lane_scope_begin(lanes + 3); }},
        {"begin_n(0)", [](u32) { return lane_scope_begin_n(0); }},
        {"begin_n(-1)", [](u32) { return lane_scope_begin_n(-1); }},
    };
    for (const Case& c : cases) {
        for (u32 lanes : kLaneCounts) {
            std::atomic<u32> errors{0};
            run_lanes(lanes, [&](u32) {
                ThreadContext* ctx = tctx_get();
                LaneBarrier* outer = ctx->barrier;
                // Lines the lanes up before the generation is read. Without it a lane could take
                // g0 while others were still passing the outer barrier, and the later comparison
                // would fail for no fault of the scope.
                lane_sync(ctx, __FILE__, __LINE__);
                const u32 g0 = atomic_load_seq_cst(&outer->generation);
                if (c.begin(lanes) != 1) errors++;
                if (atomic_load_seq_cst(&outer->generation) != g0) errors++;
                // Nothing is narrowed, so count and barrier stay as they were, but the depth still
                // rises to 1. The scope therefore needs its own end like any other.
                if (ctx->lane_count != lanes || ctx->barrier != outer || ctx->scope_depth != 1) errors++;
                if (lane_scope_end() != outer) errors++;
                if (ctx->scope_depth != 0) errors++;
            });
            EXPECT_EQ(errors.load(), 0u) << c.name << " on " << lanes << " lanes";
        }
    }
}

TEST(LaneScope, LanesOutsideANarrowScopeWaitUntilItEnds) {
    for (u32 lanes : {2u, 4u, 16u}) {
        std::atomic<u32> errors{0};
        std::atomic<u32> ended{0};
        std::atomic<u32> outside{0};
        run_lanes(lanes, [&](u32 slot) {
            ThreadContext* ctx = tctx_get();
            LaneBarrier* outer = ctx->barrier;
            for (u32 round = 1; round <= 20; ++round) {
                if (lane_scope_begin(1)) {
                    if (slot != 0 || ctx->lane_count != 1 || ctx->barrier == outer) errors++;
                    if (round % 5 == 0) usleep(2000);  // the others go to sleep on the finish word
                    lane_sync(ctx, __FILE__, __LINE__);  // a one-lane scope syncs alone
                    // Stored before the scope ends, so a left-out lane that comes back from its
                    // begin and reads an older round was let go too early.
                    ended.store(round);
                    lane_scope_end();
                } else {
                    outside++;
                    if (slot == 0 || ended.load() != round) errors++;
                }
                if (ctx->lane_count != lanes || ctx->barrier != outer || ctx->scope_depth != 0) errors++;
                // Keeps lane 0 from starting the next round, and storing round + 1, before the
                // slower lanes have compared the current one. The exact test against round depends
                // on this.
                lane_sync(ctx, __FILE__, __LINE__);
            }
        });
        EXPECT_EQ(errors.load(), 0u) << lanes << " lanes";
        // Each round leaves out every lane but one: with 4 lanes that is 20 * 3 = 60.
        EXPECT_EQ(outside.load(), 20u * (lanes - 1)) << lanes << " lanes";
    }
}

TEST(LaneScope, BackToBackScopesAtOneDepthKeepSlowLanesInStep) {
    // No enclosing sync separates the scopes, so lane 0 can end one scope and rewrite the depth's
    // record for the next before a slow lane has read it. A stranded lane would hang the run: the
    // watchdog ends the process instead of letting the test wait for ever.
    lane_watchdog_init(20, 1);
    for (u32 lanes : {4u, 16u}) {
        std::atomic<u32> errors{0};
        std::vector<std::atomic<u32>> inside(lanes);
        const u32 rounds = 400;
        const u32 half = lanes / 2;
        run_lanes(lanes, [&](u32 slot) {
            ThreadContext* ctx = tctx_get();
            for (u32 round = 0; round < rounds; ++round) {
                if (lane_scope_begin(1)) {
                    if (slot != 0 || ctx->lane_count != 1) errors++;
                    inside[slot]++;
                    lane_scope_end();
                } else if (slot == 0) {
                    // Also catches the opposite fault, a lane that belongs in the scope but is
                    // turned away.
                    errors++;
                }
                if (lane_scope_begin(half)) {
                    if (slot >= half || ctx->lane_count != half) errors++;
                    inside[slot]++;
                    lane_scope_end();
                } else if (slot < half) {
                    errors++;
                }
                if (ctx->lane_count != lanes || ctx->scope_depth != 0) errors++;
            }
            lane_sync(ctx, __FILE__, __LINE__);
        });
        EXPECT_EQ(errors.load(), 0u) << lanes << " lanes";
        // Lane 0 enters both scopes of a round, giving 800. With 4 lanes half is 2, so lane 1
        // enters only the second scope and reaches 400, while lanes 2 and 3 stay at 0.
        EXPECT_EQ(inside[0].load(), 2 * rounds);
        for (u32 i = 1; i < lanes; ++i) EXPECT_EQ(inside[i].load(), i < half ? rounds : 0u) << "lane " << i;
    }
    lane_watchdog_init(600, 0);
}

TEST(LaneScope, NestedScopesNarrowAndRestoreInOrder) {
    const u32 lanes = 16;
    std::atomic<u32> errors{0};
    // One counter per item shows both kinds of bad split: a gap leaves a 0 and an overlap gives 2
    // or more.
    std::vector<std::atomic<u32>> hits(100);
    std::atomic<u32> inner_runs{0};
    run_lanes(lanes, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        LaneBarrier* outer = ctx->barrier;
        if (lane_scope_begin(5)) {
            if (slot >= 5 || ctx->lane_count != 5) errors++;
            LaneRange r = lane_range(100, __FILE__, __LINE__);  // split over the five lanes only
            for (u32 i = r.min; i < r.max; ++i) hits[i]++;
            // Kept because the end of the inner scope must return the barrier of the scope around
            // it, not the outermost one.
            LaneBarrier* five = ctx->barrier;
            if (lane_scope_begin(2)) {
                if (slot >= 2 || ctx->lane_count != 2 || ctx->scope_depth != 2) errors++;
                inner_runs++;
                lane_sync(ctx, __FILE__, __LINE__);
                if (lane_scope_end() != five) errors++;
            }
            // Reached by the two lanes that ran the inner scope and the three that were left out
            // of it, so both paths must land back in the five-lane scope.
            if (ctx->lane_count != 5 || ctx->scope_depth != 1) errors++;
            lane_scope_end();
        } else if (slot < 5) {
            errors++;
        }
        if (ctx->lane_count != lanes || ctx->barrier != outer || ctx->scope_depth != 0) errors++;
        lane_sync(ctx, __FILE__, __LINE__);
    });
    EXPECT_EQ(errors.load(), 0u);
    EXPECT_EQ(inner_runs.load(), 2u);
    for (u32 i = 0; i < 100; ++i) EXPECT_EQ(hits[i].load(), 1u) << "item " << i;
}

// Every build counts: the watchdog compares the lanes of a scope by it.
TEST(LaneScope, LanesOutsideTakeOverTheScopesSyncCount) {
    const u32 lanes = 4;
    std::vector<u32> counts(lanes);
    run_lanes(lanes, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        if (lane_scope_begin(1)) {
            for (int i = 0; i < 3; ++i) lane_sync(ctx, __FILE__, __LINE__);
            lane_scope_end();
        }
        // Taken before the closing sync, straight after the scope. Lanes 1 to 3 made none of the
        // three syncs inside, so they can match lane 0 only if its count was handed to them. Each
        // lane writes its own element, so plain integers are enough.
        counts[slot] = ctx->sync_count;
        lane_sync(ctx, __FILE__, __LINE__);
    });
    EXPECT_GE(counts[0], 4u);
    for (u32 i = 1; i < lanes; ++i) EXPECT_EQ(counts[i], counts[0]) << "lane " << i;
}

// ---------------------------------------------------------------------------
// Wide scopes

struct WideRecord {
    std::atomic<u32> runs[QV_MAX_LANES];
    std::atomic<u32> errors;
    std::atomic<u32> hits[1000];
    u32 threads;
};
// The scopes are started with a null argument, so wide_body finds its record here. It is set
// before the threads start and cleared after the run, since the record lives on the test's stack.
static WideRecord* g_wide;

// Runs once per thread for each wide scope. It checks that the lane number equals the slot and
// that the lane count is the full thread count, then splits 1000 items over the threads so that
// each scope adds exactly one to each item.
static void wide_body(void*) {
    ThreadContext* ctx = tctx_get();
    g_wide->runs[ctx->slot]++;
    if (ctx->lane != ctx->slot || ctx->lane_count != g_wide->threads || ctx->in_wide_scope != 1) g_wide->errors++;
    LaneRange r = lane_range(1000, __FILE__, __LINE__);
    for (u32 i = r.min; i < r.max; ++i) g_wide->hits[i]++;
    lane_sync(ctx, __FILE__, __LINE__);  // the wide scope's own barrier, over every thread
    // A narrow scope inside the wide one keeps its first two lanes.
    if (lane_scope_begin(2)) {
        // With a single thread the request for two lanes is larger than the scope, so slot 0 just
        // enters a scope that covers it whole.
        if (ctx->slot >= 2) g_wide->errors++;
        lane_scope_end();
    }
}

TEST(LaneScope, WideScopesRunOnEveryThreadOfTheRun) {
    struct Case {
        u32 lanes, threads;
    };
    // Covers runs with no extra threads, such as 2 of 2, and runs where most threads only serve
    // wide scopes, such as 1 of 16.
    const Case cases[] = {{1, 1}, {2, 1 + 1}, {2, 4}, {4, 16}, {16, 16}, {1, 16}};
    const u32 scopes = 50;
    for (const Case& c : cases) {
        WideRecord rec{};
        rec.threads = c.threads;
        g_wide = &rec;
        std::atomic<u32> entries{0};
        run_lanes(c.lanes, c.threads, [&](u32 slot) {
            entries++;
            ThreadContext* ctx = tctx_get();
            LaneBarrier* outer = ctx->barrier;
            // The first scope is posted at once, possibly before the wide-only threads got going.
            for (u32 i = 0; i < scopes; ++i) {
                // The default lanes make this call together and it counts as one scope, not one
                // per caller. With 4 lanes of 16 threads, 50 rounds give each of the 16 slots 50
                // runs, not 200.
                lane_scope_run(wide_body, nullptr);
                if (ctx->lane_count != c.lanes || ctx->barrier != outer || ctx->in_wide_scope != 0) rec.errors++;
            }
            if (slot >= c.lanes) rec.errors++;
        });
        EXPECT_EQ(entries.load(), c.lanes) << "entry runs on the default lanes only";
        EXPECT_EQ(rec.errors.load(), 0u) << c.lanes << " of " << c.threads;
        for (u32 s = 0; s < c.threads; ++s) EXPECT_EQ(rec.runs[s].load(), scopes) << "slot " << s;
        for (u32 i = 0; i < 1000; ++i) ASSERT_EQ(rec.hits[i].load(), scopes) << "item " << i;
        g_wide = nullptr;
    }
}

TEST(LaneScope, WideStopOnlyActsOnLaneZero) {
    std::atomic<u32> stop_seen{0};
    run_lanes(2, 4, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        if (slot == 1) lane_wide_stop();
        // Makes sure lane 1 has made its stop call before either lane reads the flag. The second
        // sync holds both lanes in the body until both have read it.
        lane_sync(ctx, __FILE__, __LINE__);
        stop_seen += atomic_load_seq_cst(&ctx->shared->wide_stop);
        lane_sync(ctx, __FILE__, __LINE__);
    });
    EXPECT_EQ(stop_seen.load(), 0u);
}

TEST(LaneScope, WideOnlyLaneReturnsTheStopFlag) {
    static LaneBarrier default_barrier;
    static LaneShared shared;
    static ThreadContext main_ctx, wide_ctx;
    // The objects are static and so outlive one run of the test. Resetting them keeps a repeated
    // run in the same process from starting with an old stop flag or barrier state.
    default_barrier = LaneBarrier{};
    shared = LaneShared{};
    tctx_create(&main_ctx, 0, 1, &default_barrier, &shared, QV_MB(1), QV_KB(64));
    // The main context is lane 0 of 1, but a wide scope spans two threads, so the thread count is
    // set apart from the lane count. The other context is lane 1 of 2 on the shared wide barrier.
    main_ctx.thread_count = 2;
    tctx_create(&wide_ctx, 1, 2, &shared.wide_barrier, &shared, QV_MB(1), QV_KB(64));
    static std::atomic<u32> ran;
    ran = 0;

    // Starts at a value that is neither 0 nor 1, so the check cannot pass unless the wait function
    // returned and wrote its result.
    u32 result = 99;
    std::thread wide([&] {
        tctx_set(&wide_ctx);
        result = lane_worker_wait_wide_scopes();
    });
    std::thread lane0([&] {
        tctx_set(&main_ctx);
        lane_scope_run([](void*) { ran++; }, nullptr);
        // Called from lane 0 after its scope is done, which releases the other thread from its
        // wait. Without it the join on that thread would not return.
        lane_wide_stop();
    });
    lane0.join();
    wide.join();
    EXPECT_EQ(result, 1u);
    // One scope, run once on each of the two threads.
    EXPECT_EQ(ran.load(), 2u);
    // These contexts were created by hand, so their temp arenas are destroyed by hand too, and
    // only after both threads have been joined. Clearing the pointers leaves no stale arena in the
    // static contexts.
    for (ThreadContext* c : {&main_ctx, &wide_ctx}) {
        arena_destroy(c->temp[0]);
        arena_destroy(c->temp[1]);
        c->temp[0] = c->temp[1] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Misuse

TEST(LaneScopeDeathTest, MisuseAsserts) {
    struct Case {
        void (*body)(u32);
        const char* message;
    };
    const Case cases[] = {
        {[](u32) { lane_scope_begin(0); }, "assert triggered: lane_scope_begin: a scope needs at least one lane"},
        {[](u32) {
             // On a single lane each begin covers the whole scope and only adds depth. Eight fit,
             // so the ninth, with i at 8, trips the assert.
             for (int i = 0; i < 9; ++i) lane_scope_begin(1);
         },
         "assert triggered: lane_scope_begin: no scope stack, or more than 8 nested scopes"},
        {[](u32) { lane_scope_end(); }, "assert triggered: lane_scope_end without lane_scope_begin"},
        {[](u32) {
             lane_scope_begin(1);
             // The lane count is still 1 here, the same as in the default scope, so it is the open
             // scope itself that must be noticed.
             lane_scope_run([](void*) {}, nullptr);
         },
         "assert triggered: lane_scope_run: wide scopes start from the default scope and do not nest"},
        {[](u32) { lane_scope_run([](void*) { lane_scope_run([](void*) {}, nullptr); }, nullptr); },
         "assert triggered: lane_scope_run: wide scopes start from the default scope and do not nest"},
    };
    for (const Case& c : cases) {
        // The body runs in a child process that is expected to die, so an assert does not end the
        // test run. The message is matched as a regular expression against what the child writes
        // to stderr.
        EXPECT_DEATH(run_lanes(1, c.body), c.message);
    }
}
