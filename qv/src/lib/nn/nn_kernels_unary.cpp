// Unary kernels and the activation approximations (fast exponential, logistic, hyperbolic
// tangent, error function), whose bits every instruction-set level reproduces.
#include <math.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_simd.h"

// ---------------------------------------------------------------------------
// Instruction-set level

static u32 g_nn_isa_cap = NN_ISA_AVX2;
// All bits set means not detected yet. Threads that race here detect the same level and store the
// same value, so relaxed access is enough.
static u32 g_nn_isa_cpu = 0xFFFFFFFFu;  // detected level, once

static u32 nn_isa_detect() {
    __builtin_cpu_init();
    const b32 fma = __builtin_cpu_supports("fma");
    // AVX2 counts only together with FMA; a CPU with AVX2 alone falls back to the SSE2 level.
    if (fma && __builtin_cpu_supports("avx2")) return NN_ISA_AVX2;
    return fma ? NN_ISA_FMA : NN_ISA_SSE2;
}

u32 nn_isa_level() {
    u32 cpu = atomic_load_relaxed(&g_nn_isa_cpu);
    if (cpu == 0xFFFFFFFFu) {
        cpu = nn_isa_detect();
        atomic_store_relaxed(&g_nn_isa_cpu, cpu);
    }
    // The cap is read on each call and kept apart from the detected level, so a new limit applies
    // even after detection has run.
    const u32 cap = atomic_load_relaxed(&g_nn_isa_cap);
    return cpu < cap ? cpu : cap;
}

// Returns the previous cap so that a caller can restore it. A cap above the CPU's own level has no
// effect, because nn_isa_level takes the lower of the two.
u32 nn_isa_limit(u32 max_level) { return atomic_exchange(&g_nn_isa_cap, max_level); }

// ---------------------------------------------------------------------------
// Four-lane forms, generic over the exponential

namespace {

typedef __m128 (*Exp4Fn)(__m128);

inline __m128 sigmoid4_with(__m128 x, Exp4Fn exp4) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    // Setting the sign bit gives -|x| for either sign, so the exponential stays at or below about
    // 1 and cannot overflow.
    const __m128 e = exp4(_mm_or_ps(x, sign));  // exp(-|x|)
    const __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
    // Uses e / (1 + e) for negative x and 1 / (1 + e) otherwise. For x = -2, e is about 0.135 and
    // the result about 0.119; for x = 2 the same e gives about 0.881.
    const __m128 num = _mm_or_ps(_mm_and_ps(negative, e), _mm_andnot_ps(negative, _mm_set1_ps(1.0f)));
    return _mm_div_ps(num, _mm_add_ps(_mm_set1_ps(1.0f), e));
}

inline __m128 erf4_with(__m128 x, Exp4Fn exp4) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    // The approximation is evaluated for |x| only; the sign comes back at the end, since erf(-x) =
    // -erf(x).
    const __m128 ax = _mm_andnot_ps(sign, x);
    const __m128 t = _mm_div_ps(_mm_set1_ps(1.0f),
                                _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(nn_f32_from_bits(NN_ERF_P)), ax)));
    // Nested evaluation from the highest coefficient down. The last step also multiplies by t, so
    // the polynomial has no constant term.
    __m128 poly = _mm_mul_ps(_mm_set1_ps(nn_f32_from_bits(NN_ERF_A5)), t);
    poly = _mm_mul_ps(_mm_add_ps(poly, _mm_set1_ps(nn_f32_from_bits(NN_ERF_A4))), t);
    poly = _mm_mul_ps(_mm_add_ps(poly, _mm_set1_ps(nn_f32_from_bits(NN_ERF_A3))), t);
    poly = _mm_mul_ps(_mm_add_ps(poly, _mm_set1_ps(nn_f32_from_bits(NN_ERF_A2))), t);
    poly = _mm_mul_ps(_mm_add_ps(poly, _mm_set1_ps(nn_f32_from_bits(NN_ERF_A1))), t);
    // Flipping the sign bit of the square gives exp(-x * x).
    const __m128 e = exp4(_mm_xor_ps(_mm_mul_ps(x, x), sign));
    const __m128 y = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(poly, e));
    const __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
    return _mm_xor_ps(y, _mm_and_ps(negative, sign));
}

