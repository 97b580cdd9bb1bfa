// Device start-up and shutdown of the Vulkan back end, the adapter
// description, the debug-layer message queue and the memory helpers.
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_vmem.h"

// The templates below use % as a placeholder, and the arguments of the log or assert call fill the
// placeholders in order, so changing their number or order means changing the call sites too.
// Those without a % are mostly step names, which vulkan_log_failure inserts into this template
// beside the numeric result.
#define GPU_MSG_VULKAN_FAILURE "Vulkan: % (VkResult: %)"
#define GPU_MSG_VULKAN_DEBUG_MESSAGE "Vulkan: %"
#define GPU_MSG_ADAPTER "Vulkan: adapter %"
#define GPU_MSG_GPU_BASED_VALIDATION_ENABLED "Vulkan: GPU-based validation enabled"
#define GPU_MSG_QV_GPU_VALIDATE_SET_BUT_VK "Vulkan: QV_GPU_VALIDATE set but VK_EXT_validation_features unavailable"
#define GPU_MSG_NO_HIGH_PERFORMANCE_ADAPTER_USING_DEFAULT "Vulkan: no high-performance adapter, using default"
#define GPU_MSG_TILED_RESOURCES_TIER_GROWABLE_GPU_BUFFERS \
    "vulkan: tiled resources tier % (growable gpu buffers: %), existing heaps: %"
#define GPU_MSG_UNIFORM_CHAIN_PER_FRAME_START "Vulkan: uniform chain % per frame to start"
#define GPU_MSG_DYNAMIC_BUFFER_ARENA_BYTES_PER_FRAME "Vulkan: Dynamic buffer arena % bytes (% per frame)"
#define GPU_MSG_STAGING_ARENA_BYTES_PER_FRAME "Vulkan: Staging arena % bytes (% per frame)"
#define GPU_MSG_TIMESTAMP_QUERIES_INITIALIZED_FREQ_HZ "Vulkan: Timestamp queries initialized (freq=% Hz)"
#define GPU_MSG_INIT_ARENA_COULD_NOT_CREATED "gpu_init: arena '%' could not be created"
#define GPU_MSG_INIT_CALLED_TWICE "gpu_init: called twice"
#define GPU_MSG_INIT_DEVICE_STATE_ALLOCATION_FAILED "gpu_init: device state allocation failed"
#define GPU_MSG_SHUTDOWN_TABLE_HOLDS_OBJECTS_BUT_HAS "gpu_shutdown: table % holds objects but has no destroy function"
#define GPU_MSG_SHUTDOWN_DESTROYING_OBJECT_TABLE_DID_NOT \
    "gpu_shutdown: destroying an object of table % did not remove it"
#define GPU_MSG_VKCREATEINSTANCE_FAILED "vkCreateInstance failed"
#define GPU_MSG_VKCREATEDEVICE_FAILED "vkCreateDevice failed"
#define GPU_MSG_VKCREATESEMAPHORE_FAILED "vkCreateSemaphore failed"
#define GPU_MSG_VKCREATECOMMANDPOOL_FAILED "vkCreateCommandPool failed"
#define GPU_MSG_VKALLOCATECOMMANDBUFFERS_FAILED "vkAllocateCommandBuffers failed"
#define GPU_MSG_VKCREATESEMAPHORE_COPY_FAILED "vkCreateSemaphore (copy) failed"
#define GPU_MSG_TIMESTAMP_QUERIES_UNSUPPORTED "timestamp queries unsupported"
#define GPU_MSG_VKCREATEQUERYPOOL_TIMESTAMP_FAILED "vkCreateQueryPool (timestamp) failed"
#define GPU_MSG_VKCREATEQUERYPOOL_FRAME_TIMER_FAILED "vkCreateQueryPool (frame timer) failed"
#define GPU_MSG_MAP_TIMESTAMP_READBACK_FAILED "vkMapMemory timestamp readback buffer failed"
#define GPU_MSG_CREATE_TIMESTAMP_READBACK_FAILED "vkCreateBuffer (timestamp readback) failed"
#define GPU_MSG_MAP_FRAME_TIMER_READBACK_FAILED "vkMapMemory frame timer readback buffer failed"
#define GPU_MSG_CREATE_FRAME_TIMER_READBACK_FAILED "vkCreateBuffer (frame timer readback) failed"
#define GPU_MSG_CREATE_DYNAMIC_ARENA "vkCreateBuffer dynamic arena"
#define GPU_MSG_MAP_DYNAMIC_ARENA "vkMapMemory dynamic arena"
#define GPU_MSG_CREATE_STAGING_ARENA "vkCreateBuffer staging arena"
#define GPU_MSG_MAP_STAGING_ARENA "vkMapMemory staging arena"
#define GPU_MSG_CREATE_SURFACE_FAILED "SDL_Vulkan_CreateSurface failed"

// Set by gpu_init before the instance or the device exists, because the helpers here reach the
// state through it and not through a parameter. A non-null pointer therefore does not prove that
// there is a VkDevice yet. It goes back to null when start-up fails.
GpuDeviceState* g_gpu = nullptr;
// Filled by gpu_vulkan_install_hooks during gpu_init. Entries may be null: the cache and
// compile-job hooks are tested before use, while a destroy hook is required as soon as its table
// holds an object.
GpuBackendHooks gpu_vulkan_hooks = {};

// Used as a layer name for the lookups, and its own address serves as the one-element name array
// that vkCreateInstance takes.
static const char* const VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";

// ---------------------------------------------------------------------------
// Small pure helpers

const char* gpu_vendor_name(u32 vendor_id) {
    // AMD is listed under two ids. An unlisted id gives an empty string and not null, so
    // fill_adapter_info can take its strlen and copy it without a test.
    switch (vendor_id) {
        case 0x1002:
        case 0x1022: return "AMD";
        case 0x1010: return "Imagination";
        case 0x106B: return "Apple";
        case 0x10DE: return "NVIDIA";
        case 0x13B5: return "ARM";
        case 0x1414: return "Microsoft";
        case 0x14E4: return "Broadcom";
        case 0x5143: return "Qualcomm";
        case 0x8086: return "Intel";
        case 0x10005: return "Mesa";
        default: return "";
    }
}

// Copies text that need not be terminated: trailing spaces and zero bytes go first, then leading
// spaces, then whatever exceeds the capacity. With "  RTX  " and length 7, length drops to 5,
// start becomes 2 and three characters are copied; a capacity of 3 leaves "RT". The result is
// terminated unless the capacity is zero, when out is not touched.
void vulkan_info_copy_text(char* out, u32 capacity, const char* text, u32 length) {
    if (capacity == 0) return;
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) length--;
    u32 start = 0;
    while (start < length && text[start] == ' ') start++;
    u32 n = length - start;
    // One byte stays back for the terminator. The capacity is known to be at least 1 here, so the
    // subtraction cannot wrap.
    if (n > capacity - 1) n = capacity - 1;
    memcpy(out, text + start, n);
    out[n] = '\0';
}

u64 vulkan_driver_version(u32 vendor_id, u32 v) {
    u64 a, b, c, d;
    if (vendor_id == 0x10DE) {
        // 10.8.8.6 bits.
        a = (v >> 22) & 0x3FF;
        b = (v >> 14) & 0xFF;
        c = (v >> 6) & 0xFF;
        d = v & 0x3F;
    } else {
        // The API version encoding (major.minor.patch) that Mesa and most drivers use.
        a = v >> 22;
        b = (v >> 12) & 0x3FF;
        c = v & 0xFFF;
        d = 0;
    }
    // The widest field above is 12 bits, so none can spill into its neighbour's 16 bits.
    return (a << 48) | (b << 32) | (c << 16) | d;
}

// Works on a copy, so the caller's description stays as it was. Zero means "use the default" for
// the capacities, the ring size and the anisotropy. gpu_init must size everything from the
// returned copy, since the original may still hold zeros.
GpuInitDesc gpu_init_desc_defaults(const GpuInitDesc* desc) {
    GpuInitDesc d = *desc;
    d.max_buffers = u32_or_default(d.max_buffers, GPU_DEFAULT_MAX_BUFFERS);
    d.max_textures = u32_or_default(d.max_textures, GPU_DEFAULT_MAX_TEXTURES);
    d.max_pipelines = u32_or_default(d.max_pipelines, GPU_DEFAULT_MAX_PIPELINES);
    d.max_render_targets = u32_or_default(d.max_render_targets, GPU_DEFAULT_MAX_RENDER_TARGETS);
    d.max_compute_pipelines = u32_or_default(d.max_compute_pipelines, GPU_DEFAULT_MAX_COMPUTE_PIPELINES);
    d.max_pending_uploads = u32_or_default(d.max_pending_uploads, GPU_DEFAULT_MAX_PENDING_UPLOADS);
    d.frame_release_reserve = u32_or_default(d.frame_release_reserve, GPU_DEFAULT_FRAME_RELEASE_RESERVE);
    if (d.upload_ring_size == 0) d.upload_ring_size = GPU_DEFAULT_UPLOAD_RING_SIZE;
    if (d.max_anisotropy == 0) d.max_anisotropy = GPU_DEFAULT_MAX_ANISOTROPY;
    // Too much anisotropy is clamped to the limit, whereas a frame latency outside 1 to 3 is
    // replaced by the default: a latency of 4 does not become 3 here but
    // GPU_DEFAULT_FRAME_LATENCY.
    if (d.max_anisotropy > GPU_MAX_ANISOTROPY) d.max_anisotropy = GPU_MAX_ANISOTROPY;
    if (d.frame_latency < 1 || d.frame_latency > 3) d.frame_latency = GPU_DEFAULT_FRAME_LATENCY;
    return d;
}

