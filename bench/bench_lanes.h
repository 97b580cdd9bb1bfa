// Lane-parallel work measured the way the engine frame runs it: the work is called on lane 0 from a
// scope of one lane, with the run's other threads idle as job lanes that only lane_job_run wakes.
//
//   BenchRuns runs = bench_lanes_alternate(11, 16, [&] { update(&world); });
//   bench_print("update_16", runs.median(0) * 1e6, "us");
//   bench_print_ratio("update_16_vs_1_lanes", runs, 1, 0);   // 1 thread's time over 16 threads'
//
// Each rep starts its own run of lane threads (mcr_run with one default lane), so the two thread
// counts alternate rep by rep in one process. The work's figure is taken inside the run: a callable
// returning nothing is timed whole, one returning a number measures itself (warm-up or checks it
// does not want counted).
#pragma once

#include <utility>

#include "bench/bench_support.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

#define BENCH_LANES_TEMP_RESERVE QV_MB(256)

inline BenchVariant& bench_lanes_body() {
    static BenchVariant body;
    return body;
}

inline double& bench_lanes_figure() {
    static double figure;
    return figure;
}

inline void bench_lanes_entry(u32) { bench_lanes_figure() = bench_lanes_body()(); }

// Runs body once on lane 0 of a run of `threads` lane threads (one default lane, the others idle job
// lanes) and returns its figure.
inline double bench_lanes_run_variant(u32 threads, BenchVariant body, u64 temp_reserve = BENCH_LANES_TEMP_RESERVE) {
    LanePlan plan{};
    plan.thread_count = threads;
    plan.lane_count = 1;
    bench_lanes_body() = std::move(body);
    bench_lanes_figure() = 0.0;
    mcr_run(&plan, temp_reserve, QV_KB(64), bench_lanes_entry);
    bench_lanes_body() = nullptr;
    return bench_lanes_figure();
}

template <typename F>
double bench_lanes_run(u32 threads, F work, u64 temp_reserve = BENCH_LANES_TEMP_RESERVE) {
    return bench_lanes_run_variant(threads, bench_variant(std::move(work)), temp_reserve);
}

// reps reps, alternated: variant 0 runs the work on `threads` threads, variant 1 on one thread.
template <typename F>
BenchRuns bench_lanes_alternate(u32 reps, u32 threads, F work, u64 temp_reserve = BENCH_LANES_TEMP_RESERVE) {
    const BenchVariant v = bench_variant(std::move(work));
    return bench_alternate(
        reps, [&] { return bench_lanes_run_variant(threads, v, temp_reserve); },
        [&] { return bench_lanes_run_variant(1, v, temp_reserve); });
}
