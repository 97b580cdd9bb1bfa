// Terrain chunk material (terrain_blend), fragment stage body: layers blended by their splat
// weights, then lit like the standard material (standard_lit.ps.hlsl, words 0..14 of the material
// are the standard's: colour, metallic, smoothness, emissive, cutoff, the lighting textures), with
// the reflection captures, screen-space reflections, cloud shadow, clouds in front and fog as the
// standard material has them (standard_lighting.hlsli).
//
// Layer i (i < layer_count, at most TERRAIN_LAYER_FAST = 8) takes channel i % 4 of splatmap i / 4 at
// the point's place in the chunk as its splat weight s_i (0 for a splatmap past splatmap_count),
// and its mask map (r, a) at its layer place holds it back: w_i = s_i x lerp(1, r, a), so an
// opaque mask scales the weight by its red channel and a layer without a mask map (white, or zero
// in the per-binding form's array) keeps its splat weight. The weights are normalised,
// w_i / sum w (all zero: layer 0 alone). Its albedo is read at the world place times its uv scale
// (layer_uv_scales, element i / 4, component i % 4):
//   albedo = sum (w_i / sum w) layer_i(world.xz x uv_scale_i);   without layers albedo = 1.
// The surface normal N is the heightmap's by central differences one texel apart
// (terrain_common.hlsli), and the shadow maps are read at the heightmap's height under the drawn
// point, so a coarse node is shaded and shadowed as the heights it stands for. The layers' normal maps (tangent space, rgb = n * 0.5 + 0.5; a layer
// without one reads flat) blend with the same weights into t, and the normal is
//   normalize(T t.x + B t.y + N t.z),  T = normalize(N x (0, 0, 1)), B = T x N
// (T along world x, B along world z on flat ground); without layers it is N.
// The stage defines terrain_splat(k, uv, m) and terrain_layer_maps(i, uv, m, albedo, normal, mask)
// for its binding form. With TERRAIN_GBUFFER (the G-buffer and upscaler variants, the latter with
// STANDARD_TAAU) it writes the targets of gbuffer_out.hlsli beside the colour.
#ifndef TERRAIN_BLEND_SHADE_HLSLI
#define TERRAIN_BLEND_SHADE_HLSLI
#ifdef TERRAIN_GBUFFER
#include "gbuffer_out.hlsli"
#endif

#define TERRAIN_LAYER_FAST 8u

// The blended albedo; *n (the surface normal) turned by the blended layer normals.
float4 terrain_blend_layers(TerrainChunkPlace c, float2 xz, uint m, inout float3 n) {
    uint layers = min(asuint(_MaterialDataFS[m + TERRAIN_MAT_LAYER_COUNT]), TERRAIN_LAYER_FAST);
    if (layers == 0u) return float4(1.0, 1.0, 1.0, 1.0);
    uint splats = asuint(_MaterialDataFS[m + TERRAIN_MAT_SPLATMAP_COUNT]);
    float2 uv = terrain_chunk_uv(c, xz);
    float4 splat[2];
    for (uint k = 0; k < 2u; ++k) splat[k] = k < splats ? terrain_splat(k, uv, m) : float4(0.0, 0.0, 0.0, 0.0);
    float4 albedo = float4(0.0, 0.0, 0.0, 0.0), first_albedo = float4(1.0, 1.0, 1.0, 1.0);
    float3 t = float3(0.0, 0.0, 0.0), first_t = float3(0.0, 0.0, 1.0);
    float total = 0.0;
    for (uint j = 0; j < layers; ++j) {
        float scale = _MaterialDataFS[m + TERRAIN_MAT_UV_SCALES + j];
        float4 layer_albedo, layer_normal, mask;
        terrain_layer_maps(j, xz * scale, m, layer_albedo, layer_normal, mask);
        float3 tn = layer_normal.xyz * 2.0 - 1.0;
        if (j == 0u) {
            first_albedo = layer_albedo;
            first_t = tn;
        }
        float w = max(splat[j / 4u][j % 4u], 0.0) * lerp(1.0, saturate(mask.r), saturate(mask.a));
        albedo += layer_albedo * w;
        t += tn * w;
        total += w;
    }
    if (total <= 1e-5) {
        albedo = first_albedo;
        t = first_t;
    } else {
        albedo /= total;
        t /= total;
    }
    float3 tangent = normalize(cross(n, float3(0.0, 0.0, 1.0)));
    float3 bitangent = cross(tangent, n);
    float3 turned = tangent * t.x + bitangent * t.y + n * t.z;
    if (dot(turned, turned) > 1e-8) n = normalize(turned);
    return albedo;
}

struct TerrainBlendIn {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    nointerpolation uint material_offset : TEXCOORD1;
#ifdef TERRAIN_GBUFFER
    float4 clip_current : TEXCOORD2;
    float4 clip_previous : TEXCOORD3;
#endif
};

// The lit colour, and the blended normal for the G-buffer.
float4 terrain_blend_shade(TerrainBlendIn i, out float3 n) {
    uint m = i.material_offset;
    TerrainChunkPlace c = TERRAIN_PLACE(_MaterialDataFS, m);
    n = terrain_normal(c, i.world_position.xz, m);
    float4 albedo = terrain_blend_layers(c, i.world_position.xz, m, n);
    // The drawn point lies off the heights where its node is coarser than the heightmap: its
    // shadow is read on the heights themselves, which the shadow maps hold at their own level.
    float3 surface = float3(i.world_position.x, terrain_world_height(c, i.world_position.xz, m), i.world_position.z);
    return standard_shade_shadowed_at(i.world_position, surface, n, m, albedo);
}

#ifdef TERRAIN_GBUFFER
// The mode's targets (gbuffer_out.hlsli): the lit colour, the velocity, and the blended normal
// with the material's smoothness (G-buffer) or the drawn point's distance (upscaler).
GbufferOut main(TerrainBlendIn i) {
    float3 n;
    GbufferOut o;
    standard_gbuffer_recolor(o, terrain_blend_shade(i, n));
    gbuffer_write_surface(o, i.world_position, n, _MaterialDataFS[i.material_offset + 5], i.clip_current,
                          i.clip_previous);
    return o;
}
#else
float4 main(TerrainBlendIn i) : SV_Target0 {
    float3 n;
    return terrain_blend_shade(i, n);
}
#endif

#endif
