// CPU culling and the transparent sort:
// - 100,000 boxes against 4 view frusta with cpu_cull_run called as the engine frame calls it (lane
//   0 of a scope of one lane, with 15, 3 or no idle job lanes it may wake), against a plain scalar
//   loop on one thread doing the same tests into the same per-view lists (goal: >= 1x on one
//   lane; 16 lanes >= 0.95x the speed of one). The thread counts and the peer alternate rep by
//   rep, each rep in a lane run of its own.
// - 32,768 transparent sort keys (priority, depth and draw index, as the frame builds them)
//   sorted on bits 16..63 by the core radix sort against std::sort of the same keys (goal >= 2x).
// The medians of the per-rep ratios are the figures to compare.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_cull_scene.h"
#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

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

// One rep of cpu_cull_run as the engine frame calls it: on lane 0 of a scope of one lane, with
// threads - 1 idle job lanes it may wake. One untimed cull, then CULLS_PER_REP timed; the rep's
// figure is their median. Lists that differ from the peer's count as failures.
static const u32 CULLS_PER_REP = 5;

static double ours_rep(u32 threads) {
    return bench_lanes_run(threads, []() -> double {
        CpuCullJob job = {&g.frusta,         (const u8*)g.boxes.data(), (u32)sizeof(aabb),
                          BOXES,             g.list_ptrs.data(),        g.counts,
                          g.lane_counts.data(), (u32)(g.lane_counts.size() / 8)};
        std::vector<double> culls;
        for (u32 k = 0; k <= CULLS_PER_REP; ++k) {
            const double t0 = bench_seconds();
            cpu_cull_run(&job);
            if (k) culls.push_back(bench_seconds() - t0);
        }
        for (u32 v = 0; v < VIEWS; ++v) {
            if (g.counts[v] != g.peer_counts[v] ||
                memcmp(g.lists[v].data(), g.peer_lists[v].data(), (size_t)g.counts[v] * 4) != 0)
                g.checks_failed++;
        }
        return bench_median(culls);
    });
}

static double peer_rep() {
    std::vector<double> culls;
    for (u32 k = 0; k <= CULLS_PER_REP; ++k) {
        const double t0 = bench_seconds();
        peer_cull();
        if (k) culls.push_back(bench_seconds() - t0);
    }
    return bench_median(culls);
}

// Four perspective-like frusta looking down -z from spread-out positions.
static void make_scene() {
    bench_cull_scene(&g.frusta, VIEWS, &g.boxes, BOXES);
    g.lists.assign(VIEWS, std::vector<u32>(BOXES));
    g.peer_lists.assign(VIEWS, std::vector<u32>(BOXES));
    g.list_ptrs.clear();
    for (auto& l : g.lists) g.list_ptrs.push_back(l.data());
}

static void bench_cull() {
    peer_cull();  // the lists every rep of ours is checked against
    const u32 threads[3] = {WIDE_LANES, 4, 1};
    g.lane_counts.assign(16 * 8, 0);
    const BenchRuns runs = bench_alternate(
        REPS, [] { return ours_rep(WIDE_LANES); }, [] { return ours_rep(4); }, [] { return ours_rep(1); },
        [] { return peer_rep(); });
    BENCH_CHECK(!g.checks_failed, "cpu_cull_check_failures: %u", g.checks_failed);
    BENCH_CHECK(g.peer_counts[0] > 1000 && g.peer_counts[0] < BOXES / 2, "cpu_cull_fixture_visible: %u",
                g.peer_counts[0]);
    bench_print("cpu_cull_100k_4_views_scalar_loop", runs.median(3) * 1e3, "ms", 3);
    for (u32 v = 0; v < 3; ++v) {
        const u32 lanes = threads[v];
        bench_print(bench_name("cpu_cull_100k_4_views_%u_lanes", lanes), runs.median(v) * 1e3, "ms", 3);
        const std::string name = bench_name("cpu_cull_%u_lanes_speedup_vs_scalar_loop", lanes);
        if (lanes == 1) bench_print_ratio(name, runs, 3, v, "peer scalar loop", bench_at_least(1));
        else bench_print_ratio(name, runs, 3, v, "peer scalar loop");
    }
    bench_print_ratio(bench_name("cpu_cull_%u_lanes_speed_vs_1_lane", WIDE_LANES), runs, 2, 0, bench_name("1 lane's time over %u lanes'", WIDE_LANES).c_str(),
                      bench_at_least(0.95));
    bench_print_ratio("cpu_cull_4_lanes_speed_vs_1_lane", runs, 2, 1, "1 lane's time over 4 lanes'", bench_at_least(0.95));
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
    bench_print_ratio("transparent_radix_speedup_vs_std_sort", runs, 1, 0, "peer std::sort", bench_at_least(2));
}

int main() {
    make_scene();
    bench_cull();
    // The radix sort takes its histograms from the lane's scratch arena: run it on one lane.
    const LanePlan plan = bench_lane_plan(1, 1);
    mcr_run(&plan, QV_MB(64), QV_KB(64), [](u32) { bench_transparent_sort(); });
    return 0;
}
