#include "qv/src/lib/mesh_blob.h"

#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qv/src/lib/memory.h"

template <typename T>
static T* topo_alloc(Allocator* a, u64 count, b32 zero) {
    return (T*)a->alloc(a->user, count * sizeof(T), 16, zero);
}

// ---------------------------------------------------------------------------
// Index stream

static const u8 index_table_tail[16] = {0x00, 0x76, 0x87, 0x56, 0x67, 0x78, 0xA9, 0x86,
                                        0x65, 0x89, 0x68, 0x98, 0x01, 0x69, 0x00, 0x00};

struct IndexCodecState {
    u32 edge_first[16];
    u32 edge_second[16];
    u32 edge_pos;
    u32 vertex[16];
    u32 vertex_pos;
    u32 next;
    u32 last;
};

static void codec_state_init(IndexCodecState* s) {
    memset(s, 0, sizeof(*s));
    memset(s->edge_first, 0xFF, sizeof(s->edge_first));
    memset(s->edge_second, 0xFF, sizeof(s->edge_second));
    memset(s->vertex, 0xFF, sizeof(s->vertex));
}

static void push_edge(IndexCodecState* s, u32 a, u32 b) {
    s->edge_first[s->edge_pos] = a;
    s->edge_second[s->edge_pos] = b;
    s->edge_pos = (s->edge_pos + 1) & 15;
}

static void push_vertex(IndexCodecState* s, u32 v) {
    s->vertex[s->vertex_pos] = v;
    s->vertex_pos = (s->vertex_pos + 1) & 15;
}

static i32 find_edge(const IndexCodecState* s, u32 t0, u32 t1, u32 t2) {
    for (u32 i = 0; i < 16; ++i) {
        u32 k = (s->edge_pos - 1 - i) & 15;
        u32 f = s->edge_first[k], g = s->edge_second[k];
        if (f == t0 && g == t1) return (i32)(4 * i);
        if (f == t1 && g == t2) return (i32)(4 * i + 1);
        if (f == t2 && g == t0) return (i32)(4 * i + 2);
    }
    return -1;
}

static i32 find_vertex(const IndexCodecState* s, u32 v) {
    for (u32 i = 0; i < 16; ++i)
        if (s->vertex[(s->vertex_pos - 1 - i) & 15] == v) return (i32)i;
    return -1;
}

static u8* write_varint(u8* p, u32 v) {
    do {
        u8 byte = (u8)(v & 127);
        v >>= 7;
        *p++ = (u8)(byte | (v ? 128 : 0));
    } while (v);
    return p;
}

static u8* write_index(u8* p, IndexCodecState* s, u32 index) {
    u32 d = index - s->last;
    u32 z = (d << 1) ^ (u32)((i32)d >> 31);
    s->last = index;
    return write_varint(p, z);
}

u32 mesh_index_buffer_bound(u32 index_count) { return (index_count / 3) * 17 + 17; }

