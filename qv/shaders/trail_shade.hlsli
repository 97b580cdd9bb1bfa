// Trail ribbons, fragment stage: colour x tint x the first texture layer (UV scale and offset
// from tex_mul_add), blended towards the second layer by layer2_weight; in multiply mode the
// colour fades to white with alpha.
#ifndef TRAIL_SHADE_HLSLI
#define TRAIL_SHADE_HLSLI

StructuredBuffer<float> _MaterialData : register(t3, space1);

float4 trail_tex_mul_add(uint m, uint word) {
    return float4(_MaterialData[m + word], _MaterialData[m + word + 1], _MaterialData[m + word + 2], _MaterialData[m + word + 3]);
}

float4 trail_shade(uint m, float4 color, float4 layer1, float4 layer2) {
    float4 tint = float4(_MaterialData[m + 0], _MaterialData[m + 1], _MaterialData[m + 2], _MaterialData[m + 3]);
    float4 c = color * tint * lerp(layer1, layer2, saturate(_MaterialData[m + 13]));
    if (_MaterialData[m + 15] > 0.5) return float4(lerp(float3(1, 1, 1), c.rgb, c.a), c.a);
    return c;
}

#endif
