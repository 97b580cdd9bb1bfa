// World-space UI surface: what the vertex stage hands on, and the material words the fragment
// stage reads (0-3 "color", 4-7 "uv_clamp", 8 "albedo": the texture's index in the bindless table;
// the per-binding form, for devices without bindless tables, reads the texture bound at t0).
#ifndef UI_SURFACE_HLSLI
#define UI_SURFACE_HLSLI

struct SurfaceVsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    nointerpolation uint material : TEXCOORD1;
};

#ifdef UI_SURFACE_FRAGMENT
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
SamplerState linear_sampler : register(s0, space2);
#ifdef UI_SURFACE_PER_BINDING
Texture2D albedo : register(t0, space2);
#else
Texture2D _Textures[512] : register(t0, space2);
#endif

// The canvas at uv, kept half a texel inside its edges, times the material colour.
float4 ui_surface_color(SurfaceVsOut i) {
    uint m = i.material;
    float4 color = float4(_MaterialDataFS[m], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2], _MaterialDataFS[m + 3]);
    float4 bounds =
        float4(_MaterialDataFS[m + 4], _MaterialDataFS[m + 5], _MaterialDataFS[m + 6], _MaterialDataFS[m + 7]);
    float2 uv = clamp(i.uv, bounds.xy, bounds.zw);
#ifdef UI_SURFACE_PER_BINDING
    float4 canvas = albedo.Sample(linear_sampler, uv);
#else
    float4 canvas = _Textures[asuint(_MaterialDataFS[m + 8])].Sample(linear_sampler, uv);
#endif
    return canvas * color;
}
#endif

#endif
