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
//
// Widths are sized the way the game sizes its lanes: a run never starts more lane threads than the
// automatic lane plan would over the processors this process may use (its affinity mask and CPU
// quota), and its threads take the plan's processor order and placement (QV_LANE_PLACEMENT, off by
// default as in the game), so none is placed outside the mask. A bench's wide width is the most it
// wants up to that limit, and its rows name the width they ran:
//
//   static const u32 LANES = bench_lanes_up_to(16);   // 16 here, 8 under "taskset -c 0-7"
//   bench_print_ratio(bench_name("update_%u_vs_1_lanes", LANES), runs, 1, 0, bench_at_least(0.95));
//
// A row whose width is its subject and does not fit is not run instead:
//
//   if (!bench_lanes_fit(16)) bench_print_not_run("x_16_lanes", bench_lanes_not_run_why(16).c_str(), &goal);
//
// The first plan a program builds prints "lanes: ..." (the limit, where it comes from, placement).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

#define BENCH_LANES_TEMP_RESERVE QV_MB(256)

// The most lane threads a run may start here: the automatic lane plan's thread count.
u32 bench_lane_limit();
// Whether a run of `threads` lane threads fits within that.
bool bench_lanes_fit(u32 threads);
// want, or the limit when want does not fit: a bench's wide width. Prints the plan line once.
u32 bench_lanes_up_to(u32 want);
// Why a width is not run: "16 lanes; this process may use 8 processors".
std::string bench_lanes_not_run_why(u32 threads);
// The plan of a run of `threads` lane threads with `default_lanes` default lanes (the others
// wide-only job lanes), from the lane plan as "--lanes <threads>" resolves it (processor order,
// QV_LANE_PLACEMENT). Fails the bench when threads is beyond bench_lane_limit(). Prints the plan
// line the first time.
LanePlan bench_lane_plan(u32 threads, u32 default_lanes = 1);
// Prints "lanes: up to N threads (...), placement on|off" once per program.
void bench_lanes_print_plan();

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
    const LanePlan plan = bench_lane_plan(threads);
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

inline std::function<void(u32)>& bench_lanes_slot_body() {
    static std::function<void(u32)> body;
    return body;
}

inline void bench_lanes_slot_entry(u32 slot) { bench_lanes_slot_body()(slot); }

// Runs body(slot) on every thread of a run of `threads` lane threads, all of them default lanes,
// from the lane plan (bench_lane_plan); returns when all have ended.
inline void bench_run_lanes(u32 threads, std::function<void(u32)> body, u64 temp_reserve = QV_MB(64)) {
    const LanePlan plan = bench_lane_plan(threads, threads);
    bench_lanes_slot_body() = std::move(body);
    mcr_run(&plan, temp_reserve, QV_KB(64), bench_lanes_slot_entry);
    bench_lanes_slot_body() = nullptr;
}

// reps reps, alternated: variant 0 runs the work on `threads` threads, variant 1 on one thread.
template <typename F>
BenchRuns bench_lanes_alternate(u32 reps, u32 threads, F work, u64 temp_reserve = BENCH_LANES_TEMP_RESERVE) {
    const BenchVariant v = bench_variant(std::move(work));
    return bench_alternate(
        reps, [&] { return bench_lanes_run_variant(threads, v, temp_reserve); },
        [&] { return bench_lanes_run_variant(1, v, temp_reserve); });
}
