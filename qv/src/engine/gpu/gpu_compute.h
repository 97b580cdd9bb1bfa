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

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_DISPATCH_DROPPED "vulkan: dispatch dropped: incomplete compute bindings (see prior errors)"
#define GPU_MSG_COMPUTE_UNIFORM_SLOT_RANGE "gpu_apply_compute_uniforms: slot % out of range"
#define GPU_MSG_DISPATCH_INDIRECT_INVALID_ARGS "gpu_dispatch_indirect: invalid args buffer"
#define GPU_MSG_MAKE_COMPUTE_PIPELINE_NOT_CONTAINER "gpu_make_compute_pipeline: '%': not a shader container"
#define GPU_MSG_MAKE_COMPUTE_PIPELINE_CONVENTION \
    "gpu_make_compute_pipeline: '%': % outside the binding convention"
#define GPU_MSG_MAKE_COMPUTE_PIPELINE_NO_BINDLESS \
    "gpu_make_compute_pipeline: '%': bindless texture tables are not supported on this device"

#define GPU_COMPUTE_IMAGE_BINDS_PER_FRAME 4096u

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
    // Per sampled texture: 0 shows every level; m > 0 shows level m - 1 alone (storage textures
    // only), so that a pass may read one level while it writes another of the same texture.
    u32 texture_mips[32];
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
