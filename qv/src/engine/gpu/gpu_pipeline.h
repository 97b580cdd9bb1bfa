// Graphics pipelines, graphics binding and draws.
//
//   GpuPipelineDesc d = {};                       // usually a built-in record, copied
//   d.name = "tri"; d.vs_code = vs; d.fs_code = fs;
//   d.color_attachment_count = 1; d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
//   GpuPipeline p = gpu_make_pipeline_counted(&d);
//   gpu_begin_frame();
//   gpu_begin_pass(&pass);                        // gpu_render_target.h
//   gpu_apply_pipeline(p);
//   GpuBindings b = {}; b.vertex_buffer = vb;
//   if (gpu_apply_bindings(&b)) gpu_draw(3, 1);
//   gpu_end_pass();
//   gpu_end_frame();
//
// A draw reaches the frame's command list only while the pass is not skipped and draws are
// enabled: a ready pipeline and successful bindings enable them; a compiling or failed pipeline,
// or any binding error, disables them until the next successful apply. Draws are counted for
// the frame statistics even when dropped. Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline_desc.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_MAKE_PIPELINE_NOT_CONTAINER "gpu_make_pipeline: '%': not a shader container"
#define GPU_MSG_MAKE_PIPELINE_CONVENTION "gpu_make_pipeline: '%': % outside the binding convention"
#define GPU_MSG_MAKE_PIPELINE_NO_BINDLESS "gpu_make_pipeline: '%': bindless texture tables are not supported on this device"
#define GPU_MSG_MAKE_PIPELINE_LAYOUT_FAILED "gpu_make_pipeline: vkCreatePipelineLayout failed"
#define GPU_MSG_MAKE_PIPELINE_CREATE_FAILED "gpu_make_pipeline: vkCreateGraphicsPipelines failed (VkResult: %)"
#define GPU_MSG_MAKE_PIPELINE_SAMPLES "gpu_make_pipeline: '%': % samples are not supported by this device"
#define GPU_MSG_PIPELINE_COMPILE_FAILED "gpu_make_%pipeline: '%' failed to compile (VkResult 0x%)"
#define GPU_MSG_DESTROY_PIPELINE_COMPUTE \
    "gpu_destroy_pipeline called with compute pipeline - use gpu_destroy_compute_pipeline instead"
#define GPU_MSG_APPLY_BINDINGS_TEXTURE_NOT_READY "gpu_apply_bindings: texture not ready (copy in flight), skipping draw"
#define GPU_MSG_APPLY_BINDINGS_SRV_EXCEEDS "gpu_apply_bindings: pipeline SRV % exceeds bindings array len %"
#define GPU_MSG_APPLY_BINDINGS_SRV_INVALID "gpu_apply_bindings: invalid srv buffer handle at pipeline slot %"
#define GPU_MSG_APPLY_BINDINGS_TEXTURE_COUNT "gpu_apply_bindings: % textures, the pipeline declares %"
#define GPU_MSG_APPLY_UNIFORMS_SLOT_RANGE "gpu_apply_uniforms: slot % out of range (max %)"
#define GPU_MSG_APPLY_UNIFORMS_COMPUTE \
    "gpu_apply_uniforms called with compute pipeline active - use gpu_apply_compute_uniforms instead"
#define GPU_MSG_DRAW_INDIRECT_INVALID_ARGS "gpu_draw_indirect: invalid args buffer"
#define GPU_MSG_DRAW_INDEXED_INDIRECT_INVALID_ARGS "gpu_draw_indexed_indirect: invalid args buffer"
#define GPU_MSG_MULTI_INVALID "%: invalid command buffer or no pipeline applied"
#define GPU_MSG_MULTI_INVALID_COUNT "%: invalid count buffer"
#define GPU_MSG_MULTI_NO_BASE_INSTANCE "%: pipeline '%' has no _BaseInstance push constant (QV_INSTANCE_INDEX)"

// gpu_get_draw_caps bits.
#define GPU_DRAW_CAP_INDIRECT 1u
#define GPU_DRAW_CAP_MULTI_DRAW 2u
#define GPU_DRAW_CAP_MULTI_DRAW_COUNT 4u

// Byte strides of the multi-draw argument records: the base-instance word, then the draw's arguments.
#define GPU_MULTI_DRAW_STRIDE 20u
#define GPU_MULTI_DRAW_INDEXED_STRIDE 24u

struct GpuUniformRef;

// What one draw reads, matched by position to the pipeline's tables. 4-byte aligned.
#pragma pack(push, 4)
struct GpuBindings {
    GpuBuffer vertex_buffer;  // 0 = none
    GpuBuffer index_buffer;   // 0 = none
    u32 index_format;         // GpuIndexFormat
    u32 srv_buffer_count;
    GpuBuffer srv_buffers[32];
    u32 texture_count;
    GpuTexture textures[32];
};
#pragma pack(pop)

// Makes a pipeline and counts it live (the entry every caller uses); 0 on failure (logged).
GpuPipeline gpu_make_pipeline_counted(GpuPipelineDesc* desc);
// Makes a pipeline; normalises the description's write masks in place. 0 on failure (logged).
GpuPipeline gpu_make_pipeline(GpuPipelineDesc* desc);
void gpu_destroy_pipeline_counted(GpuPipeline pipeline);
// Releases the pipeline after the GPU is done with it; a running compile job is abandoned.
void gpu_destroy_pipeline(GpuPipeline pipeline);
// GPU_PIPELINE_COMPILING, _READY or _FAILED (also for a null or stale handle).
u32 gpu_pipeline_status(GpuPipeline pipeline);

// Inside a pass. Re-applying the current pipeline does nothing.
void gpu_apply_pipeline(GpuPipeline pipeline);
// 1 when the draw may proceed.
b32 gpu_apply_bindings(const GpuBindings* bindings);
// Binds uniform bytes of this frame (gpu_alloc_uniforms) to a slot of the current pipeline.
void gpu_apply_uniforms(u32 slot, const GpuUniformRef* ref);
// Uploads (or reuses this frame's identical copy of a registered frame block) and binds.
void gpu_apply_uniform_data(u32 slot, const void* data, u32 size);
void gpu_draw(u32 vertex_count, u32 instance_count);
void gpu_draw_indexed(u32 index_count, u32 instance_count, u32 first_index, u32 first_instance);
// args holds {vertex count, instance count, start vertex, start instance} at offset.
void gpu_draw_indirect(GpuBuffer args, u32 offset);
// args holds {index count, instance count, start index, base vertex, start instance} at offset.
void gpu_draw_indexed_indirect(GpuBuffer args, u32 offset);
// Up to max_count records of GPU_MULTI_DRAW_STRIDE bytes (count_buffer: the u32 count, or 0).
// The shader finds each draw's base-instance word through its draw index.
void gpu_draw_indirect_multi(GpuBuffer args, u32 offset, u32 max_count, GpuBuffer count_buffer, u32 count_offset);
// The same with records of GPU_MULTI_DRAW_INDEXED_STRIDE bytes.
void gpu_draw_indexed_indirect_multi(GpuBuffer args, u32 offset, u32 max_count, GpuBuffer count_buffer,
                                     u32 count_offset);
// Low 32 bits GPU_DRAW_CAP_* bits, high 32 bits the most draws of one multi-draw.
u64 gpu_get_draw_caps();
// The texture's shader-visible index; 0 for an invalid handle.
u32 gpu_get_descriptor_index(GpuTexture texture);
