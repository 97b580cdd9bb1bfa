/*
 * Turns a submesh's vertex streams into the compact 32-bit words of the geometry pool, and can
 * read the optional words back as floats. Cooked blobs and run-time arrays meet in the same path:
 * a GeometryLayout is chosen first, pack_desc joins it with the stream pointers, and pack_vertices
 * writes four base words per vertex followed by the optional ones. The layout carries the ranges
 * the words were quantised with, so words and layout must travel together. Word order and stride
 * are a contract between geometry_words_per_vertex, pack_vertices and
 * geometry_unpack_vertex_extras, and a change to one needs the same change in the others. The
 * interleave functions at the end stand apart and copy the streams as unpacked floats.
 */
#include "qv/src/engine/rendering/vertex_pack.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/vertex_pack_quad.h"
#include "qv/src/lib/memory.h"

// Plain compares: the libm calls were most of the pack's time. NaN gives 0 as before.
static inline f32 clamp01(f32 x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
// NaN fails the first compare and gives -1 here, where clamp01 and at_least0 give 0.
static inline f32 clamp11(f32 x) { return x > -1.0f ? (x < 1.0f ? x : 1.0f) : -1.0f; }
static inline f32 at_least0(f32 x) { return x > 0.0f ? x : 0.0f; }

// Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768, and 1
// gives 65535.5, which truncates to 65535, so the result fits 16 bits.
u32 float_to_unorm16(f32 x) { return (u32)(clamp01(x) * 65535.0f + 0.5f); }
u32 float_to_unorm8(f32 x) { return (u32)(clamp01(x) * 255.0f + 0.5f); }

u16 float_to_snorm16(f32 x) {
    // The range is symmetric, -32767 to 32767, so -32768 is never produced. The half is added away
    // from zero because the cast truncates toward it: -0.5 gives -16383.5 - 0.5 = -16384. The cast
    // goes through i32 first because converting a negative float straight to an unsigned type is
    // undefined.
    f32 c = clamp11(x) * 32767.0f;
    return (u16)(i16)(i32)(c >= 0.0f ? c + 0.5f : c - 0.5f);
}

// Truncated toward zero: the main normal's u keeps the shaders' historic rounding.
static u32 snorm16_trunc(f32 x) { return (u32)(u16)(i16)(i32)(clamp11(x) * 32767.0f); }

// Maps [-1, 1] to 0..1023: -1 gives 0.5 and so 0, 0 gives 512, 1 gives 1023.5 and so 1023. The
// input is not clamped; the mask only protects the neighbouring bit fields, so a value beyond 1
// wraps to a small number.
static inline u32 q10(f32 x) { return (u32)(i32)(x * 511.5f + 512.0f) & 0x3FFu; }

// Zero counts as positive so that the fold still moves points on an axis. For (0, 0, -1) it gives
// (1, 1); a sign of 0 would leave (0, 0), the point of +z.
static inline f32 sign_of(f32 v) { return v >= 0.0f ? 1.0f : -1.0f; }

// The octahedral point of a direction, folded onto the upper square when z is not >= 0 (NaN folds).
static inline vec2 octahedral_point(vec3 n) {
    // Dividing by the sum of absolute values projects the direction onto the octahedron, where |u|
    // + |v| is at most 1.
    f32 s = fabsf(n.x) + fabsf(n.y) + fabsf(n.z);
    // Avoids dividing by zero. A zero normal ends at (0, 0), the same point as +z.
    if (!(s > 0.0000001f)) s = 0.0000001f;
    f32 u = n.x / s, v = n.y / s;
    if (!(n.z >= 0.0f)) {
        // Both values are computed before either is stored, since each needs the other's old
        // value. Example: (0.6, 0, -0.8) has u = 0.4286 and v = 0, and folds to (1, 0.5714).
        f32 fu = sign_of(u) * (1.0f - fabsf(v)), fv = sign_of(v) * (1.0f - fabsf(u));
        u = fu;
        v = fv;
    }
    return vec2{u, v};
}

// Both halves are rounded 16-bit values. This is finer than the main normal in pack_vertices,
// which truncates u and keeps only 10 bits of v, so the two forms are not interchangeable.
u32 octahedral_encode(vec3 n) {
    vec2 p = octahedral_point(n);
    return (u32)float_to_snorm16(p.x) | (u32)float_to_snorm16(p.y) << 16;
}

vec3 octahedral_decode(u32 packed) {
    // The cast to i16 restores the sign, and the factor is 1 / 32767. The fmaxf pins -32768, which
    // the encoder never writes, to -1.
    f32 u = fmaxf((f32)(i16)(u16)(packed & 0xFFFFu) * 3.0518509e-5f, -1.0f);
    f32 v = fmaxf((f32)(i16)(u16)(packed >> 16) * 3.0518509e-5f, -1.0f);
    f32 z = 1.0f - fabsf(u) - fabsf(v);
    // A negative z marks a folded point, and the fold is its own inverse: (1, 0.5714) gives z =
    // -0.5714 and unfolds to (0.4286, 0), which normalises back to (0.6, 0, -0.8).
    if (z < 0.0f) {
        f32 fu = sign_of(u) * (1.0f - fabsf(v)), fv = sign_of(v) * (1.0f - fabsf(u));
        u = fu;
        v = fv;
    }
    f32 len = sqrtf(u * u + v * v + z * z);
    if (len == 0.0f) return vec3{0, 0, 0};
    return vec3{u / len, v / len, z / len};
}

u32 pack_joint_weights(const f32 w[4]) {
    f32 s = (w[0] + w[1]) + (w[2] + w[3]);
    // Written as a negated compare so that a NaN sum also returns 0 instead of reaching the
    // division.
    if (!(s > 0.0f)) return 0;
    u32 q[4], sum = 0, largest = 0;
    for (u32 k = 0; k < 4; ++k) {
        // Weights are expected to be non-negative, as the result is cast to unsigned. They need
        // not sum to 1, because the division by s normalises them.
        q[k] = (u32)(w[k] / s * 255.0f + 0.5f);
        sum += q[k];
        if (w[k] > w[largest]) largest = k;
    }
    // Rounding each weight alone can miss 255 by a little, and the largest weight absorbs the
    // difference, where it shows least. Example: (0.5, 0.5, 0, 0) rounds to 128 + 128 = 256, so
    // the first becomes 127; on a tie the earlier weight is the one adjusted.
    q[largest] = (u32)((i32)q[largest] + 255 - (i32)sum);
    return q[0] | q[1] << 8 | q[2] << 16 | q[3] << 24;
}

u32 geometry_words_per_vertex(const GeometryVertexFormat* f) {
    // Example: a second UV set, half-precision colours and 8-bit joints give 4 + 1 + 2 + 2 = 9
    // words.
    u32 n = 4 + (f->has_uv1 ? 1 : 0) + (f->has_aux ? 1 : 0) + (f->has_outline_normals ? 1 : 0);
    if (f->has_colors) n += f->colors_f16 ? 2 : 1;
    if (f->skinned) n += f->joint_index_bits == 16 ? 3 : 2;
    return n;
}

// Derives the format from which pointers are set. It must agree with geometry_layout_format for
// the same submesh, since the buffers are sized from the layout but filled with the stride found
// here.
static GeometryVertexFormat pack_format(const MeshPackVerticesDesc* d) {
    GeometryVertexFormat f = {};
    f.skinned = d->joint_indices != nullptr;
    f.joint_index_bits = f.skinned ? (d->joint_index_bits == 16 ? 16 : 8) : 0;
    f.has_uv1 = d->uvs1 != nullptr;
    f.has_colors = d->colors != nullptr;
    f.colors_f16 = f.has_colors && d->colors_f16;
    f.has_aux = d->aux != nullptr;
    f.has_outline_normals = d->outline_normals != nullptr;
    return f;
}

#if defined(__SSE2__)
// Three floats of four consecutive vec3 as x, y and z lanes.
static inline void pack_load_vec3x4(const vec3* v, __m128* x, __m128* y, __m128* z) {
    const f32* f = &v->x;
    // The twelve floats arrive as a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3. Three loads
    // cover exactly four vectors, so nothing past the fourth is read.
    const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
    *x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
    *y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)),
                        _MM_SHUFFLE(2, 0, 2, 0));
    *z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)), c, _MM_SHUFFLE(3, 0, 2, 0));
}

