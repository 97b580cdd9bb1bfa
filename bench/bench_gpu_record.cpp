// CPU cost of recording a frame of 10,000 buffer updates and 10,000 compute
// dispatches on lavapipe: the time from the frame's begin to its end call,
// so GPU execution is not counted. Median of the reps.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "bench_gpu_shaders.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"

static f64 now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (f64)ts.tv_sec * 1e9 + (f64)ts.tv_nsec;
}

int main() {
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    struct stat st;
    if (!getenv("VK_ICD_FILENAMES") && stat(icd, &st) == 0) setenv("VK_ICD_FILENAMES", icd, 1);
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, 1u << 22, 1u << 16);
    tctx_set(&ctx);
    log_set_min_level(LOG_WARN);
    GpuInitDesc init = {};
    if (!gpu_init(&init)) {
        printf("gpu_record: no Vulkan device\n");
        return 0;
    }
    const u32 n = 10000;
    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.usage = GPU_BUFFER_CPU_WRITE;
    bd.size = 64;
    GpuBuffer cw = gpu_make_buffer(&bd);
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = 256;
    GpuBuffer rw = gpu_make_buffer(&bd);
    GpuComputePipelineDesc pd = {};
    pd.name = "square";
    pd.cs_code = bench_gpu_shaders_square_cs;
    pd.uav_buffer_count = 1;
    pd.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    pd.push_constants_size = 4;
    GpuComputePipeline p = gpu_make_compute_pipeline(&pd);
    u8 payload[64] = {1, 2, 3};
    std::vector<f64> updates, dispatches;
    for (int rep = 0; rep < 7; ++rep) {
        gpu_begin_frame();
        f64 t0 = now_ns();
        for (u32 i = 0; i < n; ++i) gpu_update_buffer(cw, payload, sizeof(payload));
        f64 t1 = now_ns();
        gpu_apply_compute_pipeline(p);
        GpuComputeBindings b = {};
        b.uav_buffer_count = 1;
        b.uav_buffers[0] = rw;
        gpu_apply_compute_bindings(&b);
        for (u32 i = 0; i < n; ++i) {
            gpu_set_push_constants(&i, 4);
            gpu_dispatch(1, 1, 1);
        }
        f64 t2 = now_ns();
        gpu_end_frame();
        gpu_wait_idle();
        updates.push_back((t1 - t0) / n);
        dispatches.push_back((t2 - t1) / n);
    }
    std::sort(updates.begin(), updates.end());
    std::sort(dispatches.begin(), dispatches.end());
    printf("gpu_record_buffer_update: %.1f ns\n", updates[updates.size() / 2]);
    printf("gpu_record_dispatch: %.1f ns\n", dispatches[dispatches.size() / 2]);
    printf("gpu_record_frame_10k_each: %.3f ms\n",
           (updates[updates.size() / 2] + dispatches[dispatches.size() / 2]) * n / 1e6);
    gpu_destroy_compute_pipeline(p);
    gpu_destroy_buffer(cw);
    gpu_destroy_buffer(rw);
    gpu_shutdown();
    return 0;
}
