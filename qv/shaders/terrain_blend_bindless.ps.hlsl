// Terrain chunk material, fragment stage (bindless form): the heightmap, splatmaps and layers are
// entries of the texture table named by the material's words ("heightmap" 15, "splatmaps" 36..43,
// "layers" 44..51, "layer_normals" 52..59, "layer_masks" 60..67).
#define QV_BINDLESS 1  // the texture tables come from qv_ambient_read.hlsli
#define QV_SHADOW_FROM_TABLE
#include "standard_lighting.hlsli"
#include "qv_shadow_sample_table.hlsli"
#define TERRAIN_FRAGMENT
#include "terrain_common.hlsli"
#define TERRAIN_WORDS _MaterialDataFS
#define TERRAIN_TABLE_DECLARED
#include "terrain_heightmap_table.hlsli"

float4 terrain_splat(uint k, float2 uv, uint m) {
    return _Textures[asuint(_MaterialDataFS[m + TERRAIN_MAT_SPLATMAPS + k])].Sample(terrain_linear, uv);
}

void terrain_layer_maps(uint i, float2 uv, uint m, out float4 albedo, out float4 normal, out float4 mask) {
    albedo = _Textures[asuint(_MaterialDataFS[m + TERRAIN_MAT_LAYERS + i])].Sample(terrain_linear, uv);
    normal = _Textures[asuint(_MaterialDataFS[m + TERRAIN_MAT_LAYER_NORMALS + i])].Sample(terrain_linear, uv);
    mask = _Textures[asuint(_MaterialDataFS[m + TERRAIN_MAT_LAYER_MASKS + i])].Sample(terrain_linear, uv);
}

#include "terrain_blend_shade.hlsli"
