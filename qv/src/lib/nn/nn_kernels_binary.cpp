// Element-wise two-operand kernels (mul, add, sub, div, min, max, pow) with their four broadcast
// modes, and the fused clamp that several kernels apply to their slice of the output.
#include <math.h>

#include <bit>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_simd.h"

u32 nn_bcast_index(u32 i, u32 mode, u32 p) {
    if (mode == 0) return i;
    if (mode == 1) return 0;
    if (mode == 2) return i % p;
    return i / p;
}

void nn_fused_clip(const NnOp* op, f32* values, u32 start, u32 end) {
    if (!op->attr[8]) return;
    const f32 lo = std::bit_cast<f32>(op->attr[9]);
    const f32 hi = std::bit_cast<f32>(op->attr[10]);
    const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
    u32 i = start;
    // maxps takes its second operand for NaN: a NaN becomes the lower bound.
    for (; i + 4 <= end; i += 4) _mm_storeu_ps(values + i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + i), vlo), vhi));
    for (; i < end; i++) {
        const f32 m = values[i] > lo ? values[i] : lo;
        values[i] = m < hi ? m : hi;
    }
}

namespace {

enum BinaryOp { BIN_MUL, BIN_ADD, BIN_SUB, BIN_DIV, BIN_MIN, BIN_MAX, BIN_POW };

template <int OP>
inline f32 bin1(f32 a, f32 b) {
    if constexpr (OP == BIN_MUL) return a * b;
    if constexpr (OP == BIN_ADD) return a + b;
    if constexpr (OP == BIN_SUB) return a - b;
    if constexpr (OP == BIN_DIV) return a / b;
    if constexpr (OP == BIN_MIN) return a < b ? a : b;
    if constexpr (OP == BIN_MAX) return a > b ? a : b;
    return powf(a, b);
}

// minps/maxps are a < b ? a : b and a > b ? a : b: the second operand for NaN and for ties.
template <int OP>
inline __m128 bin4(__m128 a, __m128 b) {
    if constexpr (OP == BIN_MUL) return _mm_mul_ps(a, b);
    if constexpr (OP == BIN_ADD) return _mm_add_ps(a, b);
    if constexpr (OP == BIN_SUB) return _mm_sub_ps(a, b);
    if constexpr (OP == BIN_DIV) return _mm_div_ps(a, b);
    if constexpr (OP == BIN_MIN) return _mm_min_ps(a, b);
    return _mm_max_ps(a, b);
}

template <int OP>
NN_TARGET_AVX2 inline __m256 bin8(__m256 a, __m256 b) {
    if constexpr (OP == BIN_MUL) return _mm256_mul_ps(a, b);
    if constexpr (OP == BIN_ADD) return _mm256_add_ps(a, b);
    if constexpr (OP == BIN_SUB) return _mm256_sub_ps(a, b);
    if constexpr (OP == BIN_DIV) return _mm256_div_ps(a, b);
    if constexpr (OP == BIN_MIN) return _mm256_min_ps(a, b);
    return _mm256_max_ps(a, b);
}

inline b32 overlaps(const f32* out, u32 count, const f32* in, u32 in_count) {
    return out < in + in_count && in < out + count;
}

// 8-wide blocks of 32 elements, then 8 at a time; returns the elements done.
template <int OP>
NN_TARGET_AVX2 u32 straight8(const f32* a, const f32* b, f32* out, u32 count) {
    u32 i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256 r0 = bin8<OP>(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        const __m256 r1 = bin8<OP>(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
        const __m256 r2 = bin8<OP>(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16));
        const __m256 r3 = bin8<OP>(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24));
        _mm256_storeu_ps(out + i, r0);
        _mm256_storeu_ps(out + i + 8, r1);
        _mm256_storeu_ps(out + i + 16, r2);
        _mm256_storeu_ps(out + i + 24, r3);
    }
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, bin8<OP>(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    return i;
}

template <int OP>
NN_TARGET_AVX2 u32 scalar_b8(const f32* a, f32 b, f32* out, u32 count) {
    const __m256 vb = _mm256_set1_ps(b);
    u32 i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256 r0 = bin8<OP>(_mm256_loadu_ps(a + i), vb);
        const __m256 r1 = bin8<OP>(_mm256_loadu_ps(a + i + 8), vb);
        const __m256 r2 = bin8<OP>(_mm256_loadu_ps(a + i + 16), vb);
        const __m256 r3 = bin8<OP>(_mm256_loadu_ps(a + i + 24), vb);
        _mm256_storeu_ps(out + i, r0);
        _mm256_storeu_ps(out + i + 8, r1);
        _mm256_storeu_ps(out + i + 16, r2);
        _mm256_storeu_ps(out + i + 24, r3);
    }
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, bin8<OP>(_mm256_loadu_ps(a + i), vb));
    return i;
}

