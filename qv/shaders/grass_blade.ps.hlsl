// Grass blades, fragment stage: root to tip colour, lit two-sided by the scene's directional
// lights with light through the blade (translucency) and the ambient term.
// Material words: root_color 5, tip_color 8, translucency 11.
// With GRASS_GBUFFER (the G-buffer and upscaler variants) it writes the targets of
// gbuffer_out.hlsli: the facing side's normal, smoothness 0, the motion of the blade's point.
#include "scene_params.hlsli"
#ifdef GRASS_GBUFFER
#include "gbuffer_out.hlsli"
#endif

StructuredBuffer<float> _MaterialData : register(t3, space1);

#ifdef GRASS_GBUFFER
#ifdef STANDARD_TAAU
#define GRASS_BLADE_WORLD_POSITION , float3 world_position : TEXCOORD4
#else
#define GRASS_BLADE_WORLD_POSITION
static const float3 world_position = float3(0, 0, 0);  // the G-buffer keeps no depth of its own
#endif
GbufferOut main(float4 position : SV_Position, float3 normal : NORMAL0, float t : TEXCOORD0,
                nointerpolation uint m : TEXCOORD1, float4 clip_current : TEXCOORD2, float4 clip_previous : TEXCOORD3,
                bool front : SV_IsFrontFace GRASS_BLADE_WORLD_POSITION) {
#else
float4 main(float4 position : SV_Position, float3 normal : NORMAL0, float t : TEXCOORD0,
            nointerpolation uint m : TEXCOORD1, bool front : SV_IsFrontFace) : SV_Target0 {
#endif
    float3 root = float3(_MaterialData[m + 5], _MaterialData[m + 6], _MaterialData[m + 7]);
    float3 tip = float3(_MaterialData[m + 8], _MaterialData[m + 9], _MaterialData[m + 10]);
    float translucency = _MaterialData[m + 11];
    float3 albedo = lerp(root, tip, t);
    float3 n = normalize(front ? normal : float3(-normal.x, normal.y, -normal.z));
    float3 light = _SceneParams.ambient_color * _SceneParams.ambient_intensity;
    for (uint i = 0; i < min(_SceneParams.light_count, 4u); ++i) {
        DirectionalLight l = _SceneParams.lights[i];
        float3 to_light = -normalize(l.direction);
        float d = dot(n, to_light);
        float lit = saturate(d) + translucency * saturate(-d);
        light += l.color * l.intensity * lit;
    }
    // Blades darken towards the root, where the neighbours shade them.
    float occlusion = lerp(0.45, 1.0, t);
    float4 color = float4(albedo * light * occlusion, 1.0);
#ifdef GRASS_GBUFFER
    GbufferOut o;
    standard_gbuffer_recolor(o, color);
    gbuffer_write_surface(o, world_position, n, 0.0, clip_current, clip_previous);
    return o;
#else
    return color;
#endif
}
