// Splat GPU sort: a stable least-significant-digit radix sort of 32-bit keys with a 32-bit
// payload, 8-bit digits, five compute passes, its element count given by the CPU or left by an
// earlier GPU pass in a counter buffer.
//
//   SplatSortDesc d = {capacity, 0};
//   splat_sort_init(&sort, &d);
//   ...fill splat_sort_keys_buffer(&sort) and splat_sort_payload_buffer(&sort) on the GPU...
//   splat_sort_run(&sort, count, 32);                  // or splat_sort_run_indirect(...)
//   GpuBuffer order = splat_sort_result_payload(&sort);
//
// Main thread only, inside the frame's command recording.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"

#define SPLAT_SORT_BLOCK_KEYS 2048u

struct SplatSortDesc {
    u32 capacity;        // the largest count ever sorted, above 0
    b32 allow_readback;  // passed to the key and payload buffers
};

struct SplatSort {
    u32 capacity;
    u32 block_count;  // blocks of 2048 keys at capacity
    GpuBuffer keys[2];
    GpuBuffer payload[2];
    GpuBuffer block_sums;
    GpuBuffer row_totals;
    GpuBuffer info;  // count, blocks, 0, 0, then the block passes' dispatch arguments at byte 16
    GpuComputePipeline histogram;
    GpuComputePipeline scan_rows;
    GpuComputePipeline scan;
    GpuComputePipeline scatter;
    GpuComputePipeline setup;
    u32 result;  // 0 or 1: the buffer pair holding the last run's output
};

void splat_sort_init(SplatSort* sort, const SplatSortDesc* desc);
// Sorts count keys of keys 0 with payload 0 by their low key_bits (0 or above 32: 32).
void splat_sort_run(SplatSort* sort, u32 count, u32 key_bits);
// The same for the count in word `value` of count_buffer, at most max_count.
void splat_sort_run_indirect(SplatSort* sort, GpuBuffer count_buffer, u32 value, u32 max_count, u32 key_bits);
GpuBuffer splat_sort_keys_buffer(const SplatSort* sort);
GpuBuffer splat_sort_payload_buffer(const SplatSort* sort);
GpuBuffer splat_sort_result_payload(const SplatSort* sort);
GpuBuffer splat_sort_result_keys(const SplatSort* sort);
// (bits + 7) / 8 passes, bits = key_bits when 1 to 32, else 32.
u32 splat_sort_pass_count(u32 key_bits);
// Blocks of 2048 keys that count keys take.
u32 splat_sort_block_count(u32 count);
void splat_sort_destroy(SplatSort* sort);
// A shader-written storage buffer of 4-byte elements (the splat passes' scratch and output buffers).
GpuBuffer splat_storage_buffer(u32 size, b32 readback, const char* label);
