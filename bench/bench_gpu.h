// Start-up of the GPU benchmarks: lavapipe as the driver (as in the GPU tests), a
// context for lane 0, warnings only in the log, and the device, or a failed run.
//
//   bench_gpu_start();   // first thing in main; gpu_shutdown() at the end
//   GpuRenderTarget out = bench_gpu_output_target(64, 64);   // a target for a renderer to draw into
//   RendererInitDesc rd = bench_gpu_renderer_desc(out, 64, 64);   // a renderer drawing into it
#pragma once

#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lavapipe.h"

// Fence deadline on a CPU device, in milliseconds.
#define BENCH_GPU_CPU_WAIT_MS 120000u

inline void bench_gpu_start() {
    test_use_lavapipe();
    // The GPU layer takes scratch memory from lane 0's temporary arenas.
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, 1u << 22, 1u << 16);
    tctx_set(&ctx);
    log_set_min_level(LOG_WARN);
    GpuInitDesc init = {};
    if (!gpu_init(&init)) bench_fail("no Vulkan device");
    // A CPU device shares the cores with whatever else the machine runs: a generous fence
    // deadline keeps a loaded machine from reading as a lost device.
    if (gpu_get_device_info().adapter_kind == GPU_ADAPTER_SOFTWARE) gpu_set_wait_timeout(BENCH_GPU_CPU_WAIT_MS);
}

// An RGBA8 output target of the given size ("bench: output"), or a failed run.
inline GpuRenderTarget bench_gpu_output_target(u32 width, u32 height) {
    GpuRenderTargetDesc td = {};
    td.name = "bench: output";
    td.width = width;
    td.height = height;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    BENCH_CHECK(rt.id, "the output target could not be made");
    return rt;
}

// A renderer's start-up record at its defaults, drawing into output at width x height.
inline RendererInitDesc bench_gpu_renderer_desc(GpuRenderTarget output, u32 width, u32 height) {
    RendererInitDesc rd = {};
    rd.output_target = output.id;
    rd.output_width = width;
    rd.output_height = height;
    return rd;
}

// Seconds the CPU spends recording one GPU frame: `record` records its commands and uploads into
// the opened frame; the frame is then ended and waited for, untimed. This is the part of a pass's
// cost that does not price the driver's execution; it is not the pass's work, so a row of it
// compares with a peer's recording of the same commands, never with a peer that computes the
// result. When to_fence is given it receives the whole frame's seconds, from opening it to its
// fence: on the CPU driver the work itself, done on the driver's threads, so a row of it against a
// CPU peer is the CPU driver's figure and its goal goes through bench_for_hardware_gpu.
template <typename F>
double bench_gpu_record_frame(F&& record, double* to_fence = nullptr) {
    const double start = bench_seconds();
    gpu_begin_frame();
    const double t0 = bench_seconds();
    record();
    const double seconds = bench_seconds() - t0;
    gpu_end_frame();
    gpu_wait_idle();
    if (to_fence) *to_fence = bench_seconds() - start;
    return seconds;
}

// The recording seconds (runs) and the whole frames' seconds to their fence (fence) of alternated
// variants, one per rep in the order bench_alternate ran them, so that their ratios pair the same
// reps. A CPU peer adds the same seconds to both.
struct BenchGpuRecordRuns {
    BenchRuns runs;
    BenchRuns fence;
    b32 on = 0;  // set around bench_alternate; warm-up frames add nothing

    explicit BenchGpuRecordRuns(u32 variants) {
        runs.figures.resize(variants);
        fence.figures.resize(variants);
    }
    void add(u32 variant, double seconds, double fence_seconds = -1.0) {
        if (!on) return;
        runs.figures[variant].push_back(seconds);
        fence.figures[variant].push_back(fence_seconds < 0.0 ? seconds : fence_seconds);
    }
};
