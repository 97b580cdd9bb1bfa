// The effects world's table material, fragment stage with the bindless texture table.
#include "vfx_shade.hlsli"

Texture2D _Textures[512] : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 color : TEXCOORD1, float t : TEXCOORD2,
            float3 world : TEXCOORD3, float fade : TEXCOORD4, nointerpolation uint row : TEXCOORD5) : SV_Target0 {
    uint index = asuint(material[_Material.first]);
    float4 albedo = index == 0xFFFFFFFFu ? float4(1, 1, 1, 1) : _Textures[index].Sample(linear_sampler, uv);
    return vfx_shade(row, uv, color, t, world, fade, albedo);
}
