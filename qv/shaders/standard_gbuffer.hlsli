// The G-buffer variants' fragment outputs, beside the lit colour (attachment 0, R11G11B10F):
//   1 (RG16F) velocity: where the point was minus where it is, in uv per frame (uv from the
//     top left): (ndc_current - ndc_previous) * (0.5, -0.5), both unjittered (a still point has
//     none), as the final pass's speed blur and the temporal passes read it
//   2 (RGBA8) world normal * 0.5 + 0.5 and smoothness (material word 5)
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
    float4 normal : SV_Target2;
};

GbufferOut standard_gbuffer(GbufferIn i, float4 albedo) {
    GbufferOut o;
    o.color = standard_shade(i.world_position, i.world_normal, i.material_offset, albedo);
    float2 current = i.clip_current.xy / i.clip_current.w;
    float2 previous = i.clip_previous.xy / i.clip_previous.w;
    o.velocity = (current - previous) * float2(0.5, -0.5);
    o.normal = float4(normalize(i.world_normal) * 0.5 + 0.5, saturate(_MaterialDataFS[i.material_offset + 5]));
    return o;
}

#endif
