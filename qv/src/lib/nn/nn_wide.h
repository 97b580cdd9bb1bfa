// Vector loops shared by the matrix, convolution and attention kernels (this folder only).
//
// Every loop here computes each output element with the same sequence of operations whatever
// its width, so the 8-wide table (AVX2 with F16C), the 4-wide table with the processor's fused
// multiply-add and the 4-wide table with std::fma all give the same bits. Sums whose order
// the kernels fix in four lanes (the transposed single-row product, score dot products) keep
// four lanes on every table.
#pragma once

#include "qv/src/lib/base.h"

struct NnWideOps {
    // c[j] for j in [c0, c1) continues from its current value: per group of four B rows
    // c = fma(a[k+3], B[k+3][j], fma(a[k+2], ..., fma(a[k], B[k][j], c))), then the rows left one by one.
    void (*gemv_rows_f32)(const f32* a, const f32* b, f32* c, u32 k, u32 n, u32 c0, u32 c1);
    void (*gemv_rows_f16)(const f32* a, const u16* b, f32* c, u32 k, u32 n, u32 c0, u32 c1);
    // c[j] = dot(a, bt[j]) in four partial sums ((s0 + s1) + (s2 + s3), then the rest in order),
    // plus bias[j] when there is one, clamped: lo unless >= lo, else hi unless < hi.
    void (*gemv_t_f32)(const f32* a, const f32* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi);
    void (*gemv_t_f16)(const f32* a, const u16* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi);
    // rows x 8 products of a packed A block (ap[k * rows + i]) and a packed B panel (bp[k * 8 + j]),
    // each one running fused sum from 0 in k order; the first `cols` columns of each row are stored.
    void (*gemm_panel)(const f32* ap, u32 rows, const f32* bp, u32 k, f32* c, u64 ldc, u32 cols);
    // `positions` (1, 2, 4 or 8) positions from t0 of the 16-channel groups [g0, g1) of a 1-D convolution.
    void (*conv1d_block)(u32 positions, const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 g0,
                         u32 g1, u32 ocp, u32 t, u32 t0, b32 relu);
    // y[i] = fma(a, x[i], y[i]).
    void (*axpy)(f32* y, const f32* x, f32 a, u32 n);
    // Dot product of q (d values) and k (d values `stride` apart) in four partial sums, as gemv_t.
    f32 (*dot)(const f32* q, const f32* k, u32 d, u64 stride);
};

// The table for the current instruction-set level.
const NnWideOps* nn_wide_ops();
// Exact half to single conversion of n values (F16C when the processor has it).
void nn_f16_to_f32_n(const u16* src, f32* dst, u64 n);
// One half value, exactly.
f32 nn_half_to_f32(u16 h);
