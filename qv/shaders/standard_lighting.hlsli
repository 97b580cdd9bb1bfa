// The standard lit model (formulas in standard_lit.ps.hlsl), shared by its per-binding and
// bindless forms.
#ifndef STANDARD_LIGHTING_HLSLI
#define STANDARD_LIGHTING_HLSLI
#include "standard_common.hlsli"
#include "qv_decal_read.hlsli"
#include "qv_shadow_read.hlsli"

StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
#include "qv_ambient_read.hlsli"
#include "qv_ao_read.hlsli"
#include "qv_probe_read.hlsli"
#include "qv_ssr_read.hlsli"
#include "clouds_shadow_read.hlsli"
#include "clouds_read.hlsli"

static const float PI = 3.14159265;

float3 fresnel_schlick(float3 f0, float cos_theta) {
    float k = 1.0 - saturate(cos_theta);
    float k2 = k * k;
    return f0 + (1.0 - f0) * (k2 * k2 * k);
}

#include "qv_cluster_lights.hlsli"
#include "qv_fog_read.hlsli"

// The lit colour of a surface point whose shadow maps are read at `shadow_position` (the point
// itself, or where the surface truly lies when it is drawn coarser than that); `albedo` is the
// sampled albedo texture, `emission` what scales the emissive colour there (the emission map's
// texel; white without one).
float4 standard_shade_glowing_at(float3 world_position, float3 shadow_position, float3 world_normal, uint m,
                                 float4 albedo, float3 emission) {
    float4 base =
        float4(_MaterialDataFS[m + 0], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2], _MaterialDataFS[m + 3]);
    base *= albedo;
    float metallic = saturate(_MaterialDataFS[m + 4]);
    float smoothness = saturate(_MaterialDataFS[m + 5]);
    float3 emissive = float3(_MaterialDataFS[m + 6], _MaterialDataFS[m + 7], _MaterialDataFS[m + 8]) * emission;
    float cutoff = _MaterialDataFS[m + 9];
    if (cutoff > 0.0 && base.a < cutoff) discard;
    qv_decals_apply(world_position, base, emissive);
    float3 n = normalize(world_normal);
    float3 v = normalize(_SceneParams.camera_position - world_position);
    float nv = max(dot(n, v), 1e-4);
    float r = max(1.0 - smoothness, 0.045);
    float a = r * r;
    float a2 = a * a;
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), base.rgb, metallic);
    float3 c = base.rgb * (1.0 - metallic);
    float2 ao = qv_ao_factors(world_position);
    float cloud_shadow = qv_cloud_shadow_factor(world_position);

    float3 color = float3(0.0, 0.0, 0.0);
    uint count = min(_SceneParams.light_count, 4u);
    for (uint i = 0; i < count; ++i) {
        DirectionalLight light = _SceneParams.lights[i];
        float3 l = normalize(-light.direction);
        float nl = saturate(dot(n, l));
        if (nl <= 0.0) continue;
        light.color *= qv_shadow_tint(shadow_position, n, i);
        if (i == 0) light.color *= cloud_shadow;  // the clouds shade the sun, the first light
        float3 h = normalize(v + l);
        float nh = saturate(dot(n, h));
        float vh = saturate(dot(v, h));
        float d_den = nh * nh * (a2 - 1.0) + 1.0;
        float d = a2 / (PI * d_den * d_den);
        float vis = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
        float3 f = fresnel_schlick(f0, vh);
        color += (c + PI * d * vis * f) * light.color * light.intensity * nl;
    }
    color += qv_cluster_lights(world_position, n, v, nv, a2, f0, c);
    color = color * ao.y +
            qv_probe_ambient(world_position, n, v, c, f0, r, m, _SceneParams.ambient_color * _SceneParams.ambient_intensity) * ao.x;
    color += qv_ssr_ambient_change(world_position, n, v, f0, r, m,
                                   _SceneParams.ambient_color * _SceneParams.ambient_intensity) * ao.x;
    color = qv_fog_apply(qv_clouds_apply(color + emissive, world_position), world_position, _SceneParams.camera_position);
    return float4(color, base.a);
}

// The same without an emission map: the emissive colour glows as it is.
float4 standard_shade_shadowed_at(float3 world_position, float3 shadow_position, float3 world_normal, uint m,
                                  float4 albedo) {
    return standard_shade_glowing_at(world_position, shadow_position, world_normal, m, albedo, float3(1.0, 1.0, 1.0));
}

// The normal a fragment is lit with: a back face, drawn where the material shows both sides, is
// lit on the side that is seen.
float3 standard_facing_normal(float3 world_normal, bool front_face) {
    return front_face ? world_normal : -world_normal;
}

// The lit colour of a surface point; `albedo` is the sampled albedo texture (times the vertex
// colour, which the fragment stages apply), `emission` the emission map's texel.
float4 standard_shade(float3 world_position, float3 world_normal, uint m, float4 albedo, float3 emission) {
    return standard_shade_glowing_at(world_position, world_position, world_normal, m, albedo, emission);
}

#endif
