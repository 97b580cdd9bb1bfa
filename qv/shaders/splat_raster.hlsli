// Splat raster, pixels: α = opacity × exp(−½ dᵀ Σ⁻¹ d) inside the ellipse at `extent` standard
// deviations; the output is premultiplied for front-to-back under-blending.
cbuffer _SplatRasterParams : register(b0, space0) {
    float2 jitter;
    float2 _pad0;
    uint2 size;
    uint2 _pad1;
    float alpha_cutoff;
    float extent;
    float depth_alpha;
    float _pad2;
};

float splat_alpha(SplatRasterVertex i) {
    const float power = splat_power(i.conic, i.offset);
    if (power > 0.5 * extent * extent) return 0.0;
    return min(0.99, i.colour.a * exp(-power));
}
