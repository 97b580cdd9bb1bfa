// Standard lit material over the renderer's geometry draws (skinned and blendshape forms):
// instance i of the draw is the draw-data slot _InstanceIndices[base instance + i], its vertex
// decoded, skinned (and displaced) by geometry_draw.hlsli; the fragment stage is the standard
// lit one (standard_lit.ps.hlsl and its bindless form). With STANDARD_GBUFFER it also hands on
// the current and previous clip positions (previous: the previous packed transform of the
// record, words 6..11, and the previous view-projection; bones and deltas as this frame's).
#include "geometry_draw.hlsli"

struct VsOut {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    float3 world_normal : TEXCOORD1;
    float2 uv : TEXCOORD2;
    nointerpolation uint material_offset : TEXCOORD3;
#ifdef STANDARD_GBUFFER
    float4 clip_current : TEXCOORD4;
    float4 clip_previous : TEXCOORD5;
#endif
    // The last two in both forms, as the fragment stages list them last.
    float4 vertex_color : TEXCOORD6;
    float2 uv1 : TEXCOORD7;  // the second uv set
};

VsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint slot = _InstanceIndices[_DrawConstants.base_instance + instance_id];
    GeometryVertex v = geometry_vertex(slot, vertex_id);
    VsOut o;
    o.position = mul(float4(v.position, 1.0), _SceneParams.jittered_view_proj);
    o.world_position = v.position;
    o.world_normal = v.normal;
    o.uv = v.uv;
    o.material_offset = v.material;
    o.vertex_color = v.color;
    o.uv1 = v.uv1;
#ifdef STANDARD_GBUFFER
    float3 previous_normal;
    float3 previous = geometry_place(v.transform + 6, v.object_position, v.normal, previous_normal);
    o.clip_current = mul(float4(v.position, 1.0), _SceneParams.view_proj);  // motion without the jitter
    o.clip_previous = mul(float4(previous, 1.0), _SceneParams.prev_view_proj);
#endif
    return o;
}
