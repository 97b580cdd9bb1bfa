// Level 0 of the luminance pyramid (render size, 8 x 8 groups): log2 of the luminance, at least 2^-20.
#include "taau_common.hlsli"

RWTexture2D<float> luma_mip : register(u0, space0);
Texture2D color : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    luma_mip.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    const float3 c = color.SampleLevel(linear_sampler, (float2(id.xy) + 0.5) / float2((float)w, (float)h), 0.0).rgb;
    luma_mip[id.xy] = log2(max(taau_luma(c), 1.0 / 1048576.0));
}
