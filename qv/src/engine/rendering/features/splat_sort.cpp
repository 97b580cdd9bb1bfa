// The splat GPU radix sort: histogram, per-digit scan over blocks, scan of the row totals, scatter.
#include "qv/src/engine/rendering/features/splat_sort.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"

// Sorts 32-bit keys with a 32-bit payload on the GPU, eight bits per pass from the lowest digit
// up. Initialisation allocates two copies of the keys and payload, and passes alternate between
// them. The caller fills copy 0, then runs the sort with a count known on the CPU or one read from
// a GPU buffer. Both routes fill the same info buffer and share the pass loop. Which copy holds
// the sorted data depends on the number of passes, so results must be fetched through the result
// accessors after the run.
GpuBuffer splat_storage_buffer(u32 size, b32 readback, const char* label) {
    return render_storage_buffer(size, 4, nullptr, readback, label);
}

u32 splat_sort_pass_count(u32 key_bits) {
    // Zero or more than 32 bits means a full 32-bit sort. 17 bits round up to 3 passes, 32 give 4.
    const u32 bits = key_bits >= 1 && key_bits <= 32 ? key_bits : 32;
    return (bits + 7) / 8;
}

u32 splat_sort_block_count(u32 count) { return (u32)(((u64)count + SPLAT_SORT_BLOCK_KEYS - 1) / SPLAT_SORT_BLOCK_KEYS); }

void splat_sort_init(SplatSort* s, const SplatSortDesc* desc) {
    QV_ASSERT_MSG(desc->capacity > 0, "splat_sort_init: capacity must be > 0");
    memset(s, 0, sizeof *s);
    s->capacity = desc->capacity;
    s->block_count = splat_sort_block_count(desc->capacity);
    for (u32 i = 0; i < 2; ++i) {
        s->keys[i] = splat_storage_buffer(4 * desc->capacity, desc->allow_readback, "splat sort keys");
        s->payload[i] = splat_storage_buffer(4 * desc->capacity, desc->allow_readback, "splat sort payload");
    }
    // 1024 bytes per block is room for one 4-byte counter for each of the 256 digit values.
    s->block_sums = splat_storage_buffer(1024 * s->block_count, 0, "splat sort block sums");
    s->row_totals = splat_storage_buffer(1024, 0, "splat sort row totals");
    s->info = splat_storage_buffer(32, 0, "splat sort info");
    s->histogram = gpu_make_compute_pipeline(splat_sort_histogram_desc());
    s->scan_rows = gpu_make_compute_pipeline(splat_sort_scan_rows_desc());
    s->scan = gpu_make_compute_pipeline(splat_sort_scan_desc());
    s->scatter = gpu_make_compute_pipeline(splat_sort_scatter_desc());
    s->setup = gpu_make_compute_pipeline(splat_sort_setup_desc());
}

// The passes; groups 0 dispatches indirectly from the info buffer.
static void run_passes(SplatSort* s, u32 groups, u32 key_bits) {
    const u32 passes = splat_sort_pass_count(key_bits);
    for (u32 p = 0; p < passes; ++p) {
        // Pass 0 reads copy 0 and writes copy 1, pass 1 goes back, and so on. Scatter cannot work
        // in place, as it would overwrite keys not yet read.
        const u32 src = p & 1u, dst = src ^ 1u;
        const u32 shift[4] = {8 * p, 0, 0, 0};
        auto dispatch_blocks = [&] {
            // The indirect arguments start at byte 16 of info, that is, at its fifth u32.
            if (groups) gpu_dispatch(groups, 1, 1);
            else gpu_dispatch_indirect(s->info, 16);
        };
        // The histogram is rebuilt every pass because the previous scatter moved keys between
        // blocks.
        gpu_apply_compute_pipeline(s->histogram);
        splat_sort_histogram_apply_uniforms(shift);
        splat_sort_histogram_apply_bindings({s->keys[src], s->info, s->block_sums});
        dispatch_blocks();
        // Each transition makes the output of one step readable by the next; the steps depend on
        // each other in exactly this order.
        gpu_buffer_transition(s->block_sums, GPU_RESOURCE_USAGE_READ);

        gpu_apply_compute_pipeline(s->scan_rows);
        splat_sort_scan_rows_apply_bindings({s->info, s->block_sums, s->row_totals});
        // One group per digit value, whatever the number of blocks.
        gpu_dispatch(256, 1, 1);
        gpu_buffer_transition(s->row_totals, GPU_RESOURCE_USAGE_READ);

        const u32 scan_params[4] = {256, 0, 0, 0};
        // The row totals must be scanned before the scatter: in a radix sort a key's destination
        // is the start of its digit, plus equal digits in earlier blocks, plus those before it in
        // its own block.
        gpu_apply_compute_pipeline(s->scan);
        splat_sort_scan_apply_uniforms(scan_params);
        splat_sort_scan_apply_bindings({s->row_totals});
        gpu_dispatch(1, 1, 1);
        gpu_buffer_transition(s->row_totals, GPU_RESOURCE_USAGE_READ);
        gpu_buffer_transition(s->block_sums, GPU_RESOURCE_USAGE_READ);

        gpu_apply_compute_pipeline(s->scatter);
        splat_sort_scatter_apply_uniforms(shift);
        splat_sort_scatter_apply_bindings(
            {s->keys[src], s->payload[src], s->block_sums, s->row_totals, s->info, s->keys[dst], s->payload[dst]});
        dispatch_blocks();
        gpu_buffer_transition(s->keys[dst], GPU_RESOURCE_USAGE_READ);
        gpu_buffer_transition(s->payload[dst], GPU_RESOURCE_USAGE_READ);
    }
    // An odd number of passes ends in copy 1, an even number in copy 0: 3 passes give 1, 4 give 0.
    s->result = passes & 1u;
}

