// One group of 256 threads sums the tile records into the weighted mean EV100 and adapts the
// state (exposure_common.hlsli).
#include "exposure_common.hlsli"

ByteAddressBuffer tiles : register(t0, space1);
RWByteAddressBuffer state : register(u1, space1);

groupshared float2 sums[256];

[numthreads(256, 1, 1)]
void main(uint index : SV_GroupIndex) {
    float2 s = float2(0.0, 0.0);
    for (uint t = index; t < tile_count; t += 256u) s += asfloat(tiles.Load2(t * 8u));
    sums[index] = s;
    GroupMemoryBarrierWithGroupSync();
    for (uint step = 128u; step > 0u; step >>= 1u) {
        if (index < step) sums[index] += sums[index + step];
        GroupMemoryBarrierWithGroupSync();
    }
    if (index != 0u) return;
    float current = asfloat(state.Load(4u));
    float measured = sums[0].y > 0.0 ? sums[0].x / sums[0].y : current;
    float adapted = sums[0].y > 0.0 || reset != 0u ? exposure_adapt(current, measured) : current;
    state.Store4(0u, asuint(float4(clamp(measured, limit_min, limit_max) + compensation, adapted, measured, sums[0].y)));
}
