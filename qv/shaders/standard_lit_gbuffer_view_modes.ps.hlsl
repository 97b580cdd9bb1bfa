// Standard lit material, G-buffer view-mode variant, fragment stage (standard_view_modes.hlsli).
#include "standard_gbuffer.hlsli"
#include "standard_view_modes.hlsli"
#include "standard_emission.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

GbufferOut main(GbufferIn i) {
    i = standard_gbuffer_facing(i);
    float4 texel = albedo.Sample(linear_sampler, i.uv) * i.vertex_color;
    GbufferOut o = standard_gbuffer(i, texel, standard_emission(i.material_offset, i.uv, i.uv1, linear_sampler));
    standard_gbuffer_recolor(o, standard_view_mode(o.color, i.world_normal, i.material_offset, texel));
    return o;
}
