// Material descriptions: the input of material creation (a pipeline record, the
// material's properties and textures) and the particle form that points at its
// two shared pipeline records.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/rendering/material_property_type.h"

#define MATERIAL_MAX_PROPERTIES 64u
#define MATERIAL_MAX_TEXTURES 64u
#define MATERIAL_MAX_SRV_SEMANTICS 16u
#define MATERIAL_MAX_UB_SEMANTICS 12u

// Default texture of a texture property (TextureDefault).
enum TextureDefault : u8 {
    TEX_DEFAULT_NONE = 0,
    TEX_DEFAULT_WHITE = 1,
    TEX_DEFAULT_NORMAL = 2,
    TEX_DEFAULT_BLACK = 3,
    TEX_DEFAULT_ORM = 4,
};

enum MaterialTextureKind : u8 {
    MAT_TEXTURE_2D = 0,
    MAT_TEXTURE_CUBE = 1,
    MAT_TEXTURE_2D_ARRAY = 2,
    MAT_TEXTURE_3D = 3,
};

struct MaterialPropertyDesc {
    const char* name;
    u32 type;            // MaterialPropertyType (MAT_PROP_*)
    u32 semantic;        // MaterialPropertySemantic; 0 = none
    u8 binding;
    u16 offset;          // position in the material data, 32-bit words
    b32 per_pass;
    u8 default_texture;  // TextureDefault (TEX_DEFAULT_*)
    u32 array_count;     // 0 = one value, else the element count
    u8 texture_kind;     // MaterialTextureKind (MAT_TEXTURE_*)
};

struct MaterialTextureDesc {
    const char* name;
    u32 index;
    b32 nearest_filter;
    u32 semantic;  // MaterialTextureSemantic; 0 = none
};

struct MaterialDesc {
    GpuPipelineDesc pipeline;  // a copy of the pipeline record
    u64 variant_hash;
    b32 is_transparent;
    b32 is_cutout;
    b32 alpha_to_coverage;
    b32 skips_depth_prepass;
    b32 is_gbuffer;
    b32 is_taau;
    u32 srv_semantics[MATERIAL_MAX_SRV_SEMANTICS];  // MaterialSrvSemantic
    u32 ub_semantics[MATERIAL_MAX_UB_SEMANTICS];    // MaterialUbSemantic
    u32 material_data_size;                          // 32-bit words
    u32 property_count;
    MaterialPropertyDesc properties[MATERIAL_MAX_PROPERTIES];
    u32 texture_count;
    MaterialTextureDesc textures[MATERIAL_MAX_TEXTURES];
};

struct ParticleMaterialDesc {
    GpuComputePipelineDesc* sim_pipeline;  // the shared record, not a copy
    GpuPipelineDesc* render_pipeline;      // the shared record: state set here lands in it
    u32 particle_words;                    // 0 = the first written buffer's stride / 4, else 8
    u32 material_data_size;                // words; 0 = 4
    u32 property_count;
    MaterialPropertyDesc properties[MATERIAL_MAX_PROPERTIES];
    u32 texture_count;
    MaterialTextureDesc textures[MATERIAL_MAX_TEXTURES];
    u32 max_particles;     // pool settings, left 0 by the built-in description
    u32 emit_budget;
    u32 pool_flags;
};

// Words one property takes in the material data (its type's size times its array length).
u32 material_property_words(const MaterialPropertyDesc* p);
