// Half and quarter resolution, inline upsample: the layers gathered back into one AO-size image of
// (visibility, linear depth, device depth, 1) that the lighting upsamples itself.
#include "gtao_constants.hlsli"

RWTexture2D<float4> ao_out : register(u0, space0);
Texture2D<float4> ao_in : register(t1, space2);
Texture2D<float> edges_in : register(t2, space2);
Texture2D<float> depth_deint : register(t3, space2);
SamplerState linear_sampler : register(s4, space2);
SamplerState depth_sampler : register(s5, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= uint2(ao_size))) return;
    float2 uv = (float2(gtao_deint_texel(id.xy)) + 0.5) * inv_deint_size;
    float v = ao_in.SampleLevel(linear_sampler, uv, 0.0).r;
    float l = edges_in.SampleLevel(linear_sampler, uv, 0.0);
    float d = depth_deint.SampleLevel(depth_sampler, uv, 0.0);
    ao_out[id.xy] = float4(v, l, d, 1.0);
}
