// Graphics of the Vulkan back end: the records behind GpuPipeline and
// GpuRenderTarget, the pass and draw state, and the routines the pipeline,
// pass, draw, read-back and cache modules share. Internal to the GPU layer;
// main thread only unless a line says otherwise.
//
// Passes are dynamic-rendering instances. A barrier or copy recorded while a
// pass is open ends the instance (interrupt); the next draw resumes it with
// every attachment loaded. Viewports are flipped (negative height) so that
// clip space keeps y up, as the layer's callers expect.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/vulkan/vulkan_compute.h"

struct VulkanPipeline {
    VkPipeline pipeline;  // null while compiling or after a failed compile
    VulkanBindingLayout bl;
    VkShaderModule vs_module;  // kept while a compile job may still read them
    VkShaderModule fs_module;
    const void* vs_code;
    const void* fs_code;
    u32 vs_code_len;
    u32 fs_code_len;
    GpuList uniform_blocks;    // GpuUniformBlockDesc
    GpuList srv_buffers;       // GpuStructuredBufferDesc
    GpuList texture_bindings;  // GpuTextureBindingDesc
    GpuList sampler_bindings;  // GpuSamplerBindingDesc
    u32 primitive;             // GpuPrimitiveTopology
    u32 vertex_stride;
    const char* name;
    GpuVertexLayout vertex_layout;
    u32 uniform_name_hash[32];
    u8 frame_uniform_map[32];  // registry entry per slot (255 none), owned by the upload module
    u32 frame_uniform_map_count;
    b32 has_textures;
    b32 has_srv_heap;
    u32 push_constants_size;
    b32 push_constants_base_instance;
    u32 first_push_word;       // the last word 0 written by gpu_set_push_constants
    u32 compile_job;           // job slot + 1, 0 = none
    b32 compile_failed;
    u64 key;
};

// The record behind a GpuRenderTarget. Images without a texture record (multisampled colour,
// multisampled depth) have their state here only; the others mirror their texture record's.
struct VulkanRenderTarget {
    VulkanObject color[GPU_MAX_COLOR_ATTACHMENTS];    // the render images (multisampled when sample_count > 1)
    VulkanObject depth;
    VulkanObject resolve[GPU_MAX_COLOR_ATTACHMENTS];  // single-sample, multisampled targets only
    VulkanObject depth_resolve;                        // multisampled, not depth_only
    VkImageView color_views[GPU_MAX_COLOR_ATTACHMENTS][GPU_MAX_RENDER_TARGET_MIPS];  // render views per level
    VkImageView depth_view;
    VkImageView depth_resolve_view;
    u32 rtv_slots[GPU_MAX_COLOR_ATTACHMENTS];
    u32 dsv_slot;
    b32 depth_resolve_pending;
    u32 width, height, color_count, mip_levels;
    u32 formats[GPU_MAX_COLOR_ATTACHMENTS];  // GpuTextureFormat
    VkFormat vk_formats[GPU_MAX_COLOR_ATTACHMENTS];
    VkFormat depth_vk_format;
    u32 sample_count;
    u32 color_states[GPU_MAX_COLOR_ATTACHMENTS];
    u32 resolve_states[GPU_MAX_COLOR_ATTACHMENTS];
    u32 depth_state;
    u32 depth_resolve_state;
    f32 clear_color[4];
    b32 depth_only;
    u32 depth_format;  // GpuDepthFormat
    b32 not_zeroed;
    u32 discard_mask;  // bit i: colour i undefined until its first pass; bit 8 the depth
    b32 depth_share_warned;
    const char* name;
    u64 color_textures[GPU_MAX_COLOR_ATTACHMENTS];
    u64 depth_texture;
    VulkanMappedBuffer readback;
    u64 read_fence;
    u32 read_x, read_y, read_width, read_height, read_pitch;
};

