// The three tables of vector loops (nn_wide.h): one body, compiled for AVX2 with F16C, for
// four lanes with the processor's fused multiply-add, and for four lanes with std::fma.
#include <cpuid.h>
#include <string.h>

#include <cmath>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_simd.h"
#include "qv/src/lib/nn/nn_wide.h"

f32 nn_half_to_f32(u16 h) {
    const u32 sign = (u32)(h & 0x8000u) << 16;
    const u32 exp = (h >> 10) & 0x1Fu;
    u32 mant = h & 0x3FFu;
    // Infinities keep their bits; a NaN comes out quiet with its payload, as the conversion
    // instruction gives it.
    if (exp == 0x1F) return std::bit_cast<f32>(sign | 0x7F800000u | (mant ? 0x400000u : 0u) | (mant << 13));
    if (exp != 0) return std::bit_cast<f32>(sign | ((exp + 112) << 23) | (mant << 13));
    if (mant == 0) return std::bit_cast<f32>(sign);
    // Subnormal half: normalise into the single-precision exponent range.
    u32 e = 113;
    while (!(mant & 0x400u)) {
        mant <<= 1;
        e--;
    }
    return std::bit_cast<f32>(sign | (e << 23) | ((mant & 0x3FFu) << 13));
}

static u32 g_nn_f16c = 0xFFFFFFFFu;

// The half-precision conversions are VEX instructions: the processor must have them and the
// system must save the vector registers they use. Read from the processor directly, since not
// every compiler knows the feature by name.
static b32 nn_detect_f16c() {
    u32 a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    const u32 need = bit_F16C | bit_AVX | bit_OSXSAVE;
    if ((c & need) != need) return 0;
    u32 xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    return (xcr0_lo & 6u) == 6u;  // SSE and AVX register state
}

static b32 nn_has_f16c() {
    u32 v = atomic_load_relaxed(&g_nn_f16c);
    if (v == 0xFFFFFFFFu) {
        v = nn_detect_f16c() ? 1u : 0u;
        atomic_store_relaxed(&g_nn_f16c, v);
    }
    return v;
}

// Compiles the functions between the two for the given instruction sets; the two compilers
// spell it differently.
#if defined(__clang__)
#define NN_TARGET_BEGIN(isa) _Pragma(NN_STR(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define NN_TARGET_END _Pragma("clang attribute pop")
#else
#define NN_TARGET_BEGIN(isa) _Pragma("GCC push_options") _Pragma(NN_STR(GCC target(isa)))
#define NN_TARGET_END _Pragma("GCC pop_options")
#endif
#define NN_STR(x) #x

__attribute__((target("f16c"))) static void f16_to_f32_f16c(const u16* src, f32* dst, u64 n) {
    u64 i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_cvtph_ps(_mm_loadl_epi64((const __m128i*)(src + i))));
    for (; i < n; i++) dst[i] = _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(src[i])));
}

void nn_f16_to_f32_n(const u16* src, f32* dst, u64 n) {
    if (nn_has_f16c()) {
        f16_to_f32_f16c(src, dst, n);
        return;
    }
    for (u64 i = 0; i < n; i++) dst[i] = nn_half_to_f32(src[i]);
}

void nn_f16x4_to_f32x4(const u16* src, f32* dst) { nn_f16_to_f32_n(src, dst, 4); }

NN_TARGET_BEGIN("avx2,fma,f16c")
namespace nn_wide_avx2 {
typedef __m256 V;
constexpr u32 W = 8;
inline V vload(const f32* p) { return _mm256_loadu_ps(p); }
inline void vstore(f32* p, V v) { _mm256_storeu_ps(p, v); }
inline V vset1(f32 a) { return _mm256_set1_ps(a); }
inline V vzero() { return _mm256_setzero_ps(); }
inline V vfma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
inline V vmax(V a, V b) { return _mm256_max_ps(a, b); }
inline V vloadh(const u16* p) { return _mm256_cvtph_ps(_mm_loadu_si128((const __m128i*)p)); }
inline __m128 f4fma(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
inline __m128 f4loadh(const u16* p) { return _mm_cvtph_ps(_mm_loadl_epi64((const __m128i*)p)); }
inline f32 sfma(f32 a, f32 b, f32 c) { return std::fma(a, b, c); }
#include "qv/src/lib/nn/nn_wide_body.inl"
}  // namespace nn_wide_avx2
NN_TARGET_END

NN_TARGET_BEGIN("fma")
namespace nn_wide_fma {
typedef __m128 V;
constexpr u32 W = 4;
inline V vload(const f32* p) { return _mm_loadu_ps(p); }
inline void vstore(f32* p, V v) { _mm_storeu_ps(p, v); }
inline V vset1(f32 a) { return _mm_set1_ps(a); }
inline V vzero() { return _mm_setzero_ps(); }
inline V vfma(V a, V b, V c) { return _mm_fmadd_ps(a, b, c); }
inline V vmax(V a, V b) { return _mm_max_ps(a, b); }
inline V vloadh(const u16* p) {
    alignas(16) f32 v[4];
    for (u32 i = 0; i < 4; i++) v[i] = nn_half_to_f32(p[i]);
    return _mm_load_ps(v);
}
inline __m128 f4fma(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
inline __m128 f4loadh(const u16* p) { return vloadh(p); }
inline f32 sfma(f32 a, f32 b, f32 c) { return std::fma(a, b, c); }
#include "qv/src/lib/nn/nn_wide_body.inl"
}  // namespace nn_wide_fma
NN_TARGET_END

namespace nn_wide_sse {
typedef __m128 V;
constexpr u32 W = 4;
inline V vload(const f32* p) { return _mm_loadu_ps(p); }
inline void vstore(f32* p, V v) { _mm_storeu_ps(p, v); }
inline V vset1(f32 a) { return _mm_set1_ps(a); }
inline V vzero() { return _mm_setzero_ps(); }
// No fused instruction on this level: each lane through std::fma, which rounds once all the same.
inline V vfma(V a, V b, V c) {
    alignas(16) f32 x[4], y[4], z[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    _mm_store_ps(z, c);
    for (u32 i = 0; i < 4; i++) z[i] = std::fma(x[i], y[i], z[i]);
    return _mm_load_ps(z);
}
inline V vmax(V a, V b) { return _mm_max_ps(a, b); }
inline V vloadh(const u16* p) {
    alignas(16) f32 v[4];
    for (u32 i = 0; i < 4; i++) v[i] = nn_half_to_f32(p[i]);
    return _mm_load_ps(v);
}
inline __m128 f4fma(__m128 a, __m128 b, __m128 c) { return vfma(a, b, c); }
inline __m128 f4loadh(const u16* p) { return vloadh(p); }
inline f32 sfma(f32 a, f32 b, f32 c) { return std::fma(a, b, c); }
#include "qv/src/lib/nn/nn_wide_body.inl"
}  // namespace nn_wide_sse

const NnWideOps* nn_wide_ops() {
    const u32 level = nn_isa_level();
    if (level >= NN_ISA_AVX2 && nn_has_f16c()) return &nn_wide_avx2::table;
    if (level >= NN_ISA_FMA) return &nn_wide_fma::table;
    return &nn_wide_sse::table;
}
