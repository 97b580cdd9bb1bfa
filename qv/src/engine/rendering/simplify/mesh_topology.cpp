// Welding, adjacency, open edges, vertex classes and components of a triangle mesh.
#include "qv/src/engine/rendering/simplify/mesh_topology.h"

#include <math.h>
#include <string.h>

// Turns an index list and positions into the tables the simplifier works from, in passes that feed
// one another. The counts summed here become run starts in the adjacency, while position hashing
// links vertices at one place into a ring around the lowest index. Classification reads the
// adjacency of the raw indices, where an edge split between duplicate vertices looks open, and
// uses the rings to tell seams from borders. Remap, rings and adjacency must therefore be complete
// before it runs. Components are joined over welded indices instead.
u32 ms_exclusive_prefix_sum(u32* counts, u32 n) {
    u32 running = 0;
    for (u32 i = 0; i < n; ++i) {
        const u32 c = counts[i];
        counts[i] = running;
        running += c;
    }
    return running;
}

MsAdjacency ms_alloc_adjacency(u32 vertex_count, u32 index_count, Allocator* allocator) {
    MsAdjacency a;
    a.offsets = (u32*)allocator->alloc(allocator->user, ((u64)vertex_count + 1) * 4, 16, 1);
    a.entries = (MsAdjacencyEntry*)allocator->alloc(allocator->user, (u64)(index_count ? index_count : 1) * 8, 16, 1);
    return a;
}

// A counting sort in which offsets plays three parts: corners per vertex, run starts, then write
// cursors. Counts 2, 1, 3 become starts 0, 2, 3; after the fill the cursors stand at 2, 3, 6, and
// shifting them up one place gives 0, 2, 3, 6.
void ms_build_adjacency(MsAdjacency* adjacency, const u32* indices, u32 index_count, u32 vertex_count,
                        const u32* remap) {
    u32* offsets = adjacency->offsets;
    memset(offsets, 0, ((size_t)vertex_count + 1) * 4);
    for (u32 i = 0; i < index_count; ++i) {
        u32 v = indices[i];
        QV_ASSERT_MSG(v < vertex_count, MS_MSG_INDEX_RANGE);
        if (remap) v = remap[v];
        QV_ASSERT_MSG(v < vertex_count, MS_MSG_INDEX_RANGE);
        offsets[v]++;
    }
    QV_ASSERT_MSG(ms_exclusive_prefix_sum(offsets, vertex_count) == index_count, MS_MSG_OFFSET_MISMATCH);
    MsAdjacencyEntry* e = adjacency->entries;
    for (u32 t = 0; t + 2 < index_count; t += 3) {
        u32 a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (remap) {
            a = remap[a];
            b = remap[b];
            c = remap[c];
        }
        e[offsets[a]++] = MsAdjacencyEntry{b, c};
        e[offsets[b]++] = MsAdjacencyEntry{c, a};
        e[offsets[c]++] = MsAdjacencyEntry{a, b};
    }
    // Each offset now holds its vertex's end, the next vertex's start.
    for (u32 v = vertex_count; v > 0; --v) offsets[v] = offsets[v - 1];
    offsets[0] = 0;
    QV_ASSERT_MSG(offsets[vertex_count] == index_count, MS_MSG_TAIL_MISMATCH);
}

bool ms_has_edge(const MsAdjacency* adjacency, u32 a, u32 b) {
    for (u32 e = adjacency->offsets[a]; e < adjacency->offsets[a + 1]; ++e)
        if (adjacency->entries[e].next == b) return true;
    return false;
}

static u32 position_hash_word(f32 f) {
    u32 v;
    memcpy(&v, &f, 4);
    if (v == 0x80000000u) v = 0;  // -0.0 hashes like 0.0, which it equals
    // Round coordinates have zero low bits, which the multipliers and the bucket mask would keep
    // at zero. Folding the high bits down turns 1.0f from 0x3F800000 into 0x3F801FC0.
    return v ^ (v >> 17);
}

static const f32* vertex_position(const f32* positions, u32 stride, u32 v) {
    return (const f32*)((const u8*)positions + (size_t)v * stride);
}

