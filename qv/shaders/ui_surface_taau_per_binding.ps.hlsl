// World-space UI surface, temporal-upscaler variant, fragment stage with the canvas bound at t0.
#define UI_SURFACE_TAAU
#define UI_SURFACE_PER_BINDING
#include "ui_surface_gbuffer.ps.hlsl"
