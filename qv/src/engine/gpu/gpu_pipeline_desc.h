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

enum GpuShaderStage : u32 {
    GPU_STAGE_NONE = 0,
    GPU_STAGE_VERTEX = 1,
    GPU_STAGE_FRAGMENT = 2,
    GPU_STAGE_VERTEX_FRAGMENT = 3,
    GPU_STAGE_COMPUTE = 4,
};

enum GpuSamplerType : u32 {
    GPU_SAMPLER_LINEAR = 0,
    GPU_SAMPLER_NEAREST = 1,
    GPU_SAMPLER_DEPTH = 2,
    GPU_SAMPLER_LINEAR_CLAMP = 3,
    GPU_SAMPLER_ANISO = 4,
    GPU_SAMPLER_TYPE_COUNT = 5,
};

enum GpuTexBindMode : u32 {
    GPU_TEX_BIND_SINGLE = 0,
    GPU_TEX_BIND_ARRAY = 1,
    GPU_TEX_BIND_BINDLESS = 2,
    GPU_TEX_BIND_3D = 3,
    GPU_TEX_BIND_CUBE = 4,
    GPU_TEX_BIND_BINDLESS_ARRAY = 5,
    GPU_TEX_BIND_BINDLESS_3D = 6,
};

struct GpuUniformBlockDesc {
    u32 stage;      // GpuShaderStage
    u32 size;       // bytes
    u32 binding;    // register b and uniform slot (< 32)
    b32 per_pass;
    u32 name_hash;  // FNV-1a 32 of the block's name
};

struct GpuStructuredBufferDesc {
    u32 stage;
    u32 binding;         // register t (read) or u (written)
    b32 readonly;
    u32 element_stride;  // 0 for raw or typed buffers
    u32 name_hash;
};

struct GpuTextureBindingDesc {
    u32 stage;
    u32 texture_binding;  // register t
    u32 register_space;
    u32 array_size;       // 0: one texture (or an unbounded table)
    u32 bind_mode;        // GpuTexBindMode
    b32 is_depth;
    u32 wgsl_sample_type;
    u32 name_hash;
};

struct GpuSamplerBindingDesc {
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
