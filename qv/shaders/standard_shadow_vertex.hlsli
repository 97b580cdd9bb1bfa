// Shadow maps, vertex stage body shared by the per-view form and the form that selects the view's
// viewport per vertex: instance i of the draw is the entry
// _ShadowIndices[base instance + i] = draw-data slot << 4 | shadow view (0..3).
//
// _ShadowPassParams (336 bytes): four view-projections, the main light direction, and per view
// a bias vector (depth bias, normal bias, 0, 0). The caster's world position moves by the normal
// bias against its normal, and depth bias x w is added to its clip-space depth.
#ifndef STANDARD_SHADOW_VERTEX_HLSLI
#define STANDARD_SHADOW_VERTEX_HLSLI
#include "geometry_draw.hlsli"
#include "geometry_surface.hlsli"

struct ShadowPassParams {
    float4x4 view_proj[4];  // views past the view count are zero
    float3 light_direction;
    float reserved;
    float4 bias[4];
};
ConstantBuffer<ShadowPassParams> _ShadowPassParams : register(b1, space0);
StructuredBuffer<uint> _ShadowIndices : register(t9, space1);

GeometryVsOut shadow_vertex(uint vertex_id, uint instance_id, out uint view) {
    uint entry = _ShadowIndices[_DrawConstants.base_instance + instance_id];
    view = entry & 3u;
    GeometryVertex v = geometry_vertex(entry >> 4, vertex_id);
    float4 bias = _ShadowPassParams.bias[view];
    GeometryVsOut o;
    o.position = mul(float4(v.position - v.normal * bias.y, 1.0), _ShadowPassParams.view_proj[view]);
    o.position.z += bias.x * o.position.w;
    o.uv = v.uv;
    o.material = v.material;
#ifndef GEOMETRY_NO_FLAGS
    o.flags = v.flags;
#endif
    return o;
}

#endif
