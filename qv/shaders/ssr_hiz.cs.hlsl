// One level of the reflections' depth pyramid from the level above it: the nearest surface (the
// largest device depth) of each 2 x 2 footprint; an odd-sized source's last column (row) joins
// the last footprint (hiz_footprint_end). The source binding shows either the whole pyramid (read
// level source_mip) or that level alone.
#include "gpu_cull_hiz_common.hlsli"  // dst (u0) and the footprint rule

cbuffer _SsrHizParams : register(b0, space0) {
    uint source_mip;
    uint pad0;
    uint pad1;
    uint pad2;
};
Texture2D<float> mip_in : register(t1, space2);
SamplerState mip_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint dw, dh;
    dst.GetDimensions(dw, dh);
    if (id.x >= dw || id.y >= dh) return;
    uint sw, sh, levels;
    mip_in.GetDimensions(0, sw, sh, levels);
    uint level = levels > 1 ? source_mip : 0;
    mip_in.GetDimensions(level, sw, sh, levels);
    if (sw == 0 || sh == 0) {
        dst[id.xy] = mip_in.SampleLevel(mip_sampler, float2(0.5, 0.5), (float)level);
        return;
    }
    uint2 end = hiz_footprint_end(id.xy, uint2(dw, dh), uint2(sw, sh));
    float m = 0.0;
    for (uint y = id.y * 2; y <= end.y; ++y)
        for (uint x = id.x * 2; x <= end.x; ++x) m = max(m, mip_in.Load(int3((int)x, (int)y, (int)level)));
    dst[id.xy] = m;
}
