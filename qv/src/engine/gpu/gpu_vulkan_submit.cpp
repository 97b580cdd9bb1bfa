// Submission batches, command-allocator recycling, deferred release, pending
// uploads and the synchronous upload context of the Vulkan back end.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

// Submits recorded command buffers and gives back what they used once a timeline semaphore shows
// that the GPU has passed them. Work is recorded into one open buffer batch and one open copy
// batch; submitting a batch signals the next value of its fence and queues its allocator, with a
// ring watermark, in the in-flight ring. Destroyed objects and descriptor slots wait in per-frame
// release lists, and staging memory waits in the pending upload lists. All of them share g_gpu,
// and the retire functions must run regularly for anything to be reused. A separate upload context
// submits and blocks until its work is done.
#define GPU_MSG_ACQUIRE_ALLOCATOR_VKCREATECOMMANDPOOL_FAILED "vulkan_acquire_allocator: vkCreateCommandPool failed"
#define GPU_MSG_UPLOAD_CONTEXT_INIT_VKCREATECOMMANDPOOL_FAILED "vulkan_upload_context_init: vkCreateCommandPool failed"
#define GPU_MSG_UPLOAD_CONTEXT_INIT_VKALLOCATECOMMANDBUFFERS_FAILED \
    "vulkan_upload_context_init: vkAllocateCommandBuffers failed"
#define GPU_MSG_UPLOAD_CONTEXT_INIT_VKCREATESEMAPHORE_FAILED "vulkan_upload_context_init: vkCreateSemaphore failed"
#define GPU_MSG_LIST_OUT_MEMORY_CAPACITY "gpu list '%': out of memory (capacity %)"
#define GPU_MSG_LIST_FULL_CAPACITY "gpu list '%' full (capacity %)"
#define GPU_MSG_OBJECT_RELEASE_OBJECT_TYPE_CANNOT_RELEASED "vulkan_object_release: object type % cannot be released"
#define GPU_MSG_RELEASE_NO_BUFFER_RESERVE_FREE_FUNCTION "gpu release: no buffer reserve free function"
#define GPU_MSG_RELEASE_NO_HEAP_FREE_FUNCTION "gpu release: no heap free function"
#define GPU_MSG_RELEASE_UNKNOWN_KIND "gpu release: unknown kind %"
#define GPU_MSG_DESCRIPTOR_POOL_EXHAUSTED_SLOT_LEAK "gpu descriptor pool exhausted (slot leak)"
#define GPU_MSG_VKQUEUESUBMIT2_UPLOAD_CONTEXT_FAILED "vkQueueSubmit2 (upload context) failed"
#define GPU_MSG_VKQUEUESUBMIT2_BUFFER_BATCH_FAILED "vkQueueSubmit2 (buffer batch) failed"
#define GPU_MSG_VKQUEUESUBMIT2_COPY_BATCH_FAILED "vkQueueSubmit2 (copy batch) failed"
#define GPU_MSG_UPLOAD_CONTEXT_WAIT_DEADLINE_EXCEEDED "upload context wait deadline exceeded"

// ---------------------------------------------------------------------------
// Lists

void gpu_list_init(GpuList* list, const char* name, u32 item_size, u32 initial_capacity, u32 max_capacity,
                   const Allocator* allocator) {
    // A max_capacity of 0 means no limit; otherwise the initial capacity is clamped to it, so
    // asking for 64 with a maximum of 16 allocates 16 items. An initial capacity of 0 allocates
    // nothing and leaves the first allocation to gpu_list_push. The allocator struct is copied, so
    // the caller's copy need not outlive the call.
    memset(list, 0, sizeof(*list));
    list->item_size = item_size;
    list->max_capacity = max_capacity;
    list->name = name;
    list->allocator = *allocator;
    u32 capacity = initial_capacity;
    if (max_capacity && capacity > max_capacity) capacity = max_capacity;
    if (capacity) {
        list->items = (u8*)list->allocator.alloc(list->allocator.user, (u64)item_size * capacity, 16, 1);
        QV_ASSERT_MSG(list->items, GPU_MSG_LIST_OUT_MEMORY_CAPACITY, name, capacity);
        list->capacity = capacity;
    }
}

