// Upload bandwidth through the upload ring on lavapipe: out-of-frame updates of
// a device-local buffer (staging in the ring, copy in the buffer batch,
// submitted without waiting) until the GPU has them all, against a plain
// memcpy of the same bytes into mapped memory, alternated rep by rep.
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"

int main() {
    bench_gpu_start();
    const u32 chunk = 1u << 20;
    const u32 chunks = 256;
    std::vector<u8> data(chunk, 0x5A);
    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = chunk;
    GpuBuffer target = gpu_make_buffer(&bd);
    VulkanMappedBuffer peer;
    BENCH_CHECK(target.id && vulkan_committed_buffer_create(chunk, VULKAN_HEAP_UPLOAD, 0, &peer) == VK_SUCCESS && peer.mapped,
                "the buffers could not be made");
    const BenchRuns runs = bench_alternate(
        7,
        [&] {
            for (u32 i = 0; i < chunks; ++i) gpu_update_buffer(target, data.data(), chunk);
            gpu_wait_idle();
        },
        [&] {
            for (u32 i = 0; i < chunks; ++i) memcpy(peer.mapped, data.data(), chunk);
        });
    BENCH_CHECK(!gpu_is_device_lost(), "the device was lost");
    const double mb = (double)chunk * chunks / 1e6;
    bench_print("gpu_upload_ring_bandwidth", mb / runs.median(0), "MB/s", 0);
    bench_print("gpu_upload_memcpy_bandwidth", mb / runs.median(1), "MB/s", 0);
    bench_print_ratio("gpu_upload_ring_vs_memcpy_time_ratio", runs, 0, 1,
                      BENCH_CPU_DRIVER_RATIO("the ring's copies run on the device; peer memcpy into mapped memory"));
    vulkan_committed_buffer_release(&peer);
    gpu_destroy_buffer(target);
    gpu_shutdown();
    return 0;
}
