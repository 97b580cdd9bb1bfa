#include "qv/src/engine/rendering/geometry_decode.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qv/src/engine/rendering/vertex_pack.h"
#include "qv/src/engine/rendering/vertex_pack_quad.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// The fewest vertices for which geometry_decode_submesh_packing packs as it decodes.
#define GEOMETRY_WORD_TABLES_MIN_VERTICES 2048u

// Where geometry_decode_submesh_packing puts the four base streams.
struct BaseWordsTarget {
    u32* dst;
    u32 stride;
    const MeshPackVerticesDesc* ranges;
};

template <typename T>
static T* decode_alloc(Allocator* a, u64 count, b32 zero) {
    return (T*)a->alloc(a->user, (count ? count : 1) * sizeof(T), 16, zero);
}

static u32 read_u32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// The most stream slots a container has (geometry_stream_count of every flag).
#define GEOMETRY_MAX_STREAMS 8u

u32 geometry_stream_count(u32 flags) {
    u32 n = 4;
    if (flags & SUBMESH_FLAG_UV1) ++n;
    if (flags & SUBMESH_FLAG_COLORS) ++n;
    if (flags & SUBMESH_FLAG_SKINNED) n += 2;
    return n;
}

void geometry_dequant_table(u32 bits, f32* out) {
    u32 top = (1u << bits) - 1u;
    f32 r = 1.0f / (f32)top;
    for (u32 q = 0; q <= top; ++q) out[q] = (f32)q * r;
}

// Where point j's prediction comes from: clamp(value[b] + value[c] - value[a]) of three earlier
// points, the parallelogram; a point predicted from the one before has all three be j - 1, which
// gives value[j - 1] through the same sum. The same for every stream of a submesh, so found once,
// with the vertex that takes the point's values. Points and vertices are below 65536, so the
// predictors are one u16 array of four per point (a, b, c, vertex), as mesh_traversal_order_packed
// writes it; a point's four are read together into this record.
struct GeometryPredictor {
    u16 a, b, c, vertex;
};
static_assert(sizeof(GeometryPredictor) == 8 && offsetof(GeometryPredictor, vertex) == 6,
              "a predictor record is one point's four u16 of the predictor array");

[[gnu::always_inline]] static inline GeometryPredictor predictor_at(const u16* predictors, u32 j) {
    GeometryPredictor p;
    memcpy(&p, predictors + 4ull * j, sizeof p);
    return p;
}

// Point j's predictor from the three values mesh_point_predictor gives (a, b, c or
// MESH_PREDICT_PREVIOUS) into its four u16; the vertex is left to the caller.
static inline void geometry_predictor_from(const u32* p, u32 j, u16* out) {
    const u16 previous = (u16)(j ? j - 1 : 0);
    const b32 across = p[0] != MESH_PREDICT_PREVIOUS;
    out[0] = across ? (u16)p[0] : previous;
    out[1] = across ? (u16)p[1] : previous;
    out[2] = across ? (u16)p[2] : previous;
}

static void geometry_predictors(const MeshCornerTable* table, const u32* point_of_vertex,
                                const u32* corner_of_point, u32 point_count, u16* out) {
    for (u32 j = 0; j < point_count; ++j) {
        u32 p[3] = {MESH_PREDICT_PREVIOUS, 0, 0};
        if (j && table) mesh_point_predictor(table, point_of_vertex, corner_of_point[j], j, p);
        geometry_predictor_from(p, j, out + 4ull * j);
    }
}

// Point j of K components, scalar: its prediction, residual added, wrapped into the code range; with
// kTrack, *out_of_range gets a bit when the sum lay outside [-size, 2 size), which one wrapping step
// cannot bring back.
template <u32 K, b32 kTrack>
static inline void decode_point(const i16* residuals, u32 j, i32 size, const u16* pred, u32* values,
                                u32* out_of_range) {
    const i32 top = size - 1;
    const u32 mask = (u32)top, span = 3u * (u32)size;
    const i16* r = residuals + (u64)j * K;
    u32* v = values + (u64)j * K;
    const GeometryPredictor p = predictor_at(pred, j);
    const u32 *va = values + (u64)p.a * K, *vb = values + (u64)p.b * K, *vc = values + (u64)p.c * K;
    for (u32 k = 0; k < K; ++k) {
        i32 q = 0;  // point 0 has no prediction
        if (j) {
            const i32 g = (i32)vb[k] + (i32)vc[k] - (i32)va[k];
            q = g < 0 ? 0 : g > top ? top : g;
        }
        const i32 x = r[k] + q;
        if constexpr (kTrack) *out_of_range |= (u32)((u32)(x + size) >= span);
        v[k] = (u32)x & mask;
    }
}

// The same for all points in order (points before j only are read). With kTrack, 1 when no value
// needed more than one wrapping step; else 1 unread.
template <u32 K, b32 kTrack>
static b32 decode_predicted(const i16* residuals, u32 point_count, u32 bits, const u16* pred,
                            u32* values) {
    const i32 size = (i32)(1u << bits);
    u32 out_of_range = 0;
    for (u32 j = 0; j < point_count; ++j) decode_point<K, kTrack>(residuals, j, size, pred, values, &out_of_range);
    return out_of_range == 0;
}

