// "standard_blendshape_gbuffer", vertex stage: pool vertices displaced by their blendshape
// deltas, then skinned.
#define GEOMETRY_BLENDSHAPES
#include "standard_lit_geometry.hlsli"
