// Fog along the view ray of the lit, sky and water shaders, from `_QvFogInput` (the models in
// qv/src/engine/rendering/features/fog.h): the lit colour becomes surface x T + fog colour x (1 - T),
// T the share of the surface's light that reaches the eye over the distance d to the point. The
// sky lies at no finite distance (qv_fog_apply_sky): its ray runs out at the fog's `max_distance`
// (the height fog) or gathers the full fog (the distance fogs whose T falls to 0). The
// distance fogs (modes 1 to 3) take their colour as it is. The height fog (mode 4) scatters light
// in by its one model (fog_model.hlsli): the albedo lit by the main light through the phase
// function and by the scene's ambient light. Per pixel (no volume) that light is unshadowed and
// the same along the ray; with the froxel volume ("qv_fog_volume", t6 in the per-binding forms
// unless QV_FOG_VOLUME_REGISTER names another) the volume gives T and the sun's shadowed
// in-scattered light up to the point, the integral continues past the volume unshadowed (for the
// sky, up to the fog's end), and the ambient part is added over the whole ray. Bindless forms
// (QV_BINDLESS) read the volume as entry `volume_idx` of the 3D texture table; per-binding
// materials whose records bind no feature textures (QV_NO_FEATURE_TEXTURES: their registers hold
// the material's own textures) keep the per-pixel integral. The volume is read through
// QV_FOG_SAMPLER (a linear, clamped sampler; qv_env_sampler unless the includer names its own).
#ifndef QV_FOG_READ_HLSLI
#define QV_FOG_READ_HLSLI
#include "qv_lighting.hlsli"
#include "fog_model.hlsli"

#ifndef QV_FOG_SAMPLER
#define QV_FOG_SAMPLER qv_env_sampler
#endif
// The distance the sky's rays are given: past every fog's end.
#define QV_FOG_SKY_DISTANCE 1e30

#ifdef QV_BINDLESS
Texture3D<float4> _Textures3D[] : register(t0, space5);
#define QV_FOG_VOLUME _Textures3D[_QvLighting.fog_input.volume_idx]
#elif !defined(QV_NO_FEATURE_TEXTURES)
#ifndef QV_FOG_VOLUME_REGISTER
#define QV_FOG_VOLUME_REGISTER t6
#endif
Texture3D<float4> qv_fog_volume : register(QV_FOG_VOLUME_REGISTER, space2);
#define QV_FOG_VOLUME qv_fog_volume
#endif

// Optical depth of the height fog from height y0 along direction y component u over length s.
float qv_height_fog_optical_depth(float y0, float u, float s) {
    QvFogInput f = _QvLighting.fog_input;
    QvFogMedium m = {f.density, f.base_height, f.height_falloff};
    return qv_fog_optical_depth(m, y0, u, s);
}

// The sun's illuminance x the albedo (pre-exposed, as the lit colour) and the cosine between the
// ray `dir` and the direction toward the sun; none without a light.
float3 qv_fog_sun(float3 dir, out float cos_to_sun) {
    DirectionalLight sun = _SceneParams.lights[0];
    bool lit = _SceneParams.light_count > 0u;
    cos_to_sun = lit ? dot(dir, normalize(-sun.direction)) : 0.0;
    return lit ? _QvLighting.fog_input.color * sun.color * sun.intensity * 3.14159265 : float3(0.0, 0.0, 0.0);
}

