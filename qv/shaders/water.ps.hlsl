// The water material, fragment stage (bindless texture table; water_material.hlsli).
#define WATER_FRAGMENT
#include "water_material.hlsli"

float4 main(WaterVsOut i) : SV_Target0 { return water_shade(i); }
