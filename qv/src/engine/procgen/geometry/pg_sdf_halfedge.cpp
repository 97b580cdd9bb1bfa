// The level-set mesher's repair stage: halfedge build with opposed-triangle removal, then the
// manifold repair (pinched vertices, duplicate edges).
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_sdf_levelset.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"

// Halfedges come in threes, one per triangle side, so the successor of 3t + 2 wraps back to 3t: 3
// gives 4, 5 gives 3. The argument must be a real halfedge; the -1 that marks a deleted twin would
// give 0, which is an ordinary index.
static inline i32 he_next(i32 h) { return h % 3 == 2 ? h - 2 : h + 1; }

// One directed side of a triangle. The matching reads these records through a plain i32 pointer
// with a stride of three, from at 3h and to at 3h + 1, so the order of the first two fields
// matters as much as the size.
struct HeRec {
    i32 from, to, from2;
};
static_assert(sizeof(HeRec) == 12, "HeRec is read as three i32 per halfedge");

static void he_array(PgArray<i32>* a, Allocator* al) { pg_array_init(a, al, 0); }

// Records of halfedges [first, end) from the triangle list; returns the OR of their vertices.
static u32 he_fill_records(HeRec* rec, const u32* indices, u32 first, u32 end) {
    // The OR has the same highest bit as the largest index, which is enough to choose a key width,
    // and the results of separate ranges combine by another OR. Indices 5 and 8 give 13, four bits
    // wide, as 8 alone is.
    u32 top = 0;
    for (u32 h = first; h < end; ++h) {
        // A side starts at its own corner and ends at the next one, wrapping inside the triangle:
        // h = 5 is corner 2 of triangle 1 and runs from indices[5] to indices[3].
        const u32 t = h / 3, c = h % 3;
        rec[h].from = (i32)indices[3 * t + c];
        rec[h].to = (i32)indices[3 * t + (c + 1) % 3];
        rec[h].from2 = rec[h].from;
        // A side with equal ends has no direction: the class test from < to would put it in class
        // 0, with no class-1 halfedge to be its partner.
        QV_ASSERT_MSG(rec[h].from != rec[h].to, PG_LEVELSET_MSG_DEGENERATE);
        top |= (u32)rec[h].from | (u32)rec[h].to;
    }
    return top;
}

// Bits of the widest vertex index in top (at least 1).
static inline u32 he_vertex_bits(u32 top) { return top ? 32 - (u32)__builtin_clz(top) : 1; }

// (class, min, max) packed just wide enough for the largest vertex: the same order as the class
// bit over two 32-bit fields, sorted in fewer passes.
static inline u64 he_key(const HeRec* r, u32 bits) {
    // The class bit is 1 for from < to, so descending halfedges sort into the front part. With
    // bits = 3, the side 5 to 2 packs to 2 * 8 + 5 = 21 and 2 to 5 packs to 64 + 21 = 85: the low
    // 2 * bits agree for both directions of an edge. Non-negative i32 indices need at most 31
    // bits, so the key stays within 63.
    const u32 a = (u32)r->from, b = (u32)r->to;
    const u32 lo = a < b ? a : b, hi = a < b ? b : a;
    return ((u64)(a < b ? 1u : 0u) << (2 * bits)) | ((u64)lo << bits) | hi;
}

// Places for (class, min, max, h): radix over packed keys.
static void he_order_radix(const HeRec* rec, u32 n, u32 bits, u32* order, Allocator* al) {
    PgLsPair* pairs = (PgLsPair*)al->alloc(al->user, (u64)n * sizeof(PgLsPair), 16, 0);
    PgLsPair* scratch = (PgLsPair*)al->alloc(al->user, (u64)n * sizeof(PgLsPair), 16, 0);
    // Pairs go in by ascending h and the sort is stable, so halfedges with equal keys stay in
    // ascending h although h takes no bits of the key.
    for (u32 h = 0; h < n; ++h) {
        pairs[h].key = he_key(&rec[h], bits);
        pairs[h].value = h;
    }
    pg_ls_sort_pairs(pairs, n, scratch);
    for (u32 i = 0; i < n; ++i) order[i] = pairs[i].value;
}

