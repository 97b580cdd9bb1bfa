// Range operations and queries over a PgMesh.
#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// First index of the range's triangles (the index count when none qualifies).
static u32 range_first_index(const PgMesh* mesh, u32 start) {
    // Ignores an incomplete triangle at the end of the list.
    const u32 end = mesh->indices.count - mesh->indices.count % 3;
    // Only the first corner is tested, and callers treat everything from here on as the range.
    // That relies on triangles being appended in the same order as their vertices.
    for (u32 t = 0; t < end; t += 3)
        if (mesh->indices.data[t] >= start) return t;
    return mesh->indices.count;
}

// Appends a transformed copy of a vertex run and of the triangles that use it. Normals go through
// m itself, not its inverse transpose, so m should be a rotation, reflection, translation or
// uniform scale. The triangles must refer only to vertices in the copied run.
void pg_mesh_copy_transformed(PgMesh* mesh, u32 first_vertex, u32 vertex_count, u32 first_index, u32 index_count,
                              const mat4* m, u32 flip_winding) {
    const u32 base = mesh->positions.count;
    const b32 outline = (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) != 0;
    for (u32 i = 0; i < vertex_count; ++i) {
        const u32 src = first_vertex + i;
        const vec3 p = mat4_point(m, mesh->positions.data[src]);
        const vec3 n = v3_norm0(mat4_dir(m, mesh->normals.data[src]));
        const u32 dst = pg_mesh_add_vertex(mesh, p, n, mesh->uvs.data[src]);
        // The streams are looked up again after each pg_mesh_add_vertex, since adding may have
        // moved them.
        if (mesh->attributes & PG_MESH_ATTR_COLOR) mesh->colors.data[dst] = mesh->colors.data[src];
        if (mesh->attributes & PG_MESH_ATTR_AUX) mesh->aux.data[dst] = mesh->aux.data[src];
        if (outline) mesh->outline_normals.data[dst] = v3_norm0(mat4_dir(m, mesh->outline_normals.data[src]));
    }
    // The distance from a source vertex to its copy. Copying 4 vertices from index 10 in a mesh of
    // 14 gives d = 4, so corner 11 becomes 15.
    const u32 d = base - first_vertex;
    const u32 tri_count = index_count / 3;
    // Reserved in one go so that s, which points into the same index array, stays valid while
    // triangles are added.
    pg_array_reserve(&mesh->indices, mesh->indices.count + tri_count * 3);
    for (u32 t = 0; t < tri_count; ++t) {
        const u32* s = mesh->indices.data + first_index + t * 3;
        const u32 a = s[0] + d, b = s[1] + d, c = s[2] + d;
        // A reflection reverses the winding; swapping two corners turns the copied faces back to
        // match their mirrored normals.
        if (flip_winding) pg_mesh_add_triangle(mesh, a, c, b);
        else pg_mesh_add_triangle(mesh, a, b, c);
    }
    // The copy becomes one chart, however many charts the source vertices had.
    pg_mesh_add_chart(mesh, base);
}

static mat4 mat4_identity() {
    mat4 m;
    memset(&m, 0, sizeof(m));
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.f;
    return m;
}

// The rotation by angle radians about a coordinate axis, from the unit quaternion.
static mat4 axis_rotation(u32 axis, f32 angle) {
    // Half angles, as a unit quaternion needs. A quarter turn about y has y = w = 0.7071, which
    // gives m[0] = 0 and m[2] = -1 and so takes +x to -z. An axis above 2 leaves x, y and z at
    // zero and yields the identity.
    const f32 s = sinf(angle * 0.5f), w = cosf(angle * 0.5f);
    const f32 x = axis == 0 ? s : 0.f, y = axis == 1 ? s : 0.f, z = axis == 2 ? s : 0.f;
    mat4 m = mat4_identity();
    m.m[0] = 1.f - 2.f * (y * y + z * z);
    m.m[1] = 2.f * (x * y + z * w);
    m.m[2] = 2.f * (x * z - y * w);
    m.m[4] = 2.f * (x * y - z * w);
    m.m[5] = 1.f - 2.f * (x * x + z * z);
    m.m[6] = 2.f * (y * z + x * w);
    m.m[8] = 2.f * (x * z + y * w);
    m.m[9] = 2.f * (y * z - x * w);
    m.m[10] = 1.f - 2.f * (x * x + y * y);
    return m;
}

