// The standard materials' G-buffer and temporal-upscaler variants: the lit colour and the
// targets of gbuffer_out.hlsli (smoothness from material word 5).
// The view-mode forms change the colour through standard_gbuffer_recolor.
#ifndef STANDARD_GBUFFER_HLSLI
#define STANDARD_GBUFFER_HLSLI
#include "gbuffer_out.hlsli"
#include "standard_lighting.hlsli"

struct GbufferIn {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    float3 world_normal : TEXCOORD1;
    float2 uv : TEXCOORD2;
    nointerpolation uint material_offset : TEXCOORD3;
    float4 clip_current : TEXCOORD4;
    float4 clip_previous : TEXCOORD5;
    float4 vertex_color : TEXCOORD6;
    float2 uv1 : TEXCOORD7;
    bool front_face : SV_IsFrontFace;
};

// A fragment as it is lit: its normal turned to the side seen.
GbufferIn standard_gbuffer_facing(GbufferIn i) {
    i.world_normal = standard_facing_normal(i.world_normal, i.front_face);
    return i;
}

// `i` as standard_gbuffer_facing gives it, `albedo` the sampled texture times the vertex colour,
// `emission` the emission map's texel (standard_emission.hlsli).
GbufferOut standard_gbuffer(GbufferIn i, float4 albedo, float3 emission) {
    GbufferOut o;
    standard_gbuffer_recolor(o, standard_shade(i.world_position, i.world_normal, i.material_offset, albedo, emission));
    gbuffer_write_surface(o, i.world_position, i.world_normal, _MaterialDataFS[i.material_offset + 5], i.clip_current,
                          i.clip_previous);
    return o;
}

#endif
