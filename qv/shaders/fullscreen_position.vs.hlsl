// One triangle that covers the bound viewport, position only, at depth 0: with reversed depth
// (compare greater) that is the far plane, so an always-passing draw resets depth to far.
float4 main(uint vertex_id : SV_VertexID) : SV_Position {
    float2 uv = float2((vertex_id << 1) & 2, vertex_id & 2);
    return float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