// The range to copy; 0 when it has no vertex or no triangle.
static b32 copy_range(const PgMesh* mesh, u32 start, u32* vcount, u32* first_index, u32* icount) {
    if (start >= mesh->positions.count) return 0;
    *first_index = range_first_index(mesh, start);
    const u32 end = mesh->indices.count - mesh->indices.count % 3;
    // Also catches the index count that range_first_index returns when it finds nothing.
    if (*first_index >= end) return 0;
    *vcount = mesh->positions.count - start;
    *icount = end - *first_index;
    return 1;
}

void pg_mesh_array_linear(PgMesh* mesh, vec3 offset, u32 count, u32 start) {
    u32 vc, fi, ic;
    // The range is measured once, before anything is added. Every copy is taken from the original
    // piece, not from the copies that now follow it.
    if (count < 2 || !copy_range(mesh, start, &vc, &fi, &ic)) return;
    // The original counts as instance 0, so count is the total. An offset of (2, 0, 0) with count
    // 3 adds copies at +2 and +4.
    for (u32 j = 1; j < count; ++j) {
        mat4 m = mat4_identity();
        m.m[12] = offset.x * (f32)j;
        m.m[13] = offset.y * (f32)j;
        m.m[14] = offset.z * (f32)j;
        pg_mesh_copy_transformed(mesh, start, vc, fi, ic, &m, 0);
    }
}

void pg_mesh_array_radial(PgMesh* mesh, u32 axis, u32 count, f32 phase, f32 sweep, u32 start) {
    u32 vc, fi, ic;
    if (count < 2 || !copy_range(mesh, start, &vc, &fi, &ic)) return;
    // The phase turns the original in place before copying, so all copies inherit it.
    if (fabsf(phase) > 1e-6f) {
        const mat4 r = axis_rotation(axis, phase);
        pg_mesh_transform(mesh, &r, start);
    }
    // A given sweep is divided by the gaps, so the last instance lands on its end; a full circle
    // is divided by the count, so the last does not land on the first. With 4 instances, a sweep
    // of 180 degrees steps by 60 and the full circle by 90.
    const f32 step = fabsf(sweep) >= 1e-6f ? sweep / (f32)(count - 1) : PG_TAU / (f32)count;
    for (u32 j = 1; j < count; ++j) {
        const mat4 r = axis_rotation(axis, (f32)j * step);
        pg_mesh_copy_transformed(mesh, start, vc, fi, ic, &r, 0);
    }
}

void pg_mesh_mirror(PgMesh* mesh, u32 axis, u32 weld, u32 start) {
    u32 vc, fi, ic;
    if (!copy_range(mesh, start, &vc, &fi, &ic)) return;
    mat4 m = mat4_identity();
    // Elements 0, 5 and 10 are the diagonal, hence axis * 5; an axis above 2 mirrors in x.
    m.m[axis > 2 ? 0 : axis * 5] = -1.f;
    pg_mesh_copy_transformed(mesh, start, vc, fi, ic, &m, 1);
    // Joins the seam where original and copy meet on the mirror plane. Seam vertices whose normals
    // differ by more than 1 degree stay separate and keep a hard edge.
    if (weld) pg_mesh_weld(mesh, 1e-4f, 1.f, start);
}

// Rotates the (along, bend) components of a direction by theta and renormalises it.
static vec3 bend_dir(vec3 n, u32 along, u32 bend, f32 cs, f32 sn) {
    const f32 na = v3_get(n, along), nb = v3_get(n, bend);
    v3_set(&n, along, na * cs - nb * sn);
    v3_set(&n, bend, na * sn + nb * cs);
    return v3_norm0(n);
}

