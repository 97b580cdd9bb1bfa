// Shadow maps, fragment stage: depth only; alpha-tested casters discard below their cutoff.
#define GEOMETRY_FRAGMENT
#define GEOMETRY_PER_BINDING
#include "geometry_surface.hlsli"

void main(GeometryVsOut i) { geometry_alpha_test(i); }
