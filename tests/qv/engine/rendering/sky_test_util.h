// Helpers of the sky and image-based-lighting tests: half floats read back from RGBA16F
// textures, and a CPU GGX prefilter reference over a cube given as a function of direction.
#pragma once

#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "qv/src/engine/rendering/ibl_precompute.h"
#include "qv/src/lib/base.h"

inline f32 sky_test_half(u16 h) {
    const u32 sign = (u32)(h & 0x8000u) << 16, e = (h >> 10) & 31u, m = h & 0x3FFu;
    u32 bits;
    if (e == 0) {
        f32 v = (f32)m * 5.9604645e-8f;  // 2^-24
        return sign ? -v : v;
    }
    if (e == 31) bits = sign | 0x7F800000u | (m << 13);
    else bits = sign | ((e + 112u) << 23) | (m << 13);
    f32 f;
    memcpy(&f, &bits, 4);
    return f;
}

// The GGX-filtered radiance around n (unit) with N = V = R: the integral of L(l) (n.l) D(h) over
// the hemisphere divided by that of (n.l) D(h), alpha = roughness^2, summed over the texels of a
// cube of `grid` texels a face.
inline void sky_test_ggx_reference(f32 out[3], const f32 n[3], f32 roughness,
                                   const std::function<void(const f32 dir[3], f32 rgb[3])>& radiance,
                                   u32 grid = 96) {
    const f32 a = roughness * roughness, a2 = a * a;
    f64 sum[3] = {0, 0, 0}, weight = 0;
    for (u32 f = 0; f < 6; ++f)
        for (u32 y = 0; y < grid; ++y)
            for (u32 x = 0; x < grid; ++x) {
                f32 d[3];
                ibl_cube_texel_direction(d, f, x, y, grid);
                const f32 len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], len = sqrtf(len2);
                const f32 l[3] = {d[0] / len, d[1] / len, d[2] / len};
                const f32 nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
                if (nl <= 0.0f) continue;
                f32 h[3] = {n[0] + l[0], n[1] + l[1], n[2] + l[2]};
                const f32 hl = sqrtf(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                const f32 nh = (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl;
                const f32 den = nh * nh * (a2 - 1.0f) + 1.0f;
                const f32 dd = a2 / (3.14159265f * den * den);
                const f32 solid = 1.0f / (len2 * len);  // texel solid angle, up to a constant
                const f64 w = (f64)nl * dd * solid;
                f32 rgb[3];
                radiance(l, rgb);
                for (u32 k = 0; k < 3; ++k) sum[k] += w * rgb[k];
                weight += w;
            }
    for (u32 k = 0; k < 3; ++k) out[k] = (f32)(sum[k] / weight);
}
