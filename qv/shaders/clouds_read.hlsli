// The marched clouds in front of lit surfaces. When the clouds march against the scene depth
// (`_QvClouds` in the lighting block: mode 2 at byte 396, `lit_apply` 1 at byte 436) each pixel of
// the resolved clouds "qv_clouds" (rgb light x exposure, a transmittance) holds what lies between
// the eye and the surface drawn there, and the surface's colour becomes colour x a + rgb, read at
// its screen place. Without the march, or marched without the depth (the clouds then reach past
// every surface), surfaces are left as they are.
// Per-binding forms read "qv_clouds" (t9); bindless forms (QV_BINDLESS) the texture table at the
// clouds' `color_idx` (byte 432).
#ifndef CLOUDS_READ_HLSLI
#define CLOUDS_READ_HLSLI
#include "qv_lighting.hlsli"

#ifndef QV_BINDLESS
Texture2D<float4> qv_clouds : register(t9, space2);
#endif

float3 qv_clouds_apply(float3 color, float3 world_position) {
    if (!QV_LIT_ON(QV_LIT_CLOUDS)) return color;
    if (asuint(_QvLighting.clouds[24].w) != 2u || asuint(_QvLighting.clouds[27].y) == 0u) return color;
    float4 clip = mul(float4(world_position, 1.0), _SceneParams.jittered_view_proj);
    float2 uv = saturate(clip.xy / max(clip.w, 1e-6) * float2(0.5, -0.5) + 0.5);
#ifdef QV_BINDLESS
    float4 clouds = _Textures[asuint(_QvLighting.clouds[27].x)].SampleLevel(qv_env_sampler, uv, 0.0);
#else
    float4 clouds = qv_clouds.SampleLevel(qv_env_sampler, uv, 0.0);
#endif
    return color * clouds.a + clouds.rgb;
}

#endif
