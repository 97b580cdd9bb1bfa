// Buffers of the Vulkan back end: creation by usage, growth in place,
// updates, appends, copies, read-back and destruction.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"
#include "qv/src/os/os_vmem.h"

// Each bare % in these texts is a slot for one argument, filled in the order the arguments are
// passed, so the wanted size comes before the VkResult in the static failure message. Changing the
// number of slots means changing the QV_ERROR calls that use the text.
#define GPU_MSG_MAKE_BUFFER_NO_DIRECT_ALLOCATOR "gpu_make_buffer: no direct allocator"
#define GPU_MSG_MAKE_BUFFER_STAGING_FAILED "gpu_make_buffer: staging buffer creation failed"
#define GPU_MSG_MAKE_BUFFER_UAV_STAGING_FAILED "gpu_make_buffer: uav staging buffer creation failed"
#define GPU_MSG_MAKE_BUFFER_VKCREATEBUFFER_STATIC_FAILED_WANTED \
    "gpu_make_buffer: vkCreateBuffer (static) failed for '%': wanted %, VkResult %"
#define GPU_MSG_MAKE_BUFFER_STAGING_RESERVE_MMAP_FAILED "gpu_make_buffer: staging reserve mmap failed (%)"
#define GPU_MSG_MAKE_BUFFER_PERSISTENT_UPLOAD_BUFFER_CREATION \
    "gpu_make_buffer: persistent upload buffer creation failed"
#define GPU_MSG_MAKE_BUFFER_VKCREATEBUFFER_UAV_FAILED "gpu_make_buffer: vkCreateBuffer (uav) failed"
#define GPU_MSG_MAKE_BUFFER_READBACK_BUFFER_CREATION_FAILED "gpu_make_buffer: readback buffer creation failed"
#define GPU_MSG_MAKE_BUFFER_UNKNOWN_USAGE "gpu_make_buffer: unknown usage %"
#define GPU_MSG_FALLBACK_STAGING_GROW_CREATION_FAILED "vulkan: fallback staging grow creation failed"
#define GPU_MSG_FALLBACK_GROW_RESOURCE_CREATION_FAILED "vulkan: fallback grow resource creation failed"
#define GPU_MSG_BUFFER_GROW_NO_DIRECT_ALLOCATOR "gpu_buffer_grow: no direct allocator"
#define GPU_MSG_BUFFER_GROW_READBACK_BUFFER_RECREATION_FAILED "gpu_buffer_grow: readback buffer recreation failed"
#define GPU_MSG_UPDATE_BUFFER_STAGING_BYTES_FAILED "gpu_update_buffer: staging of % bytes failed"
#define GPU_MSG_UPDATE_BUFFER_NO_DIRECT_ALLOCATOR "gpu_update_buffer: no direct allocator"
#define GPU_MSG_COPY_BUFFER_CPU_WRITE_BUFFERS_CANNOT "gpu_copy_buffer: CPU_WRITE buffers cannot be copied"
#define GPU_MSG_COPY_BUFFER_RANGE_OUT_BOUNDS_BYTES "gpu_copy_buffer: range out of bounds (% bytes)"
#define GPU_MSG_QUEUE_BUFFER_READ_BUFFER_NOT_CREATED "gpu_queue_buffer_read: buffer not created with allow_readback"
#define GPU_MSG_READ_BUFFER_BUFFER_NOT_CREATED_ALLOW "gpu_read_buffer: buffer not created with allow_readback=true"
#define GPU_MSG_BUFFER_CREATE_DEFAULT_VKCREATEBUFFER_FAILED_VKRESULT \
    "vulkan_buffer_create_default: vkCreateBuffer failed (VkResult: %)"
#define GPU_MSG_BUFFER_CREATE_DEFAULT_FAILED_CREATE_STAGING \
    "vulkan_buffer_create_default: Failed to create staging buffer"
#define GPU_MSG_BUFFER_CREATE_UPLOAD_VKCREATEBUFFER_FAILED_VKRESULT \
    "vulkan_buffer_create_upload: vkCreateBuffer failed (VkResult: %)"
#define GPU_MSG_MAKE_BUFFER_STATE_ALLOCATOR_OUT_MEMORY "gpu_make_buffer: state allocator out of memory"
#define GPU_MSG_BUFFER_MAPPED_PTR_NOT_MAPPED \
    "gpu_buffer_mapped_ptr: buffer is not mapped (GPU_WRITE buffers are not cpu-accessible on vulkan)"
#define GPU_MSG_VKQUEUESUBMIT2_UPLOAD_FAILED "vkQueueSubmit2 (upload) failed"

static VulkanBuffer* resolve(GpuBuffer handle) { return vulkan_resolve_buffer(handle.id); }

// Rounds up to a multiple of four, the step in which the append cursor moves: 10 becomes 12, 12
// stays 12 and 0 stays 0.
static u32 round4(u32 size) { return (u32)align_up((u64)size, 4); }

// The views hold their own copies of the buffer handle and size, so this has to run again whenever
// either changes, as gpu_buffer_grow does. Kinds other than 0 and 1 get no view. Index views start
// out as 16-bit.
static void set_views(VulkanBuffer* b) {
    if (b->kind == 0) b->vertex_view = VulkanBufferView{b->buffer, 0, b->size, 0};
    if (b->kind == 1) b->index_view = VulkanBufferView{b->buffer, 0, b->size, (u32)VK_INDEX_TYPE_UINT16};
}

// ---------------------------------------------------------------------------
// One-shot uploads on the direct queue

