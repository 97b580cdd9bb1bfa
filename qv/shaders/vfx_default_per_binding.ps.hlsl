// The effects world's table material, fragment stage with its albedo at a fixed binding.
#include "vfx_shade.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 color : TEXCOORD1, float t : TEXCOORD2,
            float3 world : TEXCOORD3, float fade : TEXCOORD4, nointerpolation uint row : TEXCOORD5) : SV_Target0 {
    return vfx_shade(row, uv, color, t, world, fade, albedo.Sample(linear_sampler, uv));
}
