// Fog along the view ray of the lit shaders, from `_QvFogInput` (the models in
// qv/src/engine/rendering/features/fog.h): the lit colour becomes surface x T + fog colour x (1 - T),
// T the share of the surface's light that reaches the eye over the distance d to the point.
#ifndef QV_FOG_READ_HLSLI
#define QV_FOG_READ_HLSLI
#include "qv_lighting.hlsli"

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

float3 qv_fog_apply(float3 color, float3 world_position, float3 eye) {
    if (_QvLighting.fog_input.mode == 0u) return color;
    float3 to_point = world_position - eye;
    float d = length(to_point);
    float3 dir = d > 0.0 ? to_point / d : float3(0.0, 0.0, -1.0);
    float t = qv_fog_transmittance(eye, dir, d);
    return color * t + _QvLighting.fog_input.color * (1.0 - t);
}

#endif
