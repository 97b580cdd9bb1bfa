// Nine spherical-harmonic coefficients (rgb in xyz) of the sky's luminance per unit sun
// illuminance: 64 threads x 16 directions of a 1024-point Fibonacci sphere, each weighted 4 pi /
// 1024, summed in group memory. Basis: the real SH bands 0..2 (0.282095, 0.488603 y/z/x,
// 1.092548 xy/yz/xz, 0.315392 (3z^2 - 1), 0.546274 (x^2 - y^2)) with y up.
#define SKY_VIEW_TEXTURE sky_view_lut
#define SKY_SAMPLER clamp_sampler
Texture2D<float4> sky_view_lut : register(t0, space2);
SamplerState clamp_sampler : register(s1, space2);
#include "sky_lookup.hlsli"

RWStructuredBuffer<float4> _Sh : register(u0, space1);

groupshared float3 shared_sh[64][9];

[numthreads(64, 1, 1)]
void main(uint3 thread : SV_GroupThreadID) {
    uint k = thread.x;
    float3 acc[9];
    for (uint c = 0; c < 9; ++c) acc[c] = float3(0.0, 0.0, 0.0);
    const float n = 1024.0;
    for (uint s = 0; s < 16; ++s) {
        float i = (float)(k * 16 + s) + 0.5;
        float y = 1.0 - 2.0 * i / n;
        float rr = sqrt(max(1.0 - y * y, 0.0));
        float phi = i * 2.39996323;
        float3 d = float3(rr * cos(phi), y, rr * sin(phi));
        float3 L = sky_lookup(d) * (4.0 * SKY_PI / n);
        acc[0] += L * 0.282095;
        acc[1] += L * 0.488603 * d.y;
        acc[2] += L * 0.488603 * d.z;
        acc[3] += L * 0.488603 * d.x;
        acc[4] += L * 1.092548 * d.x * d.y;
        acc[5] += L * 1.092548 * d.y * d.z;
        acc[6] += L * 0.315392 * (3.0 * d.z * d.z - 1.0);
        acc[7] += L * 1.092548 * d.x * d.z;
        acc[8] += L * 0.546274 * (d.x * d.x - d.y * d.y);
    }
    for (uint c = 0; c < 9; ++c) shared_sh[k][c] = acc[c];
    GroupMemoryBarrierWithGroupSync();
    for (uint s = 32; s > 0; s >>= 1) {
        if (k < s)
            for (uint c = 0; c < 9; ++c) shared_sh[k][c] += shared_sh[k + s][c];
        GroupMemoryBarrierWithGroupSync();
    }
    if (k < 9) _Sh[k] = float4(shared_sh[0][k], 0.0);
}
