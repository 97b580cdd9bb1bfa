// Grass blades, temporal-upscaler variant, fragment stage: the G-buffer form over the upscaler's
// six targets (gbuffer_out.hlsli).
#define STANDARD_TAAU
#include "grass_blade_gbuffer.ps.hlsl"
