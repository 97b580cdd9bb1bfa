// View-mode pass, fragment stage: the edge colour.
#define VIEW_FRAGMENT
#include "view_modes.hlsli"

float4 main(ViewVsOut i) : SV_Target0 {
    view_alpha_test(i);
    return float4(0.85, 0.9, 0.95, 1.0);
}
