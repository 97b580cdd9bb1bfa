// Gizmo wire edges: each instance is one 12-byte segment {draw record, vertex, vertex} widened
// on screen to line_width pixels.
#include "gizmos_mesh.hlsli"
#include "gizmos_segment.hlsli"

cbuffer _WireParams : register(b0, space0) {
    float4 view_proj[4];  // columns
    float2 screen_size;
    float line_width;
    float _pad0;
};
cbuffer _WireBase : register(b1, space0) {
    uint base_segment;
    uint _base_pad0;
    uint _base_pad1;
    uint _base_pad2;
};
struct GizmoWireSegment {
    uint record;
    uint a;
    uint b;
};
StructuredBuffer<GizmoWireSegment> qv_segments : register(t2, space1);

GizmoColorVertex main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    GizmoWireSegment s = qv_segments[base_segment + instance];
    GizmoDraw d = _DrawData[s.record];
    float3 pa, pb, n;
    gizmo_mesh_vertex(d, s.a, pa, n);
    gizmo_mesh_vertex(d, s.b, pb, n);
    GizmoColorVertex o;
    float4 a = gizmo_project(view_proj, gizmo_place(d, pa));
    float4 b = gizmo_project(view_proj, gizmo_place(d, pb));
    o.position = gizmo_segment_corner(a, b, vertex, line_width, false, screen_size);
    o.color = d.color;
    return o;
}