// Wraps the stretch from low to high around an arc whose length at bend coordinate 0 equals the
// original length. A negative angle makes the radius negative and bends the other way with the
// same formulas.
void pg_mesh_bend(PgMesh* mesh, u32 along_axis, u32 bend_axis, f32 angle, f32 low, f32 high, u32 start) {
    if (along_axis == bend_axis || fabsf(high - low) < 1e-9f || fabsf(angle) < 1e-9f) return;
    const f32 len = high - low;
    // For a length of 2 and a quarter turn the radius is 1.273. With low = 0, the point at s = 2,
    // b = 0 then lands at 1.273 on both axes.
    const f32 radius = len / angle;
    const b32 outline = (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) != 0;
    for (u32 i = start; i < mesh->positions.count; ++i) {
        vec3* p = &mesh->positions.data[i];
        const f32 s = v3_get(*p, along_axis), b = v3_get(*p, bend_axis);
        f32 t = (s - low) / len;
        t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
        const f32 theta = t * angle;
        // The part of s outside the stretch, zero inside it. Below low it cancels out and the
        // point stays put; above high it continues straight along the direction in which the arc
        // ends.
        const f32 d = s - low - t * len;
        const f32 cs = cosf(theta), sn = sinf(theta);
        v3_set(p, along_axis, d * cs + (radius - b) * sn + low);
        v3_set(p, bend_axis, d * sn + radius - (radius - b) * cs);
        mesh->normals.data[i] = bend_dir(mesh->normals.data[i], along_axis, bend_axis, cs, sn);
        if (outline) mesh->outline_normals.data[i] = bend_dir(mesh->outline_normals.data[i], along_axis, bend_axis, cs, sn);
    }
}

// Moves each vertex along its current normal by fractal noise sampled at its old position, then
// rebuilds the normals. Coincident vertices with different normals move apart.
void pg_mesh_displace_noise(PgMesh* mesh, f32 amplitude, f32 frequency, u32 octaves, u64 seed, u32 start) {
    if (octaves == 0) octaves = 3;
    // Folds both halves of the seed together so that the upper 32 bits matter too.
    const u32 seed32 = (u32)seed ^ (u32)(seed >> 32);
    // The octave weights are 1/2, 1/4, 1/8 and so on. Three octaves sum to 0.875, and dividing by
    // that keeps the amplitude the same for any octave count.
    f32 wsum = 0.f;
    for (u32 j = 0; j < octaves; ++j) wsum += ldexpf(1.f, -(i32)(j + 1));
    for (u32 i = start; i < mesh->positions.count; ++i) {
        const vec3 p = mesh->positions.data[i];
        f32 value = 0.f;
        for (u32 j = 0; j < octaves; ++j) {
            const f32 scale = frequency * ldexpf(1.f, (i32)j);
            value += ldexpf(1.f, -(i32)(j + 1)) * pg_gradient_noise3(v3_scale(p, scale), seed32 + 131u * j);
        }
        value = value / wsum * amplitude;
        mesh->positions.data[i] = v3_add(p, v3_scale(mesh->normals.data[i], value));
    }
    // The old normals were needed as directions until here and no longer fit the moved surface.
    pg_mesh_smooth_normals(mesh, start);
}

// Stable merge sort of vertex indices by position x (the order a stable insertion sort gives).
static void sort_by_x(u32* items, u32* tmp, u32 n, const vec3* pos) {
    // Merges runs of 1, 2, 4 and so on from the bottom up, without recursion. On equal x the left
    // run goes first, which keeps the sort stable.
    for (u32 width = 1; width < n; width *= 2) {
        for (u32 lo = 0; lo < n; lo += 2 * width) {
            const u32 mid = lo + width < n ? lo + width : n;
            const u32 hi = lo + 2 * width < n ? lo + 2 * width : n;
            u32 a = lo, b = mid, o = lo;
            while (a < mid && b < hi) tmp[o++] = pos[items[b]].x < pos[items[a]].x ? items[b++] : items[a++];
            while (a < mid) tmp[o++] = items[a++];
            while (b < hi) tmp[o++] = items[b++];
        }
        memcpy(items, tmp, (u64)n * 4);
    }
}

