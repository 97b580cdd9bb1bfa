// Convolutions and pooling: 1-D tap unfolding and the 16-channel-group convolution, 2-D tap
// unfolding, depthwise convolutions in both layouts, max and average pooling.
#include <string.h>

#include <bit>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_wide.h"

#define NN_F32_MAX_BITS 0x7F7FFFFFu
#define NN_F32_LOWEST_BITS 0xFF7FFFFFu

// ---------------------------------------------------------------------------
// One-dimensional

void nn_kernel_im2col1d(const NnOp* op, const NnKernelEnv* env) {
    const f32* x = (const f32*)nn_tensor_ptr(env, op->in[0]);
    f32* out = (f32*)nn_tensor_ptr(env, op->out[0]);
    const u32 ks = op->attr[0], stride = op->attr[1], pad = op->attr[2], channels = op->attr[3], len = op->attr[4];
    const u32 t_count = op->attr[5];
    for (u32 c = 0; c < channels; c++) {
        for (u32 j = 0; j < ks; j++) {
            f32* row = out + ((u64)c * ks + j) * t_count;
            for (u32 t = 0; t < t_count; t++) {
                // In unsigned 64-bit: t * stride + j cannot wrap, and s < pad is outside.
                const u64 s = (u64)t * stride + j;
                row[t] = s >= pad && s - pad < len ? x[(u64)c * len + (s - pad)] : 0.0f;
            }
        }
    }
}

static u32 nn_ocp(u32 oc) { return (oc + 15) & ~15u; }

static void nn_conv1d_whole(u32 positions, const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc,
                            u32 ocp, b32 relu) {
    nn_wide_ops()->conv1d_block(positions, w, x, y, bias, k, oc, 0, ocp / 16, ocp, positions, 0, relu);
}

void nn_conv1d_t1(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 ocp, b32 relu) {
    nn_conv1d_whole(1, w, x, y, bias, k, oc, ocp, relu);
}
void nn_conv1d_t2(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 ocp, b32 relu) {
    nn_conv1d_whole(2, w, x, y, bias, k, oc, ocp, relu);
}
void nn_conv1d_t4(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 ocp, b32 relu) {
    nn_conv1d_whole(4, w, x, y, bias, k, oc, ocp, relu);
}

void nn_conv1d_block8(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 c0, u32 c1, u32 ocp,
                      u32 t, u32 t0, b32 relu) {
    nn_wide_ops()->conv1d_block(8, w, x, y, bias, k, oc, c0 / 16, c1 / 16, ocp, t, t0, relu);
}
void nn_conv1d_block4(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 c0, u32 c1, u32 ocp,
                      u32 t, u32 t0, b32 relu) {
    nn_wide_ops()->conv1d_block(4, w, x, y, bias, k, oc, c0 / 16, c1 / 16, ocp, t, t0, relu);
}
void nn_conv1d_block1(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 c0, u32 c1, u32 ocp,
                      u32 t, u32 t0, b32 relu) {
    nn_wide_ops()->conv1d_block(1, w, x, y, bias, k, oc, c0 / 16, c1 / 16, ocp, t, t0, relu);
}

struct NnConv1dArgs {
    const f32* w;
    const f32* x;
    f32* y;
    const f32* bias;
    u32 k, oc, ocp, t;
    b32 relu;
};

static NnConv1dArgs nn_conv1d_args(const NnOp* op, const NnKernelEnv* env) {
    NnConv1dArgs a;
    a.w = (const f32*)nn_weight_ptr(env, op->weight[0]);
    a.x = (const f32*)nn_tensor_ptr(env, op->in[0]);
    a.y = (f32*)nn_tensor_ptr(env, op->out[0]);
    a.bias = op->weight[1] != NN_NONE ? (const f32*)nn_weight_ptr(env, op->weight[1]) : nullptr;
    a.k = op->attr[2];
    a.oc = op->attr[3];
    a.ocp = nn_ocp(a.oc);
    a.t = op->attr[4];
    a.relu = op->attr[5] != 0;
    return a;
}

void nn_conv1d_lanes(const NnOp* op, const NnKernelEnv* env) {
    const NnConv1dArgs a = nn_conv1d_args(op, env);
    const LaneRange g = nn_part_range(env, a.ocp / 16);
    if (g.min >= g.max) return;
    const u32 c0 = 16 * g.min, c1 = 16 * g.max;
    u32 t0 = 0;
    for (; t0 + 8 <= a.t; t0 += 8) nn_conv1d_block8(a.w, a.x, a.y, a.bias, a.k, a.oc, c0, c1, a.ocp, a.t, t0, a.relu);
    for (; t0 + 4 <= a.t; t0 += 4) nn_conv1d_block4(a.w, a.x, a.y, a.bias, a.k, a.oc, c0, c1, a.ocp, a.t, t0, a.relu);
    for (; t0 < a.t; t0++) nn_conv1d_block1(a.w, a.x, a.y, a.bias, a.k, a.oc, c0, c1, a.ocp, a.t, t0, a.relu);
    const u32 end = c1 < a.oc ? c1 : a.oc;
    nn_fused_clip(op, a.y, a.t * c0, a.t * end);
}

