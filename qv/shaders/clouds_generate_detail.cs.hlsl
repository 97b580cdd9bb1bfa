// Detail volume (32^3, tiles in all three axes): r, g, b Worley fbms of periods 2, 4 and 8 that
// erode the edges of the shape; a 1.
#include "clouds_generate.hlsli"

RWTexture3D<float4> detail : register(u0, space0);

[numthreads(4, 4, 4)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id >= size)) return;
    float3 p = (id + 0.5) / size;
    detail[id] = float4(worley3_fbm(p, 2, 401u), worley3_fbm(p, 4, 501u), worley3_fbm(p, 8, 601u), 1.0);
}
