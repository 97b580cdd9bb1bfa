// Depth pre-pass with normals, fragment stage: the view-space normal as rgb = n * 0.5 + 0.5
// (alpha 1) into the RGBA8 normal target; alpha-tested draws discard below their cutoff.
#define GEOMETRY_FRAGMENT
#define GEOMETRY_NORMAL
#define GEOMETRY_PER_BINDING
#include "geometry_surface.hlsli"

float4 main(GeometryVsOut i) : SV_Target0 {
    geometry_alpha_test(i);
    return float4(normalize(i.view_normal) * 0.5 + 0.5, 1.0);
}
