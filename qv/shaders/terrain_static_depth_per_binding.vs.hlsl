// Terrain depth pre-pass, vertex stage (per-binding form: the heightmap at t0).
#include "terrain_common.hlsli"
StructuredBuffer<float> _MaterialData : register(t3, space1);
#define TERRAIN_WORDS _MaterialData
#include "terrain_heightmap_bound.hlsli"
#include "terrain_depth_vertex.hlsli"