const char* vulkan_result_name(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return "VK_SUCCESS";
        case VK_NOT_READY: return "VK_NOT_READY";
        case VK_TIMEOUT: return "VK_TIMEOUT";
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
        case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
        case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
        // Codes without a case share this text, so the number itself has to be logged where the
        // exact code matters.
        default: return "unknown";
    }
}

// Logs the failed step, records a lost device, then prints what the validation layer queued, so
// the layer's explanation follows the failure it belongs to. It works before the device exists
// too, because both calls below check the state for themselves.
void vulkan_log_failure(const char* step, VkResult result) {
    QV_ERROR("gpu", GPU_MSG_VULKAN_FAILURE, step, (i32)result);
    vulkan_note_result(result);
    vulkan_drain_debug_messages();
}

void vulkan_note_result(VkResult result) {
    // Other failures leave removal_reason alone, so a later ordinary error does not overwrite the
    // record of a loss.
    if (g_gpu && result == VK_ERROR_DEVICE_LOST) g_gpu->removal_reason = result;
}

// ---------------------------------------------------------------------------
// Debug-layer messages

static VKAPI_ATTR VkBool32 VKAPI_CALL debug_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                               VkDebugUtilsMessageTypeFlagsEXT types,
                                                               const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                               void* user) {
    QV_UNUSED(types);
    // The messenger is registered for these two severities, and this test keeps the same rule
    // inside the callback should the registration be widened.
    if (!(severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)))
        return VK_FALSE;
    // The queue arrives as user data and not through g_gpu, so the callback depends on nothing but
    // the queue's lock and text being in place.
    GpuDebugQueue* q = (GpuDebugQueue*)user;
    const char* text = data && data->pMessage ? data->pMessage : "";
    u32 length = (u32)strlen(text);
    // Vulkan calls back on the thread that made the triggering call, so several threads may arrive
    // here at once, or while another one drains the queue.
    os_mutex_lock(q->lock);
    u32 room = (u32)GPU_DEBUG_QUEUE_BYTES - q->used;
    // A message that does not fit waits for the next drain only when others are queued; alone it is cut.
    if (length + 1 > room && q->count == 0) length = room - 1;
    if (length + 1 <= room) {
        memcpy(q->text + q->used, text, length);
        q->text[q->used + length] = '\0';
        q->used += length + 1;
        q->count++;
    }
    // Counts each warning or error received, stored or not, so total can run ahead of count.
    // Draining does not reset it.
    q->total++;
    os_mutex_unlock(q->lock);
    // VK_FALSE lets the Vulkan call that triggered the message go on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

// Prints the queued messages in arrival order and empties the queue. The logging happens under the
// lock, so a callback on another thread waits until the drain is done and cannot write over text
// that is being read.
void vulkan_drain_debug_messages() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->debug_queue.text) return;
    GpuDebugQueue* q = &dev->debug_queue;
    os_mutex_lock(q->lock);
    u32 at = 0;
    for (u32 i = 0; i < q->count; ++i) {
        const char* message = q->text + at;
        QV_ERROR("gpu", GPU_MSG_VULKAN_DEBUG_MESSAGE, message);
        // Messages lie back to back, each with its terminator. After "ab" and "cde" the used count
        // is 7, and the walk visits offsets 0 and 3.
        at += (u32)strlen(message) + 1;
    }
    q->used = 0;
    q->count = 0;
    os_mutex_unlock(q->lock);
}

// Fills one description that init_instance uses twice: chained to the instance creation, where it
// covers vkCreateInstance and vkDestroyInstance themselves, and for the messenger that covers the
// calls in between. The queue pointer is kept by Vulkan, so the queue must outlive the instance.
static void debug_messenger_info(VkDebugUtilsMessengerCreateInfoEXT* info, GpuDebugQueue* queue) {
    *info = {};
    info->sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info->messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    info->messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info->pfnUserCallback = debug_messenger_callback;
    info->pUserData = queue;
}

// ---------------------------------------------------------------------------
// Memory and objects

u32 vulkan_find_memory_type(u32 type_bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    const VkPhysicalDeviceMemoryProperties* mp = &g_gpu->memory_properties;
    VkMemoryPropertyFlags wanted[2] = {required | preferred, required};
    for (u32 pass = 0; pass < 2; ++pass) {
        for (u32 i = 0; i < mp->memoryTypeCount; ++i) {
            // Comparing with the whole wanted mask demands each of its flags; a plain non-zero
            // test would accept a type that has just one of them. Among matches the lowest index
            // wins, which follows Vulkan's ordering of memory types.
            if ((type_bits & (1u << i)) && (mp->memoryTypes[i].propertyFlags & wanted[pass]) == wanted[pass]) return i;
        }
    }
    return 0xFFFFFFFFu;
}

// Creates a buffer and hands it to vulkan_buffer_bind_new_memory for its memory. On failure
// nothing is left to release and out stays cleared. map_failed must point to a variable here; it
// tells callers whether the mapping or an earlier step failed, so that they can log the right step
// name.
VkResult vulkan_mapped_buffer_create(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required,
                                     VkMemoryPropertyFlags preferred, b32 map, VulkanMappedBuffer* out,
                                     b32* map_failed) {
    VkDevice device = g_gpu->device;
    *out = {};
    *map_failed = 0;
    VkBufferCreateInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkResult r = vkCreateBuffer(device, &bi, nullptr, &buffer);
    if (r != VK_SUCCESS) return r;
    return vulkan_buffer_bind_new_memory(buffer, size, required, preferred, map, out, map_failed);
}

// Takes over the buffer: on failure the buffer is destroyed along with any memory made for it, so
// the caller must not use or destroy it again. On success both handles pass to out, which is not
// written before then. map_failed may be null.
VkResult vulkan_buffer_bind_new_memory(VkBuffer buffer, u64 size, VkMemoryPropertyFlags required,
                                       VkMemoryPropertyFlags preferred, b32 map, VulkanMappedBuffer* out,
                                       b32* map_failed) {
    VkDevice device = g_gpu->device;
    if (map_failed) *map_failed = 0;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, buffer, &req);
    u32 type = vulkan_find_memory_type(req.memoryTypeBits, required, preferred);
    // No memory type fits, which is reported as being out of device memory because no Vulkan call
    // failed that could supply a code.
    if (type == 0xFFFFFFFFu) {
        vkDestroyBuffer(device, buffer, nullptr);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size is allocated, which can exceed the requested one through padding and
    // alignment, while out->size keeps what the caller asked for.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult r = vkAllocateMemory(device, &ai, nullptr, &memory);
    if (r == VK_SUCCESS) r = vkBindBufferMemory(device, buffer, memory, 0);
    void* mapped = nullptr;
    if (r == VK_SUCCESS && map) {
        r = vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        // Set for a failed mapping alone, so a failed allocation or bind is logged as a creation
        // error.
        if (r != VK_SUCCESS && map_failed) *map_failed = 1;
    }
    if (r != VK_SUCCESS) {
        if (memory) vkFreeMemory(device, memory, nullptr);
        vkDestroyBuffer(device, buffer, nullptr);
        return r;
    }
    out->buffer = buffer;
    out->memory = memory;
    out->mapped = (u8*)mapped;
    // The mapping stays in place for the buffer's whole life, so mapped can be kept and written to
    // at will; it is null when map was zero.
    out->size = size;
    return VK_SUCCESS;
}

// Accepts a buffer that was partly made or not made at all, and clears it so that a second call
// finds nothing to destroy. There is no unmap step because freeing the memory ends its mapping.
// Without g_gpu it returns at once, so it must run before that pointer is cleared.
void vulkan_mapped_buffer_destroy(VulkanMappedBuffer* b) {
    if (!g_gpu || !g_gpu->device) return;
    if (b->buffer) vkDestroyBuffer(g_gpu->device, b->buffer, nullptr);
    if (b->memory) vkFreeMemory(g_gpu->device, b->memory, nullptr);
    *b = {};
}

u64 gpu_resource_size(VkBuffer buffer) {
    if (!g_gpu || !buffer) return 0;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g_gpu->device, buffer, &req);
    // This is the memory the buffer needs from the driver, not the size it was created with, so it
    // may be larger. No device state or no handle gives 0.
    return req.size;
}

u64 gpu_resource_size(VkImage image) {
    if (!g_gpu || !image) return 0;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(g_gpu->device, image, &req);
    return req.size;
}