template <b32 kTrack>
static b32 decode_with_predictors(const i16* residuals, u32 point_count, u32 components, u32 bits,
                                  const u16* pred, u32* values) {
    switch (components) {
        case 1: return decode_predicted<1, kTrack>(residuals, point_count, bits, pred, values);
        case 2: return decode_predicted<2, kTrack>(residuals, point_count, bits, pred, values);
        case 3: return decode_predicted<3, kTrack>(residuals, point_count, bits, pred, values);
        default: QV_ASSERT(components == 4); return decode_predicted<4, kTrack>(residuals, point_count, bits, pred, values);
    }
}

b32 geometry_decode_attribute(const i16* residuals, u32 point_count, u32 components, u32 bits,
                              const MeshCornerTable* table, const u32* point_of_vertex,
                              const u32* corner_of_point, u32* out_values) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u16* pred = decode_alloc<u16>(&s.allocator, 4ull * point_count, 0);
    geometry_predictors(table, point_of_vertex, corner_of_point, point_count, pred);
    const b32 ok = decode_with_predictors<1>(residuals, point_count, components, bits, pred, out_values);
    tctx_temp_end(&s.temp);
    return ok;
}

b32 geometry_decode_attribute_stream(const u8* stream, u32 length, i16* residuals, u32 point_count, u32 components,
                                     u32 bits, const MeshCornerTable* table, const u32* point_of_vertex,
                                     const u32* corner_of_point, u32* out_values, const Allocator* allocator) {
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    u16* pred = decode_alloc<u16>(&s.allocator, 4ull * point_count, 0);
    geometry_predictors(table, point_of_vertex, corner_of_point, point_count, pred);
    const u32 n = point_count * components;
    const b32 ok = entropy16_decode(stream, length, residuals, n, allocator);
    if (!ok) memset(residuals, 0, (u64)n * 2);
    const b32 in_range = decode_with_predictors<1>(residuals, point_count, components, bits, pred, out_values);
    tctx_temp_end(&s.temp);
    return in_range && ok;
}

#if defined(__SSE2__)
// The four streams every submesh has, predicted together: a point's codes of all four are 16 u16
// lanes in two registers (positions, normals; tangents, texture coordinates; a free lane after each
// three-component stream and two after the coordinates), so one predictor, one set of loads and
// one run of lane operations serve them all, and the lanes past each stream's components stay 0.
// Each point's codes become the floats of its vertex at once, as the dequantisation table has them
// (q converted exactly, times r in single precision, then scaled and offset).
struct BaseStreams {
    const i16* residuals[4];  // positions and normals 3, tangents 4, coordinates 2 per point; each
                              // readable 4 values past its end
    vec3* positions;
    vec3* normals;
    f32* tangents;
    vec2* uvs;
    u32 bits[4];  // each stream's code bits
    f32 pos_min[3], pos_extent[3], uv_min[2], uv_extent[2];
};

// Point j's codes before their wrap: the prediction plus the residuals, lanes 0-7 and 8-15.
static inline void base_point_residuals(const BaseStreams& s, u32 j, __m128i* r0, __m128i* r1) {
    i32 uv;
    memcpy(&uv, s.residuals[3] + (u64)j * 2, 4);
    *r0 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(const void*)(s.residuals[0] + (u64)j * 3)),
                             _mm_loadl_epi64((const __m128i*)(const void*)(s.residuals[1] + (u64)j * 3)));
    *r1 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(const void*)(s.residuals[2] + (u64)j * 4)),
                             _mm_cvtsi32_si128(uv));
}

// Where the base streams' values go instead of the float arrays: the first four words of each
// vertex. The packer quantises each value of a position, tangent or texture coordinate on its own,
// so each code's part of a word is looked up in a table the decode makes of the code's float
// (the same operations on it as the packer's and the float arrays' in turn); the normal's
// octahedral point needs all three of its floats and is made four points at a time.
struct BaseWords {
    u32* dst;
    u32 stride;
    VertexQuadPack ranges;
    const u16* pos[3];  // per code, the axis's unorm16
    const u16* uv[2];
    const u32* tan[4];  // per code, the component's bits in word 2 (q10 << 10, << 20; sign << 30, << 31)
};

// Four points' words without their normals' parts, the normals and their vertices.
struct BaseQuad {
    __m128i words[4];
    __m128 nrm[4];
    u32 vertex[4];
};

