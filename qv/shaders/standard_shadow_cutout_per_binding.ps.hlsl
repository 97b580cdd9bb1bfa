// Shadow maps of alpha-tested standard materials, fragment stage (their own shadow pass): depth
// only, every fragment below the material's cutoff discarded; the albedo texture bound at t0.
#define GEOMETRY_FRAGMENT
#define GEOMETRY_NO_FLAGS
#define GEOMETRY_PER_BINDING
#include "geometry_surface.hlsli"

void main(GeometryVsOut i) { geometry_alpha_cut(i); }
