// Pipeline record forms shared by graphics and compute pipelines: shader
// stages, binding tables and the compute pipeline description.
//
// Register convention of every built-in shader (register numbers within spaces):
//   uniform block b/space 0, structured buffer read t/space 1, buffer written u/space 1,
//   sampled texture t/space 2, sampler s/space 2, storage texture u/space 0,
//   bindless 2D table t0/space 2, bindless cube table t0/space 3.
// On Vulkan the space is the descriptor set and each register class has one
// binding base: b 0, t 32, s 64, u 96 (so registers stay below 32). Root
// constants are push constants.
//
// Records are plain data; the GPU layer copies what it needs when it makes a pipeline.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

#define GPU_MAX_UNIFORM_BLOCKS 32u
#define GPU_MAX_BUFFER_BINDINGS 32u
#define GPU_MAX_TEXTURE_BINDINGS 32u
#define GPU_MAX_STORAGE_TEXTURES 32u
#define GPU_MAX_SAMPLER_BINDINGS 16u
#define GPU_BINDLESS_TABLE_SIZE 512u
#define GPU_REGISTERS_PER_CLASS 32u

// Descriptor binding bases per register class.
#define GPU_BINDING_BASE_B 0u
#define GPU_BINDING_BASE_T 32u
#define GPU_BINDING_BASE_S 64u
#define GPU_BINDING_BASE_U 96u

QV_REFLECT() enum GpuShaderStage : u32 {
    GPU_STAGE_NONE = 0,
    GPU_STAGE_VERTEX = 1,
    GPU_STAGE_FRAGMENT = 2,
    GPU_STAGE_VERTEX_FRAGMENT = 3,
    GPU_STAGE_COMPUTE = 4,
};

QV_REFLECT() enum GpuSamplerType : u32 {
    GPU_SAMPLER_LINEAR = 0,
    GPU_SAMPLER_NEAREST = 1,
    GPU_SAMPLER_DEPTH = 2,
    GPU_SAMPLER_LINEAR_CLAMP = 3,
    GPU_SAMPLER_ANISO = 4,
    GPU_SAMPLER_TYPE_COUNT = 5,
};

QV_REFLECT() enum GpuTexBindMode : u32 {
    GPU_TEX_BIND_SINGLE = 0,
    GPU_TEX_BIND_ARRAY = 1,
    GPU_TEX_BIND_BINDLESS = 2,
    GPU_TEX_BIND_3D = 3,
    GPU_TEX_BIND_CUBE = 4,
    GPU_TEX_BIND_BINDLESS_ARRAY = 5,
    GPU_TEX_BIND_BINDLESS_3D = 6,
};

QV_REFLECT() struct GpuUniformBlockDesc {
    u32 stage;      // GpuShaderStage
    u32 size;       // bytes
    u32 binding;    // register b and uniform slot (< 32)
    b32 per_pass;
    u32 name_hash;  // FNV-1a 32 of the block's name
};

QV_REFLECT() struct GpuStructuredBufferDesc {
    u32 stage;
    u32 binding;         // register t (read) or u (written)
    b32 readonly;
    u32 element_stride;  // 0 for raw or typed buffers
    u32 name_hash;
};

QV_REFLECT() struct GpuTextureBindingDesc {
    u32 stage;
    u32 texture_binding;  // register t
    u32 register_space;
    u32 array_size;       // 0: one texture (or an unbounded table)
    u32 bind_mode;        // GpuTexBindMode
    b32 is_depth;
    u32 wgsl_sample_type;
    u32 name_hash;
};

QV_REFLECT() struct GpuSamplerBindingDesc {
    u32 stage;
    u32 sampler_type;  // GpuSamplerType
    u32 binding;       // register s
    u32 register_space;
};

struct GpuStorageTextureBindingDesc {
    u32 binding;  // register u in space 0
    u32 format;   // GpuTextureFormat written by the shader
    u32 reserved0;
    b32 is_array;
    b32 is_3d;
};