// out[i] = f(a[i], b[i]). The 8-wide blocks only when the output overlaps neither operand;
// otherwise each element reads its own index before it is written (in-place updates).
template <int OP>
void straight(const f32* a, const f32* b, f32* out, u32 count, b32 wide) {
    u32 i = 0;
    if constexpr (OP != BIN_POW) {
        if (wide && !overlaps(out, count, a, count) && !overlaps(out, count, b, count)) i = straight8<OP>(a, b, out, count);
        for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, bin4<OP>(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    }
    for (; i < count; i++) out[i] = bin1<OP>(a[i], b[i]);
}

// out[i] = f(a[i], b) with b held for the run.
template <int OP>
void scalar_b(const f32* a, f32 b, f32* out, u32 count, b32 wide) {
    u32 i = 0;
    if constexpr (OP != BIN_POW) {
        if (wide && !overlaps(out, count, a, count)) i = scalar_b8<OP>(a, b, out, count);
        const __m128 vb = _mm_set1_ps(b);
        for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, bin4<OP>(_mm_loadu_ps(a + i), vb));
    }
    for (; i < count; i++) out[i] = bin1<OP>(a[i], b);
}

template <int OP>
void binary_kernel(const NnOp* op, const NnKernelEnv* env) {
    const u32 source = op->attr[3];
    const f32* a = source == 1 ? (const f32*)nn_weight_ptr(env, op->weight[0]) : (const f32*)nn_tensor_ptr(env, op->in[0]);
    const f32* b = source == 2 ? (const f32*)nn_weight_ptr(env, op->weight[0]) : (const f32*)nn_tensor_ptr(env, op->in[1]);
    f32* out = (f32*)nn_tensor_ptr(env, op->out[0]);
    const LaneRange r = nn_part_range(env, nn_tensor_f32_count(env, op->out[0]));
    if (r.min >= r.max) return;
    const u32 ma = op->attr[0], mb = op->attr[1], p = op->attr[2];
    const b32 wide = nn_isa_level() >= NN_ISA_AVX2;
    if (ma == 0 && mb == 0) {
        straight<OP>(a + r.min, b + r.min, out + r.min, r.max - r.min, wide);
    } else if (ma == 0 && p != 0 && mb >= 1) {
        // Runs end at the next multiple of p, where the broadcast operand moves on.
        for (u32 i = r.min; i < r.max;) {
            const u64 next = ((u64)i / p + 1) * p;
            const u32 run_end = next < r.max ? (u32)next : r.max;
            const u32 count = run_end - i;
            if (mb == 2) {
                straight<OP>(a + i, b + i % p, out + i, count, wide);
            } else {
                scalar_b<OP>(a + i, b[nn_bcast_index(i, mb, p)], out + i, count, wide);
            }
            i = run_end;
        }
    } else {
        u32 i = r.min;
        for (; i + 4 <= r.max; i += 4) {
            const f32 r0 = bin1<OP>(a[nn_bcast_index(i, ma, p)], b[nn_bcast_index(i, mb, p)]);
            const f32 r1 = bin1<OP>(a[nn_bcast_index(i + 1, ma, p)], b[nn_bcast_index(i + 1, mb, p)]);
            const f32 r2 = bin1<OP>(a[nn_bcast_index(i + 2, ma, p)], b[nn_bcast_index(i + 2, mb, p)]);
            const f32 r3 = bin1<OP>(a[nn_bcast_index(i + 3, ma, p)], b[nn_bcast_index(i + 3, mb, p)]);
            out[i] = r0;
            out[i + 1] = r1;
            out[i + 2] = r2;
            out[i + 3] = r3;
        }
        for (; i < r.max; i++) out[i] = bin1<OP>(a[nn_bcast_index(i, ma, p)], b[nn_bcast_index(i, mb, p)]);
    }
    if constexpr (OP != BIN_POW) nn_fused_clip(op, out, r.min, r.max);
}

}  // namespace

void nn_kernel_mul(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_MUL>(op, env); }
void nn_kernel_add(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_ADD>(op, env); }
void nn_kernel_sub(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_SUB>(op, env); }
void nn_kernel_div(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_DIV>(op, env); }
void nn_kernel_min(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_MIN>(op, env); }
void nn_kernel_max(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_MAX>(op, env); }
void nn_kernel_pow(const NnOp* op, const NnKernelEnv* env) { binary_kernel<BIN_POW>(op, env); }
