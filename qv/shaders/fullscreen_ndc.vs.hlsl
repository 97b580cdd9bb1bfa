// One triangle that covers the bound viewport at the far plane (depth 0 with reversed depth),
// handing its normalised device position to the pixel stage (the sky materials look up their
// view direction from it).
struct FullscreenNdc {
    float4 position : SV_Position;
    float2 ndc : TEXCOORD0;
};

FullscreenNdc main(uint vertex_id : SV_VertexID) {
    float2 uv = float2((vertex_id << 1) & 2, vertex_id & 2);
    FullscreenNdc o;
    o.ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    o.position = float4(o.ndc, 0.0, 1.0);
    return o;
}
