// The pixel's view ray (through two depths of the inverted view-projection) meets the grid plane;
// the hit is shaded as a grid and its depth written, so scene geometry hides the grid.
#include "gizmos_grid_common.hlsli"

float4x4 grid_inverse(float4x4 m) {
    float4 c0 = m[0], c1 = m[1], c2 = m[2], c3 = m[3];
    float a2323 = c2.z * c3.w - c2.w * c3.z, a1323 = c2.y * c3.w - c2.w * c3.y, a1223 = c2.y * c3.z - c2.z * c3.y;
    float a0323 = c2.x * c3.w - c2.w * c3.x, a0223 = c2.x * c3.z - c2.z * c3.x, a0123 = c2.x * c3.y - c2.y * c3.x;
    float a2313 = c1.z * c3.w - c1.w * c3.z, a1313 = c1.y * c3.w - c1.w * c3.y, a1213 = c1.y * c3.z - c1.z * c3.y;
    float a2312 = c1.z * c2.w - c1.w * c2.z, a1312 = c1.y * c2.w - c1.w * c2.y, a1212 = c1.y * c2.z - c1.z * c2.y;
    float a0313 = c1.x * c3.w - c1.w * c3.x, a0213 = c1.x * c3.z - c1.z * c3.x, a0312 = c1.x * c2.w - c1.w * c2.x;
    float a0212 = c1.x * c2.z - c1.z * c2.x, a0113 = c1.x * c3.y - c1.y * c3.x, a0112 = c1.x * c2.y - c1.y * c2.x;
    float det = c0.x * (c1.y * a2323 - c1.z * a1323 + c1.w * a1223) - c0.y * (c1.x * a2323 - c1.z * a0323 + c1.w * a0223) +
                c0.z * (c1.x * a1323 - c1.y * a0323 + c1.w * a0123) - c0.w * (c1.x * a1223 - c1.y * a0223 + c1.z * a0123);
    float inv = 1.0 / det;
    float4x4 r;
    r[0] = inv * float4(c1.y * a2323 - c1.z * a1323 + c1.w * a1223, -(c0.y * a2323 - c0.z * a1323 + c0.w * a1223),
                        c0.y * a2313 - c0.z * a1313 + c0.w * a1213, -(c0.y * a2312 - c0.z * a1312 + c0.w * a1212));
    r[1] = inv * float4(-(c1.x * a2323 - c1.z * a0323 + c1.w * a0223), c0.x * a2323 - c0.z * a0323 + c0.w * a0223,
                        -(c0.x * a2313 - c0.z * a0313 + c0.w * a0213), c0.x * a2312 - c0.z * a0312 + c0.w * a0212);
    r[2] = inv * float4(c1.x * a1323 - c1.y * a0323 + c1.w * a0123, -(c0.x * a1323 - c0.y * a0323 + c0.w * a0123),
                        c0.x * a1313 - c0.y * a0313 + c0.w * a0113, -(c0.x * a1312 - c0.y * a0312 + c0.w * a0112));
    r[3] = inv * float4(-(c1.x * a1223 - c1.y * a0223 + c1.z * a0123), c0.x * a1223 - c0.y * a0223 + c0.z * a0123,
                        -(c0.x * a1213 - c0.y * a0213 + c0.z * a0113), c0.x * a1212 - c0.y * a0212 + c0.z * a0112);
    return r;
}

// Rows of this float4x4 hold the matrix's columns; (x, y, z, w) times the columns.
float3 grid_unproject(float4x4 inv_cols, float2 ndc, float z) {
    float4 p = ndc.x * inv_cols[0] + ndc.y * inv_cols[1] + z * inv_cols[2] + inv_cols[3];
    return p.xyz / p.w;
}

struct PsOut {
    float4 color : SV_Target0;
    float depth : SV_Depth;
};

PsOut main(float4 position : SV_Position, float2 ndc : TEXCOORD0) {
    float4x4 cols = float4x4(view_proj[0], view_proj[1], view_proj[2], view_proj[3]);
    float4x4 inv = grid_inverse(cols);
    float3 p0 = grid_unproject(inv, ndc, 1.0);
    float3 p1 = grid_unproject(inv, ndc, 0.5);
    float3 dir = p1 - p0;
    float denom = dot(dir, plane_normal);
    float t = abs(denom) > 1e-8 ? dot(plane_origin - p0, plane_normal) / denom : -1.0;
    if (t <= 0.0) discard;
    float3 hit = p0 + dir * t;
    float4 clip = grid_project(hit);
    PsOut o;
    o.color = grid_shade(hit);
    o.depth = saturate(clip.z / clip.w);
    return o;
}
