// Grass mesh kinds, temporal-upscaler variant, fragment stage with the bindless texture table:
// the G-buffer form over the upscaler's six targets (gbuffer_out.hlsli).
#define STANDARD_TAAU
#include "grass_terrain_gbuffer.ps.hlsl"
