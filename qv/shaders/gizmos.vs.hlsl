// Gizmo shapes: each instance is the draw record at the base instance plus the instance index;
// the index buffer's values are the record's mesh vertices.
#include "gizmos_mesh.hlsli"

cbuffer _GizmoScene : register(b0, space0) {
    float4 qv_scene_view_proj[4];  // columns
    float3 qv_scene_cam_pos;
    float _pad0;
};
struct GizmoBase {
    uint qv_base_instance;
};
[[vk::push_constant]] ConstantBuffer<GizmoBase> _qv_base_instance;

struct VsOut {
    float4 position : SV_Position;
    float3 world : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float4 color : COLOR0;
};

VsOut main(uint index : SV_VertexID, uint instance : SV_InstanceID) {
    GizmoDraw d = _DrawData[_qv_base_instance.qv_base_instance + instance];
    float3 p, n;
    gizmo_mesh_vertex(d, index, p, n);
    float3 world = gizmo_place(d, p);
    // Normals by the inverse transpose would keep them exact under non-uniform scale; the
    // headlight only needs their direction, which the per-axis scale divided out keeps.
    float3 sx = d.model[0].xyz, sy = d.model[1].xyz, sz = d.model[2].xyz;
    float3 wn = n.x * sx / max(dot(sx, sx), 1e-12) + n.y * sy / max(dot(sy, sy), 1e-12) + n.z * sz / max(dot(sz, sz), 1e-12);
    VsOut o;
    o.position = world.x * qv_scene_view_proj[0] + world.y * qv_scene_view_proj[1] + world.z * qv_scene_view_proj[2] +
                 qv_scene_view_proj[3];
    o.world = world;
    o.normal = wn;
    o.color = d.color;
    return o;
}
