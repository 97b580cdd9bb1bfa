// "standard_skinned", vertex stage: pool vertices skinned by the bone palette.
#include "standard_lit_geometry.hlsli"
