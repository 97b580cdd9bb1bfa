// Data movement kernels: copies of 32-bit elements without arithmetic (f32 and i32 alike).
// Reshapes and slices are tensor views and need no op.
#include <string.h>

#include "qv/src/lib/nn/nn.h"

// Copies 32-bit elements between tensors: whole copies, two inputs joined, padded rows, transposed
// axes, strided runs, broadcasts and table lookups. Shapes come from the op's attr words or the
// tensor descriptors, and buffers from nn_tensor_ptr, with nn_weight_ptr for the lookup table. The
// padding, transpose, strided and lookup kernels ask nn_part_range for a slice of their outer
// index and write only that slice, while copy, concat and expand do the whole job in one call. No
// state is kept between calls.
void nn_kernel_none(const NnOp* op, const NnKernelEnv* env) {
    QV_UNUSED(op);
    QV_UNUSED(env);
}

void nn_kernel_copy(const NnOp* op, const NnKernelEnv* env) {
    // The output's descriptor sets the size, so the input must hold at least as many bytes.
    // memmove lets the two tensors overlap.
    const u32 bytes = env->tensors[op->out[0]].bytes;
    memmove(nn_tensor_ptr(env, op->out[0]), nn_tensor_ptr(env, op->in[0]), bytes);
}

void nn_kernel_concat(const NnOp* op, const NnKernelEnv* env) {
    u8* out = nn_tensor_ptr(env, op->out[0]);
    // The attr words count elements: with 3 and 5, the inputs land at bytes 0 to 11 and 12 to 31.
    // The second input is read after the first move, so it must not lie in the span that move
    // writes.
    memmove(out, nn_tensor_ptr(env, op->in[0]), 4ull * op->attr[0]);
    memmove(out + 4ull * op->attr[0], nn_tensor_ptr(env, op->in[1]), 4ull * op->attr[1]);
}

void nn_kernel_pad1d(const NnOp* op, const NnKernelEnv* env) {
    const u32* src_all = (const u32*)nn_tensor_ptr(env, op->in[0]);
    u32* dst_all = (u32*)nn_tensor_ptr(env, op->out[0]);
    // Mode 2 repeats the edge value, mode 1 mirrors without repeating it, and other modes write
    // the raw bits of fill. The row 1 2 3 padded by 2 on both sides becomes 1 1 1 2 3 3 3 in mode
    // 2 and 3 2 1 2 3 2 1 in mode 1.
    const u32 left = op->attr[0], right = op->attr[1], mode = op->attr[2], fill = op->attr[3];
    const u32 len = op->attr[5];
    const u64 row = (u64)left + len + right;
    if (row == 0) return;  // rows of nothing: no walk over an arbitrary row count
    const LaneRange r = nn_part_range(env, op->attr[4]);
    for (u32 j = r.min; j < r.max; j++) {
        const u32* src = src_all + (u64)len * j;
        u32* dst = dst_all + row * j;
        memcpy(dst + left, src, 4ull * len);
        for (u32 i = 0; i < left; i++) {
            // Mirroring reads src[1] up to src[left], so left must be below len; the same limit
            // holds for right.
            dst[left - 1 - i] = mode == 2 ? src[0] : mode == 1 ? src[i + 1] : fill;
        }
        for (u32 k = 0; k < right; k++) {
            dst[(u64)left + len + k] = mode == 2 ? src[len - 1] : mode == 1 ? src[len - 2 - k] : fill;
        }
    }
}

void nn_kernel_transpose(const NnOp* op, const NnKernelEnv* env) {
    const u32* src = (const u32*)nn_tensor_ptr(env, op->in[0]);
    u32* dst = (u32*)nn_tensor_ptr(env, op->out[0]);
    // attr[0] to attr[3] name the input axis behind each output axis, and attr[4] to attr[7] are
    // the input sizes. For sizes 1, 1, 2, 3 and order 0, 1, 3, 2 the strides are 6, 6, 3, 1, so
    // the output rows take elements 0 3, then 1 4, then 2 5.
    const u64 d[4] = {op->attr[4], op->attr[5], op->attr[6], op->attr[7]};
    const u64 s[4] = {d[1] * d[2] * d[3], d[2] * d[3], d[3], 1};
    const u32* perm = op->attr;
    const u64 e1 = d[perm[1]], e2 = d[perm[2]], e3 = d[perm[3]];
    const u64 s0 = s[perm[0]], s1 = s[perm[1]], s2 = s[perm[2]], s3 = s[perm[3]];
    if (d[perm[0]] * e1 * e2 * e3 == 0) return;  // an empty axis: nothing to copy, nothing to walk
    const LaneRange r = nn_part_range(env, (u32)d[perm[0]]);
    for (u64 i0 = r.min; i0 < r.max; i0++) {
        for (u64 i1 = 0; i1 < e1; i1++) {
            for (u64 i2 = 0; i2 < e2; i2++) {
                u32* out = dst + ((i0 * e1 + i1) * e2 + i2) * e3;
                const u32* in = src + i0 * s0 + i1 * s1 + i2 * s2;
                // With a source stride of 1 the innermost output run is contiguous in the input
                // and moves as one block.
                if (s3 == 1) {
                    memcpy(out, in, 4 * e3);
                } else {
                    for (u64 i3 = 0; i3 < e3; i3++) out[i3] = in[i3 * s3];
                }
            }
        }
    }
}

