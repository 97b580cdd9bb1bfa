// Shades one UI quad: rounded box with borders, drop and inset shadows from blur and spread,
// the clip-path chain, and paints (four-stop gradients, background layers, the backdrop).
// ui_quad_box.ps.hlsl compiles it with UI_QUAD_BOX_ONLY for batches of plain boxes (kind 0, no clip,
// no paint, the white texture): the same arithmetic without the other paths, which a rasteriser
// that runs every branch under a mask (lavapipe) would otherwise pay for on every pixel;
// ui_quad_gradient.ps.hlsl adds the gradient paint back for batches of gradient-painted boxes, and
// ui_quad_linear.ps.hlsl for those whose gradients are all linear, and ui_quad_fade.ps.hlsl for
// those whose linear gradients are each of one colour, without borders.
#include "ui_quad.hlsli"

#define UI_CLIP_REGISTER t3
#include "ui_clip.hlsli"
#include "ui_paint.hlsli"

StructuredBuffer<UIPaint> ui_paints : register(t4, space1);
Texture2D tex : register(t1, space2);
Texture2D backdropTex : register(t5, space2);
SamplerState linear_sampler : register(s2, space2);
SamplerState linear_clamp_sampler : register(s6, space2);

// Signed distance to a box of half size h with per-quadrant corner radii r (tl, tr, bl, br).
float rounded_box(float2 p, float2 h, float4 r) {
    float radius = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.z) : (p.y < 0.0 ? r.y : r.w);
    radius = min(radius, min(h.x, h.y));
    float2 q = abs(p) - h + radius;
    return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - radius;
}

float erf_approx(float x) {
    float a = 0.147;
    float x2 = x * x;
    float v = sqrt(1.0 - exp(-x2 * (1.2732395 + a * x2) / (1.0 + a * x2)));
    return x < 0.0 ? -v : v;
}

// Coverage of a shape edge at signed distance d blurred with deviation sigma.
float blurred(float d, float sigma) {
    if (sigma <= 0.0) return saturate(0.5 - d);
    return 0.5 - 0.5 * erf_approx(d / (sigma * 1.4142135));
}

float4 over(float4 top, float4 below) {
    float a = top.a + below.a * (1.0 - top.a);
    float3 rgb = a > 0.0 ? (top.rgb * top.a + below.rgb * below.a * (1.0 - top.a)) / a : float3(0.0, 0.0, 0.0);
    return float4(rgb, a);
}

