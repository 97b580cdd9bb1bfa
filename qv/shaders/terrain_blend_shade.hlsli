// Terrain chunk material (terrain_blend), fragment stage body: layers blended by their splat
// weights, then lit like the standard material (standard_lit.ps.hlsl, words 0..14 of the material
// are the standard's: colour, metallic, smoothness, emissive, cutoff, the lighting textures).
//
// Layer i (i < layer_count, at most TERRAIN_LAYER_FAST = 8) takes channel i % 4 of splatmap i / 4 at
// the point's place in the chunk as its weight w_i (0 for a splatmap past splatmap_count); the
// weights are normalised, w_i / sum w (all zero: layer 0 alone). Its albedo is read at the world
// place times its uv scale (layer_uv_scales, element i / 4, component i % 4):
//   albedo = sum (w_i / sum w) layer_i(world.xz x uv_scale_i);   without layers albedo = 1.
// The surface normal N is the heightmap's by central differences one texel apart
// (terrain_common.hlsli). The layers' normal maps (tangent space, rgb = n * 0.5 + 0.5; a layer
// without one reads flat) blend with the same weights into t, and the normal is
//   normalize(T t.x + B t.y + N t.z),  T = normalize(N x (0, 0, 1)), B = T x N
// (T along world x, B along world z on flat ground); without layers it is N.
// The stage defines terrain_splat(k, uv, m) and terrain_layer_maps(i, uv, m, albedo, normal) for
// its binding form.
#ifndef TERRAIN_BLEND_SHADE_HLSLI
#define TERRAIN_BLEND_SHADE_HLSLI

#define TERRAIN_LAYER_FAST 8u

// The blended albedo; *n (the surface normal) turned by the blended layer normals.
float4 terrain_blend_layers(TerrainChunkPlace c, float2 xz, uint m, inout float3 n) {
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
    float3 t = float3(0.0, 0.0, 0.0);
    for (uint j = 0; j < layers; ++j) {
        float scale = _MaterialDataFS[m + TERRAIN_MAT_UV_SCALES + j];
        float w = weights[j] / total;
        float4 layer_albedo, layer_normal;
        terrain_layer_maps(j, xz * scale, m, layer_albedo, layer_normal);
        albedo += layer_albedo * w;
        t += (layer_normal.xyz * 2.0 - 1.0) * w;
    }
    float3 tangent = normalize(cross(n, float3(0.0, 0.0, 1.0)));
    float3 bitangent = cross(tangent, n);
    float3 turned = tangent * t.x + bitangent * t.y + n * t.z;
    if (dot(turned, turned) > 1e-8) n = normalize(turned);
    return albedo;
}

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0,
            nointerpolation uint material_offset : TEXCOORD1) : SV_Target0 {
    uint m = material_offset;
    TerrainChunkPlace c = TERRAIN_PLACE(_MaterialDataFS, m);
    float3 n = terrain_normal(c, world_position.xz, m);
    float4 albedo = terrain_blend_layers(c, world_position.xz, m, n);
    return standard_shade(world_position, n, m, albedo);
}

#endif
