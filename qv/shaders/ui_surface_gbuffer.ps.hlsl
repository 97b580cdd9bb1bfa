// World-space UI surface, G-buffer variant, fragment stage (bindless texture table).
#define UI_SURFACE_FRAGMENT
#define UI_SURFACE_GBUFFER
#include "scene_params.hlsli"
#include "ui_surface.hlsli"

SurfaceGbufferOut main(SurfaceVsOut i) { return ui_surface_gbuffer(i); }