void vulkan_submit_one_shot(const VulkanObject* staging, VulkanCommandAllocator allocator) {
    // Ends and submits a list opened by begin_allocator_list, and takes over both the allocator
    // and the staging object. On success they are parked in pending_graphics_uploads under the
    // fence value that marks the copy as done; on failure they are released here, so the caller
    // must not touch them again either way.
    GpuDeviceState* dev = g_gpu;
    VulkanUploadContext* ctx = &dev->upload_context;
    VkResult r = vkEndCommandBuffer(allocator.list);
    // The batch was recorded first: it must execute ahead of this list.
    vulkan_buffer_batch_submit(nullptr);
    // Kept in a local until the submit succeeds. If last_fence_value moved on a failed submit,
    // anything waiting for that value would wait for a signal that was not queued.
    u64 value = ctx->last_fence_value + 1;
    // Outside a frame the frame fence steps past this list too, so that a release deferred after
    // it (which takes the last signalled value) waits for the copy; inside a frame the frame's own
    // signal comes after it on the same queue.
    const b32 step_frame_fence = !dev->in_frame;
    if (r == VK_SUCCESS) {
        // Both semaphores are signalled by the same submit. With last_signalled at 7 outside a
        // frame, the frame fence is signalled with 8 and last_signalled becomes 8 below; inside a
        // frame only the upload fence is signalled and last_signalled stays 7, leaving 8 for the
        // frame itself.
        VkSemaphoreSubmitInfo signals[2] = {vulkan_semaphore_point(ctx->fence, value),
                                            vulkan_semaphore_point(dev->frame_fence, dev->last_signalled + 1)};
        // The array holds two entries in both cases; the count decides whether the frame fence
        // point is used.
        r = vulkan_submit(dev->direct_queue, allocator.list, nullptr, 0, signals, step_frame_fence ? 2 : 1);
    }
    if (r == VK_SUCCESS && step_frame_fence) dev->last_signalled += 1;
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKQUEUESUBMIT2_UPLOAD_FAILED, r);
        if (staging) vulkan_object_release(staging);
        vulkan_release_allocator(GPU_LIST_DIRECT, allocator);
        return;
    }
    ctx->last_fence_value = value;
    // The entry keeps the staging memory and the command buffer alive while the GPU may still read
    // them. Freeing either before fence_value is reached would pull memory from under a running
    // copy.
    GpuPendingGraphicsUpload* u = (GpuPendingGraphicsUpload*)gpu_list_push(&dev->pending_graphics_uploads);
    if (staging) u->object = *staging;
    u->allocator = allocator;
    u->fence_value = value;
}

static VkCommandBuffer begin_allocator_list(VulkanCommandAllocator* allocator) {
    // Returns a null list when no allocator can be had, and the caller then has nothing to give
    // back. After a non-null return the allocator must reach vulkan_submit_one_shot, which either
    // queues or releases it.
    if (!vulkan_acquire_allocator(GPU_LIST_DIRECT, allocator)) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(allocator->list, &bi);
    return allocator->list;
}

static void record_copy(VkCommandBuffer list, VkBuffer src, u64 src_offset, VkBuffer dst, u64 dst_offset, u64 bytes) {
    // Vulkan does not allow a copy region of size zero, so an empty copy records nothing at all.
    if (bytes == 0) return;
    VkBufferCopy c = {src_offset, dst_offset, bytes};
    vkCmdCopyBuffer(list, src, dst, 1, &c);
}

// Initial contents of a default-heap buffer through a staging buffer; the buffer ends in `after`.
static b32 upload_initial(VulkanBuffer* b, const void* data, u32 size, u32 after, const char* staging_message) {
    // Returns 0 only before anything is recorded or submitted, which is why callers may destroy
    // the target buffer at once after a failure. The target is treated as being in COPY_DEST from
    // the start, and the caller stores the final state in the record itself.
    VulkanMappedBuffer staging;
    if (vulkan_committed_buffer_create(size, VULKAN_HEAP_UPLOAD, 0, &staging) != VK_SUCCESS) {
        QV_ERROR("gpu", "%", staging_message);
        return 0;
    }
    // The bytes are copied to staging before the function returns, so the caller's data need not
    // outlive the call.
    memcpy(staging.mapped, data, size);
    VulkanCommandAllocator allocator;
    VkCommandBuffer list = begin_allocator_list(&allocator);
    if (!list) {
        QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_NO_DIRECT_ALLOCATOR);
        vulkan_committed_buffer_release(&staging);
        return 0;
    }
    record_copy(list, staging.buffer, 0, b->buffer, 0, size);
    vulkan_record_buffer_transition(list, b->buffer, GPU_STATE_COPY_DEST, after);
    // The object handed over carries the staging buffer and its memory; from here the pending
    // upload list owns them, not this function.
    VulkanObject obj = vulkan_buffer_object(staging.buffer, staging.memory);
    vulkan_submit_one_shot(&obj, allocator);
    return 1;
}

// ---------------------------------------------------------------------------
// Creation

static VulkanBufferReserve* reserve_alloc() {
    GpuDeviceState* dev = g_gpu;
    auto* r = (VulkanBufferReserve*)dev->state_allocator.alloc(dev->state_allocator.user, sizeof(VulkanBufferReserve), 16, 1);
    QV_ASSERT_MSG(r, GPU_MSG_MAKE_BUFFER_STATE_ALLOCATOR_OUT_MEMORY);
    // Marks the reserve as not yet tracked. The real entry is stored by gpu_make_buffer once the
    // buffer has a place in the table.
    r->tracker_entry = GPU_MEMORY_ENTRY_NONE;
    return r;
}

static void reserve_release_now(VulkanBufferReserve* r) {
    if (r) vulkan_buffer_reserve_free(r);
}

