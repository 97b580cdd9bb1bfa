// The material asset: a relocatable blob that names the material shader, carries the
// fixed-function state, the shader keywords, the property values and up to eight extra
// render passes. Model import writes it (as a text document or an in-memory blob); the
// renderer reads it when it makes a material from an asset.
//
//   const MaterialBlobAsset* m = (const MaterialBlobAsset*)blob;
//   const MaterialPropertyBlob* props = (const MaterialPropertyBlob*)blob_ptr_data(&m->properties);
//   if (props[0].type == MAT_PROP_COLOR4) use(props[0].c4.r);
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/rendering/color_f32.h"
#include "qv/src/engine/rendering/material_property_type.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"

#define MATERIAL_MAX_PASSES 8u

// Which pass states a MaterialPassBlob sets itself (bits of state_mask).
QV_REFLECT() enum MaterialPassStateFlags : u32 {
    MAT_PASS_STATE_CULL = 1,
    MAT_PASS_STATE_DEPTH_COMPARE = 2,
    MAT_PASS_STATE_DEPTH_WRITE = 4,
    MAT_PASS_STATE_DEPTH_BIAS = 8,
    MAT_PASS_STATE_BLEND = 16,
};

// A shader keyword: NAME, or NAME_VALUE when value is not empty.
QV_REFLECT() struct MaterialKeywordBlob {
    StringBlob name;
    StringBlob value;
};

// One property value, selected by type: 36 bytes, alignment 4.
QV_REFLECT() struct MaterialPropertyBlob {
    StringBlob name;
    QV_UNION_TAG MaterialPropertyType type;
    union {
        f32 f;                // MAT_PROP_FLOAT
        vec2 v2;              // MAT_PROP_VEC2
        vec3 v3;              // MAT_PROP_VEC3
        vec4 v4;              // MAT_PROP_VEC4
        vec4 _temp_mat4;      // MAT_PROP_MAT4 (not carried)
        BlobAssetRef texture; // MAT_PROP_TEXTURE: a TextureBlobAsset
        ColorF32 c3;          // MAT_PROP_COLOR3
        ColorF32 c4;          // MAT_PROP_COLOR4
        BlobAssetRef rt;      // MAT_PROP_RENDER_TARGET
        u32 u;                // MAT_PROP_UINT
    };
};

// One extra render pass of a material: 100 bytes, alignment 4.
#pragma pack(push, 4)
QV_REFLECT() struct MaterialPassBlob {
    StringBlob source;          // shader source path; empty: no pass
    RendererPhase phase;        // RENDERER_PHASE_SHADOW: the shadow pass
    i32 order;                  // draw order inside the phase
    u32 state_mask;             // MaterialPassStateFlags the pass sets itself
    GpuCullMode cull_mode;
    GpuCompareFunc depth_compare;
    b32 depth_write;
    f32 depth_bias;
    f32 slope_scaled_depth_bias;
    GpuBlendState blend;
    QV_HANDLE u64 material_shader_handle;  // 0 in files
    QV_HANDLE u64 variant_handle;          // 0 in files
    BlobArray<MaterialKeywordBlob> keywords;
};
#pragma pack(pop)

// The material asset: 208 bytes, alignment 8 (a file format).
QV_REFLECT() struct MaterialBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef shader_source;            // a ShaderVariantBlobAsset path, e.g. "/shaders/renderer/standard.glsl"
    QV_HANDLE u64 material_shader_handle;  // 0 in files
    QV_HANDLE u64 variant_handle;          // 0 in files
    b32 depth_test;
    b32 depth_write;
    GpuCompareFunc depth_compare;
    GpuCullMode cull_mode;
    b32 is_transparent;
    b32 alpha_cutoff;       // the material alpha-tests
    b32 alpha_to_coverage;
    GpuBlendState blend;
    f32 depth_bias;
    f32 slope_scaled_depth_bias;
    BlobArray<MaterialPropertyBlob> properties;
    BlobArray<MaterialKeywordBlob> keywords;
    BlobArray<MaterialPassBlob> passes;
};

static_assert(sizeof(MaterialKeywordBlob) == 16, "MaterialKeywordBlob is 16 bytes");
static_assert(sizeof(MaterialPropertyBlob) == 36 && alignof(MaterialPropertyBlob) == 4 &&
                  offsetof(MaterialPropertyBlob, f) == 12,
              "MaterialPropertyBlob is 36 bytes");
static_assert(sizeof(MaterialPassBlob) == 100 && offsetof(MaterialPassBlob, blend) == 40 &&
                  offsetof(MaterialPassBlob, material_shader_handle) == 68 && offsetof(MaterialPassBlob, keywords) == 84,
              "MaterialPassBlob is 100 bytes");
static_assert(sizeof(MaterialBlobAsset) == 208 && alignof(MaterialBlobAsset) == 8 &&
                  offsetof(MaterialBlobAsset, shader_source) == 56 && offsetof(MaterialBlobAsset, depth_test) == 96 &&
                  offsetof(MaterialBlobAsset, blend) == 124 && offsetof(MaterialBlobAsset, depth_bias) == 152 &&
                  offsetof(MaterialBlobAsset, properties) == 160 && offsetof(MaterialBlobAsset, passes) == 192,
              "MaterialBlobAsset is 208 bytes");
