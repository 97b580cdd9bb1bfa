// The reflection march, one ray per half-size pixel (ssr.h gives the model).
// The ray runs in half-size pixel space from the pixel's centre s0 to the projection s1 of its
// end point (max_distance along the reflected direction, cut at the near plane), with device
// depth d affine along it (d = a + b / distance, and 1 / distance is affine across the screen).
// With t the fraction of the way: at each step the cell of the current pyramid level holding the
// ray is looked up; when the ray's farther end within the cell is still in front of the cell's
// nearest surface it skips to the cell's exit and climbs a level (at most `top_level`, 4, below
// the pyramid's top), else it descends; at level 0 the pixel's surface is hit when the ray's
// nearest point in the pixel is behind it by less than depth_tolerance (view distance).
#include "ssr_common.hlsli"

cbuffer _SsrTraceParams : register(b0, space0) {
    float4 proj_cols[4];
    float4 inv_proj_cols[4];
    float4 view_cols[4];
    float4 reprojection_cols[4];
    uint half_width;
    uint half_height;
    uint half_mips;
    uint high_mode;
    uint max_steps;
    float depth_tolerance;
    float fade_in;
    float fade_out;
    float exposure_ratio;
    float max_distance;
    uint last_frame_valid;
    uint top_level;
    uint debug;
    float roughness_cutoff;
    uint pad0;
    uint pad1;
};

RWTexture2D<float4> color_out : register(u0, space0);
RWTexture2D<float> value_out : register(u1, space0);
Texture2D<float4> last_frame : register(t2, space2);
Texture2D<float> hiz : register(t3, space2);
Texture2D<float4> normal_half : register(t4, space2);
SamplerState linear_clamp : register(s5, space2);
SamplerState point_sampler : register(s6, space2);

// The view-space point at half-size pixel position s (pixels) and device depth d.
float3 view_point(float2 s, float d, float2 size) {
    float4 v = ssr_mul(inv_proj_cols, float4(ssr_uv_to_ndc(s / size), d, 1.0));
    return v.xyz / v.w;
}

