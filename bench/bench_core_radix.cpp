// Radix sort of 1,000,000 (u32 key, u32 payload) pairs with random keys:
// - one lane, through the automatic entry point (11-bit digits at this size) and
//   through the descriptor entry point with 8-bit digits, against std::sort and
//   std::stable_sort of the same pairs by key; beside them a bare one-pass
//   scatter of the pairs into 256 buckets (offsets precomputed), the memory's
//   share of one pass;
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

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

static const u32 N = 1000000;
static const u32 LANES = bench_lanes_up_to(16);
static const int REPS = 15;

struct Shared {
    std::vector<u32> input_keys, keys, payload, tmp_keys, tmp_payload;
    std::vector<std::pair<u32, u32>> pairs;
    RadixSortLaneExchange exchange;
    std::vector<u32> bare_offsets;
    BenchRuns single;  // std::sort, std::stable_sort, radix automatic, radix 8-bit, bare scatter: seconds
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
    RadixSortDesc eight = {0, 0, 8, 0};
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
                },
                [&] {
                    load_input();
                    const double t0 = bench_seconds();
                    RadixSortResult r = radix_sort_desc_u32(g.keys.data(), g.payload.data(), g.tmp_keys.data(),
                                                            g.tmp_payload.data(), N, &eight);
                    const double t = bench_seconds() - t0;
                    if (!sorted_ok(r)) g.checks_failed++;
                    return t;
                },
                [&] {
                    load_input();
                    u32 at[256];
                    memcpy(at, g.bare_offsets.data(), sizeof at);
                    const u32* k = g.keys.data();
                    const u32* v = g.payload.data();
                    u32* dk = g.tmp_keys.data();
                    u32* dv = g.tmp_payload.data();
                    const double t0 = bench_seconds();
                    for (u32 i = 0; i < N; ++i) {
                        const u32 o = at[k[i] & 255]++;
                        dk[o] = k[i];
                        dv[o] = v[i];
                    }
                    const double t = bench_seconds() - t0;
                    bench_consume(dk[N / 2] ^ dv[N / 3]);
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
    g.bare_offsets.assign(256, 0);
    {
        u32 counts[256] = {};
        for (u32 k : g.input_keys) counts[k & 255]++;
        u32 sum = 0;
        for (u32 d = 0; d < 256; ++d) {
            g.bare_offsets[d] = sum;
            sum += counts[d];
        }
    }

    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);

    BENCH_CHECK(!g.checks_failed, "radix_sort_check_failures: %u", g.checks_failed);
    bench_print("std_sort", g.single.median(0) * 1e3, "ms");
    bench_print("std_stable_sort", g.single.median(1) * 1e3, "ms");
    bench_print("radix_sort_one_lane", g.single.median(2) * 1e3, "ms");
    bench_print("radix_sort_one_lane_8bit", g.single.median(3) * 1e3, "ms");
    bench_print("bare_scatter_256_one_pass", g.single.median(4) * 1e3, "ms");
    bench_print(bench_name("radix_sort_%u_lanes", LANES), bench_median(g.lanes_s) * 1e3, "ms");
    bench_print_ratio("radix_speedup_vs_std_sort", g.single, 0, 2, "peer std::sort", bench_at_least(3));
    bench_print_ratio("radix_8bit_speedup_vs_std_sort", g.single, 0, 3, "peer std::sort", bench_at_least(4));
    bench_print_ratio("radix_speedup_vs_std_stable_sort", g.single, 1, 2, "peer std::stable_sort");
    // Four 8-bit passes against four bare scatters: how close the sort runs to the memory's speed.
    std::vector<double> four_bare = g.single.figures[4];
    for (double& t : four_bare) t *= 4;
    bench_print_spread("radix_8bit_vs_four_bare_scatters", bench_ratio_spread(g.single.figures[3], four_bare), "x", 3,
                       "1 would be the scatter alone, counting free");
    bench_print_spread("radix_lanes_speedup_vs_one_lane", bench_ratio_spread(g.single.figures[2], g.lanes_s), "x",
                       3, nullptr, bench_at_least(2));
    return 0;
}
