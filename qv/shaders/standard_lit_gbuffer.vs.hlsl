// Standard lit material, G-buffer variant, vertex stage.
#define STANDARD_GBUFFER
#include "standard_lit.vs.hlsl"
