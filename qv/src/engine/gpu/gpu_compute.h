// Compute pipelines, compute binding and dispatch.
//
//   GpuComputePipelineDesc d = {};           // usually a built-in record, copied
//   d.name = "fill"; d.cs_code = container; d.uav_buffer_count = 1; d.uav_buffers[0].binding = 0;
//   d.push_constants_size = 4;
//   GpuComputePipeline p = gpu_make_compute_pipeline_counted(&d);
//   gpu_begin_frame();
//   gpu_apply_compute_pipeline(p);
//   GpuComputeBindings b = {}; b.uav_buffer_count = 1; b.uav_buffers[0] = buffer;
//   gpu_apply_compute_bindings(&b);
//   gpu_set_push_constants(&value, 4);
//   gpu_dispatch(groups, 1, 1);
//   gpu_end_frame();
//
// A dispatch reaches the frame's command list only while the gate is open: a ready pipeline
// opens it, gpu_apply_compute_bindings closes it while it works and opens it again when every
// binding succeeded. Dropped dispatches are reported once per frame. Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/gpu/gpu_vulkan.h"

#define GPU_COMPUTE_IMAGE_BINDS_PER_FRAME 4096u
#define GPU_PIPELINE_SETS 6u
#define GPU_PIPELINE_MAX_BINDINGS 192u

struct GpuStorageTextureBinding {
    GpuTexture texture;
    u32 mip;
};

struct GpuComputeBindings {
    u32 srv_buffer_count;
    GpuBuffer srv_buffers[32];
    u32 uav_buffer_count;
    GpuBuffer uav_buffers[32];
    u32 storage_texture_count;
    GpuStorageTextureBinding storage_textures[32];
    u32 texture_count;
    GpuTexture textures[32];
    u8 reserved[128];  // not read here; callers zero it
};

// Pipeline status values.
#define GPU_PIPELINE_COMPILING 0u
#define GPU_PIPELINE_READY 1u
#define GPU_PIPELINE_FAILED 2u

// Makes a compute pipeline and counts it live; 0 on failure (logged).
GpuComputePipeline gpu_make_compute_pipeline_counted(const GpuComputePipelineDesc* desc);
// Makes a compute pipeline; the description is only read (its code must outlive the pipeline).
GpuComputePipeline gpu_make_compute_pipeline(const GpuComputePipelineDesc* desc);
void gpu_destroy_compute_pipeline_counted(GpuComputePipeline pipeline);
// Releases the pipeline after the GPU is done with it.
void gpu_destroy_compute_pipeline(GpuComputePipeline pipeline);
// GPU_PIPELINE_COMPILING, _READY, or _FAILED (also for a stale handle).
u32 gpu_compute_pipeline_status(GpuComputePipeline pipeline);

// Inside a frame.
void gpu_apply_compute_pipeline(GpuComputePipeline pipeline);
void gpu_apply_compute_bindings(const GpuComputeBindings* bindings);
void gpu_apply_compute_uniforms(u32 slot, const void* data, u32 size);
// Writes the current compute pipeline's push constants (else the graphics module's, through its hook).
void gpu_set_push_constants(const u32* words, u32 size);
void gpu_dispatch(u32 x, u32 y, u32 z);
// The buffer holds the three u32 group counts at offset.
void gpu_dispatch_indirect(GpuBuffer args, u32 offset);
// 1 when the device offers the bindless texture tables (pipelines with has_srv_heap).
b32 gpu_bindless_supported();

// ---------------------------------------------------------------------------
// Back end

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
