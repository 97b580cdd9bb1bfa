// Row reductions (mean, sum, max, min) and layer normalisation over the innermost axis.
// The four-lane accumulation orders are part of the results, so they stay four lanes wide.
#include <math.h>

#include <bit>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_simd.h"

namespace {

// Reduces each row of floats to a sum, mean, maximum or minimum, or normalises it by its mean and
// variance with an optional scale and shift. rows_of turns an op into tensor start pointers, a row
// length and the part's range of rows, and the kernels index from those starts, so each part
// writes at its rows' own positions. Full groups of four run through vector lanes that are then
// folded to one value, and the remaining values follow in order. Float addition rounds at each
// step, so another grouping could change the result bits.
inline f32 lane(__m128 v, u32 i) {
    alignas(16) f32 l[4];
    _mm_store_ps(l, v);
    return l[i];
}

// Lanes start with values 0 to 3, add each later group of four; (l2 + l3) + (l0 + l1), then the rest in order.
f32 row_sum(const f32* x, u32 len) {
    // Short rows are added one by one, and an empty row gives 0.
    if (len < 4) {
        f32 s = 0.0f;
        for (u32 i = 0; i < len; i++) s += x[i];
        return s;
    }
    __m128 acc = _mm_loadu_ps(x);
    u32 i = 4;
    for (; i + 4 <= len; i += 4) acc = _mm_add_ps(acc, _mm_loadu_ps(x + i));
    // For six values this is (x2 + x3) + (x0 + x1), then x4, then x5.
    f32 s = (lane(acc, 2) + lane(acc, 3)) + (lane(acc, 0) + lane(acc, 1));
    for (; i < len; i++) s += x[i];
    return s;
}

template <bool MAX>
inline f32 pick(f32 a, f32 b) {
    // When either value is NaN or both are equal the comparison fails and b is returned, as the
    // vector minimum and maximum do with their second operand.
    if constexpr (MAX) return a > b ? a : b;
    return a < b ? a : b;
}

template <bool MAX>
f32 row_extreme(const f32* x, u32 len) {
    // The first value seeds the result, so a row must hold at least one value.
    f32 m = x[0];
    u32 i = 0;
    if (len >= 4) {
        __m128 acc = _mm_loadu_ps(x);
        for (i = 4; i + 4 <= len; i += 4) {
            const __m128 v = _mm_loadu_ps(x + i);
            // Operand order matters for NaN: a lane takes v when either side is NaN, so a later
            // group can replace an earlier NaN. The scalar tail instead keeps m in that case.
            acc = MAX ? _mm_max_ps(acc, v) : _mm_min_ps(acc, v);
        }
        m = pick<MAX>(pick<MAX>(lane(acc, 0), lane(acc, 1)), pick<MAX>(lane(acc, 2), lane(acc, 3)));
    }
    for (; i < len; i++) {
        if (MAX ? x[i] > m : x[i] < m) m = x[i];
    }
    return m;
}

// in and out point at the start of the tensors, not of the slice; range holds absolute row
// numbers.
struct Rows {
    const f32* in;
    f32* out;
    u32 len;
    LaneRange range;
};

Rows rows_of(const NnOp* op, const NnKernelEnv* env) {
    return Rows{(const f32*)nn_tensor_ptr(env, op->in[0]), (f32*)nn_tensor_ptr(env, op->out[0]), op->attr[1],
                nn_part_range(env, op->attr[0])};
}

template <bool MAX>
void reduce_extreme(const NnOp* op, const NnKernelEnv* env) {
    const Rows r = rows_of(op, env);
    for (u32 j = r.range.min; j < r.range.max; j++) r.out[j] = row_extreme<MAX>(r.in + (u64)j * r.len, r.len);
}

}  // namespace

void nn_kernel_reduce_sum(const NnOp* op, const NnKernelEnv* env) {
    const Rows r = rows_of(op, env);
    for (u32 j = r.range.min; j < r.range.max; j++) r.out[j] = row_sum(r.in + (u64)j * r.len, r.len);
}

