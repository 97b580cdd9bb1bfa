// Standard lit material, vertex stage: world position and normal of the instance's vertex.
#include "standard_common.hlsli"

struct VsOut {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    float3 world_normal : TEXCOORD1;
    float2 uv : TEXCOORD2;
    nointerpolation uint material_offset : TEXCOORD3;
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
    return o;
}
