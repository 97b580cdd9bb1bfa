// The 720-byte scene block (_SceneParams, b0) as far as the built-in shaders read it.
#ifndef SCENE_PARAMS_HLSLI
#define SCENE_PARAMS_HLSLI

struct DirectionalLight {
    float3 direction;  // the way the light travels (from the light into the scene)
    float reserved;
    float3 color;      // linear
    float intensity;   // intensity x exposure / pi
};

// The 720-byte scene block, as far as the standard materials read it.
struct SceneParams {
    float4x4 jittered_view_proj;  // 0
    float4x4 view;                // 64
    float4x4 view_proj;           // 128
    float4x4 prev_view_proj;      // 192
    float3 camera_position;                 // 256
    float time;                             // 268
    float4 words_272;                       // 272: descriptor indices, 284: current palette half
    float4 words_288;                       // 288: previous palette half, blendshape weight halves, LOD bias
    float4 words_304;                       // 304: exposure, render size, near
    float4 words_320;                       // 320: far, debug view
    DirectionalLight lights[4];             // 336
    float3 ambient_color;                   // 464: linear
    float ambient_intensity;                // 476: intensity x exposure
    uint light_count;                       // 480
    uint3 words_484;
    float4 tail[14];                        // 496..719: override projections
};
ConstantBuffer<SceneParams> _SceneParams : register(b0, space0);

#endif
