// Shadow maps of alpha-tested standard materials, vertex stage (their own shadow pass): the
// one-pass form of standard_shadow_views.vs.hlsl without the draw's flags, which the pass's
// fragment stage does not read.
#define GEOMETRY_NO_FLAGS
#include "standard_shadow_views.vs.hlsl"
