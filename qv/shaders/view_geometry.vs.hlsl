// The view-mode pass, vertex stage: instance i of the draw is the draw-data slot
// _InstanceIndices[base instance + i], placed by the frame's jittered view-projection
// (view_geometry_normal.vs.hlsl adds the world normal for view_surface).
#include "geometry_draw.hlsli"
#include "view_modes.hlsli"

ViewVsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint slot = _InstanceIndices[_DrawConstants.base_instance + instance_id];
    GeometryVertex v = geometry_vertex(slot, vertex_id);
    ViewVsOut o;
    o.position = mul(float4(v.position, 1.0), _SceneParams.jittered_view_proj);
    o.uv = v.uv;
    o.material = v.material;
    o.flags = v.flags;
#ifdef VIEW_NORMAL
    o.world_normal = v.normal;
#endif
    return o;
}
