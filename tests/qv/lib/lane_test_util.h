// Runs test bodies on real lanes through the stand-alone lane runner.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/support/eventually.h"

#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

inline std::function<void(u32)>& lane_test_body() {
    static std::function<void(u32)> body;
    return body;
}

inline void lane_test_entry(u32 slot) { lane_test_body()(slot); }

// Starts `threads` lane threads of which the first `lanes` run body(slot); returns when all ended.
// Each lane's temporary arenas reserve temp_reserve bytes.
inline void run_lanes(u32 lanes, u32 threads, std::function<void(u32)> body, u64 temp_reserve = QV_MB(1)) {
    lane_test_body() = std::move(body);
    LanePlan plan{};
    plan.thread_count = threads;
    plan.lane_count = lanes;
    mcr_run(&plan, temp_reserve, QV_KB(64), lane_test_entry);
    lane_test_body() = nullptr;
}

inline void run_lanes(u32 lanes, std::function<void(u32)> body) { run_lanes(lanes, lanes, std::move(body)); }

// run_lanes for a shape that may hang: when the run has not returned within `seconds`, the test fails
// with `what` and the shape (*shape, kept up to date by the body) and the process ends there, as hung
// lane threads cannot be joined. meanwhile (when set) runs on the calling thread while the lanes run.
inline void run_lanes_bounded(const char* what, const std::atomic<const char*>* shape, u32 lanes, u32 threads,
                              std::function<void(u32)> body, int seconds = 60,
                              const std::function<void()>& meanwhile = {}) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        run_lanes(lanes, threads, std::move(body));
        done = true;
    });
    if (meanwhile) meanwhile();
    if (!test_eventually([&] { return done.load(); }, seconds * 1000)) {
        const char* at = shape ? shape->load() : nullptr;
        fprintf(stderr, "FAILED: %s did not return within %d s (a lane hangs)%s%s\n", what, seconds,
                at ? " at: " : "", at ? at : "");
        fflush(stderr);
        _exit(1);
    }
    runner.join();
}

// The lane counts every lane behaviour is exercised with.
inline const u32 kLaneCounts[] = {1, 2, 4, 16};
