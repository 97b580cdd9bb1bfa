// Grass mesh kinds, fragment stage with the bindless texture table (albedo index at word 14).
#include "grass_terrain.hlsli"

Texture2D _Textures[512] : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(GrassTerrainVsOut i) : SV_Target0 {
    float4 albedo = _Textures[asuint(_MaterialData[i.material_offset + 14])].Sample(linear_sampler, i.uv);
    return grass_terrain_shade(i.material_offset, albedo, i.t, float3(0, 1, 0));
}
