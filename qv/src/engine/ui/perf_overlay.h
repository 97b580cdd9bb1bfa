// The engine's statistics overlay, declared through the UI: a stats panel in the window's top-left
// corner and, on request, a full-window profiler panel with CPU allocator and GPU resource tables.
//
//   perf_overlay_set_source(&source);   // once: where frame times, scopes and the window come from
//   each frame, between ui_begin_frame and ui_finish_layout:
//     PerfOverlayPointer p = {pressed_this_frame, down};
//     perf_overlay(&p);
//
// Memory figures come from the memory audit and the GPU memory tracker. Main thread only.
#pragma once

#include "qv/src/lib/base.h"

// The caller's pointer: the first flag means pressed this frame.
struct PerfOverlayPointer {
    b32 pressed;
    b32 down;
};

struct PerfOverlaySummary {
    u32 n;       // entries used
    u64 total;   // samples ever taken
    f32 frame_ms_avg;
    f32 frame_ms_p99;
    f32 fps;
    f32 cpu_ms_avg;
    f32 gpu_ms_avg;
};

// What the statistics module and the shell report. Any null function reads as nothing sampled,
// no scopes, no engine context (1280 x 720) and no safe-area insets.
struct PerfOverlaySource {
    PerfOverlaySummary (*summary)(void* user, u32 n);  // over the last n frames
    u32 (*scope_count)(void* user);                     // registered GPU scope names
    const char* (*scope_name)(void* user, u32 index);   // null prints as "???"
    f32 (*scope_mean_ms)(void* user, u32 index);        // mean of the scope's 20-frame history
    b32 (*window_size)(void* user, u32* width, u32* height);  // 0 without an engine context
    void (*safe_area)(void* user, f32 insets[4]);
    void* user;
};

// Copies the table (null clears it).
void perf_overlay_set_source(const PerfOverlaySource* source);
// Declares the overlay into the open UI frame; returns at once off the main thread.
void perf_overlay(const PerfOverlayPointer* pointer);
// The overlay's state: the profiler panel is shown; the selected tab (0 CPU, 1 GPU memory).
b32 perf_overlay_details_open();
u32 perf_overlay_tab();
