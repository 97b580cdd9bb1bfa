// World-space UI surface, temporal-upscaler variant, fragment stage (bindless texture table).
#define UI_SURFACE_TAAU
#include "ui_surface_gbuffer.ps.hlsl"
