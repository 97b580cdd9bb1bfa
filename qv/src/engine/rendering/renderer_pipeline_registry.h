// Pipeline rows: every material pass draws with a graphics pipeline the renderer registers
// once and then names by a 32-bit index. Registration deduplicates on (name hash, keyword
// variant, fixed-function state); a row keeps the meaning of every storage buffer, uniform block
// and texture binding, so draws fill their bindings from the row alone.
//
//   RendererPipelineRegistry reg; renderer_pipeline_registry_init(&reg, &allocator, 0);
//   u32 row = renderer_register_pipeline(&reg, fnv1a32_cstr("lit"), 0, &prepared, &kept, 0, &mdesc);
//   renderer_resolve_storage_buffers(&reg, &reg.rows[row], shared_material, &bindings);
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/renderer_semantics.h"

// WARN: a pipeline's vertex stage binds more storage buffers than the device lets one stage bind.
#define RENDERER_PIPELINE_MSG_VERTEX_SSBOS \
    "shader % binds % vertex-stage SSBOs; this device allows % per stage, so the pipeline cannot be made here"
#define RENDERER_PIPELINE_MSG_UNIFORM_BLOCKS "renderer: % uniform blocks, max %"
#define RENDERER_PIPELINE_MSG_FULL "renderer: pipeline rows full (%), raise max_pipelines"
#define RENDERER_PIPELINE_MSG_NO_EXTERNAL                                                                       \
    "renderer: external SSBO slot % (name_hash %) has no buffer — call material_set_buffer with the block name, " \
    "or publish it from a feature"
#define RENDERER_PIPELINE_MSG_NAMED_TOO_SMALL \
    "renderer_apply_compute_named_uniforms: block % holds % bytes, the pipeline declares %"

#define RENDERER_PIPELINE_MAX_SRV 16u
#define RENDERER_PIPELINE_MAX_UB 12u
#define RENDERER_PIPELINE_MAX_TEXTURES 32u
#define RENDERER_PIPELINE_NAME_CHARS 48u
#define RENDERER_PIPELINE_DEFAULT_MAX 4096u
#define RENDERER_NO_PIPELINE 0xFFFFFFFFu

struct RendererMaterial;

// The lighting-term variants of a row (renderer_bind_material): their key, this tag with the terms
// kept, and how many one row makes at most.
#define RENDERER_LIT_VARIANT_KEY 0x4c49540000000000ull
#define RENDERER_LIT_VARIANTS_MAX 8u

struct RendererPipelineTargetVariant {
    u64 target_key;
    GpuPipeline pipeline;
};

struct RendererPipelineRecord {
    u32 name_hash;
    char name[RENDERER_PIPELINE_NAME_CHARS];  // truncated to 47 characters
    u64 reserved0;
    u64 variant_hash;
    u64 state_hash;
    GpuPipeline pipeline;
    u32 reserved1;
    u32 srv_semantics[RENDERER_PIPELINE_MAX_SRV];   // MaterialSrvSemantic
    u32 srv_name_hashes[RENDERER_PIPELINE_MAX_SRV];
    u32 srv_slot_count;  // 1 + the last slot whose semantic is not MAT_SRV_NONE
    u32 ub_semantics[RENDERER_PIPELINE_MAX_UB];     // MaterialUbSemantic
    u32 ub_bindings[RENDERER_PIPELINE_MAX_UB];
    u32 ub_name_hashes[RENDERER_PIPELINE_MAX_UB];
    u32 ub_sizes[RENDERER_PIPELINE_MAX_UB];
    u32 ub_count;
    u32 tex_semantics[RENDERER_PIPELINE_MAX_TEXTURES];  // MaterialTextureSemantic
    u32 tex_name_hashes[RENDERER_PIPELINE_MAX_TEXTURES];
    u8 tex_bind_modes[RENDERER_PIPELINE_MAX_TEXTURES];  // GpuTexBindMode
    u8 tex_is_depth[RENDERER_PIPELINE_MAX_TEXTURES];
    u32 tex_count;
    b32 transparent;
    b32 reads_scene_depth;
    b32 depth_test;
    b32 depth_write;
    u32 cull_mode;
    GpuPipelineDesc* desc;  // owned copy, for the target variants
    RendererPipelineTargetVariant* variants;
    u32 variant_count;
    u32 variant_capacity;
    GpuPipelineDesc* made;  // owned copy of what `pipeline` was made from, for a row that binds _QvLighting
    u32 lit_variant_count;  // of the variants, those that compile lighting terms out
};

