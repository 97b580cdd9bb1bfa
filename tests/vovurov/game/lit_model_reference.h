// The standard lit model on the CPU for one surface point, with the environment read back from the
// GPU: a prefiltered cube given as its mips (RGBA f32 texels, faces +X, -X, +Y, -Y, +Z, -Z), the
// split-sum table from the CPU toolkit, and the final pass's grade table read back as RGBA f32.
//
//   LitSurface s = {...};  LitLights l = {...};
//   f32 scene[3];  lit_model_shade(scene, s, l, env, brdf, 32);   // linear, pre-exposed
//   lit_final_output(out, scene, 0, 0, 0, grade);                // 0..1, before the sRGB encoding
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/ibl_precompute.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "qv/src/lib/base.h"
#include "tests/qv/engine/rendering/sh9_reference.h"

// A prefiltered cube: mips[m] holds 6 faces of (size >> m)^2 RGBA texels each.
struct LitEnvCube {
    u32 size = 0;
    std::vector<std::vector<f32>> mips;
};

// Bilinear, clamped read of an RGBA f32 image at texel coordinates (x, y) (texel centres at i + 0.5).
inline void lit_bilinear(f32 out[4], const f32* image, u32 w, u32 h, f32 x, f32 y) {
    x -= 0.5f;
    y -= 0.5f;
    const f32 fx = floorf(x), fy = floorf(y);
    const f32 tx = x - fx, ty = y - fy;
    for (u32 c = 0; c < 4; ++c) out[c] = 0.0f;
    for (u32 j = 0; j < 2; ++j)
        for (u32 i = 0; i < 2; ++i) {
            const i32 xi = (i32)fx + (i32)i, yi = (i32)fy + (i32)j;
            const u32 cx = (u32)(xi < 0 ? 0 : xi >= (i32)w ? (i32)w - 1 : xi);
            const u32 cy = (u32)(yi < 0 ? 0 : yi >= (i32)h ? (i32)h - 1 : yi);
            const f32 wgt = (i ? tx : 1.0f - tx) * (j ? ty : 1.0f - ty);
            for (u32 c = 0; c < 4; ++c) out[c] += wgt * image[((size_t)cy * w + cx) * 4 + c];
        }
}

// One mip of the cube in a direction: the face the direction leaves through, bilinear within it.
inline void lit_cube_mip(f32 out[3], const LitEnvCube& env, u32 mip, const f32 d[3]) {
    const u32 n = env.size >> mip;
    u32 best = 0;
    f32 best_dot = -1e30f;
    for (u32 f = 0; f < 6; ++f) {
        f32 right[3], up[3], forward[3];
        ibl_cube_face_basis(f, right, up, forward);
        const f32 k = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
        if (k > best_dot) best_dot = k, best = f;
    }
    f32 right[3], up[3], forward[3];
    ibl_cube_face_basis(best, right, up, forward);
    const f32 u = (d[0] * right[0] + d[1] * right[1] + d[2] * right[2]) / best_dot;
    const f32 v = (d[0] * up[0] + d[1] * up[1] + d[2] * up[2]) / best_dot;
    f32 px[4];
    lit_bilinear(px, env.mips[mip].data() + (size_t)best * n * n * 4, n, n, (u + 1.0f) * 0.5f * (f32)n,
                 (1.0f - v) * 0.5f * (f32)n);
    for (u32 c = 0; c < 3; ++c) out[c] = px[c];
}

// Trilinear read at a fractional mip level.
inline void lit_cube_sample(f32 out[3], const LitEnvCube& env, const f32 d[3], f32 level) {
    const u32 top = (u32)env.mips.size() - 1;
    level = level < 0.0f ? 0.0f : level > (f32)top ? (f32)top : level;
    const u32 m0 = (u32)floorf(level), m1 = m0 + 1 > top ? top : m0 + 1;
    const f32 t = level - (f32)m0;
    f32 a[3], b[3];
    lit_cube_mip(a, env, m0, d);
    lit_cube_mip(b, env, m1, d);
    for (u32 c = 0; c < 3; ++c) out[c] = a[c] + (b[c] - a[c]) * t;
}

// The surface point: position, unit normal, the eye, and the material (linear base colour).
struct LitSurface {
    f32 position[3], normal[3], eye[3];
    f32 base[3];
    f32 metallic, smoothness;
};

// The frame's light: one directional light (unit direction toward the light, linear colour, the
// light's own intensity) and the exposure multiplier; the sky's ambient and specular intensities
// (their exposure applied), or its irradiance scale and nine harmonics when it supplies them.
struct LitLights {
    f32 to_light[3];
    f32 color[3];
    f32 intensity;
    f32 exposure;
    f32 ambient_intensity;
    f32 specular_intensity;
    b32 irradiance;
    f32 irradiance_scale[3];
    f32 sky_sh[9][4];  // "_QvSkySh": the sky's light per unit sun illuminance
};

