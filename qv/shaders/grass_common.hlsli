// Grass: the instance records, the integer hash that places blades and mesh instances in their tile cells, and the
// ground height and density reads shared by the two scatter passes.
#ifndef GRASS_COMMON_HLSLI
#define GRASS_COMMON_HLSLI

// The scatter passes' output records, as the draw shaders read them.
// Blade (24 bytes): root position, facing angle, height and width as halves, bend and sway phase as halves.
struct BladeInstance {
    float x, y, z;  // root position (three floats: the records are 24 bytes, not 32)
    float facing;
    uint height_width;
    uint bend_phase;
};
// Mesh instance (16 bytes): position, then the facing angle and the scale as halves.
struct MeshInstance {
    float3 position;
    uint facing_scale;
};

uint grass_mix(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// The seed of one item of a tile: the tile's whole-tile coordinates, its cell and the item's
// number inside the cell. The same tile gives the same items wherever its ring has moved.
uint grass_seed(int tile_x, int tile_z, uint cell, uint item) {
    uint h = grass_mix(asuint(tile_x) * 0x9e3779b1u);
    h = grass_mix(h ^ (asuint(tile_z) * 0x85ebca77u));
    h = grass_mix(h ^ (cell * 0xc2b2ae3du));
    return grass_mix(h ^ item);
}

// The n-th uniform number in [0, 1) drawn from a seed.
float grass_rand(uint seed, uint n) { return (float)(grass_mix(seed + n * 0x68e31da4u) >> 8) * (1.0 / 16777216.0); }

// Bilinear read of a single-channel map over a world rectangle, clamped to its edge texels.
float2 grass_map_uv(float2 p, float2 origin, float2 size, float2 dims) {
    float2 uv = (p - origin) / max(size, float2(1e-6, 1e-6));
    float2 half_texel = 0.5 / dims;
    return clamp(uv, half_texel, 1.0 - half_texel);
}

// The density map's value at p: the chosen channel over the map's world rectangle; 1 without a map
// (a rectangle of no size).
float grass_density(Texture2D<float4> map, SamplerState s, float2 p, float2 origin, float2 size, uint channel) {
    if (!(size.x > 0.0 && size.y > 0.0)) return 1.0;
    float4 d = map.SampleLevel(s, (p - origin) / size, 0);
    return channel == 0 ? d.r : channel == 1 ? d.g : channel == 2 ? d.b : d.a;
}

#endif
