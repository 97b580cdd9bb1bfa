// An infinite gizmo grid: one full-screen triangle; the pixel stage finds the plane.
#include "gizmos_grid_common.hlsli"

struct VsOut {
    float4 position : SV_Position;
    float2 ndc : TEXCOORD0;
};

VsOut main(uint vertex : SV_VertexID) {
    float2 p = float2((vertex == 1) ? 3.0 : -1.0, (vertex == 2) ? 3.0 : -1.0);
    VsOut o;
    o.position = float4(p, 0.0, 1.0);
    o.ndc = p;
    return o;
}
