// View-mode pass, fragment stage: one covering fragment, added up by the blend. Per-binding form (albedo at t0).
#define VIEW_FRAGMENT
#define GEOMETRY_PER_BINDING
#include "view_modes.hlsli"

float4 main(ViewVsOut i) : SV_Target0 {
    view_alpha_test(i);
    return float4(1.0, 0.0, 0.0, 0.0);
}
