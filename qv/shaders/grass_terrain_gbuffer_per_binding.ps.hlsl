// Grass mesh kinds, G-buffer variant, fragment stage with the albedo texture at a fixed register.
#define GRASS_GBUFFER
#include "grass_terrain_per_binding.ps.hlsl"
