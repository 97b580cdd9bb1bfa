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
};

static u8 read_byte(IndexReader* r) {
    if (r->p >= r->end) {
        r->bad = 1;
        return 0;
    }
    return *r->p++;
}

static u32 read_varint(IndexReader* r) {
    u32 v = 0;
    for (u32 shift = 0; shift < 35; shift += 7) {
        u8 byte = read_byte(r);
        v |= (u32)(byte & 127) << shift;
        if (!(byte & 128)) break;
    }
    return v;
}

static u32 read_index(IndexReader* r, IndexCodecState* s) {
    u32 z = read_varint(r);
    u32 d = (z >> 1) ^ (0u - (z & 1u));
    s->last += d;
    return s->last;
}

b32 mesh_decode_index_buffer(const u8* stream, u32 length, u32 index_count, u16* out) {
    u32 tris = index_count / 3;
    if (!stream || length < 17 || length - 17 < tris) {
        if (tris) memset(out, 0, (u64)tris * 6);  // out may be null when there is nothing to clear
        return 0;
    }
    const u8* table = stream + length - 16;
    const u8* code = stream + 1;
    IndexReader data = {stream + 1 + tris, table, 0};
    IndexCodecState s;
    codec_state_init(&s);
    for (u32 t = 0; t < tris; ++t) {
        u32 op = *code++;
        u32 a, b, c;
        if (op < 0xF0) {
            u32 k = (s.edge_pos - 1 - (op >> 4)) & 15;
            a = s.edge_first[k];
            b = s.edge_second[k];
            u32 fec = op & 15;
            if (fec == 0) {
                c = s.next++;
            } else if (fec <= 12) {
                c = s.vertex[(s.vertex_pos - 1 - fec) & 15];
            } else if (fec == 13) {
                c = --s.last;
            } else if (fec == 14) {
                c = ++s.last;
            } else {
                c = read_index(&data, &s);
            }
            if (fec == 0 || fec >= 13) push_vertex(&s, c);
            push_edge(&s, c, b);
            push_edge(&s, a, c);
        } else {
            u32 aux = op < 0xFE ? table[op & 15] : read_byte(&data);
            u32 feb = aux >> 4, fec = aux & 15;
            if (op >= 0xFE && aux == 0) s.next = 0;
            // Vertex entries are read before this triangle's pushes.
            u32 vb = feb >= 1 && feb <= 14 ? s.vertex[(s.vertex_pos - feb) & 15] : 0;
            u32 vc = fec >= 1 && fec <= 14 ? s.vertex[(s.vertex_pos - fec) & 15] : 0;
            a = op == 0xFF ? 0 : s.next++;
            b = feb == 0 ? s.next++ : vb;
            c = fec == 0 ? s.next++ : vc;
            if (op == 0xFF) a = read_index(&data, &s);
            if (feb == 15) b = read_index(&data, &s);
            if (fec == 15) c = read_index(&data, &s);
            push_vertex(&s, a);
            if (feb == 0 || feb == 15) push_vertex(&s, b);
            if (fec == 0 || fec == 15) push_vertex(&s, c);
            push_edge(&s, b, a);
            push_edge(&s, c, b);
            push_edge(&s, a, c);
        }
        if (data.bad) {
            memset(out, 0, (u64)tris * 6);
            return 0;
        }
        out[t * 3] = (u16)a;
        out[t * 3 + 1] = (u16)b;
        out[t * 3 + 2] = (u16)c;
    }
    return 1;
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

b32 mesh_corner_table_build(MeshCornerTable* table, const u16* indices, u32 index_count, u32 vertex_count,
                            Allocator* allocator) {
    memset(table, 0, sizeof(*table));
    if (geometry_max_index(indices, index_count) >= vertex_count && index_count) return 0;
    table->indices = indices;
    table->index_count = index_count;
    table->vertex_count = vertex_count;
    table->opposite = topo_alloc<i32>(allocator, index_count + 1, 0);
    table->vertex_corner = topo_alloc<i32>(allocator, vertex_count + 1, 0);
    memset(table->opposite, 0xFF, ((u64)index_count + 1) * 4);
    memset(table->vertex_corner, 0xFF, ((u64)vertex_count + 1) * 4);
    // Per vertex its bucket's first slot and its insertion cursor, side by side.
    struct Bucket {
        u32 start;
        u32 cursor;
    };
    Bucket* bucket = topo_alloc<Bucket>(allocator, vertex_count + 1, 1);
    i32* vertex_corner = table->vertex_corner;
    for (u32 c = 0; c < index_count; ++c) {
        const u32 v = indices[c];
        vertex_corner[v] = (i32)c;
        ++bucket[v + 1].start;
    }
    for (u32 v = 0; v < vertex_count; ++v) bucket[v + 1].start += bucket[v].start;
    for (u32 v = 0; v <= vertex_count; ++v) bucket[v].cursor = bucket[v].start;
    // Per bucket slot the key (the half-edge's far vertex) and its corner side by side. A bucket holds
    // its half-edges in the order they came, from its start to its cursor. Matching an entry takes it
    // out of the bucket's run, and from then on nothing filed into that bucket is ever found (the
    // format's rule: the run ends at the emptied slot): the entry stays in place with a key no vertex
    // has, so the first unmatched one is still found first, and the bucket is sealed (the cursor's
    // top bit), so later entries are not filed at all.
    struct EdgeSlot {
        i32 key;
        u32 corner;
    };
    const i32 kMatched = -1;
    const u32 kSealed = 0x80000000u;
    EdgeSlot* slots = topo_alloc<EdgeSlot>(allocator, index_count + 1, 0);
    i32* opposite = table->opposite;
    // Pairs the corner facing half-edge from -> to with the first unmatched to -> from, else files it.
    auto pair = [&](u32 corner, u32 from, u32 to) {
        Bucket& into = bucket[to];
        const u32 end = into.cursor & ~kSealed;
        for (u32 s = into.start; s < end; ++s) {
            if (slots[s].key != (i32)from) continue;
            const u32 other = slots[s].corner;
            opposite[corner] = (i32)other;
            opposite[other] = (i32)corner;
            slots[s].key = kMatched;
            into.cursor |= kSealed;
            return;
        }
        Bucket& own = bucket[from];
        if (!(own.cursor & kSealed)) slots[own.cursor++] = EdgeSlot{(i32)to, corner};
    };
    const u32 tris = index_count / 3;
    for (u32 t = 0; t < tris; ++t) {
        const u32 a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a == b || b == c || a == c) continue;
        // Each corner faces the edge of the other two.
        pair(3 * t, b, c);
        pair(3 * t + 1, c, a);
        pair(3 * t + 2, a, b);
    }
    return 1;
}

