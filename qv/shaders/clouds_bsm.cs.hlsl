// Cascaded cloud shadows: cascade c of the bsm texture covers x in [c size, (c + 1) size). Each
// texel's sun ray (through the inverse cascade matrix, ndc z 0 to 1, in cloud space) is marched
// between the heights shadow_bottom and shadow_top (radii, less bottom_radius) in at most
// max_iterations steps of length clamp(span / max_iterations, min_step, max_step) through the
// shadow-casting layers (weather read once per texel), stopping once the optical depth passes 16. Written: r the ndc depth of the first density, g the total optical
// depth, b the optical depth per unit of ndc depth behind the first density (g over the depth it
// covers) x tail_scale, a 1. The march reads optical depth = min(b x (z - r), g) for a point at light depth z beyond r.
#include "clouds_column_inputs.hlsli"
#include "clouds_image.hlsli"
cbuffer _CloudsBsmParams : register(b0, space0) {
    CLOUDS_IMAGE_FIELDS
    float4x4 inv_light_view_proj[4];
    uint cascade_count;
    uint size;
    float shadow_top;
    float shadow_bottom;
    uint max_iterations;
    float min_step;
    float max_step;
    float tail_scale;
};
#include "clouds_common.hlsli"

RWTexture2D<float4> bsm : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint c = id.x / max(size, 1u);
    if (c >= cascade_count || id.y >= size) return;
    float2 uv = (float2(id.x - c * size, id.y) + 0.5) / size;
    float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    float4 a = mul(float4(ndc, 0.0, 1.0), inv_light_view_proj[c]);
    float4 b = mul(float4(ndc, 1.0, 1.0), inv_light_view_proj[c]);
    float3 p0 = a.xyz / a.w, p1 = b.xyz / b.w;
    float3 dir = p1 - p0;
    float len = length(dir);
    float lo = shadow_bottom - bottom_radius, hi = shadow_top - bottom_radius;
    float4 result = float4(1.0, 0.0, 0.0, 1.0);
    if (len <= 0.0 || abs(dir.y) < 1e-6 || hi <= lo) {
        bsm[id.xy] = result;
        return;
    }
    // ndc z of the heights hi and lo along the ray (light travels from z 0 toward z 1).
    float z_hi = saturate((hi - p0.y) / dir.y), z_lo = saturate((lo - p0.y) / dir.y);
    float z0 = min(z_hi, z_lo), z1 = max(z_hi, z_lo);
    float span = (z1 - z0) * len;
    uint n = min(max_iterations, 256u);
    float step = clamp(span / max(n, 1u), min_step, max_step);
    // Weather and turbulence once, at the middle of the span (clouds_column_tau's rule).
    float3 mid = p0 + dir * (0.5 * (z0 + z1));
    float3 shifted = mid;
    float4 w = clouds_weather(shifted, 1.0);
    float3 shift = shifted - mid;
    float4 casting = float4(0.0, 0.0, 0.0, 0.0);
    for (uint l = 0; l < 4; ++l)
        if (clouds_layer(shadow_layer_mask, l) > 0.0 && clouds_layer_covered(w, l)) casting[l] = 1.0;
    if (!any(casting > 0.0)) n = 0;  // a clear column
    float tau = 0.0, first = -1.0;
    for (uint k = 0; k < n; ++k) {
        float t = (k + 0.5) * step;
        if (t >= span) break;
        float z = z0 + t / len;
        float3 q = p0 + dir * z;
        float density = 0.0;
        for (uint i = 0; i < 4; ++i)
            if (casting[i] > 0.0) density += clouds_layer_density(q, q + shift, w, i, true);
        float e = clouds_extinction(density);
        if (e > 0.0 && first < 0.0) first = z;
        tau += e * step;
        if (tau > 16.0) break;  // no light gets through
    }
    if (first >= 0.0) {
        result = float4(first, tau, tau / max(z1 - first, 1e-6) * tail_scale, 1.0);
    }
    bsm[id.xy] = result;
}
