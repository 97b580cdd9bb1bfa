// The GPU layer's back-end-neutral interface: device start-up, frames, handles,
// frame statistics, GPU timers and the GPU memory tracker.
//
//   GpuInitDesc d = {};                 // zero fields take their defaults
//   d.window = sdl_window; d.width = w; d.height = h; d.vsync = 1;
//   if (!gpu_init(&d)) ...              // no GPU: the renderer refuses to start
//   for (;;) {
//       gpu_begin_frame();
//       ... record passes, draws and dispatches ...
//       gpu_end_frame();
//       if (gpu_is_device_lost()) break;
//   }
//
// Everything here runs on the main thread (lane 0) unless a line says
// otherwise. Objects are named by 64-bit handles, generation << 32 | slot;
// generation 0 is the null handle and a stale handle resolves to nothing.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_WGPU_GET_LIMIT "wgpu_get_limit: webgpu-only API; vulkan backend has no required-limit negotiation"

struct GpuDeviceState;

// ---------------------------------------------------------------------------
// Handles

struct GpuBuffer { u64 id; };
struct GpuRenderTarget { u64 id; };
struct GpuComputePipeline { u64 id; };
struct GpuTemporalUpscaler { u64 id; };
struct GpuVideoDecoder { u64 id; };
struct GpuTimer { u64 id; };
// Reflected handles: the same 64-bit value seen as slot first, generation second.
QV_REFLECT() struct GpuTexture {
    u32 slot;
    u32 generation;
};
QV_REFLECT() struct GpuPipeline {
    u32 slot;
    u32 generation;
};

inline u64 gpu_handle_make(u32 slot, u32 generation) { return ((u64)generation << 32) | slot; }
inline u32 gpu_handle_slot(u64 handle) { return (u32)handle; }
inline u32 gpu_handle_generation(u64 handle) { return (u32)(handle >> 32); }
inline u64 gpu_texture_id(GpuTexture t) { return gpu_handle_make(t.slot, t.generation); }
inline u64 gpu_pipeline_id(GpuPipeline p) { return gpu_handle_make(p.slot, p.generation); }
inline GpuTexture gpu_texture_from_id(u64 id) { return GpuTexture{gpu_handle_slot(id), gpu_handle_generation(id)}; }
inline GpuPipeline gpu_pipeline_from_id(u64 id) { return GpuPipeline{gpu_handle_slot(id), gpu_handle_generation(id)}; }

// ---------------------------------------------------------------------------
// Device start-up

#define GPU_DEFAULT_MAX_BUFFERS 2048u
#define GPU_DEFAULT_MAX_TEXTURES 512u
#define GPU_DEFAULT_MAX_PIPELINES 256u
#define GPU_DEFAULT_MAX_RENDER_TARGETS 256u
#define GPU_DEFAULT_MAX_COMPUTE_PIPELINES 256u
#define GPU_DEFAULT_MAX_PENDING_UPLOADS 512u
#define GPU_DEFAULT_FRAME_RELEASE_RESERVE 512u
#define GPU_DEFAULT_UPLOAD_RING_SIZE 67108864ull
#define GPU_DEFAULT_MAX_ANISOTROPY 8u
#define GPU_MAX_ANISOTROPY 16u
#define GPU_DEFAULT_FRAME_LATENCY 3u
#define GPU_DEFAULT_WAIT_TIMEOUT_MS 5000u

// Filled by the caller; a zero field takes its default.
struct GpuInitDesc {
    void* window;                 // SDL_Window* made with SDL_WINDOW_VULKAN; null: no window, no swap chain
    u32 width, height;            // swap-chain and back-buffer-depth size in pixels
    b32 vsync;                    // 1: present on vertical blank; 0: present at once, tearing allowed
    u32 max_buffers;              // live buffers (default 2048)
    u32 max_textures;             // live textures (default 512); the landed-upload list holds 16x this
    u32 max_pipelines;            // live graphics pipelines (default 256)
    u32 max_render_targets;       // live render targets (default 256)
    u32 max_compute_pipelines;    // live compute pipelines (default 256)
    u32 max_pending_uploads;      // entries of each pending-upload list (default 512)
    u32 frame_release_reserve;    // first capacity of each frame-release list (default 512); grows to 64x
    u64 upload_ring_size;         // bytes of the upload ring (default 64 MiB)
    u32 max_anisotropy;           // sampler anisotropy (default 8); above 16 gives 16
    u32 frame_latency;            // 1, 2 or 3 kept (default 3, also for any other value)
};

