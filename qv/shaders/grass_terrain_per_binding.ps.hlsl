// Grass mesh kinds, fragment stage with the albedo texture at a fixed register.
#include "grass_terrain.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

GRASS_TERRAIN_MAIN {
    return GRASS_TERRAIN_RESULT(i, albedo.Sample(linear_sampler, i.uv));
}
