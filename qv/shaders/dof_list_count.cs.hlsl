// Per tile row: how many tiles are blurred and how many lie near a blurred one.
#include "dof_list_block.hlsli"

RWByteAddressBuffer rows : register(u0, space1);
Texture2D<float> dist : register(t0, space2);
SamplerState point_sampler : register(s1, space2);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= tiles_y) return;
    uint blurred = 0u, near = 0u;
    for (uint x = 0u; x < tiles_x; ++x) {
        float d = dist.SampleLevel(point_sampler, (float2(x, id.x) + 0.5) / float2(tiles_x, tiles_y), 0.0);
        if (d < float(blur_below)) ++blurred;
        if (d <= float(near_within)) ++near;
    }
    rows.Store2(id.x * 8u, uint2(blurred, near));
}
