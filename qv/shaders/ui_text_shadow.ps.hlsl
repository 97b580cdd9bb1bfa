// Composites one blurred wide text shadow: the atlas coverage tinted with the shadow colour.
// ui_text_shadow_unclipped.ps.hlsl compiles it with UI_TEXT_UNCLIPPED, without the clip-path test,
// for shadows of text without a clip path (the test passes every pixel there, yet a rasteriser that
// runs every branch under a mask, lavapipe, pays for its loop on each).
#define UI_CLIP_REGISTER t2
#include "ui_clip.hlsli"

struct FSUniforms {
    float4 color;  // linear rgb, alpha
    float clip_index;
    float3 pad0;
};
ConstantBuffer<FSUniforms> _FSUniforms : register(b1, space0);
Texture2D shadowAtlas : register(t0, space2);
SamplerState linear_clamp_sampler : register(s1, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
#ifndef UI_TEXT_UNCLIPPED
    if (!ui_clip_passes(_FSUniforms.clip_index, position.xy)) discard;
#endif
    float coverage = shadowAtlas.SampleLevel(linear_clamp_sampler, uv, 0.0).r;
    return float4(_FSUniforms.color.rgb, _FSUniforms.color.a * coverage);
}
