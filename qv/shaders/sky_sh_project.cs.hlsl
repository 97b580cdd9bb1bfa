// Nine spherical-harmonic coefficients (rgb in xyz) of the sky's luminance per unit sun
// illuminance: 64 threads x 16 directions of a 1024-point Fibonacci sphere, each weighted 4 pi /
// 1024, summed in group memory (sh9.hlsli gives the basis).
#define SKY_VIEW_TEXTURE sky_view_lut
#define SKY_SAMPLER clamp_sampler
Texture2D<float4> sky_view_lut : register(t0, space2);
SamplerState clamp_sampler : register(s1, space2);
#include "sky_lookup.hlsli"

RWStructuredBuffer<float4> _Sh : register(u0, space1);

#include "sh9_group.hlsli"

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
        float b[9];
        sh9_basis(d, b);
        for (uint c = 0; c < 9; ++c) acc[c] += L * b[c];
    }
    sh9_group_sum(k, acc);
    if (k < 9) _Sh[k] = float4(sh9_shared[0][k], 0.0);
}
