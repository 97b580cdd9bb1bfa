// What a pipeline's buffers, blocks and textures mean to the renderer: derived from the names
// the shader declares, and kept by the pipeline rows so that draws fill them without reading the
// description again.
#pragma once

#include "qv/src/lib/base.h"

enum MaterialSrvSemantic : u32 {
    MAT_SRV_NONE = 0,
    MAT_SRV_VERTEX_DATA = 1,
    MAT_SRV_DRAW_DATA = 2,
    MAT_SRV_INSTANCE_INDICES = 3,
    MAT_SRV_INSTANCE_MODELS = 4,
    MAT_SRV_TRANSFORMS = 5,
    MAT_SRV_BONE_DATA = 6,
    MAT_SRV_BONE_OFFSET_DATA = 7,
    MAT_SRV_BS_DATA = 8,
    MAT_SRV_BS_WEIGHTS = 9,
    MAT_SRV_CLUSTER_CELLS = 10,
    MAT_SRV_LIGHT_INDICES = 11,
    MAT_SRV_MATERIAL_DATA = 12,
    MAT_SRV_SHADOW_MAP = 13,
    MAT_SRV_EXTERNAL = 14,
    MAT_SRV_SHADOW_INDICES = 15,
    MAT_SRV_INSTANCE_MODELS_PACKED = 16,
    MAT_SRV_INSTANCE_MODELS_PREV = 17,
    MAT_SRV_INSTANCE_MODELS_PACKED_PREV = 18,
    MAT_SRV_BONE_DATA_PREV = 19,
    MAT_SRV_BS_WEIGHTS_PREV = 20,
    MAT_SRV_COUNT = 21,
};

enum MaterialUbSemantic : u32 {
    MAT_UB_NONE = 0,
    MAT_UB_SCENE = 1,
    MAT_UB_SHADOW_PASS = 2,
    MAT_UB_DRAW_PARAMS = 3,
    MAT_UB_FINAL = 4,
    MAT_UB_NAMED = 5,
    MAT_UB_LIGHTING = 6,
};

enum MaterialTextureSemantic : u32 {
    MAT_TEX_NONE = 0,  // fed by a material property
    MAT_TEX_SCENE_COLOR = 1,
    MAT_TEX_SCENE_DEPTH = 2,
    MAT_TEX_FINAL_COLOR = 3,
    MAT_TEX_FINAL_GRADE_LUT = 4,
    MAT_TEX_FINAL_DEPTH = 5,
    MAT_TEX_FINAL_VELOCITY = 6,
    MAT_TEX_FINAL_CANVAS = 7,
};

enum MaterialPropertySemantic : u32 {
    MAT_SEMANTIC_NONE = 0,
    MAT_SEMANTIC_ALBEDO = 1,
    MAT_SEMANTIC_NORMAL = 2,
    MAT_SEMANTIC_MODEL_MATRIX = 3,
    MAT_SEMANTIC_VIEW_MATRIX = 4,
    MAT_SEMANTIC_PROJ_MATRIX = 5,
    MAT_SEMANTIC_VIEW_PROJ = 6,
    MAT_SEMANTIC_CAMERA_POS = 7,
    MAT_SEMANTIC_TIME = 8,
    MAT_SEMANTIC_PREV_MODEL = 9,
    MAT_SEMANTIC_PREV_VIEW_PROJ = 10,
    MAT_SEMANTIC_LIGHTS = 11,
    MAT_SEMANTIC_SHADOWS = 12,
    MAT_SEMANTIC_CLUSTER_PARAMS = 13,
    MAT_SEMANTIC_SHADOW_MAP = 14,
};

// The semantic of a storage buffer, uniform block or texture binding by the FNV-1a 32 hash of
// its declared name: "_DrawData", "_VertexData", "_MaterialData"...; any other buffer is
// MAT_SRV_EXTERNAL, any other block MAT_UB_NAMED, any other texture MAT_TEX_NONE.
u32 material_srv_semantic_of(u32 name_hash);
u32 material_ub_semantic_of(u32 name_hash);
u32 material_texture_semantic_of(u32 name_hash);