// Gives all vertices at nearly the same place one averaged normal, so that an outline does not
// tear open where the shading normals are split. Sorting by x limits each search to a short
// stretch of neighbours.
void pg_mesh_outline_normals(PgMesh* mesh, u32 start, f32 tolerance) {
    pg_mesh_enable_attributes(mesh, PG_MESH_ATTR_OUTLINE_NORMAL);
    if (!(tolerance > 0.f)) tolerance = 1e-4f;
    const u32 n = mesh->positions.count;
    if (start >= n) return;
    const u32 m = n - start;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    u32* order = (u32*)pg_scratch_array(&s, m, 4);
    u32* tmp = (u32*)pg_scratch_array(&s, m, 4);
    u32* members = (u32*)pg_scratch_array(&s, m, 4);
    // Indexed by place in the sorted order, not by vertex, and needs to start out zeroed.
    u8* grouped = (u8*)pg_scratch_array(&s, m, 1);
    for (u32 i = 0; i < m; ++i) order[i] = start + i;
    const vec3* pos = mesh->positions.data;
    sort_by_x(order, tmp, m, pos);
    const f32 tol2 = tolerance * tolerance;
    for (u32 a = 0; a < m; ++a) {
        if (grouped[a]) continue;
        const vec3 o = pos[order[a]];
        u32 count = 0;
        // Starting at a itself puts the leader in its own group. Distance is measured from the
        // leader only: at a tolerance of 1e-4, points at x = 0, 0.8e-4 and 1.6e-4 form two groups,
        // the first two and the third.
        for (u32 b = a; b < m; ++b) {
            const vec3 q = pos[order[b]];
            // In x order all later vertices are at least this far away, so the search can stop.
            if (q.x - o.x > tolerance) break;
            if (grouped[b]) continue;
            const vec3 d = v3_sub(q, o);
            if (v3_dot(d, d) > tol2) continue;
            grouped[b] = 1;
            members[count++] = order[b];
        }
        // Each vertex counts once, so a side that contributes more split vertices pulls the
        // average toward itself. If the sum vanishes, each member falls back to its own normal.
        vec3 sum = v3(0, 0, 0);
        for (u32 k = 0; k < count; ++k) sum = v3_add(sum, mesh->normals.data[members[k]]);
        const f32 l = v3_len(sum);
        for (u32 k = 0; k < count; ++k)
            mesh->outline_normals.data[members[k]] = l > 1e-12f ? v3_scale(sum, 1.f / l) : mesh->normals.data[members[k]];
    }
    tctx_temp_end(&s.temp);
}

void pg_mesh_paint_weather(PgMesh* mesh, PgWeatherFn fn, void* user, u32 start) {
    // Set even when the range turns out to be empty.
    mesh->has_weather = 1;
    // The callback gets the address of the stored entry and can build on what is already there. It
    // must not add vertices, since that could move the stream under this address.
    for (u32 i = start; i < mesh->positions.count; ++i)
        fn(user, mesh->positions.data[i], mesh->normals.data[i], &mesh->weather.data[i]);
}

// Adding +0 turns -0 into +0, so that a position computed as -0 welds with one computed as +0
// (the shapes produce both on their axes).
static u32 f32_bits(f32 v) {
    v += 0.f;
    u32 b;
    memcpy(&b, &v, 4);
    return b;
}

// Hashes the same normalised bits that same_bits compares, so equal positions always begin probing
// at the same slot.
static u64 position_hash(vec3 p) {
    return (((u64)f32_bits(p.x) * 0x9e3779b1ull) >> 33) ^ (((u64)f32_bits(p.y) * 0x85ebca77ull) >> 33) ^
           (((u64)f32_bits(p.z) * 0xc2b2ae3dull) >> 33);
}

// An exact comparison with no tolerance: positions one rounding step apart count as different.
static b32 same_bits(vec3 a, vec3 b) {
    return f32_bits(a.x) == f32_bits(b.x) && f32_bits(a.y) == f32_bits(b.y) && f32_bits(a.z) == f32_bits(b.z);
}

// Mixes the upper index into the lower bits before multiplying, then keeps the top 24 bits of the
// product.
static u64 edge_hash(u64 key) { return ((key ^ (key >> 29)) * 0x9e3779b97f4a7c15ull) >> 40; }

// One directed edge, with the from vertex in the upper half of key and the to vertex in the lower.
// The count marks an empty slot, so the table must start out zeroed.
struct EdgeSlot {
    u64 key;
    u32 count;  // 0: empty
};

// Linear probing that returns either the slot holding key or the empty slot where it belongs. It
// inserts nothing; the caller claims the slot by writing key and count. The table must keep an
// empty slot, or a search for an absent key would not end.
static EdgeSlot* edge_find(EdgeSlot* table, u64 mask, u64 key) {
    for (u64 h = edge_hash(key) & mask;; h = (h + 1) & mask)
        if (table[h].count == 0 || table[h].key == key) return &table[h];
}