inline __m128 tanh4_with(__m128 x, Exp4Fn exp4) {
    const __m128 ax = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    // Close to zero the wide form subtracts two nearly equal numbers and loses digits, so a cubic
    // in x takes over there.
    const __m128 small = _mm_cmplt_ps(ax, _mm_set1_ps(NN_TANH_SMALL));
    const __m128 cubic =
        _mm_sub_ps(x, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(x, x), x), _mm_set1_ps(nn_f32_from_bits(NN_TANH_THIRD))));
    // Uses tanh(x) = 2 * sigmoid(2x) - 1: for x = 1 the sigmoid of 2 is about 0.881, which gives
    // about 0.762.
    const __m128 s = sigmoid4_with(_mm_add_ps(x, x), exp4);
    const __m128 wide = _mm_sub_ps(_mm_add_ps(s, s), _mm_set1_ps(1.0f));
    // Both forms are computed for all lanes and the mask picks one per lane. A NaN fails the
    // comparison and takes the wide form.
    return _mm_or_ps(_mm_and_ps(small, cubic), _mm_andnot_ps(small, wide));
}

Exp4Fn exp4_at_level() { return nn_isa_level() >= NN_ISA_FMA ? nn_exp4_fma : nn_exp4_soft; }

inline __m128 load4(NnF32x4 x) { return _mm_loadu_ps(x.v); }
inline NnF32x4 store4(__m128 v) {
    NnF32x4 r;
    _mm_storeu_ps(r.v, v);
    return r;
}

// Eight-lane forms on the AVX2 level (the same operations, two groups of four at once).
NN_TARGET_AVX2 inline __m256 sigmoid8(__m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 e = nn_exp8(_mm256_or_ps(x, sign));
    const __m256 negative = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    // The blend takes e where the mask is set and 1 elsewhere, the same choice as the and/andnot
    // pair in sigmoid4_with.
    const __m256 num = _mm256_blendv_ps(_mm256_set1_ps(1.0f), e, negative);
    return _mm256_div_ps(num, _mm256_add_ps(_mm256_set1_ps(1.0f), e));
}

NN_TARGET_AVX2 inline __m256 erf8(__m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_andnot_ps(sign, x);
    const __m256 t = _mm256_div_ps(
        _mm256_set1_ps(1.0f),
        _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(nn_f32_from_bits(NN_ERF_P)), ax)));
    // Multiply and add stay separate steps, as in erf4_with; a fused form would round once instead
    // of twice and could change the bits.
    __m256 poly = _mm256_mul_ps(_mm256_set1_ps(nn_f32_from_bits(NN_ERF_A5)), t);
    poly = _mm256_mul_ps(_mm256_add_ps(poly, _mm256_set1_ps(nn_f32_from_bits(NN_ERF_A4))), t);
    poly = _mm256_mul_ps(_mm256_add_ps(poly, _mm256_set1_ps(nn_f32_from_bits(NN_ERF_A3))), t);
    poly = _mm256_mul_ps(_mm256_add_ps(poly, _mm256_set1_ps(nn_f32_from_bits(NN_ERF_A2))), t);
    poly = _mm256_mul_ps(_mm256_add_ps(poly, _mm256_set1_ps(nn_f32_from_bits(NN_ERF_A1))), t);
    const __m256 e = nn_exp8(_mm256_xor_ps(_mm256_mul_ps(x, x), sign));
    const __m256 y = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(poly, e));
    const __m256 negative = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    return _mm256_xor_ps(y, _mm256_and_ps(negative, sign));
}

}  // namespace

NnF32x4 nn_exp4(NnF32x4 x) { return store4(exp4_at_level()(load4(x))); }
NnF32x4 nn_sigmoid4(NnF32x4 x) { return store4(sigmoid4_with(load4(x), exp4_at_level())); }
NnF32x4 nn_tanh4(NnF32x4 x) { return store4(tanh4_with(load4(x), exp4_at_level())); }
NnF32x4 nn_erf4(NnF32x4 x) { return store4(erf4_with(load4(x), exp4_at_level())); }

f32 nn_tanhf(f32 x) {
    // The cutoffs keep expf in range: at x = 50 it would overflow, and the quotient would become
    // infinity over infinity, a NaN.
    if (x > 9.0f) return 1.0f;
    if (x >= -9.0f) {
        const f32 t = expf(2.0f * x);
        return (t - 1.0f) / (t + 1.0f);
    }
    return -1.0f;
}

f32 nn_erf(f32 x) {
    const f32 u = 1.0f + nn_f32_from_bits(NN_ERF_P) * fabsf(x);
    // Divides by u at each step where the vector forms multiply by a rounded 1 / u, so the last
    // bits can differ between this and nn_erf4.
    f32 y = nn_f32_from_bits(NN_ERF_A5) / u + nn_f32_from_bits(NN_ERF_A4);
    y = y / u + nn_f32_from_bits(NN_ERF_A3);
    y = y / u + nn_f32_from_bits(NN_ERF_A2);
    y = y / u + nn_f32_from_bits(NN_ERF_A1);
    y = y / u * expf(-(x * x));
    // y is the complement for |x|, so 1 - y is the result for positive x and y - 1 its mirror for
    // negative x.
    return x < 0.0f ? y - 1.0f : 1.0f - y;
}

