// Bakes the colour grade into a 1024 x 32 RGBA32F LUT: 32 slices of 32 x 32 side by side, texel
// (x, y) holding the grade of the colour ((x mod 32) / 31, y / 31, (x / 32) / 31). The block's
// layout is documented beside GradeLut (qv/src/engine/rendering/gpu_tier.h). Steps, in order:
// exposure (x 2^exposure), colour filter, white balance (temperature and tint), channel mixer,
// lift / gamma / gain / offset, contrast about mid grey 0.18, shadows / midtones / highlights
// tints, hue shift, saturation, the tonemapper, and the sRGB encoding when flag bit 0 is set.
cbuffer _Params : register(b0, space0) {
    float4 lift;
    float4 gamma;
    float4 gain;
    float4 offset;
    float4 color_filter;
    float4 shadows_tint;
    float4 midtones_tint;
    float4 highlights_tint;
    float saturation;
    float contrast;
    float hue_shift;
    float temperature;
    float tint;
    float shadows_end;
    float highlights_start;
    uint tonemapper;
    float4 mixer_red;
    float4 mixer_green;
    float4 mixer_blue;
    float exposure;
    uint lut_size;
    uint flags;
    uint reserved;
};
RWTexture2D<float4> lut : register(u0, space0);

float luminance(float3 c) { return dot(c, float3(0.2126, 0.7152, 0.0722)); }

float3 rgb_to_hsv(float3 c) {
    float4 k = float4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    float4 p = c.g < c.b ? float4(c.bg, k.wz) : float4(c.gb, k.xy);
    float4 q = c.r < p.x ? float4(p.xyw, c.r) : float4(c.r, p.yzx);
    float d = q.x - min(q.w, q.y);
    return float3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-6)), d / (q.x + 1e-6), q.x);
}

float3 hsv_to_rgb(float3 c) {
    float3 p = abs(frac(c.xxx + float3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * lerp(float3(1.0, 1.0, 1.0), saturate(p - 1.0), c.y);
}

float3 filmic(float3 x) {
    // A rational fit of a filmic curve, 1 at infinity, 0 at 0.
    return saturate((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14));
}

float3 srgb_encode(float3 c) {
    c = max(c, 0.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint n = lut_size ? lut_size : 32u;
    if (id.x >= n * n || id.y >= n) return;
    float scale = 1.0 / (float)(n - 1);
    float3 c = float3((float)(id.x % n), (float)id.y, (float)(id.x / n)) * scale;
    c *= exp2(exposure);
    c *= color_filter.rgb;
    c *= float3(1.0 + temperature * 0.1, 1.0 - tint * 0.1, 1.0 - temperature * 0.1);
    c = float3(dot(c, mixer_red.rgb), dot(c, mixer_green.rgb), dot(c, mixer_blue.rgb));
    c = max(c * gain.rgb + lift.rgb * (1.0 - c) + offset.rgb, 0.0);
    c = pow(c, 1.0 / max(gamma.rgb, 1e-3));
    c = max((c - 0.18) * contrast + 0.18, 0.0);
    float y = luminance(c);
    float shadows = 1.0 - smoothstep(0.0, max(shadows_end, 1e-3), y);
    float highlights = smoothstep(highlights_start, 1.0, y);
    float midtones = 1.0 - shadows - highlights;
    c *= shadows_tint.rgb * shadows + midtones_tint.rgb * midtones + highlights_tint.rgb * highlights;
    float3 hsv = rgb_to_hsv(c);
    hsv.x = frac(hsv.x + hue_shift);
    c = hsv_to_rgb(hsv);
    c = max(lerp(luminance(c).xxx, c, saturation), 0.0);
    if (tonemapper == 1u) c = filmic(c);
    if (flags & 1u) c = srgb_encode(c);
    lut[id.xy] = float4(c, 1.0);
}
