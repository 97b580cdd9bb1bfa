// Body of the vector loops of nn_wide.h, included once per instruction-set table by
// nn_kernels_wide.cpp inside its own namespace, after that namespace has defined:
//   V, W (lanes of V), vload, vstore, vset1, vzero, vfma(a, b, c) = a * b + c fused, vmax(a, b) =
//   a > b ? a : b, vloadh (W half values), f4fma (four lanes), f4loadh (four halves), sfma.
// No include guard: the file is meant to be read three times.

inline __m128 f4load(const f32* p) { return _mm_loadu_ps(p); }

template <bool F16>
inline V load_b(const void* b, u64 i) {
    if constexpr (F16) return vloadh((const u16*)b + i);
    return vload((const f32*)b + i);
}

template <bool F16>
inline f32 b_at(const void* b, u64 i) {
    if constexpr (F16) return nn_half_to_f32(((const u16*)b)[i]);
    return ((const f32*)b)[i];
}

template <bool F16>
inline __m128 load_b4(const void* b, u64 i) {
    if constexpr (F16) return f4loadh((const u16*)b + i);
    return f4load((const f32*)b + i);
}

// Columns go in chunks that stay in the first-level cache while all of B's rows pass over them.
#define NN_GEMV_CHUNK 512u

template <bool F16>
void gemv_rows(const f32* a, const void* b, f32* c, u32 k_count, u32 n, u32 c0, u32 c1) {
    for (u32 j0 = c0; j0 < c1; j0 += NN_GEMV_CHUNK) {
        const u32 j1 = c1 - j0 < NN_GEMV_CHUNK ? c1 : j0 + NN_GEMV_CHUNK;
        u32 k = 0;
        for (; k + 4 <= k_count; k += 4) {
            const V a0 = vset1(a[k]), a1 = vset1(a[k + 1]), a2 = vset1(a[k + 2]), a3 = vset1(a[k + 3]);
            const u64 r0 = (u64)k * n, r1 = r0 + n, r2 = r1 + n, r3 = r2 + n;
            u32 j = j0;
            for (; j + W <= j1; j += W) {
                V acc = vload(c + j);
                acc = vfma(a0, load_b<F16>(b, r0 + j), acc);
                acc = vfma(a1, load_b<F16>(b, r1 + j), acc);
                acc = vfma(a2, load_b<F16>(b, r2 + j), acc);
                acc = vfma(a3, load_b<F16>(b, r3 + j), acc);
                vstore(c + j, acc);
            }
            for (; j < j1; j++) {
                f32 v = c[j];
                v = sfma(a[k], b_at<F16>(b, r0 + j), v);
                v = sfma(a[k + 1], b_at<F16>(b, r1 + j), v);
                v = sfma(a[k + 2], b_at<F16>(b, r2 + j), v);
                v = sfma(a[k + 3], b_at<F16>(b, r3 + j), v);
                c[j] = v;
            }
        }
        for (; k < k_count; k++) {
            const V ak = vset1(a[k]);
            const u64 r = (u64)k * n;
            u32 j = j0;
            for (; j + W <= j1; j += W) vstore(c + j, vfma(ak, load_b<F16>(b, r + j), vload(c + j)));
            for (; j < j1; j++) c[j] = sfma(a[k], b_at<F16>(b, r + j), c[j]);
        }
    }
}

void gemv_rows_f32(const f32* a, const f32* b, f32* c, u32 k, u32 n, u32 c0, u32 c1) {
    gemv_rows<false>(a, b, c, k, n, c0, c1);
}
void gemv_rows_f16(const f32* a, const u16* b, f32* c, u32 k, u32 n, u32 c0, u32 c1) {
    gemv_rows<true>(a, b, c, k, n, c0, c1);
}

