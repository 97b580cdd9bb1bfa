// Terrain chunk material, fragment stage (per-binding form): the heightmap at t0, the standard
// lighting textures at t1..t4, splatmaps 0 and 1 at t5 and t6 and the eight layers' albedo at
// t7..t14 and their normal maps at t15..t22 (the material's "splatmap0", "splatmap1",
// "layer0".."layer7", "layer_normal0".."layer_normal7").
#include "standard_lighting.hlsli"
#define TERRAIN_FRAGMENT
#include "terrain_common.hlsli"
#define TERRAIN_WORDS _MaterialDataFS
#include "terrain_heightmap_bound.hlsli"

Texture2D<float4> splatmap0 : register(t5, space2);
Texture2D<float4> splatmap1 : register(t6, space2);
Texture2D<float4> layer0 : register(t7, space2);
Texture2D<float4> layer1 : register(t8, space2);
Texture2D<float4> layer2 : register(t9, space2);
Texture2D<float4> layer3 : register(t10, space2);
Texture2D<float4> layer4 : register(t11, space2);
Texture2D<float4> layer5 : register(t12, space2);
Texture2D<float4> layer6 : register(t13, space2);
Texture2D<float4> layer7 : register(t14, space2);
Texture2D<float4> layer_normal0 : register(t15, space2);
Texture2D<float4> layer_normal1 : register(t16, space2);
Texture2D<float4> layer_normal2 : register(t17, space2);
Texture2D<float4> layer_normal3 : register(t18, space2);
Texture2D<float4> layer_normal4 : register(t19, space2);
Texture2D<float4> layer_normal5 : register(t20, space2);
Texture2D<float4> layer_normal6 : register(t21, space2);
Texture2D<float4> layer_normal7 : register(t22, space2);

float4 terrain_splat(uint k, float2 uv, uint m) {
    return k == 0u ? splatmap0.Sample(terrain_linear, uv) : splatmap1.Sample(terrain_linear, uv);
}

float4 terrain_layer(uint i, float2 uv, uint m) {
    switch (i) {
    case 0u: return layer0.Sample(terrain_linear, uv);
    case 1u: return layer1.Sample(terrain_linear, uv);
    case 2u: return layer2.Sample(terrain_linear, uv);
    case 3u: return layer3.Sample(terrain_linear, uv);
    case 4u: return layer4.Sample(terrain_linear, uv);
    case 5u: return layer5.Sample(terrain_linear, uv);
    case 6u: return layer6.Sample(terrain_linear, uv);
    default: return layer7.Sample(terrain_linear, uv);
    }
}

float4 terrain_layer_normal(uint i, float2 uv, uint m) {
    switch (i) {
    case 0u: return layer_normal0.Sample(terrain_linear, uv);
    case 1u: return layer_normal1.Sample(terrain_linear, uv);
    case 2u: return layer_normal2.Sample(terrain_linear, uv);
    case 3u: return layer_normal3.Sample(terrain_linear, uv);
    case 4u: return layer_normal4.Sample(terrain_linear, uv);
    case 5u: return layer_normal5.Sample(terrain_linear, uv);
    case 6u: return layer_normal6.Sample(terrain_linear, uv);
    default: return layer_normal7.Sample(terrain_linear, uv);
    }
}

#include "terrain_blend_shade.hlsli"
