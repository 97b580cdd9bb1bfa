// Standard lit material, vertex stage: world position and normal of the instance's vertex.
// With STANDARD_GBUFFER (standard_lit_gbuffer.vs.hlsl) also the current and previous clip
// positions (previous: the same world position under the previous view-projection).
#include "standard_common.hlsli"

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
};

VsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    Instance inst = _Transforms[_DrawConstants.base_instance + instance_id];
    Vertex v = _VertexData[vertex_id];
    VsOut o;
    float4 world = mul(float4(v.position.xyz, 1.0), inst.world);
    o.position = mul(world, _SceneParams.view_proj);
    o.world_position = world.xyz;
    o.world_normal = mul(v.normal.xyz, (float3x3)inst.world);
    o.uv = v.uv.xy;
    o.material_offset = inst.material_offset;
#ifdef STANDARD_GBUFFER
    o.clip_current = o.position;
    o.clip_previous = mul(world, _SceneParams.prev_view_proj);
#endif
    return o;
}
