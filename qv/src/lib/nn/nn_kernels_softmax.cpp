// Softmax, log-softmax, blocked attention with a running softmax, and the LSTM cell. The fast
// four-lane exponential takes every full group of four values, expf the rest; the four-lane
// sums and maxima keep their lane order on every instruction-set level.
#include <math.h>
#include <string.h>

#include <bit>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_simd.h"
#include "qv/src/lib/nn/nn_wide.h"
#include "qv/src/lib/thread_context.h"

// Turns rows of scores into softmax or log-softmax values, computes attention over blocks of
// queries and keys, and advances an LSTM cell by one step. nn_rows feeds the part's rows to the
// two softmax kernels, and exp_row does the exponentials for them and for attention. The row
// maximum is subtracted first, which keeps finite exponents at or below zero and so prevents
// overflow. Attention divides its heads among the parts and holds its running state in scratch
// memory for the length of the call; the LSTM cell is not divided.
#define NN_LOWEST_BITS 0xFF7FFFFFu
#define NN_ATTN_QUERY_BLOCK 32u
#define NN_ATTN_KEY_BLOCK 128u

namespace {

typedef __m128 (*Exp4Fn)(__m128);

// Callers fetch the pointer once and pass it down, so the level is not looked up for every group.
Exp4Fn exp4_fn() { return nn_isa_level() >= NN_ISA_FMA ? nn_exp4_fma : nn_exp4_soft; }

inline f32 lane(__m128 v, u32 i) {
    alignas(16) f32 l[4];
    _mm_store_ps(l, v);
    return l[i];
}

// Writes exp(x - m) to out (groups of four through the fast form) and returns their sum: the
// four-lane sum of the groups as (l0 + l1) + (l2 + l3), then the rest in order.
f32 exp_row(const f32* x, f32* out, u32 len, f32 m, Exp4Fn exp4) {
    const __m128 vm = _mm_set1_ps(m);
    __m128 acc = _mm_setzero_ps();
    u32 i = 0;
    for (; i + 4 <= len; i += 4) {
        // The group is loaded before it is stored, so out may be the same array as x; attention
        // relies on this. A null out asks for the sum alone.
        const __m128 e = exp4(_mm_sub_ps(_mm_loadu_ps(x + i), vm));
        if (out) _mm_storeu_ps(out + i, e);
        acc = _mm_add_ps(acc, e);
    }
    f32 s = (lane(acc, 0) + lane(acc, 1)) + (lane(acc, 2) + lane(acc, 3));
    for (; i < len; i++) {
        const f32 e = expf(x[i] - m);
        if (out) out[i] = e;
        s += e;
    }
    return s;
}

}  // namespace

// Each row of the part's slice of attr[0] rows of attr[1] values: row(x, y, len, exp4).
template <typename F>
static void nn_rows(const NnOp* op, const NnKernelEnv* env, F row) {
    const f32* in = (const f32*)nn_tensor_ptr(env, op->in[0]);
    f32* out = (f32*)nn_tensor_ptr(env, op->out[0]);
    const u32 len = op->attr[1];
    const LaneRange r = nn_part_range(env, op->attr[0]);
    const Exp4Fn exp4 = exp4_fn();
    // Callbacks get pointers to whole rows, and the 64-bit product keeps large offsets from
    // wrapping.
    for (u32 j = r.min; j < r.max; j++) row(in + (u64)j * len, out + (u64)j * len, len, exp4);
}

