// Terrain chunk material, temporal-upscaler variant, fragment stage (per-binding form): the
// G-buffer form over the upscaler's six targets (gbuffer_out.hlsli).
#define STANDARD_TAAU
#include "terrain_blend_gbuffer.ps.hlsl"
