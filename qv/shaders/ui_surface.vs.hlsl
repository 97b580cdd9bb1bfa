// World-space UI surface, vertex stage: instance i of the draw is the draw-data slot
// _InstanceIndices[base instance + i]; its quad vertex is placed by the slot's transform.
#include "geometry_draw.hlsli"
#include "ui_surface.hlsli"

SurfaceVsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint slot = _InstanceIndices[_DrawConstants.base_instance + instance_id];
    GeometryVertex v = geometry_vertex(slot, vertex_id);
    SurfaceVsOut o;
    o.position = mul(float4(v.position, 1.0), _SceneParams.jittered_view_proj);
    o.uv = v.uv;
    o.material = v.material;
    return o;
}