u32 mesh_encode_index_buffer(const u16* indices, u32 index_count, u8* out, Allocator* allocator) {
    (void)allocator;
    u32 tris = index_count / 3;
    IndexCodecState s;
    codec_state_init(&s);
    out[0] = MESH_INDEX_STREAM_HEADER;
    u8* code = out + 1;
    u8* data = out + 1 + tris;
    for (u32 t = 0; t < tris; ++t) {
        u32 t0 = indices[t * 3], t1 = indices[t * 3 + 1], t2 = indices[t * 3 + 2];
        i32 e = find_edge(&s, t0, t1, t2);
        if (e >= 0 && e / 4 < 15) {
            u32 r = (u32)e % 4;
            u32 a = r == 0 ? t0 : r == 1 ? t1 : t2;
            u32 b = r == 0 ? t1 : r == 1 ? t2 : t0;
            u32 c = r == 0 ? t2 : r == 1 ? t0 : t1;
            u32 fe = (u32)e / 4;
            i32 fc = find_vertex(&s, c);
            u32 fec;
            if (fc >= 1 && fc <= 12) {
                fec = (u32)fc;
            } else if (c == s.next) {
                fec = 0;
                ++s.next;
            } else {
                fec = 15;
                if (c + 1 == s.last) {
                    fec = 13;
                    s.last = c;
                } else if (c == s.last + 1) {
                    fec = 14;
                    s.last = c;
                }
            }
            *code++ = (u8)((fe << 4) | fec);
            if (fec == 15) data = write_index(data, &s, c);
            if (fec == 0 || fec >= 13) push_vertex(&s, c);
            push_edge(&s, c, b);
            push_edge(&s, a, c);
            continue;
        }
        u32 r = t1 == s.next ? 1 : t2 == s.next ? 2 : 0;
        u32 a = r == 0 ? t0 : r == 1 ? t1 : t2;
        u32 b = r == 0 ? t1 : r == 1 ? t2 : t0;
        u32 c = r == 0 ? t2 : r == 1 ? t0 : t1;
        b32 reset = 0;
        if (a == 0 && b == 1 && c == 2 && s.next > 0) {
            reset = 1;
            s.next = 0;
            memset(s.vertex, 0xFF, sizeof(s.vertex));
        }
        i32 fb = find_vertex(&s, b);
        i32 fc = find_vertex(&s, c);
        u32 fea, feb, fec;
        if (a == s.next) {
            fea = 0;
            ++s.next;
        } else {
            fea = 15;
        }
        if (fb >= 0 && fb <= 13) {
            feb = (u32)fb + 1;
        } else if (b == s.next) {
            feb = 0;
            ++s.next;
        } else {
            feb = 15;
        }
        if (fc >= 0 && fc <= 13) {
            fec = (u32)fc + 1;
        } else if (c == s.next) {
            fec = 0;
            ++s.next;
        } else {
            fec = 15;
        }
        u8 aux = (u8)((feb << 4) | fec);
        i32 k = -1;
        if (fea == 0 && !reset)
            for (u32 i = 0; i < 14; ++i)
                if (index_table_tail[i] == aux) {
                    k = (i32)i;
                    break;
                }
        if (k >= 0) {
            *code++ = (u8)(0xF0 | (u32)k);
        } else {
            *code++ = fea == 0 ? 0xFE : 0xFF;
            *data++ = aux;
        }
        if (fea == 15) data = write_index(data, &s, a);
        if (feb == 15) data = write_index(data, &s, b);
        if (fec == 15) data = write_index(data, &s, c);
        push_vertex(&s, a);
        if (feb == 0 || feb == 15) push_vertex(&s, b);
        if (fec == 0 || fec == 15) push_vertex(&s, c);
        push_edge(&s, b, a);
        push_edge(&s, c, b);
        push_edge(&s, a, c);
    }
    memcpy(data, index_table_tail, 16);
    return (u32)(data + 16 - out);
}

// Reads stay below end; running out marks the stream bad and reads 0.
struct IndexReader {
    const u8* p;
    const u8* end;
    b32 bad;

    u8 byte() {
        if (p >= end) {
            bad = 1;
            return 0;
        }
        return *p++;
    }
    // LEB128, at most five bytes.
    u32 varint() {
        u32 v = 0;
        for (u32 shift = 0; shift < 35; shift += 7) {
            const u8 b = byte();
            v |= (u32)(b & 127) << shift;
            if (!(b & 128)) break;
        }
        return v;
    }
    // last plus the zigzag difference that follows; last becomes the result.
    u32 delta(u32* last) {
        const u32 z = varint();
        *last += (z >> 1) ^ (0u - (z & 1u));
        return *last;
    }
};

