#include "gizmos_grid_common.hlsli"

float4 main(float4 position : SV_Position, float3 world : TEXCOORD0) : SV_Target0 { return grid_shade(world); }
