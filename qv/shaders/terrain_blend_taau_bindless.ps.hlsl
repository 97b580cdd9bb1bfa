// Terrain chunk material, temporal-upscaler variant, fragment stage (bindless form): the G-buffer
// form over the upscaler's six targets (gbuffer_out.hlsli).
#define STANDARD_TAAU
#include "terrain_blend_gbuffer_bindless.ps.hlsl"