void nn_kernel_conv1d(const NnOp* op, const NnKernelEnv* env) {
    const NnConv1dArgs a = nn_conv1d_args(op, env);
    if (env->parts < 2 && (a.t == 1 || a.t == 2 || a.t == 4)) {
        if (a.t == 1) nn_conv1d_t1(a.w, a.x, a.y, a.bias, a.k, a.oc, a.ocp, a.relu);
        if (a.t == 2) nn_conv1d_t2(a.w, a.x, a.y, a.bias, a.k, a.oc, a.ocp, a.relu);
        if (a.t == 4) nn_conv1d_t4(a.w, a.x, a.y, a.bias, a.k, a.oc, a.ocp, a.relu);
        nn_fused_clip(op, a.y, 0, a.oc * a.t);
        return;
    }
    nn_conv1d_lanes(op, env);
}

// ---------------------------------------------------------------------------
// Two-dimensional: the shared window description and input geometry

NnWindow2d nn_window_2d(const NnOp* op, const NnTensorDesc* input) {
    NnWindow2d w;
    const u32* a = op->attr;
    w.kh = a[0];
    w.kw = a[1];
    w.sh = a[2];
    w.sw = a[3];
    w.pt = a[4];
    w.pl = a[5];
    w.oh = a[6];
    w.ow = a[7];
    const u32 r = input->rank;
    if (op->kind == NN_OP_CONV2D_DW_NHWC) {
        w.h = input->dims[r - 3];
        w.w = input->dims[r - 2];
        w.c = input->dims[r - 1];
    } else {
        w.c = r < 3 ? 1 : input->dims[r - 3];
        w.h = input->dims[r - 2];
        w.w = input->dims[r - 1];
    }
    return w;
}

static i64 nn_first_row(const NnWindow2d* w, u32 oh) { return (i64)oh * w->sh - w->pt; }
static i64 nn_first_col(const NnWindow2d* w, u32 ow) { return (i64)ow * w->sw - w->pl; }

void nn_kernel_im2col2d(const NnOp* op, const NnKernelEnv* env) {
    const NnWindow2d w = nn_window_2d(op, &env->tensors[op->in[0]]);
    const f32* x = (const f32*)nn_tensor_ptr(env, op->in[0]);
    f32* out = (f32*)nn_tensor_ptr(env, op->out[0]);
    const LaneRange r = nn_part_range(env, w.c);
    const u64 cols = (u64)w.oh * w.ow;
    for (u32 c = r.min; c < r.max; c++) {
        const f32* plane = x + (u64)c * w.h * w.w;
        for (u32 kh = 0; kh < w.kh; kh++) {
            for (u32 kw = 0; kw < w.kw; kw++) {
                f32* row = out + (((u64)c * w.kh + kh) * w.kw + kw) * cols;
                for (u32 oh = 0; oh < w.oh; oh++) {
                    f32* dst = row + (u64)oh * w.ow;
                    const i64 ih = nn_first_row(&w, oh) + kh;
                    if (ih < 0 || ih >= w.h) {
                        memset(dst, 0, 4ull * w.ow);
                        continue;
                    }
                    const f32* src = plane + (u64)ih * w.w;
                    for (u32 ow = 0; ow < w.ow; ow++) {
                        const i64 iw = nn_first_col(&w, ow) + kw;
                        dst[ow] = iw >= 0 && iw < w.w ? src[iw] : 0.0f;
                    }
                }
            }
        }
    }
}

// The taps of a window that fall inside an h x w input, kernel row by kernel row:
// tap(tap index, input index).
template <typename F>
static void nn_inside_taps(u32 h, u32 w, u32 kh_count, u32 kw_count, i64 row0, i64 col0, F tap) {
    for (u32 kh = 0; kh < kh_count; kh++) {
        const i64 ih = row0 + kh;
        if (ih < 0 || ih >= h) continue;
        for (u32 kw = 0; kw < kw_count; kw++) {
            const i64 iw = col0 + kw;
            if (iw < 0 || iw >= w) continue;
            tap((u64)kh * kw_count + kw, (u64)ih * w + iw);
        }
    }
}

