// Lane primitives:
// - an all-lane barrier round trip against pthread_barrier_wait and std::barrier
//   on 4 and 16 threads (the three alternate rep by rep; the median of the
//   per-rep ratios is the figure to compare);
// - tasks per second through the multicore task queue with 16 lanes;
// - the per-item cost of splitting work with lane_slice, claims and block cursors;
// - lane jobs run the engine frame's way (from a one-lane scope of a 16-thread run): a job of width 1
//   against a plain call of its body, and the round trip of a width-w job whose lanes are still
//   spinning (back to back) or have gone to sleep (after a pause, as between frame phases).
#include <pthread.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/os/os_thread.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

// ---------------------------------------------------------------------------
// Barrier round trip

enum BarrierKind { BARRIER_LANE, BARRIER_PTHREAD, BARRIER_STD, BARRIER_KIND_COUNT };
static const char* const BARRIER_NAMES[] = {"lane_barrier", "pthread_barrier", "std_barrier"};

// ns per round: every thread passes `rounds` phases; slot 0 times them after a first phase lines all up.
static double barrier_run(BarrierKind kind, u32 threads, u32 rounds) {
    alignas(64) static LaneBarrier lane_barrier;
    lane_barrier = LaneBarrier{};
    pthread_barrier_t pb;
    pthread_barrier_init(&pb, nullptr, threads);
    std::barrier<> sb((std::ptrdiff_t)threads);
    double elapsed = 0;
    auto wait = [&] {
        switch (kind) {
            case BARRIER_LANE: lane_barrier_wait(&lane_barrier, threads); break;
            case BARRIER_PTHREAD: pthread_barrier_wait(&pb); break;
            default: sb.arrive_and_wait(); break;
        }
    };
    auto body = [&](u32 slot) {
        wait();
        const double t0 = bench_seconds();
        for (u32 r = 0; r < rounds; ++r) wait();
        if (slot == 0) elapsed = (bench_seconds() - t0) * 1e9;
    };
    std::vector<std::thread> pool;
    for (u32 i = 1; i < threads; ++i) pool.emplace_back(body, i);
    body(0);
    for (std::thread& t : pool) t.join();
    pthread_barrier_destroy(&pb);
    return elapsed / rounds;
}

static void bench_barriers() {
    const int reps = 11;
    for (u32 threads : {4u, WIDE_LANES}) {
        const u32 rounds = threads == 4 ? 2000 : 500;
        auto variant = [threads, rounds](BarrierKind k) { return [=] { return barrier_run(k, threads, rounds); }; };
        const BenchRuns runs =
            bench_alternate(reps, variant(BARRIER_LANE), variant(BARRIER_PTHREAD), variant(BARRIER_STD));
        for (int k = 0; k < BARRIER_KIND_COUNT; ++k) {
            bench_print(bench_name("%s_round_trip_%u_threads", BARRIER_NAMES[k], threads), runs.median(k), "ns", 0);
        }
        bench_print_ratio(bench_name("lane_barrier_speedup_vs_pthread_barrier_%u_threads", threads), runs,
                          BARRIER_PTHREAD, BARRIER_LANE, bench_at_least(1));
        bench_print_ratio(bench_name("lane_barrier_speedup_vs_std_barrier_%u_threads", threads), runs, BARRIER_STD,
                          BARRIER_LANE, bench_at_least(1));
    }
}

// ---------------------------------------------------------------------------
// Task queue

static const u32 TASKS = 20000;
static const int TASK_REPS = 15;
static MCRTaskQueue g_queue;
static std::vector<double> g_independent_rate, g_tree_rate;
static std::atomic<u64> g_task_sink;

static void tiny_task(void* user) { g_task_sink.fetch_add((u64)(uintptr_t)user, std::memory_order_relaxed); }

static void task_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    for (int rep = 0; rep < TASK_REPS; ++rep) {
        for (int tree = 0; tree < 2; ++tree) {
            lane_sync(ctx, __FILE__, __LINE__);
            const double t0 = bench_seconds();
            if (slot == 0) {
                for (u32 i = 0; i < TASKS; ++i) {
                    // A binary tree: every task waits for its parent, so most tasks are released by others.
                    const MCRTaskHandle parent = (MCRTaskHandle)((i - 1) / 2);
                    mcr_queue_add(&g_queue, tiny_task, (void*)(uintptr_t)i, &parent, tree && i > 0 ? 1 : 0);
                }
            }
            lane_sync(ctx, __FILE__, __LINE__);
            mcr_queue_process(&g_queue);
            if (slot == 0) {
                const double rate = TASKS / (bench_seconds() - t0);
                (tree ? g_tree_rate : g_independent_rate).push_back(rate);
            }
        }
    }
}

