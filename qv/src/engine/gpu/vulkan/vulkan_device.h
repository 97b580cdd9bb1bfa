// The Vulkan back end of the GPU layer: the one process-wide device state and
// the internal operations that the layer's modules share. Nothing outside
// qv/src/engine/gpu includes this header (tests do, to look inside); the
// layer's public headers never reach it (the build checks that).
//
// Fences are timeline semaphores (the frame fence on the direct queue, the
// copy fence on the copy queue, which is the direct queue itself on devices
// with one queue family). A command "allocator" is a command pool with its
// one primary command buffer, which serves as the allocator's list.
//
// Modules that come later plug their frame steps and release kinds into
// gpu_vulkan_hooks (see GpuBackendHooks); an unset entry means that module
// has nothing to do yet.
#pragma once

#include <vulkan/vulkan.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/memory.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_WAIT_DEADLINE "vulkan: gpu wait deadline (% ms): fence % never signaled (last %)"
#define GPU_MSG_DEVICE_LOST_RESULT "Vulkan: device lost: % (VkResult %). halting gpu submission."
#define GPU_MSG_DEVICE_LOST "Vulkan: device lost: %. halting gpu submission."
#define GPU_MSG_FRAME_FENCE_WAIT_DEADLINE_EXCEEDED "frame fence wait deadline exceeded"
#define GPU_MSG_TIMER_LIMIT "gpu_timer_create: more than % live timers ('%')"
#define GPU_MSG_TIMER_BEGUN_TWICE "gpu_timer_begin: timer '%' already begun this frame"
#define GPU_MSG_TIMER_NOT_BEGUN "gpu_timer_end: timer '%' was not begun this frame"
#define GPU_MSG_BUFFER_TILE_RANGE_LIST_FULL "vulkan: buffer tile range list full (%)"
#define GPU_MSG_VKCREATEIMAGE_DEPTH_BUFFER_FAILED "vkCreateImage (depth buffer) failed"
#define GPU_MSG_INIT_STATE_ALLOCATOR_OUT_MEMORY "gpu_init: state allocator out of memory"
#define GPU_MSG_VKCREATESWAPCHAINKHR_FAILED "vkCreateSwapchainKHR failed"

struct OsHandle;
struct TlsfHeap;

#define GPU_FRAME_SLOTS 3u
#define GPU_ENDED_FRAMES 8u  // ended frames whose fence values are kept (more than GPU_FRAME_SLOTS)
#define GPU_MAX_TIMERS 64u
#define GPU_TIMER_QUERIES_PER_SLOT 128u
#define GPU_TIMESTAMP_QUERIES 384u
#define GPU_FRAME_TIMER_QUERIES 6u
#define GPU_ALLOCATOR_POOL_CAPACITY 64u
#define GPU_INFLIGHT_CAPACITY 64u
#define GPU_BARRIER_STAGING_CAPACITY 512u
#define GPU_BARRIER_BATCH_CAPACITY 64u
#define GPU_LANDED_SOFT_LIMIT 511u
#define GPU_TEXTURE_SLOTS 512u
#define GPU_STORAGE_SLOTS 256u
#define GPU_RTV_SLOTS 256u
#define GPU_DSV_SLOTS 256u
#define GPU_BACK_BUFFER_COUNT 3u
#define GPU_RTV_HEAP_SIZE 259u  // 3 back buffers, then the render-target slots
#define GPU_DSV_HEAP_SIZE 257u  // back-buffer depth, then the depth slots
#define GPU_VIEW_HEAP_DESCRIPTORS 12800u
#define GPU_STORAGE_HEAP_DESCRIPTORS 256u
#define GPU_MAX_SWAPCHAIN_IMAGES 8u
#define GPU_STATE_ALLOCATOR_RESERVE QV_MB(8)
#define GPU_STATE_ALLOCATOR_COMMIT QV_KB(256)
#define GPU_UNIFORM_BLOCK_SIZE QV_MB(8)
#define GPU_UNIFORM_CHAIN_BLOCKS 16u
#define GPU_DYNAMIC_ARENA_SIZE QV_MB(48)
#define GPU_STAGING_ARENA_SIZE QV_MB(12)
#define GPU_DEBUG_QUEUE_BYTES QV_KB(64)
#define GPU_PENDING_RING_POSITIONS 16u
#define GPU_UPSCALER_TABLE_CAPACITY 4u
#define GPU_TIMER_TABLE_CAPACITY 64u
#define GPU_DECODER_TABLE_CAPACITY 8u

// Command-allocator types: copy (transfer queue) and direct.
#define GPU_LIST_DIRECT 0u
#define GPU_LIST_COPY 3u

enum GpuTableKind : u32 {
    GPU_TABLE_BUFFERS = 0,
    GPU_TABLE_PIPELINES = 1,
    GPU_TABLE_COMPUTE_PIPELINES = 2,
    GPU_TABLE_TEXTURES = 3,
    GPU_TABLE_RENDER_TARGETS = 4,
    GPU_TABLE_KIND_COUNT = 5,
};

