// The cluster build (light bounds and assignment) of 256 point and spot lights at 960x540, against
// the CPU reference assignment of the same lights on one thread:
// - the build's GPU time (a timer around its dispatches) over the assignment's. Goal <= 1x for a
//   hardware GPU: the assignment is one bounds test per (cluster, light) pair, independent work a
//   GPU spreads over thousands of invocations, so it must not take longer than one core doing it;
// - the whole frame that builds it, from its opening to its fence (upload, recording, submission,
//   execution, the wait), over the same assignment: the same result computed on both sides. Goal
//   <= 1x for a hardware GPU, for the same reason plus a submission's fixed cost, small beside
//   the assignment of 256 lights. On the CPU driver both ratios price the driver's compute: they are
//   the CPU driver's figures and are not judged.
// The recording alone is printed beside them, without a goal: it is not the assignment's work.
// The GPU's bitmask is read back once and must equal the reference word for word, else the bench
// fails.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/lights_clusters.h"
#include "qv/src/lib/memory.h"

namespace {

const u32 WIDTH = 960, HEIGHT = 540, LIGHTS = 256;

}  // namespace

int main() {
    bench_gpu_start();
    Arena* arena = arena_create_raw(QV_MB(16), 0);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    ClusterLightsGpuDesc d = {};
    d.allocator = &allocator;
    d.width = WIDTH;
    d.height = HEIGHT;
    d.size_scale = 1.0f;
    d.max_lights = LIGHTS;
    ClusterLightsGpu c;
    cluster_lights_gpu_init(&c, &d);
    for (int i = 0; i < 2000 && (gpu_compute_pipeline_status(c.bounds_pipeline) != GPU_PIPELINE_READY ||
                                 gpu_compute_pipeline_status(c.assign_pipeline) != GPU_PIPELINE_READY);
         ++i) {
        gpu_begin_frame();
        gpu_end_frame();
    }

    // Lights scattered through the first 60 units in front of the camera, a third of them spots.
    BenchRng rng{0x9E3779B97F4A7C15ull};
    std::vector<ClusterLight> lights(LIGHTS);
    for (ClusterLight& l : lights) {
        memset(&l, 0, sizeof l);
        l.position[0] = rng.next(-30.0f, 30.0f);
        l.position[1] = rng.next(-2.0f, 6.0f);
        l.position[2] = rng.next(-60.0f, 0.0f);
        l.radius = rng.next(1.0f, 4.0f);
        l.color[0] = l.color[1] = l.color[2] = 1.0f;
        l.intensity = 1.0f;
        if (rng.next(0.0f, 3.0f) < 1.0f) {
            const f32 axis[3] = {0.0f, -1.0f, 0.0f};
            cluster_light_set_spot(&l, axis, cosf(0.3f), cosf(0.6f));
        }
        BENCH_CHECK(cluster_lights_gpu_add_light(&c, &l) != 0, "a light was refused");
    }
    Camera cam;
    CameraDesc cd = {};
    cd.position = vec3{0.0f, 3.0f, 6.0f};
    cd.target = vec3{0.0f, 0.0f, -20.0f};
    camera_init(&cam, &cd);
    cam.near_plane = 0.1f;
    cam.far_plane = 200.0f;
    camera_update_matrices(&cam, WIDTH, HEIGHT);

    ClusterAssignParams params;
    cluster_assign_params(&params, &c, &cam, LIGHTS, -1);
    const u32 capacity = cluster_lights_gpu_bitmask_capacity(&c);
    std::vector<u32> want(cluster_reference_bitmask_words(c.cluster_count, capacity));
    std::vector<u32> stats(c.tiles_x * c.tiles_y);

    // The GPU build under a timer; its milliseconds once measured.
    GpuTimer timer = gpu_timer_create("cluster build");
    GpuBufferDesc rd = {};
    rd.kind = 2;
    rd.usage = GPU_BUFFER_GPU_WRITE;
    rd.size = (u32)want.size() * 4;
    rd.allow_readback = 1;
    rd.label = "bench: bitmask read-back";
    GpuBuffer back = gpu_make_buffer(&rd);
    BENCH_CHECK(back.id != 0, "no read-back buffer");
    BenchGpuRecordRuns recorded(2);
    auto gpu_build = [&](b32 read) -> double {
        b32 built = 0;
        double fence = 0.0;
        const double recording = bench_gpu_record_frame(
            [&] {
                gpu_timer_begin(timer);
                built = cluster_lights_gpu_build(&c, &cam);
                gpu_timer_end(timer);
                if (read) {
                    gpu_copy_buffer_region(back, 0, c.bitmask, 0, rd.size);
                    gpu_queue_buffer_read(back);
                }
            },
            &fence);
        recorded.add(0, recording, fence);
        BENCH_CHECK(built, "the build was not recorded");
        for (int i = 0; i < 3; ++i) {  // timer results arrive three frames later
            gpu_begin_frame();
            gpu_end_frame();
        }
        gpu_wait_idle();
        const double ms = gpu_timer_ms(timer);
        BENCH_CHECK(ms > 0.0 && !gpu_is_device_lost(), "the build was not measured");
        return ms;
    };
    auto cpu_assign = [&]() -> double {
        const double t0 = bench_seconds();
        cluster_assign_reference(&params, lights.data(), capacity, nullptr, want.data(), stats.data());
        const double ms = (bench_seconds() - t0) * 1e3;
        recorded.add(1, ms * 1e-3);
        return ms;
    };

    gpu_build(1);  // warm-up, and the check
    cpu_assign();
    std::vector<u32> got(want.size());
    BENCH_CHECK(gpu_get_buffer_read(back, 0, got.data(), rd.size), "the bitmask could not be read back");
    BENCH_CHECK(got == want, "the GPU assignment differs from the CPU reference");
    // (cluster, light) pairs: the clusters' light counts.
    const u32 stride = want[1];
    u64 pairs = 0;
    for (u32 k = 0; k < c.cluster_count; ++k) pairs += want[CLUSTER_GPU_BITMASK_HEADER_WORDS + k * stride + stride - 1];
    BENCH_CHECK(pairs > LIGHTS, "the lights touch too few clusters");

    recorded.on = 1;
    BenchRuns runs = bench_alternate(15, [&] { return gpu_build(0); }, [&] { return cpu_assign(); });
    recorded.on = 0;
    bench_print("cluster_build_256_lights_960x540_gpu", runs.median(0), "ms");
    bench_print("cluster_assign_256_lights_960x540_cpu_1_thread", runs.median(1), "ms");
    bench_print_ratio("cluster_build_gpu_vs_cpu_reference", runs, 0, 1,
                      "peer: CPU reference assignment, one thread", bench_for_hardware_gpu(bench_at_most(1)));
    bench_print("cluster_build_256_lights_960x540_recording", recorded.runs.median(0) * 1e3, "ms", 3);
    bench_print("cluster_build_256_lights_960x540_frame_to_fence", recorded.fence.median(0) * 1e3, "ms", 3);
    bench_print_ratio("cluster_build_frame_to_fence_vs_cpu_reference", recorded.fence, 0, 1,
                      "the whole frame from its opening to its fence, the CPU driver's figure; peer: CPU reference "
                      "assignment, one thread",
                      bench_for_hardware_gpu(bench_at_most(1)));
    bench_print("cluster_light_pairs", (double)pairs, "pairs", 0);

    gpu_destroy_buffer(back);
    gpu_timer_destroy(timer);
    cluster_lights_gpu_destroy(&c);
    arena_destroy(arena);
    gpu_shutdown();
    return 0;
}
