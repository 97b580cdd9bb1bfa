// Splat GPU sort of 1M key/payload pairs against std::stable_sort of the same pairs on the CPU.
// Each GPU rep is one frame from its opening to its fence: the keys' and payloads' copies, the sort
// passes, the submission and the wait; the result is checked against the CPU's order. Goal: the
// frame takes at most as long as the stable sort (ratio <= 1), for a hardware GPU: a radix sort of
// 1M 32-bit keys is a few passes over 8 MB that a GPU streams far faster than one core merges 20
// levels of comparisons, so even with the copies, the submission and the wait it must not be
// slower. On the CPU driver the frame is the driver's compute: the CPU driver's figure, not
// judged. The recording alone is printed without a goal: it is not the sort's work.
#include <algorithm>
#include <numeric>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "qv/src/engine/rendering/features/splat_sort.h"

static const u32 kPairs = 1u << 20;

int main() {
    bench_gpu_start();
    std::vector<u32> keys(kPairs), payload(kPairs);
    u32 x = 0x12345678u;
    for (u32 i = 0; i < kPairs; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        keys[i] = x;
        payload[i] = i;
    }
    SplatSort sort;
    const SplatSortDesc desc = {kPairs, 1};
    splat_sort_init(&sort, &desc);
    // The input stays in two static buffers and is copied in on the GPU every rep.
    GpuBufferDesc src = {};
    src.kind = 2;
    src.usage = GPU_BUFFER_STATIC;
    src.size = kPairs * 4;
    src.data = keys.data();
    src.label = "bench keys";
    const GpuBuffer key_source = gpu_make_buffer(&src);
    src.data = payload.data();
    src.label = "bench payload";
    const GpuBuffer payload_source = gpu_make_buffer(&src);
    BENCH_CHECK(key_source.id && payload_source.id, "no source buffers");
    std::vector<std::pair<u32, u32>> pairs(kPairs);
    std::vector<u32> got(kPairs);
    BenchGpuRecordRuns recorded(2);  // the GPU frame's recording, the CPU sort
    auto gpu = [&] {
        recorded.add(0, bench_gpu_record_frame([&] {
            gpu_buffer_transition(key_source, GPU_RESOURCE_USAGE_COPY_SRC);
            gpu_buffer_transition(payload_source, GPU_RESOURCE_USAGE_COPY_SRC);
            gpu_buffer_transition(splat_sort_keys_buffer(&sort), GPU_RESOURCE_USAGE_COPY_DST);
            gpu_buffer_transition(splat_sort_payload_buffer(&sort), GPU_RESOURCE_USAGE_COPY_DST);
            gpu_copy_buffer_region(splat_sort_keys_buffer(&sort), 0, key_source, 0, kPairs * 4);
            gpu_copy_buffer_region(splat_sort_payload_buffer(&sort), 0, payload_source, 0, kPairs * 4);
            gpu_buffer_transition(splat_sort_keys_buffer(&sort), GPU_RESOURCE_USAGE_READ);
            gpu_buffer_transition(splat_sort_payload_buffer(&sort), GPU_RESOURCE_USAGE_READ);
            splat_sort_run(&sort, kPairs, 32);
            gpu_queue_buffer_read(splat_sort_result_payload(&sort));
        }));
    };
    auto cpu = [&] {
        const double t0 = bench_seconds();
        for (u32 i = 0; i < kPairs; ++i) pairs[i] = {keys[i], payload[i]};
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        bench_consume(pairs[kPairs / 2].second);
        recorded.add(1, bench_seconds() - t0);
    };
    recorded.on = 1;
    const BenchRuns runs = bench_alternate(7, gpu, cpu);
    recorded.on = 0;
    BENCH_CHECK(gpu_get_buffer_read(splat_sort_result_payload(&sort), 0, got.data(), kPairs * 4), "no read-back");
    for (u32 i = 0; i < kPairs; ++i) BENCH_CHECK(got[i] == pairs[i].second, "GPU order differs at %u", i);
    bench_print("splat_sort_1m_gpu", runs.median(0) * 1e3, "ms");
    bench_print("splat_sort_1m_stable_sort", runs.median(1) * 1e3, "ms");
    bench_print_ratio("splat_sort_frame_to_fence_vs_stable_sort", runs, 0, 1,
                      "the whole frame from its opening to its fence, the CPU driver's figure; peer std::stable_sort",
                      bench_for_hardware_gpu(bench_at_most(1)));
    bench_print("splat_sort_1m_gpu_recording", recorded.runs.median(0) * 1e3, "ms", 3);
    splat_sort_destroy(&sort);
    gpu_destroy_buffer(key_source);
    gpu_destroy_buffer(payload_source);
    gpu_shutdown();
    return 0;
}