// The quad's first count points, their normals' parts added, into their vertices' words.
static inline void base_quad_pack(const BaseWords& w, BaseQuad& q, u32 count) {
    __m128 nx = q.nrm[0], ny = q.nrm[1], nz = q.nrm[2], n3 = q.nrm[3];
    _MM_TRANSPOSE4_PS(nx, ny, nz, n3);
    __m128i u_high, v_low;
    vertex_quad_octahedral(w.ranges, nx, ny, nz, &u_high, &v_low);
    // Lane k's two parts into words 1 and 2 of point k.
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_castsi128_ps(u_high), r2 = _mm_castsi128_ps(v_low), r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m128 parts[4] = {r0, r1, r2, r3};
    for (u32 k = 0; k < count; ++k)
        _mm_storeu_si128((__m128i*)(void*)(w.dst + (u64)q.vertex[k] * w.stride),
                         _mm_or_si128(q.words[k], _mm_castps_si128(parts[k])));
}

// The tables of BaseWords for the code bits of the four streams, from allocator.
static void base_word_tables(BaseWords* w, const BaseStreams& s, const MeshPackVerticesDesc* ranges, Allocator* a) {
    w->ranges = vertex_quad_pack_begin(ranges->pos_min, ranges->pos_extent, ranges->uv_min, ranges->uv_extent);
    const VertexQuadPack& k = w->ranges;
    const u32 pos_codes = 1u << s.bits[0], tan_codes = 1u << s.bits[2], uv_codes = 1u << s.bits[3];
    u16* pos = (u16*)a->alloc(a->user, 3ull * pos_codes * 2 + 16, 16, 0);
    u16* uv = (u16*)a->alloc(a->user, 2ull * uv_codes * 2 + 16, 16, 0);
    u32* tan = (u32*)a->alloc(a->user, 4ull * tan_codes * 4 + 16, 16, 0);
    // As decode_base_streams makes the floats (q converted exactly, times 1 / top, then scaled and
    // offset) and vertex_quad_pack quantises them, four codes to a register.
    const __m128 r_pos = _mm_set1_ps(1.0f / (f32)(pos_codes - 1)), r_uv = _mm_set1_ps(1.0f / (f32)(uv_codes - 1));
    const __m128 r_tan = _mm_set1_ps(1.0f / (f32)(tan_codes - 1));
    const __m128 two = _mm_set1_ps(2.0f), one = _mm_set1_ps(1.0f);
    const __m128 step = _mm_set1_ps(4.0f);
    const __m128 pm[3] = {k.pmx, k.pmy, k.pmz}, rp[3] = {k.rpx, k.rpy, k.rpz};
    const __m128 um[2] = {k.umx, k.umy}, ru[2] = {k.rux, k.ruy};
    auto store4 = [](u16* at, __m128i v) {
        // Four values below 65536 in 32-bit lanes as four u16.
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_epi64((__m128i*)(void*)at, v);
    };
    // One axis of positions or texture coordinates: lo + q / top * span, then quantised in
    // [minimum, minimum + 1 / reciprocal).
    auto axis_table = [&](u16* out, u32 codes, __m128 r, f32 lo, f32 span, __m128 minimum, __m128 reciprocal) {
        const __m128 l = _mm_set1_ps(lo), e = _mm_set1_ps(span);
        __m128 q = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
        for (u32 c = 0; c < codes; c += 4, q = _mm_add_ps(q, step)) {
            const __m128 f = _mm_add_ps(l, _mm_mul_ps(_mm_mul_ps(q, r), e));
            store4(out + c, vertex_quad_unorm16(_mm_mul_ps(_mm_sub_ps(f, minimum), reciprocal), k));
        }
    };
    for (u32 axis = 0; axis < 3; ++axis) {
        w->pos[axis] = pos + axis * pos_codes;
        axis_table(pos + axis * pos_codes, pos_codes, r_pos, s.pos_min[axis], s.pos_extent[axis], pm[axis], rp[axis]);
    }
    for (u32 axis = 0; axis < 2; ++axis) {
        w->uv[axis] = uv + axis * uv_codes;
        axis_table(uv + axis * uv_codes, uv_codes, r_uv, s.uv_min[axis], s.uv_extent[axis], um[axis], ru[axis]);
    }
    __m128 q = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    for (u32 c = 0; c < tan_codes; c += 4, q = _mm_add_ps(q, step)) {
        const __m128 t = _mm_sub_ps(_mm_mul_ps(two, _mm_mul_ps(q, r_tan)), one);
        const __m128i q10 = vertex_quad_q10(t), positive = _mm_srli_epi32(_mm_castps_si128(_mm_cmpge_ps(t, k.zero)), 31);
        _mm_storeu_si128((__m128i*)(void*)(tan + c), _mm_slli_epi32(q10, 10));
        _mm_storeu_si128((__m128i*)(void*)(tan + tan_codes + c), _mm_slli_epi32(q10, 20));
        _mm_storeu_si128((__m128i*)(void*)(tan + 2 * tan_codes + c), _mm_slli_epi32(positive, 30));
        _mm_storeu_si128((__m128i*)(void*)(tan + 3 * tan_codes + c), _mm_slli_epi32(positive, 31));
    }
    for (u32 c = 0; c < 4; ++c) w->tan[c] = tan + c * tan_codes;
}

