// Grass mesh kinds, temporal-upscaler variant, fragment stage with the albedo texture at a fixed
// register: the G-buffer form over the upscaler's six targets (gbuffer_out.hlsli).
#define STANDARD_TAAU
#include "grass_terrain_gbuffer_per_binding.ps.hlsl"
