// The water material, vertex stage: instance i of the draw is the draw-data slot
// _InstanceIndices[base instance + i]; its vertex, placed by the slot's transform, is the rest
// point of the surface and moves by the waves (water_common.hlsli).
#include "geometry_draw.hlsli"
#include "water_material.hlsli"

WaterVsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint slot = _InstanceIndices[_DrawConstants.base_instance + instance_id];
    DrawData d = _DrawData[slot];
    uint at = d.w0.x + vertex_id * (d.w0.y & 0xffu);
    float3 box_min = asfloat(uint3(d.w0.w, d.w1.x, d.w1.y));
    float3 box_extent = asfloat(uint3(d.w1.z, d.w1.w, d.w2.x));
    float3 position = pool_vertex_position(_VertexData[at], _VertexData[at + 1], box_min, box_extent);
    float3 normal_unused;
    float3 rest = geometry_place(d.w3.w, position, float3(0.0, 1.0, 0.0), normal_unused);

    WaterSurface s = water_surface(rest.xz);
    WaterVsOut o;
    o.world = rest + s.offset;
    o.rest = rest.xz;
    o.normal = s.normal;
    o.height = s.offset.y;
    o.material = d.w0.z;
    o.position = mul(float4(o.world, 1.0), _SceneParams.jittered_view_proj);
    return o;
}
