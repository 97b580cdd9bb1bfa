// CPU image-based-lighting toolkit (formulas in ibl_precompute.h and beside each function).
#include "qv/src/engine/rendering/ibl_precompute.h"

#include <math.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/render_math.h"

namespace {

// Computes image-based-lighting data on the CPU: a split-sum BRDF table, cube faces resampled from
// an equirectangular image, and half-float texels. The table integrates over Hammersley points
// turned into GGX half-vectors. The cube conversion takes a direction for each texel from the face
// bases and looks it up in the image with bilinear filtering. Results go to the caller's buffers,
// and nothing is kept between calls.
constexpr f32 kTwoPi = 6.28318530718f;

struct FaceBasis {
    f32 right[3], up[3], forward[3];
};

// Ordered +x, -x, +y, -y, +z, -z. In each row, right cross up equals forward; an edit that breaks
// this mirrors the face.
constexpr FaceBasis kFaces[6] = {
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
};

// cos(theta) and sin(theta) of a GGX half-vector for u2 and alpha = roughness^2.
void ggx_theta(f32 u2, f32 alpha, f32* cos_theta, f32* sin_theta) {
    // With alpha 0.5 and u2 0.5 this is 0.5 / 0.625 = 0.8, so the cosine is about 0.894. Rounding
    // can push the value above 1, hence the clamp under the sine's root.
    const f32 cos2 = (1.0f - u2) / ((alpha * alpha - 1.0f) * u2 + 1.0f);
    *cos_theta = sqrtf(cos2);
    *sin_theta = sqrtf(fmaxf(1.0f - cos2, 0.0f));
}

// Four floats per texel; the index is widened to 64 bits before multiplying, so large images do
// not wrap.
const f32* texel(const f32* image, u32 width, u32 row, u32 column) { return image + ((u64)row * width + column) * 4; }

}  // namespace

// Mirrors the digits of i about the radix point: 6 in base 2 is 110, giving 0.011, or 0.375. The
// base must be at least 2, since with 1 the loop would not end.
f32 ibl_radical_inverse(u32 i, u32 base) {
    f32 result = 0.0f, scale = 1.0f;
    while (i != 0) {
        scale = scale / (f32)base;
        result += (f32)(i % base) * scale;
        i = i / base;
    }
    return result;
}

f32 ibl_hammersley(u32 i, u32 count, f32* x, f32* y) {
    *x = (f32)i / (f32)count;
    *y = radical_inverse_base2(i);
    return *y;
}

// h comes out in tangent space with z along the normal, and has unit length.
void ibl_importance_sample_ggx(f32 h[3], f32 u1, f32 u2, f32 roughness) {
    const f32 phi = kTwoPi * u1;
    f32 c, s;
    ggx_theta(u2, roughness * roughness, &c, &s);
    h[0] = s * cosf(phi);
    h[1] = s * sinf(phi);
    h[2] = c;
}

// Rows run over roughness and columns over the cosine between normal and view, both at texel
// centres. Each entry is two floats, for use as F0 * scale + bias.
void ibl_integrate_brdf_lut(f32* table, u32 size, u32 samples) {
    const f32 inv_size = 1.0f / (f32)size;
    for (u32 r = 0; r < size; ++r) {
        const f32 rough = ((f32)r + 0.5f) / (f32)size;
        const f32 alpha = rough * rough;
        for (u32 c = 0; c < size; ++c) {
            const f32 nv = fmaxf(((f32)c + 0.5f) * inv_size, 1e-4f);
            const f32 vx = sqrtf(1.0f - nv * nv);
            f32 scale = 0.0f, bias = 0.0f;
            for (u32 s = 0; s < samples; ++s) {
                f32 u1, u2;
                ibl_hammersley(s, samples, &u1, &u2);
                const f32 phi = u1 * kTwoPi;
                f32 nh, sin_theta;
                ggx_theta(u2, alpha, &nh, &sin_theta);
                // The view vector is (vx, 0, nv), so the half-vector's y component drops out.
                const f32 vh = fmaxf(sin_theta * cosf(phi) * vx + nh * nv, 0.0f);
                const f32 nl = 2.0f * vh * nh - nv;
                // Directions below the surface add nothing but still count in the division by
                // samples.
                if (!(nl > 0.0f)) continue;
                // Smith-Schlick with k = alpha: smith_ggx_visibility squares its roughness.
                const f32 g = smith_ggx_visibility(nl, nv, rough);
                const f32 vis = g * vh / (nh * nv + 1e-5f);
                // Schlick's Fresnel, F0 * (1 - f) + f, is split here so that F0 can be applied
                // after the integration.
                const f32 f = powf(1.0f - vh, 5.0f);
                scale += (1.0f - f) * vis;
                bias += f * vis;
            }
            f32* e = table + 2 * ((u64)r * size + c);
            e[0] = scale / (f32)samples;
            e[1] = bias / (f32)samples;
        }
    }
}