enum GpuReleaseKind : u32 {
    GPU_RELEASE_OBJECT = 0,
    GPU_RELEASE_BUFFER_RESERVE = 1,
    GPU_RELEASE_TEXTURE_SLOT = 2,
    GPU_RELEASE_STORAGE_SLOT = 3,
    GPU_RELEASE_RTV_SLOT = 4,
    GPU_RELEASE_DSV_SLOT = 5,
    GPU_RELEASE_HEAP_ALLOCATION = 6,
};

#define GPU_SLOT_NONE 0xFFFFFFFFu

// A descriptor slot pool: a stack of free indices over [0, capacity), handing out never-used
// indices in order once the stack is empty.
struct GpuSlotPool {
    u32* free_indices;  // capacity entries
    u64 free_count;
    u64 capacity;
    u32 next_unused;
};

// An empty pool; the stack comes from the allocator.
void gpu_slot_pool_init(GpuSlotPool* pool, u32 capacity, const Allocator* allocator);
// The most recently given-back index, else the next never-used one; GPU_SLOT_NONE when exhausted.
u32 gpu_slot_pool_take(GpuSlotPool* pool);
// Pushes an index back on the stack.
void gpu_slot_pool_give(GpuSlotPool* pool, u32 index);

// Any Vulkan object the layer releases later, with the dedicated memory bound to it (freed
// right after it), or just a memory allocation (handle 0, memory set).
struct VulkanObject {
    u64 handle;
    VkDeviceMemory memory;
    VkObjectType type;
};

struct VulkanCommandAllocator {
    VkCommandPool pool;
    VkCommandBuffer list;
};

// The synchronous upload context: record, submit, wait.
struct VulkanUploadContext {
    VkDevice device;
    VkQueue queue;
    VulkanCommandAllocator allocator;
    VkSemaphore fence;       // timeline
    u64 last_fence_value;    // the value of the last signal
};

// A buffer with its own memory, mapped for its life when host-visible.
struct VulkanMappedBuffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
    u8* mapped;
    u64 size;
};

struct GpuInflightEntry {
    VkSemaphore fence;   // the frame fence or the copy fence
    u64 value;
    u64 ring_watermark;  // oldest upload-ring position still needed at submission
    VulkanCommandAllocator allocator;
    u32 type;            // GPU_LIST_COPY or GPU_LIST_DIRECT
    VulkanObject extra;  // released when the submission completed
};

struct GpuBatch {
    b32 open;
    VulkanCommandAllocator allocator;
    u64 bytes_used;
    b32 has_ring_position;
    u64 first_ring_position;
};

struct GpuReleaseEntry {
    u32 kind;             // GpuReleaseKind
    VulkanObject object;  // kind 0
    void* memory;         // kind 1: the growable buffer's reserve record
    u32 slot;             // kinds 2 to 5
    u32 heap_group;       // kind 6
    u32 heap_index;
    u64 allocation;
    u64 fence_value;      // frame-fence value after which the entry may be processed
};

struct GpuPendingUpload {
    VulkanObject staging;
    u64 copy_value;       // copy-fence value of the upload
    u64 texture;          // texture handle; generation 0 for none
    VulkanObject placed;  // a placed resource released with the upload, or none
    u32 heap_group;
    u32 heap_index;
    u64 allocation;
};

struct GpuPendingGraphicsUpload {
    VulkanObject object;
    VulkanCommandAllocator allocator;
    u64 fence_value;  // upload-context fence value after which both may go
};

// A growable array whose memory comes from one allocator; max_capacity 0 = unbounded.
struct GpuList {
    u8* items;
    u32 count;
    u32 capacity;
    u32 max_capacity;
    u32 item_size;
    const char* name;
    Allocator allocator;
};

struct GpuUniformBlock {
    VkBuffer buffer;
    VkDeviceMemory memory;
    u8* mapped;
    u64 gpu_address;
    u32 size;
};

struct GpuUniformChain {
    GpuUniformBlock blocks[GPU_UNIFORM_CHAIN_BLOCKS];
    u32 block_count;
    u32 current_block;
    u32 current_offset;
    b32 first_block_created;
};

// One persistently mapped upload buffer split into a bump arena per frame slot.
struct GpuFrameArenas {
    VulkanMappedBuffer memory;
    u64 gpu_address;
    u64 per_frame_size;
    Arena* frames[GPU_FRAME_SLOTS];
};

struct GpuUploadRing {
    VulkanMappedBuffer memory;
    u64 size;
    u64 write_position;      // running byte counts; byte p lives at p mod size
    u64 reclaimed_position;
};