// Decodes the tris triangles of the stream, handing each to emit(a, b, c) in order; 0 when the
// stream is too short for its code bytes and table or its data runs out (emit has then seen the
// triangles before the one that ran out).
template <typename Emit>
[[gnu::always_inline]] static inline b32 decode_index_stream(const u8* stream, u32 length, u32 tris, Emit&& emit) {
    if (!stream || length < 17 || length - 17 < tris) return 0;
    const u8* table = stream + length - 16;
    const u8* code = stream + 1;
    IndexReader data = {stream + 1 + tris, table, 0};
    // The FIFOs in memory, their positions and counters in registers; an edge is one word (first
    // vertex low, second high), so a push is one store and a read one load.
    u64 edge[16];
    u32 vertex[16];
    memset(edge, 0xFF, sizeof(edge));
    memset(vertex, 0xFF, sizeof(vertex));
    u32 edge_pos = 0, vertex_pos = 0, next = 0, last = 0;
    auto push_v = [&](u32 v) {
        vertex[vertex_pos] = v;
        vertex_pos = (vertex_pos + 1) & 15;
    };
    auto push_e = [&](u32 x, u32 y) {
        edge[edge_pos] = (u64)x | (u64)y << 32;
        edge_pos = (edge_pos + 1) & 15;
    };
    for (const u8* code_end = code + tris; code != code_end; ++code) {
        const u32 op = *code;
        u32 a, b, c;
        if (op < 0xF0) {
            const u64 ab = edge[(edge_pos - 1 - (op >> 4)) & 15];
            a = (u32)ab;
            b = (u32)(ab >> 32);
            const u32 fec = op & 15;
            if (fec == 0) {
                c = next++;
                push_v(c);
            } else if (fec <= 12) {
                c = vertex[(vertex_pos - 1 - fec) & 15];
            } else {
                if (fec == 13) {
                    c = --last;
                } else if (fec == 14) {
                    c = ++last;
                } else {
                    c = data.delta(&last);
                    if (data.bad) return 0;
                }
                push_v(c);
            }
            push_e(c, b);
            push_e(a, c);
        } else {
            const u32 aux = op < 0xFE ? table[op & 15] : data.byte();
            const u32 feb = aux >> 4, fec = aux & 15;
            if (op >= 0xFE && aux == 0) next = 0;
            // Vertex entries are read before this triangle's pushes.
            const u32 vb = feb >= 1 && feb <= 14 ? vertex[(vertex_pos - feb) & 15] : 0;
            const u32 vc = fec >= 1 && fec <= 14 ? vertex[(vertex_pos - fec) & 15] : 0;
            a = op == 0xFF ? 0 : next++;
            b = feb == 0 ? next++ : vb;
            c = fec == 0 ? next++ : vc;
            if (op == 0xFF) a = data.delta(&last);
            if (feb == 15) b = data.delta(&last);
            if (fec == 15) c = data.delta(&last);
            if (data.bad) return 0;
            push_v(a);
            if (feb == 0 || feb == 15) push_v(b);
            if (fec == 0 || fec == 15) push_v(c);
            push_e(b, a);
            push_e(c, b);
            push_e(a, c);
        }
        emit(a & 0xFFFF, b & 0xFFFF, c & 0xFFFF);
    }
    return 1;
}

b32 mesh_decode_index_buffer(const u8* stream, u32 length, u32 index_count, u16* out) {
    const u32 tris = index_count / 3;
    u16* at = out;
    const b32 ok = decode_index_stream(stream, length, tris, [&at](u32 a, u32 b, u32 c) {
        at[0] = (u16)a;
        at[1] = (u16)b;
        at[2] = (u16)c;
        at += 3;
    });
    if (!ok && tris) memset(out, 0, (u64)tris * 6);  // out may be null when there is nothing to clear
    return ok;
}

// ---------------------------------------------------------------------------
// Connectivity

u32 geometry_max_index(const u16* indices, u32 count) {
    u32 largest = 0, c = 0;
#if defined(__SSE2__)
    // Eight at a time: flipping the top bit orders u16 as the signed maximum does.
    if (count >= 8) {
        const __m128i flip = _mm_set1_epi16((i16)0x8000);
        __m128i m = _mm_set1_epi16((i16)0x8000);
        for (; c + 8 <= count; c += 8)
            m = _mm_max_epi16(m, _mm_xor_si128(_mm_loadu_si128((const __m128i*)(const void*)(indices + c)), flip));
        m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0x4E));
        m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0xB1));
        m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
        largest = (u32)(u16)(_mm_extract_epi16(m, 0) ^ 0x8000);
    }
