// GPU memory and uploads of the Vulkan back end: buffer memory, reserve
// records and their growth, the tile pool, upload staging, the uniform chain
// and the frame uniform registry.
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"

#include <immintrin.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/offset_allocator.h"
#include "qv/src/os/os_vmem.h"

#define GPU_MSG_STAGING_REGION_LIST_FULL "vulkan: staging region list full (%)"
#define GPU_MSG_STAGING_PLACEHOLDER_SPLIT_FAILED "vulkan: staging placeholder split failed (%)"
#define GPU_MSG_HOST_MEMORY_IMPORT_FAILED_VKRESULT "vulkan: host memory import failed (VkResult=%)"
#define GPU_MSG_STAGING_REGION_VKBINDBUFFERMEMORY_FAILED_VKRESULT_HEAP \
    "vulkan: staging region vkBindBufferMemory failed (VkResult=%, heap flags=%, heap size=%)"
#define GPU_MSG_TILE_POOL_EXHAUSTED_SLABS "vulkan: tile pool exhausted (% slabs of %)"
#define GPU_MSG_TILE_SLAB_VKALLOCATEMEMORY_FAILED "vulkan: tile slab vkAllocateMemory failed"
#define GPU_MSG_UPLOAD_STAGING_BYTES_FAILED "vulkan: upload staging of % bytes failed"
#define GPU_MSG_UNIFORM_BLOCK_FAILED \
    "gpu_upload_uniforms: uniform block of % failed, % bytes dropped"
#define GPU_MSG_UNIFORM_CHAIN_FRAME_SLOT_GROWS "Vulkan: uniform chain of frame slot % grows by %"
#define GPU_MSG_TILE_POOL_ADD_SLAB_STATE_ALLOCATOR "vulkan_tile_pool_add_slab: state allocator out of memory"
#define GPU_MSG_VKQUEUEBINDSPARSE_FAILED "vkQueueBindSparse failed"

// The value vulkan_find_memory_type gives when no memory type fits. It must be tested before it is
// used as an index or in an allocation.
static const u32 MEMORY_TYPE_NONE = 0xFFFFFFFFu;

// Rounds up to whole tiles: a single byte becomes one tile, an exact multiple stays as it is, and
// 0 stays 0.
u32 vulkan_round_up_64k(u32 bytes) { return (u32)align_up((u64)bytes, GPU_TILE_SIZE); }

// ---------------------------------------------------------------------------
// Buffer memory

static VkBufferUsageFlags all_buffer_usages() {
    // Buffers get every usage here, so one buffer can serve as vertices, uniforms, storage or a
    // copy source without its role being known at creation.
    return VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
           VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
           VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
}