struct GpuBackBuffer {
    VkImage image;
    VkImageView view;        // sRGB render-target view
    VkImageLayout layout;    // as last recorded
    VkSemaphore present;     // signalled by the frame that draws it, waited by present
};

struct GpuTimerRecord {
    const char* name;
    b32 begun;
    u32 index;
    f32 ms;
    f32 start_ms;
    f32 end_ms;
    b32 valid;
};

// Object records. Each object module owns the contents of its record; the
// tables only need their sizes.
// Where a vertex or index buffer is read from: GPU addresses are buffer + offset here.
struct VulkanBufferView {
    VkBuffer buffer;
    u64 offset;
    u32 size;
    u32 format;  // index views: VK_INDEX_TYPE_UINT16; vertex views: 0 (the stride comes from the pipeline)
};
struct VulkanBufferReserve;
// The record behind a GpuBuffer (gpu_buffer.h).
struct VulkanBuffer {
    VkBuffer buffer;           // null for CPU_WRITE buffers and placeholder-backed persistent buffers
    VkDeviceMemory memory;
    u32 kind;
    u32 usage;                 // GpuBufferUsage
    u32 size;                  // bytes; with a reserve a multiple of 64 KiB
    u8* mapped;                // persistent buffers only
    VulkanBufferView vertex_view;
    VulkanBufferView index_view;
    u64 cpu_write_offset;      // CPU_WRITE: offset of the latest copy in the dynamic arena's buffer
    u32 state;                 // tracked resource state (gpu_barrier.h)
    u32 last_use;              // GpuResourceUsage of the last transition
    VkBuffer readback;         // host-cached read-back copy, or null
    VkDeviceMemory readback_memory;
    u8* readback_mapped;
    u32 readback_size;
    u64 readback_ready;        // frame-fence value of the latest queued read-back; 0 = none
    u32 append_cursor;         // bytes appended this frame
    VulkanBufferReserve* reserve;
};
// Where a texture's memory lives: group 0 is its own (committed) memory, groups 1 and 2 the
// texture heaps of 4 KiB and 64 KiB blocks.
struct VulkanHeapAllocation {
    u32 heap_group;
    u32 heap_index;
    u64 allocation;  // the heap's offset-allocator allocation
};
#define GPU_TEXTURE_MAX_STORAGE_VIEWS 16u
// The record behind a GpuTexture. The texture modules own it; the tracked states belong to gpu_barrier.
struct VulkanTexture {
    VkImage image;
    VkDeviceMemory memory;     // committed textures only
    VkImageView view;          // the sampled view at the texture's slot
    u32 slot;
    u32 mip_count;
    u32 layer_count;
    u32* states;               // per subresource (mip + layer * mip_count), from the state allocator
    u32* last_uses;
    u32 whole_state;
    u32 whole_last_use;
    u64 upload_fence;          // 0 once readable; all ones while an upload is open
    u64 copy_value;            // copy-fence value of the last copy-queue work on the image; 0 none
    VkImageAspectFlags aspect; // 0 means colour
    b32 is_storage;            // made for unordered access
    VkImageView storage_views[GPU_TEXTURE_MAX_STORAGE_VIEWS];  // storage textures: one view per mip
    u32 storage_slots[GPU_TEXTURE_MAX_STORAGE_VIEWS];
    u32 storage_view_count;
    u32 width, height, depth;  // of level 0 (depth 1 unless 3D)
    u32 dxgi_format;           // the layer's format number
    VkFormat format;
    b32 is_array;
    b32 is_3d;
    b32 upload_open;
    VkBuffer staging_buffer;   // the open upload's staging region
    VkDeviceMemory staging_memory;  // dedicated staging only
    u64 staging_offset;
    u8* staging_cpu;
    u64 staging_ring_position;
    b32 staging_in_ring;
    VulkanHeapAllocation heap;
    u64 owner_render_target;   // GpuRenderTarget id when the texture is a target's attachment, else 0
    u32 attachment_index;      // 0..7 colour, 8 depth
    struct VulkanTextureReads* reads;  // queued read-backs per level; null until the first
};
struct VulkanRenderTarget;  // vulkan_graphics.h
struct VulkanPipeline;      // vulkan_graphics.h

struct VulkanUpscaler {
    u64 feature;
};
struct VulkanVideoDecoder {
    u64 session;
};

// Stored debug-layer messages, drained into the log.
struct GpuDebugQueue {
    OsHandle* lock;
    char* text;          // NUL-separated messages
    u32 used;
    u32 count;
    u32 total;           // messages ever stored
};

struct GpuDeviceState;
struct VulkanComputePipeline;  // gpu_compute.h

