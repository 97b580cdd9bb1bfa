// Grass blades, G-buffer variant, fragment stage (grass_blade.ps.hlsl).
#define GRASS_GBUFFER
#include "grass_blade.ps.hlsl"
