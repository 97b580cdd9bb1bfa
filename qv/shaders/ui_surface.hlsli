// World-space UI surface: what the vertex stage hands on, and the material words the fragment
// stage reads (0-3 "color", 4-7 "uv_clamp", 8 "albedo": the texture's index in the bindless table;
// the per-binding form, for devices without bindless tables, reads the texture bound at t0).
// With UI_SURFACE_GBUFFER (the G-buffer variants) the surface also writes what every G-buffer
// draw writes (standard_gbuffer.hlsli): its velocity at target 1 and, with a G-buffer, its world
// normal * 0.5 + 0.5 with smoothness 0 at target 2; with UI_SURFACE_TAAU (over the temporal
// upscaler's six targets) the velocity, the distance from the camera at 3 and the colour again as
// the opaque colour at 5.
#ifndef UI_SURFACE_HLSLI
#define UI_SURFACE_HLSLI

#if defined(UI_SURFACE_TAAU) && !defined(UI_SURFACE_GBUFFER)
#define UI_SURFACE_GBUFFER
#endif

struct SurfaceVsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    nointerpolation uint material : TEXCOORD1;
#ifdef UI_SURFACE_GBUFFER
    float4 clip_current : TEXCOORD2;
    float4 clip_previous : TEXCOORD3;
#ifdef UI_SURFACE_TAAU
    float3 world_position : TEXCOORD4;
#else
    float3 world_normal : TEXCOORD4;
#endif
#endif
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

#ifdef UI_SURFACE_GBUFFER
struct SurfaceGbufferOut {
    float4 color : SV_Target0;
    float2 velocity : SV_Target1;
#ifdef UI_SURFACE_TAAU
    float linear_depth : SV_Target3;
    float4 opaque : SV_Target5;
#else
    float4 normal : SV_Target2;
#endif
};

// The canvas colour with the surface's motion (unjittered, in uv per frame from the top left) and
// its normal or its distance from the camera.
SurfaceGbufferOut ui_surface_gbuffer(SurfaceVsOut i) {
    SurfaceGbufferOut o;
    o.color = ui_surface_color(i);
    float2 current = i.clip_current.xy / i.clip_current.w;
    float2 previous = i.clip_previous.xy / i.clip_previous.w;
    o.velocity = (current - previous) * float2(0.5, -0.5);
#ifdef UI_SURFACE_TAAU
    o.linear_depth = length(i.world_position - _SceneParams.camera_position);
    o.opaque = o.color;
#else
    o.normal = float4(normalize(i.world_normal) * 0.5 + 0.5, 0.0);
#endif
    return o;
}
#endif
#endif

#endif
