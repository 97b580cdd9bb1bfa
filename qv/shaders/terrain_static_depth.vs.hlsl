// Terrain depth pre-pass, vertex stage (bindless form: the heightmap from the texture table).
#include "terrain_common.hlsli"
StructuredBuffer<float> _MaterialData : register(t3, space1);
#define TERRAIN_WORDS _MaterialData
#include "terrain_heightmap_table.hlsli"
#include "terrain_depth_vertex.hlsli"
