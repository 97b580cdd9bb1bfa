// GPU buffers: vertex, index, storage and argument data with four kinds of
// memory, growth in place inside a reserve, per-frame CPU writes, copies and
// asynchronous read-back.
//
//   GpuBufferDesc d = {};
//   d.kind = 2; d.usage = GPU_BUFFER_GPU_WRITE; d.size = 4096; d.allow_readback = 1; d.label = "results";
//   GpuBuffer b = gpu_make_buffer(&d);          // 0 on failure (logged)
//   gpu_begin_frame(); ... dispatch ...; gpu_queue_buffer_read(b); gpu_end_frame();
//   while (!gpu_get_buffer_read(b, 0, out, 4096)) { gpu_begin_frame(); gpu_end_frame(); }
//   gpu_destroy_buffer(b);
//
// Main thread only. A stale or null handle resolves to nothing: calls given one log an error
// naming themselves and do nothing (the few exceptions say so).
#pragma once

#include "qv/src/engine/gpu/gpu.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_SIZE_EXCEEDS_BUFFER "%: size % exceeds buffer size %"
#define GPU_MSG_UPDATE_STATIC_BUFFER "gpu_update_buffer: cannot update static buffer"
#define GPU_MSG_MAKE_BUFFER_RESERVE_CPU_WRITE "gpu_make_buffer: reserve_size unsupported for CPU_WRITE ('%')"
#define GPU_MSG_BUFFER_GROW_NO_RESERVE "gpu_buffer_grow: buffer not created with reserve_size"
#define GPU_MSG_BUFFER_GROW_EXCEEDS_RESERVE "gpu_buffer_grow: % bytes exceeds reserve % bytes"
#define GPU_MSG_GET_BUFFER_READ_OVERFLOW "gpu_get_buffer_read: overflow"

enum GpuBufferUsage : u32 {
    GPU_BUFFER_STATIC = 0,      // device-local; initial data copied in once
    GPU_BUFFER_CPU_WRITE = 1,   // a fresh copy in the frame's dynamic arena per write
    GPU_BUFFER_PERSISTENT = 2,  // host-visible, mapped for the buffer's life
    GPU_BUFFER_GPU_WRITE = 3,   // device-local, written by shaders; optional read-back
};

// The usage a caller declares before a buffer or texture is used.
enum GpuResourceUsage : u32 {
    GPU_RESOURCE_USAGE_READ = 1,
    GPU_RESOURCE_USAGE_WRITE = 2,
    GPU_RESOURCE_USAGE_RENDER_TARGET = 3,
    GPU_RESOURCE_USAGE_DEPTH_WRITE = 4,
    GPU_RESOURCE_USAGE_INDIRECT = 5,
    GPU_RESOURCE_USAGE_COPY_SRC = 6,
    GPU_RESOURCE_USAGE_COPY_DST = 7,
};

struct GpuBufferDesc {
    u32 kind;            // 0 vertex data, 1 16-bit indices, anything else storage or argument data
    u32 usage;           // GpuBufferUsage
    u32 size;            // bytes
    u32 stride;          // element stride; vertex strides come from the pipeline on this back end
    const void* data;    // size bytes of initial contents, or null
    b32 allow_readback;  // GPU_BUFFER_GPU_WRITE only
    const char* label;   // kept by reference; null for none
    u32 reserve_size;    // bytes the buffer may grow to in place; 0 = fixed size
};

// Makes a buffer; 0 on failure (logged). Initial uploads are submitted without waiting.
GpuBuffer gpu_make_buffer(const GpuBufferDesc* desc);
GpuBuffer gpu_create_buffer(const GpuBufferDesc* desc);  // forwards to gpu_make_buffer
// Releases the buffer after the GPU is done with it; a stale handle logs a WARN.
void gpu_destroy_buffer(GpuBuffer buffer);
void gpu_release_buffer(GpuBuffer buffer);  // forwards to gpu_destroy_buffer
// Replaces the contents from byte 0 (not for GPU_BUFFER_STATIC); the append cursor becomes size rounded to 4.
void gpu_update_buffer(GpuBuffer buffer, const void* data, u32 size);
// Advances the append cursor and writes like gpu_update_buffer; returns the data's offset (always 0 here).
u32 gpu_append_buffer(GpuBuffer buffer, const void* data, u32 size);
// 1 when append cursor + size rounded to 4 would pass the buffer's size; 0 for a stale handle.
b32 gpu_buffer_would_overflow(GpuBuffer buffer, u32 size);
// The persistent mapping; null for a stale handle; fatal for a buffer that is not mapped.
void* gpu_buffer_mapped_ptr(GpuBuffer buffer);
// Bytes; 0 for a stale handle.
u32 gpu_get_buffer_size(GpuBuffer buffer);
// Grows a buffer made with reserve_size to new_size (rounded up to 64 KiB); 1 on success or when
// it is already that large.
b32 gpu_buffer_grow(GpuBuffer buffer, u32 new_size);
b32 gpu_grow_buffer(GpuBuffer buffer, u32 new_size);  // forwards to gpu_buffer_grow
// Copies bytes on the frame's command list (inside a frame).
void gpu_copy_buffer_region(GpuBuffer dst, u32 dst_offset, GpuBuffer src, u32 src_offset, u32 bytes);
// Inside a frame: copies the whole buffer into its read-back buffer.
void gpu_queue_buffer_read(GpuBuffer buffer);
// 1 when the latest queued read-back is complete and size bytes from offset went to dst.
b32 gpu_get_buffer_read(GpuBuffer buffer, u32 offset, void* dst, u32 size);
// gpu_get_buffer_read, then gpu_queue_buffer_read.
b32 gpu_read_buffer(GpuBuffer buffer, u32 offset, void* dst, u32 size);
// Records the barriers that a use of the buffer needs (inside a frame); a stale handle does nothing.
void gpu_buffer_transition(GpuBuffer buffer, u32 usage);

// ---------------------------------------------------------------------------
// Uniform data of the current frame

// Uniform data valid only in the frame whose serial it carries.
struct GpuUniformRef {
    u32 offset;  // bytes into the block
    u32 size;    // 0 = no data
    u64 frame;   // gpu_get_frame_index() of the frame whose chain holds the data
    u32 block;   // block of the current frame slot's chain
};

// size bytes of this frame's uniform memory (256-byte aligned); the caller writes them through
// *out_cpu. A zeroed reference and a null pointer when the data is dropped (logged).
GpuUniformRef gpu_alloc_uniforms(u32 size, void** out_cpu);
// Declares a uniform block (by the name hash of its description) whose data every draw of a frame
// shares, so that it is uploaded once per frame. Any lane.
void gpu_register_frame_uniform_block(u32 name_hash, u32 size);