// Entry points of the modules built on this foundation. Each is called only when set.
struct GpuBackendHooks {
    void* user;
    // Destroys one live object of a table by handle (gpu_shutdown empties the tables with these).
    void (*destroy_object[GPU_TABLE_KIND_COUNT])(void* user, u64 handle);
    // Release kind 1: frees a growable buffer's reserve record.
    void (*buffer_reserve_free)(void* user, void* reserve);
    // Release kind 6 and placed upload resources: frees an allocation in a texture heap.
    void (*heap_free)(void* user, u32 group, u32 heap, u64 allocation);
    // The landed transition of a texture: 1 with *out filled when it applies. from_pending: the
    // texture comes from the pending-upload walk (needs a non-zero upload value and no open
    // upload) rather than from the landed list (needs its upload value <= copy_completed).
    b32 (*texture_upload_landed)(void* user, u64 texture, u64 copy_completed, b32 from_pending,
                                 VkImageMemoryBarrier2* out);
    void (*load_pipeline_cache)(void* user, GpuDeviceState* dev);
    // Frame begin and end steps of other modules, in frame order.
    void (*release_upscaler_features)(void* user, u64 frame_serial);
    void (*reset_dispatch_diagnostics)(void* user);
    void (*reap_compile_jobs)(void* user);
    // Waits for the compiles in flight and reaps them (gpu_shutdown, after the objects went).
    void (*finish_compile_jobs)(void* user);
    void (*pipeline_cache_save_tick)(void* user);
    void (*reset_buffer_frame_state)(void* user);
    void (*reset_pass_state)(void* user);
    void (*reset_compute_binding)(void* user);
    void (*record_swapchain_readback)(void* user, VkCommandBuffer list);
    // Ends an open dynamic-rendering pass so that barriers and copies can be recorded on the frame
    // list; the pass module resumes it (loading its attachments) before its next draw.
    void (*interrupt_pass)(void* user);
    // The pipeline cache: 1 with the stored blob when the key is cached; insert copies the bytes.
    b32 (*pipeline_cache_lookup)(void* user, u64 key, const void** data, u64* size);
    void (*pipeline_cache_insert)(void* user, u64 key, const void* data, u64 size);
    // Asynchronous compilation: 1 when a job took the pipeline (and set its job reference).
    b32 (*compile_compute_async)(void* user, u64 handle, VulkanComputePipeline* record);
    // The same for a graphics pipeline: the job copies *desc (a VulkanGraphicsDesc).
    b32 (*compile_graphics_async)(void* user, u64 handle, VulkanPipeline* record, const void* desc);
    // Installs a finished job's result into *pipeline or sets *failed, and clears *job.
    void (*compile_job_poll)(void* user, u32* job, VkPipeline* pipeline, b32* failed);
    // The pipeline of a running job was destroyed.
    void (*compile_job_abandon)(void* user, u32 job);
    // Root constants of the current graphics pipeline.
    void (*graphics_push_constants)(void* user, const u32* words, u32 count);
};

// ---------------------------------------------------------------------------
// State of the buffer, memory and compute modules (kept in the device record)

#define GPU_TILE_SIZE 65536u
#define GPU_TILE_SLAB_TILES 512u
#define GPU_TILE_SLAB_ALLOCS 256u
#define GPU_MAX_TILE_SLABS 64u
#define GPU_FRAME_UNIFORM_ENTRIES 64u
#define GPU_FRAME_UNIFORM_SHADOW_BYTES 65536u
#define GPU_DESCRIPTOR_POOLS_PER_SLOT 64u
#define GPU_BIND_SETS 6u            // descriptor sets: register spaces 0 to 5
#define GPU_BIND_SET_BINDINGS 128u  // one binding base of 32 per register class: b 0, t 32, s 64, u 96

struct OffsetAllocator;

// One 32 MiB block of device memory that growable default-heap buffers map tiles from.
struct VulkanTileSlab {
    VkDeviceMemory memory;
    OffsetAllocator* allocator;  // over 512 tiles, 256 live ranges
};

struct GpuFrameUniformEntry {
    u32 name_hash;
    u32 size;
    u32 shadow_offset;
    u32 pad;
    u32 ref_offset, ref_size;    // the cached GpuUniformRef of the last upload
    u64 ref_frame;
    u32 ref_block;
    u32 pad2;
};

struct GpuFrameUniformRegistry {
    u32 lock;    // spin lock word
    u32 count;   // published with an atomic exchange after the entry is written
    u32 total;   // shadow bytes handed out
    u32 pad;
    GpuFrameUniformEntry entries[GPU_FRAME_UNIFORM_ENTRIES];
    u8* shadow;  // GPU_FRAME_UNIFORM_SHADOW_BYTES from the state allocator
};

// One descriptor of a per-bind set: a buffer range or an image view.
struct VulkanDescriptorValue {
    VkBuffer buffer;
    u64 offset;
    u64 range;
    VkImageView view;
};

// Per frame slot: descriptor pools that per-bind sets come from; reset when the slot begins.
struct GpuDescriptorArena {
    VkDescriptorPool pools[GPU_DESCRIPTOR_POOLS_PER_SLOT];
    u32 pool_count;
    u32 current;
};

