// One record per 8 x 8 group of the half-resolution image: the metering-weighted sum of EV100
// and the sum of weights, two floats (exposure_common.hlsli).
#include "exposure_common.hlsli"

RWByteAddressBuffer tiles : register(u0, space1);
Texture2D color : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

groupshared float2 sums[64];

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID, uint3 group : SV_GroupID, uint index : SV_GroupIndex) {
    uint2 pixel = id.xy * 2u;
    float2 s = float2(0.0, 0.0);
    if (pixel.x < uint(size.x) && pixel.y < uint(size.y)) {
        float2 at = min(float2(pixel) + 1.0, size - 0.5);
        float2 uv = at / size;
        float w = float(exposure_weight(uv));
        s = float2(exposure_ev100(color.SampleLevel(linear_sampler, uv, 0.0).rgb) * w, w);
    }
    sums[index] = s;
    GroupMemoryBarrierWithGroupSync();
    for (uint step = 32u; step > 0u; step >>= 1u) {
        if (index < step) sums[index] += sums[index + step];
        GroupMemoryBarrierWithGroupSync();
    }
    if (index == 0u) {
        uint tile = group.y * tiles_x + group.x;
        if (tile < tile_count) tiles.Store2(tile * 8u, asuint(sums[0]));
    }
}