void pg_mesh_check_topology(PgMeshTopology* out, const PgMesh* mesh, u32 start) {
    memset(out, 0, sizeof(*out));
    const u32 first = range_first_index(mesh, start);
    const u32 end = mesh->indices.count - mesh->indices.count % 3;
    if (first >= end) {
        // With no triangle in the range every counter stays 0 and the result counts as closed.
        out->closed = 1;
        return;
    }
    const u32 n = mesh->positions.count;
    const u32 tri_count = (end - first) / 3;
    const vec3* pos = mesh->positions.data;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    // Maps each vertex to the first one at the same position, so that splits made for normals or
    // uvs do not look like gaps. Vertices below start map to themselves.
    u32* weld = (u32*)pg_scratch_array(&s, n, 4);
    for (u32 i = 0; i < n; ++i) weld[i] = i;
    const u32 range = n > start ? n - start : 0;
    // At least twice the number of entries, so that probing always meets an empty slot.
    u64 vsize = 1;
    while (vsize < 2ull * range + 8) vsize <<= 1;
    u32* vtable = (u32*)pg_scratch_array(&s, vsize, 4);
    // All bits set marks an empty slot, since 0 is a valid vertex index.
    memset(vtable, 0xFF, vsize * 4);
    for (u32 i = start; i < n; ++i) {
        for (u64 h = position_hash(pos[i]) & (vsize - 1);; h = (h + 1) & (vsize - 1)) {
            if (vtable[h] == 0xFFFFFFFFu) {
                vtable[h] = i;
                break;
            }
            if (same_bits(pos[vtable[h]], pos[i])) {
                weld[i] = vtable[h];
                break;
            }
        }
    }
    // Eight slots per triangle for at most three directed edges, which keeps the probes in
    // edge_find short and finite.
    u64 esize = 1;
    while (esize < 8ull * tri_count) esize <<= 1;
    EdgeSlot* edges = (EdgeSlot*)pg_scratch_array(&s, esize, sizeof(EdgeSlot));
    for (u32 t = first; t < end; t += 3) {
        const u32* idx = mesh->indices.data + t;
        for (u32 k = 0; k < 3; ++k) {
            const u32 a = weld[idx[k]], b = weld[idx[(k + 1) % 3]];
            // Corners that weld together leave an edge of no length, which has no neighbour to be
            // matched with.
            if (a == b) continue;
            EdgeSlot* e = edge_find(edges, esize - 1, ((u64)a << 32) | b);
            e->key = ((u64)a << 32) | b;
            ++e->count;
        }
        const vec3 f = v3_face(pos[idx[0]], pos[idx[1]], pos[idx[2]]);
        const vec3 ns = v3_add(v3_add(mesh->normals.data[idx[0]], mesh->normals.data[idx[1]]), mesh->normals.data[idx[2]]);
        // A face pointing against the sum of its corner normals counts as flipped. Slivers are
        // left out because the direction of their face vector is mostly rounding noise.
        if (v3_dot(f, f) >= 1e-20f && v3_dot(f, ns) < 0.f) ++out->flipped_triangles;
    }
    for (u64 h = 0; h < esize; ++h) {
        const EdgeSlot* e = &edges[h];
        if (e->count == 0) continue;
        // A repeated directed edge means that two triangles run along it the same way, which
        // consistently wound neighbours never do.
        if (e->count > 1) ++out->non_manifold_edges;
        const u32 from = (u32)(e->key >> 32), to = (u32)e->key;
        if (from > to) continue;
        const EdgeSlot* r = edge_find(edges, esize - 1, ((u64)to << 32) | from);
        const u32 total = e->count + r->count;
        if (total == 1) ++out->open_edges;
        else if (total >= 3) ++out->over_shared_edges;
    }
    out->closed = out->open_edges == 0 && out->non_manifold_edges == 0 && out->over_shared_edges == 0;
    tctx_temp_end(&s.temp);
}