// Buffers may be touched by both the direct and the copy queue.
static void fill_sharing(VkBufferCreateInfo* bi, u32 families[2]) {
    GpuDeviceState* dev = g_gpu;
    // The array belongs to the caller because bi keeps a pointer to it; it has to stay alive until
    // vkCreateBuffer has been called.
    families[0] = dev->direct_family;
    families[1] = dev->copy_family;
    if (dev->copy_family != dev->direct_family) {
        bi->sharingMode = VK_SHARING_MODE_CONCURRENT;
        bi->queueFamilyIndexCount = 2;
        bi->pQueueFamilyIndices = families;
    } else {
        bi->sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
}

static void heap_flags(u32 heap, VkMemoryPropertyFlags* required, VkMemoryPropertyFlags* preferred) {
    switch (heap) {
        case VULKAN_HEAP_UPLOAD:
            *required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            *preferred = 0;
            break;
        case VULKAN_HEAP_READBACK:
            *required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            *preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            break;
        // Device-local memory is preferred but not required, so a device without a suitable type
        // can still fall back to another.
        default:
            *required = 0;
            *preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            break;
    }
}

VkResult vulkan_committed_buffer_create(u64 size, u32 heap, b32 sparse, VulkanMappedBuffer* out) {
    GpuDeviceState* dev = g_gpu;
    *out = {};
    VkBufferCreateInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Vulkan forbids buffers of size zero, so an empty request still creates one of 4 bytes.
    bi.size = size ? size : 4;
    bi.usage = all_buffer_usages();
    if (sparse) bi.flags = VK_BUFFER_CREATE_SPARSE_BINDING_BIT | VK_BUFFER_CREATE_SPARSE_RESIDENCY_BIT;
    u32 families[2];
    fill_sharing(&bi, families);
    VkBuffer buffer = VK_NULL_HANDLE;
    VkResult r = vkCreateBuffer(dev->device, &bi, nullptr, &buffer);
    if (r != VK_SUCCESS) return r;
    // A sparse buffer is returned without memory. Its tiles are bound later through
    // vulkan_update_tile_mappings and must be bound before they are used.
    if (sparse) {
        out->buffer = buffer;
        out->size = size;
        return VK_SUCCESS;
    }
    VkMemoryPropertyFlags required, preferred;
    heap_flags(heap, &required, &preferred);
    // Every heap but the default one asks for a CPU mapping, which is what the upload paths check
    // for in mapped.
    return vulkan_buffer_bind_new_memory(buffer, size, required, preferred, heap != VULKAN_HEAP_DEFAULT, out, nullptr);
}

// Destroys at once, so the GPU must have finished with the buffer; work still on a frame's list
// goes through gpu_defer_release_object instead. Clearing the struct makes a second call harmless.
void vulkan_committed_buffer_release(VulkanMappedBuffer* b) {
    GpuDeviceState* dev = g_gpu;
    if (dev && b->buffer) vkDestroyBuffer(dev->device, b->buffer, nullptr);
    if (dev && b->memory) vkFreeMemory(dev->device, b->memory, nullptr);
    *b = {};
}

// Pairs the buffer with its memory so that one deferred release covers both.
VulkanObject vulkan_buffer_object(VkBuffer buffer, VkDeviceMemory memory) {
    return VulkanObject{(u64)buffer, memory, VK_OBJECT_TYPE_BUFFER};
}

// ---------------------------------------------------------------------------
// Placeholder staging regions: address space reserved once, committed piece by piece, and each
// piece imported as host memory so that the CPU sees one range while the GPU sees buffers.

static PFN_vkGetMemoryHostPointerPropertiesEXT host_pointer_properties() {
    static PFN_vkGetMemoryHostPointerPropertiesEXT fn = nullptr;
    static VkDevice for_device = VK_NULL_HANDLE;
    // The entry point belongs to one device, so it is looked up again if the device has changed.
    if (for_device != g_gpu->device) {
        fn = (PFN_vkGetMemoryHostPointerPropertiesEXT)vkGetDeviceProcAddr(g_gpu->device,
                                                                           "vkGetMemoryHostPointerPropertiesEXT");
        for_device = g_gpu->device;
    }
    return fn;
}

b32 vulkan_staging_region_commit(VulkanBufferReserve* reserve, u32 new_total) {
    GpuDeviceState* dev = g_gpu;
    if (reserve->region_count == GPU_STAGING_REGIONS_PER_BUFFER) {
        QV_ERROR("gpu", GPU_MSG_STAGING_REGION_LIST_FULL, GPU_STAGING_REGIONS_PER_BUFFER);
        return 0;
    }
    u32 start = 0;
    if (reserve->region_count) {
        const VulkanStagingRegion* last = &reserve->regions[reserve->region_count - 1];
        start = last->offset + last->size;
    }
    // The new piece runs from the end of the last region to new_total, which must be larger than
    // that end or the subtraction wraps. With 64 KiB committed and a new total of 192 KiB, start
    // is 64 KiB and piece 128 KiB. Vulkan also requires the address and size to be multiples of
    // the device's host pointer import alignment.
    u32 piece = new_total - start;
    u8* address = reserve->placeholder_base + start;
    // Linux has no placeholders to split: committing the piece's pages is the whole step.
    if (!os_mem_commit(address, piece)) {
        QV_ERROR("gpu", GPU_MSG_STAGING_PLACEHOLDER_SPLIT_FAILED, fmt_bytes(piece));
        return 0;
    }
    auto properties = host_pointer_properties();
    VkMemoryHostPointerPropertiesEXT hp = {};
    hp.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT;
    // A missing entry point becomes an ordinary error code. Each later step runs only while r is
    // still success, so one cleanup block serves them all.
    VkResult r = properties ? properties(dev->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, address, &hp)
                            : VK_ERROR_EXTENSION_NOT_PRESENT;
    VkExternalMemoryBufferCreateInfo external = {};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    VkBufferCreateInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.pNext = &external;
    bi.size = piece;
    bi.usage = all_buffer_usages();
    u32 families[2];
    fill_sharing(&bi, families);
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    u32 type = MEMORY_TYPE_NONE;
    if (r == VK_SUCCESS) r = vkCreateBuffer(dev->device, &bi, nullptr, &buffer);
    if (r == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(dev->device, buffer, &req);
        // The memory type has to suit both the buffer and the host pointer, so the two masks are
        // intersected.
        type = vulkan_find_memory_type(req.memoryTypeBits & hp.memoryTypeBits,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
        VkImportMemoryHostPointerInfoEXT import = {};
        import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT;
        import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
        import.pHostPointer = address;
        VkMemoryAllocateInfo ai = {};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.pNext = &import;
        ai.allocationSize = piece;
        ai.memoryTypeIndex = type;
        r = type == MEMORY_TYPE_NONE ? VK_ERROR_INVALID_EXTERNAL_HANDLE : vkAllocateMemory(dev->device, &ai, nullptr, &memory);
    }
    // The allocation is the last step that can set r here, so there is no memory to free on this
    // path, only the buffer if it was created.
    if (r != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_HOST_MEMORY_IMPORT_FAILED_VKRESULT, (i32)r);
        if (buffer) vkDestroyBuffer(dev->device, buffer, nullptr);
        // Decommitting returns the pages to the reservation. As region_count has not moved, a
        // later call starts again at the same offset.
        os_mem_decommit(address, piece);
        return 0;
    }
    r = vkBindBufferMemory(dev->device, buffer, memory, 0);
    if (r != VK_SUCCESS) {
        u32 flags = type < dev->memory_properties.memoryTypeCount ? dev->memory_properties.memoryTypes[type].propertyFlags : 0;
        QV_ERROR("gpu", GPU_MSG_STAGING_REGION_VKBINDBUFFERMEMORY_FAILED_VKRESULT_HEAP, (i32)r,
                 flags, piece);
        vkDestroyBuffer(dev->device, buffer, nullptr);
        vkFreeMemory(dev->device, memory, nullptr);
        os_mem_decommit(address, piece);
        return 0;
    }
    // The region is counted only after its memory is bound, so entries below region_count are
    // complete.
    VulkanStagingRegion* region = &reserve->regions[reserve->region_count++];
    region->memory = memory;
    region->buffer = buffer;
    region->offset = start;
    region->size = piece;
    return 1;
}

void vulkan_buffer_reserve_free(VulkanBufferReserve* reserve) {
    GpuDeviceState* dev = g_gpu;
    if (!reserve) return;
    // The caller must make sure the GPU no longer uses the buffer: its tiles go straight back to
    // the pool, where another buffer can take them.
    vulkan_tile_pool_free(reserve->tile_ranges, reserve->tile_range_count);
    for (u32 i = 0; i < reserve->region_count; ++i) {
        VulkanStagingRegion* r = &reserve->regions[i];
        // Buffers and imported memory go before the address range is released below, because the
        // imports refer to those pages.
        if (r->buffer) vkDestroyBuffer(dev->device, r->buffer, nullptr);
        if (r->memory) vkFreeMemory(dev->device, r->memory, nullptr);
    }
    // The pieces and the rest of the reservation go back together.
    if (reserve->placeholder_base) os_mem_release(reserve->placeholder_base, reserve->placeholder_size);
    dev->state_allocator.free(dev->state_allocator.user, reserve);
}

// ---------------------------------------------------------------------------
// Tile pool

b32 vulkan_tile_pool_add_slab() {
    GpuDeviceState* dev = g_gpu;
    const u64 slab_bytes = (u64)GPU_TILE_SLAB_TILES * GPU_TILE_SIZE;
    if (dev->tile_slab_count == GPU_MAX_TILE_SLABS) {
        QV_ERROR("gpu", GPU_MSG_TILE_POOL_EXHAUSTED_SLABS, GPU_MAX_TILE_SLABS, fmt_bytes(slab_bytes));
        return 0;
    }
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = slab_bytes;
    // All memory types are allowed and device-local ones preferred, so this finds a type even
    // where none is device-local.
    ai.memoryTypeIndex = vulkan_find_memory_type(0xFFFFFFFFu, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (ai.memoryTypeIndex == MEMORY_TYPE_NONE || vkAllocateMemory(dev->device, &ai, nullptr, &memory) != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_TILE_SLAB_VKALLOCATEMEMORY_FAILED);
        return 0;
    }
    VulkanTileSlab* slab = &dev->tile_slabs[dev->tile_slab_count];
    slab->memory = memory;
    slab->allocator =
        (OffsetAllocator*)dev->state_allocator.alloc(dev->state_allocator.user, sizeof(OffsetAllocator), 16, 1);
    QV_ASSERT_MSG(slab->allocator, GPU_MSG_TILE_POOL_ADD_SLAB_STATE_ALLOCATOR);
    // The allocator counts in tiles, not bytes; offsets are multiplied by GPU_TILE_SIZE only when
    // they are bound.
    oa_init(slab->allocator, GPU_TILE_SLAB_TILES, GPU_TILE_SLAB_ALLOCS, &dev->state_allocator);
    // Raised last, so that a slab within the count has both its memory and its allocator.
    dev->tile_slab_count++;
    gpu_memory_tracker_add((void*)memory, "gpu tile pool slab", GPU_MEMORY_INTERNAL, slab_bytes, nullptr, 0);
    return 1;
}

void vulkan_tile_pool_free(const VulkanTileRange* ranges, u32 count) {
    GpuDeviceState* dev = g_gpu;
    for (u32 i = 0; i < count; ++i) {
        const VulkanTileRange* r = &ranges[i];
        // Rebuilds the allocation value from its two halves, node above and tile offset below:
        // node 5 at tile 12 gives 0x000000050000000C. Both fields must therefore stay as
        // vulkan_tile_pool_alloc stored them.
        oa_free(dev->tile_slabs[r->slab].allocator, ((u64)r->node << 32) | r->heap_tile);
    }
}

// Gathers tiles from as many slabs as needed and returns the number of ranges written to out. It
// is all or nothing: on failure the ranges made so far are freed and 0 is returned. A request for
// 0 tiles also gives 0.
u32 vulkan_tile_pool_alloc(u32 tiles, u32 first_tile, VulkanTileRange* out, u32 max_ranges) {
    GpuDeviceState* dev = g_gpu;
    u32 slab = 0, made = 0;
    while (tiles > 0) {
        // Reaching the end of the list means the existing slabs could not cover the request, so a
        // new one is added.
        if (slab == dev->tile_slab_count && !vulkan_tile_pool_add_slab()) goto fail;
        {
            OffsetAllocator* oa = dev->tile_slabs[slab].allocator;
            u32 request = tiles < GPU_TILE_SLAB_TILES ? tiles : GPU_TILE_SLAB_TILES;
            OffsetAllocation a = oa_alloc(oa, request);
            if (a == OA_NO_SPACE) {
                // When the full request does not fit, the largest free run is taken instead and
                // the same slab is tried again. If 80 tiles are wanted and the largest run is 30,
                // 30 are taken and the loop goes on with 50. The slab is left only when nothing
                // more can be had from it.
                u32 largest = (u32)(oa_storage_report(oa) >> 32);
                if (largest == 0) {
                    slab++;
                    continue;
                }
                request = largest < tiles ? largest : tiles;
                a = oa_alloc(oa, request);
                if (a == OA_NO_SPACE) {
                    slab++;
                    continue;
                }
            }
            if (made == max_ranges) {
                // This allocation is not in out yet, so the cleanup at fail would miss it; it has
                // to be freed here.
                oa_free(oa, a);
                QV_ERROR("gpu", GPU_MSG_BUFFER_TILE_RANGE_LIST_FULL, max_ranges);
                goto fail;
            }
            VulkanTileRange* r = &out[made++];
            r->slab = (u16)slab;
            r->pad = 0;
            r->heap_tile = oa_offset(a);
            r->first_tile = first_tile;
            r->tile_count = request;
            r->node = oa_node(a);
            // Ranges are scattered over the slabs but follow one another without gaps in the
            // buffer, starting from the caller's first_tile.
            first_tile += request;
            tiles -= request;
        }
    }
    return made;
fail:
    vulkan_tile_pool_free(out, made);
    return 0;
}

void vulkan_update_tile_mappings(VkBuffer buffer, const VulkanTileRange* ranges, u32 count) {
    GpuDeviceState* dev = g_gpu;
    if (count == 0) return;
    VkSparseMemoryBind binds[GPU_TILE_RANGES_PER_BUFFER];
    // One call binds at most GPU_TILE_RANGES_PER_BUFFER ranges, the size of the array on the
    // stack, so callers must keep count within it.
    u32 n = count < GPU_TILE_RANGES_PER_BUFFER ? count : GPU_TILE_RANGES_PER_BUFFER;
    for (u32 i = 0; i < n; ++i) {
        binds[i] = {};
        // first_tile places the range in the buffer and heap_tile places it in the slab. With
        // first_tile 3 and heap_tile 10, the fourth tile of the buffer is backed by the eleventh
        // of the slab.
        binds[i].resourceOffset = (u64)ranges[i].first_tile * GPU_TILE_SIZE;
        binds[i].size = (u64)ranges[i].tile_count * GPU_TILE_SIZE;
        binds[i].memory = dev->tile_slabs[ranges[i].slab].memory;
        binds[i].memoryOffset = (u64)ranges[i].heap_tile * GPU_TILE_SIZE;
    }
    VkSparseBufferMemoryBindInfo info = {buffer, n, binds};
    u64 value = dev->sparse_fence_value + 1;
    VkTimelineSemaphoreSubmitInfo ts = {};
    ts.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    ts.signalSemaphoreValueCount = 1;
    ts.pSignalSemaphoreValues = &value;
    VkBindSparseInfo bsi = {};
    bsi.sType = VK_STRUCTURE_TYPE_BIND_SPARSE_INFO;
    bsi.pNext = &ts;
    bsi.bufferBindCount = 1;
    bsi.pBufferBinds = &info;
    bsi.signalSemaphoreCount = 1;
    bsi.pSignalSemaphores = &dev->sparse_fence;
    VkResult r = vkQueueBindSparse(dev->direct_queue, 1, &bsi, VK_NULL_HANDLE);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKQUEUEBINDSPARSE_FAILED, r);
        return;
    }
    // The new value is stored only when the submit succeeded. After a failure nothing would signal
    // it, and a wait for it would not end.
    dev->sparse_fence_value = value;
    // Sparse binding is not ordered with later submissions: the binding must be in effect before
    // any list that uses the new tiles executes.
    vulkan_wait_fence_unbounded(dev->sparse_fence, value);
}

