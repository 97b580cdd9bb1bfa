// Resource states and barriers of the Vulkan back end.
//
// The layer tracks, per buffer and per texture subresource, the resource state
// last recorded, in the state-bit vocabulary below (bit sets such as
// GENERIC_READ = 0xAC3). A barrier is recorded just before a use; the state
// bits are translated into Vulkan stages, accesses and image layouts only
// when it reaches a command list.
//
//   gpu_barrier_batch_begin();
//   gpu_buffer_transition(buf, GPU_RESOURCE_USAGE_WRITE);   // collected
//   vulkan_texture_transition(tex, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
//   gpu_barrier_batch_end();                                 // one vkCmdPipelineBarrier2
//
// Main thread only; barriers go to the open frame's command list.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_vulkan.h"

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
#define GPU_STATE_GENERIC_READ 0xAC3u
#define GPU_STATE_SHADER_RESOURCE 0xC0u

#define GPU_ALL_SUBRESOURCES 0xFFFFFFFFu
#define GPU_BARRIER_BATCH_MAX 64u

enum VulkanBarrierType : u32 {
    VULKAN_BARRIER_TRANSITION = 0,
    VULKAN_BARRIER_UAV = 1,  // orders unordered-access writes before later uses; no state change
};

// One barrier before translation: a buffer (whole) or an image subresource (or all of them).
struct VulkanBarrier {
    u32 type;         // VulkanBarrierType
    u32 before;       // GPU_STATE_* bits
    u32 after;
    u32 subresource;  // mip + layer * mip_count, or GPU_ALL_SUBRESOURCES
    VkBuffer buffer;
    VkImage image;
    VkImageAspectFlags aspect;
    u32 mip_count;
    u32 layer_count;
};

// The tracked state of a usage for a buffer / for a texture; 0xFFFFFFFF when the usage is ignored.
u32 gpu_buffer_state_of_usage(u32 usage);
u32 gpu_texture_state_of_usage(u32 usage);
// The image layout a texture in `state` is in.
VkImageLayout vulkan_state_layout(u32 state);

// Records one barrier now on the frame's list, or adds it to the open batch (64 at most; the 65th
// is recorded at once with a WARN). Nothing outside a frame.
void gpu_submit_barrier(const VulkanBarrier* barrier);
// Batching on, count 0.
void gpu_barrier_batch_begin();
// Records every batched barrier with one call, in order; batching off.
void gpu_barrier_batch_end();

// Builds barriers without recording them.
VulkanBarrier vulkan_buffer_transition_barrier(VkBuffer buffer, u32 before, u32 after);
VulkanBarrier vulkan_buffer_uav_barrier(VkBuffer buffer);
VulkanBarrier vulkan_texture_transition_barrier(const VulkanTexture* texture, u32 subresource, u32 before, u32 after);
VulkanBarrier vulkan_texture_uav_barrier(const VulkanTexture* texture);
// 1 when one of the first n barriers names that subresource (or all of them).
b32 vulkan_barriers_name_subresource(const VulkanBarrier* barriers, u32 n, u32 subresource);
// Translates and records barriers directly on a list, outside any batch.
void vulkan_record_barriers(VkCommandBuffer list, const VulkanBarrier* barriers, u32 count);
// One whole-buffer transition recorded directly on a list.
void vulkan_record_buffer_transition(VkCommandBuffer list, VkBuffer buffer, u32 before, u32 after);
// The frame list, after ending an open rendering pass (barriers and copies cannot go inside one).
VkCommandBuffer vulkan_frame_list_for_transfer();

// Brings a buffer to INDIRECT_ARGUMENT before its arguments are read (barrier after a pending write).
void vulkan_buffer_to_indirect(VulkanBuffer* buffer);
// The binding rules: a GPU_WRITE buffer bound for writing / for reading.
void vulkan_buffer_bind_write(VulkanBuffer* buffer);
void vulkan_buffer_bind_read(VulkanBuffer* buffer);

// Texture states: arrays of mips x layers from the state allocator, all set to (state, usage).
void vulkan_texture_states_init(VulkanTexture* texture, u32 mips, u32 layers, u32 state, u32 usage);
// Frees the arrays (texture destruction).
void vulkan_texture_states_free(VulkanTexture* texture);
// Records a state reached without a barrier of this module.
void vulkan_texture_states_assume(VulkanTexture* texture, u32 state, u32 usage);
void vulkan_texture_transition(VulkanTexture* texture, u32 state, u32 usage);
void vulkan_texture_transition_range(VulkanTexture* texture, u32 first_mip, u32 mip_count, u32 first_layer,
                                     u32 layer_count, u32 state, u32 usage);
// Marks a texture whose upload copies completed as readable; returns the barrier COMMON -> shader read.
VkImageMemoryBarrier2 vulkan_texture_upload_landed(VulkanTexture* texture);
