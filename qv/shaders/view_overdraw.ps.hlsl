// View-mode pass, fragment stage: one covering fragment, added up by the blend.
#define VIEW_FRAGMENT
#include "view_modes.hlsli"

float4 main(ViewVsOut i) : SV_Target0 {
    view_alpha_test(i);
    return float4(1.0, 0.0, 0.0, 0.0);
}