void ms_build_position_remap(u32* remap, u32* wedge, const f32* positions, u32 vertex_count, u32 position_stride,
                             Allocator* allocator) {
    // There is at least one bucket per vertex: 100 vertices want 125 and get 128.
    u32 buckets = 1;
    const u64 want = (u64)vertex_count + vertex_count / 4;
    while (buckets < want) buckets *= 2;
    QV_ASSERT_MSG((buckets & (buckets - 1)) == 0, MS_MSG_HASH_POW2);
    u32* table = (u32*)allocator->alloc(allocator->user, (u64)buckets * 4, 16, 0);
    memset(table, 0xFF, (size_t)buckets * 4);
    const u32 mask = buckets - 1;
    for (u32 i = 0; i < vertex_count; ++i) {
        const f32* p = vertex_position(positions, position_stride, i);
        const u32 h = (position_hash_word(p[0]) * 73856093u) ^ (position_hash_word(p[1]) * 19349663u) ^
                      (position_hash_word(p[2]) * 83492791u);
        u32 bucket = h & mask;
        u32* slot = nullptr;
        // Steps of 1, 2, 3 and so on visit each bucket of a power-of-two table once; from 0 in a
        // table of 8 the order is 0, 1, 3, 6, 2, 7, 5, 4.
        for (u32 probe = 0; probe < buckets; ++probe) {
            const u32 item = table[bucket];
            if (item == MS_NONE) {
                slot = &table[bucket];
                break;
            }
            const f32* q = vertex_position(positions, position_stride, item);
            // Compared as floats, so a position holding a NaN matches nothing, not even itself,
            // and its vertex stays its own primary.
            if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) {
                slot = &table[bucket];
                break;
            }
            bucket = (bucket + probe + 1) & mask;
        }
        QV_ASSERT_MSG(slot, MS_MSG_HASH_FULL);
        if (*slot == MS_NONE) *slot = i;
        remap[i] = *slot;
    }
    // Rings start with one vertex, and each duplicate is spliced in after its primary. With 0, 3
    // and 5 at one place the ring ends as 0 -> 5 -> 3 -> 0.
    for (u32 i = 0; i < vertex_count; ++i) wedge[i] = i;
    for (u32 i = 0; i < vertex_count; ++i) {
        const u32 r = remap[i];
        if (r == i) continue;
        wedge[i] = wedge[r];
        wedge[r] = i;
    }
}

// Whether the edge v -> t has an opposite: a vertex at t's position with an edge back to v's position.
static bool edge_has_opposite(const MsAdjacency* adj, const u32* remap, const u32* wedge, u32 v, u32 t) {
    const u32 rv = remap[v];
    // Trying the whole ring at t lets an edge count as closed although the triangles on its two
    // sides use different vertices.
    u32 w = t;
    do {
        for (u32 e = adj->offsets[w]; e < adj->offsets[w + 1]; ++e)
            if (remap[adj->entries[e].next] == rv) return true;
        w = wedge[w];
    } while (w != t);
    return false;
}

