// CoC of every output pixel and its min and max per half-size pixel (dof_common.hlsli); the
// depth input is at render size, read at the pixel's place in the view.
#include "dof_common.hlsli"

RWTexture2D<float> coc_out : register(u0, space0);
RWTexture2D<float2> minmax_out : register(u1, space0);
Texture2D<float> depth_tex : register(t2, space2);
SamplerState point_sampler : register(s3, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= uint2(half_size))) return;
    float2 range = float2(1e9, -1e9);
    for (uint k = 0u; k < 4u; ++k) {
        uint2 p = id.xy * 2u + uint2(k & 1u, k >> 1);
        if (any(p >= uint2(size))) continue;
        float v = depth_tex.SampleLevel(point_sampler, (float2(p) + 0.5) * inv_size, 0.0);
#ifdef DOF_LINEAR_DEPTH
        float coc = dof_coc_of_distance(v);
#else
        float coc = dof_coc_of_depth(v);
#endif
        coc_out[p] = coc;
        range = float2(min(range.x, coc), max(range.y, coc));
    }
    minmax_out[id.xy] = range;
}
