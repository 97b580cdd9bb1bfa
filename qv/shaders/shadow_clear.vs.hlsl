// Covers the bound viewport (one shadow map region) at the far plane: with reversed depth
// (compare greater) far is 0, so an always-passing draw resets the region's depth.
float4 main(uint vertex_id : SV_VertexID) : SV_Position {
    float2 uv = float2((vertex_id << 1) & 2, vertex_id & 2);
    return float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
