// Standard lit material, G-buffer variant, fragment stage (standard_gbuffer.hlsli).
#include "standard_gbuffer.hlsli"
#include "standard_emission.hlsli"

Texture2D albedo : register(t0, space2);
SamplerState linear_sampler : register(s0, space2);

GbufferOut main(GbufferIn i) {
    i = standard_gbuffer_facing(i);
    return standard_gbuffer(i, albedo.Sample(linear_sampler, i.uv) * i.vertex_color,
                            standard_emission(i.material_offset, i.uv, i.uv1, linear_sampler));
}
