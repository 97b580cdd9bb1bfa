// GPU memory and uploads of the Vulkan back end (internal to the GPU layer):
// buffer memory by heap kind, reserve records of growable buffers (tiles from
// the shared tile pool, or committed pieces of an address reservation that is
// imported as host memory), upload staging from the upload ring, the uniform
// chain and the registry of frame uniform blocks, and the buffer internals
// that the staged and stream buffers and the compute binding share.
//
// Main thread only, except gpu_register_frame_uniform_block (any lane).
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_UNIFORM_CHAIN_FULL \
    "gpu_upload_uniforms: uniform chain full (% blocks), % bytes dropped"
#define GPU_MSG_FRAME_UNIFORM_BLOCK_GREW \
    "gpu_register_frame_uniform_block: block % grew from % to % bytes; larger values bind per draw"
#define GPU_MSG_FRAME_UNIFORM_TABLE_FULL \
    "gpu_register_frame_uniform_block: table full, block % binds per draw"

#define GPU_TILE_RANGES_PER_BUFFER 64u
#define GPU_STAGING_REGIONS_PER_BUFFER 32u
#define GPU_UNIFORM_ALIGN 256u
#define GPU_UNIFORM_BLOCK_MAX 1073741824u

// Memory a buffer lives in.
enum VulkanHeapKind : u32 {
    VULKAN_HEAP_DEFAULT = 0,   // device-local
    VULKAN_HEAP_UPLOAD = 1,    // host-visible and coherent, mapped
    VULKAN_HEAP_READBACK = 2,  // host-visible, cached where the device offers it, mapped
};

struct VulkanTileRange {
    u16 slab;
    u16 pad;
    u32 heap_tile;   // first tile inside the slab
    u32 first_tile;  // first tile inside the buffer
    u32 tile_count;
    u32 node;        // the slab allocator's node of the allocation
};

// A committed piece of a placeholder reservation, imported as host memory with a buffer over it.
struct VulkanStagingRegion {
    VkDeviceMemory memory;
    VkBuffer buffer;
    u32 offset;  // bytes from the placeholder base
    u32 size;
};

struct VulkanBufferReserve {
    u32 reserve;   // bytes, a multiple of 64 KiB
    b32 fallback;  // grows by copying into a new buffer
    VulkanTileRange tile_ranges[GPU_TILE_RANGES_PER_BUFFER];
    u32 tile_range_count;
    u8* placeholder_base;
    u32 placeholder_size;
    VulkanStagingRegion regions[GPU_STAGING_REGIONS_PER_BUFFER];
    u32 region_count;
    u32 tracker_entry;  // memory-tracker index, GPU_MEMORY_ENTRY_NONE for none
    const char* label;  // the tracker's label
};

// Where upload bytes go: the ring's buffer or a dedicated one.
struct VulkanUploadStaging {
    VkBuffer buffer;
    VkDeviceMemory memory;  // dedicated buffers only
    u64 offset;
    u8* cpu;
    u64 ring_position;      // 0 for a dedicated buffer
};

u32 vulkan_round_up_64k(u32 bytes);

// A buffer with its own memory in a heap kind (every buffer usage bit, shared by the direct and
// copy families when they differ), mapped when host-visible. sparse: a sparse-residency buffer with
// no memory. Returns the first failing call's result.
VkResult vulkan_committed_buffer_create(u64 size, u32 heap, b32 sparse, VulkanMappedBuffer* out);
// Releases now; the GPU must be done with it.
void vulkan_committed_buffer_release(VulkanMappedBuffer* buffer);
// The deferred-release record of a buffer and its memory.
VulkanObject vulkan_buffer_object(VkBuffer buffer, VkDeviceMemory memory);

// Reserve records.
b32 vulkan_staging_region_commit(VulkanBufferReserve* reserve, u32 new_total);
void vulkan_buffer_reserve_free(VulkanBufferReserve* reserve);
u32 vulkan_tile_pool_alloc(u32 tiles, u32 first_tile, VulkanTileRange* out, u32 max_ranges);
void vulkan_tile_pool_free(const VulkanTileRange* ranges, u32 count);
b32 vulkan_tile_pool_add_slab();
// Binds the ranges' slab memory into a sparse buffer and waits (bounded) until the binding is done.
void vulkan_update_tile_mappings(VkBuffer buffer, const VulkanTileRange* ranges, u32 count);
// Switches tiles and placeholders off (or back to what the device offers) for buffers made later.
void vulkan_set_buffer_growth_modes(b32 disable_tiles, b32 disable_placeholders);

// Upload staging: buffer_batch counts the bytes to the buffer batch, else to the copy batch.
b32 vulkan_upload_staging_alloc(u64 size, VulkanUploadStaging* out, b32 buffer_batch);
// Releases a dedicated staging buffer (never the ring) and zeroes the record.
void vulkan_upload_staging_release(VulkanUploadStaging* staging);

// size writable bytes of this frame's uniform chain, 256-byte aligned; null when dropped (logged).
void* gpu_upload_uniforms(u32 size, u32* out_block, u32* out_offset);
// The buffer and offset a reference points at in the current frame slot's chain.
VkBuffer vulkan_uniform_ref_buffer(const GpuUniformRef* ref, u64* out_offset);
// The registry entry of a pipeline's uniform slot, 255 for none; rebuilds the pipeline's map
// (32 entries and the count it was built for) when the registry grew.
u8 vulkan_frame_uniform_slot_map(u8* map, u32* map_count, const u32* slot_name_hashes, u32 slot);

// Buffer internals.
// Records a copy with the transitions it needs.
void gpu_copy_buffer(VkCommandBuffer list, GpuBuffer dst, u32 dst_offset, GpuBuffer src, u32 src_offset, u32 bytes);
// Quiet release of an outgrown upload buffer: no read-back or reserve release, no messages.
void vulkan_buffer_drop(GpuBuffer buffer);
// Closes the allocator's list, submits the open buffer batch first, executes the list on the
// direct queue, signals the upload context's fence (and, outside a frame, the frame fence's next
// value, so that later deferred releases wait for it) and keeps {staging, allocator} until it passes.
void vulkan_submit_one_shot(const VulkanObject* staging, VulkanCommandAllocator allocator);
// The synchronous pair for code that owns an upload context (waits for the copy).
b32 vulkan_buffer_create_default(VulkanMappedBuffer* out, VulkanUploadContext* context, const void* data, u64 size);
b32 vulkan_buffer_create_upload(VulkanMappedBuffer* out, u64 size);
void vulkan_buffer_release(VulkanMappedBuffer* buffer);
// Frame begin: append cursors back to 0.
void vulkan_buffers_frame_reset();
// One transitioned copy into a staged buffer's device-local buffer.
void gpu_staged_buffer_upload_range(VkCommandBuffer list, GpuBuffer gpu, u32 dst_offset, VkBuffer source,
                                    u64 source_offset, u32 bytes);
