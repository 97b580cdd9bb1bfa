// GPU timestamp timers and the whole-frame GPU timer. Results are read from
// persistently mapped read-back memory three frames after they were written,
// when the slot's fence has passed, so reading never waits for the GPU.
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"

// Measures GPU time with pairs of timestamp queries, one pair per timer and one for the whole
// frame, kept separately for each frame slot. vulkan_frame_timer_begin resets a slot's queries,
// the timer begin and end calls write into them, vulkan_resolve_timers copies them into mapped
// buffers, and vulkan_collect_timer_results later turns the ticks into milliseconds. A bit mask
// per slot, with one bit per timer index, tells the copy and the collection which pairs were used.
// The getters return what the last collection stored.
#define GPU_MSG_OUTSIDE_FRAME "%: called outside a frame"

static GpuTimerRecord* timer_get(GpuTimer timer) {
    if (!g_gpu) return nullptr;
    return vulkan_resolve_timer(timer.id);
}

GpuTimer gpu_timer_create(const char* name) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return GpuTimer{0};
    u32 index = gpu_slot_pool_take(&dev->timer_indices);
    // Each timer owns a query pair in every slot; there are 64 pairs.
    QV_ASSERT_MSG(index != GPU_SLOT_NONE, GPU_MSG_TIMER_LIMIT, GPU_MAX_TIMERS, name);
    GpuTimerRecord r = {};
    // Only the pointer is kept, so the string must outlive the timer.
    r.name = name;
    // The index picks both the query pair and the bit in the slot masks, so it has to stay below
    // 64 and fixed for the timer's life.
    r.index = index;
    return GpuTimer{handle_array_add_as(&dev->timers, &r)};
}

void gpu_timer_destroy(GpuTimer timer) {
    GpuTimerRecord* r = timer_get(timer);
    if (!r) return;
    // The index is read from the record, so it goes back to the pool before the record is removed.
    gpu_slot_pool_give(&g_gpu->timer_indices, r->index);
    handle_array_remove_as<GpuTimerRecord>(&g_gpu->timers, timer.id);
}

// A timer call outside an open frame is a caller's mistake (after device loss no frame opens
// and timers are skipped before this check).
static void timer_check_frame(const char* call) { QV_ASSERT_MSG(g_gpu->in_frame, GPU_MSG_OUTSIDE_FRAME, call); }

// Writes the first query of the timer's pair: index 3 uses queries 6 and 7 of the slot's range. A
// timer can be begun again only after its end.
void gpu_timer_begin(GpuTimer timer) {
    GpuTimerRecord* r = timer_get(timer);
    if (!r || g_gpu->device_lost) return;
    QV_ASSERT_MSG(!r->begun, GPU_MSG_TIMER_BEGUN_TWICE, r->name);
    timer_check_frame("gpu_timer_begin");
    GpuDeviceState* dev = g_gpu;
    r->begun = 1;
    u32 slot = dev->frame_slot;
    if (dev->timestamp_pool) {
        vkCmdWriteTimestamp2(dev->frame_list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, dev->timestamp_pool,
                             GPU_TIMER_QUERIES_PER_SLOT * slot + 2 * r->index);
    }
    // The bit is set even when there is no query pool; the copy and the collection test for their
    // own buffers.
    dev->timer_masks[slot] |= 1ull << r->index;
}

void gpu_timer_end(GpuTimer timer) {
    GpuTimerRecord* r = timer_get(timer);
    if (!r) return;
    if (g_gpu->device_lost) {
        // No query is written once the device is lost, but the timer is still closed so that it
        // does not stay marked as begun.
        r->begun = 0;
        return;
    }
    QV_ASSERT_MSG(r->begun, GPU_MSG_TIMER_NOT_BEGUN, r->name);
    timer_check_frame("gpu_timer_end");
    GpuDeviceState* dev = g_gpu;
    r->begun = 0;
    if (dev->timestamp_pool) {
        vkCmdWriteTimestamp2(dev->frame_list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, dev->timestamp_pool,
                             GPU_TIMER_QUERIES_PER_SLOT * dev->frame_slot + 2 * r->index + 1);
    }
}

