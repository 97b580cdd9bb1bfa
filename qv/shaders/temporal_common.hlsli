// What the temporal anti-aliasing and upscaling passes share: the YCoCg colour space of their
// clamp boxes, and the rounding of a result to the 32-bit R11G11B10F history format.
//
// A result is rounded to its format (6-bit mantissas for red and green, 5 for blue) up or down at
// random, with the odds of its distance to each: rounding to the nearest step (or towards zero)
// would let a 0.1 blend stall up to ten steps of the format away from the image it converges to.
#ifndef TEMPORAL_COMMON_HLSLI
#define TEMPORAL_COMMON_HLSLI

float3 temporal_to_ycocg(float3 c) {
    return float3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
float3 temporal_from_ycocg(float3 y) { return float3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z); }

// The history's clamp box: the neighbourhood's YCoCg [lo, hi], its luminance range widened to at
// least floor_share x the neighbourhood's mean luminance on each side of the current colour (in
// YCoCg). The widening is a share of what the pixels show, never a constant: next to black
// pixels the box stays black, so a removed object leaves no ghost, and the colour axes keep the
// neighbourhood's own range, so it leaves no tint either.
void temporal_widen_box(inout float3 lo, inout float3 hi, float3 current, float mean_luma, float floor_share) {
    const float widen = floor_share * max(mean_luma, 0.0);
    lo.x = min(lo.x, current.x - widen);
    hi.x = max(hi.x, current.x + widen);
}

uint temporal_hash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// v (at least 2^-14, the format's smallest normal step) rounded to `bits` mantissa bits, down or
// up by the uniform number u in [0, 1): the step is the power of two `bits` below v's exponent.
float temporal_round(float v, uint bits, float u) {
    if (v < 6.1035156e-5) return 0.0;
    const float step = asfloat((asuint(v) & 0x7F800000u) - (bits << 23));
    return floor(v / step + u) * step;
}

// c rounded to R11G11B10F with the randomness of pixel p and frame seed (10 bits per channel).
float3 temporal_to_history_format(float3 c, int2 p, uint seed) {
    const uint h = temporal_hash((uint)p.x * 0x9E3779B1u ^ temporal_hash((uint)p.y + seed * 0x85EBCA77u));
    const float3 u = float3(h & 1023u, (h >> 10) & 1023u, (h >> 20) & 1023u) * (1.0 / 1024.0);
    return float3(temporal_round(c.r, 6u, u.x), temporal_round(c.g, 6u, u.y), temporal_round(c.b, 5u, u.z));
}

#endif
