// A 3 x 3 coverage-weighted mean of both layers over a blurred tile's half-size pixels; the far
// layer takes only the neighbours at least as far as the pixel (their CoC no nearer than its own
// plus half a pixel), so that a nearer, sharper edge does not spread into the blur behind it.
#include "dof_common.hlsli"

ByteAddressBuffer info : register(t5, space1);
ByteAddressBuffer list : register(t6, space1);
RWTexture2D<float4> near_out : register(u0, space0);
RWTexture2D<float4> far_out : register(u1, space0);
Texture2D near_in : register(t2, space2);
Texture2D far_in : register(t3, space2);
SamplerState point_sampler : register(s4, space2);
Texture2D color_mips : register(t7, space2);

float4 filtered(Texture2D layer, uint2 hp, bool far) {
    float own = color_mips.Load(int3(hp, 0)).a;
    float4 sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            float2 at = clamp(float2(hp) + float2(x, y), 0.0, half_size - 1.0);
            float2 uv = (at + 0.5) * inv_half_size;
            float4 v = layer.SampleLevel(point_sampler, uv, 0.0);
            if (far && color_mips.SampleLevel(point_sampler, uv, 0.0).a > own + 0.5) v.a = 0.0;
            sum += float4(v.rgb * v.a, v.a);
        }
    return sum.a > 0.0 ? float4(sum.rgb / sum.a, sum.a / 9.0) : float4(0.0, 0.0, 0.0, 0.0);
}

[numthreads(4, 4, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    if (group.x >= info.Load(DOF_INFO_BLURRED)) return;
    uint2 tile, hp;
    if (!dof_tile_half_pixel(list.Load(4u * group.x), local.xy, tile, hp)) return;
    near_out[hp] = filtered(near_in, hp, false);
    far_out[hp] = filtered(far_in, hp, true);
}
