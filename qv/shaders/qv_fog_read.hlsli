// Fog along the view ray of the lit shaders, from `_QvFogInput` (the models in
// qv/src/engine/rendering/features/fog.h): the lit colour becomes surface x T + fog colour x (1 - T),
// T the share of the surface's light that reaches the eye over the distance d to the point. With
// the height fog's froxel volume ("qv_fog_volume", t6 in the per-binding forms) the volume gives T
// and the sun's in-scattered light up to the point, the integral continues past the volume, and
// the fog colour is the albedo lit by the scene's ambient light. Bindless forms (QV_BINDLESS) read
// the volume as entry `volume_idx` of the 3D texture table.
#ifndef QV_FOG_READ_HLSLI
#define QV_FOG_READ_HLSLI
#include "qv_lighting.hlsli"
#include "fog_froxel_phase.hlsli"

#ifdef QV_BINDLESS
Texture3D<float4> _Textures3D[] : register(t0, space5);
#define QV_FOG_VOLUME _Textures3D[_QvLighting.fog_input.volume_idx]
#else
Texture3D<float4> qv_fog_volume : register(t6, space2);
#define QV_FOG_VOLUME qv_fog_volume
#endif

// Optical depth of the height fog from height y0 along direction y component u over length s.
float qv_height_fog_optical_depth(float y0, float u, float s) {
    QvFogInput f = _QvLighting.fog_input;
    float y1 = y0 + u * s;
    float y_low = min(y0, y1);
    float au = abs(u);
    float below = 0.0;
    if (f.base_height > y_low) below = au >= 1e-6 ? min(max((f.base_height - y_low) / au, 0.0), s) : s;
    float above = s - below;
    float m = exp(-f.height_falloff * max(y_low - f.base_height, 0.0));
    float o = f.height_falloff * au * above;
    float g = o >= 0.001 ? (1.0 - exp(-o)) / o : 1.0 - (0.5 - o / 6.0) * o;
    return f.density * (below + m * above * g);
}

// T for a point at distance d from the eye at `eye`, along the unit direction `dir`.
float qv_fog_transmittance(float3 eye, float3 dir, float d) {
    QvFogInput f = _QvLighting.fog_input;
    float past = max(d - f.start, 0.0);
    if (f.mode == 1u) {
        if (f.end <= f.start) return d < f.start ? 1.0 : 0.0;
        return saturate((f.end - d) / (f.end - f.start));
    }
    if (f.mode == 2u) return exp(-f.density * past);
    if (f.mode == 3u) {
        float x = f.density * past;
        return exp(-x * x);
    }
    if (f.mode == 4u) {
        float s0 = max(f.start, 0.0);
        float s = max(min(d, f.max_distance) - s0, 0.0);
        float y0 = eye.y + dir.y * s0;
        return max(1.0 - f.max_opacity, exp(-qv_height_fog_optical_depth(y0, dir.y, s)));
    }
    return 1.0;
}

// View depth of slice coordinate t, through the inverse of the block's encode triple.
float qv_fog_slice_depth(float t) {
    QvFogInput f = _QvLighting.fog_input;
    return exp2((t - f.volume_encode.x) / max(f.volume_encode.y, 1e-6)) + f.volume_encode.z;
}

// The height fog through its volume: (in-scattered light, transmittance) for the point at
// distance d from the eye along `dir`.
float4 qv_fog_volume_read(float3 world_position, float3 eye, float3 dir, float d) {
    QvFogInput f = _QvLighting.fog_input;
    float reach = min(d, f.max_distance);
    float depth = max(dot(dir, f.camera_forward), 1e-4);  // view depth per unit of ray
    float view_depth = reach * depth;
    float4 clip = mul(float4(world_position, 1.0), _SceneParams.jittered_view_proj);
    float2 uv = saturate(clip.xy / max(clip.w, 1e-6) * float2(0.5, -0.5) + 0.5);
    // Texel centres hold the froxel centres, slice coordinate (z + 0.5) / slices; past the last
    // centre the integral below takes over.
    float first = 0.5 / max(f.volume_encode.w, 1.0);
    float first_depth = qv_fog_slice_depth(first);
    float last_depth = qv_fog_slice_depth(1.0 - first);
    float inside = min(view_depth, last_depth);
    float t = saturate(log2(max(inside - f.volume_encode.z, 1e-6)) * f.volume_encode.y + f.volume_encode.x);
    float4 v = QV_FOG_VOLUME.SampleLevel(qv_env_sampler, float3(uv, t), 0.0);
    // Nearer than the first froxel centre: the ray's share of that froxel's values scales with
    // its length (a constant medium from the eye).
    if (view_depth < first_depth) v *= view_depth / max(first_depth, 1e-6);
    float od = v.a;
    float3 light = v.rgb;
    if (view_depth > last_depth) {
        // Past the volume: the analytic integral, lit by the main light without shadow.
        float s0 = last_depth / depth;
        float rest = exp(-qv_height_fog_optical_depth(eye.y + dir.y * s0, dir.y, reach - s0));
        DirectionalLight sun = _SceneParams.lights[0];
        float3 sun_light = _SceneParams.light_count > 0u ?
            sun.color * sun.intensity * 3.14159265 * qv_fog_phase(f.anisotropy, dot(dir, normalize(-sun.direction))) :
            float3(0.0, 0.0, 0.0);
        light += f.color * sun_light * exp(-od) * (1.0 - rest);
        od -= log(max(rest, 1e-30));
    }
    return float4(light, max(1.0 - f.max_opacity, exp(-od)));
}

float3 qv_fog_apply(float3 color, float3 world_position, float3 eye) {
    if (_QvLighting.fog_input.mode == 0u) return color;
    if (_QvLighting.fog_input.mode == 4u && _QvLighting.fog_input.volume != 0u) {
        float3 to = world_position - eye;
        float dist = length(to);
        float3 ray = dist > 0.0 ? to / dist : _QvLighting.fog_input.camera_forward;
        float4 fog = qv_fog_volume_read(world_position, eye, ray, dist);
        float3 ambient = _QvLighting.fog_input.color * _SceneParams.ambient_color * _SceneParams.ambient_intensity;
        return color * fog.a + fog.rgb + ambient * (1.0 - fog.a);
    }
    float3 to_point = world_position - eye;
    float d = length(to_point);
    float3 dir = d > 0.0 ? to_point / d : float3(0.0, 0.0, -1.0);
    float t = qv_fog_transmittance(eye, dir, d);
    return color * t + _QvLighting.fog_input.color * (1.0 - t);
}

#endif
