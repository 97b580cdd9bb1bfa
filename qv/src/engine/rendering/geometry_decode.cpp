#include "qv/src/engine/rendering/geometry_decode.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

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

// Where point j's prediction comes from: three earlier points (parallelogram) or, with a ==
// MESH_PREDICT_PREVIOUS, point j - 1 (mesh_point_predictor). The same for every stream of a
// submesh, so found once: by the traversal as it orders the points, or here from its result.
struct GeometryPredictor {
    u32 a, b, c;
};
static_assert(sizeof(GeometryPredictor) == 12, "three u32, as mesh_traversal_order writes them");

static void geometry_predictors(const MeshCornerTable* table, const u32* point_of_vertex,
                                const u32* corner_of_point, u32 point_count, GeometryPredictor* out) {
    for (u32 j = 0; j < point_count; ++j) {
        out[j] = GeometryPredictor{MESH_PREDICT_PREVIOUS, 0, 0};
        if (j && table) mesh_point_predictor(table, point_of_vertex, corner_of_point[j], j, &out[j].a);
    }
}

// Point j of K components, scalar: its prediction (parallelogram or previous point), residual
// added, wrapped into the code range; with kTrack, *out_of_range gets a bit when the sum lay
// outside [-size, 2 size), which one wrapping step cannot bring back.
template <u32 K, b32 kTrack>
static inline void decode_point(const i16* residuals, u32 j, i32 size, const GeometryPredictor* pred, u32* values,
                                u32* out_of_range) {
    const i32 top = size - 1;
    const u32 mask = (u32)top, span = 3u * (u32)size;
    const i16* r = residuals + (u64)j * K;
    u32* v = values + (u64)j * K;
    i32 q[K];
    const GeometryPredictor p = j ? pred[j] : GeometryPredictor{MESH_PREDICT_PREVIOUS, 0, 0};
    if (j == 0) {
        for (u32 k = 0; k < K; ++k) q[k] = 0;
    } else if (p.a != MESH_PREDICT_PREVIOUS) {
        const u32 *va = values + (u64)p.a * K, *vb = values + (u64)p.b * K, *vc = values + (u64)p.c * K;
#pragma GCC unroll 4
        for (u32 k = 0; k < K; ++k) {
            const i32 g = (i32)vb[k] + (i32)vc[k] - (i32)va[k];
            q[k] = g < 0 ? 0 : g > top ? top : g;
        }
    } else {
#pragma GCC unroll 4
        for (u32 k = 0; k < K; ++k) q[k] = (i32)v[(i64)k - (i64)K];
    }
#pragma GCC unroll 4
    for (u32 k = 0; k < K; ++k) {
        const i32 x = r[k] + q[k];
        if constexpr (kTrack) *out_of_range |= (u32)((u32)(x + size) >= span);
        v[k] = (u32)x & mask;
    }
}

#if defined(__SSE2__)
// The K (2 to 4) codes of a point as four 32-bit lanes (lanes past K unspecified).
template <u32 K>
static inline __m128i load_point(const u32* v) {
    if constexpr (K == 4) return _mm_loadu_si128((const __m128i*)v);
    if constexpr (K == 2) return _mm_loadl_epi64((const __m128i*)v);
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)v), _mm_cvtsi32_si128((i32)v[2]));
}
template <u32 K>
static inline void store_point(u32* v, __m128i x) {
    if constexpr (K == 4) {
        _mm_storeu_si128((__m128i*)v, x);
    } else {
        _mm_storel_epi64((__m128i*)v, x);
        if constexpr (K == 3) v[2] = (u32)_mm_cvtsi128_si32(_mm_unpackhi_epi64(x, x));
    }
}
#endif


#if defined(__SSE2__)
// The wrapping bounds of a stream of the given code bits, in four lanes.
struct PredictBounds {
    __m128i top, below, above;
};

static inline PredictBounds predict_bounds(u32 bits) {
    const i32 size = (i32)(1u << bits);
    return PredictBounds{_mm_set1_epi32(size - 1), _mm_set1_epi32(-size - 1), _mm_set1_epi32(2 * size - 1)};
}