// The device-local resource: a sparse buffer over the whole reserve with tiles for `size`, or a
// plain buffer (a reserve without tiles grows by copying).
static VkResult create_default_resource(VulkanBuffer* b) {
    // Fills in b->buffer and b->memory only on success, so a failing caller has just the reserve
    // to free. Which path is taken here also fixes how gpu_buffer_grow works later: added tiles
    // keep the same VkBuffer, while the fallback flag means a new buffer and a copy.
    GpuDeviceState* dev = g_gpu;
    VulkanMappedBuffer m;
    VulkanBufferReserve* reserve = b->reserve;
    if (reserve && dev->growable_uses_tiles) {
        // The sparse buffer spans the whole reserve, but only tiles for b->size are bound. With a
        // size of 128 KiB and a reserve of 1 MiB, the buffer covers 1 MiB and the first 128 KiB
        // have memory behind them.
        VkResult r = vulkan_committed_buffer_create(reserve->reserve, VULKAN_HEAP_DEFAULT, 1, &m);
        if (r != VK_SUCCESS) return r;
        u32 made = vulkan_tile_pool_alloc(b->size / GPU_TILE_SIZE, 0, reserve->tile_ranges, GPU_TILE_RANGES_PER_BUFFER);
        if (made == 0) {
            // A sparse buffer has no memory object of its own, so destroying the handle is the
            // whole cleanup.
            vkDestroyBuffer(dev->device, m.buffer, nullptr);
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        reserve->tile_range_count = made;
        vulkan_update_tile_mappings(m.buffer, reserve->tile_ranges, made);
        b->buffer = m.buffer;
        // The null memory is what marks a tiled buffer: its storage is described by the tile
        // ranges in the reserve, and is not freed together with the VkBuffer.
        b->memory = VK_NULL_HANDLE;
        return VK_SUCCESS;
    }
    // Tells gpu_buffer_grow to replace the buffer instead of binding more tiles, as this resource
    // is only b->size bytes long.
    if (reserve) reserve->fallback = 1;
    VkResult r = vulkan_committed_buffer_create(b->size, VULKAN_HEAP_DEFAULT, 0, &m);
    if (r != VK_SUCCESS) return r;
    b->buffer = m.buffer;
    b->memory = m.memory;
    return VK_SUCCESS;
}

static void release_resource_now(VulkanBuffer* b) {
    // Frees at once, without waiting for the GPU. That holds only for a buffer no submitted list
    // refers to, which is the case after upload_initial returns 0.
    VulkanMappedBuffer m = {b->buffer, b->memory, nullptr, 0};
    vulkan_committed_buffer_release(&m);
    b->buffer = VK_NULL_HANDLE;
    b->memory = VK_NULL_HANDLE;
}

GpuBuffer gpu_make_buffer(const GpuBufferDesc* d) {
    // The record is built on the stack and enters the handle table only after its resources exist,
    // so each failure path returns handle 0 with no table slot to undo. What was created up to
    // that point has to be released on the path itself.
    GpuDeviceState* dev = g_gpu;
    if (!dev) return GpuBuffer{0};
    VulkanBuffer rec = {};
    rec.kind = d->kind;
    rec.usage = d->usage;
    rec.size = d->size;
    const char* label = d->label ? d->label : "<unlabelled>";

    if (d->reserve_size != 0) {
        // A reserve makes no sense for a buffer that lives in the frame arenas. The request is
        // logged and dropped, and creation goes on with the plain size.
        if (d->usage == GPU_BUFFER_CPU_WRITE) {
            QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_RESERVE_CPU_WRITE,
                     d->label ? d->label : "unlabeled");
        } else {
            // Growable sizes are kept in whole 64 KiB steps. A size of 100000 becomes 131072, and
            // a size of 0 is treated as 1 and becomes 65536, so a growable buffer is not empty.
            rec.size = vulkan_round_up_64k(d->size ? d->size : 1);
            rec.reserve = reserve_alloc();
            u32 reserve = vulkan_round_up_64k(d->reserve_size);
            // The reserve is at least as large as the buffer: a size of 131072 with a requested
            // reserve of 65536 ends with a reserve of 131072, leaving no room to grow.
            rec.reserve->reserve = reserve > rec.size ? reserve : rec.size;
        }
    }

    switch (d->usage) {
        case GPU_BUFFER_STATIC: {
            VkResult r = create_default_resource(&rec);
            if (r != VK_SUCCESS) {
                QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_VKCREATEBUFFER_STATIC_FAILED_WANTED, label,
                         fmt_bytes(rec.size), (i32)r);
                reserve_release_now(rec.reserve);
                return GpuBuffer{0};
            }
            // The upload uses the caller's size, not the rounded one, because only d->size bytes
            // of data exist. The rest of a growable buffer is left without defined contents.
            if (d->data && d->size) {
                if (!upload_initial(&rec, d->data, d->size, GPU_STATE_GENERIC_READ,
                                    GPU_MSG_MAKE_BUFFER_STAGING_FAILED)) {
                    release_resource_now(&rec);
                    reserve_release_now(rec.reserve);
                    return GpuBuffer{0};
                }
            }
            rec.state = GPU_STATE_GENERIC_READ;
            set_views(&rec);
            break;
        }
        case GPU_BUFFER_CPU_WRITE: {
            // No VkBuffer is created for this usage. The contents live in the per-frame arena, and
            // cpu_write_offset says where, counted from the start of the arena's mapped memory.
            rec.state = GPU_STATE_GENERIC_READ;
            if (rec.kind == 0) rec.vertex_view.size = rec.size;
            if (rec.kind == 1) rec.index_view = VulkanBufferView{VK_NULL_HANDLE, 0, rec.size, (u32)VK_INDEX_TYPE_UINT16};
            if (d->data && d->size) {
                GpuFrameArenas* fa = &dev->dynamic_arena;
                // Each frame slot's arena receives its own copy of the data, but the record has a
                // single offset, and it is the one belonging to the current slot.
                for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
                    u8* p = (u8*)arena_push(fa->frames[i], d->size, 16, 0);
                    memcpy(p, d->data, d->size);
                    if (i == dev->frame_slot) rec.cpu_write_offset = (u64)(p - fa->memory.mapped);
                }
            }
            break;
        }
        case GPU_BUFFER_PERSISTENT: {
            // With placeholders, the address range for the whole reserve is claimed first and
            // staging regions are committed into it piece by piece. The CPU pointer then stays the
            // same while the buffer grows. There is no single VkBuffer, so rec.buffer stays null
            // and no views are set.
            if (rec.reserve && dev->placeholders_in_use) {
                VulkanBufferReserve* reserve = rec.reserve;
                u8* base = (u8*)os_mem_reserve(reserve->reserve);
                if (!base) {
                    QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_STAGING_RESERVE_MMAP_FAILED, fmt_bytes(reserve->reserve));
                    reserve_release_now(reserve);
                    return GpuBuffer{0};
                }
                reserve->placeholder_base = base;
                reserve->placeholder_size = reserve->reserve;
                // The range has to be committed before the memcpy further down; reserved addresses
                // without memory behind them cannot be written.
                if (!vulkan_staging_region_commit(reserve, rec.size)) {
                    reserve_release_now(reserve);
                    return GpuBuffer{0};
                }
                rec.mapped = base;
            } else {
                // Without placeholders the buffer is one mapped allocation, and growing it means a
                // new allocation and a new CPU pointer.
                if (rec.reserve) rec.reserve->fallback = 1;
                VulkanMappedBuffer m;
                if (vulkan_committed_buffer_create(rec.size, VULKAN_HEAP_UPLOAD, 0, &m) != VK_SUCCESS) {
                    QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_PERSISTENT_UPLOAD_BUFFER_CREATION);
                    reserve_release_now(rec.reserve);
                    return GpuBuffer{0};
                }
                rec.buffer = m.buffer;
                rec.memory = m.memory;
                rec.mapped = m.mapped;
                set_views(&rec);
            }
            if (d->data && d->size) memcpy(rec.mapped, d->data, d->size);
            rec.state = GPU_STATE_GENERIC_READ;
            break;
        }
        case GPU_BUFFER_GPU_WRITE: {
            if (create_default_resource(&rec) != VK_SUCCESS) {
                QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_VKCREATEBUFFER_UAV_FAILED);
                reserve_release_now(rec.reserve);
                return GpuBuffer{0};
            }
            if (d->data && d->size) {
                if (!upload_initial(&rec, d->data, d->size, GPU_STATE_UNORDERED_ACCESS,
                                    GPU_MSG_MAKE_BUFFER_UAV_STAGING_FAILED)) {
                    release_resource_now(&rec);
                    reserve_release_now(rec.reserve);
                    return GpuBuffer{0};
                }
            }
            // The read-back buffer is a second, host-visible buffer of the same size. The GPU-side
            // buffer is not mapped, so results reach the CPU by a copy into this one.
            if (d->allow_readback) {
                VulkanMappedBuffer m;
                if (vulkan_committed_buffer_create(rec.size, VULKAN_HEAP_READBACK, 0, &m) != VK_SUCCESS) {
                    QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_READBACK_BUFFER_CREATION_FAILED);
                    // An initial upload may still be in flight: the resource goes through deferred release.
                    gpu_defer_release_object(vulkan_buffer_object(rec.buffer, rec.memory));
                    if (rec.reserve) {
                        GpuReleaseEntry e = {};
                        e.kind = GPU_RELEASE_BUFFER_RESERVE;
                        e.memory = rec.reserve;
                        gpu_defer_release(&e);
                    }
                    return GpuBuffer{0};
                }
                rec.readback = m.buffer;
                rec.readback_memory = m.memory;
                rec.readback_mapped = m.mapped;
                rec.readback_size = rec.size;
            }
            rec.state = GPU_STATE_UNORDERED_ACCESS;
            break;
        }
        default:
            QV_ERROR("gpu", GPU_MSG_MAKE_BUFFER_UNKNOWN_USAGE, d->usage);
            reserve_release_now(rec.reserve);
            return GpuBuffer{0};
    }

    u64 id = handle_array_add_as(&dev->tables[GPU_TABLE_BUFFERS], &rec);
    VulkanBuffer* b = vulkan_resolve_buffer(id);
    const char* tracked = d->label ? d->label : "buffer";
    if (b->reserve) {
        // Only the label's pointer is stored, and growing passes it to the tracker again. The
        // string of a growable buffer must therefore live as long as the buffer.
        b->reserve->label = tracked;
        b->reserve->tracker_entry = gpu_memory_tracker_add((void*)b->buffer, tracked, GPU_MEMORY_BUFFER, b->size,
                                                           b->reserve->placeholder_base, b->reserve->placeholder_size);
    } else if (b->buffer) {
        // CPU_WRITE buffers reach neither branch, since they have no reserve and no VkBuffer.
        // Their memory belongs to the arena.
        gpu_memory_tracker_add((void*)b->buffer, tracked, GPU_MEMORY_BUFFER, gpu_resource_size(b->buffer), b->mapped,
                               b->mapped ? b->size : 0);
    }
    return GpuBuffer{id};
}

