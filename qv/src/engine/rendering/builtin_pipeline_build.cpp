// Record builders and glue helpers of the generated built-in pipeline table.
#include "qv/src/engine/rendering/builtin_pipeline_build.h"

#include <string.h>

// Builds pipeline records and bindings records step by step. A pipeline record starts in
// bp_graphics or bp_compute, and a bindings record in one of the begin functions; the other
// helpers then append to it, using each section's count as the next free index. That count is the
// only state between calls, so the start must come first and the order of the calls becomes the
// order in the arrays. No helper checks the capacity of an array.
GpuPipelineDesc bp_graphics(const char* name, const void* vs, const void* fs, u32 output_mask) {
    GpuPipelineDesc d = {};
    d.name = name;
    d.vs_code = vs;
    d.fs_code = fs;
    d.primitive = GPU_PRIMITIVE_TRIANGLES;
    d.cull_mode = GPU_CULL_BACK;
    d.face_winding = GPU_FACE_CCW;
    d.depth_compare = GPU_COMPARE_GREATER;
    d.depth_test = 1;
    d.depth_write = 1;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    d.fs_output_mask = output_mask;
    d.color_write_disabled = output_mask == 0;
    return d;
}

GpuComputePipelineDesc bp_compute(const char* name, const void* cs, u32 x, u32 y, u32 z) {
    GpuComputePipelineDesc d = {};
    d.name = name;
    d.cs_code = cs;
    d.workgroup_size[0] = x;
    d.workgroup_size[1] = y;
    d.workgroup_size[2] = z;
    return d;
}

void bp_push_constant(GpuPipelineDesc* d, u32 stage, u32 reg, b32 base_instance) {
    // A record holds a single push constant: these are plain assignments, so a second call
    // replaces the first.
    d->push_constants_size = 4;
    d->push_constants_stage = stage;
    d->push_constants_binding = reg;
    d->push_constants_base_instance = base_instance;
}

template <typename D>
static void add_uniform(D* d, u32 stage, u32 binding, u32 size, u32 hash) {
    // The record stores the size before the binding, the reverse of the parameters. Both are u32,
    // so a swap would compile unnoticed.
    d->uniform_blocks[d->uniform_block_count++] = {stage, size, binding, 0, hash};
}
void bp_uniform(GpuPipelineDesc* d, u32 stage, u32 binding, u32 size, u32 hash) {
    add_uniform(d, stage, binding, size, hash);
}
void bp_uniform(GpuComputePipelineDesc* d, u32 stage, u32 binding, u32 size, u32 hash) {
    add_uniform(d, stage, binding, size, hash);
}

template <typename D>
static void add_read_buffer(D* d, u32 stage, u32 binding, b32 readonly, u32 stride, u32 hash) {
    d->srv_buffers[d->srv_buffer_count++] = {stage, binding, readonly, stride, hash};
}
void bp_read_buffer(GpuPipelineDesc* d, u32 stage, u32 binding, b32 readonly, u32 stride, u32 hash) {
    add_read_buffer(d, stage, binding, readonly, stride, hash);
}
void bp_read_buffer(GpuComputePipelineDesc* d, u32 stage, u32 binding, b32 readonly, u32 stride, u32 hash) {
    add_read_buffer(d, stage, binding, readonly, stride, hash);
}

void bp_written_buffer(GpuComputePipelineDesc* d, u32 binding, u32 stride, u32 hash) {
    // The stage is fixed because only compute records have this overload. The third value, which
    // holds `readonly` in a read buffer, is 0.
    d->uav_buffers[d->uav_buffer_count++] = {GPU_STAGE_COMPUTE, binding, 0, stride, hash};
}

void bp_storage_texture(GpuComputePipelineDesc* d, u32 binding, u32 format, b32 is_array, b32 is_3d) {
    d->storage_textures[d->storage_texture_count++] = {binding, format, 1, is_array, is_3d};
}

template <typename D>
static void add_texture(D* d, u32 stage, u32 reg, u32 space, u32 mode, b32 depth, u32 hash) {
    // `depth` sets two members, the flag itself and a value that is 2 for depth textures and 0
    // otherwise, so that callers cannot give them out of step.
    d->texture_bindings[d->texture_binding_count++] = {stage, reg, space, 0, mode, depth, depth ? 2u : 0u, hash};
}
void bp_texture(GpuPipelineDesc* d, u32 stage, u32 reg, u32 space, u32 mode, b32 depth, u32 hash) {
    add_texture(d, stage, reg, space, mode, depth, hash);
}
void bp_texture(GpuComputePipelineDesc* d, u32 stage, u32 reg, u32 space, u32 mode, b32 depth, u32 hash) {
    add_texture(d, stage, reg, space, mode, depth, hash);
}

template <typename D>
static void add_sampler(D* d, u32 stage, u32 reg, u32 type) {
    // Type comes before register in the record, again the reverse of the parameters.
    d->sampler_bindings[d->sampler_binding_count++] = {stage, type, reg, 2};
}
void bp_sampler(GpuPipelineDesc* d, u32 stage, u32 reg, u32 type) { add_sampler(d, stage, reg, type); }
void bp_sampler(GpuComputePipelineDesc* d, u32 stage, u32 reg, u32 type) { add_sampler(d, stage, reg, type); }

void bp_begin_graphics(GpuBindings* b, GpuBuffer vertex_buffer, GpuBuffer index_buffer, u32 index_format) {
    // The record may be uninitialised stack memory; without the clearing, the add functions would
    // index with a stray count.
    memset(b, 0, sizeof *b);
    b->vertex_buffer = vertex_buffer;
    b->index_buffer = index_buffer;
    b->index_format = index_format;
}
// A binding carries no register number, only its position, so buffers should be added in the order
// in which the pipeline record lists them.
void bp_add_buffer(GpuBindings* b, GpuBuffer buffer) { b->srv_buffers[b->srv_buffer_count++] = buffer; }
void bp_add_texture(GpuBindings* b, GpuTexture texture) { b->textures[b->texture_count++] = texture; }

void bp_begin_compute(GpuComputeBindings* b) { memset(b, 0, sizeof *b); }
void bp_add_read_buffer(GpuComputeBindings* b, GpuBuffer buffer) { b->srv_buffers[b->srv_buffer_count++] = buffer; }
void bp_add_written_buffer(GpuComputeBindings* b, GpuBuffer buffer) {
    b->uav_buffers[b->uav_buffer_count++] = buffer;
}
void bp_add_storage_texture(GpuComputeBindings* b, GpuTexture texture) {
    b->storage_textures[b->storage_texture_count++] = {texture, 0};
}
void bp_add_texture(GpuComputeBindings* b, GpuTexture texture) { b->textures[b->texture_count++] = texture; }
