// View-mode pass, fragment stage: the edge colour. Per-binding form (albedo at t0).
#define VIEW_FRAGMENT
#define GEOMETRY_PER_BINDING
#include "view_modes.hlsli"

float4 main(ViewVsOut i) : SV_Target0 {
    view_alpha_test(i);
    return float4(0.85, 0.9, 0.95, 1.0);
}