// Point j of K (2 to 4) components in four SSE2 lanes, as decode_point has it; with kTrack, a lane
// whose sum lay outside the range one wrapping step brings back is set in *outside (lanes past K
// too, unspecified). Reads the residuals of point j + 1 as well (the last point is left to
// decode_point).
template <u32 K, b32 kTrack>
static inline void predict_point(const i16* residuals, u32 j, const GeometryPredictor& p, const PredictBounds& b,
                                 u32* values, __m128i* outside) {
    const __m128i zero = _mm_setzero_si128();
    __m128i q;
    if (p.a != MESH_PREDICT_PREVIOUS) {
        const __m128i g = _mm_sub_epi32(
            _mm_add_epi32(load_point<K>(values + (u64)p.b * K), load_point<K>(values + (u64)p.c * K)),
            load_point<K>(values + (u64)p.a * K));
        const __m128i lo = _mm_and_si128(g, _mm_cmpgt_epi32(g, zero));
        const __m128i high = _mm_cmpgt_epi32(lo, b.top);
        q = _mm_or_si128(_mm_andnot_si128(high, lo), _mm_and_si128(high, b.top));
    } else {
        q = load_point<K>(values + (u64)(j - 1) * K);
    }
    const i16* r = residuals + (u64)j * K;
    __m128i r16;
    if (K == 2) {
        i32 pair;
        memcpy(&pair, r, 4);
        r16 = _mm_cvtsi32_si128(pair);
    } else {
        r16 = _mm_loadl_epi64((const __m128i*)(const void*)r);
    }
    const __m128i x = _mm_add_epi32(q, _mm_srai_epi32(_mm_unpacklo_epi16(r16, r16), 16));
    if constexpr (kTrack)
        *outside = _mm_or_si128(*outside, _mm_or_si128(_mm_cmpgt_epi32(b.below, x), _mm_cmpgt_epi32(x, b.above)));
    store_point<K>(values + (u64)j * K, _mm_and_si128(x, b.top));
}

// Whether any of a K-component point's own lanes was set in outside.
template <u32 K>
static inline b32 any_outside(__m128i outside) {
    return (_mm_movemask_ps(_mm_castsi128_ps(outside)) & ((1 << K) - 1)) != 0;
}
#endif

// The same for all points in order. Points before j only are read, so the four-lane loads of a
// three-component point never reach past the values written so far; the residuals' are kept
// inside their array by doing the last point alone. With kTrack, 1 when no value needed more than
// one wrapping step; else 1 unread.
template <u32 K, b32 kTrack>
static b32 decode_predicted(const i16* residuals, u32 point_count, u32 bits, const GeometryPredictor* pred,
                            u32* values) {
    const i32 size = (i32)(1u << bits);
    u32 out_of_range = 0;
    u32 j = 0;
    if (point_count) decode_point<K, kTrack>(residuals, j++, size, pred, values, &out_of_range);
#if defined(__SSE2__)
    if constexpr (K >= 2) {
        const PredictBounds b = predict_bounds(bits);
        __m128i outside = _mm_setzero_si128();
        for (; j + 1 < point_count; ++j) predict_point<K, kTrack>(residuals, j, pred[j], b, values, &outside);
        if constexpr (kTrack) out_of_range |= any_outside<K>(outside);
    }
#endif
    for (; j < point_count; ++j) decode_point<K, kTrack>(residuals, j, size, pred, values, &out_of_range);
    return out_of_range == 0;
}

// The four streams every submesh has, positions, normals, tangents and the first UV set (3 + 3 + 4
// + 2 codes of 11, 8, 8 and 12 bits), predicted together as twelve codes a point: a point's
// prediction waits on the points just written, so the streams' chains overlap, and the twelve share
// one predictor. Each code is the one decode_predicted gives its stream. A code that needed wrapping
// is no fault of the blob (the format defines every wrap), so nothing here tracks it.
#define GEOMETRY_BASE_CODES 12u
static const u32 kBaseComponents[4] = {3, 3, 4, 2};
static const u32 kBaseBits[4] = {MESH_BITS_POSITION, MESH_BITS_NORMAL, MESH_BITS_TANGENT, MESH_BITS_UV};

