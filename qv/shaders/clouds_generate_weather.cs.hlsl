// Weather map (512^2, tiles): r the coverage (a Perlin fbm of period 8 spread over [0, 1], broken
// up by a period-16 Worley fbm: 0 clear .. 1 overcast), g the cloud type (0 flat stratus .. 1 tall cumulus, a period-4 Perlin
// fbm), b a second coverage noise of period 16 for high layers, a 1.
#include "clouds_generate.hlsli"

RWTexture2D<float4> weather : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= size)) return;
    float2 p = (id.xy + 0.5) / size;
    float perlin = saturate(perlin2_fbm(p, 8, 5, 701u) * 1.6 + 0.5);
    float worley = worley2_fbm(p, 16, 801u);
    float coverage = saturate(perlin * (0.7 + 0.6 * worley) - 0.1);
    float type = saturate(perlin2_fbm(p, 4, 3, 901u) * 1.5 + 0.5);
    float high = saturate(perlin2_fbm(p, 16, 4, 1001u) * 1.6 + 0.5);
    weather[id.xy] = float4(coverage, type, high, 1.0);
}
