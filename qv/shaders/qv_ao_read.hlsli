// Ambient occlusion of the lit materials, from the `_QvAoInput` slot and the "qv_ao" texture
// (visibility in red, 1 open; white when the feature is absent or off). The point's screen place
// comes from its world position through the (jittered) view-projection, the same the depth
// pre-pass drew with; the texture is read bilinearly there (the AO-size image of the inline
// upsample included). With v that visibility and i the intensity:
//   ambient factor = lerp(1, v, i);   direct factor = lerp(1, v, i x direct strength).
// Per-binding forms read "qv_ao" (t4); bindless forms (QV_BINDLESS) the texture table at the
// slot's ao_index, when it is not negative.
#ifndef QV_AO_READ_HLSLI
#define QV_AO_READ_HLSLI
#include "qv_lighting.hlsli"

#ifndef QV_BINDLESS
Texture2D<float4> qv_ao : register(t4, space2);
#endif

// (ambient factor, direct factor) at a surface point.
float2 qv_ao_factors(float3 world_position) {
    if (!QV_LIT_ON(QV_LIT_AO)) return float2(1.0, 1.0);
    float i = saturate(_QvLighting.ao.intensity);
    if (_QvLighting.ao.ao_index < 0 || i <= 0.0) return float2(1.0, 1.0);
    float4 clip = mul(float4(world_position, 1.0), _SceneParams.jittered_view_proj);
    float2 uv = clip.xy / max(clip.w, 1e-6) * float2(0.5, -0.5) + 0.5;
#ifdef QV_BINDLESS
    float v = _Textures[_QvLighting.ao.ao_index].SampleLevel(qv_env_sampler, uv, 0.0).r;
#else
    float v = qv_ao.SampleLevel(qv_env_sampler, uv, 0.0).r;
#endif
    return float2(lerp(1.0, v, i), lerp(1.0, v, i * saturate(_QvLighting.ao.direct_strength)));
}

#endif
