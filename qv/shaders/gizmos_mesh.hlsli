// The gizmo shapes' draw records and mesh vertices (pool layout, quantised over the record's
// bounds), shared by the mesh and wire stages.
#include "pool_vertex.hlsli"

struct GizmoDraw {
    float4 model[4];  // columns
    uint4 words;      // vertex offset, words per vertex, the two per-shape words
    float4 color;     // linear rgb, alpha
    float4 bounds0;   // minimum xyz, extent x
    float4 bounds1;   // extent yz
};
StructuredBuffer<uint> _VertexData : register(t0, space1);
StructuredBuffer<GizmoDraw> _DrawData : register(t1, space1);

// Vertex `index` of the record's mesh: object-space position and normal.
void gizmo_mesh_vertex(GizmoDraw d, uint index, out float3 position, out float3 normal) {
    uint at = d.words.x + index * d.words.y;
    uint v0 = _VertexData[at + 0];
    uint v1 = _VertexData[at + 1];
    uint v2 = _VertexData[at + 2];
    position = pool_vertex_position(v0, v1, d.bounds0.xyz, float3(d.bounds0.w, d.bounds1.xy));
    normal = pool_vertex_normal(v1, v2);
}

float3 gizmo_place(GizmoDraw d, float3 p) { return (p.x * d.model[0] + p.y * d.model[1] + p.z * d.model[2] + d.model[3]).xyz; }
