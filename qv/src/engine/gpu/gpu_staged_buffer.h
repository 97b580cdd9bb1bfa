// Staged and stream buffers: element tables kept on the GPU and edited from
// the CPU.
//
// A staged buffer pairs a mapped upload buffer with a device-local one; the
// CPU writes elements, marks the changed ranges, and a flush (inside a frame)
// copies only those. Elements come from an offset allocator (with an
// allocator in the description) or from an append cursor.
//
//   GpuStagedBufferDesc d = {}; d.kind = 2; d.stride = 64; d.count = 1024; d.name = "instances";
//   GpuStagedBuffer sb; gpu_staged_buffer_create(&sb, &d);
//   GpuStagedAlloc a = gpu_staged_buffer_append(&sb, data, 10);
//   gpu_begin_frame(); gpu_staged_buffer_flush(&sb); ... bind gpu_staged_buffer_handle(&sb) ...
//
// A stream buffer feeds a device-local buffer from three mapped copies, one per
// frame slot; changes are tracked per page of 4096 elements and a changed page
// is copied on `dirty_frames` consecutive flushes.
//
// Main thread, except gpu_stream_buffer_mark_dirty (any lane; its page ranges are atomic).
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_STAGED_FREE_APPEND_ONLY \
    "gpu_staged_buffer_free: no offset allocator, buffer is append-only"
#define GPU_MSG_STREAM_BEYOND_RESERVE \
    "gpu_stream_buffer_ensure_count: '%' needs % elements, reserve is %"

struct Allocator;
struct OffsetAllocator;

#define GPU_STAGED_DIRTY_RANGES 16u
#define GPU_STAGED_DEFAULT_MAX_ALLOCS 131072u
#define GPU_STREAM_DEFAULT_DIRTY_FRAMES 3u
#define GPU_STREAM_PAGE_ELEMENTS 4096u
#define GPU_STAGED_NO_TOKEN 0xFFFFFFFFu

struct GpuStagedBufferDesc {
    u32 kind;              // GpuBufferDesc kind of both buffers
    u32 stride;            // bytes per element
    u32 count;             // elements at creation
    u32 reserve;           // elements it may grow to in place (when larger than count)
    u32 max_allocs;        // live allocations of the offset allocator (default 131072)
    b32 uav;               // the device-local buffer is GPU_BUFFER_GPU_WRITE
    const char* name;      // labels and messages; kept by reference; may be null
    Allocator* allocator;  // null: append-only; else elements can be freed
};

struct GpuStagedRange {
    u32 first;
    u32 end;
};

struct GpuStagedBuffer {
    GpuBuffer upload;
    GpuBuffer gpu;
    u32 cursor;
    u32 in_use;            // reported to the memory tracker x stride; kept by the owner
    u32 capacity;
    u32 committed;
    u32 stride;
    GpuStagedRange dirty[GPU_STAGED_DIRTY_RANGES + 1];  // the 17th is used while inserting
    u32 dirty_count;
    b32 uav;
    OffsetAllocator* allocator;
    const char* name;
    b32 tracker_registered;
};

struct GpuStagedAlloc {
    u32 first;
    u32 count;
    u32 token;  // GPU_STAGED_NO_TOKEN for append-cursor allocations
};

struct GpuStreamBufferDesc {
    u32 kind;
    u32 stride;
    u32 count;
    u32 reserve;
    Allocator* allocator;  // for the page tables
    const char* name;
    u8 dirty_frames;       // flushes that copy a changed page (default 3)
};

struct GpuStreamBuffer {
    GpuBuffer upload[3];
    u8* mapped[3];
    GpuBuffer gpu;
    u8* page_counters;
    u32* page_first;
    u32* page_end;
    u32 stride;
    u32 count;
    u32 capacity;
    u32 page_count;
    u32 high_water;
    u8 dirty_frames;
    const char* name;
    b32 tracker_registered;
};

// The effective values of a description: each zero field with a default (noted beside the field)
// replaced by it, as the create call uses them. Any thread.
GpuStagedBufferDesc gpu_staged_buffer_desc_defaults(const GpuStagedBufferDesc* desc);
GpuStreamBufferDesc gpu_stream_buffer_desc_defaults(const GpuStreamBufferDesc* desc);

void gpu_staged_buffer_create(GpuStagedBuffer* sb, const GpuStagedBufferDesc* desc);
// Unregisters from the memory tracker and destroys both buffers (the offset allocator's memory
// stays with the description's allocator).
void gpu_staged_buffer_destroy(GpuStagedBuffer* sb);
// count elements; returns the first. Running out is fatal, naming the field to raise.
u32 gpu_staged_buffer_alloc(GpuStagedBuffer* sb, u32 count, u32* out_token);
// Allocates, copies data (when given) and marks the range dirty.
GpuStagedAlloc gpu_staged_buffer_append(GpuStagedBuffer* sb, const void* data, u32 count);
// Gives an allocation back (fatal on an append-only buffer or an invalid token).
void gpu_staged_buffer_free(GpuStagedBuffer* sb, u32 token);
void gpu_staged_buffer_mark_dirty(GpuStagedBuffer* sb, u32 first, u32 count);
void gpu_staged_buffer_mark_range(GpuStagedBuffer* sb, u32 first, u32 end);
// Copies the dirty ranges on the frame's command list (inside a frame).
void gpu_staged_buffer_flush(GpuStagedBuffer* sb);
void* gpu_staged_buffer_ptr(GpuStagedBuffer* sb);
GpuBuffer gpu_staged_buffer_handle(GpuStagedBuffer* sb);
// Grows both buffers so that n elements fit (up to the capacity); 0 when they cannot grow.
b32 gpu_staged_buffer_ensure_capacity(GpuStagedBuffer* sb, u32 count);

void gpu_stream_buffer_create(GpuStreamBuffer* s, const GpuStreamBufferDesc* desc);
void gpu_stream_buffer_destroy(GpuStreamBuffer* s);
b32 gpu_stream_buffer_ensure_count(GpuStreamBuffer* s, u32 count);
// Copies count elements into all three copies and marks them.
void gpu_stream_buffer_write(GpuStreamBuffer* s, u32 first, const void* data, u32 count);
// This frame slot's copy.
void* gpu_stream_buffer_ptr(GpuStreamBuffer* s);
void gpu_stream_buffer_mark_dirty(GpuStreamBuffer* s, u32 first, u32 count);
// Copies the dirty page runs (inside a frame on its list; outside through a one-shot submission).
void gpu_stream_buffer_flush(GpuStreamBuffer* s);
GpuBuffer gpu_stream_buffer_handle(GpuStreamBuffer* s);