GpuBuffer gpu_create_buffer(const GpuBufferDesc* desc) { return gpu_make_buffer(desc); }

// ---------------------------------------------------------------------------
// Growth

// Moves the buffer's tracker entry onto a replacement resource.
static void retrack(VulkanBuffer* b, VkBuffer new_buffer, u32 new_size) {
    VulkanBufferReserve* r = b->reserve;
    gpu_memory_tracker_remove(r->tracker_entry);
    r->tracker_entry = gpu_memory_tracker_add((void*)new_buffer, r->label, GPU_MEMORY_BUFFER, new_size, nullptr, 0);
}

// Grows in place behind the same handle, by one of four routes: a new mapped buffer, more staging
// regions, a new device buffer with a copy, or more tiles. A return of 1 means the buffer holds at
// least new_size bytes. It does not say that the pointer from gpu_buffer_mapped_ptr or the
// VkBuffer is unchanged.
b32 gpu_buffer_grow(GpuBuffer handle, u32 new_size) {
    GpuDeviceState* dev = g_gpu;
    VulkanBuffer* b = resolve(handle);
    if (!b || !b->reserve) {
        QV_ERROR("gpu", GPU_MSG_BUFFER_GROW_NO_RESERVE);
        return 0;
    }
    VulkanBufferReserve* r = b->reserve;
    u32 rounded = vulkan_round_up_64k(new_size);
    // Comparing the rounded size makes small requests free: a buffer of 65536 asked for 70000
    // grows to 131072, and a later request for 100000 returns here. Asking for less than the
    // current size succeeds and does not shrink anything.
    if (rounded <= b->size) return 1;
    if (rounded > r->reserve) {
        QV_ERROR("gpu", GPU_MSG_BUFFER_GROW_EXCEEDS_RESERVE, rounded, r->reserve);
        return 0;
    }
    u32 old_size = b->size;
    if (b->usage == GPU_BUFFER_PERSISTENT && r->fallback) {
        VulkanMappedBuffer m;
        // The replacement is created before the record is touched, so a failed allocation leaves
        // the old buffer fully usable.
        if (vulkan_committed_buffer_create(rounded, VULKAN_HEAP_UPLOAD, 0, &m) != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_FALLBACK_STAGING_GROW_CREATION_FAILED);
            return 0;
        }
        // Only old_size bytes are carried over; the new tail is undefined. Pointers taken from
        // gpu_buffer_mapped_ptr before this call go stale, because the old memory is unmapped on
        // the next line.
        memcpy(m.mapped, b->mapped, old_size);
        vkUnmapMemory(dev->device, b->memory);
        retrack(b, m.buffer, rounded);
        // Frames already submitted may still read the old buffer, so its release is deferred
        // although the CPU is finished with it.
        gpu_defer_release_object(vulkan_buffer_object(b->buffer, b->memory));
        b->buffer = m.buffer;
        b->memory = m.memory;
        b->mapped = m.mapped;
    } else if (b->usage == GPU_BUFFER_PERSISTENT) {
        // More regions are committed into the address range reserved at creation, so b->mapped and
        // the data already there stay where they are.
        if (!vulkan_staging_region_commit(r, rounded)) return 0;
    } else if (r->fallback) {
        VulkanMappedBuffer m;
        if (vulkan_committed_buffer_create(rounded, VULKAN_HEAP_DEFAULT, 0, &m) != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_FALLBACK_GROW_RESOURCE_CREATION_FAILED);
            return 0;
        }
        // Inside a frame the copy goes on the frame's list, after the commands already recorded
        // there that may write the old buffer. Outside a frame there is no such list, and a
        // one-shot list is used.
        b32 in_frame = dev->in_frame;
        VulkanCommandAllocator allocator = {};
        VkCommandBuffer list = in_frame ? vulkan_frame_list_for_transfer() : begin_allocator_list(&allocator);
        if (!list) {
            QV_ERROR("gpu", GPU_MSG_BUFFER_GROW_NO_DIRECT_ALLOCATOR);
            vulkan_committed_buffer_release(&m);
            return 0;
        }
        VulkanBarrier pre[2];
        u32 npre = 0;
        // A buffer already in COPY_SOURCE needs no barrier, and npre stays 0.
        if (b->state != GPU_STATE_COPY_SOURCE)
            pre[npre++] = vulkan_buffer_transition_barrier(b->buffer, b->state, GPU_STATE_COPY_SOURCE);
        // The new buffer has no history; this orders nothing but keeps its first access declared.
        vulkan_record_barriers(list, pre, npre);
        record_copy(list, b->buffer, 0, m.buffer, 0, old_size);
        // The new buffer ends in the state the old one was tracked in, so b->state stays true
        // without being written.
        vulkan_record_buffer_transition(list, m.buffer, GPU_STATE_COPY_DEST, b->state);
        VulkanObject old = vulkan_buffer_object(b->buffer, b->memory);
        retrack(b, m.buffer, rounded);
        // In a frame the old buffer follows the deferred release. Outside, it is passed in the
        // place of a staging object, so the pending upload entry keeps it until the copy has
        // finished.
        if (in_frame) {
            gpu_defer_release_object(old);
        } else {
            vulkan_submit_one_shot(&old, allocator);
        }
        b->buffer = m.buffer;
        b->memory = m.memory;
    } else {
        u32 room = GPU_TILE_RANGES_PER_BUFFER - r->tile_range_count;
        // Asks only for the added tiles, placed behind the existing ones. Growing from 2 tiles to
        // 5 requests 3 tiles starting at tile 2. New ranges are written after those in use, and
        // tile_range_count moves only once the allocation has succeeded.
        u32 made = room ? vulkan_tile_pool_alloc((rounded - old_size) / GPU_TILE_SIZE, old_size / GPU_TILE_SIZE,
                                                 &r->tile_ranges[r->tile_range_count], room)
                        : 0;
        if (room == 0) QV_ERROR("gpu", GPU_MSG_BUFFER_TILE_RANGE_LIST_FULL, room);
        if (made == 0) return 0;
        vulkan_update_tile_mappings(b->buffer, &r->tile_ranges[r->tile_range_count], made);
        r->tile_range_count += made;
    }
    gpu_memory_tracker_set_size(r->tracker_entry, rounded);
    // Size and views change only after the storage exists, as the early returns above rely on the
    // record still describing the old buffer.
    b->size = rounded;
    if (b->buffer) set_views(b);
    // A failure here does not fail the growth: the old read-back buffer and its smaller
    // readback_size stay, and the read functions check against that size.
    if (b->readback) {
        VulkanMappedBuffer m;
        if (vulkan_committed_buffer_create(rounded, VULKAN_HEAP_READBACK, 0, &m) != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_BUFFER_GROW_READBACK_BUFFER_RECREATION_FAILED);
        } else {
            // The old read-back buffer may still be the target of a copy in flight, so it is
            // released later.
            gpu_defer_release_object(vulkan_buffer_object(b->readback, b->readback_memory));
            b->readback = m.buffer;
            b->readback_memory = m.memory;
            b->readback_mapped = m.mapped;
            b->readback_size = rounded;
            // The new buffer holds no results. Zero makes gpu_get_buffer_read return 0 until
            // another read is queued, which drops a read queued before the growth.
            b->readback_ready = 0;
        }
    }
    return 1;
}