// ---------------------------------------------------------------------------
// Kernels

namespace {

// in and out are tensor starts, and start and end are absolute element positions, so loops index
// both arrays with the same i.
struct UnarySpan {
    const f32* in;
    f32* out;
    u32 start;
    u32 end;
};

UnarySpan unary_span(const NnOp* op, const NnKernelEnv* env) {
    // The element count comes from the output, so the input must hold at least as many values.
    const u32 n = nn_tensor_f32_count(env, op->out[0]);
    const LaneRange r = nn_part_range(env, n);
    return UnarySpan{(const f32*)nn_tensor_ptr(env, op->in[0]), (f32*)nn_tensor_ptr(env, op->out[0]), r.min, r.max};
}

template <typename F>
void unary_scalar(const NnOp* op, const NnKernelEnv* env, F f) {
    const UnarySpan s = unary_span(op, env);
    for (u32 i = s.start; i < s.end; i++) s.out[i] = f(s.in[i]);
}

// IEEE-exact operations as 4-wide vector loops (identical to their scalar forms).
template <typename V, typename F>
void unary_vector(const NnOp* op, const NnKernelEnv* env, V v, F f) {
    const UnarySpan s = unary_span(op, env);
    u32 i = s.start;
    // Unaligned loads and stores let a part's slice begin at any element.
    for (; i + 4 <= s.end; i += 4) _mm_storeu_ps(s.out + i, v(_mm_loadu_ps(s.in + i)));
    for (; i < s.end; i++) s.out[i] = f(s.in[i]);
}

NN_TARGET_AVX2 void sigmoid_groups8(const f32* in, f32* out, u32 count) {
    // Handles full groups of eight only and leaves the rest untouched; the caller has to go on at
    // count & ~7u. Of 13 values, 8 are done here, 4 by the four-lane loop and 1 by the tail.
    for (u32 i = 0; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, sigmoid8(_mm256_loadu_ps(in + i)));
}

NN_TARGET_AVX2 void erf_groups8(const f32* in, f32* out, u32 count) {
    for (u32 i = 0; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, erf8(_mm256_loadu_ps(in + i)));
}

NN_TARGET_AVX2 void gelu_groups8(const f32* in, f32* out, u32 count, f32 f, f32 c, f32 s) {
    const __m256 vf = _mm256_set1_ps(f), vc = _mm256_set1_ps(c), vs = _mm256_set1_ps(s);
    for (u32 i = 0; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 e = erf8(_mm256_mul_ps(x, vf));
        // Keeps the order ((e + c) * x) * s of the four-lane and scalar forms, because regrouping
        // the products could change the rounding.
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(e, vc), x), vs));
    }
}

}  // namespace

void nn_kernel_sqrt(const NnOp* op, const NnKernelEnv* env) {
    unary_vector(op, env, [](__m128 x) { return _mm_sqrt_ps(x); }, [](f32 x) { return sqrtf(x); });
}

void nn_kernel_relu(const NnOp* op, const NnKernelEnv* env) {
    // maxps picks its second operand for NaN and for equal values: NaN and -0 give +0.
    unary_vector(op, env, [](__m128 x) { return _mm_max_ps(x, _mm_setzero_ps()); },
                 [](f32 x) { return x > 0.0f ? x : 0.0f; });
}

void nn_kernel_neg(const NnOp* op, const NnKernelEnv* env) {
    // Flipping the sign bit turns 0 into -0, which subtracting from zero would not do.
    unary_vector(op, env, [](__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); },
                 [](f32 x) { return std::bit_cast<f32>(std::bit_cast<u32>(x) ^ 0x80000000u); });
}

void nn_kernel_abs(const NnOp* op, const NnKernelEnv* env) {
    unary_vector(op, env, [](__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); },
                 [](f32 x) { return std::bit_cast<f32>(std::bit_cast<u32>(x) & 0x7FFFFFFFu); });
}

void nn_kernel_reciprocal(const NnOp* op, const NnKernelEnv* env) {
    unary_vector(op, env, [](__m128 x) { return _mm_div_ps(_mm_set1_ps(1.0f), x); },
                 [](f32 x) { return 1.0f / x; });
}

void nn_kernel_exp(const NnOp* op, const NnKernelEnv* env) {
    // Goes through the library function value by value, not through the four-lane approximation
    // behind nn_exp4.
    unary_scalar(op, env, [](f32 x) { return expf(x); });
}

void nn_kernel_log(const NnOp* op, const NnKernelEnv* env) {
    unary_scalar(op, env, [](f32 x) { return logf(x); });
}

void nn_kernel_floor(const NnOp* op, const NnKernelEnv* env) {
    unary_scalar(op, env, [](f32 x) { return floorf(x); });
}

