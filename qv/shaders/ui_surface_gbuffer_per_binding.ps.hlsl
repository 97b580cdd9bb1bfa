// World-space UI surface, G-buffer variant, fragment stage with the canvas bound at t0.
#define UI_SURFACE_PER_BINDING
#include "ui_surface_gbuffer.ps.hlsl"
