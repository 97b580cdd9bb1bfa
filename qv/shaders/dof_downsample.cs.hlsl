// Half-size colour and CoC (rgb, CoC in alpha) of the tiles near a blurred one: one 4 x 4 group
// a tile, each thread the mean of 2 x 2 output pixels (dof_common.hlsli).
#include "dof_common.hlsli"

ByteAddressBuffer info : register(t4, space1);
ByteAddressBuffer list : register(t5, space1);
RWTexture2D<float4> mip0 : register(u0, space0);
Texture2D color : register(t1, space2);
Texture2D<float> coc : register(t2, space2);
SamplerState point_sampler : register(s3, space2);

[numthreads(4, 4, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    uint2 tile, hp;
    if (!dof_tile_half_pixel(list.Load(4u * (info.Load(DOF_INFO_ALL) + group.x)), local.xy, tile, hp)) return;
    float4 sum = 0.0;
    for (uint k = 0u; k < 4u; ++k) {
        uint2 p = min(hp * 2u + uint2(k & 1u, k >> 1), uint2(size) - 1u);
        float2 uv = (float2(p) + 0.5) * inv_size;
        sum += float4(color.SampleLevel(point_sampler, uv, 0.0).rgb, coc.SampleLevel(point_sampler, uv, 0.0));
    }
    mip0[hp] = sum * 0.25;
}