b32 gpu_grow_buffer(GpuBuffer buffer, u32 new_size) { return gpu_buffer_grow(buffer, new_size); }

// ---------------------------------------------------------------------------
// Updates and appends

static void update_body(VulkanBuffer* b, const void* data, u32 size, const char* who) {
    GpuDeviceState* dev = g_gpu;
    if (size > b->size) {
        QV_ERROR("gpu", GPU_MSG_SIZE_EXCEEDS_BUFFER, who, size, b->size);
        return;
    }
    // An update restarts the append count at its own rounded size. It comes after the size check,
    // so an oversized update does not change the cursor here.
    b->append_cursor = round4(size);
    switch (b->usage) {
        case GPU_BUFFER_PERSISTENT: memcpy(b->mapped, data, size); break;
        case GPU_BUFFER_CPU_WRITE: {
            GpuFrameArenas* fa = &dev->dynamic_arena;
            // Each update takes fresh arena space, so a second update in a frame does not
            // overwrite the bytes of the first. An empty update still takes 16 bytes, which gives
            // cpu_write_offset a place of its own.
            u8* p = (u8*)arena_push(fa->frames[dev->frame_slot], size ? size : 16, 16, 0);
            memcpy(p, data, size);
            b->cpu_write_offset = (u64)(p - fa->memory.mapped);
            break;
        }
        case GPU_BUFFER_GPU_WRITE:
            if (size == 0) break;
            // Inside a frame the data goes to the frame slot's staging arena and the copy into the
            // frame's list, in order with the commands around it. Outside, the copy joins the
            // shared upload batch.
            if (dev->in_frame) {
                GpuFrameArenas* sa = &dev->staging_arena;
                u8* p = (u8*)arena_push(sa->frames[dev->frame_slot], size, 16, 0);
                memcpy(p, data, size);
                VkCommandBuffer list = vulkan_frame_list_for_transfer();
                if (b->state != GPU_STATE_COPY_DEST)
                    vulkan_record_buffer_transition(list, b->buffer, b->state, GPU_STATE_COPY_DEST);
                record_copy(list, sa->memory.buffer, (u64)(p - sa->memory.mapped), b->buffer, 0, size);
                vulkan_record_buffer_transition(list, b->buffer, GPU_STATE_COPY_DEST, GPU_STATE_UNORDERED_ACCESS);
                // The tracked state must match the last barrier recorded, because the next
                // transition names it as its starting state.
                b->state = GPU_STATE_UNORDERED_ACCESS;
            } else {
                VulkanUploadStaging staging;
                if (!vulkan_upload_staging_alloc(size, &staging, 1)) {
                    QV_ERROR("gpu", GPU_MSG_UPDATE_BUFFER_STAGING_BYTES_FAILED, size);
                    break;
                }
                memcpy(staging.cpu, data, size);
                GpuBatch* batch = &dev->buffer_batch;
                b32 was_open = batch->open;
                // Read after the staging allocation and put back below if the call to begin opens
                // a new batch, so that the count with this upload's bytes is the one the submit
                // threshold sees.
                u64 counted = batch->bytes_used;
                VkCommandBuffer list = vulkan_buffer_batch_begin();
                if (!list) {
                    QV_ERROR("gpu", GPU_MSG_UPDATE_BUFFER_NO_DIRECT_ALLOCATOR);
                    vulkan_upload_staging_release(&staging);
                    break;
                }
                if (!was_open) batch->bytes_used = counted;
                // Earlier frames may still use the buffer: the copy waits for them, and later uses
                // wait for the copy (the state it leaves is common).
                vulkan_record_buffer_transition(list, b->buffer, b->state, GPU_STATE_COPY_DEST);
                record_copy(list, staging.buffer, staging.offset, b->buffer, 0, size);
                vulkan_record_buffer_transition(list, b->buffer, GPU_STATE_COPY_DEST, GPU_STATE_COMMON);
                b->state = GPU_STATE_COMMON;
                // Staging that did not come from the ring is a buffer of its own. It is handed to
                // the submit, which ends the batch right away, so that its release can be tied to
                // that submission.
                if (staging.ring_position == 0 && staging.buffer != dev->upload_ring.memory.buffer) {
                    VulkanObject obj = vulkan_buffer_object(staging.buffer, staging.memory);
                    vulkan_buffer_batch_submit(&obj);
                } else if (batch->bytes_used >= dev->upload_ring.size / 4) {
                    vulkan_buffer_batch_submit(nullptr);
                }
            }
            break;
        default: QV_ERROR("gpu", GPU_MSG_UPDATE_STATIC_BUFFER); break;
    }
}