#endif
    for (; c < count; ++c) largest = indices[c] > largest ? indices[c] : largest;
    return largest;
}

// Pairing corners across edges. Each vertex has a bucket of the half-edges leaving it that found
// no partner when they came, in the order they came (the far vertex as key, the corner facing the
// half-edge). The corner facing from -> to pairs with the first unmatched to -> from of to's
// bucket; else it is filed into from's bucket. Matching takes an entry out of its bucket's run, and
// from then on nothing filed into that bucket is ever found (the format's rule: the run ends at the
// emptied slot): the entry stays in place under the bucket's own vertex as key, which no half-edge
// searching that bucket has (degenerate triangles are skipped), and the bucket is sealed, so later
// entries are not filed at all.
//
// A bucket keeps its first four entries in place, a free slot keyed by the vertex itself so that a
// search reads the four keys without a count; a vertex that files more spills the rest into a
// shared list, linked in order, that its searches walk after the four.
#define MESH_BUCKET_INLINE 4u
#define MESH_BUCKET_COUNT 7u      // entries in place (0-4)
#define MESH_BUCKET_SPILLED 8u    // more in the spill list
#define MESH_BUCKET_SEALED 128u   // matched once: files nothing more

// The spill list: key, corner and next entry (+1; 0 ends) per entry, first and last per vertex;
// allocated when a vertex first needs it.
struct BucketSpill {
    u16* key;
    u32* corner;
    u32* next;
    u32* first;
    u32* last;
    u32 count;
    u32 capacity;  // entries it may need: every corner's at most
    u32 vertex_count;
    Allocator* allocator;
};

// A vertex's bucket: its first four entries in place, and its MESH_BUCKET_* state; free and
// matched slots hold the vertex itself as key. 32 bytes, two to a cache line.
struct EdgeBucket {
    u16 key[MESH_BUCKET_INLINE];
    u32 corner[MESH_BUCKET_INLINE];
    u32 state;
    u32 unused;
};

// The arrays of one pairing, copied into the loop that uses them so that they stay in registers.
struct CornerPairing {
    EdgeBucket* bucket;
    i32* opposite;
    i32* vertex_corner;
    BucketSpill* spill;
};

static CornerPairing pairing_begin(MeshCornerTable* table, BucketSpill* spill, u32 index_count, u32 vertex_count,
                                   Allocator* allocator) {
    memset(spill, 0, sizeof(*spill));
    spill->capacity = index_count;
    spill->vertex_count = vertex_count;
    spill->allocator = allocator;
    table->index_count = index_count;
    table->vertex_count = vertex_count;
    // One entry more on each side, -1, for the fan swing's reads (see vertex_fan_closed).
    table->opposite = topo_alloc<i32>(allocator, (u64)index_count + 3, 0) + 1;
    table->opposite[-1] = table->opposite[index_count + 1] = -1;
    table->vertex_corner = topo_alloc<i32>(allocator, vertex_count + 1, 0);
    memset(table->vertex_corner, 0xFF, ((u64)vertex_count + 1) * 4);
    CornerPairing p;
    p.opposite = table->opposite;
    p.spill = spill;
    p.vertex_corner = table->vertex_corner;
    return p;
}

// The buckets and the spill list, needed by the pairing only.
static void pairing_buckets(CornerPairing* p, u32 vertex_count, Allocator* allocator) {
    p->bucket = topo_alloc<EdgeBucket>(allocator, (u64)vertex_count + 1, 0);
    EdgeBucket* bucket = p->bucket;
    for (u32 v = 0; v < vertex_count; ++v) {
        const u64 own = (u64)v * 0x0001000100010001ull;
        memcpy(bucket[v].key, &own, 8);
        bucket[v].state = 0;
    }
}

