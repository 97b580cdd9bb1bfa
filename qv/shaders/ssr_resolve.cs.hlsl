// The half-size trace back at the render size: per pixel the four nearest half-size texels, each
// weighted by its bilinear weight, a depth weight (ssr_depth_weight against the pyramid's level 0)
// and a normal weight (cosine to the 8th against the surface texture's normal); without any
// matching texel, none. Pixels without a surface (nothing drawn, or override pixels above k) get
// no reflection.
#include "ssr_common.hlsli"

cbuffer _SsrResolveParams : register(b0, space0) {
    uint width;
    uint height;
    uint half_width;
    uint half_height;
    float k;
    uint pad0;
    uint pad1;
    uint pad2;
};

RWTexture2D<float4> out_color : register(u0, space0);
Texture2D<float> depth : register(t1, space2);
Texture2D<float4> normal : register(t2, space2);
Texture2D<float> depth_half : register(t3, space2);
Texture2D<float4> normal_half : register(t4, space2);
Texture2D<float4> ssr_half : register(t5, space2);
SamplerState point_sampler : register(s6, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= width || id.y >= height) return;
    float d = depth.Load(int3(id.xy, 0));
    float4 packed = normal.SampleLevel(point_sampler, (float2(id.xy) + 0.5) / float2(width, height), 0.0);
    if (!ssr_surface(d, k) || dot(packed.xyz, packed.xyz) == 0.0) {
        out_color[id.xy] = float4(0.0, 0.0, 0.0, 0.0);
        return;
    }
    float3 n = ssr_decode_normal(packed.xyz);
    float2 hp = (float2(id.xy) + 0.5) * float2(half_width, half_height) / float2(width, height) - 0.5;
    float2 base = floor(hp), f = hp - base;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    float weight = 0.0;
    [unroll] for (uint i = 0; i < 4; ++i) {
        float2 o = float2(i & 1u, i >> 1);
        int2 p = int2(clamp(base + o, float2(0.0, 0.0), float2(half_width - 1, half_height - 1)));
        float2 b2 = lerp(1.0 - f, f, o);
        float w = b2.x * b2.y + 1e-4;
        w *= ssr_depth_weight(d, depth_half.Load(int3(p, 0)));
        w *= pow(saturate(dot(n, ssr_decode_normal(normal_half.Load(int3(p, 0)).xyz))), 8.0);
        sum += ssr_half.Load(int3(p, 0)) * w;
        weight += w;
    }
    out_color[id.xy] = weight > 1e-5 ? sum / weight : float4(0.0, 0.0, 0.0, 0.0);
}
