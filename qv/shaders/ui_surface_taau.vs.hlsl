// World-space UI surface, temporal-upscaler variant, vertex stage.
#define UI_SURFACE_TAAU
#include "ui_surface.vs.hlsl"