// Point j's twelve codes, one at a time.
static void base_point(const i16* const* residuals, u32 j, const GeometryPredictor& p, u32* values) {
    u32* v = values + (u64)j * GEOMETRY_BASE_CODES;
    u32 k = 0;
    for (u32 s = 0; s < 4; ++s) {
        const i32 top = (i32)((1u << kBaseBits[s]) - 1u);
        for (u32 c = 0; c < kBaseComponents[s]; ++c, ++k) {
            i32 q = 0;
            if (j && p.a != MESH_PREDICT_PREVIOUS) {
                const i32 g = (i32)values[(u64)p.b * GEOMETRY_BASE_CODES + k] +
                              (i32)values[(u64)p.c * GEOMETRY_BASE_CODES + k] -
                              (i32)values[(u64)p.a * GEOMETRY_BASE_CODES + k];
                q = g < 0 ? 0 : g > top ? top : g;
            } else if (j) {
                q = (i32)v[(i64)k - (i64)GEOMETRY_BASE_CODES];
            }
            v[k] = (u32)(residuals[s][(u64)j * kBaseComponents[s] + c] + q) & (u32)top;
        }
    }
}

// residuals: the four streams, each readable 8 elements past its end. values: twelve codes a point.
static void decode_base_streams(const i16* const* residuals, u32 point_count, const GeometryPredictor* pred,
                                u32* values) {
    u32 j = 0;
    if (point_count) base_point(residuals, j++, pred[0], values);
#if defined(__SSE2__)
    // Twelve codes in three vectors: position xyz and normal x; normal yz and tangent xy; tangent
    // zw and uv. The residuals of a point come from the four streams by 8- and 4-byte loads (the
    // lanes a load reads past the point's own are dropped).
    const __m128i top0 = _mm_setr_epi32(2047, 2047, 2047, 255), top1 = _mm_set1_epi32(255);
    const __m128i top2 = _mm_setr_epi32(255, 255, 4095, 4095), zero = _mm_setzero_si128();
    const i16 *rp = residuals[0], *rn = residuals[1], *rt = residuals[2], *ru = residuals[3];
    auto clamp = [&](__m128i g, __m128i top) {
        const __m128i lo = _mm_and_si128(g, _mm_cmpgt_epi32(g, zero));
        const __m128i high = _mm_cmpgt_epi32(lo, top);
        return _mm_or_si128(_mm_andnot_si128(high, lo), _mm_and_si128(high, top));
    };
    auto widen = [](__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); };
    for (; j < point_count; ++j) {
        const __m128i P = _mm_loadl_epi64((const __m128i*)(const void*)(rp + 3ull * j));
        const __m128i N = _mm_loadl_epi64((const __m128i*)(const void*)(rn + 3ull * j));
        const __m128i T = _mm_loadl_epi64((const __m128i*)(const void*)(rt + 4ull * j));
        i32 uv_pair;
        memcpy(&uv_pair, ru + 2ull * j, 4);
        const __m128i r0 = widen(_mm_insert_epi16(P, _mm_extract_epi16(N, 0), 3));
        const __m128i r1 = widen(_mm_unpacklo_epi32(_mm_srli_si128(N, 2), T));
        const __m128i r2 = widen(_mm_unpacklo_epi32(_mm_srli_si128(T, 4), _mm_cvtsi32_si128(uv_pair)));
        const GeometryPredictor& p = pred[j];
        __m128i q0, q1, q2;
        if (p.a != MESH_PREDICT_PREVIOUS) {
            const __m128i* a = (const __m128i*)(values + (u64)p.a * GEOMETRY_BASE_CODES);
            const __m128i* b = (const __m128i*)(values + (u64)p.b * GEOMETRY_BASE_CODES);
            const __m128i* c = (const __m128i*)(values + (u64)p.c * GEOMETRY_BASE_CODES);
            q0 = clamp(_mm_sub_epi32(_mm_add_epi32(_mm_load_si128(b), _mm_load_si128(c)), _mm_load_si128(a)), top0);
            q1 = clamp(_mm_sub_epi32(_mm_add_epi32(_mm_load_si128(b + 1), _mm_load_si128(c + 1)),
                                     _mm_load_si128(a + 1)),
                       top1);
            q2 = clamp(_mm_sub_epi32(_mm_add_epi32(_mm_load_si128(b + 2), _mm_load_si128(c + 2)),
                                     _mm_load_si128(a + 2)),
                       top2);
        } else {
            const __m128i* prev = (const __m128i*)(values + (u64)(j - 1) * GEOMETRY_BASE_CODES);
            q0 = _mm_load_si128(prev);
            q1 = _mm_load_si128(prev + 1);
            q2 = _mm_load_si128(prev + 2);
        }
        __m128i* v = (__m128i*)(values + (u64)j * GEOMETRY_BASE_CODES);
        _mm_store_si128(v, _mm_and_si128(_mm_add_epi32(q0, r0), top0));
        _mm_store_si128(v + 1, _mm_and_si128(_mm_add_epi32(q1, r1), top1));
        _mm_store_si128(v + 2, _mm_and_si128(_mm_add_epi32(q2, r2), top2));
    }