// With words, the values go into their vertices' words and the float arrays are not written.
static void decode_base_streams(const BaseStreams& s, u32 point_count, const u16* pred, u16* codes,
                                const BaseWords* words) {
    if (!point_count) return;
    // Each lane's top code, which is also its wrapping mask; 0 in the free lanes. Codes are at most
    // 12 bits (the sums below stay inside 16-bit lanes).
    u32 top[4];
    for (u32 k = 0; k < 4; ++k) {
        QV_ASSERT(s.bits[k] >= 1 && s.bits[k] <= 12);
        top[k] = (1u << s.bits[k]) - 1u;
    }
    const i16 tp = (i16)top[0], tn = (i16)top[1], tt = (i16)top[2], tu = (i16)top[3];
    const __m128i top0 = _mm_setr_epi16(tp, tp, tp, 0, tn, tn, tn, 0);
    const __m128i top1 = _mm_setr_epi16(tt, tt, tt, tt, tu, tu, 0, 0);
    const __m128i zero = _mm_setzero_si128();
    // The dequantisation table's factors, 1 / top in single precision.
    const __m128 r_pos = _mm_set1_ps(1.0f / (f32)top[0]), r_uv = _mm_set1_ps(1.0f / (f32)top[3]);
    const __m128 r_nrm = _mm_set1_ps(1.0f / (f32)top[1]), r_tan = _mm_set1_ps(1.0f / (f32)top[2]);
    const __m128 two = _mm_set1_ps(2.0f), one = _mm_set1_ps(1.0f);
    const __m128 pos_lo = _mm_setr_ps(s.pos_min[0], s.pos_min[1], s.pos_min[2], 0.0f);
    const __m128 pos_span = _mm_setr_ps(s.pos_extent[0], s.pos_extent[1], s.pos_extent[2], 0.0f);
    const __m128 uv_lo = _mm_setr_ps(s.uv_min[0], s.uv_min[1], 0.0f, 0.0f);
    const __m128 uv_span = _mm_setr_ps(s.uv_extent[0], s.uv_extent[1], 0.0f, 0.0f);
    __m128i* c = (__m128i*)(void*)codes;
    BaseQuad quad;
    for (u32 k = 0; k < 4; ++k) quad.words[k] = _mm_setzero_si128(), quad.nrm[k] = _mm_setzero_ps(), quad.vertex[k] = 0;
    for (u32 j = 0; j < point_count; ++j) {
        const GeometryPredictor p = predictor_at(pred, j);
        __m128i x0, x1;
        base_point_residuals(s, j, &x0, &x1);
        if (j) {
            // Codes are at most 12 bits, so the sum stays inside 16-bit lanes; the residual's may
            // not, which the wrap's low bits do not see.
            const __m128i g0 = _mm_sub_epi16(_mm_add_epi16(c[2 * p.b], c[2 * p.c]), c[2 * p.a]);
            const __m128i g1 = _mm_sub_epi16(_mm_add_epi16(c[2 * p.b + 1], c[2 * p.c + 1]), c[2 * p.a + 1]);
            x0 = _mm_add_epi16(x0, _mm_min_epi16(_mm_max_epi16(g0, zero), top0));
            x1 = _mm_add_epi16(x1, _mm_min_epi16(_mm_max_epi16(g1, zero), top1));
        }
        x0 = _mm_and_si128(x0, top0);
        x1 = _mm_and_si128(x1, top1);
        c[2 * j] = x0;
        c[2 * j + 1] = x1;
        const u32 v = p.vertex;
        const __m128 nrm = _mm_sub_ps(_mm_mul_ps(two, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(x0, zero)), r_nrm)), one);
        if (words) {
            const u32 k = j & 3;
            const BaseWords& w = *words;
            const u32 w0 = (u32)w.pos[0][_mm_extract_epi16(x0, 0)] | (u32)w.pos[1][_mm_extract_epi16(x0, 1)] << 16;
            const u32 w1 = w.pos[2][_mm_extract_epi16(x0, 2)];
            const u32 w2 = w.tan[0][_mm_extract_epi16(x1, 0)] | w.tan[1][_mm_extract_epi16(x1, 1)] |
                           w.tan[2][_mm_extract_epi16(x1, 2)] | w.tan[3][_mm_extract_epi16(x1, 3)];
            const u32 w3 = (u32)w.uv[0][_mm_extract_epi16(x1, 4)] | (u32)w.uv[1][_mm_extract_epi16(x1, 5)] << 16;
            quad.words[k] = _mm_setr_epi32((i32)w0, (i32)w1, (i32)w2, (i32)w3);
            quad.nrm[k] = nrm, quad.vertex[k] = v;
            if (k == 3) base_quad_pack(w, quad, 4);
            continue;
        }
        const __m128 pos = _mm_add_ps(pos_lo, _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(x0, zero)), r_pos), pos_span));
        const __m128 tan = _mm_sub_ps(_mm_mul_ps(two, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(x1, zero)), r_tan)), one);
        const __m128 uv = _mm_add_ps(uv_lo, _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(x1, zero)), r_uv), uv_span));
        _mm_storel_pi((__m64*)(void*)&s.positions[v].x, pos);
        _mm_store_ss(&s.positions[v].z, _mm_movehl_ps(pos, pos));
        _mm_storel_pi((__m64*)(void*)&s.normals[v].x, nrm);
        _mm_store_ss(&s.normals[v].z, _mm_movehl_ps(nrm, nrm));
        _mm_storeu_ps(s.tangents + (u64)v * 4, tan);
        _mm_storel_pi((__m64*)(void*)&s.uvs[v].x, uv);
    }
    if (words && (point_count & 3)) base_quad_pack(*words, quad, point_count & 3);
}