void nn_kernel_copy_strided(const NnOp* op, const NnKernelEnv* env) {
    const u32* src = (const u32*)nn_tensor_ptr(env, op->in[0]);
    u32* dst = (u32*)nn_tensor_ptr(env, op->out[0]);
    // a[0] runs of a[1] elements, with source and target steps a[2] and a[3] and starts a[4] and
    // a[5]. For 2, 3, 4, 5, 1, 0 elements 1 to 3 go to 0 to 2 and 5 to 7 go to 5 to 7; target
    // elements 3 and 4 stay untouched.
    const u32* a = op->attr;
    if (a[1] == 0) return;
    const LaneRange r = nn_part_range(env, a[0]);
    for (u32 i = r.min; i < r.max; i++) {
        memmove(dst + (u64)a[3] * i + a[5], src + (u64)a[2] * i + a[4], 4ull * a[1]);
    }
}

void nn_kernel_expand(const NnOp* op, const NnKernelEnv* env) {
    const NnTensorDesc* in_t = &env->tensors[op->in[0]];
    const NnTensorDesc* out_t = &env->tensors[op->out[0]];
    const u32* src = (const u32*)nn_tensor_ptr(env, op->in[0]);
    u32* dst = (u32*)nn_tensor_ptr(env, op->out[0]);
    u32 r = out_t->rank, q = in_t->rank;
    // Lines up the input's axes with the last axes of the output; missing leading axes count as
    // size 1.
    u32 offset = q < r ? r - q : 0;
    if (r == 0) {
        r = 1;
        offset = q == 0 ? 1 : 0;
    }
    u64 stride[4] = {0, 0, 0, 0};
    u32 size[4] = {1, 1, 1, 1};
    u32 counter[4] = {0, 0, 0, 0};
    u64 later = 1;
    for (u32 k = r; k-- > 0;) {
        const u32 in_size = k < offset ? 1 : in_t->dims[k - offset];
        size[k] = out_t->rank == 0 || out_t->dims[k] == 0 ? 1 : out_t->dims[k];
        // A stride of 0 repeats an axis of size 1. Expanding 2x1 to 2x3 gives strides 1 and 0, so
        // the source indices run 0 0 0 1 1 1.
        stride[k] = in_size == 1 ? 0 : later;
        later *= in_size;
    }
    const u32 n = out_t->bytes / 4;
    for (u32 i = 0; i < n; i++) {
        u64 at = 0;
        for (u32 k = 0; k < r; k++) at += counter[k] * stride[k];
        dst[i] = src[at];
        // Counts like an odometer with the last axis fastest; a carry moves on to the next axis
        // only when this one wraps.
        for (u32 k = r; k-- > 0;) {
            if (++counter[k] < size[k]) break;
            counter[k] = 0;
        }
    }
}

void nn_kernel_gather(const NnOp* op, const NnKernelEnv* env) {
    const u32* table = (const u32*)nn_weight_ptr(env, op->weight[0]);
    u32* out = (u32*)nn_tensor_ptr(env, op->out[0]);
    const u32 width = op->attr[1], rows = op->attr[2], offset = op->attr[3];
    if (width == 0) return;
    // In position mode the row number itself, plus offset, is the index, and the input tensor is
    // not read.
    const b32 position = op->attr[4] != 0;
    const u8* index = position ? nullptr : nn_tensor_ptr(env, op->in[0]);
    const b32 wide_index = !position && env->tensors[op->in[0]].dtype == NN_DTYPE_I64;
    const LaneRange r = nn_part_range(env, op->attr[0]);
    for (u32 i = r.min; i < r.max; i++) {
        i64 t;
        if (position) {
            t = (i64)i + offset;
        } else if (wide_index) {
            memcpy(&t, index + 8ull * i, 8);
        } else {
            i32 v;
            memcpy(&v, index + 4ull * i, 4);
            t = v;
        }
        // Negative indices count from the end: with 10 rows, -3 becomes 7. An index still out of
        // range, such as -12, yields a row of zeros below.
        if (!position && t < 0) t += rows;
        u32* row = out + (u64)width * i;
        if (t < 0 || t >= (i64)rows) {
            memset(row, 0, 4ull * width);
        } else {
            memcpy(row, table + (u64)width * (u64)t, 4ull * width);
        }
    }
}