// Positions, normals, tangents and UVs read four vertices at a time and turned lane-per-vertex.
static void pack_base_words4(u32* dst, u32 stride, const MeshPackVerticesDesc* d, u32 first, u32 end) {
    const VertexQuadPack k = vertex_quad_pack_begin(d->pos_min, d->pos_extent, d->uv_min, d->uv_extent);
    // Handles whole groups of four only; up to three vertices left over are packed by the scalar
    // branch of pack_vertices.
    for (u32 i = first; i + 4 <= end; i += 4) {
        __m128 px, py, pz, nx, ny, nz;
        pack_load_vec3x4(d->positions + i, &px, &py, &pz);
        pack_load_vec3x4(d->normals + i, &nx, &ny, &nz);
        // Tangents: four vertices of four floats, as lanes per component.
        __m128 t0 = _mm_loadu_ps(d->tangents + (u64)i * 4), t1 = _mm_loadu_ps(d->tangents + (u64)i * 4 + 4);
        __m128 t2 = _mm_loadu_ps(d->tangents + (u64)i * 4 + 8), t3 = _mm_loadu_ps(d->tangents + (u64)i * 4 + 12);
        // Before this each register holds one vertex's tangent; afterwards t0 to t3 hold the x, y,
        // z and w of four vertices.
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        const __m128 uva = _mm_loadu_ps(&d->uvs[i].x), uvb = _mm_loadu_ps(&d->uvs[i + 2].x);
        // Each load holds two UV pairs, u v u v; the even lanes are gathered into uu and the odd
        // ones into uvv.
        const __m128 uu = _mm_shuffle_ps(uva, uvb, _MM_SHUFFLE(2, 0, 2, 0)), uvv = _mm_shuffle_ps(uva, uvb, _MM_SHUFFLE(3, 1, 3, 1));
        __m128i o[4];
        vertex_quad_pack(k, px, py, pz, nx, ny, nz, t0, t1, t2, t3, uu, uvv, o);
        // Each o[j] is the four base words of vertex i + j. The store is unaligned because the
        // stride need not be a multiple of four words, and it leaves the optional words untouched.
        for (u32 j = 0; j < 4; ++j) _mm_storeu_si128((__m128i*)(void*)(dst + (u64)(i + j) * stride), o[j]);
    }
}
#endif

