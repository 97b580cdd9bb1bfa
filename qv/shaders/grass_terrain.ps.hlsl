// Grass mesh kinds, fragment stage with the bindless texture table (albedo index at word 14).
#include "grass_terrain.hlsli"

Texture2D _Textures[512] : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

GRASS_TERRAIN_MAIN {
    float4 albedo = _Textures[asuint(_MaterialData[i.material_offset + 14])].Sample(linear_sampler, i.uv);
    return GRASS_TERRAIN_RESULT(i, albedo);
}
