// Particle material assets: the cooked blobs of a particle material (its shader interface and
// its values) and their asset-type functions, which list the material's shaders and textures as
// dependencies and write the loaded handles back, so that particle_pool_create_from_asset finds
// them by handle.
//
//   particle_material_asset_register(assets);  // once, with the renderer's asset system
//   u64 pool = particle_pool_create_from_asset(ps, assets, (const ParticleMaterialBlobAsset*)blob);
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/lib/blob_asset.h"

struct AssetSystem;
struct AssetDepList;
struct AssetLoadInfo;
struct ParticleSystem;

#define PARTICLE_MATERIAL_MSG_BAD_REF "particle material '%': BlobAssetRef type mismatch. Expected %, Got %"
#define PARTICLE_MATERIAL_MSG_MISSING "particle material '%': % is not loaded"
// The asset's path and its type: an array or a string of the blob lies outside its bytes.
#define PARTICLE_MATERIAL_MSG_DAMAGED "particle material '%': the % has an array or a string outside its bytes"
#define PARTICLE_MATERIAL_MSG_DROPPED \
    "particle material '%': property '%' has type % which cannot be applied from an asset — value dropped"

// One texture of a particle material shader: the texture property it feeds and its slot.
struct MaterialShaderTextureBlob {
    StringBlob name;
    u32 index;
    u32 semantic;  // MaterialTextureSemantic; 0 = none
};

// A cooked particle material shader: the material data layout of its two pipelines.
struct ParticleMaterialShaderBlobAsset {
    BlobAssetHeader header;
    u32 material_data_size;  // words
    u32 reserved;
    BlobPtr properties;  // MaterialShaderPropertyBlob
    BlobPtr textures;    // MaterialShaderTextureBlob
};

// A cooked particle material: its shader source, pass state and property values; the three
// handles are 0 in files and written when the material's dependencies have loaded.
struct ParticleMaterialBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef source;
    u64 material_shader_handle;  // ParticleMaterialShaderBlobAsset
    u64 sim_variant_handle;      // ShaderVariantBlobAsset of "<name>_cs"
    u64 render_variant_handle;   // ShaderVariantBlobAsset of "<name>"
    b32 depth_test;
    b32 depth_write;
    u32 depth_compare;  // GpuCompareFunc
    u32 cull_mode;      // GpuCullMode
    b32 is_transparent;
    GpuBlendState blend;
    BlobPtr properties;  // MaterialPropertyBlob
};

// The type's dependencies: with a source, its material shader document, the compute and render
// variants (variant 0) and the source itself; then every texture property with a path.
AssetDepList* particle_material_asset_deps(AssetDepList* out, const void* blob, u32 size, u32 remote_or_memory,
                                           Allocator* allocator);
// Writes the loaded handles into the blob (material shader, both variants, then the textures).
// The dependencies list nothing and the load refuses (null, logged at ERROR) a blob with an
// array or a string outside its bytes.
void* particle_material_asset_load(AssetLoadInfo* info);
// Installs the two functions for "ParticleMaterialBlobAsset" in the asset system's type table,
// and for "ParticleMaterialShaderBlobAsset" a load that refuses such a blob likewise.
void particle_material_asset_register(AssetSystem* assets);
// A pool for the material; 0, logged at ERROR naming the material, when an array or a texture
// reference of the blob has another type, or a dependency is not loaded.
u64 particle_pool_create_from_asset(ParticleSystem* system, AssetSystem* assets, const ParticleMaterialBlobAsset* asset);
