// Terrain chunk material (terrain_blend), vertex stage body: the grid patch placed and morphed as
// in terrain_common.hlsli from the node record the push constant names.
#ifndef TERRAIN_BLEND_VERTEX_HLSLI
#define TERRAIN_BLEND_VERTEX_HLSLI

struct TerrainDrawParams {
    uint material_offset;
    uint pad0, pad1, pad2;
};
ConstantBuffer<TerrainDrawParams> _DrawParams : register(b1, space0);

struct TerrainBlendOut {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    nointerpolation uint material_offset : TEXCOORD1;
};

TerrainBlendOut main(uint vertex_id : SV_VertexID) {
    uint m = _DrawParams.material_offset;
    TerrainChunkPlace c = TERRAIN_PLACE(TERRAIN_WORDS, m);
    TerrainDraw d = _TerrainDraws[_DrawConstants.base_instance];
    float3 p = terrain_vertex(d, vertex_id, c, m, _SceneParams.camera_position, true);
    TerrainBlendOut o;
    o.position = mul(float4(p, 1.0), _SceneParams.jittered_view_proj);
    o.world_position = p;
    o.material_offset = m;
    return o;
}

#endif
