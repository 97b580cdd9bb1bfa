// Performance statistics: a measurement window that logs one report of per-frame samples, named
// GPU and CPU timing scopes, and a ring of the last 96 frames for the statistics overlay.
//
//   perf_frame_begin();                      // first thing in the game's frame
//   perf_gpu_scope_begin("g.opaque"); ...; perf_gpu_scope_end();
//   perf_cpu_scope_begin("r.draw"); ...; perf_cpu_scope_end();
//   perf_frame_end();                        // last thing in the game's frame
//   perf_sample(frame_ms, cpu_ms, gpu_ms);   // the engine frame, once per frame
//
// Everything but perf_summary, perf_recent_frame_ms, perf_gpu_profile_level and the "gpu_profile"
// command does nothing off the main thread. Names are kept by pointer and must outlive the run.
#pragma once

#include "qv/src/lib/base.h"

struct PerfOverlaySource;

// Messages of perf_stats.cpp (exact texts; tests compare against them).
#define PERF_STATS_MSG_WINDOW_MEASURING "perf_window: measuring % frames"
#define PERF_STATS_MSG_WINDOW_EXPECTED "perf_window: expected a frame count in 1..%, got '%'"
#define PERF_STATS_MSG_PROFILE_LEVEL "gpu_profile: level % (change level between perf_window runs)"
#define PERF_STATS_MSG_PROFILE_EXPECTED "gpu_profile: expected 0, 1 or 2, got '%'"
#define PERF_STATS_MSG_REPORT_HEADER "=== perf stats (% frames after % warmup) ==="
#define PERF_STATS_MSG_MS_LINE "\n  %: avg=% ms  min=% ms  max=% ms  p50=% ms"
#define PERF_STATS_MSG_BYTES_LINE "\n  %: avg=% min=% max=%"
#define PERF_STATS_MSG_RSS_LINE "\n  process rss: first=% last=%"

#define PERF_MAX_SAMPLES 3000u
#define PERF_DEFAULT_FRAMES 100u
#define PERF_DEFAULT_WARMUP 100u
#define PERF_MAX_GPU_SCOPES 48u
#define PERF_MAX_SCOPE_USES 20u
#define PERF_MAX_GPU_TIMERS 60u
#define PERF_MAX_LAYER_TIMERS 64u
#define PERF_MAX_CPU_SCOPES 32u
#define PERF_CPU_STACK 32u
#define PERF_CPU_TIMED_DEPTH 8u
#define PERF_HISTORY 20u
#define PERF_RECENT 96u

struct PerfSummary {
    u32 n;        // entries used
    u64 total;    // samples ever taken
    f32 frame_ms_avg;
    f32 frame_ms_p99;
    f32 fps;
    f32 cpu_ms_avg;
    f32 gpu_ms_avg;
};

// Stores the frame start; the first call registers "perf_window", "gpumem" and "gpu_profile".
void perf_frame_begin();
// The per-frame work; 1 in the frame whose report was logged.
b32 perf_frame_end();
// One entry of the recent-frame ring.
void perf_sample(f32 frame_ms, f32 cpu_ms, f32 gpu_ms);
// Statistics over the last n ring entries (0 = all available, at most 96). Any thread.
PerfSummary perf_summary(u32 n);
// The last min(capacity, available) frame times, oldest first; returns the count.
u32 perf_recent_frame_ms(f32* out, u32 capacity);
u32 perf_gpu_profile_level();
void perf_gpu_scope_begin(const char* name);
void perf_gpu_scope_end();
void perf_cpu_scope_begin(const char* name);
void perf_cpu_scope_end();

// The registered GPU scope names and the mean of each one's 20-frame history.
u32 perf_gpu_scope_count();
const char* perf_gpu_scope_name(u32 index);
f32 perf_gpu_scope_mean_ms(u32 index);
// The previous frame's total of a CPU scope name; 0 for an unknown name.
f32 perf_cpu_scope_ms(const char* name);

// The statistics overlay's source over this module and the engine context.
PerfOverlaySource perf_overlay_source();

// The element of rank `rank` (0-based, ascending) of values, reordered in place (quickselect
// with Hoare partitioning around the middle element).
f32 perf_select(f32* values, u32 count, u32 rank);

// GPU time per pass from each pass's latest end (ms from the frame's earliest begin; negative = no
// result): passes in order of their ends are charged the time since the previous pass ended.
void perf_attribute(const f32* max_end, u32 count, f32* out);

// Back to the state of a fresh process (tests): window 100 after 100, no scopes, empty rings.
// Timers made for scopes are destroyed.
void perf_stats_reset();
