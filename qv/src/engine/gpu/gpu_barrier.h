// Resource states and barriers: the state vocabulary of the GPU layer.
//
// The layer tracks, per buffer and per texture subresource, the resource state
// last recorded, in the state-bit vocabulary below (bit sets such as
// GENERIC_READ = 0xAC3). A barrier is recorded just before a use; the back end
// translates the state bits when the barrier reaches a command list.
//
//   gpu_barrier_batch_begin();
//   gpu_buffer_transition(buf, GPU_RESOURCE_USAGE_WRITE);   // collected
//   gpu_buffer_transition(other, GPU_RESOURCE_USAGE_READ);
//   gpu_barrier_batch_end();                                 // recorded with one call
//
// Main thread only; barriers go to the open frame's command list.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"

#define GPU_STATE_COMMON 0x0u
#define GPU_STATE_VERTEX_AND_CONSTANT_BUFFER 0x1u
#define GPU_STATE_INDEX_BUFFER 0x2u
#define GPU_STATE_RENDER_TARGET 0x4u
#define GPU_STATE_UNORDERED_ACCESS 0x8u
#define GPU_STATE_DEPTH_WRITE 0x10u
#define GPU_STATE_DEPTH_READ 0x20u
#define GPU_STATE_NON_PIXEL_SHADER_RESOURCE 0x40u
#define GPU_STATE_PIXEL_SHADER_RESOURCE 0x80u
#define GPU_STATE_INDIRECT_ARGUMENT 0x200u
#define GPU_STATE_COPY_DEST 0x400u
#define GPU_STATE_COPY_SOURCE 0x800u
#define GPU_STATE_RESOLVE_DEST 0x1000u
#define GPU_STATE_RESOLVE_SOURCE 0x2000u
#define GPU_STATE_GENERIC_READ 0xAC3u
#define GPU_STATE_SHADER_RESOURCE 0xC0u

#define GPU_ALL_SUBRESOURCES 0xFFFFFFFFu
#define GPU_BARRIER_BATCH_MAX 64u

// The tracked state of a usage for a buffer / for a texture; 0xFFFFFFFF when the usage is ignored.
u32 gpu_buffer_state_of_usage(u32 usage);
u32 gpu_texture_state_of_usage(u32 usage);

// Batching on, count 0.
void gpu_barrier_batch_begin();
// Records every batched barrier with one call, in order; batching off.
void gpu_barrier_batch_end();
