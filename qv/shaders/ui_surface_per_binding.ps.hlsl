// World-space UI surface, fragment stage with the canvas bound at t0 (no bindless tables).
#define UI_SURFACE_FRAGMENT
#define UI_SURFACE_PER_BINDING
#include "ui_surface.hlsli"

float4 main(SurfaceVsOut i) : SV_Target0 { return ui_surface_color(i); }
