// Grass blades, scatter: one group row per visible tile of the field, 256 blade slots of the tile
// per group. A tile of P blades has c x c cells (c = tile size / lattice size, at least 1) of
// P / c^2 blades each; every blade stands at a point of its cell jittered by the hash of (tile,
// cell, blade), on the heightmap's ground, and survives the density map's value at that point.
// Kept blades are appended to out_instances; draw_args[1] counts them.
#include "grass_common.hlsli"

cbuffer _Params : register(b0, space0) {
    float2 params_camera_xz;
    float2 params_height_world_origin;
    float2 params_height_world_size;
    float2 params_density_world_origin;
    float2 params_density_world_size;
    float params_height_scale;
    float params_height_base;
    uint params_density_channel;
    float params_lattice_size;
    float params_lod0_blades_per_cell;
    float params_blade_height_min;
    float params_blade_height_max;
    float params_blade_width_min;
    float params_blade_width_max;
    float params_blade_bend_min;
    float params_blade_bend_max;
    uint params_tile_count;
    uint params_out_capacity;
    uint params_first_tile;  // the field's first record in tiles
};

struct GrassTile {
    float2 origin;
    uint blades;
    uint next_ring_blades_per_cell;
    float tile_size;
    float inner;
    float outer;
    uint zero;
};


StructuredBuffer<GrassTile> tiles : register(t0, space1);
RWStructuredBuffer<BladeInstance> out_instances : register(u1, space1);
RWStructuredBuffer<uint> draw_args : register(u2, space1);
Texture2D<float4> density : register(t0, space2);
SamplerState density_sampler : register(s1, space2);
Texture2D<float> height : register(t2, space2);
SamplerState height_sampler : register(s3, space2);

[numthreads(256, 1, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    if (group.x >= params_tile_count) return;
    GrassTile tile = tiles[params_first_tile + group.x];
    uint slot = group.y * 256 + local.x;
    if (slot >= tile.blades) return;
    uint c = max(1u, (uint)(tile.tile_size / params_lattice_size));
    uint per_cell = max(1u, tile.blades / (c * c));
    uint cell = slot / per_cell;
    uint item = slot % per_cell;
    int tx = (int)round(tile.origin.x / tile.tile_size);
    int tz = (int)round(tile.origin.y / tile.tile_size);
    uint seed = grass_seed(tx, tz, cell, item);
    float cell_size = tile.tile_size / (float)c;
    float2 p = tile.origin + (float2((float)(cell % c), (float)(cell / c)) +
                              float2(grass_rand(seed, 0), grass_rand(seed, 1))) * cell_size;

    if (grass_rand(seed, 2) >= grass_density(density, density_sampler, p, params_density_world_origin,
                                             params_density_world_size, params_density_channel))
        return;
    float w, h;
    height.GetDimensions(w, h);
    float ground = height.SampleLevel(height_sampler,
                                      grass_map_uv(p, params_height_world_origin, params_height_world_size, float2(w, h)), 0);

    uint at;
    InterlockedAdd(draw_args[1], 1u, at);
    if (at >= params_out_capacity) return;
    BladeInstance b;
    b.x = p.x;
    b.y = params_height_base + ground * params_height_scale;
    b.z = p.y;
    b.facing = grass_rand(seed, 3) * 6.2831853;
    float bh = lerp(params_blade_height_min, params_blade_height_max, grass_rand(seed, 4));
    float bw = lerp(params_blade_width_min, params_blade_width_max, grass_rand(seed, 5));
    float bend = lerp(params_blade_bend_min, params_blade_bend_max, grass_rand(seed, 6));
    b.height_width = f32tof16(bh) | (f32tof16(bw) << 16);
    b.bend_phase = f32tof16(bend) | (f32tof16(grass_rand(seed, 7) * 6.2831853) << 16);
    out_instances[at] = b;
}