void ms_classify_vertices(u8* vertex_class, u32* loop, u32* loopback, u32 vertex_count, const MsAdjacency* adjacency,
                          const u32* remap, const u32* wedge, const u8* vertex_flags, u32 options) {
    for (u32 v = 0; v < vertex_count; ++v) loop[v] = loopback[v] = MS_NONE;
    for (u32 v = 0; v < vertex_count; ++v)
        for (u32 e = adjacency->offsets[v]; e < adjacency->offsets[v + 1]; ++e) {
            const u32 t = adjacency->entries[e].next;
            // A triangle that repeats a vertex gives an edge to itself; marking both links with v
            // makes the rules below lock the position.
            if (t == v) {
                loop[v] = loopback[v] = v;
            } else if (!ms_has_edge(adjacency, t, v)) {
                // The first open edge stores its far end; a second one replaces it with the
                // vertex's own index, which then sticks. Edges 4 -> 7 and 4 -> 9 leave loop[4] at
                // 7, then at 4.
                loopback[t] = loopback[t] == MS_NONE ? v : t;
                loop[v] = loop[v] == MS_NONE ? t : v;
            }
        }
    for (u32 i = 0; i < vertex_count; ++i) {
        if (remap[i] != i) {
            QV_ASSERT_MSG(remap[i] < i, MS_MSG_REMAP_BACKWARDS);
            vertex_class[i] = vertex_class[remap[i]];
            continue;
        }
        // One vertex at this position. If its open edges come from and go to the same position, a
        // seam ends here: the neighbour is split, this vertex is not. Several open edges in one
        // direction lock it, and what remains is a border.
        if (wedge[i] == i) {
            const u32 in = loopback[i], out = loop[i];
            if (in == MS_NONE && out == MS_NONE) vertex_class[i] = MS_CLASS_MANIFOLD;
            else if (in != MS_NONE && out != MS_NONE && remap[in] == remap[out] && in != i)
                vertex_class[i] = MS_CLASS_SEAM;
            else if (in == i || out == i) vertex_class[i] = MS_CLASS_LOCKED;
            else vertex_class[i] = MS_CLASS_BORDER;
            continue;
        }
        // Two vertices at this position. In a seam running P, Q, R, one side holds the open edges
        // P -> Q -> R and the other R -> Q -> P, so each side's entering edge must start where the
        // other's leaving edge ends.
        if (wedge[wedge[i]] == i) {
            const u32 w = wedge[i];
            const u32 li = loop[i], bi = loopback[i], lw = loop[w], bw = loopback[w];
            const bool seam = li != MS_NONE && bi != MS_NONE && lw != MS_NONE && bw != MS_NONE && li != i &&
                              bi != i && lw != w && bw != w && remap[bi] == remap[lw] && remap[li] == remap[bw] &&
                              remap[li] != remap[bi];
            vertex_class[i] = seam ? MS_CLASS_SEAM : MS_CLASS_LOCKED;
            continue;
        }
        vertex_class[i] = MS_CLASS_LOCKED;
    }
    // Looks again at seams and locks with duplicates welded: a position whose leaving edges all
    // have opposites, and which has no keep flag, becomes complex. Caller locks are applied
    // afterwards and so win over this.
    if (options & MS_CROSS_SEAMS) {
        for (u32 i = 0; i < vertex_count; ++i) {
            if (vertex_class[i] != MS_CLASS_SEAM && vertex_class[i] != MS_CLASS_LOCKED) continue;
            if (remap[i] != i) {
                vertex_class[i] = vertex_class[remap[i]];
                continue;
            }
            bool keep = false;
            u32 v = i;
            do {
                if (vertex_flags && (vertex_flags[v] & MS_VERTEX_KEEP_SEAM)) keep = true;
                for (u32 e = adjacency->offsets[v]; e < adjacency->offsets[v + 1] && !keep; ++e)
                    if (!edge_has_opposite(adjacency, remap, wedge, v, adjacency->entries[e].next)) keep = true;
                v = wedge[v];
            } while (v != i && !keep);
            if (!keep) vertex_class[i] = MS_CLASS_COMPLEX;
        }
    }
    // A lock on one duplicate holds the whole position: the first pass moves it to the primary,
    // the second spreads it to the rest of the ring.
    if (vertex_flags) {
        for (u32 i = 0; i < vertex_count; ++i)
            if (vertex_flags[i] & MS_VERTEX_LOCKED) vertex_class[remap[i]] = MS_CLASS_LOCKED;
        for (u32 i = 0; i < vertex_count; ++i)
            if (vertex_class[remap[i]] == MS_CLASS_LOCKED) vertex_class[i] = MS_CLASS_LOCKED;
    }
    if (options & MS_KEEP_BORDERS)
        for (u32 i = 0; i < vertex_count; ++i)
            if (vertex_class[i] == MS_CLASS_BORDER) vertex_class[i] = MS_CLASS_LOCKED;
}

