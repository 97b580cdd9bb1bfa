// The water material, fragment stage with the detail texture bound at t0 (no bindless tables).
#define WATER_FRAGMENT
#define WATER_PER_BINDING
#include "water_material.hlsli"

float4 main(WaterVsOut i) : SV_Target0 { return water_shade(i); }
