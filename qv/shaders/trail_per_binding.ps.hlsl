// Trail ribbons, fragment stage with both texture layers at fixed bindings.
#include "trail_shade.hlsli"

Texture2D albedo : register(t0, space2);
Texture2D albedo2 : register(t1, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 color : TEXCOORD1,
            nointerpolation uint m : TEXCOORD2) : SV_Target0 {
    float4 t1 = trail_tex_mul_add(m, 5), t2 = trail_tex_mul_add(m, 9);
    return trail_shade(m, color, albedo.Sample(linear_sampler, uv * t1.xy + t1.zw),
                       albedo2.Sample(linear_sampler, uv * t2.xy + t2.zw));
}
