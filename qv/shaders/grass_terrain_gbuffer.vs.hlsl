// Grass mesh kinds, vertex stage of the G-buffer and upscaler variants (grass_terrain.hlsli).
#define GRASS_GBUFFER
#include "grass_terrain.vs.hlsl"