inline f32 sum4(__m128 s) {
    alignas(16) f32 l[4];
    _mm_store_ps(l, s);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

template <bool F16>
void gemv_t(const f32* a, const void* bt, f32* c, u32 k_count, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    for (u32 j = c0; j < c1; j++) {
        const u64 row = (u64)j * k_count;
        __m128 s = _mm_setzero_ps();
        u32 k = 0;
        for (; k + 4 <= k_count; k += 4) s = f4fma(f4load(a + k), load_b4<F16>(bt, row + k), s);
        f32 v = sum4(s);
        for (; k < k_count; k++) v = sfma(a[k], b_at<F16>(bt, row + k), v);
        if (bias) v = v + bias[j];
        c[j] = !(v >= lo) ? lo : !(v < hi) ? hi : v;
    }
}

void gemv_t_f32(const f32* a, const f32* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    gemv_t<false>(a, bt, c, k, c0, c1, bias, lo, hi);
}
void gemv_t_f16(const f32* a, const u16* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi) {
    gemv_t<true>(a, bt, c, k, c0, c1, bias, lo, hi);
}

// Stores the first `cols` of eight values.
inline void store_cols(f32* dst, const V* acc, u32 cols) {
    if (cols == 8) {
        for (u32 v = 0; v < 8 / W; v++) vstore(dst + v * W, acc[v]);
        return;
    }
    alignas(32) f32 tmp[8];
    for (u32 v = 0; v < 8 / W; v++) vstore(tmp + v * W, acc[v]);
    for (u32 j = 0; j < cols; j++) dst[j] = tmp[j];
}

void gemm_panel(const f32* ap, u32 rows, const f32* bp, u32 k_count, f32* c, u64 ldc, u32 cols) {
    constexpr u32 NV = 8 / W;
    u32 i = 0;
    for (; i + 8 <= rows; i += 8) {
        V acc[8][NV];
        for (u32 r = 0; r < 8; r++)
            for (u32 v = 0; v < NV; v++) acc[r][v] = vzero();
        const f32* a = ap + i;
        for (u32 k = 0; k < k_count; k++, a += rows) {
            V b[NV];
            for (u32 v = 0; v < NV; v++) b[v] = vload(bp + (u64)k * 8 + v * W);
            for (u32 r = 0; r < 8; r++) {
                const V ar = vset1(a[r]);
                for (u32 v = 0; v < NV; v++) acc[r][v] = vfma(ar, b[v], acc[r][v]);
            }
        }
        for (u32 r = 0; r < 8; r++) store_cols(c + (u64)(i + r) * ldc, acc[r], cols);
    }
    for (; i < rows; i++) {
        V acc[NV];
        for (u32 v = 0; v < NV; v++) acc[v] = vzero();
        for (u32 k = 0; k < k_count; k++) {
            const V ar = vset1(ap[(u64)k * rows + i]);
            for (u32 v = 0; v < NV; v++) acc[v] = vfma(ar, vload(bp + (u64)k * 8 + v * W), acc[v]);
        }
        store_cols(c + (u64)i * ldc, acc, cols);
    }
}

template <u32 P>
void conv1d_groups(const f32* w, const f32* x, f32* y, const f32* bias, u32 k_count, u32 oc, u32 g0, u32 g1,
                   u32 ocp, u32 t, u32 t0, b32 relu) {
    constexpr u32 NV = 16 / W;
    for (u32 g = g0; g < g1; g++) {
        const u32 c = 16 * g;
        V acc[P][NV];
        for (u32 p = 0; p < P; p++)
            for (u32 v = 0; v < NV; v++) acc[p][v] = bias ? vload(bias + c + v * W) : vzero();
        const f32* wk = w + c;
        const f32* xk = x + t0;
        for (u32 k = 0; k < k_count; k++, wk += ocp, xk += t) {
            V wv[NV];
            for (u32 v = 0; v < NV; v++) wv[v] = vload(wk + v * W);
            for (u32 p = 0; p < P; p++) {
                const V xp = vset1(xk[p]);
                for (u32 v = 0; v < NV; v++) acc[p][v] = vfma(wv[v], xp, acc[p][v]);
            }
        }
        const u32 valid = oc - c < 16 ? oc - c : 16;
        for (u32 p = 0; p < P; p++) {
            alignas(32) f32 tmp[16];
            for (u32 v = 0; v < NV; v++) vstore(tmp + v * W, relu ? vmax(acc[p][v], vzero()) : acc[p][v]);
            for (u32 i = 0; i < valid; i++) y[(u64)(c + i) * t + t0 + p] = tmp[i];
        }
    }
}

void conv1d_block(u32 positions, const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 g0, u32 g1,
                  u32 ocp, u32 t, u32 t0, b32 relu) {
    switch (positions) {
        case 8: conv1d_groups<8>(w, x, y, bias, k, oc, g0, g1, ocp, t, t0, relu); break;
        case 4: conv1d_groups<4>(w, x, y, bias, k, oc, g0, g1, ocp, t, t0, relu); break;
        case 2: conv1d_groups<2>(w, x, y, bias, k, oc, g0, g1, ocp, t, t0, relu); break;
        default: conv1d_groups<1>(w, x, y, bias, k, oc, g0, g1, ocp, t, t0, relu); break;
    }
}

void axpy(f32* y, const f32* x, f32 a, u32 n) {
    const V av = vset1(a);
    u32 i = 0;
    for (; i + W <= n; i += W) vstore(y + i, vfma(av, vload(x + i), vload(y + i)));
    for (; i < n; i++) y[i] = sfma(a, x[i], y[i]);
}

f32 dot(const f32* q, const f32* k, u32 d, u64 stride) {
    __m128 s = _mm_setzero_ps();
    u32 i = 0;
    if (stride == 1) {
        for (; i + 4 <= d; i += 4) s = f4fma(f4load(q + i), f4load(k + i), s);
    } else {
        for (; i + 4 <= d; i += 4) {
            const __m128 kv = _mm_setr_ps(k[i * stride], k[(i + 1) * stride], k[(i + 2) * stride], k[(i + 3) * stride]);
            s = f4fma(f4load(q + i), kv, s);
        }
    }
    f32 v = sum4(s);
    for (; i < d; i++) v = sfma(q[i], k[i * stride], v);
    return v;
}

const NnWideOps table = {gemv_rows_f32, gemv_rows_f16, gemv_t_f32, gemv_t_f16, gemm_panel,
                         conv1d_block,  axpy,          dot};
