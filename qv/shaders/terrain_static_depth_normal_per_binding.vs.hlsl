// Terrain depth pre-pass with normals, vertex stage (per-binding form: the heightmap at t0).
#define TERRAIN_DEPTH_NORMAL
#include "terrain_common.hlsli"
StructuredBuffer<float> _MaterialData : register(t3, space1);
#define TERRAIN_WORDS _MaterialData
#include "terrain_heightmap_bound.hlsli"
#include "terrain_depth_vertex.hlsli"
