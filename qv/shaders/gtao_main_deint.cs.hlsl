// Half and quarter resolution: the visibility of each AO pixel (gtao_horizon.hlsli), computed in
// its deinterleaved layer, whose depth chain it samples (level - 1 of the AO pixel's own chain,
// the layer being half its size); texels outside the AO image are unoccluded.
#include "gtao_constants.hlsli"

RWTexture2D<float4> ao_out : register(u0, space0);
RWTexture2D<float> edges_out : register(u1, space0);
Texture2D<float> depth_deint : register(t2, space2);
SamplerState depth_sampler : register(s3, space2);
Texture2D<float4> normal : register(t4, space2);
SamplerState normal_sampler : register(s5, space2);

static uint g_layer;

// Moves ao_px to the centre of the texel read.
float gtao_sample_depth(inout float2 ao_px, float mip) {
    float m = clamp(floor(mip) - 1.0, 0.0, 3.0);
    float scale = exp2(m);
    float2 off = float2(gtao_layer_offset(g_layer));
    float2 layer_px = (ao_px - 0.5 - off) * 0.5;  // layer texel coordinate of the AO pixel
    float2 extent = ceil(half_size / scale);
    float2 t = clamp(floor((layer_px + 0.5) / scale), 0.0, extent - 1.0);
    ao_px = 2.0 * ((t + 0.5) * scale - 0.5) + off + 0.5;
    float2 origin = float2(gtao_layer_origin(g_layer)) / scale;
    return depth_deint.SampleLevel(depth_sampler, (origin + t + 0.5) * inv_deint_size * scale, m);
}

#include "gtao_horizon.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint2 aligned = uint2(aligned_size);
    if (any(id.xy >= 2u * aligned)) return;
    g_layer = (id.x >= aligned.x ? 1u : 0u) + (id.y >= aligned.y ? 2u : 0u);
    uint2 local = id.xy - gtao_layer_origin(g_layer);
    uint2 a = local * 2u + gtao_layer_offset(g_layer);
    if (any(local >= uint2(half_size)) || any(a >= uint2(ao_size))) {
        ao_out[id.xy] = float4(1.0, 1.0, 1.0, 1.0);
        edges_out[id.xy] = 1e30;
        return;
    }
    float2 uv = (float2(a) + 0.5) * inv_ao_size;
    float d = depth_deint.SampleLevel(depth_sampler, (float2(id.xy) + 0.5) * inv_deint_size, 0.0);
    float l = gtao_linear_depth(d);
    float vis = 1.0;
    if (!gtao_background(d)) {
        float3 n = gtao_decode_normal(normal.SampleLevel(normal_sampler, uv, 0.0).xyz);
        vis = gtao_visibility(float2(a) + 0.5, gtao_view_pos(uv, l), n);
    }
    ao_out[id.xy] = float4(vis, vis, vis, 1.0);
    edges_out[id.xy] = gtao_background(d) ? 1e30 : l;
}
