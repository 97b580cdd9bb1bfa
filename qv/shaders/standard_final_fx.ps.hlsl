// Final pass with the post-processing effects. Before exposure (after sharpening):
//   speed blur s (velocity v of final_velocity, in uv per frame): x = the mean of the scene
//     colour at uv - v s i / 7 for i = 0..7 (clamped at the edges); s = 0 or v = 0: unchanged
// After exposure and brightness, with uv the
// pixel's position in 0..1, r its distance from the vignette centre (x scaled by the aspect
// word) and s(a, b, t) the smooth step:
//   chromatic aberration c: red and blue read 0.5% c of the scene size away from the centre
//     along (uv - 0.5), green at the pixel
//   desaturate (tint T, amount k): y = luma(x); x = lerp(x, y * T, k)   (luma 0.2126/0.7152/0.0722)
//   vignette (colour V, intensity i, inner a, outer b; b <= a uses 0.5 and 0.5 + smoothness):
//     w = i * s(a, b, r); x = lerp(x, V, saturate(w))   (mode 1: x = x * (1 - saturate(w)))
//   edge tints 1 and 2 (colour E, amount k, pulse p, rate q, inner a, outer b):
//     w = k * s(a, b, r) * (1 - p + p * (0.5 + 0.5 sin(time * q))); x = lerp(x, E, saturate(w))
//   grain g: x += g * (n - 0.5) * 0.1, n the pixel hash
//   flash (colour F, amount k): x = lerp(x, F, saturate(k))
//   fade f: x = x * (1 - saturate(f))
//   canvas (strength k, 1 / tile pixels t; final_canvas C repeated over the output):
//     x = lerp(x, x * C(pixel * t), saturate(k))
// then the shared output steps (grade, gamma, dither). All amounts 0: the plain final pass.
#include "final_common.hlsli"

Texture2D final_velocity : register(t3, space2);
Texture2D final_canvas : register(t4, space2);
SamplerState repeat_sampler : register(s1, space2);

float3 final_tint(float3 x, float4 tint, float4 shape, float r) {
    float a = shape.z, b = shape.w;
    if (b <= a) { a = 0.5; b = 1.0; }
    float pulse = 1.0 - shape.x + shape.x * (0.5 + 0.5 * sin(_FinalParams.time * shape.y));
    float w = tint.w * smoothstep(a, b, r) * pulse;
    return lerp(x, tint.rgb, saturate(w));
}

float4 main(float4 position : SV_Position) : SV_Target0 {
    int2 pixel = final_scene_pixel(position.xy);
    float2 uv = position.xy / max(_FinalParams.output_size, float2(1.0, 1.0));
    float4 src = scene_color.Load(int3(pixel, 0));
    float3 x = final_scene(pixel);
    float2 velocity = final_velocity.Load(int3(pixel, 0)).xy * _FinalParams.speed_blur;
    if (any(velocity != 0.0)) {
        float3 sum = float3(0.0, 0.0, 0.0);
        for (int i = 0; i < 8; ++i)
            sum += scene_color.SampleLevel(clamp_sampler, uv - velocity * ((float)i / 7.0), 0.0).rgb;
        x = sum / 8.0;
    }
    if (_FinalParams.chromatic_aberration != 0.0) {
        int2 size = final_scene_size() - 1;
        int2 shift = int2((uv - 0.5) * float2(size + 1) * 0.005 * _FinalParams.chromatic_aberration);
        x.r = scene_color.Load(int3(clamp(pixel + shift, int2(0, 0), size), 0)).r;
        x.b = scene_color.Load(int3(clamp(pixel - shift, int2(0, 0), size), 0)).b;
    }
    x += qv_bloom_term(position.xy);
    x += qv_god_rays_term(position.xy);
    x += qv_lens_flare_term(position.xy);
    x = final_expose(x);
    float y = dot(x, float3(0.2126, 0.7152, 0.0722));
    x = lerp(x, y * _FinalParams.desaturate.rgb, _FinalParams.desaturate.w);
    float2 d = uv - _FinalParams.vignette_center;
    d.x *= _FinalParams.vignette_aspect;
    float r = length(d);
    float a = _FinalParams.vignette_range.x, b = _FinalParams.vignette_range.y;
    if (b <= a) { a = 0.5; b = 0.5 + _FinalParams.vignette_smoothness; }
    float w = saturate(_FinalParams.vignette_intensity * smoothstep(a, b, r));
    x = _FinalParams.vignette_mode == 1u ? x * (1.0 - w) : lerp(x, _FinalParams.vignette_color, w);
    x = final_tint(x, _FinalParams.edge_tint, _FinalParams.edge_tint_shape, r);
    x = final_tint(x, _FinalParams.edge_tint2, _FinalParams.edge_tint2_shape, r);
    x += _FinalParams.grain * (final_noise(position.xy + 17.0) - 0.5) * 0.1;
    x = lerp(x, _FinalParams.flash.rgb, saturate(_FinalParams.flash.w));
    x *= 1.0 - saturate(_FinalParams.fade);
    if (_FinalParams.canvas.x != 0.0) {
        float3 c = final_canvas.SampleLevel(repeat_sampler, position.xy * _FinalParams.canvas.y, 0.0).rgb;
        x = lerp(x, x * c, saturate(_FinalParams.canvas.x));
    }
    return final_output(x, src.a, position.xy);
}
