// Counts the metering-weighted pixels of the half-resolution image per EV100 bin
// (exposure_common.hlsli): each thread takes one 2 x 2 block (one bilinear sample at its centre),
// the group counts into shared memory, then adds its bins to the histogram.
#include "exposure_common.hlsli"

RWByteAddressBuffer histogram : register(u0, space1);
Texture2D color : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

groupshared uint bins[EXPOSURE_BINS];

[numthreads(16, 8, 1)]
void main(uint3 id : SV_DispatchThreadID, uint index : SV_GroupIndex) {
    bins[index] = 0u;
    GroupMemoryBarrierWithGroupSync();
    uint2 pixel = id.xy * 2u;
    if (pixel.x < uint(size.x) && pixel.y < uint(size.y)) {
        float2 at = min(float2(pixel) + 1.0, size - 0.5);
        float2 uv = at / size;
        float3 c = color.SampleLevel(linear_sampler, uv, 0.0).rgb;
        InterlockedAdd(bins[exposure_bin(exposure_ev100(c), exposure_noise(id.xy))], exposure_weight(uv));
    }
    GroupMemoryBarrierWithGroupSync();
    uint n = bins[index];
    if (n != 0u) histogram.InterlockedAdd(index * 4u, n);
}
