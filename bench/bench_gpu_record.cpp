// CPU cost of recording a frame of 10,000 buffer updates and 10,000 compute
// dispatches on lavapipe: the time from the frame's begin to its end call,
// so GPU execution is not counted. Median of the reps. There is no peer: the
// figure is the engine's own recording cost.
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "bench_gpu_record_shaders.h"
#include "qv/src/engine/gpu/gpu_compute.h"

int main() {
    bench_gpu_start();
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
    pd.cs_code = bench_gpu_record_shaders_square_cs;
    pd.uav_buffer_count = 1;
    pd.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    pd.push_constants_size = 4;
    GpuComputePipeline p = gpu_make_compute_pipeline(&pd);
    BENCH_CHECK(cw.id && rw.id && p.id, "the buffers or the pipeline could not be made");
    u8 payload[64] = {1, 2, 3};
    std::vector<double> updates, dispatches;
    for (int rep = 0; rep < 7; ++rep) {
        gpu_begin_frame();
        const double t0 = bench_seconds();
        for (u32 i = 0; i < n; ++i) gpu_update_buffer(cw, payload, sizeof(payload));
        const double t1 = bench_seconds();
        gpu_apply_compute_pipeline(p);
        GpuComputeBindings b = {};
        b.uav_buffer_count = 1;
        b.uav_buffers[0] = rw;
        gpu_apply_compute_bindings(&b);
        for (u32 i = 0; i < n; ++i) {
            gpu_set_push_constants(&i, 4);
            gpu_dispatch(1, 1, 1);
        }
        const double t2 = bench_seconds();
        gpu_end_frame();
        gpu_wait_idle();
        BENCH_CHECK(!gpu_is_device_lost(), "the device was lost");
        updates.push_back((t1 - t0) * 1e9 / n);
        dispatches.push_back((t2 - t1) * 1e9 / n);
    }
    const double update_ns = bench_median(updates), dispatch_ns = bench_median(dispatches);
    bench_print("gpu_record_buffer_update", update_ns, "ns", 1);
    bench_print("gpu_record_dispatch", dispatch_ns, "ns", 1);
    bench_print("gpu_record_frame_10k_each", (update_ns + dispatch_ns) * n / 1e6, "ms", 3);
    gpu_destroy_compute_pipeline(p);
    gpu_destroy_buffer(cw);
    gpu_destroy_buffer(rw);
    gpu_shutdown();
    return 0;
}
