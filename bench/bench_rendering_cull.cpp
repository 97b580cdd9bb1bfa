// CPU culling and the transparent sort:
// - 100,000 boxes against 4 view frusta with cpu_cull_run on 1, 4 and 16 lanes, against a plain
//   scalar loop on one thread doing the same tests into the same per-view lists (goal: >= 1x on
//   one lane, >= 8x on 16 lanes). Each lane count runs in its own lane run; inside it, rep by
//   rep, lane 0 times the peer while the other lanes wait, then all lanes cull together.
// - 32,768 transparent sort keys (priority, depth and draw index, as the frame builds them)
//   sorted on bits 16..63 by the core radix sort against std::sort of the same keys (goal >= 2x).
// The medians of the per-rep ratios are the figures to compare.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_cull_scene.h"
#include "bench/bench_support.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

static const u32 BOXES = 100000;
static const u32 VIEWS = 4;
static const int REPS = 21;

struct CullShared {
    CpuCullFrusta frusta;
    std::vector<aabb> boxes;
    std::vector<std::vector<u32>> lists, peer_lists;
    std::vector<u32*> list_ptrs;
    u32 counts[VIEWS];
    u32 peer_counts[VIEWS];
    std::vector<u32> lane_counts;
    std::vector<double> ours_s, peer_s;
    u32 checks_failed;
};

static CullShared g;

// The peer: the textbook loop, one box at a time, every view, p-vertex against each plane.
static void peer_cull() {
    for (u32 v = 0; v < VIEWS; ++v) g.peer_counts[v] = 0;
    for (u32 i = 0; i < BOXES; ++i) {
        const aabb& b = g.boxes[i];
        for (u32 v = 0; v < VIEWS; ++v) {
            bool inside = true;
            for (u32 k = 0; k < 6 && inside; ++k) {
                const vec4 p = g.frusta.views[v].planes[k];
                const f32 x = p.x > 0 ? b.max.x : b.min.x;
                const f32 y = p.y > 0 ? b.max.y : b.min.y;
                const f32 z = p.z > 0 ? b.max.z : b.min.z;
                inside = p.x * x + p.y * y + p.z * z >= -p.w;
            }
            if (inside) g.peer_lists[v][g.peer_counts[v]++] = i;
        }
    }
}

static void cull_lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    CpuCullJob job = {&g.frusta, (const u8*)g.boxes.data(), (u32)sizeof(aabb), BOXES,
                      g.list_ptrs.data(), g.counts, g.lane_counts.data()};
    for (int rep = 0; rep < REPS; ++rep) {
        if (slot == 0) {
            const double t0 = bench_seconds();
            peer_cull();
            g.peer_s.push_back(bench_seconds() - t0);
        }
        lane_sync(ctx, __FILE__, __LINE__);
        const double t0 = bench_seconds();
        cpu_cull_run(&job);  // ends on the all-lane barrier
        if (slot == 0) {
            g.ours_s.push_back(bench_seconds() - t0);
            for (u32 v = 0; v < VIEWS; ++v) {
                if (g.counts[v] != g.peer_counts[v] ||
                    memcmp(g.lists[v].data(), g.peer_lists[v].data(), (size_t)g.counts[v] * 4) != 0)
                    g.checks_failed++;
            }
        }
        lane_sync(ctx, __FILE__, __LINE__);
    }
}

// Four perspective-like frusta looking down -z from spread-out positions.
static void make_scene() {
    bench_cull_scene(&g.frusta, VIEWS, &g.boxes, BOXES);
    g.lists.assign(VIEWS, std::vector<u32>(BOXES));
    g.peer_lists.assign(VIEWS, std::vector<u32>(BOXES));
    g.list_ptrs.clear();
    for (auto& l : g.lists) g.list_ptrs.push_back(l.data());
}

static void bench_cull(u32 lanes) {
    g.ours_s.clear();
    g.peer_s.clear();
    g.lane_counts.assign(lanes * 8, 0);
    LanePlan plan{};
    plan.thread_count = lanes;
    plan.lane_count = lanes;
    mcr_run(&plan, QV_MB(64), QV_KB(64), cull_lane_entry);
    BENCH_CHECK(!g.checks_failed, "cpu_cull_check_failures: %u", g.checks_failed);
    BENCH_CHECK(g.peer_counts[0] > 1000 && g.peer_counts[0] < BOXES / 2, "cpu_cull_fixture_visible: %u",
                g.peer_counts[0]);
    bench_print(bench_name("cpu_cull_100k_4_views_%u_lanes", lanes), bench_median(g.ours_s) * 1e3, "ms", 3);
    const char* goal = lanes == 1 ? "peer scalar loop; goal >= 1" : lanes == 16 ? "peer scalar loop; goal >= 8" : "peer scalar loop";
    bench_print_spread(bench_name("cpu_cull_%u_lanes_speedup_vs_scalar_loop", lanes),
                       bench_ratio_spread(g.peer_s, g.ours_s), "x", 3, goal);
}

static void bench_transparent_sort() {
    const u32 n = 32768;
    std::vector<u64> input(n), keys(n), tmp(n), peer(n);
    u64 x = 88172645463325252ull;
    for (u32 i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const u64 priority = 16384 + (x % 7 == 0 ? (x >> 20) % 16 : 0);
        const u64 depth = (x >> 32) & 0xFFFFFFFFull;
        input[i] = priority << 48 | depth << 16 | i;
    }
    RadixSortDesc desc = {};
    desc.lo_bit = 16;
    u32 failed = 0;
    BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            memcpy(keys.data(), input.data(), n * 8);
            const double t0 = bench_seconds();
            RadixSortResult r = radix_sort_u64(keys.data(), nullptr, tmp.data(), nullptr, n, &desc);
            const double t = bench_seconds() - t0;
            if (!std::is_sorted((const u64*)r.keys, (const u64*)r.keys + n)) failed++;
            return t;
        },
        [&] {
            memcpy(peer.data(), input.data(), n * 8);
            const double t0 = bench_seconds();
            std::sort(peer.begin(), peer.end());
            const double t = bench_seconds() - t0;
            bench_consume((u32)peer[n / 2]);
            return t;
        });
    BENCH_CHECK(!failed, "transparent_sort_check_failures: %u", failed);
    bench_print("transparent_radix_sort_32768", runs.median(0) * 1e6, "us");
    bench_print("transparent_std_sort_32768", runs.median(1) * 1e6, "us");
    bench_print_ratio("transparent_radix_speedup_vs_std_sort", runs, 1, 0, "peer std::sort; goal >= 2");
}

int main() {
    make_scene();
    for (u32 lanes : {1u, 4u, 16u}) bench_cull(lanes);
    // The radix sort takes its histograms from the lane's scratch arena: run it on one lane.
    LanePlan plan{};
    plan.thread_count = 1;
    plan.lane_count = 1;
    mcr_run(&plan, QV_MB(64), QV_KB(64), [](u32) { bench_transparent_sort(); });
    return 0;
}