struct GpuComputePipelineDesc {
    const char* name;
    const void* cs_code;  // shader container; kept by pointer for the pipeline's life
    u32 cs_code_len;      // 0: the container's total size (u32 at byte 24)
    u32 uniform_block_count;
    GpuUniformBlockDesc uniform_blocks[GPU_MAX_UNIFORM_BLOCKS];
    u32 srv_buffer_count;
    GpuStructuredBufferDesc srv_buffers[GPU_MAX_BUFFER_BINDINGS];
    u32 uav_buffer_count;
    GpuStructuredBufferDesc uav_buffers[GPU_MAX_BUFFER_BINDINGS];
    u32 storage_texture_count;
    GpuStorageTextureBindingDesc storage_textures[GPU_MAX_STORAGE_TEXTURES];
    u32 texture_binding_count;
    GpuTextureBindingDesc texture_bindings[GPU_MAX_TEXTURE_BINDINGS];
    u32 sampler_binding_count;
    GpuSamplerBindingDesc sampler_bindings[GPU_MAX_SAMPLER_BINDINGS];
    u32 push_constants_size;   // bytes; 0 = none
    u32 push_constants_stage;  // GpuShaderStage
    u32 push_constants_binding;
    u32 flags;                 // not read by this back end
    u32 workgroup_size[3];     // not read by this back end
    b32 has_srv_heap;          // textures through the bindless tables
    b32 compile_async;
};

// ---------------------------------------------------------------------------
// Graphics pipeline description

#define GPU_MAX_COLOR_ATTACHMENTS 8u
#define GPU_MAX_FS_CONSTANTS 4u  // the fragment stage's specialisation constants (ids 0..3)
#define GPU_MAX_VERTEX_ATTRS 8u
#define GPU_COLOR_WRITE_NONE 0x10u  // color_write_mask bit: the target is not written

QV_REFLECT() enum GpuCompareFunc : u32 {
    GPU_COMPARE_GREATER = 0,
    GPU_COMPARE_NEVER = 1,
    GPU_COMPARE_EQUAL = 2,
    GPU_COMPARE_GREATER_EQUAL = 3,
    GPU_COMPARE_LESS = 4,
    GPU_COMPARE_NOT_EQUAL = 5,
    GPU_COMPARE_LESS_EQUAL = 6,
    GPU_COMPARE_ALWAYS = 7,
};

QV_REFLECT() enum GpuCullMode : u32 {
    GPU_CULL_NONE = 0,
    GPU_CULL_BACK = 1,
    GPU_CULL_FRONT = 2,
};

QV_REFLECT() enum GpuFaceWinding : u32 {
    GPU_FACE_CCW = 0,
    GPU_FACE_CW = 1,
};

QV_REFLECT() enum GpuBlendFactor : u32 {
    GPU_BLEND_ZERO = 0,
    GPU_BLEND_ONE = 1,
    GPU_BLEND_SRC_COLOR = 2,
    GPU_BLEND_ONE_MINUS_SRC_COLOR = 3,
    GPU_BLEND_SRC_ALPHA = 4,
    GPU_BLEND_ONE_MINUS_SRC_ALPHA = 5,
    GPU_BLEND_DST_COLOR = 6,
    GPU_BLEND_ONE_MINUS_DST_COLOR = 7,
    GPU_BLEND_DST_ALPHA = 8,
    GPU_BLEND_ONE_MINUS_DST_ALPHA = 9,
};

QV_REFLECT() enum GpuBlendOp : u32 {
    GPU_BLEND_OP_ADD = 0,
    GPU_BLEND_OP_SUBTRACT = 1,
    GPU_BLEND_OP_REVERSE_SUBTRACT = 2,
};

QV_REFLECT() enum GpuDepthFormat : u32 {
    GPU_DEPTH_FORMAT_D32_FLOAT = 0,  // also any value not listed
    GPU_DEPTH_FORMAT_D16_UNORM = 1,
    GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT = 2,
    GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT = 3,
};

QV_REFLECT() enum GpuVertexFormat : u32 {
    GPU_VERTEX_FORMAT_FLOAT2 = 0,
    GPU_VERTEX_FORMAT_FLOAT3 = 1,
    GPU_VERTEX_FORMAT_FLOAT4 = 2,
    GPU_VERTEX_FORMAT_UINT = 3,
    GPU_VERTEX_FORMAT_UBYTE4 = 4,
};