// The direction need not be normalised but must not be zero, as it is divided by its length.
void ibl_equirect_sample(f32 rgb[3], const f32* image, u32 width, u32 height, const f32 direction[3]) {
    const f32 len = sqrtf(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    const f32 d[3] = {direction[0] / len, direction[1] / len, direction[2] / len};
    const f32 phi = atan2f(d[2], d[0]);
    // The clamp keeps rounding from taking asinf outside its domain, which would give NaN.
    const f32 psi = asinf(fminf(fmaxf(d[1], -1.0f), 1.0f));
    // Subtracting 0.5 puts texel centres on whole numbers. With a width of 8, +x lands at 3.5,
    // midway between columns 3 and 4.
    const f32 px = (phi * 0.15915494f + 0.5f) * (f32)width - 0.5f;
    const f32 py = (0.5f - psi * 0.31830987f) * (f32)height - 0.5f;
    const f32 x0f = floorf(px), y0f = floorf(py);
    const f32 fx = px - x0f, fy = py - y0f;
    const i64 x0 = (i64)x0f, y0 = (i64)y0f;
    // Columns wrap, as the left and right edges meet: at px = -0.5, x0 is -1 and the last column
    // is blended with column 0. Rows are clamped at the poles instead.
    const u32 c0 = (u32)((x0 < 0 ? x0 + (i64)width : x0) % (i64)width);
    const u32 c1 = (u32)((x0 + 1) % (i64)width);
    const i64 last = (i64)height - 1;
    const u32 r0 = (u32)(y0 < 0 ? 0 : (y0 > last ? last : y0));
    const u32 r1 = (u32)(y0 + 1 < last ? (y0 + 1 < 0 ? 0 : y0 + 1) : last);
    const f32* t00 = texel(image, width, r0, c0);
    const f32* t01 = texel(image, width, r0, c1);
    const f32* t10 = texel(image, width, r1, c0);
    const f32* t11 = texel(image, width, r1, c1);
    for (u32 k = 0; k < 3; ++k)
        rgb[k] = (1.0f - fx) * (1.0f - fy) * t00[k] + fx * (1.0f - fy) * t01[k] + (1.0f - fx) * fy * t10[k] +
                 fx * fy * t11[k];
}

void ibl_equirect_to_cube(const f32* image, u32 width, u32 height, f32* faces[6], u32 face_size) {
    for (u32 f = 0; f < 6; ++f)
        for (u32 y = 0; y < face_size; ++y)
            for (u32 x = 0; x < face_size; ++x) {
                f32 dir[3];
                ibl_cube_texel_direction(dir, f, x, y, face_size);
                f32* out = faces[f] + ((u64)y * face_size + x) * 4;
                ibl_equirect_sample(out, image, width, height, dir);
                // The sampler writes only three components, so alpha is set here.
                out[3] = 1.0f;
            }
}

void ibl_cube_face_basis(u32 face, f32 right[3], f32 up[3], f32 forward[3]) {
    // A face out of range leaves the outputs unchanged, whereas ibl_cube_texel_direction asserts.
    if (face > 5) return;
    for (u32 k = 0; k < 3; ++k) {
        right[k] = kFaces[face].right[k];
        up[k] = kFaces[face].up[k];
        forward[k] = kFaces[face].forward[k];
    }
}

void ibl_cube_texel_direction(f32 direction[3], u32 face, u32 x, u32 y, u32 size) {
    QV_ASSERT(face < 6);
    // Texel centres in -1..1: for size 4, x = 0 gives -0.75 and x = 3 gives 0.75. v is flipped so
    // that row 0 is the top. The resulting direction is not normalised.
    const f32 u = (2.0f * (f32)x + 1.0f) / (f32)size - 1.0f;
    const f32 v = 1.0f - (2.0f * (f32)y + 1.0f) / (f32)size;
    const FaceBasis* b = &kFaces[face];
    for (u32 k = 0; k < 3; ++k) direction[k] = b->right[k] * u + b->up[k] * v + b->forward[k];
}

void ibl_float_to_half_rgba(const f32* source, u16* destination, u32 texels) {
    // Converts four values per texel, counted in 64 bits so that texels * 4 cannot wrap.
    for (u64 i = 0; i < (u64)texels * 4; ++i) destination[i] = float_to_half(source[i]);
}
