/*
 * Prepares mesh geometry for storage in three independent stages: splitting large primitives,
 * reordering triangles for the vertex cache, and packing vertex attributes into entropy-coded
 * streams. The split uses one walk both to count pieces and to emit them, so the two results
 * agree. The encoders first turn values into small 16-bit residuals or byte planes, then hand
 * those to entropy16_encode. Only the split functions use scratch memory and release it; the other
 * stages take their working arrays from the caller's allocator and leave them there.
 */
#include "qv/src/engine/import/mesh_codec.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

template <typename T>
static T* codec_alloc(Allocator* a, u64 count, b32 zero) {
    return (T*)a->alloc(a->user, count * sizeof(T), 16, zero);
}

// ---------------------------------------------------------------------------
// Primitive split

static u32 split_index(const GltfPrimitive* prim, u32 i) {
    if (prim->index_count == 0) return i;  // no index list: 0, 1, 2, ...
    if (prim->indices_32bit) return ((const u32*)prim->indices.data)[i];
    return ((const u16*)prim->indices.data)[i];
}

// Corners are rounded down to whole triangles: 11 listed corners give 9. Without an index list,
// the vertices themselves are the corners.
static u32 split_corner_count(const GltfPrimitive* prim) {
    u32 n = prim->index_count ? prim->index_count : prim->vertex_count;
    return n - n % 3;
}

// The walk shared by the count and the split: out_pieces null only counts.
static u32 split_walk(const GltfPrimitive* prim, GltfPrimitive* out_pieces, Allocator* allocator, Allocator* scratch) {
    // map takes a source vertex to its number in the current piece, with 0xFFFFFFFF meaning not
    // used yet. It is cleared for each new piece, so a vertex shared by two pieces is duplicated
    // into both.
    u32 corners = split_corner_count(prim);
    u32* map = codec_alloc<u32>(scratch, prim->vertex_count, 0);
    memset(map, 0xFF, (u64)prim->vertex_count * 4);
    u16* piece = out_pieces ? codec_alloc<u16>(scratch, corners ? corners : 1, 0) : nullptr;
    u32 pieces = 0, v = 0, k = 0;
    for (u32 t = 0; t < corners; t += 3) {
        u32 tri[3];
        u32 fresh = 0;
        for (u32 j = 0; j < 3; ++j) {
            tri[j] = split_index(prim, t + j);
            if (tri[j] >= prim->vertex_count) tri[j] = 0;  // out of range: kept in range here, refused at encode
            // Counts corners rather than distinct vertices: a triangle 5, 5, 7 whose vertices are
            // all new counts 3 but adds only 2. The estimate is never too low, so the piece cannot
            // exceed the limit, though it may close slightly early.
            fresh += map[tri[j]] == 0xFFFFFFFFu;
        }
        // The piece is closed before any corner of this triangle is numbered, so triangles are
        // never divided. The map is then empty, and the loop below numbers all three corners
        // afresh from 0.
        if (v + fresh > MESH_SPLIT_MAX_VERTICES) {
            if (out_pieces) gltf_split_emit_piece(prim, map, piece, k, v, allocator, &out_pieces[pieces]);
            ++pieces;
            memset(map, 0xFF, (u64)prim->vertex_count * 4);
            v = 0;
            k = 0;
        }
        for (u32 j = 0; j < 3; ++j) {
            // Vertices are numbered in order of first use, so v is both the next free number and
            // the piece's vertex count.
            if (map[tri[j]] == 0xFFFFFFFFu) map[tri[j]] = v++;
            if (piece) piece[k] = (u16)map[tri[j]];
            ++k;
        }
    }
    // The last piece is still open when the loop ends, hence the extra emit and the plus one in
    // the result.
    if (out_pieces) gltf_split_emit_piece(prim, map, piece, k, v, allocator, &out_pieces[pieces]);
    return pieces + 1;
}

