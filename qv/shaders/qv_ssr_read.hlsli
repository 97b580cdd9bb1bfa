// Screen-space reflections in the lit materials, from the `_QvReflectionInput` slot and the
// "qv_ssr" texture (premultiplied reflected colour, coverage in alpha; black when the feature is
// absent or off). With r the perceptual roughness, c the slot's roughness cutoff, the fade
//   f = saturate((c - r) / (0.25 c))            (full up to three quarters of the cutoff)
// and (R, a) the texture at the point's screen place (through the jittered view-projection, as
// the depth pre-pass drew it) times f, the reflection takes the place of that share of the
// ambient specular light:
//   ambient' = ambient + R Fa - a x (the ambient light's specular part)
// with Fa the ambient Fresnel of qv_ambient_read.hlsli (F0 + (max(1 - r, F0) - F0)(1 - n.v)^5) and
// the specular part that of the reflection captures where they hold the point (qv_probe_read.hlsli).
// Nothing changes while the slot's first word (last frame valid) is 0.
// Per-binding forms read "qv_ssr" (t5); bindless forms (QV_BINDLESS) the texture table at the
// slot's second word.
#ifndef QV_SSR_READ_HLSLI
#define QV_SSR_READ_HLSLI
#include "qv_lighting.hlsli"
#include "qv_probe_read.hlsli"

#ifndef QV_BINDLESS
Texture2D<float4> qv_ssr : register(t5, space2);
#endif

// The change of the ambient light at a surface point (add it where the ambient light is added).
float3 qv_ssr_ambient_change(float3 world_position, float3 n, float3 v, float3 f0, float r, uint m,
                             float3 scene_ambient) {
    if (!QV_LIT_ON(QV_LIT_SSR)) return float3(0.0, 0.0, 0.0);
    if (asuint(_QvLighting.reflection_input[0].x) == 0u) return float3(0.0, 0.0, 0.0);
    float cutoff = _QvLighting.reflection_input[1].z;
    float fade = cutoff > 0.0 ? saturate((cutoff - r) / (0.25 * cutoff)) : 0.0;
    if (fade <= 0.0) return float3(0.0, 0.0, 0.0);
    float4 clip = mul(float4(world_position, 1.0), _SceneParams.jittered_view_proj);
    float2 uv = clip.xy / max(clip.w, 1e-6) * float2(0.5, -0.5) + 0.5;
#ifdef QV_BINDLESS
    float4 s = _Textures[asuint(_QvLighting.reflection_input[0].y)].SampleLevel(qv_env_sampler, uv, 0.0);
#else
    float4 s = qv_ssr.SampleLevel(qv_env_sampler, uv, 0.0);
#endif
    s *= fade;
    if (s.a <= 0.0) return float3(0.0, 0.0, 0.0);
    float nv = max(dot(n, v), 1e-4);
    float3 fa = f0 + (max(float3(1.0 - r, 1.0 - r, 1.0 - r), f0) - f0) * pow(1.0 - nv, 5.0);
    float3 specular = qv_probe_ambient(world_position, n, v, float3(0.0, 0.0, 0.0), f0, r, m, scene_ambient);
    return s.rgb * fa - specular * s.a;
}

#endif
