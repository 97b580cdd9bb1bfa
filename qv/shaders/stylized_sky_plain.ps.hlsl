// The stylized sky without marched clouds or fog over it (stylized_sky_pass.hlsli), drawn while
// neither is on: it reads no texture.
#define STYLIZED_SKY_PLAIN 1
#include "stylized_sky_pass.hlsli"

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 { return stylized_sky_pass(ndc); }
