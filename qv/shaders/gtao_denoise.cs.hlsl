// Full-resolution AO: one pass of the 3 x 3 edge-aware denoise (gtao_denoise.hlsli).
#include "gtao_denoise.hlsli"

cbuffer _GtaoDenoiseParams : register(b0, space0) {
    float ao_width;
    float ao_height;
    float blur_beta;
    uint last_pass;
};
RWTexture2D<float4> ao_out : register(u0, space0);
Texture2D<float4> ao_in : register(t1, space2);
Texture2D<float> edges_in : register(t2, space2);
SamplerState linear_sampler : register(s3, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    float2 size = float2(ao_width, ao_height);
    if (any(float2(id.xy) >= size)) return;
    float ao[9], l[9];
    [unroll] for (uint i = 0; i < 9; ++i) {
        float2 p = clamp(float2(id.xy) + float2((float)(i % 3u) - 1.0, (float)(i / 3u) - 1.0), 0.0, size - 1.0);
        float2 uv = (p + 0.5) / size;
        ao[i] = ao_in.SampleLevel(linear_sampler, uv, 0.0).r;
        l[i] = edges_in.SampleLevel(linear_sampler, uv, 0.0);
    }
    float v = gtao_denoise_kernel(ao, l, blur_beta, 0.06);
    if (last_pass != 0) v = saturate(v);
    ao_out[id.xy] = float4(v, v, v, 1.0);
}
