// Gizmo triangles: each instance is one 64-byte record, its three corners projected.
#include "gizmos_segment.hlsli"

cbuffer _TriParams : register(b0, space0) {
    float4 view_proj[4];  // columns
};
cbuffer _TriBase : register(b1, space0) {
    uint base_triangle;
    uint _base_pad0;
    uint _base_pad1;
    uint _base_pad2;
};
struct GizmoTriangle {
    float3 a;
    uint _pad0;
    float3 b;
    uint _pad1;
    float3 c;
    uint _pad2;
    float4 color;
};
StructuredBuffer<GizmoTriangle> qv_tris : register(t0, space1);


GizmoColorVertex main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    GizmoTriangle t = qv_tris[base_triangle + instance];
    float3 p = vertex == 0 ? t.a : (vertex == 1 ? t.b : t.c);
    GizmoColorVertex o;
    o.position = gizmo_project(view_proj, p);
    o.color = t.color;
    return o;
}
