// Shape volume (128^3, tiles in all three axes): r the Perlin-Worley base (a 7-octave Perlin fbm
// of period 4 remapped from [worley fbm - 1, 1] to [0, 1]), g, b, a Worley fbms of periods 4, 8
// and 16 for the erosion of the base.
#include "clouds_generate.hlsli"

RWTexture3D<float4> shape : register(u0, space0);

[numthreads(4, 4, 4)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id >= size)) return;
    float3 p = (id + 0.5) / size;
    float perlin = saturate(perlin3_fbm(p, 4, 7, 11u) * 0.5 + 0.5);
    float w0 = worley3_fbm(p, 4, 101u);
    float base = saturate(clouds_remap(perlin, w0 - 1.0, 1.0, 0.0, 1.0));
    shape[id] = float4(base, w0, worley3_fbm(p, 8, 201u), worley3_fbm(p, 16, 301u));
}