void vulkan_set_buffer_growth_modes(b32 disable_tiles, b32 disable_placeholders) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    // Tiles are used only when the device offers them and the caller has not turned them off; the
    // flags can restrict growth modes but not force an unsupported one.
    dev->growable_uses_tiles = !disable_tiles && dev->tiled_resources_tier >= 1 && dev->sparse_supported;
    dev->placeholders_in_use = disable_placeholders ? 0 : dev->existing_heaps_supported;
}

// ---------------------------------------------------------------------------
// Upload staging

b32 vulkan_upload_staging_alloc(u64 n, VulkanUploadStaging* out, b32 buffer_batch) {
    GpuDeviceState* dev = g_gpu;
    *out = {};
    GpuUploadRing* ring = &dev->upload_ring;
    if (ring->memory.buffer && n <= ring->size) {
        vulkan_retire_allocators();
        // Ring positions keep growing and do not wrap; the place in the buffer is the position
        // modulo the ring size. This makes used space a plain subtraction.
        u64 p = align_up(ring->write_position, 512);
        // An allocation may not straddle the end of the ring. In a ring of 4096 bytes, p = 3072
        // and n = 2000 would end at 5072, so p moves on to 4096, which is offset 0, and the bytes
        // skipped count as used.
        if ((p % ring->size) + n > ring->size) p = (p / ring->size + 1) * ring->size;
        // The span from the oldest unreclaimed byte to the new end must fit in the ring. In that
        // example, a reclaimed position of 2500 gives 3596 and fits, while 1000 gives 5096 and
        // does not.
        if (p + n - ring->reclaimed_position <= ring->size) {
            ring->write_position = p + n;
            GpuBatch* batch = buffer_batch ? &dev->buffer_batch : &dev->copy_batch;
            // The batch remembers only the first position it uses, which is the lowest, since
            // positions only grow.
            if (!batch->has_ring_position) {
                batch->has_ring_position = 1;
                batch->first_ring_position = p;
            }
            batch->bytes_used += n;
            out->buffer = ring->memory.buffer;
            out->offset = p % ring->size;
            out->cpu = ring->memory.mapped + out->offset;
            out->ring_position = p;
            return 1;
        }
        // The ring is full, so both batches are submitted and their regions can be reclaimed
        // later. This request does not wait for that and falls through to a dedicated buffer.
        vulkan_copy_batch_submit();
        vulkan_buffer_batch_submit(nullptr);
    }
    VulkanMappedBuffer b;
    if (vulkan_committed_buffer_create(n, VULKAN_HEAP_UPLOAD, 0, &b) != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_UPLOAD_STAGING_BYTES_FAILED, n);
        return 0;
    }
    out->buffer = b.buffer;
    out->memory = b.memory;
    out->offset = 0;
    out->cpu = b.mapped;
    out->ring_position = 0;
    return 1;
}