static void bench_task_queue() {
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    arena->name = "bench: task queue";
    Allocator al;
    arena_allocator(&al, arena);
    mcr_queue_create(&g_queue, &al, TASKS);
    const LanePlan plan = bench_lane_plan(WIDE_LANES, WIDE_LANES);
    mcr_run(&plan, QV_MB(4), QV_KB(64), task_entry);
    BENCH_CHECK(g_task_sink.load() == (u64)TASK_REPS * 2 * ((u64)TASKS * (TASKS - 1) / 2), "tasks were lost");
    bench_print(bench_name("mcr_independent_tasks_%u_lanes", WIDE_LANES), bench_median(g_independent_rate), "tasks/s", 0);
    bench_print(bench_name("mcr_tree_tasks_%u_lanes", WIDE_LANES), bench_median(g_tree_rate), "tasks/s", 0);
    mcr_queue_destroy(&g_queue, &al);
    arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// Work splitting, one thread: the cost each way of handing out items, over a plain loop

static void bench_splitting() {
    const u32 n = 1u << 20;
    std::vector<u32> data(n);
    for (u32 i = 0; i < n; ++i) data[i] = i * 2654435761u;
    const u32 block = 64;
    std::vector<u32> stamps(n / block, 0);
    u64 counter = 0;
    const int reps = 21;
    std::vector<double> slice_ns, claim_ns, blocks_ns;
    for (int rep = 0; rep < reps; ++rep) {
        const u32 pass = (u32)rep + 1;
        u64 sum = 0;
        double t0 = bench_seconds();
        for (u32 i = 0; i < n; ++i) sum += data[i];
        double plain = bench_seconds() - t0;

        t0 = bench_seconds();
        for (u32 lane = 0; lane < 16; ++lane) {
            LaneRange r = lane_slice(lane, 16, n);
            for (u32 i = r.min; i < r.max; ++i) sum += data[i];
        }
        slice_ns.push_back((bench_seconds() - t0 - plain) * 1e9 / n);

        t0 = bench_seconds();
        LaneClaim claim;
        lane_claim_begin(&claim, &counter, pass, n, block);
        LaneRange r;
        while (lane_claim_next(&claim, &r)) {
            for (u32 i = r.min; i < r.max; ++i) sum += data[i];
        }
        claim_ns.push_back((bench_seconds() - t0 - plain) * 1e9 / n);

        t0 = bench_seconds();
        LaneBlocks blocks;
        lane_blocks_begin(&blocks, stamps.data(), n / block, pass, 0, 1);
        u32 b;
        while (lane_blocks_next(&blocks, &b)) {
            for (u32 i = b * block; i < (b + 1) * block; ++i) sum += data[i];
        }
        blocks_ns.push_back((bench_seconds() - t0 - plain) * 1e9 / n);
        bench_consume(sum);
    }
    bench_print("lane_slice_overhead", bench_median(slice_ns), "ns/item", 3);
    bench_print("lane_claim_overhead_block_64", bench_median(claim_ns), "ns/item", 3);
    bench_print("lane_blocks_overhead_block_64", bench_median(blocks_ns), "ns/item", 3);
}

// ---------------------------------------------------------------------------
// Lane jobs

static std::atomic<u64> g_job_sink;
static void empty_job(void* user) { g_job_sink.fetch_add((u64)(uintptr_t)user, std::memory_order_relaxed); }
// Keeps the direct call from being inlined away, as lane_job_run's call cannot be.
static void (*volatile g_empty_job)(void*) = empty_job;

// ns per call of fn over `calls` calls, after a warm-up of a tenth of them.
template <typename F>
static double ns_per_call(u32 calls, F fn) {
    for (u32 i = 0; i < calls / 10; ++i) fn();
    const double t0 = bench_seconds();
    for (u32 i = 0; i < calls; ++i) fn();
    return (bench_seconds() - t0) * 1e9 / calls;
}

static void bench_lane_jobs() {
    const u32 threads = WIDE_LANES;
    const int reps = 11;
    // Width 1 against a direct call, alternated inside each run.
    std::vector<double> job1, direct;
    for (int rep = 0; rep < reps; ++rep) {
        bench_lanes_run(threads, [&] {
            BENCH_CHECK(lane_job_capacity() == threads, "lane_job_capacity %u, expected %u", lane_job_capacity(),
                        threads);
            const u64 before = g_job_sink.load();
            job1.push_back(ns_per_call(200000, [] { lane_job_run(1, g_empty_job, (void*)1); }));
            direct.push_back(ns_per_call(200000, [] { g_empty_job((void*)1); }));
            BENCH_CHECK(g_job_sink.load() - before == 2 * 220000, "the width-1 jobs did not all run");
        });
    }
    bench_print(bench_name("lane_job_width_1_%u_threads", WIDE_LANES), bench_median(job1), "ns", 1);
    bench_print("lane_job_direct_call", bench_median(direct), "ns", 1);
    // The body does one atomic add; a width-1 job adds one call level and a look at the lane's context.
    bench_print_goal("lane_job_width_1_overhead", bench_median(job1) - bench_median(direct), "ns",
                     bench_at_most(2), 1, "about a call");

    for (u32 width : {2u, 4u, 8u, 16u}) {
        if (width > threads) continue;
        std::vector<double> hot, cold;
        for (int rep = 0; rep < reps; ++rep) {
            bench_lanes_run(threads, [&] {
                const u64 before = g_job_sink.load();
                hot.push_back(ns_per_call(5000, [&] { lane_job_run(width, empty_job, (void*)1); }));
                // After 200 us every job lane has left its spin and sleeps in the operating system.
                std::vector<double> each;
                for (u32 i = 0; i < 200; ++i) {
                    os_sleep_us(200);
                    const double t0 = bench_seconds();
                    lane_job_run(width, empty_job, (void*)1);
                    each.push_back((bench_seconds() - t0) * 1e9);
                }
                cold.push_back(bench_median(each));
                BENCH_CHECK(g_job_sink.load() - before == (u64)width * 5700, "a width-%u job did not run on %u lanes",
                            width, width);
            });
        }
        bench_print(bench_name("lane_job_round_trip_%u_lanes_back_to_back", width), bench_median(hot), "ns", 0);
        bench_print(bench_name("lane_job_round_trip_%u_lanes_after_sleep", width), bench_median(cold), "ns", 0);
    }
}

int main() {
    bench_barriers();
    bench_task_queue();
    bench_splitting();
    bench_lane_jobs();
    return 0;
}
