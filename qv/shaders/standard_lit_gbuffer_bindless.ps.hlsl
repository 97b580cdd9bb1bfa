// Standard lit material, G-buffer variant, bindless form: the albedo texture is entry
// `albedo index` (material word 10) of the texture table.
#define QV_BINDLESS 1  // the texture tables come from qv_ambient_read.hlsli
#define QV_SHADOW_FROM_TABLE
#include "standard_gbuffer.hlsli"
#include "standard_emission.hlsli"
#include "qv_shadow_sample_table.hlsli"

SamplerState linear_sampler : register(s0, space2);

GbufferOut main(GbufferIn i) {
    i = standard_gbuffer_facing(i);
    uint index = asuint(_MaterialDataFS[i.material_offset + 10]);
    return standard_gbuffer(i, _Textures[index].Sample(linear_sampler, i.uv) * i.vertex_color,
                            standard_emission(i.material_offset, i.uv, i.uv1, linear_sampler));
}
