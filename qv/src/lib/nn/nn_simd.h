// Vector helpers of the inference kernels (this folder only): the instruction-set level, the
// fixed constants of the activation approximations and the fast exponential in its three forms.
//
// The approximations are behaviour down to the bit, so the area compiles with floating-point
// contraction off: a product and a sum stay two roundings unless written as a fused operation.
#pragma once

#include <immintrin.h>
#include <math.h>

#include <bit>
#include <cmath>

#include "qv/src/lib/base.h"

// Computes the exponential by writing x as n * ln 2 + r, evaluating a polynomial in the small rest
// r and scaling by two to the power n. The scalar, four-lane and eight-lane forms take the same
// steps in the same order, so a change to one has to be made in all three. The target macros
// compile single functions for a higher instruction set, so a caller must know that the processor
// has it; the four-lane selector asks for the level at run time.
#define NN_TARGET_FMA __attribute__((target("fma")))
#define NN_TARGET_AVX2 __attribute__((target("avx2,fma")))

inline f32 nn_f32_from_bits(u32 bits) { return std::bit_cast<f32>(bits); }

// Fast exponential.
#define NN_EXP_LOG2E 0x3FB8AA3Bu
// Both parts of ln 2 are stored negated, so the fused additions subtract n * ln 2. The large part
// cancels most of x, and the small one then corrects the rest.
#define NN_EXP_LN2_HI 0xBF317200u
#define NN_EXP_LN2_LO 0xB5BFBE8Eu
#define NN_EXP_P0 0x39502BDAu
#define NN_EXP_P1 0x3AB696C9u
#define NN_EXP_P2 0x3C0888A6u
#define NN_EXP_P3 0x3D2AAA7Au
#define NN_EXP_P4 0x3E2AAAABu
#define NN_EXP_P5 0x3F000000u
// Results overflow from about 88.7 on, where the scaling gives infinity by itself; below -104 even
// the smallest subnormal is out of reach. Inside these limits n stays between -150 and 144.
#define NN_EXP_HI 100.0f
#define NN_EXP_LO -104.0f
// Error function (Abramowitz and Stegun 7.1.26).
#define NN_ERF_P 0x3EA7BA05u
#define NN_ERF_A1 0x3E827906u
#define NN_ERF_A2 0xBE91A98Eu
#define NN_ERF_A3 0x3FB5F0E3u
#define NN_ERF_A4 0xBFBA00E3u
#define NN_ERF_A5 0x3F87DC22u
// Cubic of the small-argument hyperbolic tangent.
#define NN_TANH_THIRD 0x3EAAAAABu
#define NN_TANH_SMALL 0.001f

// The instruction-set level the kernels use now (nn_isa_level in nn.h).
u32 nn_isa_level();

// One lane of the fast exponential with std::fma for processors without fused multiply-add.
inline f32 nn_exp1_soft(f32 x) {
    // For x = 10 the product is about 14.43, so n is 14 under the default rounding and r is about
    // 0.296.
    const i32 n = _mm_cvtss_si32(_mm_set_ss(x * nn_f32_from_bits(NN_EXP_LOG2E)));
    const f32 nf = (f32)n;
    f32 r = std::fma(nf, nn_f32_from_bits(NN_EXP_LN2_HI), x);
    r = std::fma(nf, nn_f32_from_bits(NN_EXP_LN2_LO), r);
    f32 p = nn_f32_from_bits(NN_EXP_P0);
    p = std::fma(p, r, nn_f32_from_bits(NN_EXP_P1));
    p = std::fma(p, r, nn_f32_from_bits(NN_EXP_P2));
    p = std::fma(p, r, nn_f32_from_bits(NN_EXP_P3));
    p = std::fma(p, r, nn_f32_from_bits(NN_EXP_P4));
    p = std::fma(p, r, nn_f32_from_bits(NN_EXP_P5));
    const f32 e = std::fma(r * r, p, r) + 1.0f;
    // One factor of two to the power 144 does not fit a float's exponent, so n is split. The shift
    // rounds down: -5 gives -3 and -2, which still add up to n.
    const i32 h = n >> 1;
    const f32 s1 = std::bit_cast<f32>((u32)(h + 127) << 23);
    const f32 s2 = std::bit_cast<f32>((u32)(n - h + 127) << 23);
    // The grouping matters: multiplying s1 by s2 first could overflow although the result fits.
    f32 result = (e * s1) * s2;
    // The limits are applied last and replace whatever the integer conversion made of an extreme
    // x. A NaN passes neither test and stays a NaN.
    if (x > NN_EXP_HI) result = INFINITY;
    if (x < NN_EXP_LO) result = 0.0f;
    return result;
}

