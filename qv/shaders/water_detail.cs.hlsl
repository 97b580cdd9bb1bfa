// Bakes the water's tiling detail texture: a height field summed from `wave_count` random sine
// waves whose wave vectors are whole numbers of cycles across the tile (so it repeats without a
// seam), each of amplitude 1 / |cycles| and a random phase, drawn from the hash of `seed` and the
// wave's index. rgb = the normal of the field (x east, y south in the tile, z up) at `strength`,
// stored as 0.5 + 0.5 n; a = the height mapped from [-1, 1] to [0, 1].
cbuffer _WaterDetailParams : register(b0, space0) {
    uint size;
    uint wave_count;
    uint seed;
    float strength;
};
RWTexture2D<float4> detail : register(u0, space0);
#include "temporal_common.hlsli"  // temporal_hash

#define DETAIL_TWO_PI 6.28318530718

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= size || id.y >= size) return;
    float2 uv = (float2(id.xy) + 0.5) / (float)size;
    float height = 0.0, total = 0.0;
    float2 slope = float2(0.0, 0.0);
    for (uint i = 0; i < wave_count; ++i) {
        uint h = temporal_hash(seed * 0x9e3779b9u + i * 0x85ebca6bu + 1u);
        // Cycles across the tile: 1 to 8 in each axis, signs from the hash, never (0, 0).
        int2 cycles = int2((int)(h & 7u) + 1, (int)((h >> 3) & 7u));
        if ((h >> 6) & 1u) cycles.x = -cycles.x;
        if ((h >> 7) & 1u) cycles.y = -cycles.y;
        if ((h >> 8) & 1u) cycles = int2(cycles.y, cycles.x);
        if (cycles.x == 0 && cycles.y == 0) cycles.x = 1;
        float phase0 = (float)(h >> 16) / 65536.0 * DETAIL_TWO_PI;
        float2 k = DETAIL_TWO_PI * float2(cycles);
        float amplitude = 1.0 / length(float2(cycles));
        float phase = dot(k, uv) + phase0;
        height += amplitude * sin(phase);
        slope += amplitude * cos(phase) * k;
        total += amplitude;
    }
    total = max(total, 1e-4);
    // Slopes per tile, scaled so that `strength` 1 tilts the steepest common slopes by about 45 degrees.
    float2 s = slope / (total * DETAIL_TWO_PI) * strength;
    float3 n = normalize(float3(-s.x, -s.y, 1.0));
    detail[id.xy] = float4(0.5 + 0.5 * n, saturate(0.5 + 0.5 * height / sqrt(total)));
}
