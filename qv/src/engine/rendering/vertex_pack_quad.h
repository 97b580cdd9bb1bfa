// The first four words of four vertices at once (quantised position, octahedral normal, packed
// tangent, quantised texture coordinates), a vertex to a lane, each lane doing what the scalar
// quantisers of geometry_pack_vertices do with the same single-precision operations in the same
// order (NaN and -0 included), so that the words are equal. Shared by the packer, which reads its
// float streams four vertices at a time, and the cooked submesh decode, which packs the values of
// four points as it makes them.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#include "qv/src/lib/math_types.h"

// A submesh's quantisation ranges and the quantisers' constants, in lanes.
struct VertexQuadPack {
    __m128 zero, one, minus_one, tiny;
    __m128 pmx, pmy, pmz, rpx, rpy, rpz;  // position minimum and 1 / extent per axis
    __m128 umx, umy, rux, ruy;            // texture coordinate minimum and 1 / extent
};

inline VertexQuadPack vertex_quad_pack_begin(vec3 pos_min, vec3 pos_extent, vec2 uv_min, vec2 uv_extent) {
    VertexQuadPack k;
    k.zero = _mm_setzero_ps(), k.one = _mm_set1_ps(1.0f), k.minus_one = _mm_set1_ps(-1.0f);
    k.tiny = _mm_set1_ps(0.0000001f);
    k.pmx = _mm_set1_ps(pos_min.x), k.pmy = _mm_set1_ps(pos_min.y), k.pmz = _mm_set1_ps(pos_min.z);
    k.rpx = _mm_set1_ps(1.0f / pos_extent.x), k.rpy = _mm_set1_ps(1.0f / pos_extent.y);
    k.rpz = _mm_set1_ps(1.0f / pos_extent.z);
    k.umx = _mm_set1_ps(uv_min.x), k.umy = _mm_set1_ps(uv_min.y);
    k.rux = _mm_set1_ps(1.0f / uv_extent.x), k.ruy = _mm_set1_ps(1.0f / uv_extent.y);
    return k;
}

// float_to_unorm16(at_least0(x)) of four lanes.
inline __m128i vertex_quad_unorm16(__m128 x, const VertexQuadPack& k) {
    x = _mm_and_ps(x, _mm_cmpgt_ps(x, k.zero));  // at least 0; NaN gives 0
    x = _mm_min_ps(x, k.one);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f)));
}

inline __m128i vertex_quad_q10(__m128 x) {
    return _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(511.5f)), _mm_set1_ps(512.0f))),
                         _mm_set1_epi32(0x3FF));
}

// a ? b : c per lane.
inline __m128 vertex_quad_select(__m128 a, __m128 b, __m128 c) {
    return _mm_or_ps(_mm_and_ps(a, b), _mm_andnot_ps(a, c));
}

// The second half of word 1 (the octahedral point's u, truncated, << 16) and the low 10 bits of
// word 2 (its v) of four normals.
[[gnu::always_inline]] inline void vertex_quad_octahedral(const VertexQuadPack& k, __m128 nx, __m128 ny, __m128 nz,
                                                          __m128i* u_high, __m128i* v_low) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    // The octahedral point, folded when z is not >= 0 (NaN folds).
    __m128 s = _mm_add_ps(_mm_add_ps(_mm_andnot_ps(sign, nx), _mm_andnot_ps(sign, ny)), _mm_andnot_ps(sign, nz));
    s = vertex_quad_select(_mm_cmpgt_ps(s, k.tiny), s, k.tiny);
    __m128 u = _mm_div_ps(nx, s), v = _mm_div_ps(ny, s);
    const __m128 su = vertex_quad_select(_mm_cmpge_ps(u, k.zero), k.one, k.minus_one);
    const __m128 sv = vertex_quad_select(_mm_cmpge_ps(v, k.zero), k.one, k.minus_one);
    const __m128 fu = _mm_mul_ps(su, _mm_sub_ps(k.one, _mm_andnot_ps(sign, v)));
    const __m128 fv = _mm_mul_ps(sv, _mm_sub_ps(k.one, _mm_andnot_ps(sign, u)));
    const __m128 fold = _mm_cmpnge_ps(nz, k.zero);
    u = vertex_quad_select(fold, fu, u);
    v = vertex_quad_select(fold, fv, v);
    // snorm16_trunc(u): clamp11, then truncated.
    const __m128 cu = vertex_quad_select(_mm_cmpgt_ps(u, k.minus_one), _mm_min_ps(u, k.one), k.minus_one);
    *u_high = _mm_slli_epi32(_mm_cvttps_epi32(_mm_mul_ps(cu, _mm_set1_ps(32767.0f))), 16);
    *v_low = vertex_quad_q10(v);
}

// The lanes' four words: position x, y, z (p*), normal (n*), tangent (t0-t3) and texture
// coordinates (uu, uv) of four vertices in, out[k] the four words of lane k's vertex.
[[gnu::always_inline]] inline void vertex_quad_pack(const VertexQuadPack& k, __m128 px, __m128 py, __m128 pz, __m128 nx, __m128 ny,
                             __m128 nz, __m128 t0, __m128 t1, __m128 t2, __m128 t3, __m128 uu, __m128 uv,
                             __m128i out[4]) {
    const __m128i qx = vertex_quad_unorm16(_mm_mul_ps(_mm_sub_ps(px, k.pmx), k.rpx), k);
    const __m128i qy = vertex_quad_unorm16(_mm_mul_ps(_mm_sub_ps(py, k.pmy), k.rpy), k);
    const __m128i qz = vertex_quad_unorm16(_mm_mul_ps(_mm_sub_ps(pz, k.pmz), k.rpz), k);
    __m128i u_high, v_low;
    vertex_quad_octahedral(k, nx, ny, nz, &u_high, &v_low);
    const __m128i zpos = _mm_srli_epi32(_mm_castps_si128(_mm_cmpge_ps(t2, k.zero)), 31);
    const __m128i wpos = _mm_srli_epi32(_mm_castps_si128(_mm_cmpge_ps(t3, k.zero)), 31);
    const __m128i w0 = _mm_or_si128(qx, _mm_slli_epi32(qy, 16));
    const __m128i w1 = _mm_or_si128(qz, u_high);
    const __m128i w2 = _mm_or_si128(
        _mm_or_si128(v_low, _mm_slli_epi32(vertex_quad_q10(t0), 10)),
        _mm_or_si128(_mm_slli_epi32(vertex_quad_q10(t1), 20), _mm_or_si128(_mm_slli_epi32(zpos, 30), _mm_slli_epi32(wpos, 31))));
    const __m128i w3 = _mm_or_si128(vertex_quad_unorm16(_mm_mul_ps(_mm_sub_ps(uu, k.umx), k.rux), k),
                                    _mm_slli_epi32(vertex_quad_unorm16(_mm_mul_ps(_mm_sub_ps(uv, k.umy), k.ruy), k), 16));
    __m128 o0 = _mm_castsi128_ps(w0), o1 = _mm_castsi128_ps(w1), o2 = _mm_castsi128_ps(w2), o3 = _mm_castsi128_ps(w3);
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    out[0] = _mm_castps_si128(o0), out[1] = _mm_castps_si128(o1);
    out[2] = _mm_castps_si128(o2), out[3] = _mm_castps_si128(o3);
}
#endif