// One entry of the named uniform table (renderer_set_uniforms fills it).
struct RendererNamedUniform {
    u32 name_hash;
    u32 bytes;
    u32 slot;  // registration slot; RENDERER_NO_PIPELINE when the block has none
    const void* data;
};

typedef GpuPipeline (*RendererMakePipelineFn)(GpuPipelineDesc* desc);
// A buffer some feature published under a name hash; 0 when none.
typedef u64 (*RendererFindBufferFn)(void* user, u32 name_hash);
typedef void (*RendererApplyComputeUniformsFn)(u32 slot, const void* data, u32 size);

// What registration compares, kept packed beside the rows so that the scan reads few cache lines.
struct RendererPipelineKey {
    u64 state_hash;
    u64 variant_hash;
    u32 name_hash;
    u32 reserved;
};

struct RendererPipelineRegistry {
    Allocator* allocator;
    RendererPipelineRecord* rows;  // doubling from 8 up to max_rows
    RendererPipelineKey* keys;     // one per row, same order
    u32 count;
    u32 capacity;
    u32 max_rows;  // 0 at init = RENDERER_PIPELINE_DEFAULT_MAX
    RendererMakePipelineFn make_pipeline;  // gpu_make_pipeline_counted unless replaced
    RendererApplyComputeUniformsFn apply_compute_uniforms;  // gpu_apply_compute_uniforms unless replaced
    u32 stage_storage_limit;  // the device's storage buffers per stage at init; 0 = no device, unchecked
    // The renderer's buffers by MaterialSrvSemantic, set by their owners (0 = none yet).
    GpuBuffer buffers[MAT_SRV_COUNT];
    RendererFindBufferFn find_published_buffer;  // null = no feature buffers
    void* find_published_buffer_user;
    RendererNamedUniform* named_uniforms;
    u32 named_uniform_count;
};

void renderer_pipeline_registry_init(RendererPipelineRegistry* reg, Allocator* allocator, u32 max_rows);
// Destroys every row's pipelines (those the GPU layer made) and frees the table.
void renderer_pipeline_registry_release(RendererPipelineRegistry* reg);

// The row of (name hash, variant, state), made on first sight. `prepared` carries targets,
// sample count and state; `keep` is copied into the row; `mdesc` supplies the semantics.
u32 renderer_register_pipeline(RendererPipelineRegistry* reg, u32 name_hash, u64 variant_hash, GpuPipelineDesc* prepared,
                               const GpuPipelineDesc* keep, b32 transparent, const MaterialDesc* mdesc);
RendererPipelineRecord* renderer_pipeline_row(RendererPipelineRegistry* reg, u32 index);
// FNV-1a 64 over the blend record, cull, depth test, write and compare, the transparent flag,
// alpha to coverage and the two biases.
u64 renderer_pipeline_state_hash(const GpuPipelineDesc* desc, b32 transparent);

// Fills the storage-buffer slots of `bindings` from the row's semantics and sets their count.
void renderer_resolve_storage_buffers(RendererPipelineRegistry* reg, const RendererPipelineRecord* row,
                                      const RendererMaterial* material, GpuBindings* bindings);
// Uploads the named block to `slot` of the applied compute pipeline; 1 when applied.
b32 renderer_apply_compute_named_uniforms(RendererPipelineRegistry* reg, u32 name_hash, u32 slot, u32 declared_size);

// A cache of pipelines made from one description for other targets, by a 64-bit target key.
struct RendererTargetVariants {
    RendererPipelineTargetVariant** items;
    u32* count;
    u32* capacity;
};
// The entry cached under key (its pipeline may have failed to make: it is not made again), or null.
const RendererPipelineTargetVariant* renderer_target_variant_find(const RendererPipelineTargetVariant* items, u32 count,
                                                                  u64 key);
// Appends {key, pipeline}, the room doubling from 8.
void renderer_target_variant_push(Allocator* allocator, RendererTargetVariants cache, u64 key, GpuPipeline pipeline);

// Integer floor of log2; 0 for 0 and 1.
u32 renderer_floor_log2(u64 v);