inline __m128 nn_exp4_soft(__m128 x) {
    alignas(16) f32 v[4];
    _mm_store_ps(v, x);
    for (u32 i = 0; i < 4; i++) v[i] = nn_exp1_soft(v[i]);
    return _mm_load_ps(v);
}

NN_TARGET_FMA inline __m128 nn_exp4_fma(__m128 x) {
    const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(nn_f32_from_bits(NN_EXP_LOG2E))));
    const __m128 nf = _mm_cvtepi32_ps(n);
    __m128 r = _mm_fmadd_ps(nf, _mm_set1_ps(nn_f32_from_bits(NN_EXP_LN2_HI)), x);
    r = _mm_fmadd_ps(nf, _mm_set1_ps(nn_f32_from_bits(NN_EXP_LN2_LO)), r);
    __m128 p = _mm_set1_ps(nn_f32_from_bits(NN_EXP_P0));
    p = _mm_fmadd_ps(p, r, _mm_set1_ps(nn_f32_from_bits(NN_EXP_P1)));
    p = _mm_fmadd_ps(p, r, _mm_set1_ps(nn_f32_from_bits(NN_EXP_P2)));
    p = _mm_fmadd_ps(p, r, _mm_set1_ps(nn_f32_from_bits(NN_EXP_P3)));
    p = _mm_fmadd_ps(p, r, _mm_set1_ps(nn_f32_from_bits(NN_EXP_P4)));
    p = _mm_fmadd_ps(p, r, _mm_set1_ps(nn_f32_from_bits(NN_EXP_P5)));
    // r * r is rounded before the fused step and the 1 is added after it, as in the scalar form;
    // another grouping would change the last bits.
    const __m128 e = _mm_add_ps(_mm_fmadd_ps(_mm_mul_ps(r, r), p, r), _mm_set1_ps(1.0f));
    const __m128i h = _mm_srai_epi32(n, 1);
    const __m128i bias = _mm_set1_epi32(127);
    const __m128 s1 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(h, bias), 23));
    const __m128 s2 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_sub_epi32(n, h), bias), 23));
    const __m128 result = _mm_mul_ps(_mm_mul_ps(e, s1), s2);
    const __m128 above = _mm_cmpgt_ps(x, _mm_set1_ps(NN_EXP_HI));
    const __m128 below = _mm_cmplt_ps(x, _mm_set1_ps(NN_EXP_LO));
    // The comparison masks are all ones or all zeros per lane: above swaps in infinity, and below
    // then clears the lane to zero.
    const __m128 guarded = _mm_or_ps(_mm_andnot_ps(above, result), _mm_and_ps(above, _mm_set1_ps(INFINITY)));
    return _mm_andnot_ps(below, guarded);
}

NN_TARGET_AVX2 inline __m256 nn_exp8(__m256 x) {
    const __m256i n = _mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_LOG2E))));
    const __m256 nf = _mm256_cvtepi32_ps(n);
    __m256 r = _mm256_fmadd_ps(nf, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_LN2_HI)), x);
    r = _mm256_fmadd_ps(nf, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_LN2_LO)), r);
    __m256 p = _mm256_set1_ps(nn_f32_from_bits(NN_EXP_P0));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_P1)));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_P2)));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_P3)));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_P4)));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(nn_f32_from_bits(NN_EXP_P5)));
    const __m256 e = _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(r, r), p, r), _mm256_set1_ps(1.0f));
    const __m256i h = _mm256_srai_epi32(n, 1);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(h, bias), 23));
    const __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(_mm256_sub_epi32(n, h), bias), 23));
    const __m256 result = _mm256_mul_ps(_mm256_mul_ps(e, s1), s2);
    // The ordered comparisons are false for a NaN, which matches the four-lane and scalar forms.
    const __m256 above = _mm256_cmp_ps(x, _mm256_set1_ps(NN_EXP_HI), _CMP_GT_OQ);
    const __m256 below = _mm256_cmp_ps(x, _mm256_set1_ps(NN_EXP_LO), _CMP_LT_OQ);
    const __m256 guarded = _mm256_blendv_ps(result, _mm256_set1_ps(INFINITY), above);
    return _mm256_andnot_ps(below, guarded);
}

// The fast exponential of four lanes at the current level.
inline __m128 nn_exp4_v(__m128 x) { return nn_isa_level() >= 1 ? nn_exp4_fma(x) : nn_exp4_soft(x); }
