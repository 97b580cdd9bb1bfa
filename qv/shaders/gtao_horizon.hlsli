// The horizon search and the cosine-weighted arc integral of one AO pixel. The including shader
// defines gtao_sample_depth(inout ao_px, mip): the device depth around AO pixel position ao_px at
// the given level of its depth chain, ao_px moved to the centre of the texel it read.
//   slices: phi = (s + slice noise) / slices x pi, screen direction (cos phi, -sin phi);
//   steps: t = ((j + step noise) / steps)^2 of the effect radius in pixels (at least j + 1 px),
//          both ways, reads that land on the pixel itself left out; each side keeps its highest horizon cosine, samples fading to the side's
//          lowest horizon (cos(n +- pi/2)) over the falloff range (z of the offset stretched by
//          1 + thickness, so that thin occluders count less);
//   per slice: h clamped to n +- pi/2, n the angle of the normal projected into the slice;
//          visibility += |projected normal| (cos n + 2 h sin n - cos(2 h - n)) / 4 for both h;
//   result: (visibility / slices)^final power, at least 0.03.
// The slice and step noise come from a 4 x 4 rotation pattern, shifted every frame.
#ifndef GTAO_HORIZON_HLSLI
#define GTAO_HORIZON_HLSLI
#include "gtao_constants.hlsli"

static const float GTAO_PI = 3.14159265;
static const uint GTAO_PATTERN[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

float gtao_visibility(float2 ao_px, float3 p, float3 n_view) {
    float3 v = normalize(-p);
    float radius_px = effect_radius / (p.z * abs(pixel_view_size.x));
    if (radius_px < 1.0) return 1.0;
    float falloff = max(falloff_range * effect_radius, 1e-4);
    float falloff_mul = -1.0 / falloff;
    float falloff_add = effect_radius * (1.0 - falloff_range) / falloff + 1.0;
    uint2 ip = uint2(ao_px);
    uint idx = (ip.x & 3u) + 4u * (ip.y & 3u);
    float slice_noise = frac(((float)GTAO_PATTERN[idx] + 0.5) / 16.0 + (float)noise_index * 0.6180339);
    float step_noise = frac((float)idx * 0.7548777 + (float)noise_index * 0.5698403);
    uint slices = max(slice_count, 1u), steps = max(steps_per_slice, 1u);
    float visibility = 0.0;
    for (uint s = 0; s < slices; ++s) {
        float phi = ((float)s + slice_noise) / (float)slices * GTAO_PI;
        float3 dir = float3(cos(phi), sin(phi), 0.0);
        float2 omega = float2(dir.x, -dir.y);
        float3 ortho = dir - dot(dir, v) * v;
        float3 axis = normalize(cross(dir, v));
        float3 proj_n = n_view - axis * dot(n_view, axis);
        float proj_len = length(proj_n);
        float sign_n = dot(ortho, proj_n) >= 0.0 ? 1.0 : -1.0;
        float cos_n = saturate(dot(proj_n, v) / max(proj_len, 1e-6));
        float n = sign_n * acos(cos_n);
        float low0 = cos(n + GTAO_PI * 0.5), low1 = cos(n - GTAO_PI * 0.5);
        float hc0 = low0, hc1 = low1;
        for (uint j = 0; j < steps; ++j) {
            float t = pow(((float)j + step_noise) / (float)steps, sample_distribution_power);
            float2 off = max(t * radius_px, (float)(j + 1)) * omega;
            float mip = clamp(log2(length(off)) - depth_mip_offset, 0.0, 4.0);
            float2 s0 = ao_px + off, s1 = ao_px - off;
            float z0 = gtao_linear_depth(gtao_sample_depth(s0, mip));
            float z1 = gtao_linear_depth(gtao_sample_depth(s1, mip));
            float3 q0 = gtao_view_pos(s0 * inv_ao_size, z0);
            float3 q1 = gtao_view_pos(s1 * inv_ao_size, z1);
            float3 d0 = q0 - p, d1 = q1 - p;
            float l0 = max(length(d0), 1e-6), l1 = max(length(d1), 1e-6);
            float w0 = saturate(length(float3(d0.xy, d0.z * (1.0 + thickness))) * falloff_mul + falloff_add);
            float w1 = saturate(length(float3(d1.xy, d1.z * (1.0 + thickness))) * falloff_mul + falloff_add);
            // A read that landed on the pixel itself (a coarse level, the image border or the
            // layer's own grid) says nothing about the horizon.
            if (dot(s0 - ao_px, off) < 0.25) w0 = 0.0;
            if (dot(s1 - ao_px, -off) < 0.25) w1 = 0.0;
            hc0 = max(hc0, lerp(low0, dot(d0 / l0, v), w0));
            hc1 = max(hc1, lerp(low1, dot(d1 / l1, v), w1));
        }
        float h0 = -acos(clamp(hc1, -1.0, acos_cap));
        float h1 = acos(clamp(hc0, -1.0, acos_cap));
        h0 = n + clamp(h0 - n, -GTAO_PI * 0.5, GTAO_PI * 0.5);
        h1 = n + clamp(h1 - n, -GTAO_PI * 0.5, GTAO_PI * 0.5);
        float sin_n = sin(n);
        float arc0 = (cos_n + 2.0 * h0 * sin_n - cos(2.0 * h0 - n)) * 0.25;
        float arc1 = (cos_n + 2.0 * h1 * sin_n - cos(2.0 * h1 - n)) * 0.25;
        visibility += proj_len * (arc0 + arc1);
    }
    visibility = saturate(visibility / (float)slices);
    return max(pow(visibility, final_power), 0.03);
}

#endif
