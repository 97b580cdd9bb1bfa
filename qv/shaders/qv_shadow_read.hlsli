// The lighting block's shadow slot ("_QvShadowInput", 384 bytes at byte 768 of _QvLighting) and
// the directional shadow read of the lit materials (qv_shadow_sample.hlsli): the atlas is the
// "qv_shadow" texture, or, in forms that define QV_SHADOW_FROM_TABLE first, entry shadow_map_idx of
// the texture table, whose read is defined where the fragment stage declares that table.
//
// The atlas holds light-space depth, 1 nearest the light and 0 farthest; a point is lit where its
// own depth is not below the stored one. Filters: 0 one compare tap, 1 a 3x3 grid of bilinear
// compares, 2 a 16-tap blocker search, then a bilinear-compare grid widened by the light angle.
#ifndef QV_SHADOW_READ_HLSLI
#define QV_SHADOW_READ_HLSLI

struct QvShadowInput {
    float4x4 shadow_view_proj[4];        // world -> cascade clip (mul(float4(p, 1), m))
    float4 cascade_splits;               // far distance of each cascade
    float4 cascade_atlas_mulAdd[4];      // atlas uv = cascade uv * xy + zw
    float2 shadow_atlas_resolution_rcp;
    uint cascade_count;                  // 0: no shadow
    uint shadow_map_idx;
    float3 shadow_color;                 // linear
    float shadow_strength;
    float shadow_bias_scale;
    uint shadow_filter;
    float shadow_light_angle;            // tan of half the light's angular size
    uint shadow_light_index;             // the directional light the shadow belongs to
};

#ifndef QV_LIGHTING_BLOCK
#define QV_LIGHTING_BLOCK
// _QvLighting (1328 bytes): fog, aerial perspective, clusters, decals, ambient, reflections and
// clouds before the shadow slot; cloud shadow, AO, bloom, exposure, lens flare and god rays after.
struct QvLighting {
    uint4 slots_before_shadow[48];
    QvShadowInput shadow;
    uint4 slots_after_shadow[11];
};
ConstantBuffer<QvLighting> _QvLighting : register(b2, space0);
#endif

#ifdef QV_SHADOW_FROM_TABLE
// 1 lit .. 0 in shadow, for the light `light_index` at a surface point (defined once the
// fragment stage has declared its texture table).
float qv_shadow_visibility(float3 world_position, float3 world_normal, uint light_index);
// The factor on that light's colour: the shadow colour in shadow, white in light (by strength).
float3 qv_shadow_tint(float3 world_position, float3 world_normal, uint light_index);
#else
#include "qv_shadow_sample.hlsli"
#endif

#endif
