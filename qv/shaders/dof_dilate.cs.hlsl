// The tiles' CoC min and max dilated over +-r tiles along one axis.
#include "dof_tile_block.hlsli"

RWTexture2D<float2> out_tex : register(u0, space0);
Texture2D<float2> tiles_in : register(t1, space2);
Texture2D<float2> tiles_orig : register(t2, space2);
SamplerState point_sampler : register(s3, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= tiles_x || id.y >= tiles_y) return;
    float2 r = tiles_orig.SampleLevel(point_sampler, (float2(id.xy) + 0.5) / float2(tiles_x, tiles_y), 0.0);
    for (int i = -int(radius); i <= int(radius); ++i) {
        float2 v = tiles_in.Load(int3(dof_tile_clamp(int2(id.xy) + dof_axis_step() * i), 0));
        r = float2(min(r.x, v.x), max(r.y, v.y));
    }
    out_tex[id.xy] = r;
}
