// Grass blades, vertex stage of the upscaler variants: the G-buffer form with the world place for
// the linear depth (grass_blade.vs.hlsl).
#define STANDARD_TAAU
#include "grass_blade_gbuffer.vs.hlsl"