void vulkan_upload_staging_release(VulkanUploadStaging* s) {
    GpuDeviceState* dev = g_gpu;
    // Ring regions are not freed one by one, so only a dedicated buffer is destroyed. That happens
    // at once, so this is for staging the GPU has not been given or has finished with.
    if (dev && s->buffer && s->buffer != dev->upload_ring.memory.buffer) {
        vkDestroyBuffer(dev->device, s->buffer, nullptr);
        if (s->memory) vkFreeMemory(dev->device, s->memory, nullptr);
    }
    *s = {};
}

// ---------------------------------------------------------------------------
// Uniform chain

void* gpu_upload_uniforms(u32 size, u32* out_block, u32* out_offset) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return nullptr;
    // Each frame slot has its own chain, so writing this frame's uniforms does not overwrite those
    // of a frame in another slot.
    u32 slot = dev->frame_slot;
    GpuUniformChain* chain = &dev->uniform_chains[slot];
    u64 offset = align_up((u64)chain->current_offset, GPU_UNIFORM_ALIGN);
    u32 i = chain->current_block;
    // Moves on to the first block with room. With a 1024-byte block and 256-byte alignment, an
    // offset of 900 rounds up to 1024, so 64 more bytes go to offset 0 of the next block. Space
    // left in a skipped block is not revisited, as current_block moves past it.
    while (i < chain->block_count && size + offset > chain->blocks[i].size) {
        i++;
        offset = 0;
    }
    if (i >= chain->block_count) {
        if (chain->block_count == GPU_UNIFORM_CHAIN_BLOCKS) {
            QV_ERROR("gpu", GPU_MSG_UNIFORM_CHAIN_FULL, GPU_UNIFORM_CHAIN_BLOCKS,
                     size);
            return nullptr;
        }
        u64 rounded = align_up((u64)size, GPU_UNIFORM_ALIGN);
        // A new block is twice the last one, or larger if the request needs it: after 64 KiB, a
        // request of 10 KiB creates 128 KiB. The first block is just the rounded request.
        u64 doubled = chain->block_count ? 2ull * chain->blocks[chain->block_count - 1].size : rounded;
        u64 want = rounded > doubled ? rounded : doubled;
        if (want > GPU_UNIFORM_BLOCK_MAX) want = GPU_UNIFORM_BLOCK_MAX;
        // A request above the largest block size can never fit, so it is refused before a block is
        // created.
        if (rounded > GPU_UNIFORM_BLOCK_MAX) {
            QV_ERROR("gpu", GPU_MSG_UNIFORM_BLOCK_FAILED, fmt_bytes(want), size);
            return nullptr;
        }
        GpuUniformBlock block = vulkan_uniform_block_create((u32)want);
        if (!block.buffer) {
            QV_ERROR("gpu", GPU_MSG_UNIFORM_BLOCK_FAILED, fmt_bytes(want), size);
            return nullptr;
        }
        QV_INFO("gpu", GPU_MSG_UNIFORM_CHAIN_FRAME_SLOT_GROWS, slot, fmt_bytes(want));
        chain->blocks[chain->block_count++] = block;
        i = chain->block_count - 1;
        offset = 0;
    }
    chain->current_block = i;
    // The end is stored unaligned; the next call rounds it up.
    chain->current_offset = (u32)(offset + size);
    *out_block = i;
    *out_offset = (u32)offset;
    return chain->blocks[i].mapped + offset;
}

