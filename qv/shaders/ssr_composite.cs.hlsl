// The reflection output (high quality): the blur chain read at the level of the reflection cone's
// footprint. With r the roughness (1 - smoothness) and L the ray's length on screen to its hit
// (the trace value, full-size pixels), the footprint is L r^2 x 2 pixels; the level is its log2,
// scaled by r / roughness_cutoff and clamped to the chain. Pixels without a surface, without a
// pre-pass normal or rougher than the cutoff get none.
#include "ssr_common.hlsli"

cbuffer _SsrCompositeParams : register(b0, space0) {
    uint width;
    uint height;
    uint override_flag;
    uint top_mip;
    float roughness_cutoff;
    float k;
    uint pad0;
    uint pad1;
};

RWTexture2D<float4> out_color : register(u0, space0);
Texture2D<float4> chain : register(t1, space2);
Texture2D<float> trace_length : register(t2, space2);
Texture2D<float4> normal : register(t3, space2);
Texture2D<float4> smoothness : register(t4, space2);
SamplerState linear_clamp : register(s5, space2);
SamplerState point_sampler : register(s6, space2);
Texture2D<float> depth : register(t7, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= width || id.y >= height) return;
    float2 uv = (float2(id.xy) + 0.5) / float2(width, height);
    float d = depth.Load(int3(id.xy, 0));
    float3 packed = normal.SampleLevel(point_sampler, uv, 0.0).xyz;
    float r = 1.0 - smoothness.SampleLevel(point_sampler, uv, 0.0).a;
    if (!ssr_surface(d, k) || dot(packed, packed) == 0.0 || r > roughness_cutoff) {
        out_color[id.xy] = float4(0.0, 0.0, 0.0, 0.0);
        return;
    }
    float l = trace_length.SampleLevel(point_sampler, uv, 0.0);
    float footprint = l * r * r * 2.0;
    float level = log2(max(footprint, 1.0)) * saturate(r / max(roughness_cutoff, 1e-4));
    out_color[id.xy] = chain.SampleLevel(linear_clamp, uv, clamp(level, 0.0, (float)top_mip));
}