// Returns a zeroed slot for the caller to fill. Growth may move the storage, so a pointer from an
// earlier push or from gpu_list_items must not be used after another push to the same list.
void* gpu_list_push(GpuList* list) {
    if (list->count == list->capacity) {
        // Capacity doubles from 8 and is cut to max_capacity. With a maximum of 12 it goes 8, then
        // 12; the next push on the full list computes 12 again, which is not larger, and the
        // assert below reports the list as full.
        u64 wanted = list->capacity ? (u64)list->capacity * 2 : 8;
        if (wanted > 0xFFFFFFFFull) wanted = 0xFFFFFFFFull;
        if (list->max_capacity && wanted > list->max_capacity) wanted = list->max_capacity;
        QV_ASSERT_MSG(wanted > list->capacity, GPU_MSG_LIST_FULL_CAPACITY, list->name, list->capacity);
        list->items =
            (u8*)list->allocator.realloc(list->allocator.user, list->items, (u64)list->item_size * wanted, 1);
        QV_ASSERT_MSG(list->items, GPU_MSG_LIST_OUT_MEMORY_CAPACITY, list->name, (u32)wanted);
        list->capacity = (u32)wanted;
    }
    u8* item = list->items + (u64)list->item_size * list->count++;
    memset(item, 0, list->item_size);
    return item;
}

// Constant-time removal that does not keep order: removing index 1 from A B C D leaves A D C. A
// loop that removes while walking must look at index i again, because the former last item now
// sits there.
void gpu_list_remove_swap(GpuList* list, u32 i) {
    QV_ASSERT(i < list->count);
    u32 last = --list->count;
    if (i != last) memcpy(list->items + (u64)list->item_size * i, list->items + (u64)list->item_size * last, list->item_size);
}

// ---------------------------------------------------------------------------
// Objects

