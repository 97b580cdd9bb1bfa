// Barriers of the Vulkan back end: barrier records before translation, their
// translation into Vulkan stages, accesses and image layouts, and the tracked
// states of buffers and texture subresources. Internal to the GPU layer.
//
//   gpu_barrier_batch_begin();
//   gpu_buffer_transition(buf, GPU_RESOURCE_USAGE_WRITE);   // collected
//   vulkan_texture_transition(tex, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
//   gpu_barrier_batch_end();                                 // one vkCmdPipelineBarrier2
#pragma once

#include "qv/src/engine/gpu/gpu_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_BARRIER_BATCH_OVERFLOW \
    "gpu_submit_barrier: batched barrier overflow, submitting immediately"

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

// The image layout a texture in `state` is in.
VkImageLayout vulkan_state_layout(u32 state);

// Records one barrier now on the frame's list, or adds it to the open batch (64 at most; the 65th
// is recorded at once with a WARN). Nothing outside a frame.
void gpu_submit_barrier(const VulkanBarrier* barrier);

// One image layout transition with its stages and accesses (queue families ignored), not recorded.
VkImageMemoryBarrier2 vulkan_image_barrier(VkImage image, VkImageSubresourceRange range, VkImageLayout old_layout,
                                           VkImageLayout new_layout, VkPipelineStageFlags2 src_stage,
                                           VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                                           VkAccessFlags2 dst_access);
// A whole-buffer barrier with its stages and accesses (queue families ignored), not recorded.
VkBufferMemoryBarrier2 vulkan_buffer_barrier(VkBuffer buffer, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                                             VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access);
// Records barriers of each form on a list with one call; nothing when all counts are 0.
void vulkan_record_dependency(VkCommandBuffer list, const VkMemoryBarrier2* memory, u32 memory_count,
                              const VkBufferMemoryBarrier2* buffers, u32 buffer_count,
                              const VkImageMemoryBarrier2* images, u32 image_count);
// Records image barriers on a list with one call; nothing for count 0.
void vulkan_record_image_barriers(VkCommandBuffer list, const VkImageMemoryBarrier2* barriers, u32 count);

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
