// Standard lit material, fragment stage: metallic-roughness, physically based.
//
// Material data (32-bit words from the instance's material offset):
//   0..3 base colour (linear rgba), 4 metallic, 5 smoothness, 6..8 emissive (linear, pre-exposed),
//   9 alpha cutoff (0: off).
// With n the normal, v toward the eye, l toward the light, h = normalize(v + l):
//   roughness r = max(1 - smoothness, 0.045), a = r^2
//   F0 = lerp(0.04, base, metallic);  diffuse colour c = base * (1 - metallic)
//   D   = a^2 / (pi * ((n.h)^2 (a^2 - 1) + 1)^2)                          (GGX)
//   Vis = 0.5 / (n.l sqrt((n.v)^2 (1 - a^2) + a^2) + n.v sqrt((n.l)^2 (1 - a^2) + a^2))
//                                                            (Smith, height-correlated)
//   F   = F0 + (1 - F0) (1 - v.h)^5                                        (Schlick)
//   direct, per light of colour C and stored intensity I (intensity x exposure / pi):
//     (c + pi D Vis F) C I (n.l)      (that is (c / pi + D Vis F) times the irradiance)
//   ambient, of colour A and intensity K (x exposure), uniform over the sphere:
//     Fa = F0 + (max(1 - r, F0) - F0) (1 - n.v)^5
//     c (1 - Fa) A K + Fa A K
//   out = direct + ambient + emissive, alpha = base alpha.
// The ambient term never exceeds A K for colours up to 1 (a white furnace stays white).
#include "standard_common.hlsli"

StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
Texture2D albedo_texture : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

static const float PI = 3.14159265;

float3 fresnel_schlick(float3 f0, float cos_theta) {
    float k = 1.0 - saturate(cos_theta);
    float k2 = k * k;
    return f0 + (1.0 - f0) * (k2 * k2 * k);
}

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0, float3 world_normal : TEXCOORD1,
            float2 uv : TEXCOORD2, nointerpolation uint material_offset : TEXCOORD3) : SV_Target0 {
    uint m = material_offset;
    float4 base =
        float4(_MaterialDataFS[m + 0], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2], _MaterialDataFS[m + 3]);
    base *= albedo_texture.Sample(linear_sampler, uv);
    float metallic = saturate(_MaterialDataFS[m + 4]);
    float smoothness = saturate(_MaterialDataFS[m + 5]);
    float3 emissive = float3(_MaterialDataFS[m + 6], _MaterialDataFS[m + 7], _MaterialDataFS[m + 8]);
    float cutoff = _MaterialDataFS[m + 9];
    if (cutoff > 0.0 && base.a < cutoff) discard;

    float3 n = normalize(world_normal);
    float3 v = normalize(_SceneParams.camera_position - world_position);
    float nv = max(dot(n, v), 1e-4);
    float r = max(1.0 - smoothness, 0.045);
    float a = r * r;
    float a2 = a * a;
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), base.rgb, metallic);
    float3 c = base.rgb * (1.0 - metallic);

    float3 color = float3(0.0, 0.0, 0.0);
    uint count = min(_SceneParams.light_count, 4u);
    for (uint i = 0; i < count; ++i) {
        DirectionalLight light = _SceneParams.lights[i];
        float3 l = normalize(-light.direction);
        float nl = saturate(dot(n, l));
        if (nl <= 0.0) continue;
        float3 h = normalize(v + l);
        float nh = saturate(dot(n, h));
        float vh = saturate(dot(v, h));
        float d_den = nh * nh * (a2 - 1.0) + 1.0;
        float d = a2 / (PI * d_den * d_den);
        float vis = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
        float3 f = fresnel_schlick(f0, vh);
        color += (c + PI * d * vis * f) * light.color * light.intensity * nl;
    }
    float3 ambient = _SceneParams.ambient_color * _SceneParams.ambient_intensity;
    float3 fa = f0 + (max(float3(1.0 - r, 1.0 - r, 1.0 - r), f0) - f0) * pow(1.0 - nv, 5.0);
    color += c * (1.0 - fa) * ambient + fa * ambient;
    return float4(color + emissive, base.a);
}