void gpu_update_buffer(GpuBuffer handle, const void* data, u32 size) {
    VulkanBuffer* b = vulkan_resolve_buffer(handle.id, "gpu_update_buffer");
    if (!b) {
        return;
    }
    update_body(b, data, size, "gpu_update_buffer");
}

u32 gpu_append_buffer(GpuBuffer handle, const void* data, u32 size) {
    VulkanBuffer* b = vulkan_resolve_buffer(handle.id, "gpu_append_buffer");
    if (!b) {
        return 0;
    }
    // Counts the append before the write, because update_body overwrites the cursor. Appends of 10
    // and then 6 bytes in one frame leave it at 12 and then 20.
    b->append_cursor += round4(size);
    u32 cursor = b->append_cursor;
    update_body(b, data, size, "gpu_update_buffer");
    // The write replaced the contents from byte 0; the cursor keeps counting the frame's appends.
    b->append_cursor = cursor;
    return 0;
}

b32 gpu_buffer_would_overflow(GpuBuffer handle, u32 size) {
    VulkanBuffer* b = resolve(handle);
    if (!b) return 0;
    // Widened to 64 bits so that a cursor near the 32-bit limit cannot wrap and look small.
    // Filling the buffer exactly is allowed: cursor 96 plus 30 bytes gives 128, which fits a size
    // of 128. An invalid handle reports no overflow.
    return (u64)b->append_cursor + round4(size) > b->size;
}

void* gpu_buffer_mapped_ptr(GpuBuffer handle) {
    VulkanBuffer* b = resolve(handle);
    if (!b) return nullptr;
    // Only PERSISTENT buffers set mapped, so the other usages end in this assertion. An invalid
    // handle returns null before it.
    QV_ASSERT_MSG(b->mapped, GPU_MSG_BUFFER_MAPPED_PTR_NOT_MAPPED);
    return b->mapped;
}

u32 gpu_get_buffer_size(GpuBuffer handle) {
    VulkanBuffer* b = resolve(handle);
    // For a growable buffer this is the rounded size, not the one asked for at creation. An
    // invalid handle gives 0.
    return b ? b->size : 0;
}

void vulkan_buffers_frame_reset() {
    GpuDeviceState* dev = g_gpu;
    HandleArray* t = &dev->tables[GPU_TABLE_BUFFERS];
    // Starts the append count of each buffer in the table at 0 again, so gpu_buffer_would_overflow
    // measures the appends since the last reset.
    for (u32 i = 0; i < t->count; ++i) handle_array_at_as<VulkanBuffer>(t, i)->append_cursor = 0;
}

// ---------------------------------------------------------------------------
// Copies

