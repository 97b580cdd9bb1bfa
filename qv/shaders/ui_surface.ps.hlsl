// World-space UI surface, fragment stage (bindless texture table).
#define UI_SURFACE_FRAGMENT
#include "ui_surface.hlsli"

float4 main(SurfaceVsOut i) : SV_Target0 { return ui_surface_color(i); }
