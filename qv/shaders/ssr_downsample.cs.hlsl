// Half-size inputs of the reflection march: per 2 x 2 block of the render size the nearest pixel
// (the largest device depth) into depth pyramid level 0, and that pixel's packed view normal and
// smoothness (alpha of the smoothness input) into the surface texture. Override pixels (depth
// above k) count as empty: depth 0 and smoothness 0.
#include "ssr_common.hlsli"

cbuffer _SsrDownsampleParams : register(b0, space0) {
    uint half_width;
    uint half_height;
    uint width;
    uint height;
    uint normals_override;
    uint color_override;
    float k;
    uint pad0;
};

RWTexture2D<float> hiz_out : register(u0, space0);
RWTexture2D<float4> surface_out : register(u1, space0);
Texture2D<float> depth : register(t2, space2);
Texture2D<float4> normal : register(t3, space2);
SamplerState point_sampler : register(s4, space2);
Texture2D<float4> smoothness : register(t5, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= half_width || id.y >= half_height) return;
    int2 best = int2(min(id.xy * 2u, uint2(width, height) - 1u));
    float best_d = -1.0;
    [unroll] for (uint i = 0; i < 4; ++i) {
        int2 p = int2(min(id.xy * 2u + uint2(i & 1u, i >> 1), uint2(width, height) - 1u));
        float d = depth.Load(int3(p, 0));
        if (!ssr_surface(d, k)) d = 0.0;
        if (d > best_d) {
            best_d = d;
            best = p;
        }
    }
    hiz_out[id.xy] = best_d;
    float2 uv = (float2(best) + 0.5) / float2(width, height);
    float3 n = normal.SampleLevel(point_sampler, uv, 0.0).xyz;
    float s = best_d > 0.0 ? smoothness.SampleLevel(point_sampler, uv, 0.0).a : 0.0;
    surface_out[id.xy] = float4(n, s);
}