float hiz_at(int2 cell, uint level) { return hiz.Load(int3(cell, (int)level)); }

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= half_width || id.y >= half_height) return;
    float2 size = float2(half_width, half_height);
    color_out[id.xy] = float4(0.0, 0.0, 0.0, 0.0);
    value_out[id.xy] = 0.0;
    float d0 = hiz_at(int2(id.xy), 0);
    float4 surface = normal_half.SampleLevel(point_sampler, (float2(id.xy) + 0.5) / size, 0.0);
    float roughness = 1.0 - surface.a;
    if (d0 <= 0.0 || roughness > roughness_cutoff || dot(surface.xyz, surface.xyz) == 0.0) return;

    float2 s0 = float2(id.xy) + 0.5;
    float3 p0 = view_point(s0, d0, size);
    float3 n = ssr_decode_normal(surface.xyz);
    float3 v = normalize(p0);
    if (dot(n, v) >= 0.0) return;  // seen from behind
    float3 dir = reflect(v, n);
    // The end point, kept in front of the near plane (device depth 1).
    float4 near4 = ssr_mul(inv_proj_cols, float4(0.0, 0.0, 1.0, 1.0));
    float near_z = near4.z / near4.w;
    float len = max_distance;
    if (p0.z + dir.z * len > near_z * 1.001) len = (near_z * 1.001 - p0.z) / dir.z;
    if (!(len > 0.0)) return;
    float4 c1 = ssr_mul(proj_cols, float4(p0 + dir * len, 1.0));
    if (!(c1.w > 0.0)) return;
    float2 s1 = ssr_ndc_to_uv(c1.xy / c1.w) * size;
    float d1 = c1.z / c1.w;
    float2 delta = s1 - s0;
    // Where the ray leaves the image.
    float t_max = 1.0;
    [unroll] for (uint a = 0; a < 2; ++a) {
        if (delta[a] > 1e-6) t_max = min(t_max, (size[a] - s0[a]) / delta[a]);
        else if (delta[a] < -1e-6) t_max = min(t_max, -s0[a] / delta[a]);
    }
    if (length(delta) < 1e-3) return;
    float2 inv_delta = float2(abs(delta.x) > 1e-6 ? 1.0 / delta.x : 1e30, abs(delta.y) > 1e-6 ? 1.0 / delta.y : 1e30);
    float t_eps = 0.01 / max(abs(delta.x), abs(delta.y));
    uint top = min(top_level, half_mips - 1u);

    uint level = 0;
    float t = 0.0;
    bool hit = false;
    int2 hit_cell = int2(0, 0);
    uint steps = 0;
    // Out of the starting pixel first.
    {
        float2 bound = floor(s0) + (delta > 0.0 ? 1.0 : 0.0);
        float2 tb = (bound - s0) * inv_delta;
        tb = float2(tb.x > 0.0 ? tb.x : 1e30, tb.y > 0.0 ? tb.y : 1e30);
        t = min(tb.x, tb.y) + t_eps;
    }
    while (steps < max_steps && t < t_max) {
        ++steps;
        float2 s = s0 + delta * t;
        float cell_size = exp2((float)level);
        uint2 level_size = max(uint2(half_width, half_height) >> level, uint2(1, 1));
        int2 cell = int2(clamp(floor(s / cell_size), float2(0.0, 0.0), float2(level_size - 1u)));
        float z = hiz_at(cell, level);
        float2 bound = (float2(cell) + (delta > 0.0 ? 1.0 : 0.0)) * cell_size;
        if (cell.x == (int)level_size.x - 1 && delta.x > 0.0) bound.x = size.x;
        if (cell.y == (int)level_size.y - 1 && delta.y > 0.0) bound.y = size.y;
        float2 tb = (bound - s0) * inv_delta;
        tb = float2(delta.x != 0.0 && tb.x > t ? tb.x : 1e30, delta.y != 0.0 && tb.y > t ? tb.y : 1e30);
        float t_exit = min(min(tb.x, tb.y), t_max);
        float d_enter = d0 + (d1 - d0) * t, d_exit = d0 + (d1 - d0) * t_exit;
        if (min(d_enter, d_exit) > z) {
            t = t_exit + t_eps;
            level = min(level + 1u, top);
        } else if (level > 0u) {
            --level;
            // Going away, the ray first reaches the cell's nearest depth where d = z.
            if (d_enter > z && d1 < d0) t = max(t, (z - d0) / (d1 - d0));
        } else {
            float3 surface_point = view_point(float2(cell) + 0.5, z, size);
            float3 ray_point = view_point(s, max(d_enter, d_exit), size);
            if (z > 0.0 && surface_point.z - ray_point.z < depth_tolerance) {
                hit = true;
                hit_cell = cell;
                break;
            }
            t = t_exit + t_eps;
        }
    }

    float coverage = 0.0;
    float3 color = float3(0.0, 0.0, 0.0);
    float screen_length = 0.0;
    if (hit) {
        float2 hs = float2(hit_cell) + 0.5;
        float zh = hiz_at(hit_cell, 0);
        float3 ph = view_point(hs, zh, size);
        float dist = length(ph - p0);
        float4 prev = ssr_mul(reprojection_cols, float4(ssr_uv_to_ndc(hs / size), zh, 1.0));
        float2 uv = prev.w > 0.0 ? ssr_ndc_to_uv(prev.xy / prev.w) : float2(-1.0, -1.0);
        if (all(uv >= 0.0) && all(uv <= 1.0)) {
            float2 edge = min(uv, 1.0 - uv);
            float edge_fade = saturate(min(edge.x, edge.y) / max(fade_in, 1e-6));
            float distance_fade = 1.0 - pow(saturate(dist / max(max_distance, 1e-6)), fade_out);
            coverage = last_frame_valid != 0u ? edge_fade * distance_fade : 0.0;
            color = last_frame.SampleLevel(linear_clamp, uv, 0.0).rgb * exposure_ratio;
            screen_length = length(hs - s0) * 2.0;
        }
    }
    if (debug != 0u) {
        color_out[id.xy] = float4(coverage, (float)steps / (float)max(max_steps, 1u), hit ? 1.0 : 0.0, 1.0);
    } else {
        color_out[id.xy] = float4(color * coverage, coverage);
    }
    value_out[id.xy] = coverage > 0.0 ? screen_length : 0.0;
}
