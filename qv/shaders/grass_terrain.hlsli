// Grass mesh kinds drawn with the built-in grass_terrain material: the vertex stage and the shade
// shared by the bindless and per-binding fragment stages.
// Material words: heightmap 0, pos_min 1, pos_extent 4, height_world_origin 7, height_world_size 9,
// height_scale 11, height_base 12, wind_response 13, albedo 14, alpha_cutoff 15, root_color 16,
// tip_color 19.
// With GRASS_GBUFFER (the G-buffer and upscaler variants) the stages also carry the world place
// and the unjittered clip positions of this frame and the last, for the targets of gbuffer_out.hlsli
// (the upscaler variants, STANDARD_TAAU, also the world place for the linear depth).
#include "scene_params.hlsli"
#ifdef GRASS_GBUFFER
#include "gbuffer_out.hlsli"
#endif

StructuredBuffer<float> _MaterialData : register(t3, space1);

#ifdef STANDARD_TAAU
#define GRASS_WORLD_POSITION(i) i.world_position
#else
#define GRASS_WORLD_POSITION(i) float3(0, 0, 0)  // the G-buffer keeps no depth of its own
#endif

struct GrassTerrainVsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float t : TEXCOORD1;
    nointerpolation uint material_offset : TEXCOORD2;
#ifdef GRASS_GBUFFER
    float4 clip_current : TEXCOORD3;
    float4 clip_previous : TEXCOORD4;
#endif
#ifdef STANDARD_TAAU
    float3 world_position : TEXCOORD5;  // for the upscaler's linear depth
#endif
};

float4 grass_terrain_shade(uint m, float4 albedo, float t, float3 normal) {
    float3 root = float3(_MaterialData[m + 16], _MaterialData[m + 17], _MaterialData[m + 18]);
    float3 tip = float3(_MaterialData[m + 19], _MaterialData[m + 20], _MaterialData[m + 21]);
    clip(albedo.a - _MaterialData[m + 15]);
    float3 base = albedo.rgb * lerp(root, tip, saturate(t));
    float3 light = _SceneParams.ambient_color * _SceneParams.ambient_intensity;
    for (uint i = 0; i < min(_SceneParams.light_count, 4u); ++i) {
        DirectionalLight l = _SceneParams.lights[i];
        light += l.color * l.intensity * (0.35 + 0.65 * saturate(dot(normal, -normalize(l.direction))));
    }
    return float4(base * light, 1.0);
}

// The fragment stages' entry: GRASS_TERRAIN_MAIN { return GRASS_TERRAIN_RESULT(i, albedo); }.
#ifdef GRASS_GBUFFER
// The mode's targets: the shaded colour, then the ground's up normal (smoothness 0) and the motion.
GbufferOut grass_terrain_targets(GrassTerrainVsOut i, float4 albedo) {
    GbufferOut o;
    standard_gbuffer_recolor(o, grass_terrain_shade(i.material_offset, albedo, i.t, float3(0, 1, 0)));
    gbuffer_write_surface(o, GRASS_WORLD_POSITION(i), float3(0, 1, 0), 0.0, i.clip_current, i.clip_previous);
    return o;
}
#define GRASS_TERRAIN_MAIN GbufferOut main(GrassTerrainVsOut i)
#define GRASS_TERRAIN_RESULT(i, albedo) grass_terrain_targets(i, albedo)
#else
#define GRASS_TERRAIN_MAIN float4 main(GrassTerrainVsOut i) : SV_Target0
#define GRASS_TERRAIN_RESULT(i, albedo) grass_terrain_shade(i.material_offset, albedo, i.t, float3(0, 1, 0))
#endif