// The slot (0-3) of the first key of the four equal to want, else -1. One key at a time: a
// four-key load would wait on the two-byte store that filed the last key.
static inline i32 bucket_find(const u16* keys, u32 want) {
#pragma GCC unroll 4
    for (u32 i = 0; i < MESH_BUCKET_INLINE; ++i)
        if (keys[i] == want) return (i32)i;
    return -1;
}

// The first unmatched spilled entry of to's bucket with key from: its corner, taken out; else -1.
[[gnu::noinline]] static i32 spill_take(BucketSpill* s, u32 from, u32 to) {
    for (u32 at = s->first[to]; at; at = s->next[at - 1]) {
        if (s->key[at - 1] != from) continue;
        s->key[at - 1] = (u16)to;
        return (i32)s->corner[at - 1];
    }
    return -1;
}

[[gnu::noinline]] static void spill_file(BucketSpill* s, u32 corner, u32 from, u32 to) {
    if (!s->key) {
        s->key = topo_alloc<u16>(s->allocator, s->capacity, 0);
        s->corner = topo_alloc<u32>(s->allocator, s->capacity, 0);
        s->next = topo_alloc<u32>(s->allocator, s->capacity, 0);
        s->first = topo_alloc<u32>(s->allocator, s->vertex_count, 1);
        s->last = topo_alloc<u32>(s->allocator, s->vertex_count, 1);
    }
    QV_ASSERT(s->count < s->capacity);
    const u32 at = s->count++;
    s->key[at] = (u16)to;
    s->corner[at] = corner;
    s->next[at] = 0;
    if (s->last[from])
        s->next[s->last[from] - 1] = at + 1;
    else
        s->first[from] = at + 1;
    s->last[from] = at + 1;
}

// The corner facing half-edge from -> to (from != to). With Spill false, neither bucket may reach
// the spill list: to's has spilled nothing and from's has a free slot in place or is sealed.
template <bool Spill>
[[gnu::always_inline]] static inline void pairing_half_edge(const CornerPairing& p, u32 corner, u32 from, u32 to) {
    EdgeBucket& into = p.bucket[to];
    const i32 slot = bucket_find(into.key, from);
    i32 other = -1;
    if (slot >= 0) {
        other = (i32)into.corner[slot];
        into.key[slot] = (u16)to;
    } else if (Spill && (into.state & MESH_BUCKET_SPILLED)) {
        other = spill_take(p.spill, from, to);
    }
    p.opposite[corner] = other;
    if (other >= 0) {
        p.opposite[other] = (i32)corner;
        into.state |= MESH_BUCKET_SEALED;
        return;
    }
    EdgeBucket& own = p.bucket[from];
    const u32 st = own.state;
    if (st & MESH_BUCKET_SEALED) return;
    const u32 filed = st & MESH_BUCKET_COUNT;
    if (!Spill || filed < MESH_BUCKET_INLINE) {
        own.key[filed] = (u16)to;
        own.corner[filed] = corner;
        own.state = st + 1;
        return;
    }
    own.state = st | MESH_BUCKET_SPILLED;
    spill_file(p.spill, corner, from, to);
}

// Triangle t of vertices (a, b, c), all below the vertex count: each corner faces the edge of the
// other two. A degenerate triangle pairs nothing.
template <bool Spill>
[[gnu::always_inline]] static inline void pairing_triangle(const CornerPairing& p, u32 t, u32 a, u32 b, u32 c) {
    p.vertex_corner[a] = (i32)(3 * t);
    p.vertex_corner[b] = (i32)(3 * t + 1);
    p.vertex_corner[c] = (i32)(3 * t + 2);
    if (a == b || b == c || a == c) {
        p.opposite[3 * t] = p.opposite[3 * t + 1] = p.opposite[3 * t + 2] = -1;
        return;
    }
    pairing_half_edge<Spill>(p, 3 * t, b, c);
    pairing_half_edge<Spill>(p, 3 * t + 1, c, a);
    pairing_half_edge<Spill>(p, 3 * t + 2, a, b);
}

