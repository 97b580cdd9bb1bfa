// The mirror floor of the planar reflection tests: a rectangle in the plane, two triangles from
// the vertex id.
cbuffer _FloorParams : register(b0, space0) {
    float4 view_proj[4];  // columns
    float4 corners[4];    // world positions, in order around the rectangle
    float4 size;          // render width, height
};

float4 main(uint id : SV_VertexID) : SV_Position {
    const uint order[6] = {0u, 1u, 2u, 0u, 2u, 3u};
    float3 p = corners[order[id]].xyz;
    return view_proj[0] * p.x + view_proj[1] * p.y + view_proj[2] * p.z + view_proj[3];
}