// Makes one mapped, host-coherent block, so writes by the CPU need no flush. On failure the error
// is logged and a zeroed block is returned; callers test block.buffer to tell the two apart.
GpuUniformBlock vulkan_uniform_block_create(u32 size) {
    GpuUniformBlock block = {};
    VulkanMappedBuffer b;
    b32 map_failed = 0;
    VkResult r = vulkan_mapped_buffer_create(
        size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, 1, &b, &map_failed);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(map_failed ? "vkMapMemory uniform block" : "vkCreateBuffer uniform block", r);
        return block;
    }
    block.buffer = b.buffer;
    block.memory = b.memory;
    block.mapped = b.mapped;
    block.gpu_address = 0;  // bound as buffer + offset
    block.size = size;
    // The tracker entry is keyed by the buffer handle, so whoever destroys the block must remove
    // that entry as well, as teardown_partial does.
    gpu_memory_tracker_add((void*)b.buffer, "uniform_block", GPU_MEMORY_INTERNAL, size, nullptr, 0);
    return block;
}

// ---------------------------------------------------------------------------
// Start-up helpers

u64 gpu_arena_reserve_bytes(u64 exact) {
    // Audited builds put a header before and a redzone after each allocation.
    return exact + (QV_MEM_AUDIT ? MEM_AUDIT_HEADER_BYTES + MEM_AUDIT_REDZONE + 16 : 0);
}

// Creates an arena or stops with an assert, so callers need no null check. File and line are the
// same for each arena made here, which leaves the label as the means to tell them apart. The label
// pointer is kept as the name, so it must stay valid as long as the arena.
static Arena* labelled_arena(u64 bytes, u64 commit_chunk, const char* label) {
    Arena* a = arena_create(gpu_arena_reserve_bytes(bytes), commit_chunk, __FILE__, (u32)__LINE__);
    QV_ASSERT_MSG(a, GPU_MSG_INIT_ARENA_COULD_NOT_CREATED, label);
    a->name = label;
    arena_audit_register(a);
    return a;
}

static void list_in_own_arena(GpuList* list, Arena** arena_out, const char* label, u32 item_size, u32 initial,
                              u32 max_capacity, u64 reserve_entries, u64 commit_chunk) {
    // The entry count is 64-bit, so the product is computed in 64 bits even for large lists. This
    // reservation is chosen apart from max_capacity: gpu_init passes 64 times the starting
    // capacity for the frame releases, so a start of 256 entries reserves room for 16384.
    Arena* a = labelled_arena(reserve_entries * item_size, commit_chunk, label);
    if (arena_out) *arena_out = a;
    Allocator al;
    arena_allocator(&al, a);
    gpu_list_init(list, label, item_size, initial, max_capacity, &al);
}

static void table_in_own_arena(GpuDeviceState* dev, GpuTableKind kind, const char* label, u32 record_size,
                               u32 max_capacity) {
    // The reservation is computed from the layout at full capacity, so a table that grows to
    // max_capacity still fits in its own arena. Memory is committed in 4 KB steps, which keeps a
    // large limit cheap while few records exist.
    Arena* a = labelled_arena(handle_array_layout(max_capacity, record_size).total, QV_KB(4), label);
    dev->table_arenas[kind] = a;
    // The allocator is kept in the device state and not in a local variable, so the address given
    // to the handle array stays valid after this function returns.
    arena_allocator(&dev->table_allocators[kind], a);
    handle_array_init(&dev->tables[kind], record_size, 8, max_capacity, &dev->table_allocators[kind]);
}

// Asks for the count, then for that many entries in scratch memory. If the list changes between
// the two calls so that the second does not return VK_SUCCESS, the layer counts as absent. The
// scratch memory is released on both outcomes.
static b32 has_layer(const char* name) {
    u32 n = 0;
    if (vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS || n == 0) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    VkLayerProperties* props =
        (VkLayerProperties*)s.allocator.alloc(s.allocator.user, sizeof(VkLayerProperties) * n, 16, 1);
    b32 found = 0;
    if (vkEnumerateInstanceLayerProperties(&n, props) == VK_SUCCESS) {
        for (u32 i = 0; i < n && !found; ++i) found = strcmp(props[i].layerName, name) == 0;
    }
    tctx_temp_end(&s.temp);
    return found;
}

static b32 has_instance_extension(const char* layer, const char* name) {
    u32 n = 0;
    // With a layer name this lists the extensions that this layer provides, not those of the
    // driver, which is why the validation features are looked up under the validation layer.
    if (vkEnumerateInstanceExtensionProperties(layer, &n, nullptr) != VK_SUCCESS || n == 0) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    VkExtensionProperties* props =
        (VkExtensionProperties*)s.allocator.alloc(s.allocator.user, sizeof(VkExtensionProperties) * n, 16, 1);
    b32 found = 0;
    if (vkEnumerateInstanceExtensionProperties(layer, &n, props) == VK_SUCCESS) {
        for (u32 i = 0; i < n && !found; ++i) found = strcmp(props[i].extensionName, name) == 0;
    }
    tctx_temp_end(&s.temp);
    return found;
}

static b32 has_device_extension(VkPhysicalDevice pd, const char* name) {
    u32 n = 0;
    if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr) != VK_SUCCESS || n == 0) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    VkExtensionProperties* props =
        (VkExtensionProperties*)s.allocator.alloc(s.allocator.user, sizeof(VkExtensionProperties) * n, 16, 1);
    b32 found = 0;
    if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, props) == VK_SUCCESS) {
        for (u32 i = 0; i < n && !found; ++i) found = strcmp(props[i].extensionName, name) == 0;
    }
    tctx_temp_end(&s.temp);
    return found;
}

// The direct family: graphics and compute (and presentation to the surface when there is one).
static u32 find_direct_family(VkPhysicalDevice pd, VkSurfaceKHR surface) {
    u32 n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
    VkQueueFamilyProperties props[16];
    // The count is cut to the array size before the second call, which writes at most that many
    // entries. Families past the sixteenth are not considered, so a returned index also fits the
    // 16-entry arrays elsewhere.
    if (n > 16) n = 16;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, props);
    for (u32 i = 0; i < n; ++i) {
        // Both flags must sit on the same family, because one direct queue takes both kinds of
        // work.
        VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        if ((props[i].queueFlags & need) != need) continue;
        // Without a window there is no surface, and the presentation test is skipped: the first
        // family with graphics and compute is enough.
        if (surface) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(pd, i, surface, &present);
            if (!present) continue;
        }
        return i;
    }
    return 0xFFFFFFFFu;
}

// A transfer-only family when the device has one; else the direct family.
static u32 find_copy_family(VkPhysicalDevice pd, u32 direct_family) {
    u32 n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
    VkQueueFamilyProperties props[16];
    if (n > 16) n = 16;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, props);
    for (u32 i = 0; i < n; ++i) {
        VkQueueFlags f = props[i].queueFlags;
        // Graphics and compute families can copy too, so the second half of the test is what
        // singles out a family made for transfers. Returning the direct family tells init_device
        // to look for a second queue in it or to share the one it has.
        if ((f & VK_QUEUE_TRANSFER_BIT) && !(f & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))) return i;
    }
    return direct_family;
}

// Lower is better. choose_adapter starts from 0xFFFFFFFF, so even a type that falls to the default
// can win when nothing better is usable.
static u32 adapter_rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
        default: return 4;
    }
}

// The preferred usable adapter: Vulkan 1.3 with a direct family, discrete before integrated
// before CPU devices.
static VkPhysicalDevice choose_adapter(VkInstance instance, VkSurfaceKHR surface) {
    u32 n = 0;
    if (vkEnumeratePhysicalDevices(instance, &n, nullptr) != VK_SUCCESS || n == 0) return VK_NULL_HANDLE;
    VkPhysicalDevice devices[16];
    if (n > 16) n = 16;
    // The test is for negative codes because VK_INCOMPLETE is positive: with more than 16 devices
    // the call fills the array, reports that, and the first 16 are still worth ranking.
    if (vkEnumeratePhysicalDevices(instance, &n, devices) < 0) return VK_NULL_HANDLE;
    VkPhysicalDevice best = VK_NULL_HANDLE;
    u32 best_rank = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; ++i) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(devices[i], &p);
        if (p.apiVersion < VK_API_VERSION_1_3) continue;
        // A device that cannot present to the surface is dropped here, so with a window a discrete
        // adapter without presentation loses to an integrated one that has it.
        if (find_direct_family(devices[i], surface) == 0xFFFFFFFFu) continue;
        u32 rank = adapter_rank(p.deviceType);
        // The strict comparison keeps the first of equals. For an integrated adapter followed by
        // two discrete ones the ranks are 1, 0 and 0, and the first discrete adapter stays chosen.
        if (rank < best_rank) {
            best = devices[i];
            best_rank = rank;
        }
    }
    return best;
}

static VkPhysicalDevice first_adapter(VkInstance instance) {
    u32 n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkResult r = vkEnumeratePhysicalDevices(instance, &n, &pd);
    // Asking for one device on a machine with several returns VK_INCOMPLETE with the handle filled
    // in, so that counts as success here.
    return (r == VK_SUCCESS || r == VK_INCOMPLETE) && n ? pd : VK_NULL_HANDLE;
}