void nn_kernel_reduce_mean(const NnOp* op, const NnKernelEnv* env) {
    const Rows r = rows_of(op, env);
    // The sum is multiplied by a rounded reciprocal rather than divided by len, which can differ
    // in the last bit. Empty rows get a mean of 0.
    const f32 inv = r.len ? 1.0f / (f32)r.len : 0.0f;
    for (u32 j = r.range.min; j < r.range.max; j++) r.out[j] = row_sum(r.in + (u64)j * r.len, r.len) * inv;
}

void nn_kernel_reduce_max(const NnOp* op, const NnKernelEnv* env) { reduce_extreme<true>(op, env); }
void nn_kernel_reduce_min(const NnOp* op, const NnKernelEnv* env) { reduce_extreme<false>(op, env); }

void nn_kernel_layernorm(const NnOp* op, const NnKernelEnv* env) {
    const Rows r = rows_of(op, env);
    const u32 len = r.len;
    // attr[2] carries the raw bits of the float, so it is reinterpreted, not converted.
    const f32 eps = std::bit_cast<f32>(op->attr[2]);
    // Scale and shift are each optional, hold len values and are shared by all rows.
    const f32* gamma = op->weight[0] != NN_NONE ? (const f32*)nn_weight_ptr(env, op->weight[0]) : nullptr;
    const f32* beta = op->weight[1] != NN_NONE ? (const f32*)nn_weight_ptr(env, op->weight[1]) : nullptr;
    const f32 v = len ? 1.0f / (f32)len : 0.0f;
    const f32 v2 = len ? 1.0f / ((f32)len * (f32)len) : 0.0f;
    // Rounds down to a multiple of four: 10 values give 8 in groups and 2 in the tail.
    const u32 groups = len & ~3u;
    if (len == 0) return;  // empty rows: nothing to write
    for (u32 j = r.range.min; j < r.range.max; j++) {
        const f32* x = r.in + (u64)j * len;
        f32* y = r.out + (u64)j * len;
        __m128 s4 = _mm_setzero_ps(), q4 = _mm_setzero_ps();
        for (u32 i = 0; i < groups; i += 4) {
            const __m128 xv = _mm_loadu_ps(x + i);
            s4 = _mm_add_ps(s4, xv);
            q4 = _mm_add_ps(q4, _mm_mul_ps(xv, xv));
        }
        f32 s = (lane(s4, 0) + lane(s4, 1)) + (lane(s4, 2) + lane(s4, 3));
        f32 q = (lane(q4, 0) + lane(q4, 1)) + (lane(q4, 2) + lane(q4, 3));
        for (u32 i = groups; i < len; i++) {
            s += x[i];
            q += x[i] * x[i];
        }
        const f32 mean = v * s;
        // Mean of the squares less the square of the mean, from one pass over the row. For the row
        // 1, 3 the sums are 4 and 10, so the mean is 2 and the variance 5 - 4 = 1; with a tiny eps
        // the row becomes about -1, 1.
        f32 var = v * q - (v2 * s) * s;
        // Rounding can push the difference slightly below zero for a nearly constant row, and the
        // square root could then give NaN.
        if (var < 0.0f) var = 0.0f;
        const f32 rs = 1.0f / sqrtf(var + eps);
        const __m128 vm = _mm_set1_ps(mean), vr = _mm_set1_ps(rs);
        u32 i = 0;
        // Both sums are finished before the first write, and each value is read before its own
        // slot is written, so a row may be normalised in place.
        for (; i < groups; i += 4) {
            __m128 o = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x + i), vm), vr);
            if (gamma) o = _mm_mul_ps(o, _mm_loadu_ps(gamma + i));
            if (beta) o = _mm_add_ps(o, _mm_loadu_ps(beta + i));
            _mm_storeu_ps(y + i, o);
        }
        for (; i < len; i++) {
            f32 o = (x[i] - mean) * rs;
            if (gamma) o *= gamma[i];
            if (beta) o += beta[i];
            y[i] = o;
        }
    }
}