u32 mesh_traversal_order(const MeshCornerTable* table, u32 vertex_count, u32* pos, u32* corner_of,
                         Allocator* allocator) {
    const u16* idx = table->indices;
    const i32* opp = table->opposite;
    u32 tris = table->index_count / 3;
    memset(pos, 0xFF, (u64)vertex_count * 4);
    u8* visited = topo_alloc<u8>(allocator, tris + 1, 1);
    u32 stack_cap = tris + vertex_count + 1;
    u32* stack = topo_alloc<u32>(allocator, stack_cap, 0);
    u32 top = 0, i = 0;
    auto blocked = [&](i32 c) { return c < 0 || visited[(u32)c / 3]; };
    for (u32 t = 0; t < tris; ++t) {
        if (visited[t]) continue;
        u32 A = idx[3 * t], B = idx[3 * t + 1], C = idx[3 * t + 2];
        if (A == B || B == C || A == C) {
            visited[t] = 1;
            continue;
        }
        if (pos[B] == 0xFFFFFFFFu) {
            pos[B] = i;
            corner_of[i++] = 3 * t + 1;
        }
        if (pos[C] == 0xFFFFFFFFu) {
            pos[C] = i;
            corner_of[i++] = 3 * t + 2;
        }
        stack[top++] = 3 * t;
        while (top) {
            u32 e = stack[top - 1];
            if (visited[e / 3]) {
                --top;
                continue;
            }
            for (;;) {
                visited[e / 3] = 1;
                u32 v = idx[e];
                if (pos[v] == 0xFFFFFFFFu) {
                    u32 f = (u32)table->vertex_corner[v];
                    u32 g = f;
                    b32 closed = 0;
                    // A walk that cycles without returning to f counts as open.
                    for (u32 steps = 0; steps <= table->index_count; ++steps) {
                        i32 o = opp[geometry_corner_next(g)];
                        if (o < 0) break;
                        g = geometry_corner_next((u32)o);
                        if (g == f) {
                            closed = 1;
                            break;
                        }
                    }
                    pos[v] = i;
                    corner_of[i++] = e;
                    i32 across = opp[geometry_corner_next(e)];
                    if (closed && across >= 0) {
                        e = (u32)across;
                        continue;
                    }
                }
                i32 right = opp[geometry_corner_next(e)];
                i32 left = opp[geometry_corner_prev(e)];
                b32 rb = blocked(right), lb = blocked(left);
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
    for (u32 v = 0; v < vertex_count; ++v) {
        if (pos[v] != 0xFFFFFFFFu) continue;
        pos[v] = i;
        corner_of[i++] = 0;
    }
    return i;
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
