// Shades MSDF glyphs: the median of the three distance channels over the screen-pixel range gives
// a signed distance in pixels; fill, stroke (grown by the outline width), soft shadow (blurred
// over the blur radius) and plain coverage for the shadow atlas; the fill may take a gradient
// spanning the whole text element. ui_text_plain.ps.hlsl compiles it with UI_TEXT_PLAIN, without the
// gradient, for every draw whose fill takes none, and ui_text_plain_unclipped.ps.hlsl besides without
// the clip-path test, for draws none of whose glyphs has a clip path.
#include "ui_text.hlsli"

#define UI_CLIP_REGISTER t3
#include "ui_clip.hlsli"
#include "ui_paint.hlsli"

Texture2D atlas : register(t1, space2);
SamplerState linear_sampler : register(s2, space2);

float median3(float3 v) { return max(min(v.r, v.g), min(max(v.r, v.g), v.b)); }

float4 main(UITextVaryings v) : SV_Target0 {
#ifndef UI_TEXT_UNCLIPPED
    if (!ui_clip_passes(v.draw.y, v.position.xy)) discard;
#endif
    float3 msd = atlas.SampleLevel(linear_sampler, v.uv, 0.0).rgb;
    float2 unit_range = v.atlas.x / max(v.atlas.yz, float2(1.0, 1.0));
    float2 screen_size = 1.0 / max(fwidth(v.uv), float2(1e-6, 1e-6));
    float px_range = max(0.5 * dot(unit_range, screen_size), 1.0);
    float d = px_range * (median3(msd) - 0.5);  // pixels, positive inside
    float mode = v.draw.x;  // the block's words, through the vertex stage
    float4 color = v.color;
    float alpha;
    if (mode > 2.5) {
        alpha = saturate(d + 0.5);
        return float4(alpha, alpha, alpha, alpha) * color.a;
    } else if (mode > 1.5) {
        float b = max(v.shade.y, 0.0);
        alpha = b > 0.0 ? smoothstep(-b - 0.5, b + 0.5, d) : saturate(d + 0.5);
    } else if (mode > 0.5) {
        alpha = saturate(d + v.shade.x + 0.5);
        color = v.stroke_color;
    } else {
        alpha = saturate(d + 0.5);
#ifdef UI_TEXT_PLAIN
        // Never true (an element's width is not negative): it only keeps every output of the
        // vertex stage read.
        if (v.draw.z < 0.0 && v.pixel.x == v.paint.x) discard;
#else
        float4 rect = _FSUniforms.fs_uniforms_gradParams[0];
        UIPaint p;
        for (uint i = 0u; i < 8u; ++i) p.g[i] = _FSUniforms.fs_uniforms_gradParams[i + 1u];
        p.g[8] = float4(0.0, 0.0, 0.0, 0.0);
        p.g[6].xz = v.paint.xy;
        p.g[7].z = v.paint.z;
        if (p.g[6].x > 0.5 && v.draw.z > 0.0 && v.draw.w > 0.0) {
            float4 g = gradient(p, (v.pixel - rect.xy) / rect.zw, rect.zw);
            color = float4(g.rgb, g.a * color.a);
        }
#endif
    }
    if (alpha <= 0.0) discard;
    return float4(color.rgb, color.a * alpha);
}
