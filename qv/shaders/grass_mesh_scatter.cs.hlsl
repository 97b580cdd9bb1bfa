// Grass mesh instances, scatter: one group per visible tile of the kind; the tile's N instances
// are spread over N jittered points of the tile (hash of tile and instance), gathered towards
// clump centres (a grid of clump_scale cells: pull moves an instance towards its clump's centre,
// facing turns it towards the clump's angle, scale_var varies the scale per clump), set on the
// heightmap's ground, thinned by the density map and culled against the frustum with the kind's
// bound radius and margin. Kept instances are appended to out_instances; draw_args[1] counts them.
#include "grass_common.hlsli"

cbuffer _Params : register(b0, space0) {
    uint params_tile_count;
    float params_scale_min;
    float params_scale_max;
    uint params_density_channel;
    float2 params_density_world_origin;
    float2 params_density_world_size;
    uint params_out_capacity;
    float params_clump_scale;
    float params_clump_facing;
    float params_clump_pull;
    float params_clump_scale_var;
    uint params_cull;
    float2 params_height_world_origin;
    float2 params_height_world_size;
    float params_height_scale;
    float params_height_base;
    float params_bound_radius;
    float params_cull_margin;
    float params_pad0;
    float params_pad1;
    float4 params_planes[6];
};

struct MeshTile {
    float2 origin;
    float tile_size;
    float zero;
    uint count;
    uint unused0, unused1, unused2;
};


StructuredBuffer<MeshTile> tiles : register(t0, space1);
RWStructuredBuffer<MeshInstance> out_instances : register(u1, space1);
RWStructuredBuffer<uint> draw_args : register(u2, space1);
Texture2D<float4> density : register(t0, space2);
SamplerState density_sampler : register(s1, space2);
Texture2D<float> height : register(t2, space2);

[numthreads(64, 1, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    if (group.x >= params_tile_count) return;
    MeshTile tile = tiles[group.x];
    int tx = (int)round(tile.origin.x / tile.tile_size);
    int tz = (int)round(tile.origin.y / tile.tile_size);
    float w, h;
    height.GetDimensions(w, h);
    for (uint i = local.x; i < tile.count; i += 64) {
        uint seed = grass_seed(tx, tz, 0, i);
        float2 p = tile.origin + float2(grass_rand(seed, 0), grass_rand(seed, 1)) * tile.tile_size;
        float facing = grass_rand(seed, 3) * 6.2831853;
        float scale = lerp(params_scale_min, params_scale_max, grass_rand(seed, 4));
        if (params_clump_scale > 0.0) {
            int2 clump = (int2)floor(p / params_clump_scale);
            uint cs = grass_seed(clump.x, clump.y, 1, 0);
            float2 centre = (float2(clump) + float2(grass_rand(cs, 0), grass_rand(cs, 1))) * params_clump_scale;
            p = lerp(p, centre, saturate(params_clump_pull));
            facing = lerp(facing, grass_rand(cs, 2) * 6.2831853, saturate(params_clump_facing));
            scale *= 1.0 + (grass_rand(cs, 3) * 2.0 - 1.0) * params_clump_scale_var;
        }
        if (grass_rand(seed, 2) >= grass_density(density, density_sampler, p, params_density_world_origin,
                                                 params_density_world_size, params_density_channel))
            continue;
        float ground = height.SampleLevel(density_sampler,
                                          grass_map_uv(p, params_height_world_origin, params_height_world_size, float2(w, h)), 0);
        float3 pos = float3(p.x, params_height_base + ground * params_height_scale, p.y);
        if (params_cull != 0) {
            float r = params_bound_radius * scale + params_cull_margin;
            bool outside = false;
            for (uint k = 0; k < 6; ++k)
                outside = outside || dot(params_planes[k].xyz, pos) + params_planes[k].w < -r;
            if (outside) continue;
        }
        uint at;
        InterlockedAdd(draw_args[1], 1u, at);
        if (at >= params_out_capacity) continue;
        MeshInstance m;
        m.position = pos;
        m.facing_scale = f32tof16(facing) | (f32tof16(scale) << 16);
        out_instances[at] = m;
    }
}
