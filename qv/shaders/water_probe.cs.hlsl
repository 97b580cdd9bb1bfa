// The wave surface at probe points (water_common.hlsli): point i reads its rest position (world
// x, z in .xy of float4 i of `points`) and writes the displaced surface point xyz and the height
// above the rest plane in w (float4 i of `surface`).
#include "water_fields.hlsli"

cbuffer _WaterProbeParams : register(b0, space0) {
    WATER_FIELDS
    uint probe_count;
    uint3 probe_pad;
};
ByteAddressBuffer points : register(t0, space1);
RWByteAddressBuffer surface : register(u1, space1);
#include "water_common.hlsli"

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= probe_count) return;
    float2 p = asfloat(points.Load2(id.x * 16u));
    WaterSurface s = water_surface(p);
    surface.Store4(id.x * 16u, asuint(float4(p.x + s.offset.x, s.offset.y, p.y + s.offset.z, s.offset.y)));
}
