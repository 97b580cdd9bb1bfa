// Terrain chunk material, fragment stage (per-binding form): the heightmap at t0, the standard
// lighting textures at t1..t9 (as the standard material's: environment, BRDF table, shadow, AO,
// screen-space reflections, fog volume, cloud shadow, reflection captures, clouds), splatmaps 0
// and 1 at t10 and t11, the eight layers' albedo at t12..t19, their normal maps at t20..t27 (the
// material's "splatmap0", "splatmap1", "layer0".."layer7", "layer_normal0".."layer_normal7") and
// their mask maps as the layers of one array at t28 ("layer_mask_array", the chunk's mask array:
// a layer without a mask map reads zero there, which leaves its weight as it is).
#include "standard_lighting.hlsli"
#define TERRAIN_FRAGMENT
#include "terrain_common.hlsli"
#define TERRAIN_WORDS _MaterialDataFS
#include "terrain_heightmap_bound.hlsli"

Texture2D<float4> splatmap0 : register(t10, space2);
Texture2D<float4> splatmap1 : register(t11, space2);
Texture2D<float4> layer0 : register(t12, space2);
Texture2D<float4> layer1 : register(t13, space2);
Texture2D<float4> layer2 : register(t14, space2);
Texture2D<float4> layer3 : register(t15, space2);
Texture2D<float4> layer4 : register(t16, space2);
Texture2D<float4> layer5 : register(t17, space2);
Texture2D<float4> layer6 : register(t18, space2);
Texture2D<float4> layer7 : register(t19, space2);
Texture2D<float4> layer_normal0 : register(t20, space2);
Texture2D<float4> layer_normal1 : register(t21, space2);
Texture2D<float4> layer_normal2 : register(t22, space2);
Texture2D<float4> layer_normal3 : register(t23, space2);
Texture2D<float4> layer_normal4 : register(t24, space2);
Texture2D<float4> layer_normal5 : register(t25, space2);
Texture2D<float4> layer_normal6 : register(t26, space2);
Texture2D<float4> layer_normal7 : register(t27, space2);
Texture2DArray<float4> layer_mask_array : register(t28, space2);

float4 terrain_splat(uint k, float2 uv, uint m) {
    return k == 0u ? splatmap0.Sample(terrain_linear, uv) : splatmap1.Sample(terrain_linear, uv);
}

#define TERRAIN_LAYER_CASE(k, layer, layer_normal)     \
    case k:                                            \
        albedo = layer.Sample(terrain_linear, uv);      \
        normal = layer_normal.Sample(terrain_linear, uv); \
        break;

void terrain_layer_maps(uint i, float2 uv, uint m, out float4 albedo, out float4 normal, out float4 mask) {
    albedo = float4(1.0, 1.0, 1.0, 1.0);
    normal = float4(0.5, 0.5, 1.0, 1.0);
    switch (i) {
        TERRAIN_LAYER_CASE(0u, layer0, layer_normal0)
        TERRAIN_LAYER_CASE(1u, layer1, layer_normal1)
        TERRAIN_LAYER_CASE(2u, layer2, layer_normal2)
        TERRAIN_LAYER_CASE(3u, layer3, layer_normal3)
        TERRAIN_LAYER_CASE(4u, layer4, layer_normal4)
        TERRAIN_LAYER_CASE(5u, layer5, layer_normal5)
        TERRAIN_LAYER_CASE(6u, layer6, layer_normal6)
        TERRAIN_LAYER_CASE(7u, layer7, layer_normal7)
    }
    mask = layer_mask_array.Sample(terrain_linear, float3(uv, (float)i));
}

#include "terrain_blend_shade.hlsli"
