// Radix sort of 1,000,000 (u32 key, u32 payload) pairs with random keys:
// - one lane (the automatic entry point) against std::sort and std::stable_sort
//   of the same pairs by key;
// - all 16 lanes together (11-bit digits, as the automatic entry point picks for
//   this size) against the one-lane sort.
// Everything runs on lanes started by the stand-alone lane runner; lane 0 times
// the single-thread sorts while the others wait. Each rep runs every variant on
// a fresh copy of the input; the medians of the per-rep ratios are the figures
// to compare.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

static const u32 N = 1000000;
static const u32 LANES = 16;
static const int REPS = 15;

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Shared {
    std::vector<u32> input_keys, keys, payload, tmp_keys, tmp_payload;
    std::vector<std::pair<u32, u32>> pairs;
    RadixSortLaneExchange exchange;
    std::vector<double> radix_ms, lanes_ms, sort_ms, stable_ms;
    std::vector<double> vs_sort, vs_stable, lanes_vs_one;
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
            for (u32 i = 0; i < N; ++i) g.pairs[i] = {g.input_keys[i], i};
            double t0 = now_ns();
            std::sort(g.pairs.begin(), g.pairs.end(), by_key);
            double t_sort = now_ns() - t0;
            for (u32 i = 0; i < N; ++i) g.pairs[i] = {g.input_keys[i], i};
            t0 = now_ns();
            std::stable_sort(g.pairs.begin(), g.pairs.end(), by_key);
            double t_stable = now_ns() - t0;
            load_input();
            t0 = now_ns();
            RadixSortResult r = radix_sort_u32(g.keys.data(), g.payload.data(), g.tmp_keys.data(),
                                               g.tmp_payload.data(), N, &automatic);
            double t_radix = now_ns() - t0;
            if (!sorted_ok(r)) g.checks_failed++;
            g.sort_ms.push_back(t_sort * 1e-6);
            g.stable_ms.push_back(t_stable * 1e-6);
            g.radix_ms.push_back(t_radix * 1e-6);
            g.vs_sort.push_back(t_sort / t_radix);
            g.vs_stable.push_back(t_stable / t_radix);
            load_input();
        }
        lane_sync(ctx, __FILE__, __LINE__);
        double t0 = now_ns();
        RadixSortResult r = radix_sort_lanes_u32(g.keys.data(), g.payload.data(), g.tmp_keys.data(),
                                                 g.tmp_payload.data(), N, &lanes_desc, &g.exchange);
        if (slot == 0) {
            double t_lanes = now_ns() - t0;
            if (!sorted_ok(r)) g.checks_failed++;
            g.lanes_ms.push_back(t_lanes * 1e-6);
            g.lanes_vs_one.push_back(g.radix_ms.back() * 1e6 / t_lanes);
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

    printf("std_sort: %.2f ms\n", median(g.sort_ms));
    printf("std_stable_sort: %.2f ms\n", median(g.stable_ms));
    printf("radix_sort_one_lane: %.2f ms\n", median(g.radix_ms));
    printf("radix_sort_%u_lanes: %.2f ms\n", LANES, median(g.lanes_ms));
    printf("radix_speedup_vs_std_sort: %.1f x (goal >= 5)\n", median(g.vs_sort));
    printf("radix_speedup_vs_std_stable_sort: %.1f x (goal >= 5)\n", median(g.vs_stable));
    printf("radix_lanes_speedup_vs_one_lane: %.1f x (goal >= 3)\n", median(g.lanes_vs_one));
    if (g.checks_failed) printf("radix_sort_check_failures: %u\n", g.checks_failed);
    return g.checks_failed ? 1 : 0;
}
