/*
 * Drives the task queue and the lane runner with real threads and checks results through shared
 * atomics. A typical case creates a queue on a counting heap allocator, lets lane 0 add tasks,
 * lines the lanes up with lane_sync, and then has them all call mcr_queue_process, which leaves
 * the queue empty for the next round. Tasks record ticks of one shared clock, so order can be
 * checked after run_lanes has returned. The closing cases run deliberate misuse in child processes
 * and match the assert text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <vector>

#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_scope.h"
#include "qv/src/lib/multicore_runtime.h"
#include "tests/qv/lib/lane_test_util.h"

// Heap allocator that counts live blocks, so that the sanitizer build sees every array
// bound and destroy can be checked for leaks.
static std::atomic<i64> g_live_blocks;

// The size is rounded up to a multiple of align, as aligned_alloc expects: 100 bytes at align 64
// become 128. Only the requested size is zeroed, and a failed allocation is neither cleared nor
// counted.
static void* counted_alloc(void*, u64 size, u64 align, b32 zero) {
    void* p = aligned_alloc(align, (size + align - 1) / align * align);
    if (p && zero) memset(p, 0, size);
    if (p) g_live_blocks++;
    return p;
}
// Null is accepted: it leaves the count alone, and free ignores it, so the count drops only for
// real blocks.
static void counted_free(void*, void* p) {
    if (p) g_live_blocks--;
    free(p);
}
static Allocator counted_heap_allocator() {
    Allocator a{};
    a.alloc = counted_alloc;
    a.free = counted_free;
    return a;
}

// A task records when it started and finished on one global clock of events.
struct TaskLog {
    std::atomic<u32> clock{0};
    // Sized once in the constructor, because atomics can be neither copied nor moved and the
    // vectors could not grow. Entries start at 0 while the first tick is 1, so a 0 in started or
    // finished means the task never got there.
    std::vector<std::atomic<u32>> started, finished, runs;
    explicit TaskLog(u32 n) : started(n), finished(n), runs(n) {}
};
// The queue is handed a pointer to this, so both the argument and its log must outlive the run.
// The index selects the task's entry in the log's vectors.
struct TaskArg {
    TaskLog* log;
    u32 index;
    u32 sleep_us;
};
// The start tick is taken before any work and the finish tick after all of it, so started[b] >
// finished[a] proves that b began after a had ended. Two chained tasks alone in a log give 1, 2
// and then 3, 4, and 3 > 2 holds. The atomic increment gives each event its own tick, even across
// lanes.
static void logged_task(void* user) {
    TaskArg* a = (TaskArg*)user;
    a->log->started[a->index] = ++a->log->clock;
    if (a->sleep_us) usleep(a->sleep_us);
    a->log->runs[a->index]++;
    a->log->finished[a->index] = ++a->log->clock;
}

// With no task there is no last finish to release anyone, so process has to notice the empty queue
// by itself. A lane that got stuck would hang run_lanes instead of failing an expectation.
TEST(MCRTaskQueue, EmptyQueuePassesOnEveryLane) {
    Allocator al = counted_heap_allocator();
    MCRTaskQueue q;
    mcr_queue_create(&q, &al, 8);
    for (u32 lanes : kLaneCounts) {
        std::atomic<u32> returned{0};
        run_lanes(lanes, [&](u32) {
            mcr_queue_process(&q);
            returned++;
        });
        EXPECT_EQ(returned.load(), lanes);
        EXPECT_EQ(q.task_count, 0u);
    }
    mcr_queue_destroy(&q, &al);
}

TEST(MCRTaskQueue, DependantsRunAfterTheirDependencies) {
    Allocator al = counted_heap_allocator();
    MCRTaskQueue q;
    mcr_queue_create(&q, &al, 16);
    for (u32 lanes : kLaneCounts) {
        TaskLog log(6);
        std::vector<TaskArg> args(6);
        // Tasks 0 and 3 sleep 3 ms so that a dependant released too early would very likely take
        // its start tick before their finish tick and fail the checks below.
        for (u32 i = 0; i < 6; ++i) args[i] = {&log, i, i == 0 || i == 3 ? 3000u : 0u};
        run_lanes(lanes, [&](u32 slot) {
            ThreadContext* ctx = tctx_get();
            if (slot == 0) {
                // A chain 0 -> 1 -> 2, and 5 after both 3 and 4.
                MCRTaskHandle a = mcr_queue_add(&q, logged_task, &args[0], nullptr, 0);
                MCRTaskHandle b = mcr_queue_add(&q, logged_task, &args[1], &a, 1);
                mcr_queue_add(&q, logged_task, &args[2], &b, 1);
                // Elements of a braced list are evaluated left to right, so args[3] is added
                // before args[4].
                MCRTaskHandle deps[2] = {mcr_queue_add(&q, logged_task, &args[3], nullptr, 0),
                                         mcr_queue_add(&q, logged_task, &args[4], nullptr, 0)};
                mcr_queue_add(&q, logged_task, &args[5], deps, 2);
            }
            // Lane 0 reaches this point only after its last add, so the other lanes start
            // processing with the whole graph in place.
            lane_sync(ctx, __FILE__, __LINE__);
            mcr_queue_process(&q);
        });
        for (u32 i = 0; i < 6; ++i) EXPECT_EQ(log.runs[i].load(), 1u) << "task " << i;
        EXPECT_GT(log.started[1].load(), log.finished[0].load());
        EXPECT_GT(log.started[2].load(), log.finished[1].load());
        EXPECT_GT(log.started[5].load(), log.finished[3].load());
        EXPECT_GT(log.started[5].load(), log.finished[4].load());
        // The same queue serves the next lane count without being recreated, which works only if
        // process leaves it reset.
        EXPECT_EQ(q.task_count, 0u) << "empty again";
    }
    mcr_queue_destroy(&q, &al);
}

// Lanes with nothing to do sleep; finishes that release nothing do not wake them, so the last
// finish must: two unrelated slow tasks (the shorter one finishing while the longer still runs),
// and every lane returns once both are done.
TEST(MCRTaskQueue, SleepingLanesReturnWhenTheLastTaskFinishes) {
    Allocator al = counted_heap_allocator();
    MCRTaskQueue q;
    mcr_queue_create(&q, &al, 4);
    // Both lane counts exceed the two tasks, so at least 2 or 14 lanes find nothing to run and
    // have to wait.
    for (u32 lanes : {4u, 16u}) {
        TaskLog log(2);
        // The 5 ms task ends well before the 20 ms one, so its finish comes while work is still
        // running and must not let waiting lanes go.
        TaskArg args[2] = {{&log, 0, 5000u}, {&log, 1, 20000u}};
        std::atomic<u32> returned{0};
        run_lanes(lanes, [&](u32 slot) {
            if (slot == 0) {
                mcr_queue_add(&q, logged_task, &args[0], nullptr, 0);
                mcr_queue_add(&q, logged_task, &args[1], nullptr, 0);
            }
            lane_sync(tctx_get(), __FILE__, __LINE__);
            mcr_queue_process(&q);
            // Every lane leaves only after both tasks have run.
            EXPECT_EQ(log.runs[0].load() + log.runs[1].load(), 2u);
            returned++;
        });
        EXPECT_EQ(returned.load(), lanes);
        EXPECT_LT(log.finished[0].load(), log.finished[1].load());
    }
    mcr_queue_destroy(&q, &al);
}

TEST(MCRTaskQueue, LaneZeroGrowsTheQueueWhileTheOthersAreAlreadyInside) {
    // No sync between the rounds: the other lanes enter the next process while lane 0 is still
    // growing the queue (a new ready record) and adding its tasks. They must work from the new one.
    Allocator al = counted_heap_allocator();
    MCRTaskQueue q;
    mcr_queue_create(&q, &al, 1);
    const u32 rounds = 40;
    for (u32 lanes : kLaneCounts) {
        std::atomic<u32> ran{0};
        // A plain integer is enough: only lane 0 writes it, and it is read after run_lanes has
        // returned.
        u32 added = 0;
        run_lanes(lanes, [&](u32 slot) {
            for (u32 round = 0; round < rounds; ++round) {
                if (slot == 0) {
                    const u32 n = 2 + round * 3;
                    // Asking for the current capacity plus n exceeds what the queue has, so each
                    // round forces a growth. Lane 0 gets here only after its own process call has
                    // returned, when the previous round's tasks are done.
                    mcr_queue_reserve(&q, &al, q.capacity + n, 0);
                    for (u32 i = 0; i < n; ++i) {
                        mcr_queue_add(&q, [](void* u) { (*(std::atomic<u32>*)u)++; }, &ran, nullptr, 0);
                    }
                    added += n;
                }
                mcr_queue_process(&q);
            }
        });
        // Rounds add 2, 5, 8 and so on up to 119 tasks, 2420 per lane count. A lane still working
        // from the old arrays would show up as a lost or repeated task in this total.
        EXPECT_EQ(ran.load(), added) << lanes << " lanes";
    }
    mcr_queue_destroy(&q, &al);
}

// The graphs use handles chosen before any task is added: dependency d means the task at index d.
// That holds only because adds hand out 0, 1, 2 and so on from an empty queue, which the handle
// checks below confirm.
TEST(MCRTaskQueue, RandomGraphsRunEveryTaskOnceInDependencyOrderRoundAfterRound) {
    Allocator al = counted_heap_allocator();
    MCRTaskQueue q;
    mcr_queue_create_ex(&q, &al, 4, 4);
    const u32 n = 1500;
    for (u32 lanes : kLaneCounts) {
        // Seeding with the lane count makes each graph repeatable, so a failure can be run again
        // on the same edges.
        std::mt19937 rng(lanes);
        std::vector<std::vector<MCRTaskHandle>> deps(n);
        u64 edges = 0;
        for (u32 i = 1; i < n; ++i) {
            // Task 0 fans out to many dependants, so releases span several batches.
            if (i < 200) deps[i].push_back(0);
            const u32 k = rng() % 4;
            // Picks are always below i, so the graph has no cycle. Duplicates are possible and
            // wanted: task 1 can only pick task 0, and with k = 3 it lists it four times, counting
            // the fan-out edge. Each copy counts in edges and has to be released separately.
            for (u32 j = 0; j < k; ++j) deps[i].push_back((MCRTaskHandle)(rng() % i));
            edges += deps[i].size();
        }
        // Capacity only grows, on an empty queue.
        mcr_queue_reserve(&q, &al, n, (u32)edges);
        // The same graph runs three times with no reserve in between, so counters or edges left
        // over from one round would disturb the next.
        for (u32 round = 0; round < 3; ++round) {
            TaskLog log(n);
            std::vector<TaskArg> args(n);
            for (u32 i = 0; i < n; ++i) args[i] = {&log, i, 0};
            std::vector<MCRTaskHandle> handles(n);
            u64 done_total = 0;
            run_lanes(lanes, [&](u32 slot) {
                ThreadContext* ctx = tctx_get();
                if (slot == 0) {
                    for (u32 i = 0; i < n; ++i) {
                        handles[i] = mcr_queue_add(&q, logged_task, &args[i], deps[i].data(), (u32)deps[i].size());
                    }
                    // Read by lane 0 while the others are held at the sync below, so no task of
                    // this round can have finished. Anything but 0 would be left over from an
                    // earlier round.
                    done_total = mcr_done_total(&q, lanes);
                }
                lane_sync(ctx, __FILE__, __LINE__);
                mcr_queue_process(&q);
            });
            EXPECT_EQ(done_total, 0u);
            EXPECT_EQ(handles[0], 0) << "handles start at 0 after a reset";
            EXPECT_EQ(handles[n - 1], n - 1);
            for (u32 i = 0; i < n; ++i) {
                // ASSERT leaves the test at the first bad task instead of reporting up to 1500 of
                // them.
                ASSERT_EQ(log.runs[i].load(), 1u) << "task " << i << ", " << lanes << " lanes";
                for (MCRTaskHandle d : deps[i]) {
                    ASSERT_GT(log.started[i].load(), log.finished[d].load()) << "task " << i << " after " << d;
                }
            }
            EXPECT_EQ(q.task_count, 0u);
            EXPECT_EQ(q.edge_count, 0u);
            // Asks for QV_MAX_LANES rather than the lanes of this run, so a count left in a higher
            // lane's entry is noticed too.
            EXPECT_EQ(mcr_done_total(&q, QV_MAX_LANES), 0u);
        }
    }
    mcr_queue_destroy(&q, &al);
    // The counter is shared by the whole process, so a block leaked by a test that ran earlier
    // fails here as well. Blocks allocated inside death tests don't count, since they live in
    // child processes.
    EXPECT_EQ(g_live_blocks.load(), 0) << "destroy frees every block";
    EXPECT_EQ(q.tasks, nullptr);
}

// All 8 lanes pass the sync, but only those for which lane_scope_begin(3) returns true call
// process. It has to finish the 40 tasks with the lanes of the scope; waiting for the full 8 would
// hang, as the rest never enter it.
TEST(MCRTaskQueue, ProcessesInsideANarrowScopeWithItsLanes) {
    Allocator al = counted_heap_allocator();
    MCRTaskQueue q;
    mcr_queue_create(&q, &al, 64);
    TaskLog log(40);
    std::vector<TaskArg> args(40);
    for (u32 i = 0; i < 40; ++i) args[i] = {&log, i, 100};
    run_lanes(8, [&](u32 slot) {
        ThreadContext* ctx = tctx_get();
        if (slot == 0) {
            for (u32 i = 0; i < 40; ++i) mcr_queue_add(&q, logged_task, &args[i], nullptr, 0);
        }
        lane_sync(ctx, __FILE__, __LINE__);
        if (lane_scope_begin(3)) {
            mcr_queue_process(&q);
            lane_scope_end();
        }
    });
    for (u32 i = 0; i < 40; ++i) EXPECT_EQ(log.runs[i].load(), 1u);
    mcr_queue_destroy(&q, &al);
}

TEST(MCRRun, DefaultLanesRunEntryAndWideOnlyLanesServeWideScopes) {
    std::atomic<u32> entry_slots{0};
    std::atomic<u32> wide_slots{0};
    static std::atomic<u32>* wide_mask;
    // Set on each execution rather than in the static's initializer, which would run only once and
    // keep pointing at a dead local when the test is repeated. The static is needed because a
    // lambda without captures can't reach wide_slots.
    wide_mask = &wide_slots;
    run_lanes(2, 4, [&](u32 slot) {
        entry_slots |= 1u << slot;
        lane_scope_run([](void*) { *wide_mask |= 1u << tctx_get()->slot; }, nullptr);
    });
    // One bit per slot: 0x3 is slots 0 and 1, the two default lanes that run the entry, and 0xF
    // adds slots 2 and 3, which take part only in the wide scope.
    EXPECT_EQ(entry_slots.load(), 0x3u);
    EXPECT_EQ(wide_slots.load(), 0xFu);
}

TEST(MCRRun, FinishedLanesLeaveTheSlotTable) {
    // The run's contexts lose their scratch arenas when it ends; no slot may still name them.
    static std::atomic<ThreadContext*> published[4];
    run_lanes(2, 4, [&](u32 slot) {
        // The entry covers slots 0 and 1 only; slots 2 and 3 are published from inside the wide
        // scope. Non-null values recorded during the run show that the null results afterwards
        // come from cleanup and not from slots that were never filled.
        published[slot] = tctx_at((u8)slot);
        lane_scope_run([](void*) { published[tctx_get()->slot] = tctx_at(tctx_get()->slot); }, nullptr);
    });
    for (u8 s = 0; s < 4; ++s) {
        EXPECT_NE(published[s].load(), nullptr) << "slot " << (int)s;
        EXPECT_EQ(tctx_at(s), nullptr) << "slot " << (int)s;
    }
}

// ---------------------------------------------------------------------------
// Limits and misuse

static void noop_task(void*) {}

// Each statement runs in a child process that must die with a message matching the pattern, so the
// queues need no destroy here. The patterns are regular expressions, which is why literal
// parentheses are escaped.
TEST(MCRTaskQueueDeathTest, OverflowsAssert) {
    Allocator al = counted_heap_allocator();
    EXPECT_DEATH(
        {
            MCRTaskQueue q;
            mcr_queue_create(&q, &al, 2);
            for (int i = 0; i < 3; ++i) mcr_queue_add(&q, noop_task, nullptr, nullptr, 0);
        },
        "assert triggered: MCRTaskQueue tasks overflow: task_id=2 >= 2");
    // A capacity of 65540 lies above the u16 handle range, so the handle limit is hit first: ids 0
    // to 65535 fit, and the last pass of the loop asks for 65536.
    EXPECT_DEATH(
        {
            MCRTaskQueue q;
            mcr_queue_create_ex(&q, &al, 65540, 1);
            for (u32 i = 0; i <= 65536; ++i) mcr_queue_add(&q, noop_task, nullptr, nullptr, 0);
        },
        "assert triggered: MCRTaskHandle overflow: task_id=65536 exceeds u16 max");
    // Repeated dependencies on one task each take an edge, so 320 copies of root fill the 320
    // edges exactly and the next single edge is number 321.
    EXPECT_DEATH(
        {
            MCRTaskQueue q;
            mcr_queue_create(&q, &al, 10);
            MCRTaskHandle root = mcr_queue_add(&q, noop_task, nullptr, nullptr, 0);
            std::vector<MCRTaskHandle> deps(320, root);
            mcr_queue_add(&q, noop_task, nullptr, deps.data(), 320);  // 320 edges fit
            mcr_queue_add(&q, noop_task, nullptr, deps.data(), 1);
        },
        "assert triggered: MCRTaskQueue edge overflow: 321 edges \\(capacity 320\\); size the queue with "
        "mcr_queue_create_ex");
    // Handles are checked against the capacity, not against the tasks added so far: 0 to 3 would
    // pass here even though no task exists yet.
    EXPECT_DEATH(
        {
            MCRTaskQueue q;
            mcr_queue_create(&q, &al, 4);
            MCRTaskHandle bad = 4;
            mcr_queue_add(&q, noop_task, nullptr, &bad, 1);
        },
        "assert triggered: MCRTaskQueue dependency handle 4 >= capacity 4");
    EXPECT_DEATH(
        {
            LanePlan plan{};
            plan.thread_count = 2;
            plan.lane_count = 3;
            mcr_run(&plan, QV_MB(1), QV_KB(64), lane_test_entry);
        },
        "assert triggered: mcr_run: 3 default lanes of 2 threads");
}

TEST(MCRTaskQueueDeathTest, UnreachableTasksAssertWithLaneChecks) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "the graph proof runs with QV_LANE_CHECKS only";
    Allocator al = counted_heap_allocator();
    // Two tasks that wait for each other.
    EXPECT_DEATH(run_lanes(4,
                           [&](u32 slot) {
                               // Static, so that all lanes share one queue; a plain local would
                               // give each lane its own.
                               static MCRTaskQueue q;
                               if (slot == 0) {
                                   mcr_queue_create(&q, &al, 8);
                                   // Task 0 names handle 1 before that task exists, which add
                                   // accepts because 1 is below the capacity of 8. Neither task is
                                   // free of dependencies, so the walk has nowhere to start and
                                   // reports visited=0 of 2.
                                   MCRTaskHandle next = 1, first = 0;
                                   mcr_queue_add(&q, noop_task, nullptr, &next, 1);
                                   mcr_queue_add(&q, noop_task, nullptr, &first, 1);
                               }
                               lane_sync(tctx_get(), __FILE__, __LINE__);
                               mcr_queue_process(&q);
                           }),
                 "assert triggered: mcr dependency graph unreachable tasks: visited=0 expected=2 \\(dep cycle\\?\\)");
    // A dependency on a handle under which no task is ever added.
    EXPECT_DEATH(run_lanes(2,
                           [&](u32 slot) {
                               static MCRTaskQueue q;
                               if (slot == 0) {
                                   mcr_queue_create(&q, &al, 8);
                                   mcr_queue_add(&q, noop_task, nullptr, nullptr, 0);
                                   // Handle 5 is within the capacity of 8, so add takes it. Task 0
                                   // is reached but task 1 waits for a task that isn't there,
                                   // hence visited=1 of 2.
                                   MCRTaskHandle never = 5;
                                   mcr_queue_add(&q, noop_task, nullptr, &never, 1);
                               }
                               lane_sync(tctx_get(), __FILE__, __LINE__);
                               mcr_queue_process(&q);
                           }),
                 "assert triggered: mcr dependency graph unreachable tasks: visited=1 expected=2");
}

TEST(MCRTaskQueueDeathTest, TaskBodiesMustNotSync) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "task bodies are only checked with QV_LANE_CHECKS";
    Allocator al = counted_heap_allocator();
    EXPECT_DEATH(run_lanes(2,
                           [&](u32 slot) {
                               static MCRTaskQueue q;
                               if (slot == 0) {
                                   mcr_queue_create(&q, &al, 8);
                                   // A task runs on a single lane while the others may be asleep
                                   // or busy, so a sync inside it could wait for lanes that never
                                   // arrive. Either lane may pick the task up, so the pattern
                                   // allows thread 0 or 1.
                                   mcr_queue_add(&q, [](void*) { lane_sync_current(); }, nullptr, nullptr, 0);
                               }
                               lane_sync(tctx_get(), __FILE__, __LINE__);
                               mcr_queue_process(&q);
                           }),
                 "assert triggered: lane_sync from lane\\.cpp:[0-9]+ on thread [01], which is inside an MCR task");
}