#endif
    for (; j < point_count; ++j) base_point(residuals, j, pred[j], values);
}

template <b32 kTrack>
static b32 decode_with_predictors(const i16* residuals, u32 point_count, u32 components, u32 bits,
                                  const GeometryPredictor* pred, u32* values) {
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
    GeometryPredictor* pred = decode_alloc<GeometryPredictor>(&s.allocator, point_count, 0);
    geometry_predictors(table, point_of_vertex, corner_of_point, point_count, pred);
    const b32 ok = decode_with_predictors<1>(residuals, point_count, components, bits, pred, out_values);
    tctx_temp_end(&s.temp);
    return ok;
}

static b32 decode_stream(const u8* stream, u32 length, i16* residuals, u32 point_count, u32 components, u32 bits,
                         const GeometryPredictor* pred, u32* out_values, const Allocator* allocator) {
    const u32 n = point_count * components;
    const b32 ok = entropy16_decode(stream, length, residuals, n, allocator);
    if (!ok) memset(residuals, 0, (u64)n * 2);
    return decode_with_predictors<1>(residuals, point_count, components, bits, pred, out_values) && ok;
}

b32 geometry_decode_attribute_stream(const u8* stream, u32 length, i16* residuals, u32 point_count, u32 components,
                                     u32 bits, const MeshCornerTable* table, const u32* point_of_vertex,
                                     const u32* corner_of_point, u32* out_values, const Allocator* allocator) {
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    GeometryPredictor* pred = decode_alloc<GeometryPredictor>(&s.allocator, point_count, 0);
    geometry_predictors(table, point_of_vertex, corner_of_point, point_count, pred);
    const b32 ok = decode_stream(stream, length, residuals, point_count, components, bits, pred, out_values, allocator);
    tctx_temp_end(&s.temp);
    return ok;
}

