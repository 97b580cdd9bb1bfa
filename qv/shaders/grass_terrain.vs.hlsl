// Grass mesh kinds, vertex stage: the kind's 8-byte vertices (10-bit positions in its bounds,
// half UVs) placed by the 16-byte instances of the scatter (position, facing and scale as halves),
// swayed by the wind in proportion to the height within the mesh and the kind's wind_response.
#include "grass_terrain.hlsli"
#include "grass_common.hlsli"
#include "grass_clip.hlsli"
#include "material_draw.hlsli"

StructuredBuffer<uint2> _GrassVertices : register(t1, space1);
StructuredBuffer<MeshInstance> _GrassInstances : register(t2, space1);

GrassTerrainVsOut main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    uint m = _DrawParams.material_offset;
    GrassTerrainVsOut o;
    o.material_offset = m;
    uint count, stride;
    _GrassInstances.GetDimensions(count, stride);
    uint index = _DrawConstants.base_instance + instance;
    if (index >= count) {
        GRASS_WRITE_CULLED(o);
        o.uv = float2(0, 0);
        o.t = 0;
        return o;
    }
    MeshInstance inst = _GrassInstances[index];
    uint2 v = _GrassVertices[vertex];
    float3 q = float3(v.x & 1023u, (v.x >> 10) & 1023u, (v.x >> 20) & 1023u) / 1023.0;
    float3 pos_min = float3(_MaterialData[m + 1], _MaterialData[m + 2], _MaterialData[m + 3]);
    float3 extent = float3(_MaterialData[m + 4], _MaterialData[m + 5], _MaterialData[m + 6]);
    float3 local = pos_min + q * extent;
    float facing = f16tof32(inst.facing_scale & 0xffffu);
    float scale = f16tof32(inst.facing_scale >> 16);
    float c = cos(facing), s = sin(facing);
    local *= scale;
    float3 p = inst.position + float3(local.x * c - local.z * s, local.y, local.x * s + local.z * c);
    float t = saturate(q.y);
    float sway = sin(_SceneParams.time * 1.7 + dot(inst.position.xz, float2(0.31, 0.23))) * _MaterialData[m + 13] * 0.15;
    p.xz += float2(0.943858, 0.33035) * sway * t * t;
    GRASS_WRITE_CLIP(o, p);
    o.uv = float2(f16tof32(v.y & 0xffffu), f16tof32(v.y >> 16));
    o.t = t;
    return o;
}
