// Shared by the splat passes: the 28-byte view record the preprocess pass writes and the raster
// pass reads, and the word layout of the counter and depth/transmittance buffers.
//
// View record (7 words):
//   0, 1  centre in pixels (x right, y along the target's rows), f32
//   2     depth of the centre in the renderer's (reversed) depth convention, f32
//   3, 4  conic a and c, f32: the inverse of the 2D covariance is [a b; b c]
//   5     the correlation b / sqrt(a c) as snorm16 in bits 0-15, opacity as unorm16 above
//   6     colour, shared-exponent RGB (9-bit mantissas, 5-bit exponent)
// Counters: word 0 the visible count; words 1 to 3 spare.
// Depth/transmittance, per pixel: word 0 the depth of the nearest splat whose alpha reached the
// depth threshold (0 = none), word 1 the transmittance left behind the splats (f32).
struct SplatView {
    float2 centre;
    float depth;
    float3 conic;  // a, b, c
    float opacity;
    float3 colour;
};

#define SPLAT_VIEW_WORDS 7

uint splat_pack_rgb9e5(float3 c) {
    c = clamp(c, 0.0, 65408.0);
    const float m = max(c.r, max(c.g, c.b));
    int e = max(-16, (int)floor(log2(max(m, 1e-30)))) + 1 + 15;
    float scale = exp2((float)(e - 15 - 9));
    if ((uint)floor(m / scale + 0.5) == 512u) { scale *= 2.0; ++e; }
    const uint3 q = (uint3)floor(c / scale + 0.5);
    return min(q.r, 511u) | (min(q.g, 511u) << 9) | (min(q.b, 511u) << 18) | ((uint)e << 27);
}

float3 splat_unpack_rgb9e5(uint v) {
    const float scale = exp2((float)(int)(v >> 27) - 15.0 - 9.0);
    return float3(v & 511u, (v >> 9) & 511u, (v >> 18) & 511u) * scale;
}

uint splat_pack_shape(float a, float b, float c, float opacity) {
    const float rho = clamp(b * rsqrt(a * c), -1.0, 1.0);
    const uint sr = (uint)(int)round(rho * 32767.0) & 0xFFFFu;
    return sr | ((uint)round(saturate(opacity) * 65535.0) << 16);
}

SplatView splat_view_read(StructuredBuffer<uint> words, uint index) {
    const uint b = index * SPLAT_VIEW_WORDS;
    SplatView v;
    v.centre = float2(asfloat(words[b]), asfloat(words[b + 1]));
    v.depth = asfloat(words[b + 2]);
    const float a = asfloat(words[b + 3]), c = asfloat(words[b + 4]);
    const uint shape = words[b + 5];
    const float rho = (float)((int)(shape << 16) >> 16) / 32767.0;
    v.conic = float3(a, rho * sqrt(a * c), c);
    v.opacity = (float)(shape >> 16) / 65535.0;
    v.colour = splat_unpack_rgb9e5(words[b + 6]);
    return v;
}

// Half the longest axis of the ellipse at `extent` standard deviations, from the conic.
float splat_radius(float3 conic, float extent) {
    const float mid = 0.5 * (conic.x + conic.z);
    const float det = conic.x * conic.z - conic.y * conic.y;
    const float lambda_min = mid - sqrt(max(mid * mid - det, 0.0));  // of the inverse covariance
    return extent * rsqrt(max(lambda_min, 1e-12));
}

// The Gaussian's exponent at offset d (pixels) from the centre: ½ dᵀ Σ⁻¹ d.
float splat_power(float3 conic, float2 d) {
    return 0.5 * (conic.x * d.x * d.x + conic.z * d.y * d.y) + conic.y * d.x * d.y;
}

struct SplatRasterVertex {
    float4 position : SV_Position;
    float2 offset : TEXCOORD0;                 // pixels from the centre
    nointerpolation float3 conic : TEXCOORD1;
    nointerpolation float4 colour : TEXCOORD2;  // rgb, opacity
};
