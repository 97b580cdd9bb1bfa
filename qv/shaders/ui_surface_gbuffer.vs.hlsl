// World-space UI surface, G-buffer variant, vertex stage.
#define UI_SURFACE_GBUFFER
#include "ui_surface.vs.hlsl"
