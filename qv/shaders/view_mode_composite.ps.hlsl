// The view-mode target over the output. Mode word 0: the wireframe image as drawn; 1: overdraw
// counts as heat (black where nothing drew, then blue, green, yellow, red and white at 1, 2, 4,
// 8 and 16 or more layers); 2: the surface image (normals or level of detail) as drawn.
cbuffer _ViewModeParams : register(b0, space0) {
    uint mode;
    uint3 reserved;
};
Texture2D view : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

float3 heat(float count) {
    const float3 stops[6] = {float3(0, 0, 0), float3(0.1, 0.2, 0.9), float3(0.1, 0.8, 0.2),
                             float3(0.95, 0.9, 0.1), float3(0.95, 0.2, 0.1), float3(1, 1, 1)};
    float t = clamp(log2(max(count, 1.0)) + 1.0, 1.0, 5.0);
    uint i = min((uint)t, 4u);
    float3 c = lerp(stops[i], stops[i + 1], t - (float)i);
    return count > 0.0 ? c : stops[0];
}

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float4 texel = view.SampleLevel(linear_sampler, uv, 0.0);
    if (mode == 1u) return float4(heat(texel.r), 1.0);
    return float4(texel.rgb, 1.0);
}