void nn_kernel_softmax(const NnOp* op, const NnKernelEnv* env) {
    nn_rows(op, env, [](const f32* x, f32* y, u32 len, Exp4Fn exp4) {
        f32 m = x[0];
        u32 i = 0;
        if (len >= 4) {
            // maxps(v, acc) is v > acc ? v : acc, the scalar rule lane by lane.
            __m128 acc = _mm_loadu_ps(x);
            for (i = 4; i + 4 <= len; i += 4) acc = _mm_max_ps(_mm_loadu_ps(x + i), acc);
            const f32 l0 = lane(acc, 0), l1 = lane(acc, 1), l2 = lane(acc, 2), l3 = lane(acc, 3);
            m = l1 > l0 ? l1 : l0;
            m = m > l2 ? m : l2;
            m = m > l3 ? m : l3;
        }
        for (; i < len; i++) m = x[i] > m ? x[i] : m;
        const f32 s = exp_row(x, y, len, m, exp4);
        // The maximum itself contributes about exp(0) = 1, so a finite row has a sum of about 1 or
        // more. For the row 1, 1 the exponentials are 1 and 1, the factor is 0.5 and both results
        // are 0.5.
        const f32 f = s > 0.0f ? 1.0f / s : 0.0f;
        for (u32 k = 0; k < len; k++) y[k] *= f;
    });
}

void nn_kernel_logsoftmax(const NnOp* op, const NnKernelEnv* env) {
    nn_rows(op, env, [](const f32* x, f32* y, u32 len, Exp4Fn exp4) {
        f32 m = x[0];
        for (u32 i = 1; i < len; i++) m = x[i] > m ? x[i] : m;
        // Only the sum goes through the logarithm. A value 200 below the maximum has an
        // exponential that underflows to 0, yet its result is still about -200 rather than minus
        // infinity.
        const f32 ls = logf(exp_row(x, nullptr, len, m, exp4));
        for (u32 i = 0; i < len; i++) y[i] = (x[i] - m) - ls;
    });
}

