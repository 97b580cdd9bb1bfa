// The stylized sky, bindless form: the clouds are entry `color_idx` of the lighting block's clouds
// (word 47.x) of the texture table, the fog volume an entry of the 3D table (stylized_sky_pass.hlsli).
Texture2D<float4> _Textures[512] : register(t0, space2);
#define QV_BINDLESS 1
#define STYLIZED_SKY_CLOUDS_TEXTURE _Textures[asuint(_QvLighting.clouds[27].x)]
#include "stylized_sky_pass.hlsli"

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 { return stylized_sky_pass(ndc); }