u32 gpu_timer_count() { return g_gpu ? g_gpu->timers.count : 0; }

// Serves to walk the timers with indices from 0 to gpu_timer_count() - 1; beyond that it returns
// the same zero id that creation gives without a device.
GpuTimer gpu_timer_at(u32 index) {
    if (!g_gpu || index >= g_gpu->timers.count) return GpuTimer{0};
    return GpuTimer{handle_array_handle_at(&g_gpu->timers, index)};
}

const char* gpu_timer_name(GpuTimer timer) {
    GpuTimerRecord* r = timer_get(timer);
    return r ? r->name : nullptr;
}

// Keeps the last measured duration through frames in which the timer was not begun, unlike
// gpu_timer_range, which turns invalid then. It is 0 until a first result is collected.
f32 gpu_timer_ms(GpuTimer timer) {
    GpuTimerRecord* r = timer_get(timer);
    return r ? r->ms : 0.0f;
}

GpuTimerRange gpu_timer_range(GpuTimer timer) {
    GpuTimerRange range = {};
    GpuTimerRecord* r = timer_get(timer);
    if (!r || !r->valid) return range;
    range.start_ms = r->start_ms;
    range.end_ms = r->end_ms;
    range.valid = 1;
    return range;
}

f64 gpu_get_gpu_frame_ms() { return g_gpu ? g_gpu->gpu_frame_ms : 0.0; }

// Call this for a slot only after its fence has passed and before new timers are begun in it,
// since it clears the slot's mask.
void vulkan_collect_timer_results(u32 slot) {
    GpuDeviceState* dev = g_gpu;
    const u64* ticks = (const u64*)dev->timestamp_readback.mapped;
    f64 frequency = (f64)dev->timestamp_frequency;
    u64 mask = dev->timer_masks[slot];
    u64 begin[GPU_MAX_TIMERS] = {};
    u64 end[GPU_MAX_TIMERS] = {};
    u64 usable = 0;
    u64 origin = 0;
    b32 have_origin = 0;
    if (mask && ticks && frequency > 0.0) {
        for (u32 i = 0; i < dev->timers.count; ++i) {
            GpuTimerRecord* r = handle_array_at_as<GpuTimerRecord>(&dev->timers, i);
            if (!(mask & (1ull << r->index))) continue;
            u32 q = GPU_TIMER_QUERIES_PER_SLOT * slot + 2 * r->index;
            u64 b = ticks[q], e = ticks[q + 1];
            r->ms = (f32)((f64)(e - b) / frequency * 1000.0);
            // A pair enters the ranges only if its begin tick was written and its end is not
            // earlier, because the unsigned subtractions below would wrap otherwise.
            if (b != 0 && e >= b) {
                usable |= 1ull << r->index;
                begin[r->index] = b;
                end[r->index] = e;
                // The origin is the earliest usable begin in this slot, so start times are never
                // negative and the first timer starts at 0 ms.
                if (!have_origin || b < origin) origin = b;
                have_origin = 1;
            }
        }
    }
    dev->timer_masks[slot] = 0;
    // A second pass is needed because the origin is known only after all pairs have been seen. At
    // 1,000,000 ticks per second, pairs 1000 to 3000 and 2000 to 5000 become 0 to 2 ms and 1 to 4
    // ms. A set usable bit implies a frequency above zero, so the division is defined.
    for (u32 i = 0; i < dev->timers.count; ++i) {
        GpuTimerRecord* r = handle_array_at_as<GpuTimerRecord>(&dev->timers, i);
        if (usable & (1ull << r->index)) {
            r->start_ms = (f32)((f64)(begin[r->index] - origin) * 1000.0 / frequency);
            r->end_ms = (f32)((f64)(end[r->index] - origin) * 1000.0 / frequency);
            r->valid = 1;
        } else {
            r->valid = 0;
        }
    }

    const u64* frame_ticks = (const u64*)dev->frame_timer_readback.mapped;
    // An unarmed slot leaves the previous frame time standing; disarming below keeps one result
    // from being collected twice.
    if (dev->frame_timer_armed[slot] && frame_ticks && frequency > 0.0) {
        u64 b = frame_ticks[2 * slot], e = frame_ticks[2 * slot + 1];
        dev->gpu_frame_ms = (f64)(e > b ? e - b : 0) / frequency * 1000.0;
        dev->frame_timer_armed[slot] = 0;
    }
}

