// Full-resolution AO: the visibility of each pixel (gtao_horizon.hlsli) into ao (red; all four
// channels carry it) and its linear depth into edges.
#include "gtao_constants.hlsli"

RWTexture2D<float4> ao_out : register(u0, space0);
RWTexture2D<float> edges_out : register(u1, space0);
Texture2D<float> depth_mip : register(t2, space2);
SamplerState depth_sampler : register(s3, space2);
Texture2D<float4> normal : register(t4, space2);
SamplerState normal_sampler : register(s5, space2);

// Moves ao_px to the centre of the texel read.
float gtao_sample_depth(inout float2 ao_px, float mip) {
    float m = floor(mip), scale = exp2(m);
    float2 size = max(floor(ao_size / scale), 1.0);
    float2 p = clamp(floor(ao_px / scale), 0.0, size - 1.0);
    ao_px = (p + 0.5) * scale;
    return depth_mip.SampleLevel(depth_sampler, (p + 0.5) / size, m);
}

#include "gtao_horizon.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= uint2(ao_size))) return;
    float2 uv = (float2(id.xy) + 0.5) * inv_ao_size;
    float d = depth_mip.SampleLevel(depth_sampler, uv, 0.0);
    float l = gtao_linear_depth(d);
    float vis = 1.0;
    if (!gtao_background(d)) {
        float3 n = gtao_decode_normal(normal.SampleLevel(normal_sampler, uv, 0.0).xyz);
        vis = gtao_visibility(float2(id.xy) + 0.5, gtao_view_pos(uv, l), n);
    }
    ao_out[id.xy] = float4(vis, vis, vis, 1.0);
    edges_out[id.xy] = gtao_background(d) ? 1e30 : l;
}