// Compute binding state (gpu_compute.h).
struct GpuComputeBindingState {
    u64 current_compute;        // GpuComputePipeline, 0 = none
    u64 current_graphics;       // GpuPipeline id, 0 = none
    b32 dispatch_allowed;
    b32 dispatch_dropped_reported;
    u32 uav_buffer_count;
    u64 uav_buffers[32];
    u32 storage_texture_count;
    u64 storage_textures[32];
    u32 dispatches_since_bindings;
    u32 image_binds_this_frame;
    b32 sets_dirty;
    VulkanDescriptorValue values[GPU_BIND_SETS][GPU_BIND_SET_BINDINGS];
};

#define GPU_TEXTURE_HEAP_GROUPS 3u       // group 0 (committed) has no heaps
#define GPU_TEXTURE_HEAPS_PER_GROUP 128u
#define GPU_TEXTURE_HEAP_BYTES 0x4000000ull  // 64 MiB
#define GPU_TEXTURE_PLACED_MAX 0x2000000ull  // larger textures get memory of their own

// One 64 MiB block of device memory that textures are placed in.
struct VulkanTextureHeap {
    VkDeviceMemory memory;
    u32 memory_type;
    OffsetAllocator* allocator;  // over 64 MiB / block size units
};

struct GpuDeviceState {
    // Device, queues, swap chain, frame allocators and lists.
    VkInstance instance;
    VkDebugUtilsMessengerEXT messenger;
    VkPhysicalDevice physical;
    VkDevice device;
    u32 direct_family;
    u32 copy_family;
    VkQueue direct_queue;
    VkSurfaceKHR surface;
    VkSwapchainKHR swapchain;
    VulkanCommandAllocator frame_allocators[GPU_FRAME_SLOTS];
    VkCommandBuffer frame_list;  // the current slot's list while a frame is open
    VkImageView rtv_views[GPU_RTV_HEAP_SIZE];

    GpuSlotPool rtv_pool;
    VkImageView dsv_views[GPU_DSV_HEAP_SIZE];
    GpuSlotPool dsv_pool;

    VulkanObject backbuffer_depth;   // image + memory
    VkImageLayout backbuffer_depth_layout;

    VkDescriptorPool view_heap;
    VkDescriptorPool storage_heap;
    GpuSlotPool storage_pool;
    GpuSlotPool texture_pool;

    GpuBackBuffer back_buffers[GPU_MAX_SWAPCHAIN_IMAGES];
    u32 back_buffer_count;
    VkSemaphore acquire_semaphores[GPU_FRAME_SLOTS];
    b32 back_buffer_acquired;
    b32 acquire_wait_pending;
    b32 swapchain_out_of_date;
    VkPresentModeKHR present_mode;

    // Frame state.
    VkSemaphore frame_fence;
    u64 last_signalled;
    u64 slot_fence_values[GPU_FRAME_SLOTS];
    u64 latency_ring[GPU_FRAME_SLOTS];
    u32 latency_index;
    u32 frame_latency;
    u32 frame_slot;
    u32 back_buffer_index;
    u64 frame_serial;
    // The frame-fence values of the last GPU_ENDED_FRAMES ended frames, by frame serial modulo
    // the count (gpu_frame_completed, gpu_wait_frame).
    u64 ended_serials[GPU_ENDED_FRAMES];
    u64 ended_values[GPU_ENDED_FRAMES];
    u32 width, height;
    b32 vsync;
    u32 sync_interval;
    u32 refreshes_per_present;
    u64 presented_frames;  // presents the swap chain took
    u32 last_present_count;
    u32 last_present_refresh_count;

    // Start-up settings.
    u32 anisotropy;
    u32 tiled_resources_tier;
    b32 growable_uses_tiles;
    b32 placeholders_in_use;
    b32 existing_heaps_supported;

    VkFormat swapchain_color_format;

    HandleArray tables[GPU_TABLE_KIND_COUNT];
    Arena* table_arenas[GPU_TABLE_KIND_COUNT];
    Allocator table_allocators[GPU_TABLE_KIND_COUNT];  // over table_arenas; the tables point at these

    VulkanUploadContext upload_context;
    GpuUniformChain uniform_chains[GPU_FRAME_SLOTS];

    GpuFrameArenas dynamic_arena;
    GpuFrameArenas staging_arena;

    VkQueue copy_queue;
    VkSemaphore copy_fence;
    u64 copy_fence_last;

    b32 validation_enabled;
    b32 float32_filterable;

    GpuList pending_uploads;
    GpuList pending_graphics_uploads;
    VkImageMemoryBarrier2 barrier_staging[GPU_BARRIER_STAGING_CAPACITY];
    u32 barrier_staging_count;
    GpuList barrier_batch;
    TlsfHeap* state_heap;
    Allocator state_allocator;