// Tests every triangle with the Möller–Trumbore method and keeps the nearest hit. Both faces of a
// triangle can be hit, and hit and normal may each be null.
b32 pg_mesh_raycast(const PgMesh* mesh, vec3 origin, vec3 direction, f32 max_distance, vec3* hit, vec3* normal) {
    const vec3 dir = v3_norm0(direction);
    // Zero or a negative distance means practically no limit. As dir is normalised, distances are
    // in mesh units.
    f32 best = max_distance > 0.f ? max_distance : 1e30f;
    i64 best_tri = -1;
    const vec3* pos = mesh->positions.data;
    const u32 end = mesh->indices.count - mesh->indices.count % 3;
    for (u32 t = 0; t < end; t += 3) {
        const vec3 p0 = pos[mesh->indices.data[t]], p1 = pos[mesh->indices.data[t + 1]], p2 = pos[mesh->indices.data[t + 2]];
        const vec3 e1 = v3_sub(p1, p0), e2 = v3_sub(p2, p0);
        const vec3 pv = v3_cross(dir, e2);
        const f32 det = v3_dot(e1, pv);
        // The ray runs almost parallel to the triangle or the triangle has no area; dividing by
        // det would blow up.
        if (fabsf(det) < 1e-12f) continue;
        const f32 inv = 1.f / det;
        const vec3 tv = v3_sub(origin, p0);
        const f32 u = v3_dot(tv, pv) * inv;
        if (u < 0.f || u > 1.f) continue;
        const vec3 qv = v3_cross(tv, e1);
        const f32 v = v3_dot(dir, qv) * inv;
        if (v < 0.f || u + v > 1.f) continue;
        const f32 dist = v3_dot(e2, qv) * inv;
        // The lower bound ignores a surface the ray starts on. The strict comparison excludes a
        // hit exactly at max_distance and lets the first of two equal hits win.
        if (dist > 1e-6f && dist < best) {
            best = dist;
            best_tri = t;
        }
    }
    if (best_tri < 0) return 0;
    if (hit) *hit = v3_add(origin, v3_scale(dir, best));
    // The normal follows the triangle's winding and is not turned toward the ray.
    if (normal) {
        const u32* idx = mesh->indices.data + best_tri;
        *normal = v3_norm0(v3_face(pos[idx[0]], pos[idx[1]], pos[idx[2]]));
    }
    return 1;
}

b32 pg_mesh_drop_onto(PgMesh* mesh, const PgMesh* target, vec3 direction, f32 sink) {
    const u32 n = mesh->positions.count;
    if (n == 0 || target->indices.count == 0) return 0;
    vec3 c = v3(0, 0, 0);
    // The average of all vertices, which serves as the origin of the single ray that finds the
    // target.
    for (u32 i = 0; i < n; ++i) c = v3_add(c, mesh->positions.data[i]);
    c = v3_scale(c, 1.f / (f32)n);
    const vec3 d = v3_norm0(direction);
    f32 lowest = 1e30f;
    for (u32 i = 0; i < n; ++i) lowest = pg_minf(lowest, v3_dot(v3_sub(mesh->positions.data[i], c), d));
    vec3 hit;
    // Without a hit the function returns before anything has moved.
    if (!pg_mesh_raycast(target, c, d, 0.f, &hit, nullptr)) return 0;
    const vec3 move = v3_scale(d, v3_dot(d, v3_sub(hit, c)) + lowest + sink);
    pg_mesh_translate(mesh, move, 0);
    return 1;
}

void pg_mesh_footprint(vec3* out, const PgMesh* mesh) {
    *out = v3(0, 0, 0);
    const u32 n = mesh->positions.count;
    if (n == 0) return;
    f32 best_area = 0.f, best_w = 0.f, best_d = 0.f;
    i32 best_angle = -1;
    // A rectangle repeats after 90 degrees with its sides swapped, so whole degrees from 0 to 89
    // cover every case at this resolution.
    for (i32 a = 0; a < 90; ++a) {
        const f32 r = (f32)a * (PG_PI / 180.f);
        const f32 cs = cosf(r), sn = sinf(r);
        f32 w0 = 1e30f, w1 = -1e30f, d0 = 1e30f, d1 = -1e30f;
        for (u32 i = 0; i < n; ++i) {
            const vec3 p = mesh->positions.data[i];
            const f32 w = p.x * cs + p.z * sn, d = p.z * cs - p.x * sn;
            w0 = pg_minf(w0, w), w1 = pg_maxf(w1, w), d0 = pg_minf(d0, d), d1 = pg_maxf(d1, d);
        }
        const f32 area = (w1 - w0) * (d1 - d0);
        // The first angle is always accepted; after that only a strictly smaller area wins, so
        // ties keep the smaller angle.
        if (best_angle < 0 || area < best_area) best_area = area, best_w = w1 - w0, best_d = d1 - d0, best_angle = a;
    }
    // Swapping the sides keeps the reported angle within -44..45. A best fit of 4 by 2 at 60
    // degrees is returned as 2 by 4 at -30.
    if (best_angle > 45) *out = v3(best_d, best_w, (f32)(best_angle - 90));
    else *out = v3(best_w, best_d, (f32)best_angle);
}

