// Depth pre-pass, vertex stage (standard_static_depth: standard_geometry_depth.vs.hlsl;
// standard_static_depth_normal, with GEOMETRY_NORMAL: standard_geometry.vs.hlsl): instance i of
// the draw is the draw-data slot _InstanceIndices[base instance + i].
#define GEOMETRY_BLENDSHAPES
#include "geometry_draw.hlsli"
#include "geometry_surface.hlsli"

GeometryVsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint slot = _InstanceIndices[_DrawConstants.base_instance + instance_id];
    GeometryVertex v = geometry_vertex(slot, vertex_id);
    GeometryVsOut o;
    o.position = mul(float4(v.position, 1.0), _SceneParams.jittered_view_proj);
    o.uv = v.uv;
    o.material = v.material;
    o.flags = v.flags;
#ifdef GEOMETRY_NORMAL
    o.view_normal = mul(v.normal, (float3x3)_SceneParams.view);
#endif
    return o;
}