void nn_kernel_attention(const NnOp* op, const NnKernelEnv* env) {
    const u32 heads = op->attr[0], lq = op->attr[1], d = op->attr[2], lk = op->attr[3], dv = op->attr[4];
    // Set when the keys are stored with d rows and lk columns, so that one key is a column.
    const b32 kt = op->attr[5] != 0;
    // With an empty extent, or values wider than an accumulator row, the kernel returns and leaves
    // the output unwritten.
    if (!heads || !lq || !d || !lk || !dv || dv > NN_ATTN_MAX_DV) return;
    const LaneRange r = nn_part_range(env, heads);
    // Leaves before the scratch scope opens, so that each opened scope reaches the single end call
    // at the bottom.
    if (r.min >= r.max) return;
    const f32* q_all = (const f32*)nn_tensor_ptr(env, op->in[0]);
    const f32* k_all = (const f32*)nn_tensor_ptr(env, op->in[1]);
    const f32* v_all = (const f32*)nn_tensor_ptr(env, op->in[2]);
    f32* o_all = (f32*)nn_tensor_ptr(env, op->out[0]);
    const NnWideOps* ops = nn_wide_ops();
    const Exp4Fn exp4 = exp4_fn();
    const f32 lowest = std::bit_cast<f32>(NN_LOWEST_BITS);

    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    // The buffers have a fixed worst-case size and serve every head and query block in turn.
    // Accumulator rows lie NN_ATTN_MAX_DV apart even when dv is smaller, and score rows
    // NN_ATTN_KEY_BLOCK apart.
    f32* acc = (f32*)arena_push(scope.arena, 4ull * NN_ATTN_QUERY_BLOCK * NN_ATTN_MAX_DV, 16, 0);
    f32* scores = (f32*)arena_push(scope.arena, 4ull * NN_ATTN_QUERY_BLOCK * NN_ATTN_KEY_BLOCK, 16, 0);
    f32* run_max = (f32*)arena_push(scope.arena, 4ull * NN_ATTN_QUERY_BLOCK, 16, 0);
    f32* run_sum = (f32*)arena_push(scope.arena, 4ull * NN_ATTN_QUERY_BLOCK, 16, 0);

    for (u32 h = r.min; h < r.max; h++) {
        const f32* q = q_all + (u64)h * lq * d;
        const f32* k = k_all + (u64)h * d * lk;
        const f32* v = v_all + (u64)h * lk * dv;
        f32* o = o_all + (u64)h * lq * dv;
        for (u32 q0 = 0; q0 < lq; q0 += NN_ATTN_QUERY_BLOCK) {
            const u32 rows = lq - q0 < NN_ATTN_QUERY_BLOCK ? lq - q0 : NN_ATTN_QUERY_BLOCK;
            // Each query block starts afresh; lowest in run_max means that no score has counted
            // for this query yet.
            for (u32 i = 0; i < rows; i++) {
                run_max[i] = lowest;
                run_sum[i] = 0.0f;
            }
            memset(acc, 0, 4ull * rows * NN_ATTN_MAX_DV);
            for (u32 k0 = 0; k0 < lk; k0 += NN_ATTN_KEY_BLOCK) {
                const u32 keys = lk - k0 < NN_ATTN_KEY_BLOCK ? lk - k0 : NN_ATTN_KEY_BLOCK;
                for (u32 i = 0; i < rows; i++) {
                    const f32* qr = q + (u64)(q0 + i) * d;
                    f32* s = scores + (u64)i * NN_ATTN_KEY_BLOCK;
                    for (u32 j = 0; j < keys; j++) {
                        // With d = 2 and lk = 3, key 1 is elements 1 and 4 in the column layout
                        // and elements 2 and 3 in the row layout.
                        s[j] = kt ? ops->dot(qr, k + k0 + j, d, lk) : ops->dot(qr, k + (u64)(k0 + j) * d, d, 1);
                    }
                }
                for (u32 i = 0; i < rows; i++) {
                    f32* s = scores + (u64)i * NN_ATTN_KEY_BLOCK;
                    f32* a = acc + (u64)i * NN_ATTN_MAX_DV;
                    f32 f = run_max[i];
                    for (u32 j = 0; j < keys; j++) f = s[j] > f ? s[j] : f;
                    // A block whose scores are all at or below lowest, minus infinity included,
                    // adds nothing, and the running state stays as it was.
                    if (f == lowest || f != f) continue;
                    if (run_max[i] > lowest) {
                        // The earlier sum and accumulator are relative to the old maximum, so they
                        // are rescaled to the new one. If it rises from 2 to 5 both shrink by
                        // exp(-3), about 0.05; if it is unchanged the factor is 1 and the
                        // accumulator loop is skipped.
                        const f32 g = expf(run_max[i] - f);
                        run_sum[i] *= g;
                        if (g != 1.0f)
                            for (u32 c = 0; c < dv; c++) a[c] *= g;
                    } else {
                        run_sum[i] = 0.0f;
                        for (u32 c = 0; c < dv; c++) a[c] *= 0.0f;
                    }
                    run_max[i] = f;
                    // Overwrites the scores with their exponentials, which serve as the weights in
                    // the loop below.
                    run_sum[i] += exp_row(s, s, keys, f, exp4);
                    for (u32 j = 0; j < keys; j++) {
                        // Skipping zero weights saves work and keeps an infinite value from
                        // turning into NaN through 0 times infinity.
                        if (s[j] != 0.0f) ops->axpy(a, v + (u64)(k0 + j) * dv, s[j], dv);
                    }
                }
            }
            for (u32 i = 0; i < rows; i++) {
                // Division by the total waits until all key blocks are in, since each block can
                // still change it. A query for which nothing counted has a sum of 0 and gets a row
                // of zeros.
                const f32 f = run_sum[i] > 0.0f ? 1.0f / run_sum[i] : 0.0f;
                const f32* a = acc + (u64)i * NN_ATTN_MAX_DV;
                f32* out = o + (u64)(q0 + i) * dv;
                for (u32 c = 0; c < dv; c++) out[c] = a[c] * f;
            }
        }
    }
    tctx_temp_end(&scope);
}

// tanh on the library path: 1 above 9, -1 below -9, else (t - 1) / (t + 1) with t = expf(arg),
// where the caller forms arg (2x, or the cell's own sum of two quotients).
static f32 nn_tanh_lib(f32 x, f32 exp_arg) {
    // x alone chooses the branch, and exp_arg is used only in the middle range. The cutoff keeps
    // expf from overflowing there, which would give infinity over infinity.
    if (x > 9.0f) return 1.0f;
    if (x >= -9.0f) {
        const f32 t = expf(exp_arg);
        return (t - 1.0f) / (t + 1.0f);
    }
    return -1.0f;
}