void vulkan_object_release(const VulkanObject* o) {
    GpuDeviceState* dev = g_gpu;
    // Destroys at once, with no fence check, so the GPU must be done with the object; anything
    // that may still be in use goes through gpu_defer_release_object instead. Without a device the
    // call does nothing, so objects have to be released before g_gpu is cleared.
    if (!dev) return;
    VkDevice d = dev->device;
    if (o->handle) {
        switch (o->type) {
            case VK_OBJECT_TYPE_BUFFER: vkDestroyBuffer(d, (VkBuffer)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_IMAGE: vkDestroyImage(d, (VkImage)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_IMAGE_VIEW: vkDestroyImageView(d, (VkImageView)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_BUFFER_VIEW: vkDestroyBufferView(d, (VkBufferView)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_SAMPLER: vkDestroySampler(d, (VkSampler)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_PIPELINE: vkDestroyPipeline(d, (VkPipeline)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_PIPELINE_LAYOUT: vkDestroyPipelineLayout(d, (VkPipelineLayout)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT:
                vkDestroyDescriptorSetLayout(d, (VkDescriptorSetLayout)o->handle, nullptr);
                break;
            case VK_OBJECT_TYPE_DESCRIPTOR_POOL: vkDestroyDescriptorPool(d, (VkDescriptorPool)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_QUERY_POOL: vkDestroyQueryPool(d, (VkQueryPool)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_COMMAND_POOL: vkDestroyCommandPool(d, (VkCommandPool)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_SEMAPHORE: vkDestroySemaphore(d, (VkSemaphore)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_SHADER_MODULE: vkDestroyShaderModule(d, (VkShaderModule)o->handle, nullptr); break;
            case VK_OBJECT_TYPE_DEVICE_MEMORY: vkFreeMemory(d, (VkDeviceMemory)o->handle, nullptr); break;
            default: QV_ASSERT_MSG(0, GPU_MSG_OBJECT_RELEASE_OBJECT_TYPE_CANNOT_RELEASED, (u32)o->type);
        }
    }
    // Freed after the switch so that the buffer or image bound to this memory is gone first. An
    // object with memory but no handle comes straight here.
    if (o->memory) vkFreeMemory(d, o->memory, nullptr);
}

// Memory alone counts as present, so an object that has lost or never had a handle still gets its
// memory freed.
static b32 object_present(const VulkanObject* o) { return o->handle != 0 || o->memory != VK_NULL_HANDLE; }

// ---------------------------------------------------------------------------
// Fences

u64 vulkan_fence_completed(VkSemaphore fence) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !fence) return 0;
    u64 value = 0;
    VkResult r = vkGetSemaphoreCounterValue(dev->device, fence, &value);
    if (r != VK_SUCCESS) {
        vulkan_note_result(r);
        return 0;
    }
    return value;
}

void vulkan_wait_fence_unbounded(VkSemaphore fence, u64 value) {
    GpuDeviceState* dev = g_gpu;
    // Value 0 counts as already reached. The device_lost test matters because the wait below has
    // no timeout, and a lost device might never signal the value.
    if (!dev || !fence || value == 0 || dev->device_lost) return;
    VkSemaphoreWaitInfo wi = {};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &fence;
    wi.pValues = &value;
    VkResult r = vkWaitSemaphores(dev->device, &wi, UINT64_MAX);
    if (r != VK_SUCCESS) vulkan_note_result(r);
}

// ---------------------------------------------------------------------------
// Command allocators

static GpuList* allocator_pool(u32 type) {
    // Every type other than GPU_LIST_COPY shares the direct pool. The caller must pass the same
    // type on acquire and release, since a command pool is tied to one queue family.
    return type == GPU_LIST_COPY ? &g_gpu->copy_allocator_pool : &g_gpu->direct_allocator_pool;
}

// Hands out a command pool with its single command buffer, recycled if possible and newly created
// otherwise. On failure it returns 0 and leaves *out zeroed, so nothing has to be released.
b32 vulkan_acquire_allocator(u32 type, VulkanCommandAllocator* out) {
    GpuDeviceState* dev = g_gpu;
    *out = {};
    GpuList* pool = allocator_pool(type);
    if (pool->count) {
        *out = gpu_list_items<VulkanCommandAllocator>(pool)[--pool->count];
        // Resetting the pool returns its command buffer to the initial state, ready for recording.
        // Vulkan forbids this while the buffer is pending, so an allocator may enter the free list
        // only after its submission has finished or failed.
        vkResetCommandPool(dev->device, out->pool, 0);
        return 1;
    }
    VkCommandPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The flag that permits resetting single command buffers is not set, so recycling has to reset
    // the whole pool.
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = type == GPU_LIST_COPY ? dev->copy_family : dev->direct_family;
    VulkanCommandAllocator a = {};
    VkResult r = vkCreateCommandPool(dev->device, &pi, nullptr, &a.pool);
    if (r == VK_SUCCESS) {
        VkCommandBufferAllocateInfo ci = {};
        ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ci.commandPool = a.pool;
        ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ci.commandBufferCount = 1;
        r = vkAllocateCommandBuffers(dev->device, &ci, &a.list);
        // Without its command buffer the pool is useless, so it is destroyed here before the
        // shared failure path returns 0.
        if (r != VK_SUCCESS) vkDestroyCommandPool(dev->device, a.pool, nullptr);
    }
    if (r != VK_SUCCESS) {
        vulkan_note_result(r);
        QV_ERROR("gpu", GPU_MSG_ACQUIRE_ALLOCATOR_VKCREATECOMMANDPOOL_FAILED);
        return 0;
    }
    *out = a;
    return 1;
}

void vulkan_release_allocator(u32 type, VulkanCommandAllocator allocator) {
    if (!allocator.pool) return;
    GpuList* pool = allocator_pool(type);
    if (pool->count < GPU_ALLOCATOR_POOL_CAPACITY) {
        *(VulkanCommandAllocator*)gpu_list_push(pool) = allocator;
    } else {
        // Beyond the pool's limit the allocator is destroyed. This also frees its command buffer,
        // so no separate free is needed.
        vkDestroyCommandPool(g_gpu->device, allocator.pool, nullptr);
    }
}

// The entry must be the one at inflight_head, because the head moves on by one whichever entry is
// passed in.
static void release_inflight(GpuInflightEntry* e) {
    GpuDeviceState* dev = g_gpu;
    // Only ever moves forward: with the ring reclaimed up to 500, an entry carrying watermark 300
    // changes nothing.
    if (e->ring_watermark > dev->upload_ring.reclaimed_position) dev->upload_ring.reclaimed_position = e->ring_watermark;
    vulkan_release_allocator(e->type, e->allocator);
    if (object_present(&e->extra)) vulkan_object_release(&e->extra);
    dev->inflight_head = (dev->inflight_head + 1) % GPU_INFLIGHT_CAPACITY;
    dev->inflight_count--;
}

void vulkan_retire_allocators() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    // Completed values are read once per fence: entries of one fence complete in order.
    u64 frame_done = vulkan_fence_completed(dev->frame_fence);
    u64 copy_done = vulkan_fence_completed(dev->copy_fence);
    while (dev->inflight_count) {
        GpuInflightEntry* e = &dev->inflight[dev->inflight_head];
        u64 done = e->fence == dev->frame_fence ? frame_done
                   : e->fence == dev->copy_fence ? copy_done
                                                 : vulkan_fence_completed(e->fence);
        // Stops at the first unfinished entry even if later ones are done, which keeps ring space
        // in submission order. Say a buffer batch still reads from position 100 and a later copy
        // batch carries watermark 500: retiring the copy batch first would hand out bytes the
        // buffer batch is still reading.
        if (done < e->value) break;
        release_inflight(e);
    }
}

void vulkan_track_allocator(const GpuInflightEntry* entry) {
    GpuDeviceState* dev = g_gpu;
    if (dev->inflight_count == GPU_INFLIGHT_CAPACITY) {
        GpuInflightEntry* oldest = &dev->inflight[dev->inflight_head];
        // A full ring makes the caller block until its oldest submission finishes, so a slot is
        // free before the new entry is written.
        if (vulkan_fence_completed(oldest->fence) < oldest->value) vulkan_wait_fence_unbounded(oldest->fence, oldest->value);
        vulkan_retire_allocators();
        // A lost device never completes the oldest; drop it rather than overwrite it.
        if (dev->inflight_count == GPU_INFLIGHT_CAPACITY) release_inflight(&dev->inflight[dev->inflight_head]);
    }
    // The write slot wraps around: with a capacity of 4, head 3 and count 2, the entry goes to (3
    // + 2) % 4 = 1.
    dev->inflight[(dev->inflight_head + dev->inflight_count) % GPU_INFLIGHT_CAPACITY] = *entry;
    dev->inflight_count++;
}

// ---------------------------------------------------------------------------
// Batches

static VkCommandBuffer batch_begin(GpuBatch* batch, u32 type) {
    if (!g_gpu) return VK_NULL_HANDLE;
    // The first begin after a submit acquires an allocator and starts recording; further calls
    // return the same command buffer, so work from several callers gathers in one submission. If
    // no allocator is available the batch stays closed and the caller gets a null command buffer.
    if (!batch->open) {
        if (!vulkan_acquire_allocator(type, &batch->allocator)) return VK_NULL_HANDLE;
        VkCommandBufferBeginInfo bi = {};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(batch->allocator.list, &bi);
        batch->open = 1;
        batch->bytes_used = 0;
    }
    return batch->allocator.list;
}

VkCommandBuffer vulkan_buffer_batch_begin() { return batch_begin(&g_gpu->buffer_batch, GPU_LIST_DIRECT); }

VkCommandBuffer vulkan_copy_batch_begin() { return batch_begin(&g_gpu->copy_batch, GPU_LIST_COPY); }

// The oldest upload-ring position still needed once `self` is submitted: the other batch's first
// position and every begun-but-not-ended upload keep theirs.
static u64 ring_watermark(const GpuBatch* other) {
    GpuDeviceState* dev = g_gpu;
    // Starts from the write position, meaning everything written so far, and lowers it to the
    // earliest position still needed. With a write position of 900, pending uploads at 600 and 750
    // and the other batch starting at 400, the result is 400.
    u64 w = dev->upload_ring.write_position;
    const u64* positions = gpu_list_items<u64>(&dev->pending_ring_positions);
    for (u32 i = 0; i < dev->pending_ring_positions.count; ++i) {
        if (positions[i] < w) w = positions[i];
    }
    if (other->has_ring_position && other->first_ring_position < w) w = other->first_ring_position;
    return w;
}

VkSemaphoreSubmitInfo vulkan_semaphore_point(VkSemaphore semaphore, u64 value) {
    VkSemaphoreSubmitInfo si = {};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
    si.semaphore = semaphore;
    si.value = value;
    // Covers all stages: a wait holds back the entire submission, and a signal fires after all of
    // its commands.
    si.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    return si;
}

VkResult vulkan_submit(VkQueue queue, VkCommandBuffer list, const VkSemaphoreSubmitInfo* waits, u32 wait_count,
                       const VkSemaphoreSubmitInfo* signals, u32 signal_count) {
    VkCommandBufferSubmitInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
    ci.commandBuffer = list;
    VkSubmitInfo2 submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
    submit.waitSemaphoreInfoCount = wait_count;
    submit.pWaitSemaphoreInfos = waits;
    // A null list gives a submission without command buffers, which can still wait on and signal
    // semaphores.
    submit.commandBufferInfoCount = list ? 1 : 0;
    submit.pCommandBufferInfos = &ci;
    submit.signalSemaphoreInfoCount = signal_count;
    submit.pSignalSemaphoreInfos = signals;
    // No VkFence is passed, so completion can be seen only through the semaphores in signals.
    return vkQueueSubmit2(queue, 1, &submit, VK_NULL_HANDLE);
}

VkResult vulkan_submit_list(VkQueue queue, VkCommandBuffer list, VkSemaphore fence, u64 value) {
    VkSemaphoreSubmitInfo signal = vulkan_semaphore_point(fence, value);
    return vulkan_submit(queue, list, nullptr, 0, &signal, 1);
}

static void batch_submit(GpuBatch* batch, const GpuBatch* other, VkQueue queue, VkSemaphore fence, u64* last_value,
                         u32 type, const VulkanObject* extra, const char* step) {
    VkResult r = vkEndCommandBuffer(batch->allocator.list);
    // Aims at last_value + 1 but leaves last_value alone until the submit succeeds. If it fails,
    // the next batch uses the same number, and nobody waits on a value that was never submitted.
    if (r == VK_SUCCESS) r = vulkan_submit_list(queue, batch->allocator.list, fence, *last_value + 1);
    // From here on this batch no longer lowers the watermark computed for the other batch; its
    // ring space is protected by its place in the in-flight order instead.
    batch->has_ring_position = 0;
    if (r != VK_SUCCESS) {
        // Nothing reached the GPU: the allocator and the object can go at once.
        vulkan_log_failure(step, r);
        vulkan_release_allocator(type, batch->allocator);
        if (extra && object_present(extra)) vulkan_object_release(extra);
    } else {
        *last_value += 1;
        GpuInflightEntry e = {};
        e.fence = fence;
        e.value = *last_value;
        e.ring_watermark = ring_watermark(other);
        e.allocator = batch->allocator;
        e.type = type;
        // The object now belongs to the in-flight entry and is destroyed when that entry retires,
        // so the caller must not release it as well.
        if (extra) e.extra = *extra;
        vulkan_track_allocator(&e);
    }
    // Done on success and failure alike: the allocator now belongs to the in-flight ring or has
    // been released, and the next begin must acquire another.
    batch->open = 0;
    batch->allocator = {};
    batch->bytes_used = 0;
}

void vulkan_buffer_batch_submit(const VulkanObject* extra) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->buffer_batch.open) return;
    batch_submit(&dev->buffer_batch, &dev->copy_batch, dev->direct_queue, dev->frame_fence, &dev->last_signalled,
                 GPU_LIST_DIRECT, extra, GPU_MSG_VKQUEUESUBMIT2_BUFFER_BATCH_FAILED);
}

void vulkan_copy_batch_submit() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->copy_batch.open) return;
    batch_submit(&dev->copy_batch, &dev->buffer_batch, dev->copy_queue, dev->copy_fence, &dev->copy_fence_last,
                 GPU_LIST_COPY, nullptr, GPU_MSG_VKQUEUESUBMIT2_COPY_BATCH_FAILED);
}

void vulkan_flush_batches() {
    vulkan_copy_batch_submit();
    vulkan_buffer_batch_submit(nullptr);
}

// The value the next successful copy submission will signal, or 0 without a device. It stays the
// same until that submission happens.
u64 vulkan_next_copy_value() { return g_gpu ? g_gpu->copy_fence_last + 1 : 0; }

// ---------------------------------------------------------------------------
// Deferred release

GpuReleaseEntry gpu_release_slot(u32 kind, u32 slot) {
    GpuReleaseEntry e = {};
    e.kind = kind;
    e.slot = slot;
    return e;
}

GpuReleaseEntry gpu_release_object(VulkanObject object) {
    GpuReleaseEntry e = {};
    e.kind = GPU_RELEASE_OBJECT;
    e.object = object;
    return e;
}

void gpu_defer_release(GpuReleaseEntry* entry) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    // Decides which frame fence value must pass before the entry is processed. Inside a frame,
    // commands not yet submitted may use the resource, so with last_signalled at 41 the entry
    // waits for 42.
    if (dev->in_frame) {
        entry->fence_value = dev->last_signalled + 1;
    } else {
        // Outside a frame only the open buffer batch can hold unsubmitted direct commands.
        // Submitting it first makes last_signalled cover them: 41 becomes 42 if a batch was open
        // and stays 41 if not.
        vulkan_buffer_batch_submit(nullptr);
        entry->fence_value = dev->last_signalled;
    }
    *(GpuReleaseEntry*)gpu_list_push(&dev->frame_releases[dev->frame_slot]) = *entry;
}

void gpu_defer_release_object(VulkanObject object) {
    if (!object_present(&object)) return;
    GpuReleaseEntry e = gpu_release_object(object);
    gpu_defer_release(&e);
}

static void process_release(GpuDeviceState* dev, const GpuReleaseEntry* e) {
    switch (e->kind) {
        case GPU_RELEASE_OBJECT:
            // The tracker is keyed by handle, and the driver may reuse a handle value once the
            // object is destroyed, so the entry is removed first.
            if (e->object.handle) gpu_memory_tracker_remove_resource((void*)e->object.handle);
            vulkan_object_release(&e->object);
            break;
        case GPU_RELEASE_BUFFER_RESERVE:
            QV_ASSERT_MSG(gpu_vulkan_hooks.buffer_reserve_free, GPU_MSG_RELEASE_NO_BUFFER_RESERVE_FREE_FUNCTION);
            gpu_vulkan_hooks.buffer_reserve_free(gpu_vulkan_hooks.user, e->memory);
            break;
        case GPU_RELEASE_TEXTURE_SLOT: gpu_slot_pool_give(&dev->texture_pool, e->slot); break;
        case GPU_RELEASE_STORAGE_SLOT: gpu_slot_pool_give(&dev->storage_pool, e->slot); break;
        case GPU_RELEASE_RTV_SLOT: gpu_slot_pool_give(&dev->rtv_pool, e->slot); break;
        case GPU_RELEASE_DSV_SLOT: gpu_slot_pool_give(&dev->dsv_pool, e->slot); break;
        case GPU_RELEASE_HEAP_ALLOCATION:
            // Group 0 is committed memory: nothing to free.
            if (e->heap_group != 0) {
                QV_ASSERT_MSG(gpu_vulkan_hooks.heap_free, GPU_MSG_RELEASE_NO_HEAP_FREE_FUNCTION);
                gpu_vulkan_hooks.heap_free(gpu_vulkan_hooks.user, e->heap_group, e->heap_index, e->allocation);
            }
            break;
        default: QV_ASSERT_MSG(0, GPU_MSG_RELEASE_UNKNOWN_KIND, e->kind);
    }
}

void vulkan_retire_frame_releases(u32 slot) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    u64 completed = vulkan_fence_completed(dev->frame_fence);
    GpuList* list = &dev->frame_releases[slot];
    GpuReleaseEntry* items = gpu_list_items<GpuReleaseEntry>(list);
    u32 kept = 0;
    for (u32 i = 0; i < list->count; ++i) {
        // Processes the finished entries and packs the rest to the front in their old order. With
        // 10 completed, fence values 9, 12, 10, 11 leave 12, 11 and a count of 2.
        if (items[i].fence_value > completed) {
            if (kept != i) items[kept] = items[i];
            kept++;
        } else {
            // Works on a copy of the entry, not on its place in the list.
            GpuReleaseEntry e = items[i];
            process_release(dev, &e);
        }
    }
    list->count = kept;
}

static void retire_releases(b32 keep_current) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    // Blocks on all frame-fence work submitted so far. Entries stamped last_signalled + 1 still
    // fail the fence test afterwards and stay queued.
    vulkan_wait_fence(dev->last_signalled);
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
        if (keep_current && i == dev->frame_slot) continue;
        vulkan_retire_frame_releases(i);
    }
}