// Describes the chosen adapter for gpu_get_device_info. It queries the properties itself because
// init_device fills dev->properties later. The running sum of the memory heaps relies on the
// device state starting out zeroed.
static void fill_adapter_info(GpuDeviceState* dev, VkPhysicalDevice pd) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(pd, &p);
    GpuDeviceInfo* info = &dev->info;
    vulkan_info_copy_text(info->adapter, sizeof(info->adapter), p.deviceName,
                          (u32)strnlen(p.deviceName, sizeof(p.deviceName)));
    QV_INFO("gpu", GPU_MSG_ADAPTER, info->adapter);
    const char* vendor = gpu_vendor_name(p.vendorID);
    vulkan_info_copy_text(info->vendor, sizeof(info->vendor), vendor, (u32)strlen(vendor));
    info->vendor_id = p.vendorID;
    info->device_id = p.deviceID;
    dev->vendor_id = p.vendorID;
    dev->device_id = p.deviceID;
    // Set first so that probe_architecture, which runs after the device is created, leaves a CPU
    // device classed as software.
    if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) info->adapter_kind = GPU_ADAPTER_SOFTWARE;
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(pd, &mp);
    for (u32 i = 0; i < mp.memoryHeapCount; ++i) {
        if (mp.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) info->video_memory += mp.memoryHeaps[i].size;
    }
    dev->driver_version = vulkan_driver_version(p.vendorID, p.driverVersion);
    u64 v = dev->driver_version;
    format_to_bufferf(info->driver, sizeof(info->driver), "%.%.%.%", (u64)(v >> 48), (u64)((v >> 32) & 0xFFFF),
                      (u64)((v >> 16) & 0xFFFF), (u64)(v & 0xFFFF));
}

// Unified memory makes an integrated adapter, which also counts its shared system memory.
static void probe_architecture(GpuDeviceState* dev) {
    if (dev->info.adapter_kind == GPU_ADAPTER_SOFTWARE) return;
    if (dev->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
        dev->info.adapter_kind = GPU_ADAPTER_INTEGRATED;
        const VkPhysicalDeviceMemoryProperties* mp = &dev->memory_properties;
        for (u32 i = 0; i < mp->memoryHeapCount; ++i) {
            // The device-local heaps were counted by fill_adapter_info, so adding the others gives
            // the total. With a 4 GB device-local heap and a 12 GB heap without the flag,
            // video_memory ends at 16 GB.
            if (!(mp->memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT))
                dev->info.video_memory += mp->memoryHeaps[i].size;
        }
    } else {
        // Whatever is neither software nor integrated lands here, virtual adapters included.
        dev->info.adapter_kind = GPU_ADAPTER_DISCRETE;
    }
}

static void probe_float_filtering(GpuDeviceState* dev) {
    // One flag stands for all three formats: it starts at 1 and a single format without linear
    // filtering clears it, so shaders can rely on filtering for the one-, two- and four-channel
    // forms alike.
    dev->float32_filterable = 1;
    const VkFormat formats[3] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
    for (VkFormat f : formats) {
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(dev->physical, f, &fp);
        if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) dev->float32_filterable = 0;
    }
}

static b32 create_allocator_pool(u32 family, VulkanCommandAllocator* out) {
    VkCommandPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without the reset-command-buffer flag, a buffer of this pool cannot be reset alone; the
    // whole pool has to be reset once the GPU has finished with it.
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = family;
    *out = {};
    return vkCreateCommandPool(g_gpu->device, &pi, nullptr, &out->pool) == VK_SUCCESS;
}

// Needs the pool from create_allocator_pool. The command buffer belongs to that pool and goes with
// it, so the teardown destroys pools and does not free command buffers.
static b32 create_allocator_list(VulkanCommandAllocator* a) {
    VkCommandBufferAllocateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ci.commandPool = a->pool;
    ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ci.commandBufferCount = 1;
    return vkAllocateCommandBuffers(g_gpu->device, &ci, &a->list) == VK_SUCCESS;
}

VkResult vulkan_timeline_create(VkDevice device, VkSemaphore* out) {
    VkSemaphoreTypeCreateInfo ti = {};
    ti.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    // The counter starts at 0, matching last_signalled, copy_fence_last and the slot values that
    // start-up sets to 0. A wait for value 0 is thus already met, so a frame slot that has not
    // been used does not block.
    ti.initialValue = 0;
    VkSemaphoreCreateInfo si = {};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    si.pNext = &ti;
    return vkCreateSemaphore(device, &si, nullptr, out);
}

// Makes one mapped buffer and divides it into a CPU-side arena per frame slot, so one slot can be
// rewritten while the GPU still reads another. label goes to the memory tracker, arena_label names
// the arenas, and the two step texts tell a failed creation from a failed mapping in the log.
static b32 create_frame_arenas(GpuFrameArenas* fa, u64 total, const char* label, const char* create_step,
                               const char* map_step, const char* arena_label) {
    b32 map_failed = 0;
    VkResult r = vulkan_mapped_buffer_create(
        total,
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
            VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, 1, &fa->memory, &map_failed);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(map_failed ? map_step : create_step, r);
        return 0;
    }
    // Integer division: with three slots and 96 MB each slot gets 32 MB and slot 2 starts at 64
    // MB. A remainder would stay unused at the end of the buffer.
    fa->per_frame_size = total / GPU_FRAME_SLOTS;
    fa->gpu_address = 0;
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
        fa->frames[i] = arena_from_buffer(fa->memory.mapped + i * fa->per_frame_size, fa->per_frame_size, __FILE__,
                                          (u32)__LINE__);
        fa->frames[i]->name = arena_label;
    }
    gpu_memory_tracker_add((void*)fa->memory.buffer, label, GPU_MEMORY_INTERNAL, total, fa->memory.mapped, total);
    return 1;
}

// Releases everything a failed start-up made, so that the process carries on without a GPU.
static void teardown_partial(GpuDeviceState* dev) {
    VkDevice d = dev->device;
    if (d) {
        // Swap chain, copy or upload work may have been submitted by the time start-up fails, and
        // Vulkan forbids destroying objects that are still in use.
        vkDeviceWaitIdle(d);
        for (u32 i = 0; i < dev->back_buffer_count; ++i) {
            if (dev->back_buffers[i].view) vkDestroyImageView(d, dev->back_buffers[i].view, nullptr);
            if (dev->back_buffers[i].present) vkDestroySemaphore(d, dev->back_buffers[i].present, nullptr);
        }
        for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
            if (dev->acquire_semaphores[i]) vkDestroySemaphore(d, dev->acquire_semaphores[i], nullptr);
            if (dev->frame_allocators[i].pool) vkDestroyCommandPool(d, dev->frame_allocators[i].pool, nullptr);
            for (u32 b = 0; b < dev->uniform_chains[i].block_count; ++b) {
                GpuUniformBlock* ub = &dev->uniform_chains[i].blocks[b];
                // The tracker entry goes while the handle is still valid, since a driver may hand
                // out the same handle value again after the buffer is destroyed.
                gpu_memory_tracker_remove_resource((void*)ub->buffer);
                if (ub->buffer) vkDestroyBuffer(d, ub->buffer, nullptr);
                if (ub->memory) vkFreeMemory(d, ub->memory, nullptr);
            }
        }
        // The views of its images were destroyed above, and the surface follows further down:
        // Vulkan requires a swap chain to go before its surface.
        if (dev->swapchain) vkDestroySwapchainKHR(d, dev->swapchain, nullptr);
        if (dev->backbuffer_depth.handle) vulkan_backbuffer_depth_release();
        if (dev->view_heap) vkDestroyDescriptorPool(d, dev->view_heap, nullptr);
        if (dev->storage_heap) vkDestroyDescriptorPool(d, dev->storage_heap, nullptr);
        if (dev->upload_context.allocator.pool) vkDestroyCommandPool(d, dev->upload_context.allocator.pool, nullptr);
        if (dev->upload_context.fence) vkDestroySemaphore(d, dev->upload_context.fence, nullptr);
        gpu_memory_tracker_remove_resource((void*)dev->dynamic_arena.memory.buffer);
        gpu_memory_tracker_remove_resource((void*)dev->staging_arena.memory.buffer);
        gpu_memory_tracker_remove_resource((void*)dev->upload_ring.memory.buffer);
        // This helper finds the device through g_gpu, which is why gpu_init clears that pointer
        // after this function has returned and not before.
        vulkan_mapped_buffer_destroy(&dev->dynamic_arena.memory);
        vulkan_mapped_buffer_destroy(&dev->staging_arena.memory);
        vulkan_mapped_buffer_destroy(&dev->upload_ring.memory);
        vulkan_mapped_buffer_destroy(&dev->timestamp_readback);
        vulkan_mapped_buffer_destroy(&dev->frame_timer_readback);
        if (dev->timestamp_pool) vkDestroyQueryPool(d, dev->timestamp_pool, nullptr);
        if (dev->frame_timer_pool) vkDestroyQueryPool(d, dev->frame_timer_pool, nullptr);
        if (dev->frame_fence) vkDestroySemaphore(d, dev->frame_fence, nullptr);
        if (dev->copy_fence) vkDestroySemaphore(d, dev->copy_fence, nullptr);
        // Last of the device's objects, as each child above has to be gone before its device.
        vkDestroyDevice(d, nullptr);
    }
    if (dev->surface) vkDestroySurfaceKHR(dev->instance, dev->surface, nullptr);
    // Extension functions are fetched through the instance, so both the lookup and the call must
    // come before vkDestroyInstance.
    if (dev->messenger) {
        auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(dev->instance,
                                                                                  "vkDestroyDebugUtilsMessengerEXT");
        if (destroy) destroy(dev->instance, dev->messenger, nullptr);
    }
    if (dev->instance) vkDestroyInstance(dev->instance, nullptr);
    GpuList* lists[] = {&dev->pending_uploads, &dev->pending_graphics_uploads, &dev->landed_uploads,
                        &dev->frame_releases[0], &dev->frame_releases[1], &dev->frame_releases[2]};
    for (u32 i = 0; i < GPU_TABLE_KIND_COUNT; ++i) arena_destroy(dev->table_arenas[i]);
    for (GpuList* list : lists) arena_destroy(allocator_get_arena(&list->allocator));
    // The debug queue's text lives in this heap, and the layer may still write to it while the
    // instance is being destroyed. Heap and lock therefore go after the instance.
    tlsf_destroy(dev->state_heap);
    if (dev->debug_queue.lock) os_mutex_destroy(dev->debug_queue.lock);
}

