// The terrain's grid patch, placed per node and lifted by the chunk's heightmap (vertex stages of
// the terrain depth, shadow and material pipelines).
//
// One patch of (grid_dim + 1)^2 vertices serves every node: _TerrainVertices[v] is the vertex's
// place in the patch (0..1 along the node's x and z). A node's record (48 bytes, index from the
// push constant) holds its corner (x, z), its size, the morph start s and the factors
// 1 / zone, end / zone, 1 / zone (zone = max(end - s, 0.001)), then the ladder of the levels above
// (the parent's morph end, the LOD ratio, the count). With d the distance from the eye to the
// vertex and g its grid coordinate (0..grid_dim):
//   k = clamp((d - s) / zone, 0, 1) = clamp(d / zone - (end / zone - 1), 0, 1)
//   g' = g - frac(g / 2) * 2 * k        (odd vertices slide onto the coarser grid's even ones)
// and once k is 1 the same again with the parent level's zone on the grid of twice the spacing.
// The height is the heightmap (R16 unorm, value / 65535) sampled bilinearly at the vertex's place
// in the chunk, u = (x - origin.x) / width (kept within the outer texels' centres), times
// height_scale, plus height_base.
#ifndef TERRAIN_COMMON_HLSLI
#define TERRAIN_COMMON_HLSLI

#include "scene_params.hlsli"

struct TerrainDraw {
    float2 origin;
    float2 size;
    float morph_start;
    float inv_zone;
    float end_over_zone;
    float inv_zone_again;
    float grid_dim;
    float parent_morph_end;  // the level above: its morph end; 0 without one
    float lod_ratio;         // each level's band is the ratio times the band below
    uint coarser_levels;     // levels above this one
};

// Vertex stages: the patch, the node records and the record index (fragment stages that include
// this for the placement and the normal define TERRAIN_FRAGMENT first).
#ifndef TERRAIN_FRAGMENT
StructuredBuffer<float2> _TerrainVertices : register(t1, space1);
StructuredBuffer<TerrainDraw> _TerrainDraws : register(t2, space1);

struct TerrainDrawConstants {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<TerrainDrawConstants> _DrawConstants;
#endif

// Words of the chunk material (the terrain_blend interface; words 0..14 are the standard lit
// material's).
#define TERRAIN_MAT_HEIGHTMAP 15u
#define TERRAIN_MAT_WORLD_SIZE 16u
#define TERRAIN_MAT_WORLD_ORIGIN 18u
#define TERRAIN_MAT_HEIGHT_BASE 20u
#define TERRAIN_MAT_HEIGHT_SCALE 21u
#define TERRAIN_MAT_TEXEL_SIZE 22u
#define TERRAIN_MAT_SPLATMAP_COUNT 23u
#define TERRAIN_MAT_LAYER_COUNT 24u
#define TERRAIN_MAT_UV_SCALES 28u
#define TERRAIN_MAT_SPLATMAPS 36u
#define TERRAIN_MAT_LAYERS 44u
#define TERRAIN_MAT_LAYER_NORMALS 52u
#define TERRAIN_MAT_LAYER_MASKS 60u

// The chunk's placement, read from its material words.
struct TerrainChunkPlace {
    float2 origin;
    float2 size;
    float base;
    float scale;
    float texel;
};

// Reads of the heightmap: the stage defines terrain_height01(uv) (0..1) before including the body.
#define TERRAIN_PLACE(words, m)                                                                     \
    {                                                                                               \
        float2(words[m + TERRAIN_MAT_WORLD_ORIGIN], words[m + TERRAIN_MAT_WORLD_ORIGIN + 1]),       \
        float2(words[m + TERRAIN_MAT_WORLD_SIZE], words[m + TERRAIN_MAT_WORLD_SIZE + 1]),           \
        words[m + TERRAIN_MAT_HEIGHT_BASE], words[m + TERRAIN_MAT_HEIGHT_SCALE],                    \
        words[m + TERRAIN_MAT_TEXEL_SIZE]                                                           \
    }

float2 terrain_chunk_uv(TerrainChunkPlace c, float2 xz) { return (xz - c.origin) / c.size; }

// The heightmap at a place of the chunk (0..1 across it), 0..1; defined by each stage for its
// binding form (the texture at t0, or the table entry of material word TERRAIN_MAT_HEIGHTMAP).
float terrain_height01(float2 uv, uint m);

// The read stays within the outer texels' centres: a linear read past them would blend in the
// chunk's opposite edge where the sampler repeats, and the heights there are the last samples'
// (the CPU's resampling clamps the same way).
float terrain_world_height(TerrainChunkPlace c, float2 xz, uint m) {
    float2 uv = clamp(terrain_chunk_uv(c, xz), 0.5 * c.texel, 1.0 - 0.5 * c.texel);
    return c.base + terrain_height01(uv, m) * c.scale;
}

#ifndef TERRAIN_FRAGMENT
// The world position of patch vertex `vertex_id` of node record `d`, morphed toward the coarser
// grid by the distance to `eye` when `morph` is set. A vertex that has fully reached its parent's
// grid morphs on with the parent level's zone toward the grandparent's grid, and so on up the
// ladder: the morph of a place then depends on the place and the levels alone, so where a finer
// node meets a coarser one (whose edge may itself be morphing) their edges are the same line.
// The grids are counted from the chunk's corner in this node's cells, where every coarser node's
// vertices lie on the multiples of its cell.
float3 terrain_vertex(TerrainDraw d, uint vertex_id, TerrainChunkPlace c, uint m, float3 eye, bool morph) {
    float2 g = round(_TerrainVertices[vertex_id] * d.grid_dim);
    float2 xz = d.origin + g / d.grid_dim * d.size;
    if (morph) {
        float2 base = round((d.origin - c.origin) / d.size * d.grid_dim);
        float2 at = base + g;
        float start = d.morph_start, inv_zone = d.inv_zone, end_over_zone = d.end_over_zone;
        float level_end = d.parent_morph_end;
        float band = d.parent_morph_end - d.end_over_zone / d.inv_zone;
        float span = 2.0;
        for (uint j = 0; j <= d.coarser_levels; ++j) {
            float3 p = float3(xz.x, terrain_world_height(c, xz, m), xz.y);
            float k = saturate(distance(eye, p) * inv_zone - (end_over_zone - 1.0));
            if (k <= 0.0) break;
            at -= frac(at / span) * span * k;
            xz = d.origin + (at - base) / d.grid_dim * d.size;
            if (k < 1.0) break;
            start += (level_end - start) * 0.66;
            float zone = max(level_end - start, 0.001);
            inv_zone = 1.0 / zone;
            end_over_zone = level_end / zone;
            band *= d.lod_ratio;
            level_end += band;
            span *= 2.0;
        }
    }
    return float3(xz.x, terrain_world_height(c, xz, m), xz.y);
}
#endif

// The surface normal at a place of the chunk by central differences one texel apart.
float3 terrain_normal(TerrainChunkPlace c, float2 xz, uint m) {
    float2 step = c.texel * c.size;
    float hl = terrain_world_height(c, xz - float2(step.x, 0.0), m);
    float hr = terrain_world_height(c, xz + float2(step.x, 0.0), m);
    float hd = terrain_world_height(c, xz - float2(0.0, step.y), m);
    float hu = terrain_world_height(c, xz + float2(0.0, step.y), m);
    return normalize(float3((hl - hr) * step.y, 2.0 * step.x * step.y, (hd - hu) * step.x));
}

#endif
