// Terrain chunk material, vertex stage of the G-buffer and upscaler variants (per-binding form):
// the plain stage with the clip positions for the velocity.
#define TERRAIN_GBUFFER
#include "terrain_blend.vs.hlsl"
