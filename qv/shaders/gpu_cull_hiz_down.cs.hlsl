// One Hi-Z level from the level above it. The source binding shows either the whole pyramid
// (read level src_mip) or that level alone (read its only level).
#include "gpu_cull_hiz_common.hlsli"

cbuffer _HizParams : register(b0, space0) {
    uint src_mip;
    uint _pad0;
    uint _pad1;
    uint _pad2;
};
Texture2D<float> mip_in : register(t1, space2);
SamplerState mip_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h, levels;
    mip_in.GetDimensions(0, w, h, levels);
    hiz_reduce(mip_in, mip_sampler, src_mip < levels ? src_mip : 0, id.xy);
}
