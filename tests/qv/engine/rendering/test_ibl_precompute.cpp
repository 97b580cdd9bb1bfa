// The CPU image-based-lighting toolkit: sampling sequences, the BRDF table, cube directions,
// equirectangular sampling and half packing.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "qv/src/engine/rendering/ibl_precompute.h"

namespace {

TEST(IblPrecompute, SequencesAndGgxSamples) {
    f32 x, y;
    EXPECT_FLOAT_EQ(ibl_hammersley(1, 4, &x, &y), 0.5f);
    EXPECT_FLOAT_EQ(x, 0.25f);
    ibl_hammersley(3, 4, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.75f);
    EXPECT_FLOAT_EQ(y, 0.75f);
    EXPECT_NEAR(ibl_radical_inverse(5, 3), 2.0f / 3.0f + 1.0f / 9.0f, 1e-6f);
    EXPECT_FLOAT_EQ(ibl_radical_inverse(6, 2), 0.375f);  // 110 -> 0.011
    f32 h[3];
    for (f32 u2 : {0.0f, 0.3f, 0.99f}) {  // roughness 0: every half-vector is the normal
        ibl_importance_sample_ggx(h, 0.37f, u2, 0.0f);
        EXPECT_NEAR(h[0], 0.0f, 1e-6f);
        EXPECT_NEAR(h[1], 0.0f, 1e-6f);
        EXPECT_NEAR(h[2], 1.0f, 1e-6f);
    }
    ibl_importance_sample_ggx(h, 0.25f, 0.5f, 0.7f);
    EXPECT_NEAR(h[0] * h[0] + h[1] * h[1] + h[2] * h[2], 1.0f, 1e-5f);
    EXPECT_NEAR(h[0], 0.0f, 1e-6f);  // phi = pi / 2
    EXPECT_GT(h[1], 0.0f);
}

TEST(IblPrecompute, BrdfTable) {
    f32 one[2];
    ibl_integrate_brdf_lut(one, 1, 1);
    EXPECT_NEAR(one[0], 0.619988f, 1e-5f);
    EXPECT_NEAR(one[1], 0.0199996f, 1e-6f);

    // A 16 x 16 table: scale + bias never exceeds 1 (energy), smooth grazing rows lose less than
    // rough ones, and the entry layout is row = roughness, column = N.V.
    const u32 n = 16;
    std::vector<f32> t(n * n * 2);
    ibl_integrate_brdf_lut(t.data(), n, 64);
    for (u32 i = 0; i < n * n; ++i) {
        EXPECT_GE(t[2 * i], 0.0f);
        EXPECT_GE(t[2 * i + 1], 0.0f);
        EXPECT_LE(t[2 * i] + t[2 * i + 1], 1.0001f) << i;
    }
    EXPECT_GT(t[2 * (0 * n + n - 1)], 0.9f);                 // smooth, facing: nearly all reflected
    EXPECT_LT(t[2 * ((n - 1) * n + n - 1)], t[2 * (n - 1)]);  // rough loses more than smooth
    EXPECT_GT(t[2 * (0 * n + 0) + 1], t[2 * (0 * n + n - 1) + 1]);  // grazing gathers more bias
}

TEST(IblPrecompute, CubeFaces) {
    f32 d[3];
    ibl_cube_texel_direction(d, 0, 0, 0, 2);
    EXPECT_FLOAT_EQ(d[0], 1.0f);
    EXPECT_FLOAT_EQ(d[1], 0.5f);
    EXPECT_FLOAT_EQ(d[2], 0.5f);
    // The centre of every face looks along its forward axis; right x up = forward for +Z.
    for (u32 f = 0; f < 6; ++f) {
        f32 r[3], u[3], fw[3];
        ibl_cube_face_basis(f, r, u, fw);
        ibl_cube_texel_direction(d, f, 1, 1, 3);
        for (u32 k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(d[k], fw[k]) << f;
    }
    f32 keep[3] = {7, 7, 7}, a[3] = {7, 7, 7}, b[3] = {7, 7, 7};
    ibl_cube_face_basis(6, keep, a, b);
    EXPECT_EQ(keep[0], 7.0f);
}

TEST(IblPrecompute, EquirectSampling) {
    // 4 x 2 image, texel value = column + 10 * row in red.
    const u32 w = 4, h = 2;
    std::vector<f32> img(w * h * 4, 0.0f);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) img[(y * w + x) * 4] = (f32)x + 10.0f * (f32)y;
    f32 rgb[3];
    const f32 west[3] = {-1, 0, 0};  // px = -0.5: the last column and column 0 in equal parts
    ibl_equirect_sample(rgb, img.data(), w, h, west);
    EXPECT_NEAR(rgb[0], 0.5f * (3.0f + 0.0f) + 5.0f, 1e-5f);  // rows 0 and 1 blend too (py = 0.5)
    const f32 up[3] = {0, 2, 0};  // the top edge: row 0 only
    ibl_equirect_sample(rgb, img.data(), w, h, up);
    EXPECT_LT(rgb[0], 10.0f);

    // A constant image gives constant faces with alpha 1.
    std::vector<f32> flat(w * h * 4, 0.25f);
    std::vector<f32> faces(6 * 4 * 4 * 4, -1.0f);
    f32* fp[6];
    for (u32 f = 0; f < 6; ++f) fp[f] = faces.data() + f * 64;
    ibl_equirect_to_cube(flat.data(), w, h, fp, 4);
    for (u32 i = 0; i < 6 * 16; ++i) {
        EXPECT_NEAR(faces[i * 4], 0.25f, 1e-6f);
        EXPECT_EQ(faces[i * 4 + 3], 1.0f);
    }
}

TEST(IblPrecompute, HalfPacking) {
    const f32 in[8] = {1.0f, -2.0f, 0.3f, 65536.0f, 1e-5f, -0.0f, NAN, 0.5f};
    u16 out[8];
    ibl_float_to_half_rgba(in, out, 2);
    const u16 expect[8] = {0x3C00, 0xC000, 0x34CC, 0x7C00, 0x0000, 0x8000, 0x7C00, 0x3800};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

}  // namespace