// Inside a frame the current slot is skipped, since commands still being recorded may refer to
// what was released into it.
void vulkan_reclaim_releases() { retire_releases(g_gpu && g_gpu->in_frame); }

void vulkan_retire_all_releases() { retire_releases(0); }

// Freed slots return to their pool only through the release lists, so an empty pool may just have
// slots waiting there. The fallback waits for the GPU, reclaims them and tries once more. Slots
// released during the current frame do not come back this way, so a frame that uses up the whole
// pool hits the assert.
u32 vulkan_take_descriptor_slot(GpuSlotPool* pool) {
    u32 slot = gpu_slot_pool_take(pool);
    if (slot != GPU_SLOT_NONE) return slot;
    vulkan_reclaim_releases();
    slot = gpu_slot_pool_take(pool);
    QV_ASSERT_MSG(slot != GPU_SLOT_NONE, GPU_MSG_DESCRIPTOR_POOL_EXHAUSTED_SLOT_LEAK);
    return slot;
}

// ---------------------------------------------------------------------------
// Pending uploads

static void retire_upload(GpuDeviceState* dev, const GpuPendingUpload* u) {
    // The caller has checked that the copy is complete, and only the copy reads the staging
    // object, so it can go without waiting for the frame fence. What happens next depends on the
    // texture: a destroyed one has its image in placed, which is deferred, while a live one is
    // queued in landed_uploads for its barrier.
    vulkan_object_release(&u->staging);
    if (object_present(&u->placed)) {
        // A texture destroyed while its copies ran: frames that moved it to shader read may still
        // be executing, so its image and heap blocks wait for the frame fence as well.
        gpu_defer_release_object(u->placed);
        if (u->heap_group != 0) {
            // Queued after the image. Release lists are processed in order, so the image is
            // destroyed before its heap blocks become available to others.
            GpuReleaseEntry e = {};
            e.kind = GPU_RELEASE_HEAP_ALLOCATION;
            e.heap_group = u->heap_group;
            e.heap_index = u->heap_index;
            e.allocation = u->allocation;
            gpu_defer_release(&e);
        }
    } else if (gpu_handle_generation(u->texture) != 0) {
        *(u64*)gpu_list_push(&dev->landed_uploads) = u->texture;
    }
}

