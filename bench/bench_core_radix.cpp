// Radix sort of 1,000,000 (u32 key, u32 payload) pairs with random keys:
// - one lane (the automatic entry point) against std::sort and std::stable_sort
//   of the same pairs by key;
// - all 16 lanes together (11-bit digits, as the automatic entry point picks for
//   this size) against the one-lane sort.
// Everything runs on lanes started by the stand-alone lane runner; lane 0 times
// the single-thread sorts (in an order rotating rep by rep) while the others
// wait. Each rep runs every variant on a fresh copy of the input; the medians of
// the per-rep ratios are the figures to compare.
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

static const u32 N = 1000000;
static const u32 LANES = 16;
static const int REPS = 15;

struct Shared {
    std::vector<u32> input_keys, keys, payload, tmp_keys, tmp_payload;
    std::vector<std::pair<u32, u32>> pairs;
    RadixSortLaneExchange exchange;
    BenchRuns single;  // std::sort, std::stable_sort, radix sort on one lane: seconds
    std::vector<double> lanes_s;
    u32 checks_failed;
};

static Shared g;

static void load_input() {
    memcpy(g.keys.data(), g.input_keys.data(), N * sizeof(u32));
    for (u32 i = 0; i < N; ++i) g.payload[i] = i;
}

static bool sorted_ok(const RadixSortResult& r) {
    const u32* k = (const u32*)r.keys;
    for (u32 i = 1; i < N; ++i) {
        if (k[i - 1] > k[i] || (k[i - 1] == k[i] && r.payload[i - 1] > r.payload[i])) return false;
    }
    return true;
}

static void lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    RadixSortDesc automatic = {};
    RadixSortDesc lanes_desc = {0, 0, 11, 0};
    for (int rep = 0; rep < REPS; ++rep) {
        if (slot == 0) {
            auto by_key = [](const std::pair<u32, u32>& a, const std::pair<u32, u32>& b) { return a.first < b.first; };
            auto timed_pairs_sort = [&](bool stable) {
                for (u32 i = 0; i < N; ++i) g.pairs[i] = {g.input_keys[i], i};
                const double t0 = bench_seconds();
                if (stable) {
                    std::stable_sort(g.pairs.begin(), g.pairs.end(), by_key);
                } else {
                    std::sort(g.pairs.begin(), g.pairs.end(), by_key);
                }
                return bench_seconds() - t0;
            };
            bench_alternate_rep(
                &g.single, (u32)rep, [&] { return timed_pairs_sort(false); }, [&] { return timed_pairs_sort(true); },
                [&] {
                    load_input();
                    const double t0 = bench_seconds();
                    RadixSortResult r = radix_sort_u32(g.keys.data(), g.payload.data(), g.tmp_keys.data(),
                                                       g.tmp_payload.data(), N, &automatic);
                    const double t = bench_seconds() - t0;
                    if (!sorted_ok(r)) g.checks_failed++;
                    return t;
                });
            load_input();
        }
        lane_sync(ctx, __FILE__, __LINE__);
        const double t0 = bench_seconds();
        RadixSortResult r = radix_sort_lanes_u32(g.keys.data(), g.payload.data(), g.tmp_keys.data(),
                                                 g.tmp_payload.data(), N, &lanes_desc, &g.exchange);
        if (slot == 0) {
            g.lanes_s.push_back(bench_seconds() - t0);
            if (!sorted_ok(r)) g.checks_failed++;
        }
        lane_sync(ctx, __FILE__, __LINE__);
    }
}

int main() {
    g.input_keys.resize(N);
    u64 x = 88172645463325252ull;
    for (u32& k : g.input_keys) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        k = (u32)(x >> 32);
    }
    g.keys.resize(N);
    g.payload.resize(N);
    g.tmp_keys.resize(N);
    g.tmp_payload.resize(N);
    g.pairs.resize(N);

    LanePlan plan{};
    plan.thread_count = LANES;
    plan.lane_count = LANES;
    mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);

    BENCH_CHECK(!g.checks_failed, "radix_sort_check_failures: %u", g.checks_failed);
    bench_print("std_sort", g.single.median(0) * 1e3, "ms");
    bench_print("std_stable_sort", g.single.median(1) * 1e3, "ms");
    bench_print("radix_sort_one_lane", g.single.median(2) * 1e3, "ms");
    bench_print(bench_name("radix_sort_%u_lanes", LANES), bench_median(g.lanes_s) * 1e3, "ms");
    bench_print("radix_speedup_vs_std_sort", g.single.ratio(0, 2), "x (goal >= 5)", 1);
    bench_print("radix_speedup_vs_std_stable_sort", g.single.ratio(1, 2), "x (goal >= 5)", 1);
    bench_print("radix_lanes_speedup_vs_one_lane", bench_median_ratio(g.single.figures[2], g.lanes_s),
                "x (goal >= 3)", 1);
    return 0;
}
