// The shadow read for fragment stages with the texture table: included after _Textures, in a
// stage that defined QV_SHADOW_FROM_TABLE before standard_lighting.hlsli.
#include "qv_shadow_sample.hlsli"