void nn_kernel_lstm_cell(const NnOp* op, const NnKernelEnv* env) {
    const u32 hidden = op->attr[0], width = op->attr[1];
    const f32* x = (const f32*)nn_tensor_ptr(env, op->in[0]);
    const f32* state = (const f32*)nn_tensor_ptr(env, op->in[1]);
    f32* out = (f32*)nn_tensor_ptr(env, op->out[0]);
    f32* gates = (f32*)nn_tensor_ptr(env, op->out[1]);
    const f32* w = (const f32*)nn_weight_ptr(env, op->weight[0]);
    const f32* bias = (const f32*)nn_weight_ptr(env, op->weight[1]);
    const u64 g4 = 4ull * hidden;
    const NnWideOps* ops = nn_wide_ops();
    // The second output doubles as the workspace: it starts as the 4 * hidden bias values, and the
    // loops below add the weighted inputs to it.
    memmove(gates, bias, 4 * g4);
    // The weights hold one row of 4 * hidden values per input element, first the width rows for x,
    // then the hidden rows for the previous output.
    for (u32 k = 0; k < width; k++) ops->axpy(gates, w + k * g4, x[k], (u32)g4);
    for (u32 k = 0; k < hidden; k++) ops->axpy(gates, w + ((u64)width + k) * g4, state[k], (u32)g4);
    // The state holds the previous output in its first half and the previous cell in its second;
    // out has the same layout.
    const f32* c_prev = state + hidden;
    f32* h_out = out;
    f32* c_out = out + hidden;
    // The gate vector is split into four runs of hidden values in the order input, output, forget,
    // candidate.
    const f32* zi = gates;
    const f32* zo = gates + hidden;
    const f32* zf = gates + 2ull * hidden;
    const f32* zg = gates + 3ull * hidden;
    u32 u = 0;
    for (; u + 4 <= hidden; u += 4) {
        NnF32x4 vi, vo, vf, vg, cp;
        memcpy(vi.v, zi + u, 16);
        memcpy(vo.v, zo + u, 16);
        memcpy(vf.v, zf + u, 16);
        memcpy(vg.v, zg + u, 16);
        memcpy(cp.v, c_prev + u, 16);
        const NnF32x4 si = nn_sigmoid4(vi), so = nn_sigmoid4(vo), sf = nn_sigmoid4(vf), tg = nn_tanh4(vg);
        NnF32x4 c;
        // New cell = candidate times input gate plus old cell times forget gate. The old cell was
        // copied to cp above, before c_out is written.
        for (u32 l = 0; l < 4; l++) c.v[l] = tg.v[l] * si.v[l] + sf.v[l] * cp.v[l];
        const NnF32x4 tc = nn_tanh4(c);
        for (u32 l = 0; l < 4; l++) {
            c_out[u + l] = c.v[l];
            h_out[u + l] = tc.v[l] * so.v[l];
        }
    }
    for (; u < hidden; u++) {
        // These are the denominators of the logistic function, so dividing by ef, ei or eo applies
        // that gate.
        const f32 ef = 1.0f + expf(-zf[u]), ei = 1.0f + expf(-zi[u]), eo = 1.0f + expf(-zo[u]);
        const f32 cp = c_prev[u];
        const f32 tg = nn_tanh_lib(zg[u], 2.0f * zg[u]);
        const f32 c = cp / ef + tg / ei;
        // The argument is twice the new cell, but built from two quotients, and its rounding can
        // differ from 2.0f * c. With all three gate inputs 0, an old cell of 1 and a candidate of
        // 1, the denominators are 2, c is 1, tc is about 0.762 and the output about 0.381.
        const f32 tc = nn_tanh_lib(c, 2.0f * cp / ef + 2.0f * tg / ei);
        c_out[u] = c;
        h_out[u] = tc / eo;
    }
}