// Pass and draw state (one per device).
struct VulkanPassState {
    b32 in_pass;
    b32 skipped;
    b32 rendering;            // a dynamic-rendering instance is open on the frame list
    b32 suspended;            // the pass was interrupted; the next draw resumes it
    u64 target;               // GpuRenderTarget id, 0 = the swap chain
    u64 depth_source;         // the target whose depth is bound (0 with the swap chain)
    b32 swapchain;
    b32 swapchain_bound;      // the back buffer is bound (a window exists)
    u32 level;
    u32 width, height;        // of the pass at its level
    b32 skip_resolve, discard_msaa, depth_read_only;
    b32 swapchain_depth_warned;
    b32 draws_enabled;
    u64 readback_fence_pending;
};

// The swap-chain read-back of gpu_end_frame.
struct VulkanSwapchainRead {
    b32 requested;
    VulkanMappedBuffer buffer;
    u32 width, height, pitch;
    u64 fence;                // 0 = nothing to fetch
    b32 copy_requested;
    u64 copy_texture;
};

// The state of the graphics modules, allocated at start-up from the state allocator.
struct VulkanGraphicsState {
    VulkanPassState pass;
    VulkanSwapchainRead swapchain_read;
};

VulkanGraphicsState* vulkan_graphics();

// Installs the graphics modules' hooks (pass interruption, frame steps, swap-chain read-back,
// graphics push constants, destruction of pipelines and targets).
void vulkan_graphics_install_hooks();
// Installs the pipeline cache's and the compile pool's hooks.
void vulkan_pipeline_cache_install_hooks();

// The layout a back-buffer barrier leaves and the one it needs, recorded at once.
void vulkan_back_buffer_to(VkImageLayout layout);
// Resumes an interrupted pass (before a draw); 0 when nothing can be drawn.
b32 vulkan_pass_ready_to_draw();
// Ends the open rendering instance, keeping the pass (the interrupt hook).
void vulkan_pass_interrupt();
// Sets viewports, flipped so that clip-space y points up.
void vulkan_set_viewports_flipped(VkCommandBuffer list, const GpuViewport* viewports, u32 count);
// The VkFormat of a GpuDepthFormat (any other value: D32).
VkFormat vulkan_depth_format(u32 depth_format);
// A read-back buffer of at least size bytes (kept when big enough, else the old one released
// after the frame fence); 0 on failure.
b32 vulkan_readback_buffer_reserve(VulkanMappedBuffer* buffer, u64 size);
// Hands a texture's read-back buffers to deferred release (texture destruction).
void vulkan_texture_reads_release(VulkanTexture* texture);
// Frame begin: the pass state of a new command list.
void vulkan_pass_frame_reset();

// A graphics pipeline's creation record with everything it points at, so that a compile job can
// hold a copy (vulkan_graphics_desc_link re-points it after a copy).
struct VulkanGraphicsDesc {
    VkPipelineShaderStageCreateInfo stages[2];
    VkVertexInputBindingDescription binding;
    VkVertexInputAttributeDescription attrs[GPU_MAX_VERTEX_ATTRS];
    u32 attr_count;
    VkPipelineVertexInputStateCreateInfo vertex_input;
    VkPipelineInputAssemblyStateCreateInfo input_assembly;
    VkPipelineViewportStateCreateInfo viewport;
    VkPipelineRasterizationStateCreateInfo raster;
    VkPipelineMultisampleStateCreateInfo multisample;
    VkSampleMask sample_mask;
    VkPipelineDepthStencilStateCreateInfo depth;
    VkPipelineColorBlendAttachmentState blend[GPU_MAX_COLOR_ATTACHMENTS];
    VkPipelineColorBlendStateCreateInfo color_blend;
    VkDynamicState dynamic_states[2];
    VkPipelineDynamicStateCreateInfo dynamic;
    VkFormat color_formats[GPU_MAX_COLOR_ATTACHMENTS];
    VkPipelineRenderingCreateInfo rendering;
    VkSpecializationMapEntry fs_constant_entries[GPU_MAX_FS_CONSTANTS];
    u32 fs_constants[GPU_MAX_FS_CONSTANTS];
    VkSpecializationInfo fs_specialization;
    VkGraphicsPipelineCreateInfo info;
};
void vulkan_graphics_desc_link(VulkanGraphicsDesc* d);