void vulkan_retire_pending_uploads() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuList* list = &dev->pending_uploads;
    // Back-pressure: does nothing until the list exceeds the limit, then blocks on the copy value
    // of the first entry and retires all uploads that are finished by then, repeating until the
    // list fits.
    while (list->count > GPU_LANDED_SOFT_LIMIT) {
        u64 first = gpu_list_items<GpuPendingUpload>(list)[0].copy_value;
        // The copy may still sit in the open batch. With copy_fence_last at 7 and first at 8,
        // value 8 has not been submitted, and the unbounded wait below would never return.
        if (dev->copy_fence_last < first) vulkan_copy_batch_submit();
        if (vulkan_fence_completed(dev->copy_fence) < first) vulkan_wait_fence_unbounded(dev->copy_fence, first);
        u64 done = vulkan_fence_completed(dev->copy_fence);
        u32 before = list->count;
        for (u32 i = 0; i < list->count;) {
            GpuPendingUpload u = gpu_list_items<GpuPendingUpload>(list)[i];
            if (u.copy_value <= done) {
                retire_upload(dev, &u);
                gpu_list_remove_swap(list, i);
            } else {
                i++;
            }
        }
        // A lost device completes nothing; the list then stays full rather than spinning.
        if (list->count == before) break;
    }
}

