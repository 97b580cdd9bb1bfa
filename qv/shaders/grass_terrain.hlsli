// Grass mesh kinds drawn with the built-in grass_terrain material: the vertex stage and the shade
// shared by the bindless and per-binding fragment stages.
// Material words: heightmap 0, pos_min 1, pos_extent 4, height_world_origin 7, height_world_size 9,
// height_scale 11, height_base 12, wind_response 13, albedo 14, alpha_cutoff 15, root_color 16,
// tip_color 19.
#include "scene_params.hlsli"

StructuredBuffer<float> _MaterialData : register(t3, space1);

struct GrassTerrainVsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float t : TEXCOORD1;
    nointerpolation uint material_offset : TEXCOORD2;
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
