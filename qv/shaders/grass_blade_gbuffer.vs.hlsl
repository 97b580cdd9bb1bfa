// Grass blades, vertex stage of the G-buffer and upscaler variants (grass_blade.vs.hlsl).
#define GRASS_GBUFFER
#include "grass_blade.vs.hlsl"
