// View-mode variants of the standard materials. The shader view mode is scene word 83 (byte 332,
// the w of words_320), which the renderer writes every frame:
//   1 unlit: base colour times the albedo texture (rgb and alpha), no lighting and no emissive
//   2 surface normals: the world normal n shown as n * 0.5 + 0.5, alpha 1
//   any other value (0 lit; 3 level of detail, which no draw record carries): the lit colour
// The G-buffer forms change only the colour target; velocity and normal stay as written.
#ifndef STANDARD_VIEW_MODES_HLSLI
#define STANDARD_VIEW_MODES_HLSLI

#include "standard_lighting.hlsli"

float4 standard_view_mode(float4 lit, float3 world_normal, uint m, float4 albedo) {
    uint mode = asuint(_SceneParams.words_320.w);
    if (mode == 1u) {
        float4 base = float4(_MaterialDataFS[m + 0], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2], _MaterialDataFS[m + 3]);
        return base * albedo;
    }
    if (mode == 2u) return float4(normalize(world_normal) * 0.5 + 0.5, 1.0);
    return lit;
}

#endif