// ---------------------------------------------------------------------------
// Start-up

static b32 init_instance(GpuDeviceState* dev, SDL_Window* window) {
    // Validation: QV_GPU_VALIDATE beginning with "1" turns the validation layer on.
    char value[8];
    // The variable turns validation on when it is readable and its first character is 1, so "1"
    // and "10" both do, and "true" does not. The layer must also be installed; without it start-up
    // continues without validation.
    b32 want_validation = os_setting_read("gpu", "QV_GPU_VALIDATE", value, sizeof(value), "no validation") &&
                          value[0] == '1';
    b32 layer = want_validation && has_layer(VALIDATION_LAYER);
    b32 gpu_assisted = 0;
    if (layer) {
        // The layer stays on when this extension is missing. The difference is that
        // validation_enabled stays 0 and the synchronisation checks are not requested.
        gpu_assisted = has_instance_extension(VALIDATION_LAYER, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
        if (gpu_assisted) {
            dev->validation_enabled = 1;
            QV_INFO("gpu", GPU_MSG_GPU_BASED_VALIDATION_ENABLED);
        } else {
            QV_ERROR("gpu", GPU_MSG_QV_GPU_VALIDATE_SET_BUT_VK);
        }
    }

    const char* extensions[16];
    u32 extension_count = 0;
    if (window) {
        unsigned int n = 0;
        SDL_Vulkan_GetInstanceExtensions(window, &n, nullptr);
        // Twelve names from SDL and the two debug names added below make 14, which fits the array
        // of 16.
        if (n > 12) n = 12;
        SDL_Vulkan_GetInstanceExtensions(window, &n, extensions);
        extension_count = n;
    }
    if (layer) {
        extensions[extension_count++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
        if (gpu_assisted) extensions[extension_count++] = VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME;
    }

    VkApplicationInfo app = {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pEngineName = "qv";
    app.apiVersion = VK_API_VERSION_1_3;

    VkDebugUtilsMessengerCreateInfoEXT messenger_info;
    debug_messenger_info(&messenger_info, &dev->debug_queue);
    // Synchronisation checks are the deep validation that matters for this layer's barriers.
    VkValidationFeatureEnableEXT enables[1] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features = {};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    // Puts the messenger description behind the validation features, so both reach
    // vkCreateInstance through one chain. Without the features extension the messenger description
    // is chained directly.
    features.pNext = &messenger_info;

    VkInstanceCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = extension_count;
    ci.ppEnabledExtensionNames = extensions;
    if (layer) {
        ci.enabledLayerCount = 1;
        ci.ppEnabledLayerNames = &VALIDATION_LAYER;
        ci.pNext = gpu_assisted ? (const void*)&features : (const void*)&messenger_info;
    }
    VkResult r = vkCreateInstance(&ci, nullptr, &dev->instance);
    if (r != VK_SUCCESS) {
        // A failed call does not promise a usable handle value, and teardown_partial goes by the
        // handle to decide whether there is an instance to destroy.
        dev->instance = VK_NULL_HANDLE;
        vulkan_log_failure(GPU_MSG_VKCREATEINSTANCE_FAILED, r);
        return 0;
    }
    // The message queue stands where the debug layer's info queue would: present only with the layer.
    if (layer) {
        // This function belongs to an extension and is fetched at run time. If it is missing,
        // messenger stays null, start-up goes on and the teardown skips it.
        auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(dev->instance,
                                                                                "vkCreateDebugUtilsMessengerEXT");
        if (create) create(dev->instance, &messenger_info, nullptr, &dev->messenger);
    }
    return 1;
}

static b32 init_device(GpuDeviceState* dev, const GpuInitDesc* d) {
    // Adapter: the preferred usable one, else whatever the driver lists first.
    VkPhysicalDevice pd = choose_adapter(dev->instance, dev->surface);
    if (pd) {
        fill_adapter_info(dev, pd);
    } else {
        QV_WARN("gpu", GPU_MSG_NO_HIGH_PERFORMANCE_ADAPTER_USING_DEFAULT);
        // This fallback applies no version or queue test, so the family check below can still
        // reject the device, for instance when it cannot present to the surface.
        pd = first_adapter(dev->instance);
    }
    vulkan_info_copy_text(dev->info.backend, sizeof(dev->info.backend), "vulkan", 6);
    if (!pd) {
        vulkan_log_failure(GPU_MSG_VKCREATEDEVICE_FAILED, VK_ERROR_INITIALIZATION_FAILED);
        return 0;
    }
    dev->physical = pd;
    vkGetPhysicalDeviceProperties(pd, &dev->properties);
    vkGetPhysicalDeviceMemoryProperties(pd, &dev->memory_properties);
    dev->info.stage_storage_buffers = dev->properties.limits.maxPerStageDescriptorStorageBuffers;

    dev->direct_family = find_direct_family(pd, dev->surface);
    // choose_adapter has already made this test for its pick, so in practice it guards the
    // fallback adapter.
    if (dev->direct_family == 0xFFFFFFFFu) {
        vulkan_log_failure(GPU_MSG_VKCREATEDEVICE_FAILED, VK_ERROR_FEATURE_NOT_PRESENT);
        return 0;
    }
    dev->copy_family = find_copy_family(pd, dev->direct_family);
    u32 family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &family_count, nullptr);
    VkQueueFamilyProperties families[16];
    if (family_count > 16) family_count = 16;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &family_count, families);
    // One family: a second queue of it when there is one, else the direct queue itself.
    u32 copy_queue_index = 0;
    // Example: a device with a single family of 16 queues gets copy queue index 1, and two queues
    // are requested below. If that family has one queue, the index stays 0 and direct_queue and
    // copy_queue are the same VkQueue, whose submissions must not overlap across threads.
    if (dev->copy_family == dev->direct_family && families[dev->direct_family].queueCount > 1) copy_queue_index = 1;

    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceFeatures(pd, &supported);
    b32 sparse_queue = dev->direct_family < family_count &&
                       (families[dev->direct_family].queueFlags & VK_QUEUE_SPARSE_BINDING_BIT);
    // Growable buffers need three things together: sparse binding, sparse buffer residency, and a
    // direct queue that accepts sparse binds. Lacking one of them gives tier 0 and the fallback
    // path named in the log line below.
    dev->tiled_resources_tier = supported.sparseBinding && supported.sparseResidencyBuffer && sparse_queue ? 1 : 0;
    dev->sparse_supported = dev->tiled_resources_tier > 0;
    dev->growable_uses_tiles = dev->tiled_resources_tier > 0;
    dev->existing_heaps_supported = has_device_extension(pd, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    dev->placeholders_in_use = dev->existing_heaps_supported;

    // Two entries because the direct family may be asked for two queues, and Vulkan reads one
    // priority per queue.
    const float priorities[2] = {1.0f, 1.0f};
    VkDeviceQueueCreateInfo queues[2] = {};
    u32 queue_count = 1;
    queues[0].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queues[0].queueFamilyIndex = dev->direct_family;
    queues[0].queueCount = copy_queue_index + 1;
    queues[0].pQueuePriorities = priorities;
    // Vulkan wants each family named once in this list, so a shared family is handled by the queue
    // count above and not by a second entry.
    if (dev->copy_family != dev->direct_family) {
        queues[1].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queues[1].queueFamilyIndex = dev->copy_family;
        queues[1].queueCount = 1;
        queues[1].pQueuePriorities = priorities;
        queue_count = 2;
    }

    // Bindless texture tables need dynamically indexed, partially bound sampled-image arrays.
    VkPhysicalDeviceVulkan12Features s12 = {};
    s12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 s2 = {};
    s2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    s2.pNext = &s12;
    // Two sets of structures are at work: s11 and s12 receive what the device supports, while f11,
    // f12, f13 and features state what to enable. Passing the queried ones on would switch on
    // everything the device has.
    vkGetPhysicalDeviceFeatures2(pd, &s2);
    dev->bindless_supported = supported.shaderSampledImageArrayDynamicIndexing && s12.descriptorBindingPartiallyBound;

    VkPhysicalDeviceVulkan13Features f13 = {};
    f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    // These two and timelineSemaphore are requested without a query because Vulkan 1.3 requires
    // them of a conforming device. The other features are copied from what was queried, since
    // asking for an unsupported one makes vkCreateDevice fail.
    f13.synchronization2 = VK_TRUE;
    f13.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceVulkan11Features s11 = {};
    s11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    VkPhysicalDeviceFeatures2 q2 = {};
    q2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    q2.pNext = &s11;
    vkGetPhysicalDeviceFeatures2(pd, &q2);
    // Graphics: draw-index reads of multi-draws, counted multi-draws and the fixed-function
    // states the pipeline description can ask for, where the device has them.
    VkPhysicalDeviceVulkan11Features f11 = {};
    f11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    f11.shaderDrawParameters = s11.shaderDrawParameters;
    f13.pNext = &f11;
    VkPhysicalDeviceVulkan12Features f12 = {};
    f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    f12.timelineSemaphore = VK_TRUE;
    f12.drawIndirectCount = s12.drawIndirectCount;
    dev->draw_indirect_count = s12.drawIndirectCount;
    // A vertex stage that picks its viewport (every shadow cascade in one pass) needs both
    // output features and more than one viewport; without them cascades draw one per pass.
    // The shaders state the output through the extension's capability, which the extension
    // itself also grants where the device has it.
    const b32 index_extension = has_device_extension(pd, VK_EXT_SHADER_VIEWPORT_INDEX_LAYER_EXTENSION_NAME);
    dev->viewport_index = supported.multiViewport && s12.shaderOutputViewportIndex && s12.shaderOutputLayer;
    f12.shaderOutputViewportIndex = dev->viewport_index ? VK_TRUE : VK_FALSE;
    f12.shaderOutputLayer = dev->viewport_index ? VK_TRUE : VK_FALSE;
    f12.pNext = &f13;
    VkPhysicalDeviceFeatures2 features = {};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.features.samplerAnisotropy = supported.samplerAnisotropy;
    features.features.multiDrawIndirect = supported.multiDrawIndirect;
    features.features.multiViewport = supported.multiViewport;
    dev->multi_viewport = supported.multiViewport;
    features.features.fillModeNonSolid = supported.fillModeNonSolid;
    features.features.depthClamp = supported.depthClamp;
    features.features.independentBlend = supported.independentBlend;
    features.features.sampleRateShading = supported.sampleRateShading;
    // Pixel shaders that write storage buffers (the splat raster's depth/transmittance).
    features.features.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
    dev->multi_draw_indirect = supported.multiDrawIndirect;
    dev->fill_mode_non_solid = supported.fillModeNonSolid;
    dev->depth_clamp = supported.depthClamp;
    features.features.sparseBinding = dev->sparse_supported;
    features.features.sparseResidencyBuffer = dev->sparse_supported;
    features.features.shaderSampledImageArrayDynamicIndexing = dev->bindless_supported;
    dev->bc_supported = supported.textureCompressionBC;
    features.features.textureCompressionBC = supported.textureCompressionBC;
    f12.descriptorBindingPartiallyBound = dev->bindless_supported;
    // Completes the chain features, f12, f13, f11. Since features is a VkPhysicalDeviceFeatures2,
    // pEnabledFeatures must stay null in the create info; Vulkan does not allow both.
    features.pNext = &f12;

    // Sized for exactly the three optional names below, so a fourth extension needs a larger
    // array.
    const char* extensions[3];
    u32 extension_count = 0;
    if (dev->viewport_index && index_extension) extensions[extension_count++] = VK_EXT_SHADER_VIEWPORT_INDEX_LAYER_EXTENSION_NAME;
    if (d->window) extensions[extension_count++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    if (dev->existing_heaps_supported) extensions[extension_count++] = VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;

    VkDeviceCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.pNext = &features;
    ci.queueCreateInfoCount = queue_count;
    ci.pQueueCreateInfos = queues;
    ci.enabledExtensionCount = extension_count;
    ci.ppEnabledExtensionNames = extensions;
    VkResult r = vkCreateDevice(pd, &ci, nullptr, &dev->device);
    if (r != VK_SUCCESS) {
        // Keeps teardown_partial out of its device block, where it would otherwise use a handle
        // that was not created.
        dev->device = VK_NULL_HANDLE;
        vulkan_log_failure(GPU_MSG_VKCREATEDEVICE_FAILED, r);
        return 0;
    }
    vkGetDeviceQueue(dev->device, dev->direct_family, 0, &dev->direct_queue);
    // A separate copy family has one queue, at index 0; copy_queue_index has a meaning only within
    // the shared family.
    vkGetDeviceQueue(dev->device, dev->copy_family, dev->copy_family == dev->direct_family ? copy_queue_index : 0,
                     &dev->copy_queue);

    probe_architecture(dev);
    probe_float_filtering(dev);
    QV_INFO("gpu", GPU_MSG_TILED_RESOURCES_TIER_GROWABLE_GPU_BUFFERS,
            dev->tiled_resources_tier, dev->growable_uses_tiles ? "tiled" : "fallback",
            dev->existing_heaps_supported ? "yes" : "fallback");
    return 1;
}

// Creates the frame timeline and, for each slot, a command pool, its command buffer and an acquire
// semaphore. A failure returns at once and leaves the earlier objects in place: teardown_partial
// releases whatever handles are set.
static b32 init_frame_objects(GpuDeviceState* dev) {
    VkResult r = vulkan_timeline_create(dev->device, &dev->frame_fence);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKCREATESEMAPHORE_FAILED, r);
        return 0;
    }
    dev->last_signalled = 0;
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
        dev->slot_fence_values[i] = 0;
        if (!create_allocator_pool(dev->direct_family, &dev->frame_allocators[i])) {
            vulkan_log_failure(GPU_MSG_VKCREATECOMMANDPOOL_FAILED, VK_ERROR_OUT_OF_DEVICE_MEMORY);
            return 0;
        }
        if (!create_allocator_list(&dev->frame_allocators[i])) {
            vulkan_log_failure(GPU_MSG_VKALLOCATECOMMANDBUFFERS_FAILED, VK_ERROR_OUT_OF_DEVICE_MEMORY);
            return 0;
        }
        // A plain binary semaphore without a type structure, because acquiring a swap chain image
        // does not accept a timeline semaphore.
        VkSemaphoreCreateInfo si = {};
        si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        r = vkCreateSemaphore(dev->device, &si, nullptr, &dev->acquire_semaphores[i]);
        if (r != VK_SUCCESS) {
            vulkan_log_failure(GPU_MSG_VKCREATESEMAPHORE_FAILED, r);
            return 0;
        }
    }
    return 1;
}