// The ambient light x the albedo.
float3 qv_fog_ambient() {
    return _QvLighting.fog_input.color * _SceneParams.ambient_color * _SceneParams.ambient_intensity;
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

#ifdef QV_FOG_VOLUME
// View depth of slice coordinate t, through the inverse of the block's encode triple.
float qv_fog_slice_depth(float t) {
    QvFogInput f = _QvLighting.fog_input;
    return exp2((t - f.volume_encode.x) / max(f.volume_encode.y, 1e-6)) + f.volume_encode.z;
}

// The height fog through its volume: (in-scattered light, transmittance) for the point at
// distance d from the eye along `dir`, seen at the screen place `uv`. The volume gives the light
// that reached the air along the way (the sun's, its shadows included, before the phase) as a
// mean over the ray's extinction; the ray's own optical depth, in closed form, gives how much of
// it the pixel sees, and its own direction the phase. Where no shadow falls this is the per-pixel
// integral of the lower qualities exactly, only the shadows coming from the volume's coarser grid;
// a ray that crosses a thin layer or leaves the volume's columns at the image's edges keeps its
// own depth.
float4 qv_fog_volume_read(float2 uv, float3 eye, float3 dir, float d) {
    QvFogInput f = _QvLighting.fog_input;
    float reach = min(d, f.max_distance);
    float depth = max(dot(dir, f.camera_forward), 1e-4);  // view depth per unit of ray
    float view_depth = reach * depth;
    // Texel centres hold the froxel centres, slice coordinate (z + 0.5) / slices; past the last
    // centre the integral below takes over.
    float first = 0.5 / max(f.volume_encode.w, 1.0);
    float last_depth = qv_fog_slice_depth(1.0 - first);
    float inside = min(view_depth, last_depth);
    float t = saturate(log2(max(inside - f.volume_encode.z, 1e-6)) * f.volume_encode.y + f.volume_encode.x);
    float4 v = QV_FOG_VOLUME.SampleLevel(QV_FOG_SAMPLER, float3(saturate(uv), t), 0.0);
    float s0 = max(f.start, 0.0);
    float s1 = max(inside / depth, s0);  // where the volume's part of the ray ends
    float od = qv_height_fog_optical_depth(eye.y + dir.y * s0, dir.y, s1 - s0);
    float cos_to_sun;
    float3 sun = qv_fog_sun(dir, cos_to_sun);
    float3 light = v.rgb * (qv_fog_phase(f.anisotropy, cos_to_sun) * (1.0 - exp(-od)));
    if (reach > s1) {
        // Past the volume: the analytic integral, lit by the main light without shadow.
        float rest = exp(-qv_height_fog_optical_depth(eye.y + dir.y * s1, dir.y, reach - s1));
        float3 zero = float3(0.0, 0.0, 0.0);
        light += qv_fog_scattered(sun, zero, f.anisotropy, cos_to_sun, 1.0) * exp(-od) * (1.0 - rest);
        od -= log(max(rest, 1e-30));
    }
    return float4(light, max(1.0 - f.max_opacity, exp(-od)));
}
#endif

// `color` seen from `eye` along the unit direction `dir` at distance d, on the screen at `uv`.
float3 qv_fog_apply_ray(float3 color, float3 eye, float3 dir, float d, float2 uv) {
    QvFogInput f = _QvLighting.fog_input;
    if (f.mode == 0u) return color;
#ifdef QV_FOG_VOLUME
    if (f.mode == 4u && f.volume != 0u) {
        float4 fog = qv_fog_volume_read(uv, eye, dir, d);
        return color * fog.a + fog.rgb + qv_fog_ambient() * (1.0 - fog.a);
    }
#endif
    float t = qv_fog_transmittance(eye, dir, d);
    float3 fog_color = f.color;
    if (f.mode == 4u) {
        float cos_to_sun;
        float3 sun = qv_fog_sun(dir, cos_to_sun);
        fog_color = qv_fog_scattered(sun, qv_fog_ambient(), f.anisotropy, cos_to_sun, 1.0);
    }
    return color * t + fog_color * (1.0 - t);
}

// A surface point seen from `eye`.
float3 qv_fog_apply(float3 color, float3 world_position, float3 eye) {
    if (!QV_LIT_ON(QV_LIT_FOG)) return color;
    if (_QvLighting.fog_input.mode == 0u) return color;
    float3 to_point = world_position - eye;
    float d = length(to_point);
    float3 dir = d > 0.0 ? to_point / d : _QvLighting.fog_input.camera_forward;
    float4 clip = mul(float4(world_position, 1.0), _SceneParams.jittered_view_proj);
    float2 uv = clip.xy / max(clip.w, 1e-6) * float2(0.5, -0.5) + 0.5;
    return qv_fog_apply_ray(color, eye, dir, d, uv);
}

// The sky behind everything in the view direction `view_dir` (any length) at the pixel of
// normalised device place `ndc`, seen from the camera.
float3 qv_fog_apply_sky(float3 color, float3 view_dir, float2 ndc) {
    if (!QV_LIT_ON(QV_LIT_FOG)) return color;
    if (_QvLighting.fog_input.mode == 0u) return color;
    float3 dir = normalize(view_dir);
    return qv_fog_apply_ray(color, _SceneParams.camera_position, dir, QV_FOG_SKY_DISTANCE, ndc * float2(0.5, -0.5) + 0.5);
}

#endif
