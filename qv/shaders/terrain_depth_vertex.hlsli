// Terrain depth pre-pass, vertex stage body (after the heightmap read of the stage's binding form):
// node record = push constant, placed and morphed as in terrain_common.hlsli, projected with the
// jittered view-projection the lit pass uses; with TERRAIN_DEPTH_NORMAL also the view-space
// normal for the normal target.
#ifndef TERRAIN_DEPTH_VERTEX_HLSLI
#define TERRAIN_DEPTH_VERTEX_HLSLI

struct TerrainDrawParams {
    uint material_offset;
    uint pad0, pad1, pad2;
};
ConstantBuffer<TerrainDrawParams> _DrawParams : register(b1, space0);

struct TerrainDepthOut {
    float4 position : SV_Position;
#ifdef TERRAIN_DEPTH_NORMAL
    float3 view_normal : TEXCOORD0;
#endif
};

TerrainDepthOut main(uint vertex_id : SV_VertexID) {
    uint m = _DrawParams.material_offset;
    TerrainChunkPlace c = TERRAIN_PLACE(TERRAIN_WORDS, m);
    TerrainDraw d = _TerrainDraws[_DrawConstants.base_instance];
    float3 p = terrain_vertex(d, vertex_id, c, m, _SceneParams.camera_position, true);
    TerrainDepthOut o;
    o.position = mul(float4(p, 1.0), _SceneParams.jittered_view_proj);
#ifdef TERRAIN_DEPTH_NORMAL
    o.view_normal = mul(terrain_normal(c, p.xz, m), (float3x3)_SceneParams.view);
#endif
    return o;
}

#endif
