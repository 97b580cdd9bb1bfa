// Splat raster, vertices: instance i draws the i-th nearest visible splat as a quad that covers
// its ellipse at `extent` standard deviations.
#include "splat_common.hlsli"

cbuffer _SplatRasterParams : register(b0, space0) {
    float2 jitter;  // clip units
    float2 _pad0;
    uint2 size;
    uint2 _pad1;
    float alpha_cutoff;
    float extent;
    float depth_alpha;  // alpha at which a splat writes the depth/transmittance buffer's depth
    float _pad2;
};
StructuredBuffer<uint> order : register(t0, space1);
StructuredBuffer<uint> views : register(t1, space1);

SplatRasterVertex main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    const SplatView v = splat_view_read(views, order[instance]);
    const float2 corner = float2((vertex & 1u) ? 1.0 : -1.0, (vertex & 2u) ? 1.0 : -1.0);
    const float2 offset = corner * (splat_radius(v.conic, extent) + 1.0);
    const float2 pixels = float2(size);
    SplatRasterVertex o;
    o.position = float4((v.centre + offset) / pixels * 2.0 - 1.0 + jitter, v.depth, 1.0);
    o.offset = offset;
    o.conic = v.conic;
    o.colour = float4(v.colour, v.opacity);
    return o;
}