[[gnu::noinline]] static void pairing_triangle_spilling(const CornerPairing& p, u32 t, u32 a, u32 b, u32 c) {
    pairing_triangle<true>(p, t, a, b, c);
}

// The triangles from t on while none of their buckets can reach the spill list (a bucket that has
// spilled, or has its four places filed: MESH_BUCKET_COUNT reads 4); returns the first triangle
// that can, or tris. The loop calls nothing, so its state stays in registers.
[[gnu::always_inline]] static inline u32 pairing_run_in_place(const CornerPairing& p, const u16* indices, u32 t,
                                                              u32 tris) {
    const u32 reach = MESH_BUCKET_SPILLED | MESH_BUCKET_INLINE;
    static_assert((MESH_BUCKET_INLINE & (MESH_BUCKET_INLINE - 1)) == 0 && MESH_BUCKET_COUNT < 2 * MESH_BUCKET_INLINE,
                  "a bucket's count reads MESH_BUCKET_INLINE only when its places are all filed");
    EdgeBucket* bucket = p.bucket;
    for (u32 c0 = 3 * t, end = 3 * tris; c0 < end; c0 += 3) {
        const u32 a = indices[c0], b = indices[c0 + 1], c = indices[c0 + 2];
        if ((bucket[a].state | bucket[b].state | bucket[c].state) & reach) return c0 / 3;
        pairing_triangle<false>(p, c0 / 3, a, b, c);
    }
    return tris;
}

// Pairs the whole triangles of indices, then the indices past them: their vertices' corners, no
// opposites. Every index is below the vertex count.
static void pairing_run(const CornerPairing p, const u16* indices, u32 index_count) {
    const u32 tris = index_count / 3;
    for (u32 t = pairing_run_in_place(p, indices, 0, tris); t < tris; t = pairing_run_in_place(p, indices, t + 1, tris))
        pairing_triangle_spilling(p, t, indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]);
    for (u32 c = tris * 3; c < index_count; ++c) {
        p.vertex_corner[indices[c]] = (i32)c;
        p.opposite[c] = -1;
    }
    p.opposite[index_count] = -1;
}

// The table's arrays from allocator, then the pairing. The buckets and the spill list are let go
// when the allocator is an arena's, so that what is allocated next reuses their memory while it is
// still in the cache.
static void pairing_build(MeshCornerTable* table, const u16* indices, u32 index_count, u32 vertex_count,
                          Allocator* allocator) {
    BucketSpill spill;
    CornerPairing p = pairing_begin(table, &spill, index_count, vertex_count, allocator);
    Arena* arena = allocator_get_arena(allocator);
    TempScope scope;
    if (arena) arena_temp_begin(&scope, arena);
    pairing_buckets(&p, vertex_count, allocator);
    pairing_run(p, indices, index_count);
    if (arena) arena_temp_end(&scope);
}

b32 mesh_corner_table_build(MeshCornerTable* table, const u16* indices, u32 index_count, u32 vertex_count,
                            Allocator* allocator) {
    memset(table, 0, sizeof(*table));
    if (geometry_max_index(indices, index_count) >= vertex_count && index_count) return 0;
    table->indices = indices;
    pairing_build(table, indices, index_count, vertex_count, allocator);
    return 1;
}

MeshConnectivityResult mesh_decode_connectivity(const u8* stream, u32 length, u32 index_count, u32 vertex_count,
                                                u16* indices, MeshCornerTable* table, Allocator* allocator) {
    // The indices first, then the pairing over them: two loops each keep their state in registers,
    // where one loop doing both would spill the codec's positions and counters.
    memset(table, 0, sizeof(*table));
    if (!mesh_decode_index_buffer(stream, length, index_count, indices)) return MESH_CONNECTIVITY_CUT;
    if (index_count && geometry_max_index(indices, index_count) >= vertex_count) return MESH_CONNECTIVITY_RANGE;
    table->indices = indices;
    pairing_build(table, indices, index_count, vertex_count, allocator);
    return MESH_CONNECTIVITY_OK;
}

