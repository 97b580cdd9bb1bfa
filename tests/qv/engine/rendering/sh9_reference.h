// The CPU form of the sky's and the reflection probes' diffuse light from nine spherical-harmonic
// coefficients (bands 0..2, the lit shaders' order: 1; y, z, x; xy, yz, 3z^2 - 1, xz, x^2 - y^2):
// the irradiance at normal n over pi, E(n) / pi = sum over the bands of (A_l / pi) c_lm Y_lm(n),
// with the cosine lobe's A_0 = pi, A_1 = 2 pi / 3, A_2 = pi / 4; never below zero.
#pragma once

#include <math.h>

#include "qv/src/lib/base.h"

inline void sh9_reference_irradiance(const f32 c[9][4], const f32 n[3], f32 out[3]) {
    const f32 x = n[0], y = n[1], z = n[2];
    const f32 y_lm[9] = {0.282095f,           0.488603f * y,     0.488603f * z,
                         0.488603f * x,       1.092548f * x * y, 1.092548f * y * z,
                         0.315392f * (3.0f * z * z - 1.0f), 1.092548f * x * z, 0.546274f * (x * x - y * y)};
    const f32 band[9] = {1.0f, 2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    for (u32 ch = 0; ch < 3; ++ch) {
        f32 e = 0.0f;
        for (u32 k = 0; k < 9; ++k) e += c[k][ch] * y_lm[k] * band[k];
        out[ch] = e > 0.0f ? e : 0.0f;
    }
}
