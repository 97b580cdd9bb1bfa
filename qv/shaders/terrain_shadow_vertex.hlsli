// Terrain shadow maps, vertex stage body (after the heightmap read of the stage's binding form).
// The push constant packs cascade c (4 bits) | node index << 4; the node's record comes from the
// chunk's node buffer (bound where the draw records go). Shadows draw whole nodes at one level per
// cascade without morphing; the clip depth moves by the cascade's depth bias x w.
#ifndef TERRAIN_SHADOW_VERTEX_HLSLI
#define TERRAIN_SHADOW_VERTEX_HLSLI

struct TerrainShadowPassParams {
    float4x4 light_view_proj[4];  // cascades past the count are zero
    float3 light_direction;
    float reserved;
    float4 cascade_bias[4];       // depth bias, normal bias, 0, 0
    uint pass_info;               // the shadow view's index
    uint pad0, pad1, pad2;
};
ConstantBuffer<TerrainShadowPassParams> _TerrainShadowPassParams : register(b1, space0);

struct TerrainDrawParams {
    uint material_offset;
    uint pad0, pad1, pad2;
};
ConstantBuffer<TerrainDrawParams> _DrawParams : register(b2, space0);

float4 main(uint vertex_id : SV_VertexID) : SV_Position {
    uint m = _DrawParams.material_offset;
    TerrainChunkPlace c = TERRAIN_PLACE(TERRAIN_WORDS, m);
    uint packed = _DrawConstants.base_instance;
    uint cascade = packed & 15u;
    TerrainDraw d = _TerrainDraws[packed >> 4];
    float3 p = terrain_vertex(d, vertex_id, c, m, float3(0.0, 0.0, 0.0), false);
    float4 bias = _TerrainShadowPassParams.cascade_bias[cascade];
    float4 o = mul(float4(p, 1.0), _TerrainShadowPassParams.light_view_proj[cascade]);
    o.z += bias.x * o.w;
    return o;
}

#endif