// With base_written, every vertex's first four words are there already and only the further
// words are written.
static void pack_vertices(u32* dst, const MeshPackVerticesDesc* d, b32 base_written) {
    const GeometryVertexFormat f = pack_format(d);
    const u32 stride = geometry_words_per_vertex(&f);
    // The extents must not be zero; pack_desc guarantees this through floor_extent, and a direct
    // caller of geometry_pack_vertices has to see to it.
    const f32 rp[3] = {1.0f / d->pos_extent.x, 1.0f / d->pos_extent.y, 1.0f / d->pos_extent.z};
    const f32 ru[2] = {1.0f / d->uv_extent.x, 1.0f / d->uv_extent.y};
    static const f32 default_tangent[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    u32 packed = base_written ? d->vertex_count : 0;  // vertices whose first four words are written
    if (base_written && stride == 4) return;
#if defined(__SSE2__)
    // The vector path loads tangents and UVs without testing for null, so a submesh lacking either
    // is packed by the scalar branch.
    if (!base_written && d->tangents && d->uvs) {
        // Rounds down to a multiple of four: of 10 vertices, 8 are packed here and the last two in
        // the loop below.
        packed = d->vertex_count & ~3u;
        pack_base_words4(dst, stride, d, 0, packed);
    }
#endif
    for (u32 i = 0; i < d->vertex_count; ++i) {
        u32* w = dst + (u64)i * stride;
        if (i >= packed) {
            const vec3 p = d->positions[i];
            // Example: with a minimum of 2 and an extent of 4, x = 3 becomes 0.25 and is stored as
            // 16384. Positions outside the range are clamped to its faces.
            const u32 px = float_to_unorm16(at_least0((p.x - d->pos_min.x) * rp[0]));
            const u32 py = float_to_unorm16(at_least0((p.y - d->pos_min.y) * rp[1]));
            const u32 pz = float_to_unorm16(at_least0((p.z - d->pos_min.z) * rp[2]));
            const vec2 n = octahedral_point(d->normals[i]);
            const f32* t = d->tangents ? d->tangents + (u64)i * 4 : default_tangent;
            w[0] = px | py << 16;
            w[1] = pz | snorm16_trunc(n.x) << 16;
            // From the low bit: 10 bits of the normal's v, 10 of tangent x, 10 of tangent y, the
            // sign of tangent z, then the handedness sign. One bit is enough for z, because a unit
            // tangent's z has a magnitude that follows from x and y.
            w[2] = q10(n.y) | q10(t[0]) << 10 | q10(t[1]) << 20 | (t[2] >= 0.0f ? 1u : 0u) << 30 |
                   (t[3] >= 0.0f ? 1u : 0u) << 31;
            if (d->uvs) {
                const vec2 uv = d->uvs[i];
                w[3] = float_to_unorm16(at_least0((uv.x - d->uv_min.x) * ru[0])) |
                       float_to_unorm16(at_least0((uv.y - d->uv_min.y) * ru[1])) << 16;
            } else {
                // Stored rather than skipped, since the caller's dst need not be zeroed.
                w[3] = 0;
            }
        }
        if (stride == 4) continue;
        // From here k walks the optional words; their order is fixed, and an absent stream takes
        // no space.
        u32 k = 4;
        // The second UV set has no range in the layout, so it is stored relative to 0..1 and
        // clamped there: 1.25 is kept as 1.
        if (f.has_uv1) w[k++] = float_to_unorm16(d->uvs1[i].x) | float_to_unorm16(d->uvs1[i].y) << 16;
        if (f.has_colors) {
            const f32* c = d->colors + (u64)i * 4;
            // Halves keep colour values above 1, at the cost of a second word; the RGBA8 form
            // clamps them to 1.
            if (f.colors_f16) {
                w[k++] = (u32)float_to_half(c[0]) | (u32)float_to_half(c[1]) << 16;
                w[k++] = (u32)float_to_half(c[2]) | (u32)float_to_half(c[3]) << 16;
            } else {
                w[k++] = float_to_unorm8(c[0]) | float_to_unorm8(c[1]) << 8 | float_to_unorm8(c[2]) << 16 |
                         float_to_unorm8(c[3]) << 24;
            }
        }
        if (f.has_aux) w[k++] = d->aux[i];
        if (f.has_outline_normals) w[k++] = octahedral_encode(d->outline_normals[i]);
        if (f.skinned) {
            const u16* j = d->joint_indices + (u64)i * 4;
            if (f.joint_index_bits == 16) {
                w[k++] = (u32)j[0] | (u32)j[1] << 16;
                w[k++] = (u32)j[2] | (u32)j[3] << 16;
            } else {
                w[k++] = (u32)(j[0] & 255u) | (u32)(j[1] & 255u) << 8 | (u32)(j[2] & 255u) << 16 |
                         (u32)(j[3] & 255u) << 24;
            }
            // Only joint_indices decides whether a vertex is skinned, so joint_weights must be
            // present whenever the indices are.
            w[k++] = pack_joint_weights(d->joint_weights + (u64)i * 4);
        }
    }
}

void geometry_pack_vertices(u32* dst, const MeshPackVerticesDesc* d) { pack_vertices(dst, d, 0); }

static f32 half_to_float(u32 h) {
    u32 sign = (h & 0x8000u) << 16, e = (h >> 10) & 31u, m = h & 1023u;
    f32 v;
    if (e == 0) v = (f32)m * (1.0f / 16777216.0f);  // subnormal: m * 2^-24
    else if (e == 31) v = m ? NAN : INFINITY;
    else v = ldexpf((f32)(m | 1024u), (i32)e - 25);
    u32 bits;
    memcpy(&bits, &v, 4);
    // The sign is set on the bits rather than by negating, which also keeps negative zero and
    // negative infinity.
    bits |= sign;
    memcpy(&v, &bits, 4);
    return v;
}

void geometry_unpack_vertex_extras(const u32* words, u32 vertex_count, const GeometryVertexFormat* f, f32* out_colors,
                                   f32* out_aux, vec3* out_outline) {
    const u32 stride = geometry_words_per_vertex(f);
    for (u32 i = 0; i < vertex_count; ++i) {
        const u32* w = words + (u64)i * stride;
        // Starts past the base words and the second UV set, which are not returned. The streams
        // are decoded even when their output is null, because k has to advance to the next one.
        u32 k = 4 + (f->has_uv1 ? 1 : 0);
        f32 c[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        if (f->has_colors) {
            if (f->colors_f16) {
                c[0] = half_to_float(w[k] & 0xFFFFu);
                c[1] = half_to_float(w[k] >> 16);
                c[2] = half_to_float(w[k + 1] & 0xFFFFu);
                c[3] = half_to_float(w[k + 1] >> 16);
                k += 2;
            } else {
                for (u32 j = 0; j < 4; ++j) c[j] = (f32)((w[k] >> (8 * j)) & 255u) * (1.0f / 255.0f);
                k += 1;
            }
        }
        if (out_colors) memcpy(out_colors + (u64)i * 4, c, 16);
        f32 aux = 0.0f;
        // Copies the raw word bits, so the float is meaningful only if the aux word was written as
        // one.
        if (f->has_aux) memcpy(&aux, &w[k++], 4);
        if (out_aux) out_aux[i] = aux;
        vec3 o = {0, 0, 0};
        if (f->has_outline_normals) o = octahedral_decode(w[k++]);
        if (out_outline) out_outline[i] = o;
    }
}

GeometryVertexFormat geometry_layout_format(const GeometryLayout* l) {
    GeometryVertexFormat f = {};
    f.skinned = l->joint_index_bits != 0;
    f.joint_index_bits = l->joint_index_bits;
    f.has_uv1 = l->has_uv1;
    f.has_colors = l->has_colors;
    f.colors_f16 = l->colors_f16;
    f.has_aux = l->has_aux;
    f.has_outline_normals = l->has_outline_normals;
    return f;
}

// A flat submesh or a constant UV has an extent of 0, whose reciprocal would be infinite and turn
// 0 * infinity into NaN. With the floor, such an axis simply packs to 0.
static f32 floor_extent(f32 e) { return e < GEOMETRY_MIN_EXTENT ? GEOMETRY_MIN_EXTENT : e; }

GeometryLayout geometry_layout_from_blob(const SubMeshBlobAsset* blob) {
    GeometryLayout l = {};
    const u32 flags = blob->flags;
    l.index_count = blob->index_count;
    l.vertex_count = blob->vertex_count;
    // The 16-bit joint flag counts only together with the skinned flag.
    l.joint_index_bits = !(flags & SUBMESH_FLAG_SKINNED) ? 0 : (flags & SUBMESH_FLAG_JOINTS16) ? 16 : 8;
    l.has_uv1 = (flags & SUBMESH_FLAG_UV1) ? 1 : 0;
    l.has_colors = (flags & SUBMESH_FLAG_COLORS) ? 1 : 0;
    // The word count depends on the fields set above, so it has to come after them. Half colours,
    // aux words and outline normals stay 0, as nothing is read from the blob for them.
    GeometryVertexFormat f = geometry_layout_format(&l);
    l.words_per_vertex = geometry_words_per_vertex(&f);
    l.aabb_min = blob->aabb_min;
    l.aabb_max = blob->aabb_max;
    l.uv_min = blob->uv_min;
    l.uv_extent = vec2{floor_extent(blob->uv_extent.x), floor_extent(blob->uv_extent.y)};
    return l;
}

// The packer's view of a submesh and its chosen layout.
static MeshPackVerticesDesc pack_desc(const SubMeshDesc* d, const GeometryLayout* l) {
    MeshPackVerticesDesc p = {};
    p.vertex_count = d->vertex_count;
    p.positions = d->positions;
    p.normals = d->normals;
    p.tangents = d->tangents;
    p.uvs = d->uvs;
    p.uvs1 = d->uvs1;
    p.colors = d->colors;
    p.colors_f16 = d->colors_f16;
    p.aux = d->aux;
    p.outline_normals = d->outline_normals;
    p.joint_indices = d->joint_indices;
    p.joint_weights = d->joint_weights;
    p.joint_index_bits = l->joint_index_bits;
    p.pos_min = l->aabb_min;
    // Recomputed from the box with the same floor each time, while the UV extent was already
    // floored when the layout was made.
    p.pos_extent = vec3{floor_extent(l->aabb_max.x - l->aabb_min.x), floor_extent(l->aabb_max.y - l->aabb_min.y),
                        floor_extent(l->aabb_max.z - l->aabb_min.z)};
    p.uv_min = l->uv_min;
    p.uv_extent = l->uv_extent;
    return p;
}

PackedSubmesh* geometry_decode_mesh_vertices(PackedSubmesh* out, const SubMeshBlobAsset* blob, u32* dst,
                                             Allocator* a) {
    memset(out, 0, sizeof(*out));
    // The ranges first: the decode packs the four streams every submesh has as it makes them, in
    // the order of its points, which is not the vertices'. The words go into memory of the
    // allocator, where the decode's arrays were and the cache still holds them, and a given dst is
    // then written once in order (and not at all for a submesh the decode refuses).
    GeometryLayout l = geometry_layout_from_blob(blob);
    // The check comes before the counts are used to size an allocation. On failure out stays
    // zeroed and dst is untouched.
    if (!geometry_check_submesh_blob(blob)) return nullptr;
    const u64 bytes = (u64)l.vertex_count * l.words_per_vertex * 4;
    u32* words = (u32*)a->alloc(a->user, bytes, 16, 0);
    SubMeshDesc d = {};
    // The desc is still empty here, so p carries only the ranges and joint width that the decode
    // needs for packing.
    MeshPackVerticesDesc p = pack_desc(&d, &l);
    b32 base_written = 0;
    if (!geometry_decode_submesh_packing(&d, blob, words, l.words_per_vertex, &p, &base_written, a)) return nullptr;
    // Rebuilt because the decode has now filled d with the stream pointers; the ranges come out
    // the same.
    p = pack_desc(&d, &l);
    pack_vertices(words, &p, base_written);
    if (dst)
        memcpy(dst, words, bytes);
    else
        dst = words;
    out->vertices = dst;
    // The indices are not copied, so they are valid only as long as the memory the decode left
    // them in.
    out->indices = (const u16*)d.indices;
    out->layout = l;
    return out;
}

PackedSubmesh* geometry_encode_submesh(PackedSubmesh* out, const SubMeshDesc* d, Allocator* a) {
    memset(out, 0, sizeof(*out));
    GeometryLayout l = {};
    l.index_count = d->index_count;
    l.vertex_count = d->vertex_count;
    if (d->joint_indices) {
        l.joint_index_bits = 8;
        // One index above 255 switches the whole submesh to 16-bit joints, which costs one more
        // word per vertex. The count is widened to u64 so that the multiplication by four cannot
        // overflow.
        for (u64 i = 0; i < (u64)d->vertex_count * 4; ++i)
            if (d->joint_indices[i] > 255) {
                l.joint_index_bits = 16;
                break;
            }
    }
    l.has_uv1 = d->uvs1 != nullptr;
    l.has_colors = d->colors != nullptr;
    l.colors_f16 = d->colors && d->colors_f16;
    l.has_aux = d->aux != nullptr;
    l.has_outline_normals = d->outline_normals != nullptr;
    GeometryVertexFormat f = geometry_layout_format(&l);
    l.words_per_vertex = geometry_words_per_vertex(&f);
    // Without UVs the minimum stays 0 and the extent still has to be non-zero for the packer's
    // division.
    l.uv_extent = vec2{GEOMETRY_MIN_EXTENT, GEOMETRY_MIN_EXTENT};
    if (d->uvs && d->vertex_count) {
        vec2 lo = d->uvs[0], hi = d->uvs[0];
        for (u32 i = 1; i < d->vertex_count; ++i) {
            // fminf and fmaxf ignore a NaN operand, so a stray NaN does not spoil the range.
            // Example: u from -0.5 to 1.5 gives a minimum of -0.5 and an extent of 2, and u = 0.5
            // is stored as 32768.
            lo.x = fminf(lo.x, d->uvs[i].x);
            lo.y = fminf(lo.y, d->uvs[i].y);
            hi.x = fmaxf(hi.x, d->uvs[i].x);
            hi.y = fmaxf(hi.y, d->uvs[i].y);
        }
        l.uv_min = lo;
        l.uv_extent = vec2{floor_extent(hi.x - lo.x), floor_extent(hi.y - lo.y)};
    }
    // The box is taken from the desc and not measured, so it must enclose the positions; those
    // outside are clamped to it.
    l.aabb_min = d->bounds.min;
    l.aabb_max = d->bounds.max;
    // The extra word keeps the size above zero for a submesh without vertices.
    u32* words = (u32*)a->alloc(a->user, ((u64)d->vertex_count * l.words_per_vertex + 1) * 4, 16, 1);
    MeshPackVerticesDesc p = pack_desc(d, &l);
    geometry_pack_vertices(words, &p);
    out->vertices = words;
    // Taken as 16-bit indices without looking at index_format, and still owned by the caller, so
    // the array must outlive this use of the result.
    out->indices = (const u16*)d->indices;
    out->layout = l;
    return out;
}

b32 geometry_decode_mesh_into(const SubMeshBlobAsset* blob, u32* vertex_dst, u16* index_dst, Allocator* a) {
    PackedSubmesh p;
    if (!geometry_decode_mesh_vertices(&p, blob, vertex_dst, a)) return 0;
    // index_dst needs room for index_count 16-bit values and vertex_dst for vertex_count *
    // words_per_vertex words; geometry_layout_from_blob gives these numbers before the call.
    memcpy(index_dst, p.indices, (u64)p.layout.index_count * 2);
    return 1;
}

PackedSubmesh geometry_decode_mesh_copy(const SubMeshBlobAsset* blob, Allocator* a) {
    PackedSubmesh p;
    if (!geometry_decode_mesh_vertices(&p, blob, nullptr, a)) memset(&p, 0, sizeof p);
    return p;
}

// The four shared fields of both interleaved records.
template <typename V>
static V* interleave(const SubMeshDesc* d, Allocator* a) {
    // At least one record is requested, so an empty submesh does not ask for zero bytes.
    V* out = (V*)a->alloc(a->user, (u64)(d->vertex_count ? d->vertex_count : 1) * sizeof(V), 16, 1);
    for (u32 i = 0; i < d->vertex_count; ++i) {
        V* v = &out[i];
        if (d->positions) v->pos = d->positions[i];
        if (d->normals) v->normal = d->normals[i];
        if (d->tangents) memcpy(v->tangent, d->tangents + (u64)i * 4, 16);
        if (d->uvs) v->uv = d->uvs[i];
    }
    return out;
}

InterleavedVertex* submesh_desc_interleave(const SubMeshDesc* d, Allocator* a) { return interleave<InterleavedVertex>(d, a); }

SkinnedInterleavedVertex* submesh_desc_interleave_skinned(const SubMeshDesc* d, Allocator* a) {
    SkinnedInterleavedVertex* out = interleave<SkinnedInterleavedVertex>(d, a);
    for (u32 i = 0; i < d->vertex_count; ++i) {
        if (d->joint_indices)
            for (u32 k = 0; k < 4; ++k) out[i].joint_indices[k] = (u8)(d->joint_indices[(u64)i * 4 + k] & 255u);
        // The weights are copied as given, neither normalised nor quantised as pack_joint_weights
        // does for the pool.
        if (d->joint_weights) memcpy(out[i].joint_weights, d->joint_weights + (u64)i * 4, 16);
    }
    return out;
}
