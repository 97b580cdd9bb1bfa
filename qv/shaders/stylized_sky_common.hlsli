// The stylized sky's look, shared by its full-screen draw and its cube bake. The block is
// StylizedSky (qv/src/engine/rendering/features/stylized_sky.h): sixteen vec4. For a unit view
// direction d with e = d.y and mu = max(d . sun, 0):
//   gradient: e < 0: lerp(horizon, ground, min(-e x 8, 1)); else lerp(horizon, mid, sqrt(min(e x 2, 1)))
//             and above e = 0.5 lerp(mid, zenith, (e - 0.5) x 2)
//   haze:     lerp(colour, haze.rgb, haze.w x (1 - |e|)^8)
//   glow:     glow.rgb x (1 + glow.w) x (lobes.x mu^8 + lobes.y mu^64 + lobes.z mu^512)
//   clouds (e > 0 only): a layer at height h seen at p = d.xz h / e, noise n = fbm(p x scale + scroll
//             x scale) with `detail` octaves; cumulus (coverage, scale, height, softness): density =
//             saturate((n - (1 - coverage)) / softness) x cloud_shade.w, colour lerp(cloud_shade,
//             cloud_lit, 0.5 + 0.5 mu) + cloud_lit x smoothstep(cloud_lit.w, 1, mu) (silver lining);
//             cirrus (coverage, height, scale, opacity) the same with density x opacity, lit colour
//             only; both fade out towards the horizon by saturate(e x 6)
//   sun disk: sun_color.rgb x sun_dir.w x smoothstep(glow_lobes.w, 1, mu), behind the clouds
//             (x (1 - cumulus density)); its halo sun_color.rgb x sun_color.w x mu^2048
//   result x camera.w (intensity).
#ifndef STYLIZED_SKY_COMMON_HLSLI
#define STYLIZED_SKY_COMMON_HLSLI
// Include after the block that holds STYLIZED_SKY_FIELDS (stylized_sky_fields.hlsli).

float stylized_hash(float2 p) {
    p = frac(p * float2(0.1031, 0.1030));
    p += dot(p, p.yx + 33.33);
    return frac((p.x + p.y) * p.x);
}

float stylized_noise(float2 p) {
    float2 i = floor(p), f = frac(p);
    float2 u = f * f * (3.0 - 2.0 * f);
    float a = stylized_hash(i), b = stylized_hash(i + float2(1, 0));
    float c = stylized_hash(i + float2(0, 1)), d = stylized_hash(i + float2(1, 1));
    return lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
}

#include "stylized_sky_octaves.hlsli"

// `octaves` of them, at most STYLIZED_SKY_MAX_OCTAVES. The loop always runs that many and the
// octaves past `octaves` weigh nothing: a loop bound is never a block value (README.md).
float stylized_fbm(float2 p, uint octaves) {
    float sum = 0.0, amp = 0.5, norm = 0.0;
    [unroll] for (uint i = 0; i < STYLIZED_SKY_MAX_OCTAVES; ++i) {
        const float w = i < octaves ? amp : 0.0;
        sum += w * stylized_noise(p);
        norm += w;
        p = p * 2.03 + float2(17.1, 9.2);
        amp *= 0.5;
    }
    return norm > 0.0 ? sum / norm : 0.0;
}

float3 stylized_sky_color(float3 d) {
    float e = d.y;
    float mu = max(dot(d, sun_dir.xyz), 0.0);
    float3 c;
    if (e < 0.0) {
        c = lerp(horizon.rgb, ground.rgb, min(-e * 8.0, 1.0));
    } else {
        c = lerp(horizon.rgb, mid.rgb, sqrt(min(e * 2.0, 1.0)));
        if (e > 0.5) c = lerp(mid.rgb, zenith.rgb, (e - 0.5) * 2.0);
    }
    c = lerp(c, haze.rgb, haze.w * pow(1.0 - abs(e), 8.0));
    c += glow.rgb * (1.0 + glow.w) * (glow_lobes.x * pow(mu, 8.0) + glow_lobes.y * pow(mu, 64.0) + glow_lobes.z * pow(mu, 512.0));
    float cumulus_density = 0.0;
    uint detail = asuint(scroll.z);
    if (e > 0.0) {
        float fade = saturate(e * 6.0);
        float2 p = d.xz * (cumulus.z / e);
        float n = stylized_fbm((p + scroll.xy) * cumulus.y, detail);
        cumulus_density = saturate((n - (1.0 - cumulus.x)) / max(cumulus.w, 1e-3)) * cloud_shade.w * fade;
        float3 cloud = lerp(cloud_shade.rgb, cloud_lit.rgb, 0.5 + 0.5 * mu) +
                       cloud_lit.rgb * smoothstep(cloud_lit.w, 1.0, mu);
        float2 q = d.xz * (cirrus.y / e);
        float m = stylized_fbm((q + scroll.xy) * cirrus.z, detail);
        float cirrus_density = saturate((m - (1.0 - cirrus.x)) / 0.3) * cirrus.w * fade;
        c = lerp(c, cloud_lit.rgb, cirrus_density);
        c = lerp(c, cloud, cumulus_density);
    }
    c += sun_color.rgb * sun_dir.w * smoothstep(glow_lobes.w, 1.0, mu) * (1.0 - cumulus_density);
    c += sun_color.rgb * sun_color.w * pow(mu, 2048.0);
    return c * camera.w;
}

#endif
