// The cloud model shared by the shadow, bsm and march passes. The including shader declares
// weather_tex, shape_tex (3D), detail_tex (3D), turbulence_tex and linear_sampler first, and opens
// its cbuffer with CLOUDS_IMAGE_FIELDS (the 448-byte `_QvClouds` image, features/clouds.h).
//
// Cloud space: (world x, height above the ground, world z). The planet frame puts the planet
// centre at the origin and the eye at (0, camera.y, 0); a planet-frame point P lies at altitude
// |P| - bottom_radius above cloud-space (camera.x + P.x, camera.z + P.z).
//
// Density of layer i at cloud-space q (0 outside [bottom, top) of the layer), f the height
// fraction in the layer:
//   weather w = weather map at q.xz x weather_repeat + weather_offset (r coverage, g type, b high);
//   turbulence displaces q.xz by (t.rg x 2 - 1) x turbulence_displacement x t.b, t read at the
//     weather uv x turbulence_repeat;
//   coverage c = saturate((w.r - (1 - coverage)) / coverage_filter_width) ^ weather_exponent,
//     times the type's height gradient saturate(4 f) x saturate(4 (top(type) - f)), top(type) =
//     lerp(0.45, 1, w.g);
//   shape s = lerp(1, the Perlin-Worley base eroded by its Worley fbm, shape_amount);
//   d = saturate((s - (1 - c)) / max(c, 1e-3)) lowered by shape_altering_bias x (1 - c) at the
//     layer's bottom; detail erodes d by shape_detail_amount x 0.35 x (inverted near the bottom)
//     Worley detail;
//   profile(f) = exp_term x exp(-exponent x f) + linear_term x f + constant_term;
//   density = d x profile(f) x density_scale; extinction = density x (scattering + absorption).
// Phase: Henyey-Greenstein HG(g, c) = (1 - g^2) / (4 pi max((1 + g^2 - 2 g c)^1.5, 1e-7)), the
// two-lobe mix (1 - w) HG(g0, c) + w HG(g1, c) with (g0, g1, w) = scatter_anisotropy, and the
// multiple-scattering sum over octaves o of phase(g x 0.5^o) x exp(-tau x 0.5^o) x 0.5^o.
#ifndef CLOUDS_COMMON_HLSLI
#define CLOUDS_COMMON_HLSLI
#include "clouds_noise.hlsli"

static const float CLOUDS_PI = 3.14159265;

float clouds_hg(float g, float c) {
    return (1.0 - g * g) / (4.0 * CLOUDS_PI * max(pow(max(1.0 + g * g - 2.0 * g * c, 0.0), 1.5), 1e-7));
}

float clouds_phase(float3 a, float c) { return (1.0 - a.z) * clouds_hg(a.x, c) + a.z * clouds_hg(a.y, c); }

float clouds_multi_scattering(float3 a, uint octaves, float c, float tau) {
    float sum = 0.0, k = 1.0;
    for (uint o = 0; o < min(octaves, 16u); ++o) {
        sum += clouds_phase(float3(a.xy * k, a.z), c) * exp(-tau * k) * k;
        k *= 0.5;
    }
    return sum;
}

float clouds_extinction(float density) { return density * (scattering_coefficient + absorption_coefficient); }

float clouds_layer(float4 v, uint i) { return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w)); }

// The weather texel (r coverage, g type, b high) and the turbulence-displaced position at q.
float4 clouds_weather(inout float3 q, float mip) {
    float2 uv = q.xz * weather_repeat + weather_offset;
    float4 t = turbulence_tex.SampleLevel(linear_sampler, uv * turbulence_repeat, 0.0);
    q.xz += (t.rg * 2.0 - 1.0) * turbulence_displacement * t.b;
    return weather_tex.SampleLevel(linear_sampler, uv, mip);
}

// 1 when layer i has any coverage under the weather texel w (its density is 0 everywhere else).
bool clouds_layer_covered(float4 w, uint i) {
    return clouds_layer(density_scales, i) > 0.0 && (i >= 2 ? w.b : w.r) > 1.0 - coverage;
}

// Density of layer i at cloud-space q, qd the turbulence-displaced position and w the weather
// texel there.
float clouds_layer_density(float3 q, float3 qd, float4 w, uint i, bool detail) {
    float scale = clouds_layer(density_scales, i);
    float bottom = clouds_layer(min_layer_heights, i), top = clouds_layer(max_layer_heights, i);
    if (scale <= 0.0 || q.y < bottom || q.y >= top) return 0.0;
    float f = (q.y - bottom) / max(top - bottom, 1e-3);
    float width = max(clouds_layer(coverage_filter_widths, i), 1e-3);
    float cov_source = i >= 2 ? w.b : w.r;
    float c = pow(saturate((cov_source - (1.0 - coverage)) / width), max(clouds_layer(weather_exponents, i), 1e-3));
    float type_top = lerp(0.45, 1.0, w.g);
    c *= saturate(4.0 * f) * saturate(4.0 * (type_top - f));
    if (c <= 0.0) return 0.0;
    float4 sn = shape_tex.SampleLevel(linear_sampler, qd * shape_repeat + shape_offset, 0.0);
    float fbm = sn.g * 0.625 + sn.b * 0.25 + sn.a * 0.125;
    float base = saturate(clouds_remap(sn.r, fbm - 1.0, 1.0, 0.0, 1.0));
    float s = lerp(1.0, base, clouds_layer(shape_amounts, i));
    float d = saturate((s - (1.0 - c)) / max(c, 1e-3));
    d = saturate(d - clouds_layer(shape_altering_biases, i) * (1.0 - c) * (1.0 - f));
    float amount = clouds_layer(shape_detail_amounts, i);
    if (detail && amount > 0.0 && d > 0.0) {
        float3 dn = detail_tex.SampleLevel(linear_sampler, qd * shape_detail_repeat + shape_detail_offset, 0.0).rgb;
        float e = dn.r * 0.625 + dn.g * 0.25 + dn.b * 0.125;
        e = lerp(1.0 - e, e, saturate(f * 5.0)) * 0.35 * amount;
        d = saturate((d - e) / max(1.0 - e, 1e-3));
    }
    float profile = clouds_layer(profile_exp_terms, i) * exp(-clouds_layer(profile_exponents, i) * f) +
                    clouds_layer(profile_linear_terms, i) * f + clouds_layer(profile_constant_terms, i);
    return d * max(profile, 0.0) * scale;
}

