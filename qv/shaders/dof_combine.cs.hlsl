// A blurred tile's output pixels: the sharp colour, the far layer over it by saturate(|CoC| - 0.5)
// where the pixel is far, the near layer over that by its coverage; with the debug view the CoC
// (red near, green far, in units of the largest CoC). The far layer is read as a bilinear mean of
// its four nearest half-size texels over those that hold far colour and lie at least as far as
// the pixel (their CoC no nearer than its own plus half a pixel): the blur behind a sharp edge
// never takes the edge's colour.
#include "dof_common.hlsli"

ByteAddressBuffer info : register(t9, space1);
ByteAddressBuffer list : register(t10, space1);
RWTexture2D<float4> output : register(u0, space0);
Texture2D color : register(t1, space2);
Texture2D<float> coc : register(t2, space2);
Texture2D near_layer : register(t4, space2);
Texture2D far_layer : register(t5, space2);
Texture2D<float2> tiles_dilated : register(t7, space2);
Texture2D color_mips : register(t8, space2);
SamplerState point_sampler : register(s3, space2);
SamplerState linear_sampler : register(s6, space2);

// The far layer at uv for a pixel of CoC c: rgb x weight and the weight.
float4 far_behind(float2 uv, float c) {
    float2 t = uv * half_size - 0.5;
    float2 f = frac(t);
    int2 base = int2(floor(t));
    float4 sum = 0.0;
    for (uint k = 0u; k < 4u; ++k) {
        int2 q = clamp(base + int2(k & 1u, k >> 1), int2(0, 0), int2(half_size) - 1);
        float w = ((k & 1u) != 0u ? f.x : 1.0 - f.x) * ((k >> 1) != 0u ? f.y : 1.0 - f.y);
        float4 v = far_layer.Load(int3(q, 0));
        if (color_mips.Load(int3(q, 0)).a > c + 0.5) w = 0.0;
        w *= v.a;
        sum += float4(v.rgb * w, w);
    }
    return sum;
}

[numthreads(8, 8, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    if (group.x >= info.Load(DOF_INFO_BLURRED)) return;
    uint2 tile = dof_tile(list.Load(4u * group.x));
    uint2 p = tile * 8u + local.xy;
    if (any(p >= uint2(size))) return;
    float2 uv = (float2(p) + 0.5) * inv_size;
    float4 sharp = color.SampleLevel(point_sampler, uv, 0.0);
    float c = coc.SampleLevel(point_sampler, uv, 0.0);
    if (debug_view != 0.0) {
        float m = max(max_coc, 1e-3);
        output[p] = float4(saturate(c / m), saturate(-c / m), 0.0, 1.0);
        return;
    }
    float2 range = tiles_dilated.Load(int3(tile, 0));
    float4 far = far_behind(uv, c);
    far.rgb = far.a > 0.0 ? far.rgb / far.a : sharp.rgb;
    float4 near = near_layer.SampleLevel(linear_sampler, uv, 0.0);
    float3 x = sharp.rgb;
    if (c < 0.0) x = lerp(x, far.rgb, saturate(-c - 0.5));
    if (range.y > 0.5) x = lerp(x, near.rgb, saturate(near.a));
    output[p] = float4(x, sharp.a);
}