// Must be recorded before any timer of the slot is begun, as the reset covers the slot's whole
// query range.
void vulkan_frame_timer_begin(VkCommandBuffer list, u32 slot) {
    GpuDeviceState* dev = g_gpu;
    // Queries are written once per use; the slot's are reset before its frame writes them.
    if (dev->timestamp_pool)
        vkCmdResetQueryPool(list, dev->timestamp_pool, GPU_TIMER_QUERIES_PER_SLOT * slot, GPU_TIMER_QUERIES_PER_SLOT);
    if (!dev->frame_timer_pool) return;
    vkCmdResetQueryPool(list, dev->frame_timer_pool, 2 * slot, 2);
    vkCmdWriteTimestamp2(list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, dev->frame_timer_pool, 2 * slot);
    dev->frame_timer_armed[slot] = 1;
}

// Records one global memory barrier, not tied to a buffer or image.
static void memory_barrier(VkCommandBuffer list, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                           VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    VkMemoryBarrier2 b = {};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    b.srcStageMask = src_stage;
    b.srcAccessMask = src_access;
    b.dstStageMask = dst_stage;
    b.dstAccessMask = dst_access;
    vulkan_record_dependency(list, &b, 1, nullptr, 0, nullptr, 0);
}

// Goes after the last timer end of the frame in the same slot, since it also takes the closing
// timestamp of the frame.
void vulkan_resolve_timers(VkCommandBuffer list, u32 slot) {
    GpuDeviceState* dev = g_gpu;
    u64 mask = dev->timer_masks[slot];
    b32 frame_timer = dev->frame_timer_pool && dev->frame_timer_armed[slot];
    b32 timers = mask && dev->timestamp_pool && dev->timestamp_readback.buffer;
    if (!frame_timer && !timers) return;
    if (frame_timer) vkCmdWriteTimestamp2(list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, dev->frame_timer_pool, 2 * slot + 1);
    // The copies see every timestamp written before them.
    memory_barrier(list, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0, VK_PIPELINE_STAGE_2_COPY_BIT, 0);
    if (frame_timer) {
        // Two 8-byte results per slot, so slot 2 lands at byte 32, which the collection reads as
        // ticks 4 and 5.
        vkCmdCopyQueryPoolResults(list, dev->frame_timer_pool, 2 * slot, 2, dev->frame_timer_readback.buffer,
                                  16ull * slot, 8, VK_QUERY_RESULT_64_BIT);
    }
    // The begun timers from the lowest to the highest index, copied as runs of consecutive indices:
    // queries of timers not begun this frame were never written and are not read.
    for (u64 rest = timers ? mask : 0; rest;) {
        u32 lowest = (u32)__builtin_ctzll(rest);
        u64 above = rest >> lowest;
        // A full mask has no zero bit to find, and counting the trailing zeros of 0 is undefined,
        // so that case is set to 64 directly. For mask 10110 in binary, the first run starts at
        // index 1 with length 2 and the second at index 4 with length 1.
        u32 run = above == ~0ull ? 64u : (u32)__builtin_ctzll(~above);
        u32 first = GPU_TIMER_QUERIES_PER_SLOT * slot + 2 * lowest;
        // The byte offset is 8 times the query number, so the buffer mirrors the pool and the
        // collection can index it by query.
        vkCmdCopyQueryPoolResults(list, dev->timestamp_pool, first, 2 * run, dev->timestamp_readback.buffer,
                                  8ull * first, 8, VK_QUERY_RESULT_64_BIT);
        // Clears the run just copied. A run that reaches bit 63 is the last one, and ending there
        // also avoids a shift by 64.
        rest = lowest + run >= 64 ? 0 : rest & ~(((1ull << run) - 1) << lowest);
    }
    // The CPU reads the copies once the frame fence has passed.
    memory_barrier(list, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                   VK_ACCESS_2_HOST_READ_BIT);
}
