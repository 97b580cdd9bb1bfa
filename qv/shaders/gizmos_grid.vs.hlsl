// A finite gizmo grid: one quad over local X and Z in [-0.5, 0.5], placed by the model matrix.
#include "gizmos_grid_common.hlsli"

struct VsOut {
    float4 position : SV_Position;
    float3 world : TEXCOORD0;
};

VsOut main(uint vertex : SV_VertexID) {
    const float2 corners[6] = {float2(-0.5, -0.5), float2(0.5, -0.5), float2(0.5, 0.5),
                               float2(-0.5, -0.5), float2(0.5, 0.5), float2(-0.5, 0.5)};
    float2 q = corners[vertex];
    float3 world = (q.x * model[0] + q.y * model[2] + model[3]).xyz;
    VsOut o;
    o.position = grid_project(world);
    o.world = world;
    return o;
}
