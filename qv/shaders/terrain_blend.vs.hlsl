// Terrain chunk material, vertex stage (per-binding form: the heightmap at t0).
#include "terrain_common.hlsli"
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
#define TERRAIN_WORDS _MaterialDataFS
#include "terrain_heightmap_bound.hlsli"
#include "terrain_blend_vertex.hlsli"
