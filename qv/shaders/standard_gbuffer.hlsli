// The G-buffer variants' fragment outputs, beside the lit colour (attachment 0, R11G11B10F):
//   1 (RG16F) velocity: where the point was minus where it is, in uv per frame (uv from the
//     top left): (ndc_current - ndc_previous) * (0.5, -0.5), both unjittered (a still point has
//     none), as the final pass's speed blur and the temporal passes read it
//   2 (RGBA8) world normal * 0.5 + 0.5 and smoothness (material word 5)
// With STANDARD_TAAU (the temporal upscaler's variants) the targets are the upscaler's six:
//   0 the lit colour, 1 the velocity as above,
//   3 (R32F) linear depth: the point's distance from the camera (0 where nothing was drawn),
//   5 (R11G11B10F) the lit colour again: the opaque colour before the transparent draws;
//   2 (RG8) and 4 (R8, the reactive mask transparent draws add to) keep what the pass cleared.
// The view-mode forms change the colour through standard_gbuffer_recolor.
#ifndef STANDARD_GBUFFER_HLSLI
#define STANDARD_GBUFFER_HLSLI
#include "standard_lighting.hlsli"

struct GbufferIn {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    float3 world_normal : TEXCOORD1;
    float2 uv : TEXCOORD2;
    nointerpolation uint material_offset : TEXCOORD3;
    float4 clip_current : TEXCOORD4;
    float4 clip_previous : TEXCOORD5;
};

struct GbufferOut {
    float4 color : SV_Target0;
    float2 velocity : SV_Target1;
#ifdef STANDARD_TAAU
    float linear_depth : SV_Target3;
    float4 opaque : SV_Target5;
#else
    float4 normal : SV_Target2;
#endif
};

void standard_gbuffer_recolor(inout GbufferOut o, float4 color) {
    o.color = color;
#ifdef STANDARD_TAAU
    o.opaque = color;
#endif
}

GbufferOut standard_gbuffer(GbufferIn i, float4 albedo) {
    GbufferOut o;
    standard_gbuffer_recolor(o, standard_shade(i.world_position, i.world_normal, i.material_offset, albedo));
    float2 current = i.clip_current.xy / i.clip_current.w;
    float2 previous = i.clip_previous.xy / i.clip_previous.w;
    o.velocity = (current - previous) * float2(0.5, -0.5);
#ifdef STANDARD_TAAU
    o.linear_depth = length(i.world_position - _SceneParams.camera_position);
#else
    o.normal = float4(normalize(i.world_normal) * 0.5 + 0.5, saturate(_MaterialDataFS[i.material_offset + 5]));
#endif
    return o;
}

#endif