void nn_kernel_ceil(const NnOp* op, const NnKernelEnv* env) {
    unary_scalar(op, env, [](f32 x) { return ceilf(x); });
}

void nn_kernel_tanh(const NnOp* op, const NnKernelEnv* env) { unary_scalar(op, env, nn_tanhf); }

void nn_kernel_clip(const NnOp* op, const NnKernelEnv* env) {
    // attr[2] and attr[3] say whether a bound is given. A missing bound is replaced by a finite
    // limit, so infinities come out finite even on an open side.
    const f32 lo = op->attr[2] ? std::bit_cast<f32>(op->attr[0]) : nn_f32_from_bits(0xFF7FFFFFu);
    const f32 hi = op->attr[3] ? std::bit_cast<f32>(op->attr[1]) : nn_f32_from_bits(0x7F7FFFFFu);
    unary_vector(
        op, env, [lo, hi](__m128 x) { return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(lo)), _mm_set1_ps(hi)); },
        [lo, hi](f32 x) {
            // A NaN fails the comparison and becomes lo, as in the vector form with x as first
            // operand. If lo is above hi the result is hi: with 5 and 3, every input gives 3.
            const f32 m = x > lo ? x : lo;
            return m < hi ? m : hi;
        });
}

void nn_kernel_sigmoid(const NnOp* op, const NnKernelEnv* env) {
    const UnarySpan s = unary_span(op, env);
    const u32 count = s.end - s.start;
    const f32* in = s.in + s.start;
    f32* out = s.out + s.start;
    u32 i = 0;
    if (nn_isa_level() >= NN_ISA_AVX2) {
        sigmoid_groups8(in, out, count);
        // The remaining loops start where the eight-lane groups stopped; below the AVX2 level i
        // stays 0 and they take the whole slice.
        i = count & ~7u;
    }
    const Exp4Fn exp4 = exp4_at_level();
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, sigmoid4_with(_mm_loadu_ps(in + i), exp4));
    if (i < count) {
        // The last one to three values are padded with zeros and go through the same four-lane
        // form, so a value's result does not depend on where it falls in the slice. Only the real
        // values are copied back, which leaves a neighbouring part's output alone.
        alignas(16) f32 v[4] = {0, 0, 0, 0};
        memcpy(v, in + i, (count - i) * 4);
        _mm_store_ps(v, sigmoid4_with(_mm_load_ps(v), exp4));
        memcpy(out + i, v, (count - i) * 4);
    }
}

// Four-lane form for the slice's full groups of four (counted from its start), single values after.
static void erf_span(const f32* in, f32* out, u32 count) {
    u32 i = 0;
    if (nn_isa_level() >= NN_ISA_AVX2) {
        erf_groups8(in, out, count);
        i = count & ~7u;
    }
    const Exp4Fn exp4 = exp4_at_level();
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, erf4_with(_mm_loadu_ps(in + i), exp4));
    // The tail uses the scalar form here, so unlike in the sigmoid kernel a value's last bits can
    // depend on its place in the slice.
    for (; i < count; i++) out[i] = nn_erf(in[i]);
}

void nn_kernel_erf(const NnOp* op, const NnKernelEnv* env) {
    const UnarySpan s = unary_span(op, env);
    erf_span(s.in + s.start, s.out + s.start, s.end - s.start);
}

void nn_kernel_gelu(const NnOp* op, const NnKernelEnv* env) {
    const UnarySpan s = unary_span(op, env);
    const f32 d = std::bit_cast<f32>(op->attr[0]);
    const f32 c = std::bit_cast<f32>(op->attr[1]);
    const f32 sc = std::bit_cast<f32>(op->attr[2]);
    // A zero or NaN divisor gives a factor of 0, so finite inputs reach the error function as 0
    // instead of infinity or NaN.
    const f32 f = (d != 0.0f && d == d) ? 1.0f / d : 0.0f;
    const u32 count = s.end - s.start;
    const f32* in = s.in + s.start;
    f32* out = s.out + s.start;
    u32 i = 0;
    if (nn_isa_level() >= NN_ISA_AVX2) {
        gelu_groups8(in, out, count, f, c, sc);
        i = count & ~7u;
    }
    const Exp4Fn exp4 = exp4_at_level();
    const __m128 vf = _mm_set1_ps(f), vc = _mm_set1_ps(c), vs = _mm_set1_ps(sc);
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128 e = erf4_with(_mm_mul_ps(x, vf), exp4);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(e, vc), x), vs));
    }
    // With a divisor of about 1.4142, c = 1 and sc = 0.5, x = 1 gives an error function of about
    // 0.683 and a result of about 1.683 * 0.5 = 0.841.
    for (; i < count; i++) out[i] = ((nn_erf(in[i] * f) + c) * in[i]) * sc;
}
