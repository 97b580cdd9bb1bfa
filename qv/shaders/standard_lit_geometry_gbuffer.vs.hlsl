// "standard_skinned", G-buffer variant, vertex stage.
#define STANDARD_GBUFFER
#include "standard_lit_geometry.hlsli"
