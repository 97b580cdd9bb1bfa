// Gizmo lines and points: each instance is one 48-byte record drawn as a quad of 6 vertices,
// `width` pixels across (a point: a square of `width` pixels).
#include "gizmos_segment.hlsli"

cbuffer _LineParams : register(b0, space0) {
    float4 view_proj[4];  // columns
    float2 screen_size;
    float _pad0;
    float _pad1;
};
cbuffer _LineBase : register(b1, space0) {
    uint base_segment;
    uint _base_pad0;
    uint _base_pad1;
    uint _base_pad2;
};
struct GizmoLine {
    float3 a;
    float width;
    float3 b;
    uint kind;
    float4 color;
};
StructuredBuffer<GizmoLine> qv_lines : register(t0, space1);

GizmoColorVertex main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    GizmoLine s = qv_lines[base_segment + instance];
    GizmoColorVertex o;
    float4 a = gizmo_project(view_proj, s.a);
    float4 b = gizmo_project(view_proj, s.b);
    o.position = gizmo_segment_corner(a, b, vertex, s.width, s.kind == 1, screen_size);
    o.color = s.color;
    return o;
}
