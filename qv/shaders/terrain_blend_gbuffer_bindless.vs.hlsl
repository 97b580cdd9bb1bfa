// Terrain chunk material, vertex stage of the G-buffer and upscaler variants (bindless form): the
// plain stage with the clip positions for the velocity.
#define TERRAIN_GBUFFER
#include "terrain_blend_bindless.vs.hlsl"
