// The source of the paint filter: the colour with the pixel's view distance in alpha.
#include "paint_common.hlsli"

cbuffer _Params : register(b0, space0) {
    PaintFilterConstants params_c;
};
RWTexture2D<float4> source_out : register(u0, space0);
Texture2D color_tex : register(t1, space2);
Texture2D<float> depth_tex : register(t2, space2);
SamplerState color_sampler : register(s3, space2);
SamplerState depth_sampler : register(s4, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= uint2(params_c.size))) return;
    float2 uv = (float2(id.xy) + 0.5) / params_c.size;
    float3 c = color_tex.SampleLevel(color_sampler, uv, 0.0).rgb;
    float d = depth_tex.SampleLevel(depth_sampler, uv, 0.0);
#ifdef PAINT_LINEAR_DEPTH
    float distance = d;
#else
    float4 clip = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, d, 1.0);
    float w = dot(params_c.row_w, clip);
    float distance = abs(w) > 1e-12 ? 1.0 / abs(w) : 1e12;
#endif
    source_out[id.xy] = float4(c, distance);
}
