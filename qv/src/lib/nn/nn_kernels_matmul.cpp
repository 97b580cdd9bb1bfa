// Matrix multiplication: the single-row products (f32 or half-precision B, row-major or
// transposed) split by columns, and the blocked multi-row product split by rows, which packs
// A and B (converting half-precision and reading transposed B as it packs) into lane scratch.
#include <string.h>

#include <bit>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_wide.h"
#include "qv/src/lib/thread_context.h"

#define NN_CLAMP_LO_BITS 0xFF7FFFFFu
#define NN_CLAMP_HI_BITS 0x7F7FFFFFu
#define NN_GEMM_BLOCK_ROWS 128u
#define NN_GEMM_PANEL 8u

static b32 nn_default_bounds(f32 lo, f32 hi) {
    return std::bit_cast<u32>(lo) == NN_CLAMP_LO_BITS && std::bit_cast<u32>(hi) == NN_CLAMP_HI_BITS;
}

// Row-major single-row forms: start from the bias, add four B rows per pass, clamp unless the
// bounds are the defaults (max with the lower bound first: NaN becomes the lower bound).
static void nn_gemv_finish(f32* c, u32 c0, u32 c1, f32 lo, f32 hi) {
    if (nn_default_bounds(lo, hi)) return;
    for (u32 j = c0; j < c1; j++) {
        const f32 m = c[j] > lo ? c[j] : lo;
        c[j] = m < hi ? m : hi;
    }
}

static void nn_gemv_start(f32* c, u32 c0, u32 c1, const f32* bias) {
    if (bias) {
        memcpy(c + c0, bias + c0, 4ull * (c1 - c0));
    } else {
        memset(c + c0, 0, 4ull * (c1 - c0));
    }
}

void nn_gemv_f32(const f32* a, const f32* b, f32* c, u32 k, u32 n, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    if (c0 >= c1) return;
    nn_gemv_start(c, c0, c1, bias);
    nn_wide_ops()->gemv_rows_f32(a, b, c, k, n, c0, c1);
    nn_gemv_finish(c, c0, c1, lo, hi);
}

void nn_gemv_f16(const f32* a, const u16* b, f32* c, u32 k, u32 n, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    if (c0 >= c1) return;
    nn_gemv_start(c, c0, c1, bias);
    nn_wide_ops()->gemv_rows_f16(a, b, c, k, n, c0, c1);
    nn_gemv_finish(c, c0, c1, lo, hi);
}

void nn_gemv_t_f32(const f32* a, const f32* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    nn_wide_ops()->gemv_t_f32(a, bt, c, k, c0, c1, bias, lo, hi);
}

void nn_gemv_t_f16(const f32* a, const u16* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    nn_wide_ops()->gemv_t_f16(a, bt, c, k, c0, c1, bias, lo, hi);
}

// Packs columns [col, col + cols) of B, every k, into an 8-wide panel (zeros past cols).
static void nn_pack_b(const NnMatB* b, u32 k_count, u32 n, u32 col, u32 cols, f32* panel) {
    for (u32 k = 0; k < k_count; k++) {
        f32* dst = panel + (u64)k * NN_GEMM_PANEL;
        if (!b->transposed) {
            const u64 at = (u64)k * n + col;
            if (b->f16) {
                nn_f16_to_f32_n((const u16*)b->data + at, dst, cols);
            } else {
                memcpy(dst, (const f32*)b->data + at, 4ull * cols);
            }
        } else {
            for (u32 j = 0; j < cols; j++) {
                const u64 at = (u64)(col + j) * k_count + k;
                dst[j] = b->f16 ? nn_half_to_f32(((const u16*)b->data)[at]) : ((const f32*)b->data)[at];
            }
        }
        for (u32 j = cols; j < NN_GEMM_PANEL; j++) dst[j] = 0.0f;
    }
}

