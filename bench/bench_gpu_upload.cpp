// Upload bandwidth through the upload ring on lavapipe: out-of-frame updates of
// a device-local buffer (staging in the ring, copy in the buffer batch,
// submitted without waiting) until the GPU has them all, against a plain
// memcpy of the same bytes into mapped memory, alternated rep by rep.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"

static f64 now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (f64)ts.tv_sec + (f64)ts.tv_nsec * 1e-9;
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
        printf("gpu_upload: no Vulkan device\n");
        return 0;
    }
    const u32 chunk = 1u << 20;
    const u32 chunks = 256;
    std::vector<u8> data(chunk, 0x5A);
    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = chunk;
    GpuBuffer target = gpu_make_buffer(&bd);
    VulkanMappedBuffer peer;
    vulkan_committed_buffer_create(chunk, VULKAN_HEAP_UPLOAD, 0, &peer);
    std::vector<f64> ring_mbs, peer_mbs, ratios;
    for (int rep = 0; rep < 7; ++rep) {
        f64 t0 = now_s();
        for (u32 i = 0; i < chunks; ++i) gpu_update_buffer(target, data.data(), chunk);
        gpu_wait_idle();
        f64 t1 = now_s();
        for (u32 i = 0; i < chunks; ++i) memcpy(peer.mapped, data.data(), chunk);
        f64 t2 = now_s();
        f64 mb = (f64)chunk * chunks / 1e6;
        ring_mbs.push_back(mb / (t1 - t0));
        peer_mbs.push_back(mb / (t2 - t1));
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    std::sort(ring_mbs.begin(), ring_mbs.end());
    std::sort(peer_mbs.begin(), peer_mbs.end());
    std::sort(ratios.begin(), ratios.end());
    printf("gpu_upload_ring_bandwidth: %.0f MB/s\n", ring_mbs[3]);
    printf("gpu_upload_memcpy_bandwidth: %.0f MB/s\n", peer_mbs[3]);
    printf("gpu_upload_ring_vs_memcpy_time_ratio: %.2f x\n", ratios[3]);
    vulkan_committed_buffer_release(&peer);
    gpu_destroy_buffer(target);
    gpu_shutdown();
    return 0;
}