void splat_sort_run(SplatSort* s, u32 count, u32 key_bits) {
    QV_ASSERT_MSG(count <= s->capacity, "splat_sort_run: count % exceeds capacity %", count, s->capacity);
    s->result = 0;
    // Nothing is dispatched for an empty sort, and the result accessors return copy 0.
    if (count == 0) return;
    const u32 blocks = splat_sort_block_count(count);
    // Count and block count come first; the group counts (blocks, 1, 1) sit at byte 16, the same
    // place the indirect dispatch reads. blocks is at least 1 here, so run_passes takes the direct
    // path.
    const u32 info[8] = {count, blocks, 0, 0, blocks, 1, 1, 0};
    gpu_update_buffer(s->info, info, sizeof info);
    gpu_buffer_transition(s->info, GPU_RESOURCE_USAGE_READ);
    run_passes(s, blocks, key_bits);
}

// For a count that only the GPU knows: a setup dispatch reads count_buffer and writes info before
// the passes start. The CPU can check only max_count against the capacity.
void splat_sort_run_indirect(SplatSort* s, GpuBuffer count_buffer, u32 value, u32 max_count, u32 key_bits) {
    QV_ASSERT_MSG(max_count <= s->capacity, "splat_sort_run_indirect: max_count % exceeds capacity %", max_count,
                  s->capacity);
    s->result = 0;
    if (max_count == 0) return;
    const u32 params[4] = {value, max_count, 0, 0};
    gpu_apply_compute_pipeline(s->setup);
    splat_sort_setup_apply_uniforms(params);
    splat_sort_setup_apply_bindings({count_buffer, s->info});
    gpu_dispatch(1, 1, 1);
    gpu_buffer_transition(s->info, GPU_RESOURCE_USAGE_READ);
    // info serves both as a shader input and as the source of dispatch arguments, hence a
    // transition for each use.
    gpu_buffer_transition(s->info, GPU_RESOURCE_USAGE_INDIRECT);
    run_passes(s, 0, key_bits);
}

// Input always goes into copy 0, even if the last result was in copy 1. Two or more passes
// overwrite it, so refill keys and payload before each run.
GpuBuffer splat_sort_keys_buffer(const SplatSort* s) { return s->keys[0]; }
GpuBuffer splat_sort_payload_buffer(const SplatSort* s) { return s->payload[0]; }
// Follows the most recent run, so ask again after each one instead of keeping the handle.
GpuBuffer splat_sort_result_payload(const SplatSort* s) { return s->payload[s->result]; }
GpuBuffer splat_sort_result_keys(const SplatSort* s) { return s->keys[s->result]; }

void splat_sort_destroy(SplatSort* s) {
    for (u32 i = 0; i < 2; ++i) {
        gpu_destroy_buffer(s->keys[i]);
        gpu_destroy_buffer(s->payload[i]);
    }
    gpu_destroy_buffer(s->block_sums);
    gpu_destroy_buffer(s->row_totals);
    gpu_destroy_buffer(s->info);
    gpu_destroy_compute_pipeline(s->histogram);
    gpu_destroy_compute_pipeline(s->scan_rows);
    gpu_destroy_compute_pipeline(s->scan);
    gpu_destroy_compute_pipeline(s->scatter);
    gpu_destroy_compute_pipeline(s->setup);
    // Clears the stale handles and sets capacity to 0; the sort needs splat_sort_init before it
    // can be used again.
    memset(s, 0, sizeof *s);
}
