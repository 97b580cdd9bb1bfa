// One level of the weather map: each texel the mean of its 2 x 2 texels of level src_mip (the
// source binding shows that level alone, or the whole chain).
cbuffer _CloudsMipParams : register(b0, space0) {
    uint src_mip;
    uint3 mip_pad;
};
RWTexture2D<float4> dst : register(u0, space0);
Texture2D<float4> mip_in : register(t1, space2);
SamplerState mip_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h, levels;
    mip_in.GetDimensions(0, w, h, levels);
    uint level = src_mip < levels ? src_mip : 0;
    uint sw = max(w >> level, 1u), sh = max(h >> level, 1u);
    uint dw = max(sw >> 1, 1u), dh = max(sh >> 1, 1u);
    if (id.x >= dw || id.y >= dh) return;
    float4 c = float4(0.0, 0.0, 0.0, 0.0);
    for (uint k = 0; k < 4; ++k) {
        uint2 src = min(id.xy * 2 + uint2(k & 1, k >> 1), uint2(sw - 1, sh - 1));
        c += mip_in.SampleLevel(mip_sampler, (src + 0.5) / float2(sw, sh), level);
    }
    dst[id.xy] = c * 0.25;
}
