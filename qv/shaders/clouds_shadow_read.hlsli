// The clouds' shadow on lit surfaces, from the lighting block's `_QvCloudShadow` slot (48 bytes at
// 1152: sun direction and enabled, centre x z, 1 / extent and the map's texture entry, lowest and
// highest layer heights; features/clouds.h) and the top-down cloud shadow map "qv_cloud_shadow"
// (r the sun's transmittance through the clouds above a ground point, white without the clouds).
// A surface point at height y below the highest layer reads the ground point whose sun ray it lies
// on: (x, z) - sun.xz x y / sun.y (sun.y at least 0.05), at uv = (that - centre) x inv_extent x 0.5
// + 0.5; points outside the map, or above the clouds, are unshadowed. Heights are taken as the
// point's world y (the clouds' ground at 0).
// Per-binding forms read "qv_cloud_shadow" (t7); bindless forms (QV_BINDLESS) the texture table at
// the slot's entry.
#ifndef CLOUDS_SHADOW_READ_HLSLI
#define CLOUDS_SHADOW_READ_HLSLI
#include "qv_lighting.hlsli"

#ifndef QV_BINDLESS
Texture2D<float4> qv_cloud_shadow : register(t7, space2);
#endif

// The factor on the main light's colour at a surface point: 1 in the open, the clouds'
// transmittance under them.
float qv_cloud_shadow_factor(float3 world_position) {
    if (!QV_LIT_ON(QV_LIT_CLOUD_SHADOW)) return 1.0;
    float4 head = _QvLighting.cloud_shadow[0];
    if (asuint(head.w) == 0u) return 1.0;
    float4 map = _QvLighting.cloud_shadow[1];
    float top = _QvLighting.cloud_shadow[2].y;
    if (world_position.y >= top) return 1.0;
    float3 s = head.xyz;
    s.y = max(s.y, 0.05);
    float2 ground = world_position.xz - s.xz * (world_position.y / s.y);
    float2 uv = (ground - map.xy) * map.z * 0.5 + 0.5;
    if (any(uv < 0.0) || any(uv > 1.0)) return 1.0;
#ifdef QV_BINDLESS
    return saturate(_Textures[asuint(map.w)].SampleLevel(qv_env_sampler, uv, 0.0).r);
#else
    return saturate(qv_cloud_shadow.SampleLevel(qv_env_sampler, uv, 0.0).r);
#endif
}

#endif
