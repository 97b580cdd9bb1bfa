// The peer of the UI quads: each instance's box from the same 128-byte records, as a plain quad.
struct Quad {
    float4 rect;
    float4 color;
    float4 rest[6];
};
cbuffer Params : register(b0) {
    float2 viewport;
    uint first_instance;
    uint pad0;
};
StructuredBuffer<Quad> quads : register(t0, space1);

struct VsOut {
    float4 position : SV_Position;
    nointerpolation float4 color : COLOR0;
};

VsOut main(uint vid : SV_VertexID, uint iid : SV_InstanceID) {
    Quad q = quads[first_instance + iid];
    float2 corner = float2((vid == 1u || vid == 3u || vid == 4u) ? 1.0 : 0.0, (vid == 2u || vid == 4u || vid == 5u) ? 1.0 : 0.0);
    float2 p = q.rect.xy + corner * q.rect.zw;
    VsOut o;
    o.position = float4(p.x / viewport.x * 2.0 - 1.0, 1.0 - p.y / viewport.y * 2.0, 0.0, 1.0);
    o.color = q.color;
    return o;
}