    GpuList frame_releases[GPU_FRAME_SLOTS];

    b32 in_frame;
    b32 pass_skipped;

    GpuUploadRing upload_ring;
    GpuBatch copy_batch;
    GpuBatch buffer_batch;
    GpuList pending_ring_positions;

    GpuInflightEntry inflight[GPU_INFLIGHT_CAPACITY];
    u32 inflight_head;
    u32 inflight_count;

    GpuList landed_uploads;
    GpuList copy_allocator_pool;
    GpuList direct_allocator_pool;

    GpuDebugQueue debug_queue;
    VkQueryPool timestamp_pool;
    VulkanMappedBuffer timestamp_readback;
    u64 timestamp_frequency;

    HandleArray upscalers;
    u32 upscaler_init_attempted;  // set by the first preload or support query, never cleared
    u32 upscaler_available;       // always 0: the vendor runtime does not exist here
    u32 vendor_id;
    u32 device_id;
    u64 driver_version;

    HandleArray timers;
    HandleArray video_decoders;
    GpuSlotPool timer_indices;
    u64 timer_masks[GPU_FRAME_SLOTS];
    VkQueryPool frame_timer_pool;
    VulkanMappedBuffer frame_timer_readback;
    u32 frame_timer_armed[GPU_FRAME_SLOTS];
    f64 gpu_frame_ms;

    b32 no_window;
    b32 back_buffer_drawn;
    b32 device_lost;
    i32 lost_result;        // VkResult that latched the loss
    i32 removal_reason;     // last device-loss result seen by any call, VK_SUCCESS when none
    u32 wait_deadline_ms;   // 0 means GPU_DEFAULT_WAIT_TIMEOUT_MS
    GpuDeviceInfo info;
    VkPhysicalDeviceMemoryProperties memory_properties;
    VkPhysicalDeviceProperties properties;

    // Buffers, GPU memory and uploads.
    b32 barrier_batching;
    VulkanTileSlab tile_slabs[GPU_MAX_TILE_SLABS];
    u32 tile_slab_count;
    VkSemaphore sparse_fence;      // timeline signalled by tile-mapping updates
    u64 sparse_fence_value;
    b32 sparse_supported;          // sparse binding of buffers, enabled at device creation
    GpuFrameUniformRegistry frame_uniforms;
    // Compute pipelines, binding and dispatch.
    b32 bindless_supported;        // dynamic indexing and partially bound sampled-image arrays
    VkSampler static_samplers[5];  // by GpuSamplerType, made on first use
    GpuComputeBindingState compute;
    GpuDescriptorArena descriptor_arenas[GPU_FRAME_SLOTS];
    VkImageView bindless_views[GPU_TEXTURE_SLOTS];  // the shader-visible heap's texture views
    u64 bindless_generation;       // raised whenever bindless_views changes
    // Textures.
    VulkanTextureHeap texture_heaps[GPU_TEXTURE_HEAP_GROUPS][GPU_TEXTURE_HEAPS_PER_GROUP];
    u32 texture_heap_count[GPU_TEXTURE_HEAP_GROUPS];
    u32 landed_per_frame;          // shader-read transitions one frame begin collects (512)
    b32 bc_supported;              // block-compressed (BC) formats can be sampled
    // Graphics.
    b32 multi_draw_indirect;       // draw counts above 1 in one indirect call
    b32 draw_indirect_count;       // counted multi-draws
    b32 fill_mode_non_solid;       // wireframe pipelines
    b32 depth_clamp;               // pipelines without depth clipping
    b32 multi_viewport;            // more than one viewport per draw
    b32 viewport_index;            // vertex stages may write the viewport index (enabled when present)
};

// Fills gpu_vulkan_hooks with the entry points of the buffer, memory and compute modules.
void gpu_vulkan_install_hooks();
// Start-up of those modules' device state (frame-uniform shadow, tile-mapping fence).
void gpu_memory_modules_init(GpuDeviceState* dev);

// The device state; null when there is no GPU.
extern GpuDeviceState* g_gpu;
// Entry points of later modules (all null until they set them).
extern GpuBackendHooks gpu_vulkan_hooks;

// ---------------------------------------------------------------------------
// Object tables (gpu_vulkan_tables.cpp)
//
// Every object kind lives in a HandleArray of the device state: the five main tables in
// tables[GpuTableKind] (each in its own arena, sized for its maximum), the small ones beside them.
// Main thread only, like the tables themselves.

// "<call>: invalid <kind> handle", the message of a public call given a null or stale handle.
#define GPU_MSG_INVALID_HANDLE "%: invalid % handle"

// Record size of a main table's kind.
u32 vulkan_table_record_size(u32 kind);
// Logs GPU_MSG_INVALID_HANDLE for call and kind at level (LOG_ERROR or LOG_WARN).
void vulkan_log_invalid_handle(i32 level, const char* call, const char* kind);

