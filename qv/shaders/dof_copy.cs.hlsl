// The output pixels of a tile that needs no blur: the colour as it is.
#include "dof_common.hlsli"

ByteAddressBuffer info : register(t3, space1);
ByteAddressBuffer list : register(t4, space1);
RWTexture2D<float4> output : register(u0, space0);
Texture2D color : register(t1, space2);
SamplerState point_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    uint2 tile = dof_tile(list.Load(4u * (info.Load(DOF_INFO_BLURRED) + group.x)));
    uint2 p = tile * 8u + local.xy;
    if (any(p >= uint2(size))) return;
    output[p] = color.SampleLevel(point_sampler, (float2(p) + 0.5) * inv_size, 0.0);
}