// Whether the fan of corners around vertex v closes: swinging from its last corner across the edge
// after each corner comes back to it before meeting an edge without an opposite (a swing that
// cycles without returning counts as open).
//
// The swing steps from o = opposite[next(g)] to g = next(o), then reads opposite[next(g)]: that is
// opposite[prev(o)], and g is back at f when o is prev(f). prev(o) is o + 2 or o - 1, so both
// entries are read while o % 3 is found and the step's chain is one load and a select (the table
// has a readable entry before corner 0 and after the last one).
static inline b32 vertex_fan_closed(const MeshCornerTable* table, u32 v) {
    const i32* opp = table->opposite;
    const u32 f = (u32)table->vertex_corner[v];
    const i32 back = (i32)geometry_corner_prev(f);
    i32 o = opp[geometry_corner_next(f)];
    const u32 ic = table->index_count;
    for (u32 steps = 0; steps <= ic; ++steps) {
        if (o < 0) return 0;
        if (o == back) return 1;
        const i32 up = opp[o + 2], down = opp[o - 1];
        o = (u32)o % 3 == 0 ? up : down;
    }
    return 0;
}

// The corners after and before corner c in its triangle. c * (1/3 mod 2^32) is c / 3 for c % 3 == 0,
// lies above 0xAAAAAAAA for c % 3 == 1 and between the two for c % 3 == 2, so one product tells
// the position.
// The first corner at or after first whose flag is clear; visited has 16 clear bytes after the
// last triangle's flags, so the scan stops there at the latest.
static inline u32 next_unvisited(const u8* visited, u32 first) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (;; first += 16) {
        const __m128i f = _mm_loadu_si128((const __m128i*)(const void*)(visited + first));
        const u32 m = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(f, zero));
        if (m) return first + (u32)__builtin_ctz(m);
    }
#else
    while (visited[first]) ++first;
    return first;
#endif
}

// The traversal, handing each point's number, vertex and corner to emit(i, v, c) as it assigns it,
// after point_of_vertex has it.
template <typename Emit>
static u32 traversal_order(const MeshCornerTable* table, u32 vertex_count, u32* pos, u32* corner_of,
                           Allocator* allocator, Emit&& emit) {
    const u16* idx = table->indices;
    const i32* opp = table->opposite;
    const u32 ic = table->index_count, tris = ic / 3, none = 0xFFFFFFFFu;
    memset(pos, 0xFF, (u64)vertex_count * 4);
    // The walk's own arrays are let go at its end when the allocator is an arena's (see
    // pairing_build).
    Arena* arena = allocator_get_arena(allocator);
    TempScope scope;
    if (arena) arena_temp_begin(&scope, arena);
    // One flag per corner, all three set when a triangle is visited, so that a corner reached
    // across an edge is looked up without finding its triangle, and the first clear flag after a
    // triangle's is the next unvisited triangle's first corner.
    const u32 corners = 3 * tris;
    u8* visited = topo_alloc<u8>(allocator, (u64)corners + 16, 1);
    const u32 stack_cap = tris + vertex_count + 1;
    u32* stack = topo_alloc<u32>(allocator, stack_cap, 0);
    u32 top = 0, i = 0;
    // Point i goes to vertex v from corner c. Its predictor is known now: the points of the triangle
    // across c that already have one are all below i, and those that have none yet get theirs later,
    // above i. Point 0 has none.
    auto assign = [&](u32 v, u32 c) {
        pos[v] = i;
        corner_of[i] = c;
        emit(i, v, c);
        ++i;
    };
    auto blocked = [&](i32 c) { return c < 0 || visited[(u32)c]; };
    for (u32 first = next_unvisited(visited, 0); first < corners; first = next_unvisited(visited, first + 3)) {
        const u32 A = idx[first], B = idx[first + 1], C = idx[first + 2];
        if (A == B || B == C || A == C) {
            visited[first] = visited[first + 1] = visited[first + 2] = 1;
            continue;
        }
        if (pos[B] == none) assign(B, first + 1);
        if (pos[C] == none) assign(C, first + 2);
        stack[top++] = first;
        while (top) {
            u32 e = stack[top - 1];
            if (visited[e]) {
                --top;
                continue;
            }
            for (;;) {
                u32 next, prev;
                geometry_corner_neighbours(e, &next, &prev);
                visited[e] = visited[next] = visited[prev] = 1;
                const u32 v = idx[e];
                const i32 right = opp[next];
                const i32 left = opp[prev];
                if (pos[v] == none) {
                    assign(v, e);
                    // Inside a closed fan the walk goes on across the edge after e, visited or not.
                    if (right >= 0 && vertex_fan_closed(table, v)) {
                        e = (u32)right;
                        continue;
                    }
                }
                const b32 rb = blocked(right), lb = blocked(left);
                if (!rb && !lb) {
                    stack[top - 1] = (u32)left;
                    QV_ASSERT(top < stack_cap);
                    stack[top++] = (u32)right;
                    break;
                }
                if (!rb) {
                    e = (u32)right;
                    continue;
                }
                if (!lb) {
                    e = (u32)left;
                    continue;
                }
                --top;
                break;
            }
        }
    }
    for (u32 v = 0; v < vertex_count; ++v)
        if (pos[v] == none) assign(v, 0);
    if (arena) arena_temp_end(&scope);
    return i;
}