// Typed resolves, one per object kind: the live record of a handle, or null (also without a
// device). Given a call name, a miss logs "<call>: invalid <kind> handle" at level; a null call
// resolves quietly.
VulkanBuffer* vulkan_resolve_buffer(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
VulkanTexture* vulkan_resolve_texture(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
VulkanRenderTarget* vulkan_resolve_render_target(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
VulkanPipeline* vulkan_resolve_pipeline(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
VulkanComputePipeline* vulkan_resolve_compute_pipeline(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
VulkanUpscaler* vulkan_resolve_upscaler(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
VulkanVideoDecoder* vulkan_resolve_video_decoder(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);
GpuTimerRecord* vulkan_resolve_timer(u64 id, const char* call = nullptr, i32 level = LOG_ERROR);

// ---------------------------------------------------------------------------
// Lists (gpu_vulkan_submit.cpp)

void gpu_list_init(GpuList* list, const char* name, u32 item_size, u32 initial_capacity, u32 max_capacity,
                   const Allocator* allocator);
// Appends a zeroed item and returns it; growing past max_capacity is fatal.
void* gpu_list_push(GpuList* list);
// Moves the last item into position i and drops the last.
void gpu_list_remove_swap(GpuList* list, u32 i);
template <typename T>
inline T* gpu_list_items(const GpuList* list) {
    return (T*)(void*)list->items;
}

// ---------------------------------------------------------------------------
// Results, logging, device loss (gpu_vulkan.cpp, gpu_vulkan_frame.cpp)

// Name of a VkResult ("VK_ERROR_DEVICE_LOST"), "unknown" for others.
const char* vulkan_result_name(VkResult result);
// Logs "Vulkan: <step> (VkResult: <n>)" at ERROR and drains the debug messages.
void vulkan_log_failure(const char* step, VkResult result);
// Records a device-loss result returned by any call, for vulkan_check_device_lost.
void vulkan_note_result(VkResult result);
// Logs every stored debug-layer message at ERROR as "Vulkan: %" and clears the queue.
void vulkan_drain_debug_messages();
// 1 when the device is lost; latches and logs the loss the first time.
b32 vulkan_check_device_lost();
// Latches device loss from inside the layer (no-op when already latched).
void vulkan_mark_device_lost(const char* message);
// Waits, with the deadline, until the frame fence reaches value; a missed deadline latches loss.
void vulkan_wait_fence(u64 value);
// vulkan_wait_fence(last signalled + offset).
void vulkan_wait_fence_offset(i64 offset);
// Current value of a timeline semaphore (0 on failure).
u64 vulkan_fence_completed(VkSemaphore fence);
// Waits for a timeline value without a time limit.
void vulkan_wait_fence_unbounded(VkSemaphore fence, u64 value);

// Opens the frame on the current slot (the back-end half of gpu_begin_frame).
void vulkan_begin_frame();
// Acquires the swap chain image for this frame (once) and marks the back buffer drawn; its
// index is back_buffer_index. 0 when there is no usable swap chain.
b32 vulkan_acquire_back_buffer();

// ---------------------------------------------------------------------------
// Allocators, batches, releases, uploads (gpu_vulkan_submit.cpp)

// A semaphore wait or signal at every stage; value is read for timeline semaphores only.
VkSemaphoreSubmitInfo vulkan_semaphore_point(VkSemaphore semaphore, u64 value);
// Submits at most one closed list (none when list is null) with its waits and signals.
VkResult vulkan_submit(VkQueue queue, VkCommandBuffer list, const VkSemaphoreSubmitInfo* waits, u32 wait_count,
                       const VkSemaphoreSubmitInfo* signals, u32 signal_count);
// Submits one closed list to a queue, signalling a timeline fence to value when it completes.
VkResult vulkan_submit_list(VkQueue queue, VkCommandBuffer list, VkSemaphore fence, u64 value);
// An allocator of the type ready for recording (its list reset), pooled or new; 0 on failure.
b32 vulkan_acquire_allocator(u32 type, VulkanCommandAllocator* out);
// Pools the allocator (or destroys it when the type's pool holds 64). Null pools are ignored.
void vulkan_release_allocator(u32 type, VulkanCommandAllocator allocator);
void vulkan_track_allocator(const GpuInflightEntry* entry);
void vulkan_retire_allocators();
// The batch lists, opened on first use; null when no allocator could be had.
VkCommandBuffer vulkan_buffer_batch_begin();
VkCommandBuffer vulkan_copy_batch_begin();
// Submits the open batch (nothing when closed); extra is released with it (may be null).
void vulkan_buffer_batch_submit(const VulkanObject* extra);
void vulkan_copy_batch_submit();
void vulkan_flush_batches();
u64 vulkan_next_copy_value();

GpuReleaseEntry gpu_release_slot(u32 kind, u32 slot);
GpuReleaseEntry gpu_release_object(VulkanObject object);
// Fills in the fence value and appends the entry to the current slot's list.
void gpu_defer_release(GpuReleaseEntry* entry);
// Defers releasing an object; a null object is ignored.
void gpu_defer_release_object(VulkanObject object);
void vulkan_retire_frame_releases(u32 slot);
void vulkan_reclaim_releases();
void vulkan_retire_all_releases();
// A descriptor slot from the pool, reclaiming completed releases once when it is exhausted.
u32 vulkan_take_descriptor_slot(GpuSlotPool* pool);

// Makes room for one more pending upload (blocks on the copy fence when 512 are pending).
void vulkan_retire_pending_uploads();
// Frame-begin retirement of copy uploads and collection of landed transitions.
void vulkan_retire_copy_uploads(u64 copy_completed);
// Frame-begin retirement of direct-queue uploads done through the upload context.
void vulkan_retire_graphics_uploads();

b32 vulkan_upload_context_init(VulkanUploadContext* context, VkDevice device, VkQueue queue, u32 family);
// Resets the context's allocator and begins its list; null on failure.
VkCommandBuffer vulkan_upload_context_begin(VulkanUploadContext* context);
// Ends, submits and waits (with the frame-fence deadline); 0 on failure.
b32 vulkan_upload_context_submit_wait(VulkanUploadContext* context);

// Releases an object now.
void vulkan_object_release(const VulkanObject* object);

// ---------------------------------------------------------------------------
// Memory and objects (gpu_vulkan.cpp)

// A memory type with all `required` flags (and all `preferred` ones when there is such a type);
// all ones when none fits.
u32 vulkan_find_memory_type(u32 type_bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred);
// Creates a buffer with its own memory (mapped for its life when map is set). Returns the result
// of the first failing call; *map_failed tells a failed map from a failed creation.
VkResult vulkan_mapped_buffer_create(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required,
                                     VkMemoryPropertyFlags preferred, b32 map, VulkanMappedBuffer* out,
                                     b32* map_failed);
// Gives a created buffer memory of a fitting type, bound and (when map is set) mapped, and fills
// *out. On failure the memory is freed, the buffer destroyed and the failing call's result
// returned; *map_failed (optional) tells a failed map apart.
VkResult vulkan_buffer_bind_new_memory(VkBuffer buffer, u64 size, VkMemoryPropertyFlags required,
                                       VkMemoryPropertyFlags preferred, b32 map, VulkanMappedBuffer* out,
                                       b32* map_failed);
void vulkan_mapped_buffer_destroy(VulkanMappedBuffer* buffer);
// A timeline semaphore starting at 0 (the layer's fences).
VkResult vulkan_timeline_create(VkDevice device, VkSemaphore* out);
// A host-visible uniform block of size bytes, registered with the memory tracker as
// "uniform_block"; an empty block on failure (logged).
GpuUniformBlock vulkan_uniform_block_create(u32 size);
// Bytes the device needs to allocate for the object.
u64 gpu_resource_size(VkBuffer buffer);
u64 gpu_resource_size(VkImage image);

// Reserve of an arena that must hold `exact` bytes in one allocation (audited builds add room for
// the allocation's header and redzone).
u64 gpu_arena_reserve_bytes(u64 exact);

// Copies a driver text into a fixed field: trailing spaces and NULs dropped, then leading
// spaces, then cut to capacity - 1 bytes.
void vulkan_info_copy_text(char* out, u32 capacity, const char* text, u32 length);
// The driver version as four 16-bit parts, most significant first, from the vendor's encoding.
u64 vulkan_driver_version(u32 vendor_id, u32 driver_version);

// ---------------------------------------------------------------------------
// Swap chain (gpu_vulkan_frame.cpp)

// Creates or recreates the swap chain (clamped to the surface's limits) with its views; the
// stored width and height become its size. The caller logs a failure.
VkResult vulkan_swapchain_create(u32 width, u32 height);
// Creates the back-buffer depth at the current size in the depth-write layout, registers it as
// "backbuffer_depth" and makes its view (depth view 0). The caller logs a failure.
VkResult vulkan_backbuffer_depth_create();
// Unregisters and releases the back-buffer depth (the GPU must be done with it).
void vulkan_backbuffer_depth_release();

// ---------------------------------------------------------------------------
// Timers (gpu_vulkan_timers.cpp)

// Reads the slot's timer and frame-timer results (frame begin).
void vulkan_collect_timer_results(u32 slot);
// Resets the slot's queries and writes the frame-start timestamp (frame begin).
void vulkan_frame_timer_begin(VkCommandBuffer list, u32 slot);
// Writes the frame-end timestamp and copies the slot's results to the read-back buffers.
void vulkan_resolve_timers(VkCommandBuffer list, u32 slot);
