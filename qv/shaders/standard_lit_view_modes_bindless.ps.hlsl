// Standard lit material, view-mode variant, bindless form (standard_view_modes.hlsli): the albedo
// texture is entry `albedo index` (material word 10) of the texture table.
#define QV_BINDLESS 1  // the texture tables come from qv_ambient_read.hlsli
#define QV_SHADOW_FROM_TABLE
#include "standard_view_modes.hlsli"
#include "standard_emission.hlsli"
#include "qv_shadow_sample_table.hlsli"

SamplerState linear_sampler : register(s0, space2);

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0, float3 world_normal : TEXCOORD1,
            float2 uv : TEXCOORD2, nointerpolation uint material_offset : TEXCOORD3, float4 vertex_color : TEXCOORD6,
            float2 uv1 : TEXCOORD7, bool front_face : SV_IsFrontFace) : SV_Target0 {
    world_normal = standard_facing_normal(world_normal, front_face);
    uint index = asuint(_MaterialDataFS[material_offset + 10]);
    float4 texel = _Textures[index].Sample(linear_sampler, uv) * vertex_color;
    float4 lit = standard_shade(world_position, world_normal, material_offset, texel,
                                standard_emission(material_offset, uv, uv1, linear_sampler));
    return standard_view_mode(lit, world_normal, material_offset, texel);
}