// Closest point on triangle abc to p (region tests over vertices, edges and the face).
static vec3 closest_on_triangle(vec3 p, vec3 a, vec3 b, vec3 c) {
    const vec3 ab = v3_sub(b, a), ac = v3_sub(c, a), ap = v3_sub(p, a);
    const f32 d1 = v3_dot(ab, ap), d2 = v3_dot(ac, ap);
    // The point lies behind a along both edges, so a itself is closest. The tests for b and c work
    // the same way.
    if (d1 <= 0.f && d2 <= 0.f) return a;
    const vec3 bp = v3_sub(p, b);
    const f32 d3 = v3_dot(ab, bp), d4 = v3_dot(ac, bp);
    if (d3 >= 0.f && d4 <= d3) return b;
    const f32 vc = d1 * d4 - d3 * d2;
    // vc <= 0 puts the point outside edge ab, and d1 and d3 show that it projects between the
    // ends. With a at the origin, b = (4, 0, 0), c = (0, 4, 0) and p = (1, -1, 0), d1 = 4 and d3 =
    // -12 give the fraction 0.25 and the point (1, 0, 0).
    if (vc <= 0.f && d1 >= 0.f && d3 <= 0.f) return v3_add(a, v3_scale(ab, d1 / (d1 - d3)));
    const vec3 cp = v3_sub(p, c);
    const f32 d5 = v3_dot(ab, cp), d6 = v3_dot(ac, cp);
    if (d6 >= 0.f && d5 <= d6) return c;
    const f32 vb = d5 * d2 - d1 * d6;
    if (vb <= 0.f && d2 >= 0.f && d6 <= 0.f) return v3_add(a, v3_scale(ac, d2 / (d2 - d6)));
    const f32 va = d3 * d6 - d5 * d4;
    if (va <= 0.f && (d4 - d3) >= 0.f && (d5 - d6) >= 0.f)
        return v3_add(b, v3_scale(v3_sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    // With corners and edges ruled out, the projection lies inside the face, and va, vb and vc
    // divided by their sum are its barycentric weights.
    const f32 denom = 1.f / (va + vb + vc);
    return v3_add(a, v3_add(v3_scale(ab, vb * denom), v3_scale(ac, vc * denom)));
}

// Measures from each vertex of mesh to the nearest triangle of target, returning the smallest
// value and storing the largest in max_out if given. Only vertices are measured, so a target
// corner poking through a face of mesh goes unnoticed. The cost is vertices times triangles.
f32 pg_mesh_signed_distance(const PgMesh* mesh, const PgMesh* target, f32* max_out) {
    f32 lo = 1e30f, hi = -1e30f;
    const u32 end = target->indices.count - target->indices.count % 3;
    const vec3* tp = target->positions.data;
    for (u32 i = 0; i < mesh->positions.count; ++i) {
        const vec3 p = mesh->positions.data[i];
        // Remains the result when target has no triangle. An empty mesh returns 1e30 and stores
        // -1e30.
        f32 dist = 1e30f;
        if (target->indices.count >= 3) {
            f32 best2 = INFINITY;
            for (u32 t = 0; t < end; t += 3) {
                const vec3 a = tp[target->indices.data[t]], b = tp[target->indices.data[t + 1]],
                           c = tp[target->indices.data[t + 2]];
                const vec3 q = closest_on_triangle(p, a, b, c);
                const vec3 dq = v3_sub(p, q);
                const f32 d2 = v3_dot(dq, dq);
                if (d2 < best2) {
                    best2 = d2;
                    dist = sqrtf(d2);
                    // Negative means behind the nearest face as its winding defines it: 0.2 below
                    // a triangle facing +y gives -0.2. When several triangles are equally near,
                    // the first one decides the sign.
                    if (v3_dot(v3_face(a, b, c), dq) < 0.f) dist = -dist;
                }
            }
        }
        lo = pg_minf(lo, dist);
        hi = pg_maxf(hi, dist);
    }
    if (max_out) *max_out = hi;
    return lo;
}
