// The default particle material's fragment stage with its albedo at a fixed binding.
#include "particle_shade.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 color : TEXCOORD1, float t : TEXCOORD2) : SV_Target0 {
    return particle_shade(uv, color, t, albedo.Sample(linear_sampler, uv));
}
