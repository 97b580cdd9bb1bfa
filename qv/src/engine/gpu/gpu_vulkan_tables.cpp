// Object tables and descriptor slot pools of the Vulkan back end: the typed
// resolve of each object kind, and the free-index stacks behind descriptor slots.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

// Turns 64-bit ids into typed record pointers and hands out small integer indices from pools of
// fixed capacity. Each resolve goes through one shared helper, which looks the id up in the handle
// array of its kind, yields null when there is no device or no record, and logs the miss if a call
// name was given. The slot pools work apart from the tables: init comes first, then take and give
// move indices between the pool and its user.
#define GPU_MSG_TABLE_RECORD_SIZE_NO_TABLE_KIND "vulkan_table_record_size: no table kind %"

#define GPU_MSG_SLOT_POOL_OOM "gpu slot pool: out of memory (capacity %)"
#define GPU_MSG_SLOT_POOL_OVERFLOW "gpu slot pool: more indices given back than capacity %"

// The type measured for a kind must be the type its resolve function asks for, as
// GPU_TABLE_BUFFERS pairs with VulkanBuffer in both places. A new table kind needs a case here as
// well as a resolve.
u32 vulkan_table_record_size(u32 kind) {
    switch (kind) {
        case GPU_TABLE_BUFFERS: return (u32)sizeof(VulkanBuffer);
        case GPU_TABLE_PIPELINES: return (u32)sizeof(VulkanPipeline);
        case GPU_TABLE_COMPUTE_PIPELINES: return (u32)sizeof(VulkanComputePipeline);
        case GPU_TABLE_TEXTURES: return (u32)sizeof(VulkanTexture);
        case GPU_TABLE_RENDER_TARGETS: return (u32)sizeof(VulkanRenderTarget);
        default: QV_FATAL(GPU_MSG_TABLE_RECORD_SIZE_NO_TABLE_KIND, kind); return 0;
    }
}

// The file and line in the log entry are those of this function, so `call` is what tells the
// reader where the bad handle was used.
void vulkan_log_invalid_handle(i32 level, const char* call, const char* kind) {
    log_fmt(level, "gpu", __FILE__, (u32)__LINE__, GPU_MSG_INVALID_HANDLE, call, kind);
}

template <typename T>
static T* resolve_in(const HandleArray* table, u64 id, const char* call, i32 level, const char* kind) {
    // The device is tested before the table is touched, because the callers pass a null table when
    // there is no device.
    T* record = g_gpu ? handle_array_get_as<T>(table, id) : nullptr;
    // A null `call` makes the lookup silent, for callers that expect the id may be gone.
    if (!record && call) vulkan_log_invalid_handle(level, call, kind);
    return record;
}

// The table of a kind, read only when the device exists.
static const HandleArray* main_table(u32 kind) { return g_gpu ? &g_gpu->tables[kind] : nullptr; }

VulkanBuffer* vulkan_resolve_buffer(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanBuffer>(main_table(GPU_TABLE_BUFFERS), id, call, level, "buffer");
}
VulkanTexture* vulkan_resolve_texture(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanTexture>(main_table(GPU_TABLE_TEXTURES), id, call, level, "texture");
}
VulkanRenderTarget* vulkan_resolve_render_target(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanRenderTarget>(main_table(GPU_TABLE_RENDER_TARGETS), id, call, level, "render target");
}
VulkanPipeline* vulkan_resolve_pipeline(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanPipeline>(main_table(GPU_TABLE_PIPELINES), id, call, level, "pipeline");
}
// Logs the same word as the graphics resolve, so only the call name tells the two apart.
VulkanComputePipeline* vulkan_resolve_compute_pipeline(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanComputePipeline>(main_table(GPU_TABLE_COMPUTE_PIPELINES), id, call, level, "pipeline");
}
// Upscalers, video decoders and timers live in their own arrays beside `tables`, so they have no
// table kind and no case in vulkan_table_record_size.
VulkanUpscaler* vulkan_resolve_upscaler(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanUpscaler>(g_gpu ? &g_gpu->upscalers : nullptr, id, call, level, "upscaler");
}
VulkanVideoDecoder* vulkan_resolve_video_decoder(u64 id, const char* call, i32 level) {
    return resolve_in<VulkanVideoDecoder>(g_gpu ? &g_gpu->video_decoders : nullptr, id, call, level, "video decoder");
}
GpuTimerRecord* vulkan_resolve_timer(u64 id, const char* call, i32 level) {
    return resolve_in<GpuTimerRecord>(g_gpu ? &g_gpu->timers : nullptr, id, call, level, "timer");
}

// ---------------------------------------------------------------------------
// Descriptor slot pools

void gpu_slot_pool_init(GpuSlotPool* pool, u32 capacity, const Allocator* allocator) {
    memset(pool, 0, sizeof(*pool));
    pool->capacity = capacity;
    // With capacity 0 nothing is allocated: take then returns GPU_SLOT_NONE at once and give trips
    // its assertion.
    if (capacity) {
        pool->free_indices = (u32*)allocator->alloc(allocator->user, 4ull * capacity, 16, 1);
        QV_ASSERT_MSG(pool->free_indices, GPU_MSG_SLOT_POOL_OOM, capacity);
    }
}

// Indices given back are reused first, the latest one first; only then is a fresh one counted off.
// With capacity 4, after taking 0, 1, 2 and giving back 1, the next takes return 1, then 3, then
// GPU_SLOT_NONE.
u32 gpu_slot_pool_take(GpuSlotPool* pool) {
    if (pool->free_count) return pool->free_indices[--pool->free_count];
    if (pool->next_unused < pool->capacity) return pool->next_unused++;
    return GPU_SLOT_NONE;
}

// The caller gives back an index it took, and once per take; the assertion only bounds how many
// are stacked, not which ones.
void gpu_slot_pool_give(GpuSlotPool* pool, u32 index) {
    QV_ASSERT_MSG(pool->free_count < pool->capacity, GPU_MSG_SLOT_POOL_OVERFLOW, pool->capacity);
    pool->free_indices[pool->free_count++] = index;
}
