// The gather span of each tile: the largest far and near CoC radii (pixels) over +-r tiles along
// one axis; the horizontal pass reads the tiles' min and max, the vertical one the spans.
#include "dof_tile_block.hlsli"

RWTexture2D<float2> out_tex : register(u0, space0);
Texture2D<float2> span_in : register(t1, space2);
Texture2D<float2> tiles_dilated : register(t2, space2);
SamplerState point_sampler : register(s3, space2);

float2 radii(float2 v) { return axis != 0u ? v : float2(max(-v.x, 0.0), max(v.y, 0.0)); }

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= tiles_x || id.y >= tiles_y) return;
    float2 own = tiles_dilated.SampleLevel(point_sampler, (float2(id.xy) + 0.5) / float2(tiles_x, tiles_y), 0.0);
    float2 r = float2(max(-own.x, 0.0), max(own.y, 0.0));
    for (int i = -int(radius); i <= int(radius); ++i)
        r = max(r, radii(span_in.Load(int3(dof_tile_clamp(int2(id.xy) + dof_axis_step() * i), 0))));
    out_tex[id.xy] = r;
}
