// One level of the half-size colour chain: the mean of 2 x 2 texels of the level above.
cbuffer _Params : register(b0, space0) {
    uint source_mip;
    uint3 block_pad;
};
RWTexture2D<float4> out_mip : register(u0, space0);
Texture2D mip_in : register(t1, space2);
SamplerState point_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h, sw, sh, levels;
    out_mip.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    mip_in.GetDimensions(source_mip, sw, sh, levels);
    float4 sum = 0.0;
    for (uint k = 0u; k < 4u; ++k) {
        uint2 p = min(id.xy * 2u + uint2(k & 1u, k >> 1), uint2(sw, sh) - 1u);
        sum += mip_in.SampleLevel(point_sampler, (float2(p) + 0.5) / float2(sw, sh), float(source_mip));
    }
    out_mip[id.xy] = sum * 0.25;
}
