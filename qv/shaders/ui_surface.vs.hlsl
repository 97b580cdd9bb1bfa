// World-space UI surface, vertex stage: instance i of the draw is the draw-data slot
// _InstanceIndices[base instance + i]; its quad vertex is placed by the slot's transform. The
// G-buffer forms also hand on the current and previous clip positions and the world normal
// (ui_surface_gbuffer.vs.hlsl) or, over the temporal upscaler's targets, the world point
// (ui_surface_taau.vs.hlsl).
#include "geometry_draw.hlsli"
#include "ui_surface.hlsli"

SurfaceVsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint slot = _InstanceIndices[_DrawConstants.base_instance + instance_id];
    GeometryVertex v = geometry_vertex(slot, vertex_id);
    SurfaceVsOut o;
    o.position = mul(float4(v.position, 1.0), _SceneParams.jittered_view_proj);
    o.uv = v.uv;
    o.material = v.material;
#ifdef UI_SURFACE_GBUFFER
    // The previous placement is the transform record's previous half (words 6..11), seen by the
    // previous view-projection; both without the jitter.
    float3 previous_normal;
    float3 previous = geometry_place(v.transform + 6, v.object_position, float3(0, 1, 0), previous_normal);
#ifdef UI_SURFACE_TAAU
    o.world_position = v.position;
#else
    o.world_normal = v.normal;
#endif
    o.clip_current = mul(float4(v.position, 1.0), _SceneParams.view_proj);
    o.clip_previous = mul(float4(previous, 1.0), _SceneParams.prev_view_proj);
#endif
    return o;
}
