// Standard lit material, G-buffer view-mode variant, bindless form (standard_view_modes.hlsli).
#define QV_BINDLESS 1  // the texture tables come from qv_ambient_read.hlsli
#define QV_SHADOW_FROM_TABLE
#include "standard_gbuffer.hlsli"
#include "standard_view_modes.hlsli"
#include "standard_emission.hlsli"
#include "qv_shadow_sample_table.hlsli"

SamplerState linear_sampler : register(s0, space2);

GbufferOut main(GbufferIn i) {
    i = standard_gbuffer_facing(i);
    uint index = asuint(_MaterialDataFS[i.material_offset + 10]);
    float4 texel = _Textures[index].Sample(linear_sampler, i.uv) * i.vertex_color;
    GbufferOut o = standard_gbuffer(i, texel, standard_emission(i.material_offset, i.uv, i.uv1, linear_sampler));
    standard_gbuffer_recolor(o, standard_view_mode(o.color, i.world_normal, i.material_offset, texel));
    return o;
}
