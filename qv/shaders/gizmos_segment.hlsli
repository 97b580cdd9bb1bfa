// What the gizmo line, triangle and wire stages pass on: a clip position and a linear colour.
struct GizmoColorVertex {
    float4 position : SV_Position;
    float4 color : COLOR0;
};

// A world point through view-projection columns.
float4 gizmo_project(float4 columns[4], float3 p) { return p.x * columns[0] + p.y * columns[1] + p.z * columns[2] + columns[3]; }

// Screen-space widening of a gizmo segment, shared by lines and wire edges: corner `vertex`
// (0..5) of a quad around the segment from clip-space ends ca to cb, `width` pixels across
// (lengthened by half the width at each end so that joints close), or a `width`-pixel square
// around ca for a point. An end behind the camera is first moved along the segment to just in
// front of it; a segment wholly behind it collapses outside the view.
float4 gizmo_segment_corner(float4 ca, float4 cb, uint vertex, float width, bool is_point, float2 screen_size) {
    const float near_w = 1e-4;
    if (ca.w < near_w && cb.w < near_w) return float4(0, 0, -1, 1);
    if (ca.w < near_w) ca = lerp(ca, cb, (near_w - ca.w) / (cb.w - ca.w));
    if (cb.w < near_w) cb = lerp(cb, ca, (near_w - cb.w) / (ca.w - cb.w));
    // x along the segment (0 = a, 1 = b), y across it (-1 or +1).
    const float2 corners[6] = {float2(0, -1), float2(1, -1), float2(1, 1), float2(0, -1), float2(1, 1), float2(0, 1)};
    float2 corner = corners[vertex];
    float2 pa = ca.xy / ca.w * 0.5 * screen_size;
    float2 pb = cb.xy / cb.w * 0.5 * screen_size;
    float half_width = 0.5 * width;
    float4 clip = corner.x < 0.5 ? ca : cb;
    float2 offset;
    if (is_point) {
        offset = float2(corner.x * 2.0 - 1.0, corner.y) * half_width;
    } else {
        float2 d = pb - pa;
        float len = length(d);
        float2 dir = len > 1e-6 ? d / len : float2(1, 0);
        float2 across = float2(-dir.y, dir.x);
        offset = across * corner.y * half_width + dir * (corner.x * 2.0 - 1.0) * half_width;
    }
    return float4(clip.xy + offset / (0.5 * screen_size) * clip.w, clip.z, clip.w);
}
