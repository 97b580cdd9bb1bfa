// The gizmo grid's parameters and shading, shared by the finite grid (a quad) and the infinite
// one (a full-screen triangle that finds the plane per pixel). Lines come from the fraction of
// the plane coordinates in cells, as wide as one pixel's change of those coordinates (so they
// stay one pixel wide at any distance); every major_every cells a major line; past
// fade_distance from the camera the grid fades out (0 = no fade).
cbuffer _GridParams : register(b0, space0) {
    float4 model[4];      // columns
    float4 view_proj[4];  // columns
    float4 line_color;
    float4 major_color;
    float4 background;
    float3 plane_origin;
    float _pad_origin;
    float3 plane_normal;
    float _pad_normal;
    float3 plane_tangent;
    float _pad_tangent;
    float3 camera_pos;
    float _pad_camera;
    float cell_size;
    float major_every;
    float fade_distance;
    float _pad0;
};

float4 grid_project(float3 p) { return p.x * view_proj[0] + p.y * view_proj[1] + p.z * view_proj[2] + view_proj[3]; }

// Coverage of the nearest line of a grid of unit spacing at coordinates c.
float grid_line(float2 c) {
    float2 w = max(fwidth(c), 1e-6);
    float2 d = abs(frac(c - 0.5) - 0.5) / w;
    return 1.0 - saturate(min(d.x, d.y));
}

float4 grid_shade(float3 world) {
    float3 bitangent = cross(plane_normal, plane_tangent);
    float3 rel = world - plane_origin;
    float2 c = float2(dot(rel, plane_tangent), dot(rel, bitangent)) / cell_size;
    float minor = grid_line(c);
    float major = grid_line(c / major_every);
    float4 color = background;
    color = lerp(color, line_color, minor * line_color.a / max(line_color.a, 1e-6));
    color.a = max(background.a, minor * line_color.a);
    if (major > 0.0) {
        color.rgb = lerp(color.rgb, major_color.rgb, major);
        color.a = max(color.a, major * major_color.a);
    }
    if (fade_distance > 0.0) color.a *= 1.0 - saturate(length(world - camera_pos) / fade_distance);
    return color;
}