// Prefers the vertex at target's position that v's own open edge leads to or comes from, so that v
// stays on its side of a seam; without such a link the given target stands.
u32 ms_complex_target(u32 v, u32 target, const u32* remap, const u32* loop, const u32* loopback) {
    const u32 rt = remap[target];
    if (loop[v] != MS_NONE && remap[loop[v]] == rt) return loop[v];
    if (loopback[v] != MS_NONE && remap[loopback[v]] == rt) return loopback[v];
    return target;
}

static u32 find_root(u32* parent, u32 x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

static void join(u32* parent, u32 a, u32 b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a == b) return;
    // The lower index becomes the root, which the numbering in ms_build_components relies on.
    if (a < b) parent[b] = a;
    else parent[a] = b;
}

// Pieces that touch at a position form one component, and a position no triangle uses still takes
// an id. Triangles (0, 1, 2) and (3, 4, 5) at six distinct positions give parents 0, 0, 0, 3, 3, 3
// and ids 0, 0, 0, 1, 1, 1.
u32 ms_build_components(u32* component, u32 vertex_count, const u32* indices, u32 index_count, const u32* remap) {
    // The component array serves as the union-find's parent table until ids replace it.
    u32* parent = component;
    for (u32 i = 0; i < vertex_count; ++i) parent[i] = i;
    for (u32 t = 0; t + 2 < index_count; t += 3) {
        const u32 a = remap[indices[t]], b = remap[indices[t + 1]], c = remap[indices[t + 2]];
        join(parent, b, a);
        join(parent, c, b);
        join(parent, a, c);
    }
    for (u32 i = 0; i < vertex_count; ++i)
        if (remap[i] == i) parent[i] = find_root(parent, i);
    // Roots have the smallest index of their set, so their ids exist before anyone reads them;
    // at step i, component[i] still holds i's parent.
    u32 next = 0;
    for (u32 i = 0; i < vertex_count; ++i) {
        if (remap[i] != i) component[i] = component[remap[i]];
        else if (component[i] == i) component[i] = next++;
        else component[i] = component[component[i]];
    }
    return next;
}

static bool finite_position(const f32* p) { return isfinite(p[0]) && isfinite(p[1]) && isfinite(p[2]); }

// Four floats per component hold the coordinate sums and a count, then the mean and the largest
// squared distance from it. Vertices at x = 0 and x = 4 give mean 2 and error 4; duplicates at one
// position each count towards the mean.
void ms_measure_components(f32* errors, u32 component_count, const u32* component, const f32* positions,
                           u32 vertex_count) {
    // A position that is not finite has no place to measure from: it is left out of its
    // component's mean and radius, so that it cannot make a large piece look like nothing.
    memset(errors, 0, (size_t)component_count * 16);
    for (u32 i = 0; i < vertex_count; ++i) {
        const f32* p = positions + (size_t)i * 3;
        if (!finite_position(p)) continue;
        f32* acc = errors + (size_t)component[i] * 4;
        acc[0] += p[0];
        acc[1] += p[1];
        acc[2] += p[2];
        acc[3] += 1.f;
    }
    for (u32 c = 0; c < component_count; ++c) {
        f32* acc = errors + (size_t)c * 4;
        // A component with no finite vertex has count 0 and ends with error 0.
        const f32 inv = acc[3] > 0.f ? 1.f / acc[3] : 0.f;
        acc[0] *= inv;
        acc[1] *= inv;
        acc[2] *= inv;
        acc[3] = 0.f;
    }
    for (u32 i = 0; i < vertex_count; ++i) {
        const f32* p = positions + (size_t)i * 3;
        if (!finite_position(p)) continue;
        f32* acc = errors + (size_t)component[i] * 4;
        const f32 dx = p[0] - acc[0], dy = p[1] - acc[1], dz = p[2] - acc[2];
        const f32 d = dx * dx + dy * dy + dz * dz;
        if (d > acc[3]) acc[3] = d;
    }
    // errors[c] never overtakes errors[4c' + 3] of a later component.
    for (u32 c = 0; c < component_count; ++c) errors[c] = errors[(size_t)c * 4 + 3];
}
