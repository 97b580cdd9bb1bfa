// The water material: what the vertex stage hands on and the fragment stage's shading.
//
// Material words (_MaterialDataFS): 0-3 "extinction" (rgb per metre), 4-7 "scattering" (rgb per
// metre, w the ambient scattering factor), 8 "smoothness", 9 "max_refraction_distance", 10
// "foam_strength", 11 "qv_water_detail" (the detail texture's table index; the per-binding form
// reads it bound at t0).
//
// Shading, in the frame's exposed linear light:
//   n      the wave normal (per pixel when `high`, else interpolated) bent by two scrolling reads of
//          the detail normals (tile `detail_tile` metres, the second at 1.7 times the tile running
//          back at 0.6 times the scroll): n = normalize(n + strength (dx, 0, dz)).
//   F      Schlick with F0 0.02 at the view angle.
//   body   the water's own colour: scattering / (scattering + extinction) times the ambient light
//          (by the ambient scattering factor) and the lights' diffuse share.
//   sky    the ambient light, brighter toward the horizon of the reflected ray.
//   gloss  a normalised Blinn-Phong lobe of each directional light, exponent 2^(1 + 10 smoothness).
//   foam   smoothstep(threshold, threshold + softness, crest), crest = height / max_wave_height
//          plus the detail height's deviation, times foam_strength: a lit white layer.
//   colour = lerp(body, sky, F) + F gloss; coverage 0.7 + 0.3 F, 1 under full foam, times the
//          share of the scene copy's depth behind the surface where the copy has a depth.
#ifndef WATER_MATERIAL_HLSLI
#define WATER_MATERIAL_HLSLI

#include "scene_params.hlsli"
#include "water_fields.hlsli"

cbuffer _QvWaterInput : register(b1, space0) {
    WATER_FIELDS
};
#include "water_common.hlsli"

struct WaterVsOut {
    float4 position : SV_Position;
    float3 world : TEXCOORD0;           // the displaced surface point
    float2 rest : TEXCOORD1;            // its rest point (world x, z)
    float3 normal : TEXCOORD2;          // the wave normal at the vertex
    float height : TEXCOORD3;           // the waves' height there
    nointerpolation uint material : TEXCOORD4;
};

#ifdef WATER_FRAGMENT
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
SamplerState linear_sampler : register(s0, space2);
#ifdef WATER_PER_BINDING
Texture2D qv_water_detail : register(t0, space2);
float4 water_detail(float2 uv) { return qv_water_detail.Sample(linear_sampler, uv); }
// No scene depth to fade against without the texture table.
float water_shore(float4 position) { return 1.0; }
#else
Texture2D _Textures[512] : register(t0, space2);
SamplerComparisonState depth_sampler : register(s4, space2);
// The same table, read through the compare sampler (depth formats).
Texture2D<float> _DepthTextures[512] : register(t0, space2);
float4 water_detail(float2 uv) { return _Textures[qv_water_detail_idx].Sample(linear_sampler, uv); }
// Where the renderer gives its scene copy a depth (scene word 68, -1 when none): the share of
// four taps around the pixel whose scene point lies behind the surface (reversed depth: smaller),
// so that the water does not cover what stands in front of it at the copy's lower resolution.
float water_shore(float4 position) {
    uint copy_depth = asuint(_SceneParams.words_272.x);
    if (copy_depth == 0xffffffffu) return 1.0;
    float2 size = _SceneParams.words_304.yz;
    float2 uv = position.xy / max(size, float2(1.0, 1.0));
    float2 texel = 1.0 / max(size, float2(1.0, 1.0));
    float behind = 0.0;
    for (uint k = 0; k < 4u; ++k) {
        float2 o = float2((k & 1u) != 0u ? 0.5 : -0.5, (k & 2u) != 0u ? 0.5 : -0.5) * texel;
        behind += _DepthTextures[copy_depth].SampleCmpLevelZero(depth_sampler, uv + o, position.z);
    }
    return behind * 0.25;
}
#endif

float4 water_shade(WaterVsOut i) {
    uint m = i.material;
    float3 extinction = float3(_MaterialDataFS[m], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2]);
    float4 scattering = float4(_MaterialDataFS[m + 4], _MaterialDataFS[m + 5], _MaterialDataFS[m + 6],
                               _MaterialDataFS[m + 7]);
    float smoothness = saturate(_MaterialDataFS[m + 8]);
    float foam_strength = _MaterialDataFS[m + 10];

    float3 n = qv_water_high != 0u ? water_surface(i.rest).normal : normalize(i.normal);
    float tile = max(qv_water_detail_tile, 0.001);
    float2 uv1 = i.rest / tile + qv_water_detail_scroll * qv_water_time;
    float2 uv2 = i.rest / (tile * 1.7) - qv_water_detail_scroll * (0.6 * qv_water_time);
    float4 d1 = water_detail(uv1), d2 = water_detail(uv2);
    float2 bend = (d1.xy + d2.xy) - 1.0;
    n = normalize(n + qv_water_detail_strength * float3(bend.x, 0.0, bend.y));

    float3 v = normalize(_SceneParams.camera_position - i.world);
    if (dot(n, v) < 0.0) n = -n;
    float nv = saturate(dot(n, v));
    float fresnel = 0.02 + 0.98 * pow(1.0 - nv, 5.0);

    float3 ambient = _SceneParams.ambient_color * _SceneParams.ambient_intensity;
    float3 albedo = scattering.rgb / max(scattering.rgb + extinction, 1e-4);
    float3 diffuse = ambient * scattering.w;
    float3 spec = float3(0.0, 0.0, 0.0);
    float3 lit = ambient;
    float power = exp2(1.0 + 10.0 * smoothness);
    for (uint l = 0; l < min(_SceneParams.light_count, 4u); ++l) {
        DirectionalLight light = _SceneParams.lights[l];
        float3 to_light = -normalize(light.direction);
        float3 radiance = light.color * light.intensity;
        float nl = saturate(dot(n, to_light));
        float3 h = normalize(to_light + v);
        diffuse += radiance * nl;
        lit += radiance * nl;
        spec += radiance * nl * (power + 8.0) / 8.0 * pow(saturate(dot(n, h)), power);
    }
    float3 r = reflect(-v, n);
    float3 sky = ambient * lerp(1.4, 1.0, saturate(r.y));
    float3 color = lerp(albedo * diffuse, sky, fresnel) + fresnel * spec;

    float crest = i.height / max(qv_water_max_wave_height, 1e-4) + (d1.a + d2.a - 1.0) * 0.5;
    float soft = max(qv_water_foam_softness, 1e-4);
    float foam = saturate(smoothstep(qv_water_foam_threshold, qv_water_foam_threshold + soft, crest) * foam_strength);
    color = lerp(color, lit * 0.9, foam);
    float coverage = lerp(0.7 + 0.3 * fresnel, 1.0, foam);
    return float4(color, coverage * water_shore(i.position));
}
#endif

#endif
