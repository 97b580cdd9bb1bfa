// The default particle material, fragment stage: spawn colour (sRGB) or the colour-over-life keys,
// times the tint and the albedo, a soft round mask, premultiplied alpha plus emission.
#ifndef PARTICLE_SHADE_HLSLI
#define PARTICLE_SHADE_HLSLI

#include "particle_material.hlsli"

float4 particle_shade(float2 uv, float4 spawn, float t, float4 albedo) {
    uint m = _Material.first;
    float4 color = float4(particle_srgb(spawn.r), particle_srgb(spawn.g), particle_srgb(spawn.b), spawn.a);
    uint keys = min(asuint(material[m + 16]), 8u);
    if (keys > 0) {
        uint k = 0;
        while (k + 1 < keys && material[m + 49 + k + 1] <= t) ++k;
        float4 a = float4(material[m + 17 + 4 * k], material[m + 18 + 4 * k], material[m + 19 + 4 * k], material[m + 20 + 4 * k]);
        color = a;
        if (k + 1 < keys) {
            uint n = k + 1;
            float4 b = float4(material[m + 17 + 4 * n], material[m + 18 + 4 * n], material[m + 19 + 4 * n], material[m + 20 + 4 * n]);
            float t0 = material[m + 49 + k], t1 = material[m + 49 + n];
            color = lerp(a, b, saturate((t - t0) / max(t1 - t0, 1e-6)));
        }
    }
    float4 tint = float4(material[m + 0], material[m + 1], material[m + 2], material[m + 3]);
    color *= tint * albedo;
    float2 d = uv * 2.0 - 1.0;
    color.a *= saturate(1.0 - dot(d, d));
    float emissive = material[m + 4];
    return float4(color.rgb * color.a * (1.0 + emissive), color.a * (1.0 - saturate(material[m + 57])));
}

#endif