void gpu_copy_buffer(VkCommandBuffer list, GpuBuffer dst_handle, u32 dst_offset, GpuBuffer src_handle, u32 src_offset,
                     u32 bytes) {
    VulkanBuffer* dst = resolve(dst_handle);
    VulkanBuffer* src = resolve(src_handle);
    if (!dst || !src) {
        vulkan_log_invalid_handle(LOG_ERROR, "gpu_copy_buffer", "buffer");
        return;
    }
    if (!list) return;
    // The missing dst->buffer check also turns away persistent buffers backed by staging regions:
    // they can be copied from, region by region, but not into.
    if (dst->usage == GPU_BUFFER_CPU_WRITE || src->usage == GPU_BUFFER_CPU_WRITE || !dst->buffer) {
        QV_ERROR("gpu", GPU_MSG_COPY_BUFFER_CPU_WRITE_BUFFERS_CANNOT);
        return;
    }
    // The sums are taken in 64 bits. In 32 bits an offset of 0xFFFFFFFC plus 8 bytes would wrap to
    // 4 and pass the test.
    if ((u64)dst_offset + bytes > dst->size || (u64)src_offset + bytes > src->size) {
        QV_ERROR("gpu", GPU_MSG_COPY_BUFFER_RANGE_OUT_BOUNDS_BYTES, bytes);
        return;
    }
    if (dst->state != GPU_STATE_COPY_DEST) vulkan_record_buffer_transition(list, dst->buffer, dst->state, GPU_STATE_COPY_DEST);
    // GENERIC_READ, 0xAC3, contains the COPY_SOURCE bit 0x800, so static and persistent sources
    // need no barrier. A source in UNORDERED_ACCESS, 0x8, does not contain it, and is moved to
    // COPY_SOURCE and back.
    b32 undo = src != dst && src->buffer && !(src->state & GPU_STATE_COPY_SOURCE);
    if (undo) vulkan_record_buffer_transition(list, src->buffer, src->state, GPU_STATE_COPY_SOURCE);
    // A source without a VkBuffer is spread over staging regions, each with its own buffer, so one
    // logical range may need several copies. The walk relies on the regions lying in ascending
    // order without gaps.
    if (!src->buffer && src->reserve && src->reserve->region_count) {
        u64 so = src_offset, dof = dst_offset, remaining = bytes;
        for (u32 i = 0; i < src->reserve->region_count && remaining; ++i) {
            const VulkanStagingRegion* region = &src->reserve->regions[i];
            u64 end = (u64)region->offset + region->size;
            if (so >= end) continue;
            // Takes what is left of this region or of the request, whichever is smaller. With two
            // regions of 64 KiB, copying 8 KiB from offset 60 KiB takes 4 KiB from the end of the
            // first and 4 KiB from the start of the second.
            u64 n = end - so < remaining ? end - so : remaining;
            record_copy(list, region->buffer, so - region->offset, dst->buffer, dof, n);
            so += n;
            dof += n;
            remaining -= n;
        }
    } else if (src->buffer) {
        record_copy(list, src->buffer, src_offset, dst->buffer, dst_offset, bytes);
    }
    // Puts the source back into its tracked state, which is why src->state is not written anywhere
    // in this function.
    if (undo) vulkan_record_buffer_transition(list, src->buffer, GPU_STATE_COPY_SOURCE, src->state);
    // The destination ends in the resting state of its usage, the same one gpu_make_buffer gives
    // it, whatever state it had before the copy.
    u32 after = dst->usage == GPU_BUFFER_GPU_WRITE ? GPU_STATE_UNORDERED_ACCESS : GPU_STATE_GENERIC_READ;
    vulkan_record_buffer_transition(list, dst->buffer, GPU_STATE_COPY_DEST, after);
    dst->state = after;
}

void gpu_copy_buffer_region(GpuBuffer dst, u32 dst_offset, GpuBuffer src, u32 src_offset, u32 bytes) {
    gpu_copy_buffer(vulkan_frame_list_for_transfer(), dst, dst_offset, src, src_offset, bytes);
}

// ---------------------------------------------------------------------------
// Read-back

void gpu_queue_buffer_read(GpuBuffer handle) {
    GpuDeviceState* dev = g_gpu;
    VulkanBuffer* b = vulkan_resolve_buffer(handle.id, "gpu_queue_buffer_read");
    if (!b) {
        return;
    }
    if (!b->readback) {
        QV_ERROR("gpu", GPU_MSG_QUEUE_BUFFER_READ_BUFFER_NOT_CREATED);
        return;
    }
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    if (!list) return;
    u32 former = b->state;
    // The buffer is borrowed for the copy and returned to its former state afterwards, so b->state
    // needs no update.
    if (former != GPU_STATE_COPY_SOURCE) vulkan_record_buffer_transition(list, b->buffer, former, GPU_STATE_COPY_SOURCE);
    // After a failed read-back recreation only the old, smaller buffer's worth is copied.
    u32 bytes = b->size < b->readback_size ? b->size : b->readback_size;
    record_copy(list, b->buffer, 0, b->readback, 0, bytes);
    if (former != GPU_STATE_COPY_SOURCE) vulkan_record_buffer_transition(list, b->buffer, GPU_STATE_COPY_SOURCE, former);
    // Makes the copied bytes visible to the CPU. Waiting for the fence alone does not make the
    // device's writes available to host reads; Vulkan asks for this dependency as well.
    VkBufferMemoryBarrier2 host = vulkan_buffer_barrier(b->readback, VK_PIPELINE_STAGE_2_COPY_BIT,
                                                        VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                                                        VK_ACCESS_2_HOST_READ_BIT);
    vulkan_record_dependency(list, nullptr, 0, &host, 1, nullptr, 0);
    // The value the next frame fence signal will carry. With last_signalled at 41 this stores 42,
    // and gpu_get_buffer_read refuses the data until the fence reaches 42.
    b->readback_ready = dev->last_signalled + 1;
}

