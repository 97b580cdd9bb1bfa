// Gizmo lines and points: each instance is one 48-byte record drawn as a quad of 6 vertices. A
// segment is widened across its screen direction to `width` pixels (and lengthened by half the
// width at each end so that joints close); a point becomes a square of `width` pixels. An end
// behind the camera is first moved along the segment to just in front of it.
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

struct VsOut {
    float4 position : SV_Position;
    float4 color : COLOR0;
};

float4 project(float3 p) { return p.x * view_proj[0] + p.y * view_proj[1] + p.z * view_proj[2] + view_proj[3]; }

VsOut main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    GizmoLine s = qv_lines[base_segment + instance];
    float4 ca = project(s.a);
    float4 cb = project(s.b);
    const float near_w = 1e-4;
    if (ca.w < near_w && cb.w >= near_w) ca = lerp(ca, cb, (near_w - ca.w) / (cb.w - ca.w));
    if (cb.w < near_w && ca.w >= near_w) cb = lerp(cb, ca, (near_w - cb.w) / (ca.w - cb.w));
    // Corner of the quad: x along the segment (0 = a, 1 = b), y across it (-1 or +1).
    const float2 corners[6] = {float2(0, -1), float2(1, -1), float2(1, 1), float2(0, -1), float2(1, 1), float2(0, 1)};
    float2 corner = corners[vertex];
    float2 pa = ca.xy / ca.w * 0.5 * screen_size;
    float2 pb = cb.xy / cb.w * 0.5 * screen_size;
    float half_width = 0.5 * s.width;
    float4 clip = corner.x < 0.5 ? ca : cb;
    float2 offset;
    if (s.kind == 1) {
        offset = float2(corner.x * 2.0 - 1.0, corner.y) * half_width;
    } else {
        float2 d = pb - pa;
        float len = length(d);
        float2 dir = len > 1e-6 ? d / len : float2(1, 0);
        float2 across = float2(-dir.y, dir.x);
        offset = across * corner.y * half_width + dir * (corner.x * 2.0 - 1.0) * half_width;
    }
    VsOut o;
    o.position = float4(clip.xy + offset / (0.5 * screen_size) * clip.w, clip.z, clip.w);
    if (ca.w < near_w && cb.w < near_w) o.position = float4(0, 0, -1, 1);  // wholly behind: clipped
    o.color = s.color;
    return o;
}
