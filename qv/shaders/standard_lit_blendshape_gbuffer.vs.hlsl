// "standard_blendshape_gbuffer", G-buffer variant, vertex stage.
#define STANDARD_GBUFFER
#define GEOMETRY_BLENDSHAPES
#include "standard_lit_geometry.hlsli"
