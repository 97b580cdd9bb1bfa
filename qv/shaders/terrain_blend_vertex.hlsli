// Terrain chunk material (terrain_blend), vertex stage body: the grid patch placed and morphed as
// in terrain_common.hlsli from the node record the push constant names. With TERRAIN_GBUFFER (the
// G-buffer and upscaler variants) it also hands on the unjittered clip positions of this frame and
// the last for the velocity (gbuffer_out.hlsli): the motion is the camera's.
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
#ifdef TERRAIN_GBUFFER
    float4 clip_current : TEXCOORD2;
    float4 clip_previous : TEXCOORD3;
#endif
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
#ifdef TERRAIN_GBUFFER
    o.clip_current = mul(float4(p, 1.0), _SceneParams.view_proj);
    o.clip_previous = mul(float4(p, 1.0), _SceneParams.prev_view_proj);
#endif
    return o;
}

#endif