// Same order by 2V buckets and an insertion sort inside each by (max, triangle).
static void he_order_buckets(const HeRec* rec, u32 n, u32 V, u32* order, Allocator* al) {
    QV_ASSERT_MSG(V > 0, PG_LEVELSET_MSG_BUCKET_NO_VERTS);
    // The counting loop increments what it finds here, so the array has to arrive zeroed. The
    // extra slot at the end lets start[b + 1] serve as the end of the last bucket too.
    u32* start = (u32*)al->alloc(al->user, (2ull * V + 1) * sizeof(u32), 16, 1);
    // Buckets 0 to V - 1 take the sides with from > to by their smaller end, V to 2V - 1 those
    // with from < to. V must be greater than the vertex indices in use, or a side lands in the
    // other class or past the arrays.
    auto bucket = [&](u32 h) -> u32 {
        const u32 a = (u32)rec[h].from, b = (u32)rec[h].to;
        return (a < b ? V : 0u) + (a < b ? a : b);
    };
    // Counting one slot further on makes the running sum leave start[b] as the first place of
    // bucket b: counts 2, 0, 3 become starts 0, 2, 2 and the end 5.
    for (u32 h = 0; h < n; ++h) start[bucket(h) + 1]++;
    for (u32 b = 0; b < 2 * V; ++b) start[b + 1] += start[b];
    // The scatter advances a copy, because the insertion sort below still needs start as the
    // untouched bucket bounds.
    u32* fill = (u32*)al->alloc(al->user, (2ull * V) * sizeof(u32), 16, 0);
    memcpy(fill, start, 2ull * V * sizeof(u32));
    for (u32 h = 0; h < n; ++h) order[fill[bucket(h)]++] = h;
    auto hi_of = [&](u32 h) -> u32 {
        const u32 a = (u32)rec[h].from, b = (u32)rec[h].to;
        return a < b ? b : a;
    };
    // The scatter left ascending h inside a bucket, and the strict comparisons keep it on ties.
    // The cost is quadratic in the size of a bucket, which is the number of sides of one class
    // sharing a smaller end.
    for (u32 b = 0; b < 2 * V; ++b) {
        for (u32 i = start[b] + 1; i < start[b + 1]; ++i) {
            const u32 h = order[i];
            u32 j = i;
            while (j > start[b] && (hi_of(order[j - 1]) > hi_of(h) ||
                                    (hi_of(order[j - 1]) == hi_of(h) && order[j - 1] / 3 > h / 3))) {
                order[j] = order[j - 1];
                j--;
            }
            order[j] = h;
        }
    }
}

// Handles place k of the first half: finds a halfedge that runs the other way in a triangle with
// the same third vertex, flags both for deletion and brings the partner to place H + k. Without
// such a partner nothing moves, and order[k] and order[H + k] become ordinary twins later. Places
// must be handled in ascending k, with each returned cursor passed to the next call; cursor is the
// first place, relative to H, of the current edge's candidates.
u32 pg_halfedge_match_opposed(PgHalfedgeBuild* b, u32 k, u32 cursor, u32 H) {
    const i32* rec = b->records;
    u32* order = b->order;
    u8* flag = b->flag;
    const u32 n = b->count;
    auto from = [&](u32 h) { return rec[3 * h]; };
    auto to = [&](u32 h) { return rec[3 * h + 1]; };
    const u32 p = order[k];
    const i32 c = from(p), d = to(p);
    // The corner opposite the side. Equal third vertices on a reversed side mean that the two
    // triangles have the same three corners and opposite orientation.
    const i32 third_p = to((u32)he_next((i32)p));
    for (u32 i = H + cursor; i < n; ++i) {
        const u32 q = order[i];
        // Candidates for one edge lie next to each other in the sorted order, so the first one
        // with other ends closes the search.
        if (from(q) != d || to(q) != c) break;
        // Flagged candidates already belong to an earlier place of this edge and must not be taken
        // twice.
        if (flag[q] || to((u32)he_next((i32)q)) != third_p) continue;
        flag[p] = flag[q] = 1;
        b->pairs++;
        // Move q to place H + k (before or after i); unflagged halfedges between move one
        // place towards i, flagged ones keep their places.
        u32 hole = i;
        if (i > H + k) {
            for (u32 at = i; at-- > H + k;) {
                if (flag[order[at]]) continue;
                order[hole] = order[at];
                hole = at;
            }
        } else {
            for (u32 at = i + 1; at <= H + k; ++at) {
                if (flag[order[at]]) continue;
                order[hole] = order[at];
                hole = at;
            }
        }
        order[hole] = q;
        break;
    }
    // The candidates start over at k + 1 when the next place holds another edge. While the edge
    // stays the same the cursor is kept, since earlier candidates may still be unmatched.
    if (k + 1 < H) {
        const u32 nx = order[k + 1];
        if (!(from(nx) == c && to(nx) == d)) return k + 1;
    }
    return cursor;
}

static void he_create(PgHalfedgeMesh* out, u32 T, Allocator* al) {
    he_array(&out->vertex, al);
    he_array(&out->twin, al);
    he_array(&out->source_vertex, al);
    // An empty triangle list leaves three initialised arrays with a count of zero, which the
    // repair functions accept.
    if (T == 0) return;
    const u32 n = 3 * T;
    pg_array_reserve(&out->vertex, n);
    pg_array_reserve(&out->twin, n);
    pg_array_reserve(&out->source_vertex, n);
    // The counts are set before anything is written; he_write_pairs fills the elements, two
    // halfedges per place pair, so its ranges together must cover the whole first half.
    out->vertex.count = out->twin.count = out->source_vertex.count = n;
    // Halfedges are paired off two by two, which needs an even number of triangles: 4 triangles
    // have 12 sides, 3 would have 9 and leave one without a partner.
    QV_ASSERT_MSG(n % 2 == 0, PG_LEVELSET_MSG_ODD_HALFEDGES);
}

static u32 he_match_all(PgHalfedgeBuild* b, u32 H) {
    u32 cursor = 0;
    for (u32 k = 0; k < H; ++k) cursor = pg_halfedge_match_opposed(b, k, cursor, H);
    return b->pairs;
}

