// The water material: what the vertex stage hands on and the fragment stage's shading.
//
// Material words (_MaterialDataFS): 0-3 "extinction" (rgb per metre), 4-7 "scattering" (rgb per
// metre, w the ambient scattering factor), 8 "smoothness", 9 "max_refraction_distance", 10
// "foam_strength", then the feature's textures: 11 "qv_water_detail", 12 "qv_water_scene" (the
// frame's scene colour copy), 13 "qv_water_depth" (the opaque scene's device depth at the render
// size), 14 "qv_fog_volume". The per-binding form reads them bound at t0 to t3; the bindless form
// reads the detail through the block's `detail_idx`, the two screen textures through words 12 and
// 13 and the fog volume through the lighting block.
//
// Shading, in the frame's exposed linear light:
//   n      the wave normal (per pixel when `high`, else interpolated) bent by two scrolling reads of
//          the detail normals (tile `detail_tile` metres, the second at 1.7 times the tile running
//          back at 0.6 times the scroll): n = normalize(n + strength (dx, 0, dz)), turned to face
//          the eye.
//   F      Schlick with F0 0.02 at the view angle.
//   body   the light the water scatters toward the eye: albedo scattering / (scattering +
//          extinction) times the ambient light (by the ambient scattering factor) and the lights'
//          diffuse share.
//   gloss  a normalised Blinn-Phong lobe of each directional light, exponent 2^(1 + 10 smoothness).
//   sky    the ambient light, brighter toward the horizon of the reflected ray.
//   foam   smoothstep(threshold, threshold + softness, crest), crest = height / max_wave_height
//          plus the detail height's deviation, times foam_strength: a lit white layer.
//
// With the scene colour copy and the depth copy (both published, the depth at the render size):
//   Depths: the device depth d of a point is turned into its view depth w (clip w) by the line
//          clip z = a w + b that the projection draws along every eye ray (a and b are fitted from
//          the surface point and the point twice as far from the eye), w = b / (d - a); nothing
//          drawn (d at or below a) is infinitely far.
//   Under  along the eye ray the water is thick |P - eye| (w_scene / w_surface - 1). The ray
//          refracted into the water (ratio 1 / 1.33) is followed for L = min(thickness,
//          max_refraction_distance) metres and the copy is read where P + r L projects, unless
//          that point of the screen lies off screen or shows something in front of the surface
//          (then straight through). The light seen there crossed the water for a path
//          |P - eye| (w_seen / w_surface - 1) (at most 10^4 m) and arrives as
//          seen T + body (1 - T), T = exp(-(extinction + scattering) path): shallow water shows
//          the ground, deep water its own colour.
//   Reflection: a march from P along the reflected ray, `reflection_steps` samples at distances
//          reflection_distance (k + o)^2 / steps^2 (finer near the surface), o = 0.5, or a
//          per-pixel random offset when `temporal` (the temporal pass averages it away). It stops
//          off screen or behind the eye; a sample behind the depth, whose previous one was in
//          front, hits when it lies behind by no more than the ray's own depth step (+ 0.05):
//          five halvings of that step find the crossing, whose copy colour is the reflection,
//          faded toward the sky within an eighth of the screen's edges and over the last quarter
//          of the distance. Other crossings (behind thin objects) march on; a miss reflects the
//          sky.
//   colour = lerp(under, reflection, F) + F gloss, under foam; alpha 1.
// Without them (the copy switched off, another view, the depth pipeline compiling):
//   colour = lerp(body, sky, F) + F gloss; coverage 0.7 + 0.3 F, 1 under full foam.
// Either colour is then seen through the fog of the lighting block's fog slot between the eye and
// the surface point (qv_fog_read.hlsli; the per-binding form reads the volume at t3).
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
#include "temporal_common.hlsli"  // temporal_hash

StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
SamplerState linear_sampler : register(s0, space2);
SamplerState clamp_sampler : register(s1, space2);
#define QV_FOG_SAMPLER clamp_sampler
#ifdef WATER_PER_BINDING
#define QV_FOG_VOLUME_REGISTER t3  // after the water's own textures at t0..t2
#else
#define QV_BINDLESS 1
#endif
#include "qv_fog_read.hlsli"
#ifdef WATER_PER_BINDING
Texture2D qv_water_detail : register(t0, space2);
Texture2D qv_water_scene : register(t1, space2);
Texture2D<float> qv_water_depth : register(t2, space2);
float4 water_detail(float2 uv) { return qv_water_detail.Sample(linear_sampler, uv); }
float3 water_scene(uint m, float2 uv) { return qv_water_scene.SampleLevel(clamp_sampler, uv, 0.0).rgb; }
float water_depth(uint m, int2 texel) { return qv_water_depth.Load(int3(texel, 0)); }
uint2 water_scene_size(uint m) {
    uint w, h;
    qv_water_scene.GetDimensions(w, h);
    return uint2(w, h);
}
uint2 water_depth_size(uint m) {
    uint w, h;
    qv_water_depth.GetDimensions(w, h);
    return uint2(w, h);
}
#else
Texture2D _Textures[512] : register(t0, space2);
float4 water_detail(float2 uv) { return _Textures[qv_water_detail_idx].Sample(linear_sampler, uv); }
uint water_scene_index(uint m) { return asuint(_MaterialDataFS[m + 12]); }
uint water_depth_index(uint m) { return asuint(_MaterialDataFS[m + 13]); }
float3 water_scene(uint m, float2 uv) { return _Textures[water_scene_index(m)].SampleLevel(clamp_sampler, uv, 0.0).rgb; }
float water_depth(uint m, int2 texel) { return _Textures[water_depth_index(m)].Load(int3(texel, 0)).r; }
uint2 water_scene_size(uint m) {
    uint w, h;
    _Textures[water_scene_index(m)].GetDimensions(w, h);
    return uint2(w, h);
}
uint2 water_depth_size(uint m) {
    uint w, h;
    _Textures[water_depth_index(m)].GetDimensions(w, h);
    return uint2(w, h);
}
#endif

// The screen as the water reads it: the jittered projection the depth was drawn with, the render
// size, and the fit of device depth to view depth (see above).
struct WaterScreen {
    uint material;
    float2 size;
    uint2 depth_size;
    float a, b;
};

float4 water_clip(float3 world) { return mul(float4(world, 1.0), _SceneParams.jittered_view_proj); }
float2 water_uv(float4 clip) { return float2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5); }
float water_view_depth(WaterScreen s, float device) { return device - s.a > 1e-9 ? s.b / (device - s.a) : 1e30; }
float water_scene_depth(WaterScreen s, float2 uv) {
    int2 texel = min(int2(uv * float2(s.depth_size)), int2(s.depth_size) - 1);
    return water_view_depth(s, water_depth(s.material, max(texel, int2(0, 0))));
}
bool water_on_screen(float2 uv) { return all(uv >= 0.0) && all(uv <= 1.0); }

// The light arriving from under the surface at P (clip c), seen along the refracted ray.
float3 water_under(WaterScreen s, float3 p, float4 c, float3 n, float3 v, float3 sigma, float3 body, float max_distance) {
    float eye = length(_SceneParams.camera_position - p);
    float2 uv = water_uv(c);
    float w_scene = water_scene_depth(s, uv);
    float thickness = eye * max(min(w_scene, 1e30) / c.w - 1.0, 0.0);
    float3 r = refract(-v, n, 1.0 / 1.33);
    float4 q = water_clip(p + r * min(thickness, max(max_distance, 0.0)));
    float2 uv_r = q.w > 1e-4 ? water_uv(q) : uv;
    float w_seen = w_scene;
    if (water_on_screen(uv_r)) {
        float w_r = water_scene_depth(s, uv_r);
        if (w_r >= c.w) {
            w_seen = w_r;
            uv = uv_r;
        }
    }
    float path = min(eye * max(w_seen / c.w - 1.0, 0.0), 1e4);
    float3 t = exp(-sigma * path);
    return water_scene(s.material, uv) * t + body * (1.0 - t);
}

