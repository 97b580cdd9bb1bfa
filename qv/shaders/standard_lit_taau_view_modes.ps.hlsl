// Standard lit material, temporal-upscaler variant, view-mode form, fragment stage: the G-buffer
// form over the upscaler's six targets (standard_gbuffer.hlsli).
#define STANDARD_TAAU
#include "standard_lit_gbuffer_view_modes.ps.hlsl"
