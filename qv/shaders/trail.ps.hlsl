// Trail ribbons, fragment stage with the bindless texture table (albedo and albedo2 indices at
// material words 16 and 17).
#include "trail_shade.hlsli"

Texture2D _Textures[512] : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 color : TEXCOORD1,
            nointerpolation uint m : TEXCOORD2) : SV_Target0 {
    float4 t1 = trail_tex_mul_add(m, 5), t2 = trail_tex_mul_add(m, 9);
    float4 a = _Textures[asuint(_MaterialData[m + 16])].Sample(linear_sampler, uv * t1.xy + t1.zw);
    float4 b = _Textures[asuint(_MaterialData[m + 17])].Sample(linear_sampler, uv * t2.xy + t2.zw);
    return trail_shade(m, color, a, b);
}