// On failure *out_cpu is null and the reference is all zero, so callers should test the pointer:
// block 0 at offset 0 is also a valid place.
GpuUniformRef gpu_alloc_uniforms(u32 size, void** out_cpu) {
    GpuUniformRef ref = {};
    *out_cpu = nullptr;
    u32 block = 0, offset = 0;
    void* p = gpu_upload_uniforms(size, &block, &offset);
    if (!p) return ref;
    ref.offset = offset;
    ref.size = size;
    ref.frame = gpu_get_frame_index();
    ref.block = block;
    *out_cpu = p;
    return ref;
}

VkBuffer vulkan_uniform_ref_buffer(const GpuUniformRef* ref, u64* out_offset) {
    GpuDeviceState* dev = g_gpu;
    *out_offset = ref->offset;
    // The block is looked up in the current frame slot's chain, so a reference is good only during
    // the frame that allocated it.
    const GpuUniformChain* chain = &dev->uniform_chains[dev->frame_slot];
    return ref->block < chain->block_count ? chain->blocks[ref->block].buffer : VK_NULL_HANDLE;
}

// ---------------------------------------------------------------------------
// Frame uniform registry

static void registry_lock(u32* word) {
    while (atomic_exchange(word, 1u)) _mm_pause();
}

// The release store makes everything written under the lock visible to the next thread that takes
// it.
static void registry_unlock(u32* word) { atomic_store_release(word, 0u); }

