// Tileable noise of the cloud generation passes. Every function takes a point in [0, 1)^n of the
// tile and a period (lattice cells per tile) so the result repeats seamlessly across the tile:
//   perlin3 / perlin2: gradient noise on an integer lattice wrapped by the period, in about [-1, 1];
//   worley3 / worley2: 1 - the distance to the nearest feature point (one per cell, wrapped), in [0, 1];
//   *_fbm: octaves at doubled periods with halved weights, normalised by the weight sum.
#ifndef CLOUDS_NOISE_HLSLI
#define CLOUDS_NOISE_HLSLI

uint clouds_hash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

uint clouds_hash3(int3 c, uint seed) {
    return clouds_hash((uint)c.x * 73856093u ^ clouds_hash((uint)c.y * 19349663u ^ clouds_hash((uint)c.z * 83492791u + seed)));
}

float3 clouds_rand3(int3 c, uint seed) {
    uint h = clouds_hash3(c, seed);
    return float3(h & 1023u, (h >> 10) & 1023u, (h >> 20) & 1023u) / 1023.0;
}

int3 clouds_wrap(int3 c, int period) { return ((c % period) + period) % period; }

float3 clouds_fade(float3 t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float perlin3(float3 p, int period, uint seed) {
    float3 x = p * period;
    int3 i0 = (int3)floor(x);
    float3 f = x - i0;
    float3 u = clouds_fade(f);
    float r = 0.0;
    [unroll] for (int k = 0; k < 8; ++k) {
        int3 o = int3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        float3 g = normalize(clouds_rand3(clouds_wrap(i0 + o, period), seed) * 2.0 - 1.0 + 1e-4);
        float v = dot(g, f - o);
        float3 w = lerp(1.0 - u, u, (float3)o);
        r += v * w.x * w.y * w.z;
    }
    return r * 1.5;
}

float worley3(float3 p, int period, uint seed) {
    float3 x = p * period;
    int3 i0 = (int3)floor(x);
    float3 f = x - i0;
    float d = 1e9;
    for (int k = 0; k < 27; ++k) {
        int3 o = int3(k % 3, (k / 3) % 3, k / 9) - 1;
        float3 fp = o + clouds_rand3(clouds_wrap(i0 + o, period), seed);
        float3 e = fp - f;
        d = min(d, dot(e, e));
    }
    return 1.0 - saturate(sqrt(d));
}

float perlin3_fbm(float3 p, int period, uint octaves, uint seed) {
    float sum = 0.0, weight = 1.0, total = 0.0;
    for (uint o = 0; o < octaves; ++o) {
        sum += perlin3(p, period << o, seed + o) * weight;
        total += weight;
        weight *= 0.5;
    }
    return sum / total;
}

float worley3_fbm(float3 p, int period, uint seed) {
    return worley3(p, period, seed) * 0.625 + worley3(p, period * 2, seed + 1u) * 0.25 +
           worley3(p, period * 4, seed + 2u) * 0.125;
}

float perlin2(float2 p, int period, uint seed) { return perlin3(float3(p, 0.0), period, seed); }

float perlin2_fbm(float2 p, int period, uint octaves, uint seed) {
    return perlin3_fbm(float3(p, 0.0), period, octaves, seed);
}

float worley2_fbm(float2 p, int period, uint seed) { return worley3_fbm(float3(p, 0.5 / period), period, seed); }

float clouds_remap(float v, float lo, float hi, float new_lo, float new_hi) {
    return new_lo + (v - lo) / max(hi - lo, 1e-5) * (new_hi - new_lo);
}

#endif