b32 gpu_get_buffer_read(GpuBuffer handle, u32 offset, void* dst, u32 size) {
    GpuDeviceState* dev = g_gpu;
    VulkanBuffer* b = resolve(handle);
    if (!b || !b->readback) return 0;
    // Checks both sizes, because the read-back buffer stays smaller than the buffer when its
    // recreation failed during growth.
    if ((u64)offset + size > b->size || (u64)offset + size > b->readback_size) {
        QV_ERROR("gpu", GPU_MSG_GET_BUFFER_READ_OVERFLOW);
        return 0;
    }
    // Does not wait: it returns 0 and leaves dst untouched while no read is queued or the copy is
    // unfinished. Zero stands for no read queued.
    if (b->readback_ready == 0 || vulkan_fence_completed(dev->frame_fence) < b->readback_ready) return 0;
    memcpy(dst, b->readback_mapped + offset, size);
    return 1;
}

b32 gpu_read_buffer(GpuBuffer handle, u32 offset, void* dst, u32 size) {
    VulkanBuffer* b = vulkan_resolve_buffer(handle.id, "gpu_read_buffer", LOG_WARN);
    if (!b) {
        return 0;
    }
    if (!b->readback) {
        QV_ERROR("gpu", GPU_MSG_READ_BUFFER_BUFFER_NOT_CREATED_ALLOW);
        return 0;
    }
    // Fetches the result of an earlier read before queuing the next. In the other order the new
    // fence value would replace the old one and the fetch would find the copy unfinished. The data
    // returned is therefore from an earlier call, and the first call returns 0.
    b32 got = gpu_get_buffer_read(handle, offset, dst, size);
    gpu_queue_buffer_read(handle);
    return got;
}

// ---------------------------------------------------------------------------
// Destruction

void gpu_destroy_buffer(GpuBuffer handle) {
    // The handle stops resolving at once, while the GPU objects go through deferred release
    // because submitted frames may still use them.
    GpuDeviceState* dev = g_gpu;
    VulkanBuffer* b = vulkan_resolve_buffer(handle.id, "gpu_destroy_buffer", LOG_WARN);
    if (!b) {
        return;
    }
    b32 placeholder = b->reserve && b->reserve->region_count > 0;
    // Region-backed buffers are left out: their mapped pointer is the start of the reserved
    // address range, not a mapping of b->memory.
    if (b->mapped && !placeholder && b->memory) vkUnmapMemory(dev->device, b->memory);
    if (placeholder) gpu_memory_tracker_remove(b->reserve->tracker_entry);
    gpu_defer_release_object(vulkan_buffer_object(b->buffer, b->memory));
    gpu_defer_release_object(vulkan_buffer_object(b->readback, b->readback_memory));
    // The reserve is queued as an entry of its own, since it holds tile ranges or staging regions
    // that the GPU may still be using.
    if (b->reserve) {
        GpuReleaseEntry e = {};
        e.kind = GPU_RELEASE_BUFFER_RESERVE;
        e.memory = b->reserve;
        gpu_defer_release(&e);
    }
    // Comes last because b points into this table and is read by the lines above.
    handle_array_remove_as<VulkanBuffer>(&dev->tables[GPU_TABLE_BUFFERS], handle.id);
}

void gpu_release_buffer(GpuBuffer buffer) { gpu_destroy_buffer(buffer); }

void vulkan_buffer_drop(GpuBuffer handle) {
    GpuDeviceState* dev = g_gpu;
    VulkanBuffer* b = resolve(handle);
    if (!b) return;
    // Shorter than gpu_destroy_buffer: it hands on the main buffer and its memory, and does not
    // touch a reserve or a read-back buffer. An invalid handle is passed over without a message
    // from this function.
    if (b->mapped && b->memory) vkUnmapMemory(dev->device, b->memory);
    gpu_defer_release_object(vulkan_buffer_object(b->buffer, b->memory));
    handle_array_remove_as<VulkanBuffer>(&dev->tables[GPU_TABLE_BUFFERS], handle.id);
}

// ---------------------------------------------------------------------------
// The synchronous pair for owners of an upload context

b32 vulkan_buffer_create_default(VulkanMappedBuffer* out, VulkanUploadContext* context, const void* data, u64 size) {
    *out = {};
    // Creates and fills a device buffer before returning, through the caller's upload context
    // instead of the pending upload list. On failure everything created here is released and 0 is
    // returned.
    VkResult r = vulkan_committed_buffer_create(size, VULKAN_HEAP_DEFAULT, 0, out);
    if (r != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_BUFFER_CREATE_DEFAULT_VKCREATEBUFFER_FAILED_VKRESULT, (i32)r);
        return 0;
    }
    VulkanMappedBuffer staging;
    if (vulkan_committed_buffer_create(size, VULKAN_HEAP_UPLOAD, 0, &staging) != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_BUFFER_CREATE_DEFAULT_FAILED_CREATE_STAGING);
        vulkan_committed_buffer_release(out);
        return 0;
    }
    memcpy(staging.mapped, data, size);
    VkCommandBuffer list = vulkan_upload_context_begin(context);
    b32 ok = list != VK_NULL_HANDLE;
    if (ok) {
        record_copy(list, staging.buffer, 0, out->buffer, 0, size);
        vulkan_record_buffer_transition(list, out->buffer, GPU_STATE_COPY_DEST, GPU_STATE_GENERIC_READ);
        // Waits for the copy, which is what allows the staging buffer to be released directly
        // below instead of being deferred.
        ok = vulkan_upload_context_submit_wait(context);
    }
    vulkan_committed_buffer_release(&staging);
    // Covers both a list that could not be opened and a failed submit, so the caller does not have
    // to release out after a return of 0.
    if (!ok) vulkan_committed_buffer_release(out);
    return ok;
}

// The buffer is handed out as a raw mapped buffer without a table handle or tracked state, so the
// caller owns it and gives it back through vulkan_buffer_release.
b32 vulkan_buffer_create_upload(VulkanMappedBuffer* out, u64 size) {
    VkResult r = vulkan_committed_buffer_create(size, VULKAN_HEAP_UPLOAD, 0, out);
    if (r != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_BUFFER_CREATE_UPLOAD_VKCREATEBUFFER_FAILED_VKRESULT, (i32)r);
        return 0;
    }
    return 1;
}

// Releases at once, so the caller must know that the GPU has finished with the buffer.
void vulkan_buffer_release(VulkanMappedBuffer* buffer) { vulkan_committed_buffer_release(buffer); }
