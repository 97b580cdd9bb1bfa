// Turbulence map (128^2, tiles): rg a displacement direction and b its strength, each a 4-octave
// tileable Perlin fbm (base period 4). The twelve threads along z of a group evaluate one octave
// of one channel each (3 channels x 4 octaves); the first sums them in group memory and writes
// rgb = 0.5 + 0.5 x fbm, a 1.
#include "clouds_generate.hlsli"

RWTexture2D<float4> turbulence : register(u0, space0);

groupshared float octaves[4][4][12];

[numthreads(4, 4, 12)]
void main(uint3 id : SV_DispatchThreadID, uint3 local : SV_GroupThreadID) {
    uint channel = local.z / 4, octave = local.z % 4;
    float2 p = (id.xy + 0.5) / size;
    octaves[local.y][local.x][local.z] = perlin2(p, 4 << octave, 1101u + channel * 16u + octave) * exp2(-(float)octave);
    GroupMemoryBarrierWithGroupSync();
    if (local.z != 0 || any(id.xy >= size)) return;
    float3 sum = float3(0.0, 0.0, 0.0);
    for (uint k = 0; k < 12; ++k) sum[k / 4] += octaves[local.y][local.x][k];
    turbulence[id.xy] = float4(saturate(0.5 + 0.5 * sum / 1.875), 1.0);
}