void nn_gemm_rows(const f32* a, const NnMatB* b, f32* c, u32 m, u32 k_count, u32 n, f32* scratch, u32 r0, u32 r1,
                  u32 block_rows, const f32* bias, f32 lo, f32 hi) {
    QV_UNUSED(m);
    const NnWideOps* ops = nn_wide_ops();
    f32* panel = scratch + (u64)k_count * block_rows;
    for (u32 row0 = r0; row0 < r1; row0 += block_rows) {
        const u32 rows = r1 - row0 < block_rows ? r1 - row0 : block_rows;
        for (u32 k = 0; k < k_count; k++) {
            for (u32 i = 0; i < rows; i++) scratch[(u64)k * rows + i] = a[(u64)(row0 + i) * k_count + k];
        }
        for (u32 col = 0; col < n; col += NN_GEMM_PANEL) {
            const u32 cols = n - col < NN_GEMM_PANEL ? n - col : NN_GEMM_PANEL;
            nn_pack_b(b, k_count, n, col, cols, panel);
            ops->gemm_panel(scratch, rows, panel, k_count, c + (u64)row0 * n + col, n, cols);
        }
    }
    if (!bias && nn_default_bounds(lo, hi)) return;
    for (u32 r = r0; r < r1; r++) {
        f32* row = c + (u64)r * n;
        for (u32 j = 0; j < n; j++) {
            const f32 v = row[j] + (bias ? bias[j] : 0.0f);
            const f32 mx = v > lo ? v : lo;
            row[j] = mx < hi ? mx : hi;
        }
    }
}

void nn_kernel_matmul(const NnOp* op, const NnKernelEnv* env) {
    const u32* at = op->attr;
    const u32 batch = at[0], m = at[1], k = at[2], n = at[3], source = at[4];
    const b32 step_a = at[5] != 0, step_b = at[6] != 0, transposed = at[7] != 0;
    const f32 lo = at[8] ? std::bit_cast<f32>(at[9]) : std::bit_cast<f32>(NN_CLAMP_LO_BITS);
    const f32 hi = at[8] ? std::bit_cast<f32>(at[10]) : std::bit_cast<f32>(NN_CLAMP_HI_BITS);
    const f32* a = source == 1 ? (const f32*)nn_weight_ptr(env, op->weight[0]) : (const f32*)nn_tensor_ptr(env, op->in[0]);
    const void* b = source == 2 ? (const void*)nn_weight_ptr(env, op->weight[0]) : (const void*)nn_tensor_ptr(env, op->in[1]);
    const b32 b_f16 = source == 2 && env->weight_descs[op->weight[0]].dtype == NN_DTYPE_F16;
    const u64 b_elem = b_f16 ? 2 : 4;
    const f32* bias = op->weight[1] != NN_NONE ? (const f32*)nn_weight_ptr(env, op->weight[1]) : nullptr;
    f32* c = (f32*)nn_tensor_ptr(env, op->out[0]);

    if (m == 1 && k != 0 && n != 0) {
        const LaneRange r = nn_part_range(env, n);
        if (r.min >= r.max) return;
        for (u32 bi = 0; bi < batch; bi++) {
            const f32* ab = a + (step_a ? (u64)bi * k : 0);
            const u8* bb = (const u8*)b + (step_b ? (u64)bi * k * n * b_elem : 0);
            f32* cb = c + (u64)bi * n;
            if (transposed) {
                if (b_f16) {
                    nn_gemv_t_f16(ab, (const u16*)bb, cb, k, r.min, r.max, bias, lo, hi);
                } else {
                    nn_gemv_t_f32(ab, (const f32*)bb, cb, k, r.min, r.max, bias, lo, hi);
                }
            } else if (b_f16) {
                nn_gemv_f16(ab, (const u16*)bb, cb, k, n, r.min, r.max, bias, lo, hi);
            } else {
                nn_gemv_f32(ab, (const f32*)bb, cb, k, n, r.min, r.max, bias, lo, hi);
            }
        }
        return;
    }

    const LaneRange r = nn_part_range(env, m);
    if (r.min >= r.max || n == 0) return;
    const u32 block_rows = r.max - r.min < NN_GEMM_BLOCK_ROWS ? r.max - r.min : NN_GEMM_BLOCK_ROWS;
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    f32* scratch = (f32*)arena_push(scope.arena, 4ull * k * (block_rows + NN_GEMM_PANEL), 64, 0);
    for (u32 bi = 0; bi < batch; bi++) {
        const NnMatB bm = {(const u8*)b + (step_b ? (u64)bi * k * n * b_elem : 0), b_f16, transposed};
        nn_gemm_rows(a + (step_a ? (u64)bi * m * k : 0), &bm, c + (u64)bi * m * n, m, k, n, scratch, r.min, r.max,
                     block_rows, bias, lo, hi);
    }
    tctx_temp_end(&scope);
}
