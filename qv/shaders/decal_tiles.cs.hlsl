// Decal binning, pass 1: one 8 x 8 group per 32-pixel screen tile. Writes the tile's depth range
// (tile_meta: x = least, y = greatest depth as stored by the depth pre-pass, z = 1 when the range
// came from depth; without depth or without pixels the range is everything) and clears the
// tile's mask words and debug counter for decal_scatter.
cbuffer _DecalTilesParams : register(b0, space0) {
    uint tiles_x;
    uint tiles_y;
    uint words_alloc;
    uint render_w;
    uint render_h;
    float near_plane;
    float far_plane;
    uint has_depth;
};
Texture2D<float> depth : register(t0, space2);
SamplerState depth_sampler : register(s1, space2);
RWStructuredBuffer<uint4> tile_meta : register(u2, space1);
RWStructuredBuffer<uint> _DecalBitmask : register(u3, space1);
RWStructuredBuffer<uint> tile_debug : register(u4, space1);

static const uint TILE = 32;
static const float RANGE_ALL = 1e30;

groupshared uint gs_min;
groupshared uint gs_max;

// Depth values are compared as their bit patterns, which order like the values for d >= 0.
[numthreads(8, 8, 1)]
void main(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID, uint index : SV_GroupIndex) {
    if (index == 0) {
        gs_min = 0x7F7FFFFFu;
        gs_max = 0u;
    }
    GroupMemoryBarrierWithGroupSync();
    uint tile = group.y * tiles_x + group.x;
    if (has_depth != 0) {
        for (uint j = 0; j < 4; ++j)
            for (uint i = 0; i < 4; ++i) {
                uint2 px = group.xy * TILE + thread.xy * 4 + uint2(i, j);
                if (px.x >= render_w || px.y >= render_h) continue;
                float2 uv = (float2(px) + 0.5) / float2(render_w, render_h);
                float d = max(depth.SampleLevel(depth_sampler, uv, 0.0), 0.0);
                InterlockedMin(gs_min, asuint(d));
                InterlockedMax(gs_max, asuint(d));
            }
    }
    for (uint w = index; w < words_alloc; w += 64) _DecalBitmask[tile * words_alloc + w] = 0u;
    GroupMemoryBarrierWithGroupSync();
    if (index == 0) {
        bool measured = has_depth != 0 && gs_min <= gs_max;
        float lo = measured ? asfloat(gs_min) : -RANGE_ALL;
        float hi = measured ? asfloat(gs_max) : RANGE_ALL;
        tile_meta[tile] = uint4(asuint(lo), asuint(hi), measured ? 1u : 0u, 0u);
        tile_debug[tile] = 0u;
    }
}
