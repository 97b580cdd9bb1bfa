// The final pass's 240-byte parameter block and the steps both final materials share.
//
// Formulas (x the scene colour, linear; f32 fields unless noted; zero is neutral throughout):
//   sharpening (sharpen_mode != 0, amount k; n, s, e, w the four neighbouring pixels):
//     x = max(x + k (x - (n + s + e + w) / 4), 0)
//   speed blur (standard_final_fx only; see standard_final_fx.ps.hlsl)
//   x = x * 2^post_exposure * (1 + brightness)
//   effects and canvas (standard_final_fx only, in this order)
//   x = saturate(x)
//   grade: x = G(x), G the grade lookup table (grade_lut, 1024 x 32: 32 slices of 32 x 32,
//     slice b, column r, row g holding the graded (r, g, b) / 31); read with linear filtering
//     inside a slice and a linear blend of the two slices around 31 b. An identity table
//     (texel = (r, g, b) / 31) leaves x as it is.
//   gamma g > 0: x = x^(1/g)  (g = 0 or 1: unchanged)
//   dither d: x += d * (n - 0.5) / 255 with n a per-pixel hash in [0, 1) of the pixel and time
// A scene colour smaller than the output (a render scale below 1 without the temporal upscaler)
// is stretched over it: the output pixel p reads the scene pixel floor(p * scene size / output size).
// At neutral settings with an identity table the output equals the input clamped to 0..1
// (written to a UNORM target: within 1/255). The index words (0..16) are the bindless path's;
// the per-binding form reads the scene colour at t0 and the table at t1. The depth input is
// not read by these shaders. The bloom glow is added to the scene colour before the exposure
// (qv_bloom_read.hlsli).
#ifndef FINAL_COMMON_HLSLI
#define FINAL_COMMON_HLSLI

struct FinalParams {
    uint scene_color_index;     // 0
    uint grade_lut_index;       // 4
    uint depth_index;           // 8
    uint gbuffer_index;         // 12
    uint material_word;         // 16
    uint sharpen_mode;          // 20
    uint debug_flag;            // 24
    float post_exposure;        // 28: stops
    float2 output_size;         // 32
    float sharpen_amount;       // 40
    float brightness;           // 44
    float3 vignette_color;      // 48
    float vignette_intensity;   // 60
    float2 vignette_center;     // 64
    float vignette_aspect;      // 72
    float vignette_smoothness;  // 76
    float gamma;                // 80
    float chromatic_aberration; // 84
    uint vignette_mode;         // 88
    uint canvas_index;          // 92
    float4 flash;               // 96: colour, amount
    float4 edge_tint;           // 112: colour, amount
    float4 desaturate;          // 128: tint colour, amount
    float4 edge_tint_shape;     // 144: pulse, pulse rate, inner, outer
    float2 vignette_range;      // 160: inner, outer
    float2 canvas;              // 168: strength, 1 / tile pixels
    float fade;                 // 176
    float grain;                // 180
    float time;                 // 184
    float reserved0;            // 188
    float4 edge_tint2;          // 192: colour, amount
    float4 edge_tint2_shape;    // 208: pulse, pulse rate, inner, outer
    float dither;               // 224
    float speed_blur;           // 228
    uint debug_nan;             // 232
    uint reserved1;             // 236
};
ConstantBuffer<FinalParams> _FinalParams : register(b0, space0);
Texture2D scene_color : register(t0, space2);
Texture2D grade_lut : register(t1, space2);
SamplerState clamp_sampler : register(s0, space2);

// A hash of the pixel and the time in [0, 1).
float final_noise(float2 pixel) {
    float3 p = frac(float3(pixel.xyx + _FinalParams.time) * 0.1031);
    p += dot(p, p.yzx + 33.33);
    return frac((p.x + p.y) * p.z);
}

// The scene colour's size in pixels.
int2 final_scene_size() {
    uint w, h;
    scene_color.GetDimensions(w, h);
    return int2(w, h);
}

// The scene pixel under the output position (pixel centre coordinates).
int2 final_scene_pixel(float2 position) {
    float2 scale = float2(final_scene_size()) / max(_FinalParams.output_size, float2(1.0, 1.0));
    return int2(position * scale);
}

// The scene colour at scene pixel `pixel`, sharpened when the block asks for it.
float3 final_scene(int2 pixel) {
    float3 x = scene_color.Load(int3(pixel, 0)).rgb;
    if (_FinalParams.sharpen_mode == 0u || _FinalParams.sharpen_amount == 0.0) return x;
    int2 last = max(final_scene_size() - 1, int2(0, 0));
    float3 n = scene_color.Load(int3(clamp(pixel + int2(0, -1), int2(0, 0), last), 0)).rgb;
    float3 s = scene_color.Load(int3(clamp(pixel + int2(0, 1), int2(0, 0), last), 0)).rgb;
    float3 e = scene_color.Load(int3(clamp(pixel + int2(1, 0), int2(0, 0), last), 0)).rgb;
    float3 w = scene_color.Load(int3(clamp(pixel + int2(-1, 0), int2(0, 0), last), 0)).rgb;
    return max(x + _FinalParams.sharpen_amount * (x - 0.25 * (n + s + e + w)), 0.0);
}

float3 final_grade(float3 x) {
    float b = x.b * 31.0;
    float s0 = floor(b);
    float s1 = min(s0 + 1.0, 31.0);
    float2 at = float2(0.5 + x.r * 31.0, 0.5 + x.g * 31.0);
    float3 c0 = grade_lut.SampleLevel(clamp_sampler, float2(s0 * 32.0 + at.x, at.y) / float2(1024.0, 32.0), 0.0).rgb;
    float3 c1 = grade_lut.SampleLevel(clamp_sampler, float2(s1 * 32.0 + at.x, at.y) / float2(1024.0, 32.0), 0.0).rgb;
    return lerp(c0, c1, b - s0);
}

float3 final_expose(float3 x) { return x * exp2(_FinalParams.post_exposure) * (1.0 + _FinalParams.brightness); }

float4 final_output(float3 x, float alpha, float2 pixel) {
    x = final_grade(saturate(x));
    if (_FinalParams.gamma > 0.0) x = pow(x, 1.0 / _FinalParams.gamma);
    x += _FinalParams.dither * (final_noise(pixel) - 0.5) / 255.0;
    return float4(x, alpha);
}

#include "qv_bloom_read.hlsli"
#include "qv_god_rays_read.hlsli"
#include "qv_lens_flare_read.hlsli"

#endif
