// Grass blades, fragment stage: root to tip colour, lit two-sided by the scene's directional
// lights with light through the blade (translucency) and the ambient term.
// Material words: root_color 5, tip_color 8, translucency 11.
#include "scene_params.hlsli"

StructuredBuffer<float> _MaterialData : register(t3, space1);

float4 main(float4 position : SV_Position, float3 normal : NORMAL0, float t : TEXCOORD0,
            nointerpolation uint m : TEXCOORD1, bool front : SV_IsFrontFace) : SV_Target0 {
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
    return float4(albedo * light * occlusion, 1.0);
}
