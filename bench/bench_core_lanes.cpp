// Lane primitives:
// - an all-lane barrier round trip against pthread_barrier_wait and std::barrier
//   on 4 and 16 threads (the three alternate rep by rep; the median of the
//   per-rep ratios is the figure to compare);
// - tasks per second through the multicore task queue with 16 lanes;
// - the per-item cost of splitting work with lane_slice, claims and block cursors.
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
        const double t0 = now_ns();
        for (u32 r = 0; r < rounds; ++r) wait();
        if (slot == 0) elapsed = now_ns() - t0;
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
    for (u32 threads : {4u, 16u}) {
        const u32 rounds = threads == 4 ? 2000 : 500;
        std::vector<double> ns[BARRIER_KIND_COUNT], vs_pthread, vs_std;
        for (int rep = 0; rep < reps; ++rep) {
            double t[BARRIER_KIND_COUNT];
            for (int k = 0; k < BARRIER_KIND_COUNT; ++k) {
                t[k] = barrier_run((BarrierKind)k, threads, rounds);
                ns[k].push_back(t[k]);
            }
            vs_pthread.push_back(t[BARRIER_PTHREAD] / t[BARRIER_LANE]);
            vs_std.push_back(t[BARRIER_STD] / t[BARRIER_LANE]);
        }
        for (int k = 0; k < BARRIER_KIND_COUNT; ++k) {
            printf("%s_round_trip_%u_threads: %.0f ns\n", BARRIER_NAMES[k], threads, median(ns[k]));
        }
        printf("lane_barrier_speedup_vs_pthread_barrier_%u_threads: %.2f x (goal > 1)\n", threads, median(vs_pthread));
        printf("lane_barrier_speedup_vs_std_barrier_%u_threads: %.2f x (goal > 1)\n", threads, median(vs_std));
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
            const double t0 = now_ns();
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
                const double rate = TASKS / ((now_ns() - t0) * 1e-9);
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
    LanePlan plan{};
    plan.thread_count = 16;
    plan.lane_count = 16;
    mcr_run(&plan, QV_MB(4), QV_KB(64), task_entry);
    printf("mcr_independent_tasks_16_lanes: %.0f tasks/s\n", median(g_independent_rate));
    printf("mcr_tree_tasks_16_lanes: %.0f tasks/s\n", median(g_tree_rate));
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
    volatile u64 sink = 0;
    const int reps = 21;
    std::vector<double> slice_ns, claim_ns, blocks_ns;
    for (int rep = 0; rep < reps; ++rep) {
        const u32 pass = (u32)rep + 1;
        u64 sum = 0;
        double t0 = now_ns();
        for (u32 i = 0; i < n; ++i) sum += data[i];
        double plain = now_ns() - t0;

        t0 = now_ns();
        for (u32 lane = 0; lane < 16; ++lane) {
            LaneRange r = lane_slice(lane, 16, n);
            for (u32 i = r.min; i < r.max; ++i) sum += data[i];
        }
        slice_ns.push_back((now_ns() - t0 - plain) / n);

        t0 = now_ns();
        LaneClaim claim;
        lane_claim_begin(&claim, &counter, pass, n, block);
        LaneRange r;
        while (lane_claim_next(&claim, &r)) {
            for (u32 i = r.min; i < r.max; ++i) sum += data[i];
        }
        claim_ns.push_back((now_ns() - t0 - plain) / n);

        t0 = now_ns();
        LaneBlocks blocks;
        lane_blocks_begin(&blocks, stamps.data(), n / block, pass, 0, 1);
        u32 b;
        while (lane_blocks_next(&blocks, &b)) {
            for (u32 i = b * block; i < (b + 1) * block; ++i) sum += data[i];
        }
        blocks_ns.push_back((now_ns() - t0 - plain) / n);
        sink = sink + sum;
    }
    printf("lane_slice_overhead: %.3f ns/item\n", median(slice_ns));
    printf("lane_claim_overhead_block_64: %.3f ns/item\n", median(claim_ns));
    printf("lane_blocks_overhead_block_64: %.3f ns/item\n", median(blocks_ns));
}

int main() {
    bench_barriers();
    bench_task_queue();
    bench_splitting();
    return 0;
}
