// Per tile row: each tile's word into the blurred or the copied list, and into the downsampled
// list when it lies near a blurred tile (dof_common.hlsli).
#include "dof_list_block.hlsli"

ByteAddressBuffer info : register(t2, space1);
ByteAddressBuffer rows : register(t3, space1);
RWByteAddressBuffer list : register(u0, space1);
Texture2D<float> dist : register(t0, space2);
SamplerState point_sampler : register(s1, space2);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= tiles_y) return;
    uint y = id.x;
    uint2 first = rows.Load2(y * 8u);
    uint blurred_all = info.Load(0u), all = info.Load(44u);
    uint blurred = first.x, near = first.y, copied = y * tiles_x - first.x;
    for (uint x = 0u; x < tiles_x; ++x) {
        float d = dist.SampleLevel(point_sampler, (float2(x, y) + 0.5) / float2(tiles_x, tiles_y), 0.0);
        uint word = x | (y << 16);
        if (d < float(blur_below)) list.Store(4u * blurred++, word);
        else list.Store(4u * (blurred_all + copied++), word);
        if (d <= float(near_within)) list.Store(4u * (all + near++), word);
    }
}
