// Terrain chunk material, G-buffer variant, fragment stage (bindless form): colour, velocity,
// normal and smoothness (gbuffer_out.hlsli).
#define TERRAIN_GBUFFER
#include "terrain_blend_bindless.ps.hlsl"
