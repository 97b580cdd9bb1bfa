// Terrain chunk material, G-buffer variant, fragment stage (per-binding form): colour, velocity,
// normal and smoothness (gbuffer_out.hlsli).
#define TERRAIN_GBUFFER
#include "terrain_blend.ps.hlsl"
