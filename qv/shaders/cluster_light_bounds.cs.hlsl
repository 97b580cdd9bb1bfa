// One thread per light slot: the slot's view-space bounding sphere (cluster_view_sphere).
#include "cluster_common.hlsli"

cbuffer _ClusterLightBoundsParams : register(b0, space0) {
    float4 view_cols[4];  // the camera's view matrix, column by column
    uint light_count;
    uint3 reserved;
};
StructuredBuffer<ClusterLight> _LightBuffer : register(t0, space1);
RWStructuredBuffer<float4> _LightBounds : register(u1, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint slots, stride;
    _LightBounds.GetDimensions(slots, stride);
    uint lights;
    _LightBuffer.GetDimensions(lights, stride);
    uint i = id.x;
    if (i >= light_count || i >= slots || i >= lights) return;
    _LightBounds[i] = cluster_view_sphere(_LightBuffer[i], view_cols);
}