// The twins (or deletions) of the place pairs [first, end) of the first half of order.
static void he_write_pairs(PgHalfedgeMesh* out, const HeRec* rec, const u32* order, const u8* flag, u32 H, u32 first,
                           u32 end) {
    // Testing the flag of R is enough, because the matching flags both partners and moves them to
    // places i and H + i. A halfedge occurs once in order, so separate ranges write separate
    // elements and lanes can share the work.
    for (u32 i = first; i < end; ++i) {
        const u32 R = order[i], S = order[H + i];
        if (!flag[R]) {
            out->vertex.data[R] = rec[R].from;
            out->source_vertex.data[R] = rec[R].from;
            out->twin.data[R] = (i32)S;
            out->vertex.data[S] = rec[S].from;
            out->source_vertex.data[S] = rec[S].from;
            out->twin.data[S] = (i32)R;
        } else {
            out->vertex.data[R] = out->vertex.data[S] = -1;
            out->twin.data[R] = out->twin.data[S] = -1;
            out->source_vertex.data[R] = out->source_vertex.data[S] = 0;
        }
    }
}

static void he_check_order(const HeRec* rec, const u8* flag, u32 first, u32 end) {
    for (u32 h = first; h < end; ++h) {
        const u32 nh = (u32)he_next((i32)h);
        if (!flag[h] && !flag[nh])
            QV_ASSERT_MSG(rec[nh].from == rec[h].to, PG_LEVELSET_MSG_NOT_TRIANGLE_ORDERED);
    }
}

// Sorts the sides so that both directions of an edge meet at places k and H + k, removes opposed
// triangles, then links the rest as twins. Mode 1 forces the radix order, mode 0 chooses it when V
// is below the limit, other values take the buckets. The result counts removed halfedge pairs,
// three for each opposed pair of triangles.
u32 pg_halfedge_build(PgHalfedgeMesh* out, const u32* indices, u32 T, u32 V, u32 mode, Allocator* al) {
    he_create(out, T, al);
    if (T == 0) return 0;
    const u32 n = 3 * T;
    HeRec* rec = (HeRec*)al->alloc(al->user, (u64)n * sizeof(HeRec), 16, 0);
    const u32 top = he_fill_records(rec, indices, 0, n);
    u32* order = (u32*)al->alloc(al->user, (u64)n * sizeof(u32), 16, 0);
    u8* flag = (u8*)al->alloc(al->user, n, 16, 1);
    if (mode == 1 || (mode == 0 && V < PG_HALFEDGE_RADIX_VERTICES)) he_order_radix(rec, n, he_vertex_bits(top), order, al);
    else he_order_buckets(rec, n, V, order, al);
    // Opposed matching: class-0 halfedge at place k against class-1 candidates from H + cursor.
    const u32 H = n / 2;
    PgHalfedgeBuild b = {&rec[0].from, order, flag, n, 0};
    const u32 pairs = he_match_all(&b, H);
    he_write_pairs(out, rec, order, flag, H, 0, H);
    he_check_order(rec, flag, 0, n);
    return pairs;
}

