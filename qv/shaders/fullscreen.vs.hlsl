// One triangle that covers the target; uv (0,0) at the top left.
struct VsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

VsOut main(uint vertex_id : SV_VertexID) {
    VsOut o;
    float2 uv = float2((vertex_id << 1) & 2, vertex_id & 2);
    o.position = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    o.uv = uv;
    return o;
}