// The split-sum table (ibl_integrate_brdf_lut's layout: rows roughness, columns N.V), bilinear at
// (N.V, roughness) over its size.
inline void lit_brdf_sample(f32 out[2], const std::vector<f32>& table, u32 size, f32 nv, f32 r) {
    std::vector<f32> rgba((size_t)size * size * 4, 0.0f);
    for (size_t i = 0; i < (size_t)size * size; ++i) {
        rgba[i * 4 + 0] = table[i * 2 + 0];
        rgba[i * 4 + 1] = table[i * 2 + 1];
    }
    f32 px[4];
    lit_bilinear(px, rgba.data(), size, size, nv * (f32)size, r * (f32)size);
    out[0] = px[0];
    out[1] = px[1];
}

// The lit colour of the point, linear and pre-exposed: the direct light from the engine's own CPU
// form of the model (standard_lit_shade, without its uniform ambient), plus the environment's light
// as the lit shaders read it from the sky (qv_ambient_read.hlsli):
//   specular = env(reflect(-v, n), mip (1.7 r - 0.7 r^2)(m - 1)) x specular intensity x (F0 scale + bias)
//   diffuse  = c (1 - Fa) env(n, mip m - 1) x intensity; with sky irradiance
//              c (1 - Fa) E(n) x irradiance scale, E the harmonics' irradiance over pi
inline void lit_model_shade(f32 out[3], const LitSurface& s, const LitLights& l, const LitEnvCube& env,
                            const std::vector<f32>& brdf, u32 brdf_size) {
    const auto dot = [](const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    StandardShadeInput in = {};
    memcpy(in.base_color, s.base, sizeof s.base);
    in.metallic = s.metallic;
    in.smoothness = s.smoothness;
    memcpy(in.normal, s.normal, sizeof s.normal);
    f32* v = in.to_eye;
    for (u32 k = 0; k < 3; ++k) v[k] = s.eye[k] - s.position[k];
    const f32 vl = sqrtf(dot(v, v));
    for (u32 k = 0; k < 3; ++k) v[k] /= vl;
    StandardSceneParams scene = {};
    scene.light_count = 1;
    for (u32 k = 0; k < 3; ++k) {
        scene.lights[0].direction[k] = -l.to_light[k];
        scene.lights[0].color[k] = l.color[k];
    }
    scene.lights[0].intensity = l.intensity * l.exposure / 3.14159265f;
    standard_lit_shade(&in, &scene, out);

    const f32* n = s.normal;
    const f32 nv = fmaxf(dot(n, v), 1e-4f);
    const f32 r = fmaxf(1.0f - s.smoothness, 0.045f);
    const f32 top = (f32)(env.mips.size() - 1);
    const f32 refl[3] = {2.0f * dot(n, v) * n[0] - v[0], 2.0f * dot(n, v) * n[1] - v[1], 2.0f * dot(n, v) * n[2] - v[2]};
    f32 specular[3], diffuse[3], bt[2];
    lit_cube_sample(specular, env, refl, (1.7f * r - 0.7f * r * r) * top);
    if (l.irradiance) sh9_reference_irradiance(l.sky_sh, n, diffuse);
    else lit_cube_sample(diffuse, env, n, top);
    lit_brdf_sample(bt, brdf, brdf_size, nv, r);
    const f32 k5 = powf(1.0f - nv, 5.0f);
    for (u32 k = 0; k < 3; ++k) {
        const f32 f0 = 0.04f + (s.base[k] - 0.04f) * s.metallic, c = s.base[k] * (1.0f - s.metallic);
        const f32 fa = f0 + (fmaxf(1.0f - r, f0) - f0) * k5;
        const f32 scale = l.irradiance ? l.irradiance_scale[k] : l.ambient_intensity;
        out[k] += c * (1.0f - fa) * diffuse[k] * scale + specular[k] * l.specular_intensity * (f0 * bt[0] + bt[1]);
    }
}

// The final pass for a scene colour x (the glow already added): x 2^post_exposure x (1 + brightness),
// clamped to 0..1, then the grade table (1024 x 32 RGBA f32: 32 slices of 32 x 32) read as the pass
// reads it, then the gamma (0 or 1: none). The result goes to the sRGB output as it is.
inline void lit_final_output(f32 out[3], const f32 x[3], f32 post_exposure, f32 brightness, f32 gamma,
                             const std::vector<f32>& grade) {
    f32 y[3];
    for (u32 k = 0; k < 3; ++k) {
        y[k] = x[k] * exp2f(post_exposure) * (1.0f + brightness);
        y[k] = y[k] < 0.0f ? 0.0f : y[k] > 1.0f ? 1.0f : y[k];
    }
    const f32 b = y[2] * 31.0f, s0 = floorf(b), s1 = fminf(s0 + 1.0f, 31.0f);
    const f32 ax = 0.5f + y[0] * 31.0f, ay = 0.5f + y[1] * 31.0f;
    f32 c0[4], c1[4];
    lit_bilinear(c0, grade.data(), 1024, 32, s0 * 32.0f + ax, ay);
    lit_bilinear(c1, grade.data(), 1024, 32, s1 * 32.0f + ax, ay);
    for (u32 k = 0; k < 3; ++k) {
        out[k] = c0[k] + (c1[k] - c0[k]) * (b - s0);
        if (gamma > 0.0f) out[k] = powf(out[k], 1.0f / gamma);
    }
}