// The radix form of the build, to be entered by every lane with the same arguments. The main lane
// does the allocating and the others find the arrays through share after the first sync. Each lane
// returns the same total.
u32 pg_halfedge_build_lanes(PgHalfedgeMesh* out, const u32* indices, u32 T, Allocator* al, PgHalfedgeLanes* share) {
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx->lane, lanes = ctx->lane_count;
    const b32 main_lane = is_main_thread();
    if (T == 0) {
        if (main_lane) he_create(out, T, al);
        return 0;
    }
    const u32 n = 3 * T, H = n / 2;
    if (main_lane) {
        he_create(out, T, al);
        share->records = (i32*)al->alloc(al->user, (u64)n * sizeof(HeRec), 16, 0);
        share->flag = (u8*)al->alloc(al->user, n, 16, 1);
        share->keys = (u64*)al->alloc(al->user, (u64)n * sizeof(u64), 16, 0);
        share->tmp_keys = (u64*)al->alloc(al->user, (u64)n * sizeof(u64), 16, 0);
        share->values = (u32*)al->alloc(al->user, (u64)n * sizeof(u32), 16, 0);
        share->tmp_values = (u32*)al->alloc(al->user, (u64)n * sizeof(u32), 16, 0);
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    HeRec* rec = (HeRec*)share->records;
    const LaneRange r = lane_slice(lane, lanes, n);
    // Lanes must agree on the key width before packing, since keys of different widths do not
    // compare. So each one publishes the OR of its slice, and after the sync all of them derive
    // the same bits.
    share->top[lane] = he_fill_records(rec, indices, r.min, r.max);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    u32 top = 0;
    for (u32 l = 0; l < lanes; ++l) top |= share->top[l];
    const u32 bits = he_vertex_bits(top);
    for (u32 h = r.min; h < r.max; ++h) {
        share->keys[h] = he_key(&rec[h], bits);
        share->values[h] = h;
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    RadixSortDesc rd = {};
    // The class bit sits at position 2 * bits, so the sort has to cover one bit more: 10-bit
    // vertices make 21-bit keys, which two 11-bit digits hold.
    rd.hi_bit = 2 * bits + 1;
    rd.digit_bits = 11;
    const RadixSortResult sorted =
        radix_sort_lanes_u64(share->keys, share->values, share->tmp_keys, share->tmp_values, n, &rd, &share->exchange);
    // The sorted data may end in either of the two buffers, so only the returned pointers are used
    // from here on.
    u32* order = sorted.payload;
    const u64* sorted_keys = (const u64*)sorted.keys;
    // When place k of the first half and place H + k of the second hold the two directions of one
    // edge for every k (a closed triangle list), the matching of one edge moves halfedges only
    // among that edge's places: the lanes then match runs of whole edges at once.
    const u64 edge_mask = (1ull << (2 * bits)) - 1, class_bit = 1ull << (2 * bits);
    const LaneRange half = lane_slice(lane, lanes, H);
    u32 aligned = 1;
    for (u32 k = half.min; k < half.max && aligned; ++k) {
        const u64 a = sorted_keys[k], b = sorted_keys[H + k];
        aligned = !(a & class_bit) && (b & class_bit) && (a & edge_mask) == (b & edge_mask);
    }
    share->aligned[lane] = aligned;
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // After the sync each lane combines the same flags and so takes the same branch; a single
    // misaligned place sends the whole matching to the main lane.
    for (u32 l = 0; l < lanes; ++l) aligned = aligned && share->aligned[l];
    share->lane_pairs[lane] = 0;
    if (aligned) {
        // The lane's slice, both ends moved forward to the start of an edge.
        auto edge_start = [&](u32 k) {
            while (k > 0 && k < H && (sorted_keys[k] & edge_mask) == (sorted_keys[k - 1] & edge_mask)) k++;
            return k;
        };
        const u32 first = edge_start(half.min), end = edge_start(half.max);
        PgHalfedgeBuild b = {&rec[0].from, order, share->flag, n, 0};
        // A moved slice starts on a new edge, and in an aligned order its candidates start at the
        // same place of the second half.
        u32 cursor = first;
        for (u32 k = first; k < end; ++k) cursor = pg_halfedge_match_opposed(&b, k, cursor, H);
        share->lane_pairs[lane] = b.pairs;
    } else if (main_lane) {
        PgHalfedgeBuild b = {&rec[0].from, order, share->flag, n, 0};
        share->lane_pairs[lane] = he_match_all(&b, H);
    }
    // he_write_pairs works on the unmoved slices, whose places may have been matched by a
    // neighbouring lane, so the matching has to be finished everywhere first.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    u32 pairs = 0;
    for (u32 l = 0; l < lanes; ++l) pairs += share->lane_pairs[l];
    he_write_pairs(out, rec, order, share->flag, H, half.min, half.max);
    he_check_order(rec, share->flag, r.min, r.max);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    return pairs;
}

// ---------------------------------------------------------------------------
// Manifold repair

static inline i32 he_to(const PgHalfedgeMesh* he, i32 h) { return he->vertex.data[he_next(h)]; }

b32 pg_halfedge_is_consistent(const PgHalfedgeMesh* he) {
    if (he->vertex.count % 3) return 0;
    return pg_halfedge_is_consistent_range(he, 0, he->vertex.count);
}

// A deleted halfedge must have a deleted successor and no twin, which makes deletion a matter of
// whole triangles. A live one needs three live corners, two different ends, and a twin in range
// that points back and runs the other way; the range test on t comes before tw[t] is read. The
// test writes nothing, so lanes can split it.
b32 pg_halfedge_is_consistent_range(const PgHalfedgeMesh* he, u32 first, u32 end) {
    const u32 n = he->vertex.count;
    const i32* vx = he->vertex.data;
    const i32* tw = he->twin.data;
    for (u32 i = first; i < end; ++i) {
        const i32 h = (i32)i, a = vx[h], b = he_to(he, h), t = tw[h];
        if (a == -1) {
            if (b != -1 || t != -1) return 0;
            continue;
        }
        if (b == -1 || vx[he_next(he_next(h))] == -1 || t < 0 || (u32)t >= n || tw[t] != h || a == b ||
            vx[t] != b || he_to(he, t) != a)
            return 0;
    }
    return 1;
}

// Sets vertex of every halfedge of the fan through h (leaving rotation) to v, marking visited.
static void he_relabel_fan(PgHalfedgeMesh* he, i32 h, i32 v, u8* visited) {
    const i32 start = h;
    // A fan cannot have more members than there are halfedges, so running out of guard means the
    // walk does not return to its start.
    u32 guard = he->vertex.count + 1;
    do {
        he->vertex.data[h] = v;
        if (visited) visited[h] = 1;
        // The twin arrives at the vertex and its successor leaves it again, which gives the next
        // member of the fan. This needs live twins all the way round.
        h = he_next(he->twin.data[h]);
        QV_ASSERT_MSG(--guard, PG_LEVELSET_MSG_INFINITE_FAN);
    } while (h != start);
}

static i32 he_copy_vertex(PgArray<PgVec3d>* verts, i32 of) {
    // The point is copied out before the push, which may move the array.
    const PgVec3d p = verts->data[of];
    pg_array_push(verts, p);
    return (i32)verts->count - 1;
}

void pg_levelset_split_pinched(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, u32* pinched, Allocator* al) {
    const u32 n = he->vertex.count, nv = verts->count;
    u8* seen = (u8*)al->alloc(al->user, nv ? nv : 1, 16, 1);
    u8* visited = (u8*)al->alloc(al->user, n ? n : 1, 16, 1);
    for (u32 i = 0; i < n; ++i) {
        const i32 v = he->vertex.data[i];
        if (v < 0 || visited[i]) continue;
        // The first fan met keeps the index and later fans of the same vertex get a copy: with nv
        // = 20 and two fans at vertex 7, the second becomes 20. Copies lie beyond the end of seen,
        // but their halfedges are already visited, so seen is not indexed with them.
        if (!seen[v]) {
            seen[v] = 1;
            he_relabel_fan(he, (i32)i, v, visited);
        } else {
            const i32 copy = he_copy_vertex(verts, v);
            (*pinched)++;
            he_relabel_fan(he, (i32)i, copy, visited);
        }
    }
}

// A map u32 -> i32 cleared in constant time by a generation stamp.
struct PgFanMap {
    // A slot is in use when its stamp equals the map's stamp; otherwise its key and value are
    // leftovers. The capacity is a power of two, from 64 up by doubling, because slots are found
    // by masking.
    i32* keys;
    i32* values;
    i32* stamps;
    u32 capacity;
    u32 size;
    i32 stamp;
    Allocator* allocator;
};

static void fan_map_alloc(PgFanMap* m, u32 cap) {
    Allocator* al = m->allocator;
    m->keys = (i32*)al->alloc(al->user, cap * sizeof(i32), 16, 0);
    m->values = (i32*)al->alloc(al->user, cap * sizeof(i32), 16, 0);
    // The stamps must start at zero: the map's own stamp begins at 1, so fresh slots read as
    // empty. Keys and values need no clearing.
    m->stamps = (i32*)al->alloc(al->user, cap * sizeof(i32), 16, 1);
    m->capacity = cap;
}

static void fan_map_init(PgFanMap* m, Allocator* al) {
    m->allocator = al;
    fan_map_alloc(m, 64);
    m->size = 0;
    m->stamp = 1;
}

static void fan_map_clear(PgFanMap* m) {
    // The step after -1 would be 0, which matches untouched slots and would make them look used.
    // The stamps are wiped at that point and counting starts again from 1.
    if (m->stamp == -1) {
        memset(m->stamps, 0, m->capacity * sizeof(i32));
        m->stamp = 1;
    } else {
        m->stamp++;
    }
    m->size = 0;
}

static inline u32 fan_map_slot(const PgFanMap* m, i32 key) { return (u32)pg_ls_hash((u64)(u32)key) & (m->capacity - 1); }

static i32* fan_map_find(PgFanMap* m, i32 key) {
    // Linear probing ends at the first unused slot, which exists because insertion keeps the map
    // at most half full. The returned pointer holds until the next insertion, which may grow the
    // map.
    for (u32 s = fan_map_slot(m, key);; s = (s + 1) & (m->capacity - 1)) {
        if (m->stamps[s] != m->stamp) return nullptr;
        if (m->keys[s] == key) return &m->values[s];
    }
}

static void fan_map_put_min(PgFanMap* m, i32 key, i32 value);

static void fan_map_grow(PgFanMap* m) {
    // The old arrays are kept by value, since the allocation overwrites the pointers. Only slots
    // with the current stamp are carried over, and the insertions count size up again from zero.
    PgFanMap old = *m;
    fan_map_alloc(m, old.capacity * 2);
    m->size = 0;
    m->stamp = 1;
    for (u32 s = 0; s < old.capacity; ++s)
        if (old.stamps[s] == old.stamp) fan_map_put_min(m, old.keys[s], old.values[s]);
}

static void fan_map_put_min(PgFanMap* m, i32 key, i32 value) {
    // Growth comes before probing: at capacity 64 the 33rd key finds 64 < 2 * 32 + 2 and doubles
    // the map to 128.
    if (m->capacity < 2 * m->size + 2) fan_map_grow(m);
    for (u32 s = fan_map_slot(m, key);; s = (s + 1) & (m->capacity - 1)) {
        if (m->stamps[s] != m->stamp) {
            m->stamps[s] = m->stamp;
            m->keys[s] = key;
            m->values[s] = value;
            m->size++;
            return;
        }
        if (m->keys[s] == key) {
            if (value < m->values[s]) m->values[s] = value;
            return;
        }
    }
}

// Appends a triangle's three halfedges (vertex, twin and source per corner).
static void he_push(PgHalfedgeMesh* he, i32 v, i32 twin, i32 source) {
    // These pushes may move the arrays, so data pointers taken earlier must be read again. Calls
    // have to come in threes to keep triangles at multiples of three.
    pg_array_push(&he->vertex, v);
    pg_array_push(&he->twin, twin);
    pg_array_push(&he->source_vertex, source);
}

// Takes the duplicate edge f, from v to w, off its shared end vertices by giving copies to parts
// of the surface. The end side is treated first: if w's fan holds another edge from v, the fan is
// cut in two and the slit closed with two triangles, otherwise the fan of w moves to a copy. Then
// the origin's fan gets a copy too, unless it still holds another edge to the new end of f.
void pg_levelset_separate_edge(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, i32 f, PgLevelsetStats* st) {
    i32* vx = he->vertex.data;
    const i32 v = vx[f], w = he_to(he, f);
    const i32 n = he_next(f);
    // Arriving halfedges of w from twin[n] until f: another one from v makes the connected case.
    i32 g = he->twin.data[n];
    u32 guard = he->vertex.count + 1;
    while (g != f && vx[g] != v) {
        g = he->twin.data[he_next(g)];
        QV_ASSERT_MSG(--guard, PG_LEVELSET_MSG_INFINITE_FAN);
    }
    b32 separate = g == f;
    if (!separate) {
        const i32 ng = he_next(g);
        const i32 tng = he->twin.data[ng];
        const i32 tn = he->twin.data[n];
        const i32 wp = he_copy_vertex(verts, w);
        // The leaving halfedges from next(tng) round to n take the copy wp; the others, ng among
        // them, keep w. Afterwards f ends at wp while g still ends at w, so the two edges differ.
        i32 h = he_next(tng);
        guard = he->vertex.count + 1;
        for (;;) {
            QV_ASSERT_MSG(h != ng && --guard, PG_LEVELSET_MSG_INFINITE_FAN);
            he->vertex.data[h] = wp;
            if (h == n) break;
            h = he_next(he->twin.data[h]);
        }
        const i32 a = he->vertex.data[tng], x = he->vertex.data[tn];
        const i32 src_n = he->source_vertex.data[n];
        const i32 H = (i32)he->vertex.count;
        // The cut opens a slit along w to a and w to x. Triangles (w, wp, a) and (wp, w, x) fill
        // it, sharing the edge between w and wp through H and H + 3, and the four old halfedges at
        // the slit are linked to their outer sides. The surface stays closed.
        he_push(he, w, H + 3, src_n);
        he_push(he, wp, tng, src_n);
        he_push(he, a, ng, he->source_vertex.data[tng]);
        he_push(he, wp, H, src_n);
        he_push(he, w, tn, src_n);
        he_push(he, x, n, he->source_vertex.data[tn]);
        he->twin.data[tng] = H + 1;
        he->twin.data[ng] = H + 2;
        he->twin.data[tn] = H + 4;
        he->twin.data[n] = H + 5;
        st->dedupe_connected++;
        // When f itself was the twin of ng, the copy's fan holds one old halfedge, n, beside the
        // new ones; it is moved on to another copy below.
        separate = tng == f;
    }
    if (separate) {
        const i32 w2 = he_copy_vertex(verts, w);
        he_relabel_fan(he, n, w2, nullptr);
        st->dedupe_separate++;
    }
    // Origin side: arriving halfedges of v from twin[next(twin[f])] until twin[f].
    vx = he->vertex.data;
    const i32 tf = he->twin.data[f];
    const i32 wnow = vx[tf];
    g = he->twin.data[he_next(tf)];
    guard = he->vertex.count + 1;
    while (g != tf) {
        // Another edge still joins v to this end vertex within the same fan, so v stays as it is;
        // DedupeEdges looks at the mesh again in its next pass.
        if (vx[g] == wnow) return;
        g = he->twin.data[he_next(g)];
        QV_ASSERT_MSG(--guard, PG_LEVELSET_MSG_INFINITE_FAN);
    }
    const i32 vp = he_copy_vertex(verts, vx[f]);
    he_relabel_fan(he, he_next(tf), vp, nullptr);
}

// Around the fan of p, whose live halfedges the map holds by their end vertex with the smallest
// halfedge: every other live halfedge to the same end vertex is a duplicate edge.
static void he_push_fan_duplicates(const PgHalfedgeMesh* he, PgFanMap* map, i32 p, PgArray<i32>* dups) {
    const i32* vx = he->vertex.data;
    i32 h = p;
    do {
        if (vx[h] >= 0 && vx[he_next(h)] >= 0) {
            // Leaving halfedges 4, 10 and 16 with ends 9, 5 and 9 give the map 9 to 4 and 5 to 10,
            // so 16 is listed. The map has to be filled from this same fan just before the call.
            const i32* best = fan_map_find(map, he_to(he, h));
            QV_ASSERT_MSG(best, PG_LEVELSET_MSG_MAP_MISS);
            if (*best != h) pg_array_push(dups, h);
        }
        h = he_next(he->twin.data[h]);
    } while (h != p);
}

// Repeats whole passes until one finds no duplicate. A pass first collects and then separates,
// because separation relabels fans and adds triangles under the walk. Fans are examined singly, so
// two equal edges in different fans of one vertex would be missed; pinched vertices must have been
// split beforehand.
void DedupeEdges(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* st, Allocator* al) {
    PgFanMap map;
    fan_map_init(&map, al);
    PgArray<i32> dups;
    pg_array_init(&dups, al, 0);
    u32 previous = 0;
    for (;;) {
        const u32 n = he->vertex.count;
        // Separation adds halfedges, so the marks are sized and cleared anew for each pass.
        u8* visited = (u8*)al->alloc(al->user, n ? n : 1, 16, 1);
        dups.count = 0;
        const i32* vx = he->vertex.data;
        for (u32 i = 0; i < n; ++i) {
            const i32 p = (i32)i;
            if (visited[p] || vx[p] < 0 || vx[he_next(p)] < 0) continue;
            fan_map_clear(&map);
            i32 h = p;
            u32 guard = n + 1;
            do {
                visited[h] = 1;
                if (vx[h] >= 0 && vx[he_next(h)] >= 0) fan_map_put_min(&map, he_to(he, h), h);
                h = he_next(he->twin.data[h]);
                QV_ASSERT_MSG(--guard, PG_LEVELSET_MSG_INFINITE_FAN);
            } while (h != p);
            he_push_fan_duplicates(he, &map, p, &dups);
        }
        if (dups.count == 0) return;
        // The number of duplicates has to fall from pass to pass, which bounds the number of
        // passes; previous is zero only in the first.
        QV_ASSERT_MSG(previous == 0 || dups.count < previous, PG_LEVELSET_MSG_NOT_CONVERGING);
        previous = dups.count;
        for (u32 i = 0; i < dups.count; ++i) pg_levelset_separate_edge(he, verts, dups.data[i], st);
        st->edges_deduped += dups.count;
    }
}

void pg_levelset_cleanup(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* st, Allocator* al) {
    if (he->vertex.count == 0) return;
    QV_ASSERT_MSG(pg_halfedge_is_consistent(he), PG_LEVELSET_MSG_INCONSISTENT);
    pg_levelset_repair_consistent(he, verts, st, al);
}

void pg_levelset_repair_consistent(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* st, Allocator* al) {
    if (he->vertex.count == 0) return;
    // The split comes first, so that the duplicate search starts with one fan per vertex.
    pg_levelset_split_pinched(he, verts, &st->pinched_split, al);
    DedupeEdges(he, verts, st, al);
}

// ---------------------------------------------------------------------------
// The repair split across lanes: every lane finds the fans of its slice of halfedges by their
// first halfedge (the one the one-lane scan meets first), the main lane repairs them in that order.

// 1 when p is the first halfedge of its fan that the one-lane scan starts from: no smaller
// member of the fan is a start (live, and with a live successor when both_live is set).
static b32 he_fan_first(const PgHalfedgeMesh* he, i32 p, b32 both_live) {
    // Of a fan 7, 3, 12 with live members, only 3 returns 1, so a fan is reported once, whichever
    // lanes hold its halfedges. The caller has already checked that p itself qualifies as a start.
    const i32* vx = he->vertex.data;
    i32 h = he_next(he->twin.data[p]);
    u32 guard = he->vertex.count + 1;
    while (h != p) {
        if (h < p && vx[h] >= 0 && (!both_live || vx[he_next(h)] >= 0)) return 0;
        h = he_next(he->twin.data[h]);
        QV_ASSERT_MSG(--guard, PG_LEVELSET_MSG_INFINITE_FAN);
    }
    return 1;
}

static void he_publish(PgRepairLanes* share, u32 lane, const PgArray<i32>* list) {
    // The list itself is handed over, not a copy: it must stay unchanged and allocated until the
    // main lane has read it.
    share->lists[lane] = list->data;
    share->counts[lane] = list->count;
}

static void he_split_pinched_lanes(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, u32* pinched, Allocator* al,
                                   Allocator* lane_al, PgRepairLanes* share) {
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx->lane, lanes = ctx->lane_count;
    const LaneRange r = lane_slice(lane, lanes, he->vertex.count);
    PgArray<i32> starts;
    pg_array_init(&starts, lane_al, 0);
    for (u32 i = r.min; i < r.max; ++i)
        if (he->vertex.data[i] >= 0 && he_fan_first(he, (i32)i, 0)) pg_array_push(&starts, (i32)i);
    he_publish(share, lane, &starts);
    // The main lane relabels fans next, so no lane may still be walking them.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (is_main_thread()) {
        const u32 nv = verts->count;
        u8* seen = (u8*)al->alloc(al->user, nv ? nv : 1, 16, 1);
        // Lists read in lane order give ascending halfedges, hence the same choice of kept fans
        // and the same copy numbers as the one-lane form. A relabelling touches its own fan alone,
        // so later starts still carry original indices and stay inside seen.
        for (u32 l = 0; l < lanes; ++l)
            for (u32 k = 0; k < share->counts[l]; ++k) {
                const i32 p = share->lists[l][k], v = he->vertex.data[p];
                if (!seen[v]) {
                    seen[v] = 1;
                    continue;
                }
                const i32 copy = he_copy_vertex(verts, v);
                (*pinched)++;
                he_relabel_fan(he, p, copy, nullptr);
            }
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
}

static void he_dedupe_edges_lanes(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* st,
                                  Allocator* lane_al, PgRepairLanes* share) {
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx->lane, lanes = ctx->lane_count;
    const b32 main_lane = is_main_thread();
    PgFanMap map;
    fan_map_init(&map, lane_al);
    PgArray<i32> dups;
    pg_array_init(&dups, lane_al, 0);
    u32 previous = 0;
    for (;;) {
        // The slice and the vertex pointer are taken again in each round, because the previous
        // round may have added triangles.
        const LaneRange r = lane_slice(lane, lanes, he->vertex.count);
        dups.count = 0;
        const i32* vx = he->vertex.data;
        for (u32 i = r.min; i < r.max; ++i) {
            const i32 p = (i32)i;
            if (vx[p] < 0 || vx[he_next(p)] < 0 || !he_fan_first(he, p, 1)) continue;
            fan_map_clear(&map);
            // This walk needs no guard: he_fan_first has just gone round the same fan and come
            // back.
            i32 h = p;
            do {
                if (vx[h] >= 0 && vx[he_next(h)] >= 0) fan_map_put_min(&map, he_to(he, h), h);
                h = he_next(he->twin.data[h]);
            } while (h != p);
            he_push_fan_duplicates(he, &map, p, &dups);
        }
        he_publish(share, lane, &dups);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        if (main_lane) {
            u32 found = 0;
            for (u32 l = 0; l < lanes; ++l) found += share->counts[l];
            // Written by the main lane before the sync and read by the lanes after it, so they
            // leave in the same round; a lane that left alone would be absent from the next sync.
            share->done = found == 0;
            if (found) {
                QV_ASSERT_MSG(previous == 0 || found < previous, PG_LEVELSET_MSG_NOT_CONVERGING);
                previous = found;
                // The order of separation matters, since each call sees the mesh the previous ones
                // left and its copies take the next free indices.
                for (u32 l = 0; l < lanes; ++l)
                    for (u32 k = 0; k < share->counts[l]; ++k)
                        pg_levelset_separate_edge(he, verts, share->lists[l][k], st);
                st->edges_deduped += found;
            }
        }
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        if (share->done) return;
    }
}

void pg_levelset_repair_lanes(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* st, Allocator* al,
                              Arena* al_arena, PgRepairLanes* share) {
    if (he->vertex.count == 0) return;
    ScratchScope s;
    tctx_scratch_begin(&s, al_arena);
    he_split_pinched_lanes(he, verts, &st->pinched_split, al, &s.allocator, share);
    he_dedupe_edges_lanes(he, verts, st, &s.allocator, share);
    // The lists published to the main lane live in this scratch memory. Both stages end with a
    // sync after their last use, so it can be released here.
    tctx_temp_end(&s.temp);
}

b32 pg_halfedge_has_unique_edges(const PgHalfedgeMesh* he, Allocator* al) {
    const u32 n = he->vertex.count;
    PgLsPair* pairs = (PgLsPair*)al->alloc(al->user, (u64)(n ? n : 1) * sizeof(PgLsPair), 16, 0);
    PgLsPair* scratch = (PgLsPair*)al->alloc(al->user, (u64)(n ? n : 1) * sizeof(PgLsPair), 16, 0);
    u32 m = 0;
    for (u32 h = 0; h < n; ++h) {
        const i32 a = he->vertex.data[h], b = he_to(he, (i32)h);
        if (a < 0 || b < 0) continue;
        // The key keeps the direction, so the twins 3 to 5 and 5 to 3 differ and an ordinary edge
        // passes; two halfedges both running 3 to 5 become neighbours after the sort.
        pairs[m++] = PgLsPair{((u64)(u32)a << 32) | (u32)b, h};
    }
    pg_ls_sort_pairs(pairs, m, scratch);
    for (u32 i = 1; i < m; ++i)
        if (pairs[i].key == pairs[i - 1].key) return 0;
    return 1;
}

// Walks the fan of each vertex once; an unvisited halfedge at a vertex already seen means a second
// fan. Indices are checked before use and the steps are counted, so a broken mesh gives 0 instead
// of an assertion.
b32 pg_halfedge_has_manifold_vertices(const PgHalfedgeMesh* he, u32 vertex_count, Allocator* al) {
    const u32 n = he->vertex.count;
    u8* seen = (u8*)al->alloc(al->user, vertex_count ? vertex_count : 1, 16, 1);
    u8* visited = (u8*)al->alloc(al->user, n ? n : 1, 16, 1);
    for (u32 i = 0; i < n; ++i) {
        const i32 v = he->vertex.data[i];
        if (v < 0 || visited[i]) continue;
        if ((u32)v >= vertex_count || seen[v]) return 0;
        seen[v] = 1;
        i32 h = (i32)i;
        u32 steps = 0;
        do {
            if (h < 0 || (u32)h >= n || he->vertex.data[h] != v || ++steps > n) return 0;
            visited[h] = 1;
            const i32 t = he->twin.data[h];
            if (t < 0 || (u32)t >= n) return 0;
            h = he_next(t);
        } while (h != (i32)i);
    }
    return 1;
}
