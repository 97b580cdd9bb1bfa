// Grass mesh kinds, vertex stage of the upscaler variants: the G-buffer form with the world place
// for the linear depth (grass_terrain.hlsli).
#define STANDARD_TAAU
#include "grass_terrain_gbuffer.vs.hlsl"
