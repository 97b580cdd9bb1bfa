// The frame pacer: how many display refreshes each frame lasts (1 to 4). When the GPU cannot keep
// up with every refresh it lengthens every frame to the next whole number of refreshes, so motion
// stays even at a lower rate, and tries a shorter interval again once the load allows it.
//
//   qv_frame_pacer_init(qv_frame_pacer());          // engine start-up
//   qv_frame_pacer_steady_tick();                   // after every present of a windowed run
//
// The steady tick reaches the GPU layer, the clock and the display through QvFramePacerHooks so
// that tests drive it with fed times. Main thread only; all times are milliseconds (f64).
#pragma once

#include "qv/src/lib/base.h"

// Messages of frame_pacer.cpp (exact texts; tests compare against them).
#define FRAME_PACER_MSG_STEADY_UNAVAILABLE \
    "frame pacing: STEADY needs vsync and a backend with a present interval (d3d12); running uncapped"
#define FRAME_PACER_MSG_LEVEL "frame pacing: every % refresh(es) of % ms, % fps (%)"
#define FRAME_PACER_MSG_OFF_GRID "frame pacing: display refreshes off grid, running uncapped"
#define FRAME_PACER_MSG_MAIN_THREAD_ONLY "qv_frame_pacer_tick: main thread only"

#define FRAME_PACER_INTERVALS 240
#define FRAME_PACER_EVENTS 1024
#define FRAME_PACER_GPU_TIMES 60
#define FRAME_PACER_LEVELS 5

// Reasons for the last level change.
#define FRAME_PACER_REASON_MISSES "misses"
#define FRAME_PACER_REASON_SPILLING "spilling"
#define FRAME_PACER_REASON_TRY_FAILED "try failed"
#define FRAME_PACER_REASON_LIGHTER "lighter"
#define FRAME_PACER_REASON_TRY "try"
#define FRAME_PACER_REASON_BACK_ON_GRID "display back on grid"

struct QvFramePacerEvent {
    f64 time;
    i32 long_frame;   // the frame missed its refresh
    i32 over_budget;  // the GPU was over budget for the current level
    i32 on_grid;
};

struct QvFramePacer {
    u32 refreshes;  // 1..4
    u32 off_grid;
    f64 period;     // display refresh period; 0 until known
    i32 period_from_os;
    f64 first_time, last_tick, confirmed_time, last_present, last_change;
    f32 intervals[FRAME_PACER_INTERVALS];
    u32 interval_count, interval_pos;
    f32 sort_buffer[FRAME_PACER_INTERVALS];
    QvFramePacerEvent events[FRAME_PACER_EVENTS];
    u32 event_start, event_count;
    f32 gpu_times[FRAME_PACER_GPU_TIMES];
    u32 gpu_start, gpu_count;
    i32 trying, try_blind;
    f64 trial_load;
    u32 trial_over, trial_frames;
    f64 backoff[FRAME_PACER_LEVELS];
    f64 failed_load[FRAME_PACER_LEVELS];
    u32 last_failed;
    const char* reason;  // null for none
    // Steady-tick state.
    i32 steady_started;
    i32 steady_disabled;
    f64 last_rate_query;  // -1 before the first query
};

// What the steady tick reads and sets. Null entries read as 0 (set_interval: refused).
struct QvFramePacerHooks {
    b32 (*set_interval)(void* user, u32 refreshes);  // 1 when the swap chain takes it
    u32 (*refreshes_per_present)(void* user);
    f64 (*gpu_frame_ms)(void* user);
    f64 (*refresh_rate_hz)(void* user);               // the window's monitor; 0 unknown
    f64 (*now_ms)(void* user);
    void* user;
};

// The process's pacer.
QvFramePacer* qv_frame_pacer();
// Replaces the hooks of the steady tick (null restores the engine's: the GPU layer, the window and
// the monotonic clock).
void qv_frame_pacer_set_hooks(const QvFramePacerHooks* hooks);

void qv_frame_pacer_init(QvFramePacer* p);
// The steady tick after a presented frame (main thread).
void qv_frame_pacer_steady_tick();
// The interval tick; with present_query set returns 1 when a frame may be presented now.
// Main thread only (asserted).
b32 qv_frame_pacer_tick(f64 now, b32 present_query);
void qv_frame_pacer_set_refreshes(QvFramePacer* p, u32 level, f64 now, const char* reason);
void qv_frame_pacer_set_os_period(QvFramePacer* p, f64 period);
void qv_frame_pacer_add_gpu_time(QvFramePacer* p, f32 gpu_ms);
b32 qv_frame_pacer_gpu_bound(QvFramePacer* p, u32 level);
f64 qv_frame_pacer_estimate_period(QvFramePacer* p);

// The interval tick on a given pacer (what qv_frame_pacer_tick runs on the process's); any thread.
b32 qv_frame_pacer_tick_on(QvFramePacer* p, f64 now, b32 present_query);
// The steady tick on a given pacer with given hooks.
void qv_frame_pacer_steady_tick_on(QvFramePacer* p, const QvFramePacerHooks* hooks);
