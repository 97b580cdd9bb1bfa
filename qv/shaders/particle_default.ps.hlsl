// The default particle material's fragment stage with the bindless texture table.
#include "particle_shade.hlsli"

Texture2D _Textures[512] : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 color : TEXCOORD1, float t : TEXCOORD2) : SV_Target0 {
    uint index = asuint(material[_Material.first + 5]);
    float4 albedo = index == 0xFFFFFFFFu ? float4(1, 1, 1, 1) : _Textures[index].Sample(linear_sampler, uv);
    return particle_shade(uv, color, t, albedo);
}