// The screen-space reflection along r from P (a = the share of the hit, rgb its colour).
float4 water_reflection(WaterScreen s, float3 p, float3 r, float2 pixel) {
    uint steps = max(qv_water_reflection_steps, 1u);
    float distance = max(qv_water_reflection_distance, 0.001);
    float offset = 0.5;
    if (qv_water_temporal != 0u) {
        uint frame = (uint)max(qv_water_time * 60.0, 0.0);
        offset = (float)(temporal_hash((uint)pixel.x * 0x9E3779B1u ^ temporal_hash((uint)pixel.y + frame * 0x85EBCA77u)) & 0xffffu) / 65536.0;
    }
    float t_prev = 0.0;
    float w_prev = water_clip(p).w;
    float behind_prev = -1.0;
    for (uint k = 0; k < steps; ++k) {
        float f = ((float)k + offset) / (float)steps;
        float t = distance * f * f;
        float4 c = water_clip(p + r * t);
        if (c.w <= 1e-4) break;
        float2 uv = water_uv(c);
        if (!water_on_screen(uv)) break;
        float behind = c.w - water_scene_depth(s, uv);
        if (behind > 0.0 && behind_prev <= 0.0 && behind <= abs(c.w - w_prev) + 0.05) {
            float lo = t_prev, hi = t;
            for (uint i = 0; i < 5u; ++i) {
                float mid = 0.5 * (lo + hi);
                float4 m = water_clip(p + r * mid);
                if (m.w - water_scene_depth(s, water_uv(m)) > 0.0) hi = mid;
                else lo = mid;
            }
            float2 hit = water_uv(water_clip(p + r * hi));
            float2 edge = min(hit, 1.0 - hit);
            float fade = saturate(min(edge.x, edge.y) * 8.0) * saturate(4.0 * (1.0 - hi / distance));
            return float4(water_scene(s.material, hit), fade);
        }
        t_prev = t;
        w_prev = c.w;
        behind_prev = behind;
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

float4 water_shade(WaterVsOut i) {
    uint m = i.material;
    float3 extinction = float3(_MaterialDataFS[m], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2]);
    float4 scattering = float4(_MaterialDataFS[m + 4], _MaterialDataFS[m + 5], _MaterialDataFS[m + 6],
                               _MaterialDataFS[m + 7]);
    float smoothness = saturate(_MaterialDataFS[m + 8]);
    float max_refraction = _MaterialDataFS[m + 9];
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
    float3 body = albedo * diffuse;

    float crest = i.height / max(qv_water_max_wave_height, 1e-4) + (d1.a + d2.a - 1.0) * 0.5;
    float soft = max(qv_water_foam_softness, 1e-4);
    float foam = saturate(smoothstep(qv_water_foam_threshold, qv_water_foam_threshold + soft, crest) * foam_strength);

    WaterScreen s;
    s.material = m;
    s.size = float2(asuint(_SceneParams.words_304.yz));  // the render size (words 77, 78)
    s.depth_size = water_depth_size(m);
    bool screen = water_scene_size(m).x > 1u && s.depth_size.x > 1u && all(float2(s.depth_size) == s.size);
    if (!screen) {
        float3 color = lerp(body, sky, fresnel) + fresnel * spec;
        color = lerp(color, lit * 0.9, foam);
        return float4(qv_fog_apply(color, i.world, _SceneParams.camera_position), lerp(0.7 + 0.3 * fresnel, 1.0, foam));
    }
    float4 c = water_clip(i.world);
    float4 c2 = water_clip(2.0 * i.world - _SceneParams.camera_position);
    s.a = (c2.z - c.z) / max(c2.w - c.w, 1e-6);
    s.b = c.z - s.a * c.w;
    float3 under = water_under(s, i.world, c, n, v, extinction + scattering.rgb, body, max_refraction);
    float4 mirrored = water_reflection(s, i.world, r, i.position.xy);
    float3 reflection = lerp(sky, mirrored.rgb, mirrored.a);
    float3 color = lerp(under, reflection, fresnel) + fresnel * spec;
    return float4(qv_fog_apply(lerp(color, lit * 0.9, foam), i.world, _SceneParams.camera_position), 1.0);
}
#endif

#endif
