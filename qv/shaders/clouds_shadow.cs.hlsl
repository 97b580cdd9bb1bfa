// Top-down cloud shadow map: texel (x, y) is the ground point centre + ((x, y) + 0.5) / size x 2
// extent - extent (cloud-space x, z at height 0). Its sun ray (sun.y at least 0.05) crosses the
// shadow-casting layers; the optical depth tau: with `volumetric`, `steps` density samples
// shared among those layers by thickness (clouds_column_tau, detail included); else each layer as
// a flat sheet, its weather coverage x density scale over half its thickness. Written:
// r = exp(-tau), g = tau, b 0, a 1.
#include "clouds_column_inputs.hlsli"
#include "clouds_image.hlsli"
cbuffer _CloudsShadowParams : register(b0, space0) {
    CLOUDS_IMAGE_FIELDS
    float2 center;
    float extent;
    uint size;
    uint volumetric;
    uint steps;
    uint shadow_pad0;
    uint shadow_pad1;
};
#include "clouds_common.hlsli"

RWTexture2D<float4> shadow_map : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= size)) return;
    float2 ground = center + ((id.xy + 0.5) / size * 2.0 - 1.0) * extent;
    float3 s = sun_direction;
    s.y = max(s.y, 0.05);
    float3 a = float3(ground.x, 0.0, ground.y);
    float tau = 0.0;
    if (volumetric != 0) {
        tau = clouds_column_tau(a, s, shadow_layer_mask, steps, true, 2.0);
    } else {
        float3 q = a + s * (0.5 * (min_height + max_height) / s.y);
        float4 w = clouds_weather(q, 2.0);
        for (uint i = 0; i < 4; ++i) {
            if (clouds_layer(shadow_layer_mask, i) <= 0.0) continue;
            float width = max(clouds_layer(coverage_filter_widths, i), 1e-3);
            float c = saturate(((i >= 2 ? w.b : w.r) - (1.0 - coverage)) / width);
            float thickness = clouds_layer(max_layer_heights, i) - clouds_layer(min_layer_heights, i);
            tau += clouds_extinction(c * clouds_layer(density_scales, i)) * thickness * 0.5 / s.y;
        }
    }
    shadow_map[id.xy] = float4(exp(-tau), tau, 0.0, 1.0);
}
