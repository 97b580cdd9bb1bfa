// Distance in tiles (Chebyshev, at most d + 1) to the nearest tile that needs blur (its dilated
// largest |CoC| above 0.5 pixel): the horizontal pass reads the dilated tiles, the vertical one
// the horizontal distances.
#include "dof_tile_block.hlsli"

RWTexture2D<float> out_tex : register(u0, space0);
Texture2D<float2> dist_in : register(t1, space2);
SamplerState point_sampler : register(s2, space2);

float across(int2 t, int i) {
    float2 v = dist_in.SampleLevel(point_sampler, (float2(t) + 0.5) / float2(tiles_x, tiles_y), 0.0);
    if (axis != 0u) return max(float(abs(i)), v.x);
    return max(-v.x, v.y) > 0.5 ? float(abs(i)) : float(radius + 1u);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= tiles_x || id.y >= tiles_y) return;
    float best = float(radius + 1u);
    for (int i = -int(radius); i <= int(radius); ++i) {
        int2 t = int2(id.xy) + dof_axis_step() * i;
        if (any(t < 0) || any(t >= int2(tiles_x, tiles_y))) continue;
        best = min(best, across(t, i));
    }
    out_tex[id.xy] = best;
}
