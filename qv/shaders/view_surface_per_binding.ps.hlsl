// View-mode pass, fragment stage: the world normal or the level of detail (scene word 83). Per-binding form (albedo at t0).
#define VIEW_FRAGMENT
#define VIEW_NORMAL
#define GEOMETRY_PER_BINDING
#include "view_modes.hlsli"

float4 main(ViewVsOut i) : SV_Target0 {
    view_alpha_test(i);
    return view_surface_color(i);
}