// Gives the number of entries out_pieces must hold for gltf_split_primitive. Both functions use
// the same vertex limit to decide whether to walk at all.
u32 gltf_split_primitive_count(const GltfPrimitive* prim) {
    if (prim->vertex_count <= MESH_SPLIT_MAX_VERTICES) return 1;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32 n = split_walk(prim, nullptr, nullptr, &s.allocator);
    tctx_temp_end(&s.temp);
    return n;
}

u32 gltf_split_primitive(const GltfPrimitive* prim, GltfPrimitive* out_pieces, Allocator* allocator) {
    u32 corners = split_corner_count(prim);
    u32 listed = prim->index_count ? prim->index_count : prim->vertex_count;
    // A small primitive without indices is passed through with its vertices untouched, so nothing
    // is dropped and no warning is due.
    b32 walked = prim->index_count || prim->vertex_count > MESH_SPLIT_MAX_VERTICES;
    if (walked && listed != corners) QV_WARN("assets", MESH_MSG_PARTIAL_TRIANGLE, listed, listed - corners);
    if (prim->vertex_count <= MESH_SPLIT_MAX_VERTICES) {
        // A shallow copy: the vertex streams, and indices that are already 16-bit, remain shared
        // with the source, which must outlive the piece.
        out_pieces[0] = *prim;
        GltfPrimitive* p = &out_pieces[0];
        if (prim->index_count == 0) return 1;
        p->index_count = corners;
        if (prim->indices_32bit) {
            u16* narrow = codec_alloc<u16>(allocator, corners ? corners : 1, 0);
            for (u32 i = 0; i < corners; ++i) narrow[i] = (u16)((const u32*)prim->indices.data)[i];
            p->indices.data = narrow;
            p->indices_32bit = 0;
        }
        p->indices.byte_size = corners * 2;
        return 1;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32 n = split_walk(prim, out_pieces, allocator, &s.allocator);
    tctx_temp_end(&s.temp);
    return n;
}

static void split_stream(const GltfFloatArray* src, u32 comps, const u32* map, u32 source_vertices, u32 v,
                         Allocator* allocator, GltfFloatArray* out) {
    // The caller has zeroed out, so an absent stream stays null with a count of 0.
    if (!src->count || !src->data) return;
    out->data = codec_alloc<f32>(allocator, (u64)v * comps + 1, 1);
    out->count = v * comps;
    // A stream may cover fewer vertices than the primitive. With 6 floats at 3 components only
    // vertices 0 and 1 are copied, and the others keep the zeros from the allocation.
    u32 have = src->count / comps;
    for (u32 i = 0; i < source_vertices && i < have; ++i)
        if (map[i] != 0xFFFFFFFFu) memcpy(out->data + (u64)map[i] * comps, src->data + (u64)i * comps, comps * 4);
}

void gltf_split_emit_piece(const GltfPrimitive* prim, const u32* vertex_map, const u16* piece_indices,
                           u32 index_count, u32 vertex_count, Allocator* allocator, GltfPrimitive* out) {
    memset(out, 0, sizeof(*out));
    out->mode = prim->mode;
    out->material = prim->material;
    out->vertex_count = vertex_count;
    out->index_count = index_count;
    out->indices_32bit = 0;
    u32 n = prim->vertex_count;
    split_stream(&prim->positions, 3, vertex_map, n, vertex_count, allocator, &out->positions);
    split_stream(&prim->normals, 3, vertex_map, n, vertex_count, allocator, &out->normals);
    split_stream(&prim->tangents, 4, vertex_map, n, vertex_count, allocator, &out->tangents);
    split_stream(&prim->texcoords0, 2, vertex_map, n, vertex_count, allocator, &out->texcoords0);
    split_stream(&prim->texcoords1, 2, vertex_map, n, vertex_count, allocator, &out->texcoords1);
    split_stream(&prim->colors, 4, vertex_map, n, vertex_count, allocator, &out->colors);
    split_stream(&prim->weights, 4, vertex_map, n, vertex_count, allocator, &out->weights);
    // Joints are u16 rather than float, so they cannot go through split_stream; the 8 bytes copied
    // are one vertex's four joints.
    if (prim->joints.count && prim->joints.data) {
        out->joints.data = codec_alloc<u16>(allocator, (u64)vertex_count * 4 + 1, 1);
        out->joints.count = vertex_count * 4;
        u32 have = prim->joints.count / 4;
        for (u32 i = 0; i < n && i < have; ++i)
            if (vertex_map[i] != 0xFFFFFFFFu)
                memcpy(out->joints.data + (u64)vertex_map[i] * 4, prim->joints.data + (u64)i * 4, 8);
    }
    // The indices are copied because split_walk reuses its scratch buffer for the next piece.
    u16* idx = codec_alloc<u16>(allocator, index_count ? index_count : 1, 0);
    if (index_count) memcpy(idx, piece_indices, (u64)index_count * 2);
    out->indices.data = idx;
    out->indices.byte_size = index_count * 2;
}

// ---------------------------------------------------------------------------
// Vertex-cache order

static const f32 cache_score_table[17] = {0.0f,   1.0f,  1.0f,  1.0f,  0.453f, 0.561f, 0.490f, 0.459f, 0.179f,
                                          0.526f, 0.0f,  0.227f, 0.184f, 0.490f, 0.112f, 0.050f, 0.131f};
// Indexed by the number of triangles still waiting on a vertex, with 8 or more sharing the last
// entry. Vertices with few left score higher for the most part, which favours finishing them off.
static const f32 live_score_table[9] = {0.0f, 0.956f, 0.786f, 0.577f, 0.558f, 0.618f, 0.549f, 0.499f, 0.489f};

// Position -1 means not cached and selects entry 0, which adds nothing. A vertex at position 0
// with one triangle left scores 1.0 + 0.956 = 1.956; an uncached one with 12 left scores 0.489.
static f32 cache_vertex_score(i32 cache_position, u32 live) {
    return cache_score_table[cache_position + 1] + live_score_table[live < 8 ? live : 8];
}

// Greedy reordering in place: emit a triangle, move its vertices to the front of a simulated
// 16-entry cache, rescore what that touched, then take the best-scoring neighbour. Every index
// must be below vertex_count, since indices address the per-vertex arrays directly. Vertex numbers
// and the corner order within a triangle are kept.
void mesh_optimize_vertex_cache(u16* indices, u32 index_count, u32 vertex_count, Allocator* allocator) {
    u32 tris = index_count / 3;
    if (!tris || !vertex_count) return;
    u32* offsets = codec_alloc<u32>(allocator, vertex_count + 1, 1);
    u32* live = codec_alloc<u32>(allocator, vertex_count, 1);
    for (u32 i = 0; i < tris * 3; ++i) ++live[indices[i]];
    // A running sum gives each vertex its slice of adjacency: live counts 2, 1, 3 give offsets 0,
    // 2, 3, 6.
    for (u32 v = 0; v < vertex_count; ++v) offsets[v + 1] = offsets[v] + live[v];
    u32* adjacency = codec_alloc<u32>(allocator, (u64)tris * 3, 0);
    u32* fill = codec_alloc<u32>(allocator, vertex_count, 0);
    // fill is a moving write position per vertex, so offsets keeps the slice starts needed later.
    memcpy(fill, offsets, (u64)vertex_count * 4);
    for (u32 i = 0; i < tris * 3; ++i) adjacency[fill[indices[i]]++] = i / 3;

    f32* vscore = codec_alloc<f32>(allocator, vertex_count, 0);
    for (u32 v = 0; v < vertex_count; ++v) vscore[v] = cache_vertex_score(-1, live[v]);
    f32* tscore = codec_alloc<f32>(allocator, tris, 0);
    for (u32 t = 0; t < tris; ++t)
        tscore[t] = vscore[indices[t * 3]] + vscore[indices[t * 3 + 1]] + vscore[indices[t * 3 + 2]];
    u8* emitted = codec_alloc<u8>(allocator, tris, 1);
    u16* out = codec_alloc<u16>(allocator, (u64)tris * 3, 0);

    u32 cache[16];
    u32 cache_count = 0;
    u32 current = 0, cursor = 1, written = 0;
    for (;;) {
        const u16* tri = indices + current * 3;
        u32 a = tri[0], b = tri[1], c = tri[2];
        out[written * 3] = (u16)a;
        out[written * 3 + 1] = (u16)b;
        out[written * 3 + 2] = (u16)c;
        ++written;
        emitted[current] = 1;
        tscore[current] = 0;

        // Room for the 3 new vertices plus all 16 old ones, before the list is cut back to 16.
        u32 next_cache[19] = {a, b, c};
        u32 next_count = 3;
        for (u32 i = 0; i < cache_count; ++i)
            if (cache[i] != a && cache[i] != b && cache[i] != c) next_cache[next_count++] = cache[i];

        for (u32 j = 0; j < 3; ++j) {
            u32 v = tri[j];
            u32* list = adjacency + offsets[v];
            for (u32 i = 0; i < live[v]; ++i) {
                // The emitted triangle is swapped with the last live entry and the slice shrinks,
                // so later scans see only waiting triangles. One entry goes per corner, so a
                // triangle naming a vertex twice loses both of its entries.
                if (list[i] == current) {
                    list[i] = list[live[v] - 1];
                    --live[v];
                    break;
                }
            }
        }

        i32 best = -1;
        f32 best_score = 0.0f;
        for (u32 i = 0; i < next_count; ++i) {
            u32 v = next_cache[i];
            if (!live[v]) continue;
            // Entries past the first 16 have just been pushed out; they are rescored as uncached
            // so that their triangles lose the cache bonus.
            f32 s = cache_vertex_score(i < 16 ? (i32)i : -1, live[v]);
            // Only the change is added to each triangle's sum, which avoids recomputing its other
            // two vertices.
            f32 diff = s - vscore[v];
            vscore[v] = s;
            const u32* list = adjacency + offsets[v];
            for (u32 k = 0; k < live[v]; ++k) {
                u32 t = list[k];
                tscore[t] += diff;
                if (tscore[t] > best_score) {
                    best_score = tscore[t];
                    best = (i32)t;
                }
            }
        }
        cache_count = next_count < 16 ? next_count : 16;
        memcpy(cache, next_cache, cache_count * 4);

        // No best means that no cached vertex has a waiting triangle, as when a disconnected part
        // of the mesh is finished. The cursor then finds the next unemitted triangle; it only
        // moves forward, so these searches cost one pass in total.
        if (best >= 0) {
            current = (u32)best;
            continue;
        }
        while (cursor < tris && emitted[cursor]) ++cursor;
        if (cursor >= tris) break;
        current = cursor;
    }
    memcpy(indices, out, (u64)tris * 6);
}

// ---------------------------------------------------------------------------
// Vertex streams

u32 mesh_quantize_unorm(f32 x, u32 bits) {
    if (!(x > 0.0f)) x = 0.0f;  // NaN included
    if (x > 1.0f) x = 1.0f;
    f32 top = (f32)((1u << bits) - 1u);
    // Adding 0.5 rounds to nearest: x = 0.5 with 8 bits gives 0.5 * 255 + 0.5 = 128.
    return (u32)(x * top + 0.5f);
}

// Stores each vertex as its difference from a prediction built only from vertices earlier in the
// order, so that a decoder can form the same prediction. Values must already be in that order and
// lie within 0 to 2^bits - 1.
void mesh_predict_residuals(const i32* values, u32 count, u32 components, u32 bits, const u32* corners,
                            const u32* positions, const MeshCornerTable* table, i16* out) {
    i32 d = (i32)(1u << bits);
    // Residuals wrap modulo d into a signed range: with 8 bits that is -128 to 127, so 200 is
    // stored as -56. With 0 bits d is 1 and both limits must be 0; the usual d / 2 - 1 would give
    // -1 and wrap a zero residual.
    i32 low = -d / 2, high = bits == 0 ? d / 2 : d / 2 - 1;
    auto wrap = [&](i32 r) { return r < low ? r + d : r > high ? r - d : r; };
    b32 has_corners = table && table->index_count > 0;
    for (u32 a = 0; a < count; ++a) {
        const i32* cur = values + (u64)a * components;
        i16* res = out + (u64)a * components;
        if (a == 0) {
            for (u32 c = 0; c < components; ++c) res[c] = (i16)wrap(cur[c]);
            continue;
        }
        i32 k = has_corners ? table->opposite[corners[a]] : -1;
        if (k >= 0) {
            u32 pk = positions[table->indices[k]];
            u32 pn = positions[table->indices[geometry_corner_next((u32)k)]];
            u32 pp = positions[table->indices[geometry_corner_prev((u32)k)]];
            // The opposite triangle is usable only if all three of its vertices come before this
            // one.
            if (pk < a && pn < a && pp < a) {
                for (u32 c = 0; c < components; ++c) {
                    // Parallelogram prediction: the two shared-edge vertices minus the far one.
                    // With 200, 100 and 50 it predicts 250, so an actual 252 leaves 2. The result
                    // is clamped to the value range, since 200 + 180 - 100 = 280 would not fit 8
                    // bits.
                    i32 p = values[(u64)pn * components + c] + values[(u64)pp * components + c] -
                            values[(u64)pk * components + c];
                    p = p < 0 ? 0 : p > d - 1 ? d - 1 : p;
                    res[c] = (i16)wrap(cur[c] - p);
                }
                continue;
            }
        }
        // Falls back to the difference from the previous vertex. The i64 cast keeps the index
        // negative, where u32 arithmetic would wrap.
        for (u32 c = 0; c < components; ++c) res[c] = (i16)wrap(cur[c] - cur[(i64)c - components]);
    }
}

u32 mesh_encode_vertex_stream(const f32* values, u32 count, u32 components, f32 minimum, f32 range, u32 bits,
                              const u32* positions, const u32* corners, u32 position_count,
                              const MeshCornerTable* table, u8* out, Allocator* allocator) {
    u64 n = (u64)count * components;
    if (!n) return 0;
    i32* q = codec_alloc<i32>(allocator, n, 0);
    for (u32 v = 0; v < count; ++v) {
        // positions[v] is the vertex's place in the encoded order, so quantizing also reorders the
        // values for the predictor.
        u32 p = positions[v];
        for (u32 c = 0; c < components; ++c)
            q[(u64)p * components + c] = (i32)mesh_quantize_unorm((values[(u64)v * components + c] - minimum) / range, bits);
    }
    i16* res = codec_alloc<i16>(allocator, n, 0);
    mesh_predict_residuals(q, position_count < count ? position_count : count, components, bits, corners, positions,
                           table, res);
    return entropy16_encode(res, (u32)n, out, allocator);
}

// Splits each value into its low and high byte and encodes the two planes separately: 0x0123
// contributes 0x23 to the first and 0x01 to the second. The output is two 4-byte sizes, then the
// low plane, then the high plane.
u32 mesh_encode_u16_stream(const u16* values, u32 count, u32 components, u8* out, Allocator* allocator) {
    u64 n = (u64)count * components;
    i16* plane = codec_alloc<i16>(allocator, n + 1, 0);
    for (u64 i = 0; i < n; ++i) plane[i] = (i16)(values[i] & 0xFF);
    u32 low = entropy16_encode(plane, (u32)n, out + 8, allocator);
    for (u64 i = 0; i < n; ++i) plane[i] = (i16)(values[i] >> 8);
    u32 high = entropy16_encode(plane, (u32)n, out + 8 + low, allocator);
    // The sizes go in last because they are known only after encoding; the planes already start at
    // byte 8 to leave room.
    memcpy(out, &low, 4);
    memcpy(out + 4, &high, 4);
    return 8 + low + high;
}

// An upper limit for sizing the output, summed stream by stream because each is encoded on its
// own. entropy16_bound takes a number of values, not vertices: 100 vertices with 3 components
// count as 300.
u32 mesh_vertex_buffer_bound(u32 count, b32 skinned) {
    u32 bound = entropy16_bound(3 * count) * 2 + entropy16_bound(4 * count) * 2 + entropy16_bound(2 * count) * 2 + 28;
    if (skinned) bound += entropy16_bound(4 * count) * 3 + 16;
    return bound;
}