f32 nn_dw_point(const f32* kernels, const f32* plane, u32 h, u32 w, u32 kh_count, u32 kw_count, i64 row0, i64 col0,
                f32 init) {
    f32 acc = init;
    nn_inside_taps(h, w, kh_count, kw_count, row0, col0,
                   [&](u64 tap, u64 at) { acc = acc + kernels[tap] * plane[at]; });
    return acc;
}

// What both depthwise convolutions read.
struct NnDepthwise {
    NnWindow2d w;
    const f32* x;
    f32* y;
    const f32* kernels;
    const f32* bias;
};

static NnDepthwise nn_depthwise(const NnOp* op, const NnKernelEnv* env) {
    return NnDepthwise{nn_window_2d(op, &env->tensors[op->in[0]]), (const f32*)nn_tensor_ptr(env, op->in[0]),
                       (f32*)nn_tensor_ptr(env, op->out[0]), (const f32*)nn_weight_ptr(env, op->weight[0]),
                       op->weight[1] != NN_NONE ? (const f32*)nn_weight_ptr(env, op->weight[1]) : nullptr};
}

void nn_kernel_conv2d_dw(const NnOp* op, const NnKernelEnv* env) {
    const NnDepthwise dw = nn_depthwise(op, env);
    const NnWindow2d& w = dw.w;
    const f32* x = dw.x;
    f32* y = dw.y;
    const f32* kernels = dw.kernels;
    const f32* bias = dw.bias;
    const LaneRange r = nn_part_range(env, w.c);
    // Interior columns (every tap inside horizontally) exist for stride 1 when the kernel fits.
    i64 in_lo = 0, in_hi = -1;
    if (w.sw == 1 && w.kw <= w.w) {
        in_lo = w.pl;
        in_hi = (i64)w.pl + w.w - w.kw;
        if (in_hi > (i64)w.ow - 1) in_hi = (i64)w.ow - 1;
    }
    for (u32 c = r.min; c < r.max; c++) {
        const f32* plane = x + (u64)c * w.h * w.w;
        const f32* k = kernels + (u64)c * w.kh * w.kw;
        const f32 b = bias ? bias[c] : 0.0f;
        for (u32 oh = 0; oh < w.oh; oh++) {
            f32* out = y + ((u64)c * w.oh + oh) * w.ow;
            const i64 row0 = nn_first_row(&w, oh);
            if (in_lo > in_hi) {
                for (u32 ow = 0; ow < w.ow; ow++) out[ow] = nn_dw_point(k, plane, w.h, w.w, w.kh, w.kw, row0, nn_first_col(&w, ow), b);
                continue;
            }
            for (u32 ow = 0; ow < (u32)in_lo; ow++) out[ow] = nn_dw_point(k, plane, w.h, w.w, w.kh, w.kw, row0, nn_first_col(&w, ow), b);
            // Interior run: the same sums, kernel row by kernel row, taken across the columns.
            for (i64 ow = in_lo; ow <= in_hi; ow++) out[ow] = b;
            for (u32 kh = 0; kh < w.kh; kh++) {
                const i64 ih = row0 + kh;
                if (ih < 0 || ih >= w.h) continue;
                const f32* src = plane + (u64)ih * w.w;
                for (u32 kw = 0; kw < w.kw; kw++) {
                    const f32 kv = k[(u64)kh * w.kw + kw];
                    for (i64 ow = in_lo; ow <= in_hi; ow++) out[ow] = out[ow] + kv * src[ow - w.pl + kw];
                }
            }
            for (u32 ow = (u32)(in_hi + 1); ow < w.ow; ow++) out[ow] = nn_dw_point(k, plane, w.h, w.w, w.kh, w.kw, row0, nn_first_col(&w, ow), b);
        }
    }
}

void nn_dw_pixel_nhwc(const f32* x, const f32* kernels, const f32* bias, f32* out, u32 w, u32 c_count, u32 h,
                      u32 kh_count, u32 kw_count, i64 row0, i64 col0, f32 lo, f32 hi) {
    for (u32 c = 0; c < c_count; c++) out[c] = bias ? bias[c] : 0.0f;
    nn_inside_taps(h, w, kh_count, kw_count, row0, col0, [&](u64 tap, u64 at) {
        const f32* src = x + at * c_count;
        const f32* k = kernels + tap * c_count;
        for (u32 c = 0; c < c_count; c++) out[c] = out[c] + k[c] * src[c];
    });
    for (u32 c = 0; c < c_count; c++) {
        const f32 m = out[c] > lo ? out[c] : lo;
        out[c] = m < hi ? m : hi;
    }
}