static void init_descriptor_heaps(GpuDeviceState* dev) {
    // The view heap holds every kind of shader-visible view; a failure only leaves it null.
    VkDescriptorPoolSize sizes[4] = {
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_VIEW_HEAP_DESCRIPTORS},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, GPU_VIEW_HEAP_DESCRIPTORS},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, GPU_VIEW_HEAP_DESCRIPTORS},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, GPU_VIEW_HEAP_DESCRIPTORS},
    };
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Lets descriptor sets be given back one at a time instead of by resetting the whole pool. The
    // second pool reuses this structure and keeps the flag.
    pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pi.maxSets = GPU_VIEW_HEAP_DESCRIPTORS;
    pi.poolSizeCount = 4;
    pi.pPoolSizes = sizes;
    // Failure is not passed on: the handle is null, start-up continues, and the teardown skips a
    // null pool.
    if (vkCreateDescriptorPool(dev->device, &pi, nullptr, &dev->view_heap) != VK_SUCCESS) dev->view_heap = nullptr;
    VkDescriptorPoolSize storage = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, GPU_STORAGE_HEAP_DESCRIPTORS};
    pi.maxSets = GPU_STORAGE_HEAP_DESCRIPTORS;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &storage;
    if (vkCreateDescriptorPool(dev->device, &pi, nullptr, &dev->storage_heap) != VK_SUCCESS)
        dev->storage_heap = nullptr;
    gpu_slot_pool_init(&dev->texture_pool, GPU_TEXTURE_SLOTS, &dev->state_allocator);
    dev->landed_per_frame = GPU_BARRIER_STAGING_CAPACITY;
    gpu_slot_pool_init(&dev->storage_pool, GPU_STORAGE_SLOTS, &dev->state_allocator);
}

static b32 init_copy_queue(GpuDeviceState* dev) {
    // The copy and buffer-batch lists belong to the allocators the batches take from their pools.
    VkResult r = vulkan_timeline_create(dev->device, &dev->copy_fence);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKCREATESEMAPHORE_COPY_FAILED, r);
        return 0;
    }
    dev->copy_fence_last = 0;
    return 1;
}