b32 geometry_decode_joints16(const u8* stream, u32 length, u32 vertex_count, u32 components, u16* out) {
    u32 n = vertex_count * components;
    memset(out, 0, (u64)n * 2);
    if (length < 8) return 0;
    u32 low = read_u32(stream), high = read_u32(stream + 4);
    if ((u64)low + high > length - 8) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    i16* plane = decode_alloc<i16>(&s.allocator, n, 1);
    b32 ok = entropy16_decode(stream + 8, low, plane, n, nullptr);
    for (u32 i = 0; i < n; ++i) out[i] = (u16)((u16)plane[i] & 255u);
    ok &= entropy16_decode(stream + 8 + low, high, plane, n, nullptr);
    for (u32 i = 0; i < n; ++i) out[i] = (u16)(out[i] | (u16)((u32)(u16)plane[i] << 8));
    tctx_temp_end(&s.temp);
    return ok;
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

SubMeshDesc* geometry_decode_submesh_blob(SubMeshDesc* out, const SubMeshBlobAsset* blob, Allocator* a) {
    memset(out, 0, sizeof(*out));
    if (!geometry_check_submesh_blob(blob)) return nullptr;
    const char* name = blob_string_get(&blob->name);
    const u32 vc = blob->vertex_count, ic = blob->index_count, flags = blob->flags;
    const u8* istream = blob->compressed_indices.size ? (const u8*)&blob->compressed_indices + blob->compressed_indices.offset : nullptr;
    const u8* container =
        blob->compressed_vertices.size ? (const u8*)&blob->compressed_vertices + blob->compressed_vertices.offset : nullptr;

    // Indices first: the vertex streams are predicted along their connectivity, whose corner table
    // is built as the index stream decodes when there are vertex streams to predict.
    u16* indices = decode_alloc<u16>(a, ic, istream == nullptr);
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
        if (got == MESH_CONNECTIVITY_CUT) {
            QV_ERROR("rendering", GEOMETRY_MSG_DECODE_INDEX_STREAM, name, length);
            return nullptr;
        }
        if (got == MESH_CONNECTIVITY_RANGE) {
            QV_ERROR("rendering", GEOMETRY_MSG_DECODE_INDEX_RANGE, name, vc);
            return nullptr;
        }
    }

    const b32 skinned = (flags & SUBMESH_FLAG_SKINNED) != 0, has_uv1 = (flags & SUBMESH_FLAG_UV1) != 0;
    const b32 has_colors = (flags & SUBMESH_FLAG_COLORS) != 0, joints16 = (flags & SUBMESH_FLAG_JOINTS16) != 0;
    const u32 slot_count = geometry_stream_count(flags);
    const b32 zero = container == nullptr;
    vec3* pos = decode_alloc<vec3>(a, vc, zero);
    vec3* nrm = decode_alloc<vec3>(a, vc, zero);
    f32* tan = decode_alloc<f32>(a, 4ull * vc, zero);
    vec2* uv = decode_alloc<vec2>(a, vc, zero);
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

    if (!have_table) mesh_corner_table_build(&table, indices, ic, vc, a);  // all zero: in range
    u32* point_of_vertex = decode_alloc<u32>(a, vc, 0);
    u32* corner_of_point = decode_alloc<u32>(a, vc, 0);
    GeometryPredictor* pred = decode_alloc<GeometryPredictor>(a, vc, 0);
    const u32 points = mesh_traversal_order(&table, vc, point_of_vertex, corner_of_point, a, &pred[0].a);
    u32* const shared_values = decode_alloc<u32>(a, 4ull * points, 0);
    u32* values = shared_values;
    f32* dq = decode_alloc<f32>(a, 1u << MESH_BITS_UV, 0);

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
        u32 comps = 4, bits = 8;
        if (slot == 0) comps = 3, bits = MESH_BITS_POSITION;
        else if (slot == 1) comps = 3;
        else if (slot == 3 || (has_uv1 && slot == slots.uv1)) comps = 2, bits = MESH_BITS_UV;
        stream_comps[slot] = comps;
        stream_bits[slot] = bits;
        stream_residuals[slot] = decode_alloc<i16>(a, (u64)comps * points + 8, 0);  // read 8 past by the base decode
        coded[coded_streams] = stream_at[slot];
        coded_length[coded_streams] = stream_length[slot];
        coded_count[coded_streams] = comps * points;
        coded_out[coded_streams++] = stream_residuals[slot];
    }
    if (!entropy16_decode_streams(coded_streams, coded, coded_length, coded_out, coded_count, coded_ok, a))
        for (u32 k = 0; k < coded_streams; ++k)
            if (!coded_ok[k] && coded_length[k]) return refuse();
    // The four streams every submesh has are predicted together, twelve codes a point, and turned
    // into floats together; the others one after another into the shared values.
    u32* const base = decode_alloc<u32>(a, (u64)GEOMETRY_BASE_CODES * points, 0);
    decode_base_streams(stream_residuals, points, pred, base);
    {
        const f32 r[4] = {1.0f / 2047.0f, 1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 4095.0f};
        static_assert(MESH_BITS_POSITION == 11 && MESH_BITS_NORMAL == 8 && MESH_BITS_TANGENT == 8 && MESH_BITS_UV == 12,
                      "the base streams' code ranges");
        // Code k of a vertex becomes dq(q) * scale + offset: the position box, 2 q - 1, the UV rectangle.
        const f32 scale[12] = {ext[0], ext[1], ext[2], 2, 2, 2, 2, 2, 2, 2, uv_ext[0], uv_ext[1]};
        const f32 offset[12] = {mn[0], mn[1], mn[2], -1, -1, -1, -1, -1, -1, -1, blob->uv_min.x, blob->uv_min.y};
        const u32* pv = point_of_vertex;
        u32 first = 0;  // vertices before it are done
#if defined(__SSE2__)
        // Four lanes at a time: a code converted and multiplied by r is the table's dq (both single
        // precision, q exact), then the scalar loop's product and sum. The vec3 stores write a lane past
        // their vertex, which the next vertex overwrites; the last vertex is left to the loop.
        const __m128 r0 = _mm_setr_ps(r[0], r[0], r[0], r[1]), r1 = _mm_set1_ps(r[1]);
        const __m128 r2 = _mm_setr_ps(r[2], r[2], r[3], r[3]);
        const __m128 s0 = _mm_loadu_ps(scale), s1 = _mm_loadu_ps(scale + 4), s2 = _mm_loadu_ps(scale + 8);
        const __m128 o0 = _mm_loadu_ps(offset), o1 = _mm_loadu_ps(offset + 4), o2 = _mm_loadu_ps(offset + 8);
        for (; first + 1 < vc; ++first) {
            const __m128i* q = (const __m128i*)(base + (u64)pv[first] * GEOMETRY_BASE_CODES);
            const __m128 f0 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(q)), r0), s0), o0);
            const __m128 f1 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(q + 1)), r1), s1), o1);
            const __m128 f2 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(q + 2)), r2), s2), o2);
            _mm_storeu_ps(&pos[first].x, f0);
            const __m128 n = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(1, 0, 3, 3));  // nx nx ny nz
            _mm_storeu_ps(&nrm[first].x, _mm_shuffle_ps(n, n, _MM_SHUFFLE(3, 3, 2, 1)));
            _mm_storeu_ps(tan + (u64)first * 4, _mm_shuffle_ps(f1, f2, _MM_SHUFFLE(1, 0, 3, 2)));
            _mm_storeh_pi((__m64*)(void*)&uv[first].x, f2);
        }
