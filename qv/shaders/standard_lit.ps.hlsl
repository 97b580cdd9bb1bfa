// Standard lit material, fragment stage: metallic-roughness, physically based.
//
// Material data (32-bit words from the instance's material offset):
//   0..3 base colour (linear rgba), 4 metallic, 5 smoothness, 6..8 emissive (linear, pre-exposed),
//   9 alpha cutoff (0: off), 10 albedo texture index (bindless form; a u32), 11..19 the lighting
//   textures' indices, 20 emission map index (bindless form; a u32), 21 the emission map's uv set.
// base = base colour x albedo texel x vertex colour (white where the vertex has none); a back
// face (a material drawn on both sides) is lit with its normal turned toward the eye.
// emissive = emissive colour x emission map texel (on its uv set; white without a map).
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
#include "standard_emission.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0, float3 world_normal : TEXCOORD1,
            float2 uv : TEXCOORD2, nointerpolation uint material_offset : TEXCOORD3, float4 vertex_color : TEXCOORD6,
            float2 uv1 : TEXCOORD7, bool front_face : SV_IsFrontFace) : SV_Target0 {
    world_normal = standard_facing_normal(world_normal, front_face);
    return standard_shade(world_position, world_normal, material_offset, albedo.Sample(linear_sampler, uv) * vertex_color,
                          standard_emission(material_offset, uv, uv1, linear_sampler));
}