void nn_kernel_conv2d_dw_nhwc(const NnOp* op, const NnKernelEnv* env) {
    const NnDepthwise dw = nn_depthwise(op, env);
    const NnWindow2d& w = dw.w;
    const f32 lo = std::bit_cast<f32>(op->attr[8] ? op->attr[9] : NN_F32_LOWEST_BITS);
    const f32 hi = std::bit_cast<f32>(op->attr[8] ? op->attr[10] : NN_F32_MAX_BITS);
    u32 first = 0, end = 0;
    if (w.oh > 3) {
        const u32 q = w.oh / 4;
        const LaneRange g = nn_part_range(env, q);
        if (g.min >= g.max) return;
        first = 4 * g.min;
        end = g.max == q ? w.oh : 4 * g.max;
    } else {
        const LaneRange g = nn_part_range(env, 1);
        if (g.min >= g.max) return;
        end = w.oh;
    }
    for (u32 oh = first; oh < end; oh++) {
        for (u32 ow = 0; ow < w.ow; ow++) {
            f32* out = dw.y + ((u64)oh * w.ow + ow) * w.c;
            nn_dw_pixel_nhwc(dw.x, dw.kernels, dw.bias, out, w.w, w.c, w.h, w.kh, w.kw, nn_first_row(&w, oh), nn_first_col(&w, ow),
                             lo, hi);
        }
    }
}

// The part's channels of a pooling op, one output at a time.
template <typename F>
static void nn_pool(const NnOp* op, const NnKernelEnv* env, F window) {
    const NnWindow2d w = nn_window_2d(op, &env->tensors[op->in[0]]);
    const f32* x = (const f32*)nn_tensor_ptr(env, op->in[0]);
    f32* y = (f32*)nn_tensor_ptr(env, op->out[0]);
    const LaneRange r = nn_part_range(env, w.c);
    for (u32 c = r.min; c < r.max; c++) {
        const f32* plane = x + (u64)c * w.h * w.w;
        for (u32 oh = 0; oh < w.oh; oh++) {
            // Window rows and columns clipped to the input.
            const i64 row0 = nn_first_row(&w, oh);
            const i64 r_lo = row0 < 0 ? 0 : row0, r_hi = row0 + w.kh < (i64)w.h ? row0 + w.kh : (i64)w.h;
            for (u32 ow = 0; ow < w.ow; ow++) {
                const i64 col0 = nn_first_col(&w, ow);
                const i64 c_lo = col0 < 0 ? 0 : col0, c_hi = col0 + w.kw < (i64)w.w ? col0 + w.kw : (i64)w.w;
                y[((u64)c * w.oh + oh) * w.ow + ow] = window(plane, w.w, r_lo, r_hi, c_lo, c_hi);
            }
        }
    }
}

void nn_kernel_maxpool2d(const NnOp* op, const NnKernelEnv* env) {
    nn_pool(op, env, [](const f32* plane, u32 width, i64 r_lo, i64 r_hi, i64 c_lo, i64 c_hi) {
        if (r_lo >= r_hi || c_lo >= c_hi) return std::bit_cast<f32>(NN_F32_LOWEST_BITS);
        f32 m = plane[(u64)r_lo * width + c_lo];
        for (i64 ih = r_lo; ih < r_hi; ih++) {
            const f32* row = plane + (u64)ih * width;
            for (i64 iw = c_lo; iw < c_hi; iw++) m = row[iw] > m ? row[iw] : m;
        }
        return m;
    });
}

void nn_kernel_avgpool2d(const NnOp* op, const NnKernelEnv* env) {
    nn_pool(op, env, [](const f32* plane, u32 width, i64 r_lo, i64 r_hi, i64 c_lo, i64 c_hi) {
        if (r_lo >= r_hi || c_lo >= c_hi) return 0.0f;
        // Runs of 16 go to two 8-lane accumulators kept across the rows, the rest to one scalar sum.
        f32 acc[16] = {};
        f32 s = 0.0f;
        for (i64 ih = r_lo; ih < r_hi; ih++) {
            const f32* row = plane + (u64)ih * width;
            i64 iw = c_lo;
            for (; iw + 16 <= c_hi; iw += 16)
                for (u32 l = 0; l < 16; l++) acc[l] = acc[l] + row[iw + l];
            for (; iw < c_hi; iw++) s = s + row[iw];
        }
        f32 v[8];
        for (u32 l = 0; l < 8; l++) v[l] = acc[l] + acc[8 + l];
        const f32 vec = ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
        const f32 count = (f32)((r_hi - r_lo) * (c_hi - c_lo));
        return (vec + s) / count;
    });
}