enum GpuAdapterKind : u32 {
    GPU_ADAPTER_NONE = 0,
    GPU_ADAPTER_DISCRETE = 1,
    GPU_ADAPTER_INTEGRATED = 2,
    GPU_ADAPTER_SOFTWARE = 3,
};

// The adapter description; text fields are NUL-terminated.
struct GpuDeviceInfo {
    char backend[16];   // "vulkan"
    char vendor[32];    // gpu_vendor_name of vendor_id
    char adapter[64];   // the device name the driver reports
    char driver[64];    // driver version "%.%.%.%", most significant part first
    u32 vendor_id;      // PCI vendor id (0x10005 for Mesa's CPU driver)
    u32 device_id;
    u32 adapter_kind;   // GpuAdapterKind
    u64 video_memory;   // device-local bytes; an integrated adapter adds its shared system memory
    u32 stage_storage_buffers;  // storage buffers one shader stage may bind on this device
};

// The effective values of a description: every zero replaced by its default
// and the anisotropy and latency clamped, as gpu_init uses them.
GpuInitDesc gpu_init_desc_defaults(const GpuInitDesc* desc);

// Creates the device, swap chain, tables, arenas and rings. Once per process, before any other
// gpu_ call. Returns the device state, or null when there is no usable device (every gpu_ call
// then does nothing).
GpuDeviceState* gpu_init(const GpuInitDesc* desc);
// 1 when the device exists.
b32 gpu_is_initialized();
// The adapter description; all zeros without a device.
GpuDeviceInfo gpu_get_device_info();
// Low word 0: framebuffer y points down; high word 1: clip depth runs 0..1.
u64 gpu_get_clip_conventions();
// Never returns: there is no limit negotiation on this back end.
[[noreturn]] void wgpu_get_limit();
// Vendor name of a PCI vendor id; "" for unknown ids. Any thread.
const char* gpu_vendor_name(u32 vendor_id);
// Deadline of every frame-fence wait in milliseconds; 0 restores 5000.
void gpu_set_wait_timeout(u32 ms);
// Orderly teardown: destroys every live object and retires all deferred releases. The device,
// queues and swap chain stay alive. No-op without a device.
void gpu_shutdown();

// ---------------------------------------------------------------------------
// Frames

// Rolls the frame statistics over and opens the next frame on its slot (waits for that slot).
void gpu_begin_frame();
// Closes, submits, presents (when the back buffer was drawn) and signals the frame.
void gpu_end_frame();
// Submits the open buffer batch and waits, with the deadline, for all submitted frame work.
void gpu_wait_idle();
// Resizes the swap chain and back-buffer depth; nothing without a window, for a 0 side or the
// current size.
void gpu_resize_swapchain(u32 width, u32 height);
// Frame serial: 1 at start-up, +1 per completed gpu_end_frame.
u64 gpu_get_frame_index();
// The slot of the open or next frame, 0..2.
u32 gpu_get_frame_slot();
// 1 between gpu_begin_frame and gpu_end_frame.
b32 gpu_frame_open();
// 1 when the GPU has finished the frame whose gpu_get_frame_index() was `frame` while it was open
// (and for frames before start-up); 0 for the open frame and later ones.
b32 gpu_frame_completed(u64 frame);
// Waits, with the deadline, until gpu_frame_completed(frame); returns at once for the open frame
// and later ones (their work has not been submitted).
void gpu_wait_frame(u64 frame);
// 1 when the device exists and its loss has been latched.
b32 gpu_is_device_lost();
// Presents every `refreshes` vertical blanks (clamped 1..4); 0 and no change without vsync or
// without a window.
b32 gpu_set_sync_interval(u32 refreshes);
// Display refreshes per presented frame as last measured; 0 before a measurement.
u32 gpu_get_refreshes_per_present();
// Frames the swap chain took for presenting since the device was made; 0 without a window.
u64 gpu_get_presented_frame_count();

// ---------------------------------------------------------------------------
// Frame statistics