// One further stream of K (2 or 4) components into u16 codes, K per point; its residuals readable
// to the end of its last point only.
template <u32 K>
static void decode_extra_stream(const i16* residuals, u32 point_count, u32 bits, const u16* pred,
                                u16* codes) {
    const __m128i top = _mm_set1_epi16((i16)((1u << bits) - 1)), zero = _mm_setzero_si128();
    auto load = [](const void* at) {
        if constexpr (K == 4) return _mm_loadl_epi64((const __m128i*)at);
        i32 v;
        memcpy(&v, at, 4);
        return _mm_cvtsi32_si128(v);
    };
    for (u32 j = 0; j < point_count; ++j) {
        const GeometryPredictor p = predictor_at(pred, j);
        __m128i x = load(residuals + (u64)j * K);
        if (j) {
            const __m128i g = _mm_sub_epi16(_mm_add_epi16(load(codes + (u64)p.b * K), load(codes + (u64)p.c * K)),
                                            load(codes + (u64)p.a * K));
            x = _mm_add_epi16(x, _mm_min_epi16(_mm_max_epi16(g, zero), top));
        }
        x = _mm_and_si128(x, top);
        if constexpr (K == 4) {
            _mm_storel_epi64((__m128i*)(void*)(codes + (u64)j * 4), x);
        } else {
            const i32 v = _mm_cvtsi128_si32(x);
            memcpy(codes + (u64)j * 2, &v, 4);
        }
    }
}
#endif

b32 geometry_decode_joints16(const u8* stream, u32 length, u32 vertex_count, u32 components, u16* out) {
    u32 n = vertex_count * components;
    memset(out, 0, (u64)n * 2);
    if (length < 8) return 0;
    u32 low = read_u32(stream), high = read_u32(stream + 4);
    if ((u64)low + high > length - 8) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    // Both planes decode side by side; one that does not decode reads as zeros.
    i16* planes = decode_alloc<i16>(&s.allocator, 2ull * n, 1);
    const u8* data[2] = {stream + 8, stream + 8 + low};
    const u32 lengths[2] = {low, high}, counts[2] = {n, n};
    i16* const outs[2] = {planes, planes + n};
    b32 ok[2];
    const b32 both = entropy16_decode_streams(2, data, lengths, outs, counts, ok, &s.allocator);
    for (u32 i = 0; i < n; ++i) out[i] = (u16)(((u16)planes[i] & 255u) | (u32)(u16)planes[n + i] << 8);
    tctx_temp_end(&s.temp);
    return both;
}

b32 geometry_blob_array(const BlobPtr* p, const char* type_name, u32 type_size, const char* call, const char* owner,
                        const char* field, const void** out) {
    *out = nullptr;
    if (p->size == 0) return 1;
    if (p->type_size != type_size || p->typehash != reflect_type_hash(type_name) || p->size % type_size) {
        QV_ERROR("rendering", GEOMETRY_MSG_ARRAY_TYPE, call, owner, field, p->type_size, p->typehash, type_name, type_size);
        return 0;
    }
    *out = (const u8*)p + p->offset;
    return 1;
}

static b32 decode_bytes(const BlobPtr* p, const char* name, const char* field, const u8** out) {
    return geometry_blob_array(p, "u8", 1, "geometry_decode_submesh_blob", name, field, (const void**)out);
}

b32 geometry_check_submesh_blob(const SubMeshBlobAsset* blob) {
    const char* name = blob_string_get(&blob->name);
    const u32 vc = blob->vertex_count, ic = blob->index_count;
    if (vc == 0 || ic == 0 || vc > GEOMETRY_MAX_SUBMESH_VERTICES || ic > GEOMETRY_MAX_SUBMESH_INDICES) {
        QV_ERROR("rendering", GEOMETRY_MSG_DECODE_COUNTS, name, vc, ic);
        return 0;
    }
    const u8 *istream, *container;
    if (!decode_bytes(&blob->compressed_indices, name, "compressed_indices", &istream)) return 0;
    if (!decode_bytes(&blob->compressed_vertices, name, "compressed_vertices", &container)) return 0;
    const u32 ilength = blob->compressed_indices.size;
    if (istream && (istream[0] != MESH_INDEX_STREAM_HEADER || ilength < 17 || ilength - 17 < ic / 3)) {
        QV_ERROR("rendering", GEOMETRY_MSG_DECODE_INDEX_STREAM, name, ilength);
        return 0;
    }
    if (container) {
        const u32 slot_count = geometry_stream_count(blob->flags), csize = blob->compressed_vertices.size;
        u64 payload = 4 + 4ull * slot_count;
        b32 ok = csize >= 4 && read_u32(container) == slot_count && payload <= csize;
        for (u32 s = 0; ok && s < slot_count; ++s) payload += read_u32(container + 4 + 4 * s);
        if (!ok || payload > csize) {
            QV_ERROR("rendering", GEOMETRY_MSG_DECODE_CONTAINER, name, csize);
            return 0;
        }
    }
    return 1;
}

