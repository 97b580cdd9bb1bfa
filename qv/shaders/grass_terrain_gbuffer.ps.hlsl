// Grass mesh kinds, G-buffer variant, fragment stage with the bindless texture table.
#define GRASS_GBUFFER
#include "grass_terrain.ps.hlsl"