// The ring is one host-coherent buffer that stays mapped and is used purely as a copy source.
// Unlike the frame arenas it is not divided by slot. Failure here makes gpu_init give up.
static b32 init_upload_ring(GpuDeviceState* dev, u64 size) {
    b32 map_failed = 0;
    VkResult r = vulkan_mapped_buffer_create(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                             0, 1, &dev->upload_ring.memory, &map_failed);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(map_failed ? "vkMapMemory upload ring" : "vkCreateBuffer upload ring", r);
        return 0;
    }
    dev->upload_ring.size = size;
    gpu_memory_tracker_add((void*)dev->upload_ring.memory.buffer, "upload_ring", GPU_MEMORY_INTERNAL, size,
                           dev->upload_ring.memory.mapped, size);
    return 1;
}

static b32 create_query_pool(u32 count, VkQueryPool* out) {
    VkQueryPoolCreateInfo qi = {};
    qi.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = count;
    VkResult r = vkCreateQueryPool(g_gpu->device, &qi, nullptr, out);
    // The null handle is how the teardown and the timer code know that there is no pool.
    if (r != VK_SUCCESS) *out = VK_NULL_HANDLE;
    return r == VK_SUCCESS;
}

static void init_timestamps(GpuDeviceState* dev) {
    u32 n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(dev->physical, &n, nullptr);
    VkQueueFamilyProperties families[16];
    if (n > 16) n = 16;
    vkGetPhysicalDeviceQueueFamilyProperties(dev->physical, &n, families);
    // Both conditions matter: a family with zero valid bits cannot write timestamps, and a zero
    // period would make the division below meaningless.
    b32 supported = dev->direct_family < n && families[dev->direct_family].timestampValidBits > 0 &&
                    dev->properties.limits.timestampPeriod > 0.0f;
    if (!supported) {
        // Without timestamps the timers and the frame timer stay off.
        vulkan_log_failure(GPU_MSG_TIMESTAMP_QUERIES_UNSUPPORTED, VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    // timestampPeriod is in nanoseconds per tick, so the frequency is its inverse, rounded to the
    // nearest integer: a period of 40 gives 25000000 Hz. A frequency left at 0 is what tells
    // init_frame_timer to do nothing.
    dev->timestamp_frequency = (u64)(1e9 / (f64)dev->properties.limits.timestampPeriod + 0.5);
    const VkMemoryPropertyFlags readback = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    if (!create_query_pool(GPU_TIMESTAMP_QUERIES, &dev->timestamp_pool)) {
        vulkan_log_failure(GPU_MSG_VKCREATEQUERYPOOL_TIMESTAMP_FAILED, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }
    b32 map_failed = 0;
    VkResult r = vulkan_mapped_buffer_create(GPU_TIMESTAMP_QUERIES * 8ull, VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback,
                                             VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1, &dev->timestamp_readback,
                                             &map_failed);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(map_failed ? GPU_MSG_MAP_TIMESTAMP_READBACK_FAILED
                                      : GPU_MSG_CREATE_TIMESTAMP_READBACK_FAILED,
                           r);
    } else {
        // Eight bytes per query hold one 64-bit result. Clearing them means a read before the
        // first results arrive sees zeros and not leftover memory.
        memset(dev->timestamp_readback.mapped, 0, GPU_TIMESTAMP_QUERIES * 8ull);
    }
}

static void init_frame_timer(GpuDeviceState* dev) {
    if (!dev->timestamp_frequency) return;
    if (!create_query_pool(GPU_FRAME_TIMER_QUERIES, &dev->frame_timer_pool)) {
        vulkan_log_failure(GPU_MSG_VKCREATEQUERYPOOL_FRAME_TIMER_FAILED, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return;
    }
    b32 map_failed = 0;
    VkResult r = vulkan_mapped_buffer_create(
        GPU_FRAME_TIMER_QUERIES * 8ull, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
        1, &dev->frame_timer_readback, &map_failed);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(map_failed ? GPU_MSG_MAP_FRAME_TIMER_READBACK_FAILED
                                      : GPU_MSG_CREATE_FRAME_TIMER_READBACK_FAILED,
                           r);
        // The frame timer needs both halves.
        vkDestroyQueryPool(dev->device, dev->frame_timer_pool, nullptr);
        dev->frame_timer_pool = VK_NULL_HANDLE;
        return;
    }
    memset(dev->frame_timer_readback.mapped, 0, GPU_FRAME_TIMER_QUERIES * 8ull);
}

// Brings the back end up in stages, where ok stops the later stages once one has failed. A failure
// before the last block releases everything and returns null, so the caller can run without a GPU.
// Calling it with a device already present is an assert.
GpuDeviceState* gpu_init(const GpuInitDesc* desc) {
    QV_ASSERT_MSG(!g_gpu, GPU_MSG_INIT_CALLED_TWICE);
    GpuInitDesc d = gpu_init_desc_defaults(desc);

    // The device state: whole zeroed pages from the platform.
    u64 state_bytes = align_up(sizeof(GpuDeviceState), os_page_size());
    GpuDeviceState* dev = (GpuDeviceState*)os_mem_alloc(state_bytes);
    QV_ASSERT_MSG(dev, GPU_MSG_INIT_DEVICE_STATE_ALLOCATION_FAILED);
    // Must be set before the stages below, since the memory, query pool and command pool helpers
    // find the device through it.
    g_gpu = dev;
    dev->anisotropy = d.max_anisotropy;
    dev->frame_latency = d.frame_latency;

    // State allocator and the small lists.
    dev->state_heap = QV_TLSF_CREATE(GPU_STATE_ALLOCATOR_RESERVE, GPU_STATE_ALLOCATOR_COMMIT);
    tlsf_allocator(&dev->state_allocator, dev->state_heap);
    gpu_list_init(&dev->barrier_batch, "gpu: barrier batch", sizeof(VulkanBarrier), 8, GPU_BARRIER_BATCH_CAPACITY,
                  &dev->state_allocator);
    gpu_list_init(&dev->pending_ring_positions, "gpu: pending ring positions", sizeof(u64), GPU_PENDING_RING_POSITIONS,
                  0, &dev->state_allocator);
    gpu_list_init(&dev->copy_allocator_pool, "gpu: copy allocators", sizeof(VulkanCommandAllocator),
                  GPU_ALLOCATOR_POOL_CAPACITY, GPU_ALLOCATOR_POOL_CAPACITY, &dev->state_allocator);
    gpu_list_init(&dev->direct_allocator_pool, "gpu: direct allocators", sizeof(VulkanCommandAllocator),
                  GPU_ALLOCATOR_POOL_CAPACITY, GPU_ALLOCATOR_POOL_CAPACITY, &dev->state_allocator);
    list_in_own_arena(&dev->pending_uploads, nullptr, "gpu: pending_uploads", sizeof(GpuPendingUpload), 8,
                      d.max_pending_uploads, d.max_pending_uploads, QV_KB(4));
    list_in_own_arena(&dev->pending_graphics_uploads, nullptr, "gpu: pending_graphics_uploads",
                      sizeof(GpuPendingGraphicsUpload), 8, d.max_pending_uploads, d.max_pending_uploads, QV_KB(4));
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
        list_in_own_arena(&dev->frame_releases[i], nullptr, "gpu: frame_staging", sizeof(GpuReleaseEntry),
                          d.frame_release_reserve, 0, 64ull * d.frame_release_reserve, QV_KB(16));
    }
    // The queue has to be ready before init_instance, because the validation layer can call back
    // during vkCreateInstance itself.
    dev->debug_queue.lock = os_mutex_create();
    dev->debug_queue.text =
        (char*)dev->state_allocator.alloc(dev->state_allocator.user, GPU_DEBUG_QUEUE_BYTES, 16, 0);
    QV_ASSERT_MSG(dev->debug_queue.text, GPU_MSG_INIT_STATE_ALLOCATOR_OUT_MEMORY);

    // Window and frame settings.
    SDL_Window* window = (SDL_Window*)d.window;
    dev->no_window = window == nullptr;
    dev->width = d.width;
    dev->height = d.height;
    dev->vsync = d.vsync;
    dev->sync_interval = 1;
    dev->frame_serial = 1;

    // Instance (with the validation layer when asked for), surface, adapter, device.
    b32 ok = init_instance(dev, window);
    if (ok && window) {
        // SDL reports success or failure and no VkResult, so the code logged here is chosen by
        // this function. The surface comes before the device because the adapter and queue family
        // choice depend on it.
        if (!SDL_Vulkan_CreateSurface(window, dev->instance, &dev->surface)) {
            dev->surface = VK_NULL_HANDLE;
            QV_ERROR("gpu", GPU_MSG_VULKAN_FAILURE, GPU_MSG_CREATE_SURFACE_FAILED,
                     (i32)VK_ERROR_INITIALIZATION_FAILED);
            vulkan_drain_debug_messages();
            ok = 0;
        }
    }
    ok = ok && init_device(dev, &d);

    // Swap chain (a window with a zero side gets it at its first non-zero resize).
    dev->swapchain_color_format = VK_FORMAT_R8G8B8A8_SRGB;
    if (ok && window && d.width && d.height) {
        VkResult r = vulkan_swapchain_create(d.width, d.height);
        if (r != VK_SUCCESS) {
            vulkan_log_failure(GPU_MSG_VKCREATESWAPCHAINKHR_FAILED, r);
            ok = 0;
        }
    }

    // Frame fence and allocators.
    ok = ok && init_frame_objects(dev);

    if (ok) {
        // View arrays, back-buffer depth, descriptor heaps and slot pools.
        gpu_slot_pool_init(&dev->rtv_pool, GPU_RTV_SLOTS, &dev->state_allocator);
        gpu_slot_pool_init(&dev->dsv_pool, GPU_DSV_SLOTS, &dev->state_allocator);
        init_descriptor_heaps(dev);

        // Object tables and the landed-upload list.
        table_in_own_arena(dev, GPU_TABLE_BUFFERS, "gpu: buffers", sizeof(VulkanBuffer), d.max_buffers);
        table_in_own_arena(dev, GPU_TABLE_PIPELINES, "gpu: pipelines", sizeof(VulkanPipeline), d.max_pipelines);
        table_in_own_arena(dev, GPU_TABLE_COMPUTE_PIPELINES, "gpu: compute_pipelines", sizeof(VulkanComputePipeline),
                           d.max_compute_pipelines);
        list_in_own_arena(&dev->landed_uploads, nullptr, "gpu: uploads_landed", sizeof(u64), 64,
                          16 * d.max_textures, 16ull * d.max_textures, QV_KB(4));
        table_in_own_arena(dev, GPU_TABLE_TEXTURES, "gpu: textures", sizeof(VulkanTexture), d.max_textures);
        table_in_own_arena(dev, GPU_TABLE_RENDER_TARGETS, "gpu: render_targets", sizeof(VulkanRenderTarget),
                           d.max_render_targets);

        // Must come before the cache call below, which goes through a hook and is skipped when
        // that hook is null.
        gpu_vulkan_install_hooks();
        gpu_memory_modules_init(dev);

        // Pipeline cache and the synchronous upload context; then the depth's first state.
        if (gpu_vulkan_hooks.load_pipeline_cache) gpu_vulkan_hooks.load_pipeline_cache(gpu_vulkan_hooks.user, dev);
        vulkan_upload_context_init(&dev->upload_context, dev->device, dev->direct_queue, dev->direct_family);
        if (!dev->no_window && dev->swapchain) {
            VkResult r = vulkan_backbuffer_depth_create();
            // A missing depth buffer is logged but does not fail start-up, unlike the swap chain
            // above.
            if (r != VK_SUCCESS) vulkan_log_failure(GPU_MSG_VKCREATEIMAGE_DEPTH_BUFFER_FAILED, r);
        }

        // One uniform block per frame slot.
        for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) {
            GpuUniformBlock block = vulkan_uniform_block_create((u32)GPU_UNIFORM_BLOCK_SIZE);
            // A block that could not be made leaves this slot's chain with a count of 0, and
            // start-up goes on.
            if (block.buffer) {
                dev->uniform_chains[i].blocks[0] = block;
                dev->uniform_chains[i].block_count = 1;
                dev->uniform_chains[i].first_block_created = 1;
            }
        }
        QV_INFO("gpu", GPU_MSG_UNIFORM_CHAIN_PER_FRAME_START, fmt_bytes(GPU_UNIFORM_BLOCK_SIZE));

        // Per-frame arenas.
        ok = create_frame_arenas(&dev->dynamic_arena, GPU_DYNAMIC_ARENA_SIZE, "dynamic_arena",
                                 GPU_MSG_CREATE_DYNAMIC_ARENA, GPU_MSG_MAP_DYNAMIC_ARENA, "gpu: dynamic_arena");
        if (ok) {
            QV_INFO("gpu", GPU_MSG_DYNAMIC_BUFFER_ARENA_BYTES_PER_FRAME, GPU_DYNAMIC_ARENA_SIZE,
                    dev->dynamic_arena.per_frame_size);
            ok = create_frame_arenas(&dev->staging_arena, GPU_STAGING_ARENA_SIZE, "staging_arena",
                                     GPU_MSG_CREATE_STAGING_ARENA, GPU_MSG_MAP_STAGING_ARENA,
                                     "gpu: staging_arena");
        }
        if (ok) {
            QV_INFO("gpu", GPU_MSG_STAGING_ARENA_BYTES_PER_FRAME, GPU_STAGING_ARENA_SIZE,
                    dev->staging_arena.per_frame_size);
        }
        // Copy fence and upload ring.
        ok = ok && init_copy_queue(dev);
        ok = ok && init_upload_ring(dev, d.upload_ring_size);
    }
    if (!ok) {
        // g_gpu must still be set during this call and be cleared before the state's memory is
        // released, so that no helper sees a pointer to freed pages.
        teardown_partial(dev);
        g_gpu = nullptr;
        os_mem_release(dev, state_bytes);
        return nullptr;
    }

    // Timestamps, the small tables and the frame timer.
    init_timestamps(dev);
    handle_array_init_as<VulkanUpscaler>(&dev->upscalers, GPU_UPSCALER_TABLE_CAPACITY, 0, &dev->state_allocator);
    handle_array_init_as<GpuTimerRecord>(&dev->timers, GPU_TIMER_TABLE_CAPACITY, 0, &dev->state_allocator);
    handle_array_init_as<VulkanVideoDecoder>(&dev->video_decoders, GPU_DECODER_TABLE_CAPACITY, 0,
                                             &dev->state_allocator);
    gpu_slot_pool_init(&dev->timer_indices, GPU_MAX_TIMERS, &dev->state_allocator);
    init_frame_timer(dev);

    QV_INFO("gpu", GPU_MSG_TIMESTAMP_QUERIES_INITIALIZED_FREQ_HZ, dev->timestamp_frequency);
    return dev;
}