void vulkan_retire_copy_uploads(u64 copy_completed) {
    GpuDeviceState* dev = g_gpu;
    GpuList* list = &dev->pending_uploads;
    for (u32 i = 0; i < list->count;) {
        GpuPendingUpload u = gpu_list_items<GpuPendingUpload>(list)[i];
        // Finished uploads also stay pending while landed_uploads is over its limit, so they are
        // picked up on a later call.
        if (u.copy_value > copy_completed || dev->landed_uploads.count > GPU_LANDED_SOFT_LIMIT) {
            i++;
            continue;
        }
        retire_upload(dev, &u);
        gpu_list_remove_swap(list, i);
    }

    auto landed = gpu_vulkan_hooks.texture_upload_landed;
    GpuList* handles = &dev->landed_uploads;
    // A landed_per_frame of 0, or one at or above the staging capacity, falls back to the full
    // capacity, so the index into barrier_staging stays in range.
    u32 cap = dev->landed_per_frame && dev->landed_per_frame < GPU_BARRIER_STAGING_CAPACITY ? dev->landed_per_frame
                                                                                            : GPU_BARRIER_STAGING_CAPACITY;
    while (handles->count && dev->barrier_staging_count < cap) {
        // Takes the newest handle first and drops it even if the hook returns 0; the staging slot
        // is then reused for the next one. With no hook installed the loop just empties the list.
        u64 texture = gpu_list_items<u64>(handles)[--handles->count];
        if (landed && landed(gpu_vulkan_hooks.user, texture, copy_completed, 0,
                             &dev->barrier_staging[dev->barrier_staging_count]))
            dev->barrier_staging_count++;
    }
    if (!landed) return;
    for (u32 i = 0; i < list->count && dev->barrier_staging_count < cap; ++i) {
        const GpuPendingUpload* u = &gpu_list_items<GpuPendingUpload>(list)[i];
        // Second pass, over uploads still pending, with the hook's fourth argument set to 1
        // instead of 0. Destroyed textures, whose image is in placed, and handles of generation 0
        // have nothing to transition. The entries stay in the list, so their staging objects live
        // on.
        if (object_present(&u->placed) || gpu_handle_generation(u->texture) == 0) continue;
        if (landed(gpu_vulkan_hooks.user, u->texture, copy_completed, 1, &dev->barrier_staging[dev->barrier_staging_count]))
            dev->barrier_staging_count++;
    }
}

