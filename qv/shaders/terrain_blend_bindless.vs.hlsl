// Terrain chunk material, vertex stage (bindless form: the heightmap from the texture table).
#include "terrain_common.hlsli"
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
#define TERRAIN_WORDS _MaterialDataFS
#include "terrain_heightmap_table.hlsli"
#include "terrain_blend_vertex.hlsli"