#endif
        for (u32 v = first; v < vc; ++v) {
            const u32* q = base + (u64)pv[v] * GEOMETRY_BASE_CODES;
            f32 f[12];
            for (u32 k = 0; k < 12; ++k) f[k] = (f32)q[k] * r[k < 3 ? 0 : k < 10 ? 1 : 3] * scale[k] + offset[k];
            pos[v] = vec3{f[0], f[1], f[2]};
            nrm[v] = vec3{f[3], f[4], f[5]};
            for (u32 k = 0; k < 4; ++k) tan[v * 4 + k] = f[6 + k];
            uv[v] = vec2{f[10], f[11]};
        }
    }
    for (u32 slot = 4; slot < slot_count; ++slot) {
        if (!stream_residuals[slot]) {
            if (!geometry_decode_joints16(stream_at[slot], stream_length[slot], vc, 4, joints) && stream_length[slot])
                return refuse();
            continue;
        }
        const u32 bits = stream_bits[slot];
        decode_with_predictors<0>(stream_residuals[slot], points, stream_comps[slot], bits, pred, values);
        geometry_dequant_table(bits, dq);
        // One loop per stream kind: vertex v reads its point's codes.
        const u32* pv = point_of_vertex;
        if (has_uv1 && slot == slots.uv1) {
            for (u32 v = 0; v < vc; ++v) {
                const u32* q = values + (u64)pv[v] * 2;
                uv1[v] = vec2{dq[q[0]], dq[q[1]]};
            }
        } else {
            // Colours, 8-bit joints (the code itself) or weights: four components each.
            const b32 is_joints = !(has_colors && slot == slots.colors) && slot == slots.joints;
            f32* dst = (has_colors && slot == slots.colors) ? col : weights;
            for (u32 v = 0; v < vc; ++v) {
                const u32* q = values + (u64)pv[v] * 4;
                if (is_joints)
                    for (u32 k = 0; k < 4; ++k) joints[v * 4 + k] = (u16)q[k];
                else
                    for (u32 k = 0; k < 4; ++k) dst[v * 4 + k] = dq[q[k]];
            }
        }
    }
    return out;
}