void vulkan_retire_graphics_uploads() {
    GpuDeviceState* dev = g_gpu;
    GpuList* list = &dev->pending_graphics_uploads;
    // These uploads are stamped with values of the upload context's fence, not the frame or copy
    // fence, so comparing them with either of those would free objects at the wrong time.
    u64 done = vulkan_fence_completed(dev->upload_context.fence);
    for (u32 i = 0; i < list->count;) {
        GpuPendingGraphicsUpload u = gpu_list_items<GpuPendingGraphicsUpload>(list)[i];
        if (u.fence_value > done) {
            i++;
            continue;
        }
        if (object_present(&u.object)) vulkan_object_release(&u.object);
        vulkan_release_allocator(GPU_LIST_DIRECT, u.allocator);
        // The index stays put because the last entry has just been moved into this position.
        gpu_list_remove_swap(list, i);
    }
}

// ---------------------------------------------------------------------------
// Synchronous upload context

b32 vulkan_upload_context_init(VulkanUploadContext* context, VkDevice device, VkQueue queue, u32 family) {
    context->device = device;
    context->queue = queue;
    // Counts the values submitted on this context's own timeline. If a later step fails, the list
    // or fence is left null, and vulkan_upload_context_begin refuses to record.
    context->last_fence_value = 0;
    VkCommandPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = family;
    if (vkCreateCommandPool(device, &pi, nullptr, &context->allocator.pool) != VK_SUCCESS) {
        context->allocator.pool = VK_NULL_HANDLE;
        QV_ERROR("gpu", GPU_MSG_UPLOAD_CONTEXT_INIT_VKCREATECOMMANDPOOL_FAILED);
        return 0;
    }
    VkCommandBufferAllocateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ci.commandPool = context->allocator.pool;
    ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ci.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &ci, &context->allocator.list) != VK_SUCCESS) {
        context->allocator.list = VK_NULL_HANDLE;
        QV_ERROR("gpu", GPU_MSG_UPLOAD_CONTEXT_INIT_VKALLOCATECOMMANDBUFFERS_FAILED);
        return 0;
    }
    if (vulkan_timeline_create(device, &context->fence) != VK_SUCCESS) {
        context->fence = VK_NULL_HANDLE;
        QV_ERROR("gpu", GPU_MSG_UPLOAD_CONTEXT_INIT_VKCREATESEMAPHORE_FAILED);
        return 0;
    }
    return 1;
}