void gpu_register_frame_uniform_block(u32 name_hash, u32 size) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuFrameUniformRegistry* reg = &dev->frame_uniforms;
    registry_lock(&reg->lock);
    u32 count = atomic_load_acquire(&reg->count);
    for (u32 i = 0; i < count; ++i) {
        GpuFrameUniformEntry* e = &reg->entries[i];
        if (e->name_hash != name_hash) continue;
        // The first registration fixes the size. A larger one only warns, because the next entry's
        // shadow bytes follow directly and leave no room to grow.
        if (e->size < size) {
            QV_WARN("gpu", GPU_MSG_FRAME_UNIFORM_BLOCK_GREW,
                    fmt_hex(name_hash, 8), e->size, size);
        }
        registry_unlock(&reg->lock);
        return;
    }
    u32 rounded = (u32)align_up((u64)size, 16);
    // Shadow space is handed out in steps of 16 bytes, so a 20-byte block uses 32. The sum is made
    // in 64 bits so that it cannot wrap past the limit.
    if (count < GPU_FRAME_UNIFORM_ENTRIES && (u64)reg->total + rounded <= GPU_FRAME_UNIFORM_SHADOW_BYTES) {
        GpuFrameUniformEntry* e = &reg->entries[count];
        *e = {};
        e->name_hash = name_hash;
        e->size = size;
        e->shadow_offset = reg->total;
        reg->total += rounded;
        // The count is raised after the entry is filled. vulkan_frame_uniform_slot_map reads the
        // entries without the lock and relies on this order.
        atomic_exchange(&reg->count, count + 1);
    } else {
        QV_WARN("gpu", GPU_MSG_FRAME_UNIFORM_TABLE_FULL, fmt_hex(name_hash, 8));
    }
    registry_unlock(&reg->lock);
}

u8 vulkan_frame_uniform_slot_map(u8* map, u32* map_count, const u32* slot_name_hashes, u32 slot) {
    GpuFrameUniformRegistry* reg = &g_gpu->frame_uniforms;
    u32 count = atomic_load_acquire(&reg->count);
    // The map is rebuilt only when blocks were registered since the last call. Entries are
    // appended and keep their index, so an unchanged count means the cached map still holds. If
    // both counts start at 0, nothing is written, so the caller must supply a map already filled
    // with 255.
    if (count != *map_count) {
        for (u32 s = 0; s < 32; ++s) {
            // 255 stands for a slot with no registered block, and a name hash of 0 marks an unused
            // slot.
            map[s] = 255;
            if (slot_name_hashes[s] == 0) continue;
            for (u32 i = 0; i < count; ++i) {
                if (reg->entries[i].name_hash == slot_name_hashes[s]) {
                    map[s] = (u8)i;
                    break;
                }
            }
        }
        *map_count = count;
    }
    return slot < 32 ? map[slot] : 255;
}