// 1 when height h lies in no layer: below or above them all, or in one of the empty intervals
// between them.
bool clouds_outside_layers(float h) {
    if (h < min_height || h >= max_height) return true;
    return any(h > min_interval_heights && h < max_interval_heights);
}

// Density at cloud-space q (all layers), with or without the detail erosion.
float clouds_density(float3 q, bool detail, float mip) {
    if (clouds_outside_layers(q.y)) return 0.0;
    float3 qd = q;
    float4 w = clouds_weather(qd, mip);
    float total = 0.0;
    [loop] for (uint i = 0; i < 4; ++i) total += clouds_layer_density(q, qd, w, i, detail);
    return total;
}

// Density at cloud-space q of every layer covered under the weather texel w, the turbulence
// shift of q's column given (a secondary ray's sample near the primary one reuses its weather).
float clouds_density_near(float3 q, float3 shift, float4 w, bool detail) {
    if (clouds_outside_layers(q.y)) return 0.0;
    float total = 0.0;
    [loop] for (uint i = 0; i < 4; ++i)
        if (clouds_layer_covered(w, i)) total += clouds_layer_density(q, q + shift, w, i, detail);
    return total;
}

// Optical depth of the layers with mask > 0 along the straight path from cloud-space a (at
// height 0 of the path parameter) in direction s (s.y > 0), `steps` samples shared among the
// layers by thickness (mid-point rule, each layer over its own heights). The weather and the
// turbulence are read once, at the middle of the path through those layers: the path's
// horizontal run is small beside the weather tile.
float clouds_column_tau(float3 a, float3 s, float4 mask, uint steps, bool detail, float mip) {
    float lo = 1e9, hi = -1e9, total = 0.0;
    for (uint i = 0; i < 4; ++i) {
        if (clouds_layer(mask, i) <= 0.0 || clouds_layer(density_scales, i) <= 0.0) continue;
        float b = clouds_layer(min_layer_heights, i), t = clouds_layer(max_layer_heights, i);
        lo = min(lo, b);
        hi = max(hi, t);
        total += max(t - b, 0.0);
    }
    if (total <= 0.0) return 0.0;
    float3 mid = a + s * ((0.5 * (lo + hi) - a.y) / s.y);
    float3 shifted = mid;
    float4 w = clouds_weather(shifted, mip);
    float3 shift = shifted - mid;
    float tau = 0.0;
    for (uint j = 0; j < 4; ++j) {
        if (clouds_layer(mask, j) <= 0.0 || !clouds_layer_covered(w, j)) continue;
        float b = clouds_layer(min_layer_heights, j), t = clouds_layer(max_layer_heights, j);
        uint n = max(1u, (uint)round(steps * (t - b) / total));
        float dh = (t - b) / n;
        for (uint k = 0; k < n; ++k) {
            float3 q = a + s * ((b + (k + 0.5) * dh - a.y) / s.y);
            tau += clouds_extinction(clouds_layer_density(q, q + shift, w, j, detail)) * dh / s.y;
        }
    }
    return tau;
}

// Distances along d from the planet-frame origin o to the sphere of radius r: (near, far), or
// (-1, -1) when the ray misses it.
float2 clouds_sphere(float3 o, float3 d, float r) {
    float b = dot(o, d), c = dot(o, o) - r * r;
    float disc = b * b - c;
    if (disc < 0.0) return float2(-1.0, -1.0);
    float s = sqrt(disc);
    return float2(-b - s, -b + s);
}

// The part [t0, t1] of the ray from o along d inside the shell between radii lo and hi (t1 < t0
// when none).
float2 clouds_shell(float3 o, float3 d, float lo, float hi) {
    float r = length(o);
    float2 outer = clouds_sphere(o, d, hi);
    float2 inner = clouds_sphere(o, d, lo);
    if (outer.y <= 0.0) return float2(1.0, 0.0);
    if (r < lo) return float2(inner.y, outer.y);  // below: from the inner sphere up to the outer
    float t0 = r > hi ? outer.x : 0.0;
    float t1 = inner.x > 0.0 ? inner.x : outer.y;  // the ray stops at the ground side of the shell
    return float2(max(t0, 0.0), t1);
}

// Cloud-space position of the planet-frame point p.
float3 clouds_space(float3 p) { return float3(camera.x + p.x, length(p) - bottom_radius, camera.z + p.z); }

#endif