u32 mesh_traversal_order(const MeshCornerTable* table, u32 vertex_count, u32* pos, u32* corner_of,
                         Allocator* allocator, u32* predictors) {
    if (!predictors) return traversal_order(table, vertex_count, pos, corner_of, allocator, [](u32, u32, u32) {});
    return traversal_order(table, vertex_count, pos, corner_of, allocator, [&](u32 i, u32, u32 c) {
        u32* p = predictors + 3ull * i;
        if (i)
            mesh_point_predictor(table, pos, c, i, p);
        else
            p[0] = MESH_PREDICT_PREVIOUS, p[1] = p[2] = 0;
    });
}

u32 mesh_traversal_order_packed(const MeshCornerTable* table, u32 vertex_count, u32* pos, u32* corner_of,
                                Allocator* allocator, u16* predictors) {
    // The walk records each point's vertex; the predictors follow in a pass of their own, whose
    // points do not wait on each other. The final point numbers give the same predictors as those
    // at each point's assignment: a vertex below point j then is below it now, and one without a
    // point then has one above j now.
    const u32 n = traversal_order(table, vertex_count, pos, corner_of, allocator,
                                  [&](u32 i, u32 v, u32) { predictors[4ull * i + 3] = (u16)v; });
    // The rule of mesh_point_predictor with the table's fields in registers and point 0 out of the
    // loop; a point without a triangle across predicts from the point before it (i - 1, three times).
    const u16* idx = table->indices;
    const i32* opp = table->opposite;
    const u32 ic = table->index_count;
    if (n) predictors[0] = predictors[1] = predictors[2] = 0;
    for (u32 i = 1; i < n; ++i) {
        u32 p[3] = {i - 1, i - 1, i - 1};
        mesh_predictor_across(idx, opp, ic, pos, corner_of[i], i, p);
        u16* out = predictors + 4ull * i;
        out[0] = (u16)p[0];
        out[1] = (u16)p[1];
        out[2] = (u16)p[2];
    }
    return n;
}

MeshStreamSlots mesh_stream_slots(b32 has_uv1, b32 has_colors) {
    u32 uv1 = has_uv1 ? 1 : 0, col = has_colors ? 1 : 0;
    MeshStreamSlots s;
    s.uv1 = 4;
    s.colors = 4 + uv1;
    s.joints = 4 + uv1 + col;
    s.weights = 5 + uv1 + col;
    return s;
}