VkCommandBuffer vulkan_upload_context_begin(VulkanUploadContext* context) {
    if (!context->allocator.list || !context->fence) return VK_NULL_HANDLE;
    // The context owns one allocator and reuses it every time, so the previous submission must
    // have finished. vulkan_upload_context_submit_wait provides for that by blocking before it
    // returns success.
    vkResetCommandPool(context->device, context->allocator.pool, 0);
    VkCommandBufferBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(context->allocator.list, &bi) != VK_SUCCESS) return VK_NULL_HANDLE;
    return context->allocator.list;
}

b32 vulkan_upload_context_submit_wait(VulkanUploadContext* context) {
    GpuDeviceState* dev = g_gpu;
    VkResult r = vkEndCommandBuffer(context->allocator.list);
    if (r == VK_SUCCESS) r = vulkan_submit_list(context->queue, context->allocator.list, context->fence, context->last_fence_value + 1);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKQUEUESUBMIT2_UPLOAD_CONTEXT_FAILED, r);
        return 0;
    }
    // Advanced only after a successful submit, so a failed one leaves its value free for the next
    // attempt.
    context->last_fence_value += 1;
    u64 value = context->last_fence_value;
    // A missing device state or a deadline of 0 selects the default timeout.
    u32 ms = dev && dev->wait_deadline_ms ? dev->wait_deadline_ms : GPU_DEFAULT_WAIT_TIMEOUT_MS;
    VkSemaphoreWaitInfo wi = {};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &context->fence;
    wi.pValues = &value;
    // Vulkan takes nanoseconds. The cast comes before the multiplication because 5000 ms is
    // already 5,000,000,000 ns, more than 32 bits can hold.
    r = vkWaitSemaphores(context->device, &wi, (u64)ms * 1000000ull);
    if (r != VK_SUCCESS) {
        vulkan_note_result(r);
        u64 completed = 0;
        // Read only for the error message, through the context's own device, so it works without
        // g_gpu.
        vkGetSemaphoreCounterValue(context->device, context->fence, &completed);
        QV_ERROR("gpu", GPU_MSG_WAIT_DEADLINE, ms, value, completed);
        // A timeout is handled as a lost device: the command buffer may still be running, so the
        // context cannot simply carry on.
        vulkan_mark_device_lost(GPU_MSG_UPLOAD_CONTEXT_WAIT_DEADLINE_EXCEEDED);
        return 0;
    }
    return 1;
}
