// Compute pipelines of the Vulkan back end: the pipeline record behind a
// GpuComputePipeline, its descriptor-set layout, and the routines the pipeline
// cache, the compile jobs and the frame steps share. Internal to the GPU layer.
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

#define GPU_PIPELINE_SETS 6u
#define GPU_PIPELINE_MAX_BINDINGS 192u

enum VulkanSetKind : u8 {
    VULKAN_SET_UNUSED = 0,
    VULKAN_SET_PER_BIND = 1,  // written from the binding state at dispatch
    VULKAN_SET_BINDLESS = 2,  // the pipeline's own table set over the texture heap
};

struct VulkanLayoutBinding {
    u8 set;
    u8 type;         // VkDescriptorType (all used types are below 256)
    u16 binding;
    u32 count;
    u32 uniform_size;  // uniform blocks: the declared size
};

struct VulkanComputePipeline {
    VkPipeline pipeline;  // null while compiling or after a failed compile
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layouts[GPU_PIPELINE_SETS];
    u8 set_kind[GPU_PIPELINE_SETS];
    VkShaderModule module;  // kept while a compile job may still read it
    const void* cs_code;
    u32 cs_code_len;
    GpuList uniform_blocks;   // GpuUniformBlockDesc
    GpuList srv_buffers;      // GpuStructuredBufferDesc
    GpuList uav_buffers;
    GpuList storage_textures;  // GpuStorageTextureBindingDesc
    GpuList texture_bindings;  // GpuTextureBindingDesc
    GpuList sampler_bindings;  // GpuSamplerBindingDesc
    i32 uniform_root[32];  // binding in set 0, -1 none
    i32 srv_root[32];      // binding in set 1 by t register
    i32 uav_root[32];      // binding in set 1 by u register
    i32 storage_texture_root;
    i32 push_constant_root;
    i32 bindless_root;
    i32 space3_root;
    i32 bindless_array_root;
    i32 bindless_3d_root;
    i32 texture_root[32];  // by position: set << 16 | binding, -1 none
    b32 has_textures;
    b32 has_srv_heap;
    b32 has_space3_table;
    u32 push_constants_size;
    u32 push_constants_stage;
    u32 push_constants_binding;
    u32 compile_job;  // job slot + 1, 0 = none
    b32 compile_failed;
    u32 binding_count;
    VulkanLayoutBinding bindings[GPU_PIPELINE_MAX_BINDINGS];
    VkDescriptorPool bindless_pool;
    VkDescriptorSet bindless_sets[GPU_PIPELINE_SETS];
    u64 bindless_generation;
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