QV_REFLECT() enum GpuIndexFormat : u32 {
    GPU_INDEX_FORMAT_U16 = 0,
    GPU_INDEX_FORMAT_U32 = 1,
};

QV_REFLECT() struct GpuVertexAttr {
    u32 format;           // GpuVertexFormat
    u32 offset;           // bytes
    u32 shader_location;  // semantic index (TEXCOORDn)
};

QV_REFLECT() struct GpuVertexLayout {
    u32 stride;  // bytes
    u32 attr_count;
    GpuVertexAttr attrs[GPU_MAX_VERTEX_ATTRS];
};

QV_REFLECT() struct GpuBlendState {
    b32 enabled;
    u32 src_factor;  // GpuBlendFactor
    u32 dst_factor;
    u32 op;          // GpuBlendOp
    u32 src_factor_alpha;
    u32 dst_factor_alpha;
    u32 op_alpha;
};

// A graphics pipeline: shader containers, binding tables and fixed-function state. The GPU layer
// normalises the write masks in place (the record must be writable: copy built-in records first)
// and keeps the code and name pointers for the pipeline's life.
QV_REFLECT() struct GpuPipelineDesc {
    const char* name;     // null: "unnamed" in messages
    const void* vs_code;  // vertex shader container
    u32 vs_code_len;      // 0: the container's total size (u32 at byte 24)
    const void* fs_code;  // fragment shader container
    u32 fs_code_len;      // as vs_code_len
    u32 uniform_block_count;
    GpuUniformBlockDesc uniform_blocks[GPU_MAX_UNIFORM_BLOCKS];
    u32 srv_buffer_count;
    GpuStructuredBufferDesc srv_buffers[GPU_MAX_BUFFER_BINDINGS];  // readonly: t register, else u
    u32 texture_binding_count;
    GpuTextureBindingDesc texture_bindings[GPU_MAX_TEXTURE_BINDINGS];
    u32 sampler_binding_count;
    GpuSamplerBindingDesc sampler_bindings[GPU_MAX_SAMPLER_BINDINGS];
    GpuVertexLayout vertex_layout;
    u32 primitive;     // GpuPrimitiveTopology (gpu.h)
    u32 cull_mode;     // GpuCullMode
    u32 face_winding;  // GpuFaceWinding of front faces
    u32 depth_compare; // GpuCompareFunc; 0 = greater
    GpuBlendState blend;  // every target's blend unless independent_blend
    b32 independent_blend;
    GpuBlendState blend_attachments[GPU_MAX_COLOR_ATTACHMENTS];
    u8 color_write_mask[GPU_MAX_COLOR_ATTACHMENTS];  // 0 = all channels; GPU_COLOR_WRITE_NONE = none; else RGBA bits 1,2,4,8
    u32 color_attachment_count;  // 0 = one target in the swap chain's format (none with color_write_disabled)
    u32 color_formats[GPU_MAX_COLOR_ATTACHMENTS];  // GpuTextureFormat
    u32 sample_count;            // 0 = 1
    b32 alpha_to_coverage;       // only with more than one sample and a target
    b32 depth_test;              // also whether the pipeline has a depth format
    b32 depth_write;
    b32 depth_clip_disable;
    u32 depth_format;            // GpuDepthFormat
    b32 no_depth;                // not read by this back end
    f32 depth_bias;              // truncated to an integer
    f32 slope_scaled_depth_bias;
    b32 wireframe;
    b32 color_write_disabled;    // no target is written, no implicit target
    u32 push_constants_size;     // bytes; 0 = none
    u32 push_constants_stage;    // GpuShaderStage
    u32 push_constants_binding;
    b32 push_constants_base_instance;  // word 0 is the base instance of multi-draws
    b32 has_srv_heap;            // textures through the bindless tables
    b32 vs_uses_bindless;        // not read by this back end
    u32 fs_output_mask;          // bit i: the fragment shader writes target i; 0 = all
    b32 compile_async;           // compile on the "gpu-compile" workers
    u32 viewport_count;          // 0 = 1; more when the vertex stage picks its viewport (all set before drawing)
    u32 fs_constant_count;       // fragment-stage specialisation constants set (ids 0..count-1); 0 = the shader's defaults
    u32 fs_constants[GPU_MAX_FS_CONSTANTS];
};
