// Built-in pipeline records and their glue. Each record is a shared, writable
// static description: a user sets what its targets and blending need (or copies
// the record) and makes the pipeline. A record whose shaders are not in this build
// has no code; making it fails (status GPU_PIPELINE_FAILED) and its users take their
// failure path.
//
// Calling order for one use:
//   gpu_apply_pipeline(p);                        // the pipeline first
//   blit_simple_apply_bindings({vb, ib, GPU_INDEX_FORMAT_U16, source});
//   gpu_draw(3, 1);
//
//   cas_apply_bindings(...); cas_apply_uniforms(&params); cas_dispatch(width, height);
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"

// Argument records: one handle per bound resource, in the record's table order.
struct BlitSimpleBindings {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 index_format;  // GpuIndexFormat
    GpuTexture source_texture;
};

struct ShadowRestoreBindings {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 index_format;
    GpuTexture cache;
};

// The standard depth, depth-normal and shadow draws read their textures from the bindless
// tables; their argument records carry buffers only.
struct StandardStaticDepthBindings {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 index_format;
    GpuBuffer draw_data;
    GpuBuffer instance_indices;
    GpuBuffer vertex_data;
    GpuBuffer material_data_fs;
    GpuBuffer transforms;
    GpuBuffer bone_palette;
    GpuBuffer bs_data;
    GpuBuffer bs_weights;
};
typedef StandardStaticDepthBindings StandardStaticDepthNormalBindings;

struct StandardShadowBindings {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 index_format;
    GpuBuffer draw_data;
    GpuBuffer instance_indices;
    GpuBuffer vertex_data;
    GpuBuffer material_data_fs;
    GpuBuffer transforms;
    GpuBuffer bone_palette;
    GpuBuffer shadow_indices;
};

struct DefaultBindings {  // the default particle material's drawing
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 index_format;
    GpuBuffer particles;
    GpuBuffer particle_params;
    GpuBuffer alive_list;
};

struct DefaultCsBindings {  // the default particle material's simulation
    GpuBuffer emitters;
    GpuBuffer curves;
    GpuBuffer colliders;
    GpuBuffer spawn_list;
    GpuBuffer emit_records;
    GpuBuffer particles;
    GpuBuffer alive_list;
    GpuBuffer dead_list;
    GpuBuffer counters;
    GpuTexture floor_height;
};

struct CasBindings {
    GpuTexture output;
    GpuTexture source;
};

struct GpuCullClearBindings {
    GpuBuffer visible_counts;
    GpuBuffer draw_args;
};

struct TaauExposureBindings {
    GpuBuffer exposure;
    GpuTexture luma_mip;
};

// Records.
GpuPipelineDesc* shadow_clear_desc();
GpuPipelineDesc* shadow_restore_desc();
GpuPipelineDesc* blit_simple_desc();
GpuPipelineDesc* standard_static_depth_desc();
GpuPipelineDesc* standard_static_depth_normal_desc();
GpuPipelineDesc* standard_shadow_desc();
GpuPipelineDesc* msaa_depth_resolve_desc();
GpuPipelineDesc* trail_desc();
GpuPipelineDesc* grass_blade_desc();
GpuPipelineDesc* grass_terrain_desc();
GpuPipelineDesc* default_desc();
GpuComputePipelineDesc* default_cs_desc();
GpuComputePipelineDesc* cas_desc();
GpuComputePipelineDesc* gpu_cull_clear_desc();
GpuComputePipelineDesc* taau_exposure_desc();

// Bindings: fill every field of `out` from the argument record (counts from the record's
// tables, bindless tables left out, storage textures at mip 0, the rest zero) and return it.
GpuBindings* blit_simple_bindings(GpuBindings* out, BlitSimpleBindings args);
void blit_simple_apply_bindings(BlitSimpleBindings args);
GpuBindings* shadow_restore_bindings(GpuBindings* out, ShadowRestoreBindings args);
void shadow_restore_apply_bindings(ShadowRestoreBindings args);
GpuBindings* standard_static_depth_bindings(GpuBindings* out, StandardStaticDepthBindings args);
GpuBindings* standard_static_depth_normal_bindings(GpuBindings* out, StandardStaticDepthNormalBindings args);
GpuBindings* standard_shadow_bindings(GpuBindings* out, StandardShadowBindings args);
GpuBindings* default_bindings(GpuBindings* out, DefaultBindings args);
GpuComputeBindings* default_cs_bindings(GpuComputeBindings* out, DefaultCsBindings args);
GpuComputeBindings* cas_bindings(GpuComputeBindings* out, CasBindings args);
void cas_apply_bindings(CasBindings args);
GpuComputeBindings* gpu_cull_clear_bindings(GpuComputeBindings* out, GpuCullClearBindings args);
void gpu_cull_clear_apply_bindings(GpuCullClearBindings args);
GpuComputeBindings* taau_exposure_bindings(GpuComputeBindings* out, TaauExposureBindings args);
void taau_exposure_apply_bindings(TaauExposureBindings args);

// Uniform blocks: `data` holds at least the block's declared size.
void cas_apply_uniforms(const void* data);
void gpu_cull_clear_apply_uniforms(const void* data);
void taau_exposure_apply_uniforms(const void* data);

// Dispatch: group counts from a size (8x8 groups: width and height; 64x1: a count;
// 1x1: one group per item). Zero in any count dispatches nothing.
void cas_dispatch(u32 width, u32 height);
u32* cas_dispatch_size(u32* groups, u32 width, u32 height);
void gpu_cull_clear_dispatch(u32 count);
u32* gpu_cull_clear_dispatch_size(u32* groups, u32 count);
void taau_exposure_dispatch(u32 count);
u32* taau_exposure_dispatch_size(u32* groups, u32 count);
