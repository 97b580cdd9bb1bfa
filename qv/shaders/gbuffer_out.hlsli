// The fragment outputs of the G-buffer and temporal-upscaler variants, shared by every material
// drawn in those modes. Beside the lit colour (attachment 0, R11G11B10F):
//   1 (RG16F) velocity: where the point was minus where it is, in uv per frame (uv from the
//     top left): (ndc_current - ndc_previous) * (0.5, -0.5), both unjittered (a still point has
//     none), as the final pass's speed blur and the temporal passes read it
//   2 (RGBA8) world normal * 0.5 + 0.5 and smoothness
// With STANDARD_TAAU (the temporal upscaler's variants) the targets are the upscaler's six:
//   0 the lit colour, 1 the velocity as above,
//   3 (R32F) linear depth: the point's distance from the camera (0 where nothing was drawn),
//   5 (R11G11B10F) the lit colour again: the opaque colour before the transparent draws;
//   2 (RG8) and 4 (R8, the reactive mask transparent draws add to) keep what the pass cleared.
#ifndef GBUFFER_OUT_HLSLI
#define GBUFFER_OUT_HLSLI
#include "scene_params.hlsli"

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

// Everything but the colour: the velocity from the point's unjittered clip positions this frame
// and the last, then its normal and smoothness (G-buffer) or its distance from the camera
// (upscaler).
void gbuffer_write_surface(inout GbufferOut o, float3 world_position, float3 world_normal, float smoothness,
                           float4 clip_current, float4 clip_previous) {
    float2 current = clip_current.xy / clip_current.w;
    float2 previous = clip_previous.xy / clip_previous.w;
    o.velocity = (current - previous) * float2(0.5, -0.5);
#ifdef STANDARD_TAAU
    o.linear_depth = length(world_position - _SceneParams.camera_position);
#else
    o.normal = float4(normalize(world_normal) * 0.5 + 0.5, saturate(smoothness));
#endif
}

#endif
