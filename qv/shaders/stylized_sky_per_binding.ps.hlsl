// The stylized sky, per-binding form: the clouds are the material's "qv_clouds" texture
// and the fog volume its "qv_fog_volume" (stylized_sky_pass.hlsli).
#define QV_FOG_VOLUME_REGISTER t1
Texture2D<float4> qv_clouds : register(t0, space2);
#define STYLIZED_SKY_CLOUDS_TEXTURE qv_clouds
#include "stylized_sky_pass.hlsli"

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 { return stylized_sky_pass(ndc); }
