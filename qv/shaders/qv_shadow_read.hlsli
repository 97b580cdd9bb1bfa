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

#include "qv_lighting.hlsli"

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
