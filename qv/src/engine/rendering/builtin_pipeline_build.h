// What the generated built-in pipeline table is made of: record builders and the
// glue's fill helpers. Only the generated table and its tests call these.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"

// A graphics record in the shared render state: triangles, back faces culled, counter-clockwise
// front faces, depth compare greater, depth test and write on, D32 float depth, no blending, no
// colour attachments, sample count 0. `output_mask` 0 (no colour output) also disables colour
// writes, since the GPU layer reads a mask of 0 as every target.
GpuPipelineDesc bp_graphics(const char* name, const void* vs, const void* fs, u32 output_mask);
GpuComputePipelineDesc bp_compute(const char* name, const void* cs, u32 x, u32 y, u32 z);
// A 4-byte root constant in register b`reg`; `base_instance` for the multi-draw base instance.
void bp_push_constant(GpuPipelineDesc* d, u32 stage, u32 reg, b32 base_instance);
void bp_uniform(GpuPipelineDesc* d, u32 stage, u32 binding, u32 size, u32 name_hash);
void bp_uniform(GpuComputePipelineDesc* d, u32 stage, u32 binding, u32 size, u32 name_hash);
void bp_read_buffer(GpuPipelineDesc* d, u32 stage, u32 binding, b32 readonly, u32 stride, u32 name_hash);
void bp_read_buffer(GpuComputePipelineDesc* d, u32 stage, u32 binding, b32 readonly, u32 stride, u32 name_hash);
void bp_written_buffer(GpuComputePipelineDesc* d, u32 binding, u32 stride, u32 name_hash);
void bp_storage_texture(GpuComputePipelineDesc* d, u32 binding, u32 format, b32 is_array, b32 is_3d);
void bp_texture(GpuPipelineDesc* d, u32 stage, u32 reg, u32 space, u32 bind_mode, b32 is_depth, u32 name_hash);
void bp_texture(GpuComputePipelineDesc* d, u32 stage, u32 reg, u32 space, u32 bind_mode, b32 is_depth, u32 name_hash);
void bp_sampler(GpuPipelineDesc* d, u32 stage, u32 reg, u32 sampler_type);
void bp_sampler(GpuComputePipelineDesc* d, u32 stage, u32 reg, u32 sampler_type);

// Bindings records: begin zeroes the whole record, each add appends to its section.
void bp_begin_graphics(GpuBindings* b, GpuBuffer vertex_buffer, GpuBuffer index_buffer, u32 index_format);
void bp_add_buffer(GpuBindings* b, GpuBuffer buffer);
void bp_add_texture(GpuBindings* b, GpuTexture texture);
void bp_begin_compute(GpuComputeBindings* b);
void bp_add_read_buffer(GpuComputeBindings* b, GpuBuffer buffer);
void bp_add_written_buffer(GpuComputeBindings* b, GpuBuffer buffer);
void bp_add_storage_texture(GpuComputeBindings* b, GpuTexture texture);  // at mip 0
void bp_add_texture(GpuComputeBindings* b, GpuTexture texture);

// Groups of `group` (a power of two) covering `n` items; a size near 2^32 does not wrap to 0.
inline u32 bp_groups(u32 n, u32 group) { return (n >> __builtin_ctz(group)) + ((n & (group - 1)) != 0); }
