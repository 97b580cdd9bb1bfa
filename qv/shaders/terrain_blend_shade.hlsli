// Terrain chunk material (terrain_blend), fragment stage body: layers blended by their splat
// weights, then lit like the standard material (standard_lit.ps.hlsl, words 0..14 of the material
// are the standard's: colour, metallic, smoothness, emissive, cutoff, the lighting textures).
//
// Layer i (i < layer_count, at most TERRAIN_LAYER_FAST = 8) takes channel i % 4 of splatmap i / 4 at
// the point's place in the chunk as its weight w_i (0 for a splatmap past splatmap_count); the
// weights are normalised, w_i / sum w (all zero: layer 0 alone). Its albedo is read at the world
// place times its uv scale (layer_uv_scales, element i / 4, component i % 4):
//   albedo = sum (w_i / sum w) layer_i(world.xz x uv_scale_i);   without layers albedo = 1.
// The normal is the heightmap's by central differences one texel apart (terrain_common.hlsli).
// The stage defines terrain_splat(k, uv, m) and terrain_layer(i, uv, m) for its binding form.
#ifndef TERRAIN_BLEND_SHADE_HLSLI
#define TERRAIN_BLEND_SHADE_HLSLI

#define TERRAIN_LAYER_FAST 8u

float4 terrain_blend_albedo(TerrainChunkPlace c, float2 xz, uint m) {
    uint layers = min(asuint(_MaterialDataFS[m + TERRAIN_MAT_LAYER_COUNT]), TERRAIN_LAYER_FAST);
    if (layers == 0u) return float4(1.0, 1.0, 1.0, 1.0);
    uint splats = asuint(_MaterialDataFS[m + TERRAIN_MAT_SPLATMAP_COUNT]);
    float2 uv = terrain_chunk_uv(c, xz);
    float4 splat[2];
    for (uint k = 0; k < 2u; ++k) splat[k] = k < splats ? terrain_splat(k, uv, m) : float4(0.0, 0.0, 0.0, 0.0);
    float weights[TERRAIN_LAYER_FAST];
    float total = 0.0;
    for (uint i = 0; i < TERRAIN_LAYER_FAST; ++i) {
        float w = i < layers ? max(splat[i / 4u][i % 4u], 0.0) : 0.0;
        weights[i] = w;
        total += w;
    }
    if (total <= 1e-5) {
        weights[0] = 1.0;
        total = 1.0;
    }
    float4 albedo = float4(0.0, 0.0, 0.0, 0.0);
    for (uint j = 0; j < layers; ++j) {
        float scale = _MaterialDataFS[m + TERRAIN_MAT_UV_SCALES + j];
        albedo += terrain_layer(j, xz * scale, m) * (weights[j] / total);
    }
    return albedo;
}

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0,
            nointerpolation uint material_offset : TEXCOORD1) : SV_Target0 {
    uint m = material_offset;
    TerrainChunkPlace c = TERRAIN_PLACE(_MaterialDataFS, m);
    float3 n = terrain_normal(c, world_position.xz, m);
    return standard_shade(world_position, n, m, terrain_blend_albedo(c, world_position.xz, m));
}

#endif