b32 gpu_is_initialized() { return g_gpu != nullptr; }

GpuDeviceInfo gpu_get_device_info() {
    // Gives an empty description without a device, so callers can ask before start-up or after a
    // failed one.
    if (!g_gpu) return GpuDeviceInfo{};
    return g_gpu->info;
}

u64 gpu_get_clip_conventions() { return (u64)1 << 32; }

void wgpu_get_limit() {
    QV_FATAL(GPU_MSG_WGPU_GET_LIMIT);
    qv_debug_trap();
}

void gpu_set_wait_timeout(u32 ms) {
    // Has no effect without a device, and gpu_init does not carry an earlier value over, so the
    // timeout must be set after start-up.
    if (g_gpu) g_gpu->wait_deadline_ms = ms;
}

// ---------------------------------------------------------------------------
// Shutdown

void gpu_shutdown() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    // Clears whatever gpu_set_wait_timeout stored before the waits below begin.
    dev->wait_deadline_ms = 0;
    if (dev->device_lost) {
        u64 value = 0;
        // When the frame timeline still answers, the loss marks are cleared and the steps below
        // run as for a working device. When the query fails they stay set.
        if (vkGetSemaphoreCounterValue(dev->device, dev->frame_fence, &value) == VK_SUCCESS) {
            dev->device_lost = 0;
            dev->lost_result = VK_SUCCESS;
            dev->removal_reason = VK_SUCCESS;
        }
    }
    vulkan_buffer_batch_submit(nullptr);
    // last_signalled is read after the batch has been submitted, so this wait uses the value as
    // that submit left it.
    vulkan_wait_fence(dev->last_signalled);

    // Render targets go before textures, and buffers go last. A new table kind must be added here:
    // a missing entry would be zero-filled and name the kind with value 0 a second time, while the
    // new table kept its objects.
    static const GpuTableKind order[GPU_TABLE_KIND_COUNT] = {GPU_TABLE_RENDER_TARGETS, GPU_TABLE_COMPUTE_PIPELINES,
                                                             GPU_TABLE_PIPELINES, GPU_TABLE_TEXTURES,
                                                             GPU_TABLE_BUFFERS};
    for (GpuTableKind kind : order) {
        HandleArray* t = &dev->tables[kind];
        while (t->count > 0) {
            u32 before = t->count;
            // Takes the object at the end of the table each time: with three objects the indices
            // are 2, 1 and 0. Reading the count afresh on each turn also copes with a destroy
            // function that removes more than one object.
            u64 handle = handle_array_handle_at(t, before - 1);
            auto destroy = gpu_vulkan_hooks.destroy_object[kind];
            QV_ASSERT_MSG(destroy, GPU_MSG_SHUTDOWN_TABLE_HOLDS_OBJECTS_BUT_HAS, (u32)kind);
            destroy(gpu_vulkan_hooks.user, handle);
            // Without this check a destroy function that leaves its object in the table would keep
            // the loop running forever.
            QV_ASSERT_MSG(t->count < before, GPU_MSG_SHUTDOWN_DESTROYING_OBJECT_TABLE_DID_NOT,
                          (u32)kind);
        }
    }
    // A pipeline destroyed above while its compile ran left the job to its worker: let each end,
    // and release what it made, before anything else can take the device away.
    if (gpu_vulkan_hooks.finish_compile_jobs) gpu_vulkan_hooks.finish_compile_jobs(gpu_vulkan_hooks.user);
    vulkan_wait_fence(dev->last_signalled);
    // Destroying objects may queue releases under a frame slot. Retiring the slots together is
    // valid only once the GPU has passed the last signalled value, hence the second wait just
    // before.
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) vulkan_retire_frame_releases(i);
}