float4 main(UIQuadVaryings v) : SV_Target0 {
#ifdef UI_QUAD_BOX_ONLY
    // Never true for a plain box (mode 0): it only keeps every output of the vertex stage read.
#ifdef UI_QUAD_FADE
    if (v.params.x != 0.0 && (v.shadow.x == v.uv.x || v.border.x == v.uv.y)) discard;
#else
    if (v.params.x != 0.0 && v.shadow.x == v.uv.x) discard;
#endif
#else
    float mode = v.params.x;
    float clip = floor(mode / 4.0);
    float kind = mode - 4.0 * clip;
    if (!ui_clip_passes(clip, v.position.xy)) discard;
#endif
    float2 h = v.extent.xy;
    float4 radii = v.radii;
    float4 border = v.border;
    float4 color = v.color;
    float box = rounded_box(v.local, h, radii);
#ifndef UI_QUAD_BOX_ONLY
    if (kind > 0.5 && kind < 1.5) {
        // Drop shadow: outside the box only.
        float spread = v.shadow.w;
        float4 r = max(radii + spread, 0.0);
        float d = rounded_box(v.local - v.shadow.xy, max(h + spread, 0.0), r);
        return float4(color.rgb, color.a * blurred(d, v.shadow.z) * saturate(0.5 + box));
    }
#endif
    float2 inner_shift = float2(border.x - border.y, border.z - border.w) * 0.5;
    float2 inner_h = max(h - float2(border.x + border.y, border.z + border.w) * 0.5, 0.0);
    float4 inner_r = max(radii - float4(max(border.x, border.z), max(border.y, border.z), max(border.x, border.w),
                                        max(border.y, border.w)), 0.0);
#ifndef UI_QUAD_BOX_ONLY
    if (kind > 1.5) {
        // Inset shadow: inside the padding box, darkest where the shrunk box does not reach.
        float spread = v.shadow.w;
        float inside = rounded_box(v.local - inner_shift, inner_h, inner_r);
        float4 r = max(inner_r - spread, 0.0);
        float d = rounded_box(v.local - inner_shift - v.shadow.xy, max(inner_h - spread, 0.0), r);
        return float4(color.rgb, color.a * (1.0 - blurred(d, v.shadow.z)) * saturate(0.5 - inside));
    }
#endif
    float coverage = saturate(0.5 - box);
#ifndef UI_QUAD_FADE
    if (any(border > 0.0)) coverage *= saturate(0.5 + rounded_box(v.local - inner_shift, inner_h, inner_r));
#endif
    if (coverage <= 0.0) discard;
#ifndef UI_QUAD_BOX_ONLY
    color *= tex.SampleLevel(linear_sampler, v.uv, 0.0);
    uint flags = (uint)v.params.w;
    if (flags != 0u) {
        uint index = (uint)v.params.y;
        float4 base = v.color;
        if ((flags & 4u) != 0u) {
            UIPaint b = ui_paints[index];
            float2 at = clamp(v.position.xy * b.g[0].xy + b.g[0].zw, b.g[1].xy, b.g[1].zw);
            float4 behind = backdropTex.Sample(linear_clamp_sampler, at);
            base = over(base, float4(behind.rgb, b.g[6].y));
            index += 1u;
        }
        if ((flags & 1u) != 0u) {
            base = gradient(ui_paints[index], v.uv, h * 2.0);
        } else if ((flags & 2u) != 0u) {
            // The first layer is on top: composite from the last one up.
            uint layers = (uint)v.params.z;
            for (uint i = layers; i > 0u; --i) {
                UIPaint p = ui_paints[index + i - 1u];
                float2 at = (v.local + h) - p.g[8].xy;
                float2 tile = max(p.g[8].zw, float2(1e-6, 1e-6));
                uint code = (uint)p.g[7].w;
                bool repeat_x = code == 3u || code == 1u;
                bool repeat_y = code == 3u || code == 2u;
                if (repeat_x) at.x = at.x - floor(at.x / tile.x) * tile.x;
                if (repeat_y) at.y = at.y - floor(at.y / tile.y) * tile.y;
                if (at.x < 0.0 || at.y < 0.0 || at.x >= tile.x || at.y >= tile.y) continue;
                base = over(gradient(p, at / tile, tile), base);
            }
        }
        color = float4(base.rgb, base.a * v.extent.z);
    }
#elif defined(UI_QUAD_FADE)
    // The gradient path above for a linear record of one colour: only the alpha walks.
    float alpha = gradient_walk_srgb(v.gradient_t, v.stop_walk.y > 0.5, (uint)v.stop_walk.x, v.stop_at, v.stop0,
                                     v.stop1, v.stop2, v.stop3).a;
    color = float4(v.fade_rgb, alpha * v.extent.z);
#elif defined(UI_QUAD_LINEAR_VARYINGS)
    // The gradient path above for paint flag 1 and a linear record, from the vertex stage's values.
    float4 paint = gradient_walk(v.gradient_t, v.stop_walk.y > 0.5, (uint)v.stop_walk.x, v.stop_at, v.stop0, v.stop1,
                                 v.stop2, v.stop3);
    color = float4(paint.rgb, paint.a * v.extent.z);
#elif defined(UI_QUAD_GRADIENT_ONLY)
    // The gradient path above for paint flag 1 (the white texture multiplies by one).
    float4 paint = gradient(ui_paints[(uint)v.params.y], v.uv, h * 2.0);
    color = float4(paint.rgb, paint.a * v.extent.z);
#endif
    return float4(color.rgb, color.a * coverage);
}
