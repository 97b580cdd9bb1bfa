// Compute pipelines of the Vulkan back end: the pipeline record behind a
// GpuComputePipeline, its descriptor-set layout, and the routines the pipeline
// cache, the compile jobs and the frame steps share. Internal to the GPU layer.
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"
#include "qv/src/engine/gpu/vulkan/vulkan_pipeline_layout.h"

struct VulkanComputePipeline {
    VkPipeline pipeline;  // null while compiling or after a failed compile
    VulkanBindingLayout bl;
    VkShaderModule module;  // kept while a compile job may still read it
    const void* cs_code;
    u32 cs_code_len;
    GpuList uniform_blocks;   // GpuUniformBlockDesc
    GpuList srv_buffers;      // GpuStructuredBufferDesc
    GpuList uav_buffers;
    GpuList storage_textures;  // GpuStorageTextureBindingDesc
    GpuList texture_bindings;  // GpuTextureBindingDesc
    GpuList sampler_bindings;  // GpuSamplerBindingDesc
    b32 has_textures;
    b32 has_srv_heap;
    u32 push_constants_size;
    u32 push_constants_stage;
    u32 push_constants_binding;
    u32 compile_job;  // job slot + 1, 0 = none
    b32 compile_failed;
    u64 key;
};

// The one routine that creates pipeline objects, with the pipeline cache's lookup and insertion
// (through the cache module's hooks when it is present). Any thread.
VkResult vulkan_create_pipeline_state(b32 compute, const VkGraphicsPipelineCreateInfo* graphics,
                                      const VkComputePipelineCreateInfo* compute_info, u64 key, VkPipeline* out);
// Frame start: dropped-dispatch report and image-bind count cleared, per-bind descriptor pools of
// the slot reset, no compute pipeline current.
void vulkan_compute_frame_reset();
void vulkan_compute_frame_begin();
// The static sampler of a type (made on first use; lives with the device).
VkSampler vulkan_static_sampler(u32 type);
