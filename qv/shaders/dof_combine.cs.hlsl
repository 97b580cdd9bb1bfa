// A blurred tile's output pixels: the sharp colour, the far layer over it by saturate(|CoC| - 0.5)
// where the pixel is far, the near layer over that by its coverage; with the debug view the CoC
// (red near, green far, in units of the largest CoC).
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
    float4 far = far_layer.SampleLevel(linear_sampler, uv, 0.0);
    if (far.a <= 0.0) far.rgb = color_mips.SampleLevel(linear_sampler, uv, 0.0).rgb;
    float4 near = near_layer.SampleLevel(linear_sampler, uv, 0.0);
    float3 x = sharp.rgb;
    if (c < 0.0) x = lerp(x, far.rgb, saturate(-c - 0.5));
    if (range.y > 0.5) x = lerp(x, near.rgb, saturate(near.a));
    output[p] = float4(x, sharp.a);
}