enum GpuPrimitiveTopology : u32 {
    GPU_PRIMITIVE_TRIANGLES = 0,
    GPU_PRIMITIVE_LINES = 1,
    GPU_PRIMITIVE_POINTS = 2,
};

// Counts of the previous frame.
struct GpuFrameStats {
    u32 draws;
    u32 indirect_draws;
    u64 triangles;
    u32 live_pipelines;
};

// The previous frame's counts. Works without a device.
GpuFrameStats gpu_get_frame_stats();

// ---------------------------------------------------------------------------
// GPU timers (at most 64 live at once: the caller keeps to that)

struct GpuTimerRange {
    f32 start_ms;  // after the earliest begin among that frame's measured timers
    u32 zero;
    f32 end_ms;
    b32 valid;
};

// A named timer; the name is kept by reference and must outlive the timer.
GpuTimer gpu_timer_create(const char* name);
// Frees the timer and its query pair at once; stale handles are ignored.
void gpu_timer_destroy(GpuTimer timer);
// Writes the begin timestamp into the open frame. Beginning twice in a frame is fatal.
void gpu_timer_begin(GpuTimer timer);
// Writes the end timestamp. Ending a timer that was not begun is fatal.
void gpu_timer_end(GpuTimer timer);
u32 gpu_timer_count();
// The timer at a dense position; null handle past the count.
GpuTimer gpu_timer_at(u32 index);
// The name; null for a stale handle.
const char* gpu_timer_name(GpuTimer timer);
// Last measured duration in ms; 0 for a stale handle. Results are three frames old.
f32 gpu_timer_ms(GpuTimer timer);
GpuTimerRange gpu_timer_range(GpuTimer timer);
// GPU time of the last measured frame in ms; 0 until measured.
f64 gpu_get_gpu_frame_ms();

// ---------------------------------------------------------------------------
// Memory tracker (works without a device; main thread)

#define GPU_MEMORY_ENTRY_NONE 0xFFFFFFFFu

enum GpuMemoryCategory : u32 {
    GPU_MEMORY_BUFFER = 0,
    GPU_MEMORY_TEXTURE = 1,
    GPU_MEMORY_RENDER_TARGET = 2,
    GPU_MEMORY_DEPTH = 3,
    GPU_MEMORY_INTERNAL = 4,
};

struct GpuMemoryEntry {
    const char* label;   // "unlabeled" when none was given; null marks a freed position
    u32 category;        // GpuMemoryCategory
    u64 size;
    u64 resident;        // resident bytes of the mapped range at the last report
    u64 used;            // set by used-byte counters
    void* mapped_base;   // CPU mapping whose residency is measured, or null
    u64 mapped_length;
    void* resource;      // the device object, or null
};

struct GpuMemoryReport {
    u64 total;
    u64 resident;
    u64 used;
    u64 working_set;     // the process's resident set at the last report; 0 when unreadable
    u32 count;           // entry positions in use, live and freed
    u32 watch_count;     // used-byte counters
    GpuMemoryEntry* entries;
};

// Adds an entry; returns its index. The label is kept by reference.
u32 gpu_memory_tracker_add(void* resource, const char* label, u32 category, u64 size, void* mapped_base,
                           u64 mapped_length);
// The same without a device object.
u32 gpu_memory_tracker_add_memory(const char* label, u32 category, u64 size, void* mapped_base, u64 mapped_length);
// Removes an entry; GPU_MEMORY_ENTRY_NONE, out-of-range and freed positions are ignored.
void gpu_memory_tracker_remove(u32 index);
// Removes the first live entry of that device object; null is ignored.
void gpu_memory_tracker_remove_resource(void* resource);
void gpu_memory_tracker_set_size(u32 index, u64 size);
// Sets `used` of the first live entry with this label pointer; returns its index, or the
// entry count when there is none.
u32 gpu_memory_tracker_set_used(const char* label, u64 bytes);
// Adds a used-byte counter: *count * bytes_per_element bytes for the entries of that label pointer.
void gpu_memory_tracker_register(const char* label, const u32* count, u32 bytes_per_element);
// Removes the counter of that count pointer (the last takes its place); returns its former
// position, or the counter count when not found.
u32 gpu_memory_tracker_unregister(const u32* count);
u64 gpu_get_memory_tracker_total();
// Refreshes residency, used bytes and the working set; valid until the next call.
GpuMemoryReport* gpu_get_memory_report();