// The decode of both calls: with words (and the vector path), the four base streams go into
// words and their arrays are not made; *base_written tells which it was.
static SubMeshDesc* decode_submesh(SubMeshDesc* out, const SubMeshBlobAsset* blob, const BaseWordsTarget* words,
                                   b32* base_written, Allocator* a) {
    memset(out, 0, sizeof(*out));
    *base_written = 0;
    if (!geometry_check_submesh_blob(blob)) return nullptr;
    const char* name = blob_string_get(&blob->name);
    const u32 vc = blob->vertex_count, ic = blob->index_count, flags = blob->flags;
    const u8* istream = blob->compressed_indices.size ? (const u8*)&blob->compressed_indices + blob->compressed_indices.offset : nullptr;
    const u8* container =
        blob->compressed_vertices.size ? (const u8*)&blob->compressed_vertices + blob->compressed_vertices.offset : nullptr;

    // Indices first: the vertex streams are predicted along their connectivity, whose corner table
    // is built as the index stream decodes when there are vertex streams to predict.
    u16* indices = decode_alloc<u16>(a, ic, istream == nullptr);
    // The point order's arrays next; then the corner table, which only the point order reads, in a
    // scope of the arena (when the allocator is an arena's) that ends when the order is known, so
    // that the attribute arrays and the residuals take its memory while the cache still holds it.
    u32* point_of_vertex = container ? decode_alloc<u32>(a, vc, 0) : nullptr;
    u32* corner_of_point = container ? decode_alloc<u32>(a, vc, 0) : nullptr;
    u16* pred = container ? decode_alloc<u16>(a, 4ull * vc, 0) : nullptr;
    Arena* arena = allocator_get_arena(a);
    TempScope table_scope;
    if (arena) arena_temp_begin(&table_scope, arena);
    MeshCornerTable table;
    b32 have_table = 0;
    if (istream) {
        const u32 length = blob->compressed_indices.size;
        for (u32 i = ic - ic % 3; i < ic; ++i) indices[i] = 0;
        MeshConnectivityResult got = MESH_CONNECTIVITY_OK;
        if (container) {
            got = mesh_decode_connectivity(istream, length, ic, vc, indices, &table, a);
            have_table = got == MESH_CONNECTIVITY_OK;
        } else if (!mesh_decode_index_buffer(istream, length, ic, indices)) {
            got = MESH_CONNECTIVITY_CUT;
        } else if (geometry_max_index(indices, ic) >= vc) {
            got = MESH_CONNECTIVITY_RANGE;
        }
        if (got != MESH_CONNECTIVITY_OK && arena) arena_temp_end(&table_scope);
        if (got == MESH_CONNECTIVITY_CUT) {
            QV_ERROR("rendering", GEOMETRY_MSG_DECODE_INDEX_STREAM, name, length);
            return nullptr;
        }
        if (got == MESH_CONNECTIVITY_RANGE) {
            QV_ERROR("rendering", GEOMETRY_MSG_DECODE_INDEX_RANGE, name, vc);
            return nullptr;
        }
    }
    u32 points = 0;
    if (container) {
        if (!have_table) mesh_corner_table_build(&table, indices, ic, vc, a);  // all zero: in range
        // The order gives every point its predictor and vertex.
        points = mesh_traversal_order_packed(&table, vc, point_of_vertex, corner_of_point, a, pred);
    }
    if (arena) arena_temp_end(&table_scope);

    const b32 skinned = (flags & SUBMESH_FLAG_SKINNED) != 0, has_uv1 = (flags & SUBMESH_FLAG_UV1) != 0;
    const b32 has_colors = (flags & SUBMESH_FLAG_COLORS) != 0, joints16 = (flags & SUBMESH_FLAG_JOINTS16) != 0;
    const u32 slot_count = geometry_stream_count(flags);
    const b32 zero = container == nullptr;
#if defined(__SSE2__)
    // The tables cost about what packing a few thousand vertices does: smaller submeshes go
    // through the float arrays.
    const b32 into_words = words && !zero && vc >= GEOMETRY_WORD_TABLES_MIN_VERTICES;
#else
    const b32 into_words = 0;
#endif
    vec3* pos = into_words ? nullptr : decode_alloc<vec3>(a, vc, zero);
    vec3* nrm = into_words ? nullptr : decode_alloc<vec3>(a, vc, zero);
    f32* tan = into_words ? nullptr : decode_alloc<f32>(a, 4ull * vc, zero);
    vec2* uv = into_words ? nullptr : decode_alloc<vec2>(a, vc, zero);
    vec2* uv1 = has_uv1 ? decode_alloc<vec2>(a, vc, zero) : nullptr;
    f32* col = has_colors ? decode_alloc<f32>(a, 4ull * vc, zero) : nullptr;
    u16* joints = skinned ? decode_alloc<u16>(a, 4ull * vc, zero) : nullptr;
    f32* weights = skinned ? decode_alloc<f32>(a, 4ull * vc, zero) : nullptr;

    out->vertex_count = vc;
    out->index_count = ic;
    out->index_format = blob->index_format;
    out->indices = indices;
    out->positions = pos;
    out->normals = nrm;
    out->tangents = tan;
    out->uvs = uv;
    out->uvs1 = uv1;
    out->colors = col;
    out->joint_indices = joints;
    out->joint_weights = weights;
    out->bounds.min = blob->aabb_min;
    out->bounds.max = blob->aabb_max;
    if (zero) return out;

    const MeshStreamSlots slots = mesh_stream_slots(has_uv1, has_colors);
    const f32 ext[3] = {fmaxf(blob->aabb_max.x - blob->aabb_min.x, 0.0000001f),
                        fmaxf(blob->aabb_max.y - blob->aabb_min.y, 0.0000001f),
                        fmaxf(blob->aabb_max.z - blob->aabb_min.z, 0.0000001f)};
    const f32 mn[3] = {blob->aabb_min.x, blob->aabb_min.y, blob->aabb_min.z};
    const f32 uv_ext[2] = {fmaxf(blob->uv_extent.x, 0.0000001f), fmaxf(blob->uv_extent.y, 0.0000001f)};
    // The residuals of every predicted stream first, their entropy streams decoded side by side;
    // then each stream's prediction and values. An empty stream reads as zeros; one with bytes
    // that do not decode is a damaged container, refused as a short one is.
    const u8* stream_at[GEOMETRY_MAX_STREAMS];
    u32 stream_length[GEOMETRY_MAX_STREAMS], stream_comps[GEOMETRY_MAX_STREAMS], stream_bits[GEOMETRY_MAX_STREAMS];
    const u8* coded[GEOMETRY_MAX_STREAMS];
    u32 coded_length[GEOMETRY_MAX_STREAMS], coded_count[GEOMETRY_MAX_STREAMS];
    i16* coded_out[GEOMETRY_MAX_STREAMS];
    i16* stream_residuals[GEOMETRY_MAX_STREAMS] = {};
    b32 coded_ok[GEOMETRY_MAX_STREAMS];
    auto refuse = [&]() -> SubMeshDesc* {
        QV_ERROR("rendering", GEOMETRY_MSG_DECODE_CONTAINER, name, blob->compressed_vertices.size);
        memset(out, 0, sizeof(*out));
        return nullptr;
    };
    u32 coded_streams = 0;
    QV_ASSERT(slot_count <= GEOMETRY_MAX_STREAMS);
    u32 at = 4 + 4 * slot_count;
    for (u32 slot = 0; slot < slot_count; ++slot) {
        stream_at[slot] = container + at;
        stream_length[slot] = read_u32(container + 4 + 4 * slot);
        at += stream_length[slot];
        if (skinned && slot == slots.joints && joints16) continue;
        u32 comps = 4, bits = MESH_BITS_WEIGHT;
        if (slot == 0) comps = 3, bits = MESH_BITS_POSITION;
        else if (slot == 1) comps = 3, bits = MESH_BITS_NORMAL;
        else if (slot == 2) bits = MESH_BITS_TANGENT;
        else if (slot == 3 || (has_uv1 && slot == slots.uv1)) comps = 2, bits = MESH_BITS_UV;
        else if (has_colors && slot == slots.colors) bits = MESH_BITS_COLOR;
        else if (skinned && slot == slots.joints) bits = MESH_BITS_JOINT;
        stream_comps[slot] = comps;
        stream_bits[slot] = bits;
        // Four values past the end: a point's codes are read four lanes at a time.
        stream_residuals[slot] = decode_alloc<i16>(a, (u64)comps * points + 4, 0);
        memset(stream_residuals[slot] + (u64)comps * points, 0, 8);
        coded[coded_streams] = stream_at[slot];
        coded_length[coded_streams] = stream_length[slot];
        coded_count[coded_streams] = comps * points;
        coded_out[coded_streams++] = stream_residuals[slot];
    }
    if (!entropy16_decode_streams(coded_streams, coded, coded_length, coded_out, coded_count, coded_ok, a))
        for (u32 k = 0; k < coded_streams; ++k)
            if (!coded_ok[k] && coded_length[k]) return refuse();

    f32* dq = decode_alloc<f32>(a, 1u << MESH_BITS_UV, 0);
    const u32* pv = point_of_vertex;
#if defined(__SSE2__)
    BaseStreams base;
    for (u32 slot = 0; slot < 4; ++slot) base.residuals[slot] = stream_residuals[slot], base.bits[slot] = stream_bits[slot];
    base.positions = pos, base.normals = nrm, base.tangents = tan, base.uvs = uv;
    for (u32 k = 0; k < 3; ++k) base.pos_min[k] = mn[k], base.pos_extent[k] = ext[k];
    base.uv_min[0] = blob->uv_min.x, base.uv_min[1] = blob->uv_min.y, base.uv_extent[0] = uv_ext[0], base.uv_extent[1] = uv_ext[1];
    u16* base_codes = decode_alloc<u16>(a, 16ull * points, 0);
    BaseWords packing;
    if (into_words) {
        packing.dst = words->dst, packing.stride = words->stride;
        base_word_tables(&packing, base, words->ranges, a);
        *base_written = 1;
    }
    decode_base_streams(base, points, pred, base_codes, into_words ? &packing : nullptr);
    u16* codes = decode_alloc<u16>(a, 4ull * points, 0);
    const u32 first_slot = 4;
#else
    u32* codes = decode_alloc<u32>(a, 4ull * points, 0);
    const u32 first_slot = 0;
#endif
    for (u32 slot = first_slot; slot < slot_count; ++slot) {
        if (!stream_residuals[slot]) {
            if (!geometry_decode_joints16(stream_at[slot], stream_length[slot], vc, 4, joints) && stream_length[slot])
                return refuse();
            continue;
        }
        const u32 bits = stream_bits[slot], comps = stream_comps[slot];
#if defined(__SSE2__)
        if (comps == 2) decode_extra_stream<2>(stream_residuals[slot], points, bits, pred, codes);
        else decode_extra_stream<4>(stream_residuals[slot], points, bits, pred, codes);
#else
        decode_with_predictors<0>(stream_residuals[slot], points, comps, bits, pred, codes);
#endif
        geometry_dequant_table(bits, dq);
        // One loop per stream kind: vertex v reads its point's codes.
        if (slot == 0) {
            for (u32 v = 0; v < vc; ++v) {
                const auto* q = codes + (u64)pv[v] * 3;
                pos[v] = vec3{mn[0] + dq[q[0]] * ext[0], mn[1] + dq[q[1]] * ext[1], mn[2] + dq[q[2]] * ext[2]};
            }
        } else if (slot == 1) {
            for (u32 v = 0; v < vc; ++v) {
                const auto* q = codes + (u64)pv[v] * 3;
                nrm[v] = vec3{2.0f * dq[q[0]] - 1.0f, 2.0f * dq[q[1]] - 1.0f, 2.0f * dq[q[2]] - 1.0f};
            }
        } else if (slot == 2) {
            for (u32 v = 0; v < vc; ++v) {
                const auto* q = codes + (u64)pv[v] * 4;
                for (u32 k = 0; k < 4; ++k) tan[v * 4 + k] = 2.0f * dq[q[k]] - 1.0f;
            }
        } else if (slot == 3) {
            for (u32 v = 0; v < vc; ++v) {
                const auto* q = codes + (u64)pv[v] * 2;
                uv[v] = vec2{blob->uv_min.x + dq[q[0]] * uv_ext[0], blob->uv_min.y + dq[q[1]] * uv_ext[1]};
            }
        } else if (has_uv1 && slot == slots.uv1) {
            for (u32 v = 0; v < vc; ++v) {
                const auto* q = codes + (u64)pv[v] * 2;
                uv1[v] = vec2{dq[q[0]], dq[q[1]]};
            }
        } else {
            // Colours, 8-bit joints (the code itself) or weights: four components each.
            const b32 is_joints = !(has_colors && slot == slots.colors) && slot == slots.joints;
            f32* dst = (has_colors && slot == slots.colors) ? col : weights;
            for (u32 v = 0; v < vc; ++v) {
                const auto* q = codes + (u64)pv[v] * 4;
                if (is_joints)
                    for (u32 k = 0; k < 4; ++k) joints[v * 4 + k] = (u16)q[k];
                else
                    for (u32 k = 0; k < 4; ++k) dst[v * 4 + k] = dq[q[k]];
            }
        }
    }
    return out;
}

SubMeshDesc* geometry_decode_submesh_blob(SubMeshDesc* out, const SubMeshBlobAsset* blob, Allocator* a) {
    b32 base_written;
    return decode_submesh(out, blob, nullptr, &base_written, a);
}

SubMeshDesc* geometry_decode_submesh_packing(SubMeshDesc* out, const SubMeshBlobAsset* blob, u32* dst, u32 stride,
                                             const MeshPackVerticesDesc* ranges, b32* base_written, Allocator* a) {
    const BaseWordsTarget words = {dst, stride, ranges};
    return decode_submesh(out, blob, &words, base_written, a);
}
