// Grass mesh kinds, fragment stage with the albedo texture at a fixed register.
#include "grass_terrain.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(GrassTerrainVsOut i) : SV_Target0 {
    return grass_terrain_shade(i.material_offset, albedo.Sample(linear_sampler, i.uv), i.t, float3(0, 1, 0));
}
