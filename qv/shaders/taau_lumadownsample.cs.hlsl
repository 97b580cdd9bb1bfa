// One level of the luminance pyramid: each texel the filtered average of the 2 x 2 texels under
// it in level source_mip (8 x 8 groups over the level written).
cbuffer _Params : register(b0, space0) {
    uint source_mip;
    uint3 reserved;
};
RWTexture2D<float> level : register(u0, space0);
Texture2D<float> mip_in : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    level.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    level[id.xy] = mip_in.SampleLevel(linear_sampler, (float2(id.xy) + 0.5) / float2((float)w, (float)h), (float)source_mip);
}
