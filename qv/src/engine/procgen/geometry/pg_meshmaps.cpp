// Mesh maps: the triangle tree, rasterisation into the atlas, the per-texel ray bake, dilation
// and the statistics.
#include "qv/src/engine/procgen/geometry/pg_meshmaps.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Builds texture-space maps for a mesh that already has a second uv set: each atlas texel gets a
// surface point, normal, uv and weather value, then shading bytes found by casting rays at the
// mesh's own triangles. The phases run in a fixed order, setup, raster, bake, dilate and stats,
// and share everything through PgMeshMaps: setup allocates the arrays and builds the triangle
// tree, raster fills coverage and surface data, and bake reads both. Dilation spreads finished
// texels outward and leaves coverage as it was, because the statistics count it afterwards.
// pg_meshmaps runs the phases on one thread; pg_meshmaps_lanes shares raster and bake between
// lanes.
#define PG_BVH_LEAF 4u
// From this depth on every split is at the median by count, so no tree outgrows the traversal
// stack whatever the centroid distribution.
#define PG_BVH_MEDIAN_DEPTH 32u
// Hits at this distance or nearer are ignored, so a ray that starts on a triangle does not report
// that triangle. The bake lifts its origins by at least 0.0008, which is larger, so the surface
// under a texel can still be hit.
#define PG_RAY_EPS 1e-4f

// A zero field means "use the default", so zero rays or zero dilation passes cannot be requested.
// The negated comparisons also replace negative and NaN distances. Resolving twice changes
// nothing, which lets every phase call this again on the stored description.
PgMeshMapsDesc pg_meshmaps_desc_defaults(const PgMeshMapsDesc* desc) {
    PgMeshMapsDesc d = desc ? *desc : PgMeshMapsDesc{};
    if (d.resolution == 0) d.resolution = 512;
    if (d.ao_rays == 0) d.ao_rays = 24;
    if (!(d.ao_distance > 0.f)) d.ao_distance = 1.f;
    if (d.curvature_rays == 0) d.curvature_rays = 12;
    if (!(d.curvature_distance > 0.f)) d.curvature_distance = 0.03f;
    if (!(d.thickness_distance > 0.f)) d.thickness_distance = 0.35f;
    if (d.dilate_passes == 0) d.dilate_passes = 8;
    if (!(d.min_texels_per_metre > 0.f)) d.min_texels_per_metre = 96.f;
    return d;
}

// Per-triangle data needed only while the tree is built; it lives in scratch and is indexed by
// triangle number, not by position in the order array.
struct BvhBuildRecord {
    vec3 centroid, lo, hi;
};

// The scratch arena: not the one the caller's allocator or the mesh allocates from.
static Arena* scratch_conflict(const PgMesh* mesh, const Allocator* allocator) {
    // The result is the arena that tctx_scratch_begin must stay away from. Dilation allocates a
    // lasting array while its scratch is open, so sharing an arena would let the closing
    // tctx_temp_end release that array too.
    Arena* a = allocator_get_arena(allocator);
    const ThreadContext* ctx = tctx_get();
    if (a && ctx && (a == ctx->temp[0] || a == ctx->temp[1])) return a;
    return mesh->arena;
}

// Uses the allocator copy kept in maps, so setup must store it before the first call. A zero size
// becomes one byte.
static void* maps_alloc(PgMeshMaps* maps, u64 bytes, b32 zero) {
    return maps->allocator.alloc(maps->allocator.user, bytes ? bytes : 1, 16, zero);
}

// ---------------------------------------------------------------------------
// Tree

// Moves the k-th smallest centroid (on axis) of order[0..n) to position k, smaller ones before it.
static void select_median(u32* order, const BvhBuildRecord* rec, u32 n, u32 k, u32 axis) {
    u32 lo = 0, hi = n - 1;
    while (lo < hi) {
        const f32 pivot = v3_get(rec[order[(lo + hi) / 2]].centroid, axis);
        u32 i = lo, j = hi;
        while (i <= j) {
            while (v3_get(rec[order[i]].centroid, axis) < pivot) ++i;
            while (v3_get(rec[order[j]].centroid, axis) > pivot) --j;
            // Elements equal to the pivot are swapped too. That keeps both scans inside the range
            // and splits runs of equal centroids evenly.
            if (i <= j) {
                const u32 t = order[i];
                order[i] = order[j], order[j] = t;
                ++i;
                // j is unsigned, so decrementing it at 0 would wrap and keep the loop running. i
                // has already moved past j here, so leaving is correct.
                if (j == 0) break;
                --j;
            }
        }
        // Now lo..j holds values up to the pivot and i..hi values from the pivot up. If k falls in
        // the gap between them, it already holds the pivot value and the search is over.
        if (k <= j) hi = j;
        else if (k >= i) lo = i;
        else break;
    }
}

// Builds the subtree over order[first..first+n) and returns its node index. Nodes are numbered as
// they are entered, so the root is 0, where bvh_trace starts. Triangle data never moves; only the
// order array is permuted, and each leaf refers to a contiguous run of it.
static u32 pg_bvh_build(PgMeshMaps* maps, const BvhBuildRecord* rec, u32* order, u32 first, u32 n, u32 depth) {
    PgBvh* b = &maps->bvh;
    const u32 node = b->node_count++;
    if (depth > b->max_depth) b->max_depth = depth;
    vec3 lo = {3.4e38f, 3.4e38f, 3.4e38f}, hi = {-3.4e38f, -3.4e38f, -3.4e38f};
    for (u32 i = first; i < first + n; ++i) {
        const BvhBuildRecord* r = &rec[order[i]];
        lo = v3(pg_minf(lo.x, r->lo.x), pg_minf(lo.y, r->lo.y), pg_minf(lo.z, r->lo.z));
        hi = v3(pg_maxf(hi.x, r->hi.x), pg_maxf(hi.y, r->hi.y), pg_maxf(hi.z, r->hi.z));
    }
    b->nodes[node].min = lo, b->nodes[node].max = hi;
    if (n <= PG_BVH_LEAF) {
        b->nodes[node].first = first;
        b->nodes[node].count = n;
        return node;
    }
    const vec3 ext = v3_sub(hi, lo);
    // Splits along the longest side of the box; on a tie x wins over y, and z is taken only when
    // strictly longer than both.
    u32 axis = ext.y > ext.x ? 1u : 0u;
    if (ext.z > pg_maxf(ext.x, ext.y)) axis = 2;
    const f32 split = (v3_get(lo, axis) + v3_get(hi, axis)) * 0.5f;
    u32 front = first, back = first + n;
    // Partitions in place around the box centre. After a swap front stays put, because the element
    // just brought in has not been tested yet.
    while (front < back) {
        if (v3_get(rec[order[front]].centroid, axis) < split) {
            ++front;
        } else {
            --back;
            const u32 t = order[front];
            order[front] = order[back], order[back] = t;
        }
    }
    u32 m = front - first;
    // All centroids lie on one side of the centre, for example when they coincide. Halving the
    // range as it stands still makes both parts smaller than n, so the recursion ends.
    if (m == 0 || m == n) {
        m = n / 2;
    } else if (m == 1 || m == n - 1 || depth >= PG_BVH_MEDIAN_DEPTH) {
        // A middle split that cuts off a single triangle can repeat level after level (uneven
        // centroids) until the tree is deeper than the traversal stack: split by count instead.
        m = n / 2;
        // Halving bounds the remaining depth: 1,000,000 triangles reaching depth 32 get down to
        // leaves of 4 within 18 more levels, so depth 50 at most. Selecting first keeps the two
        // halves apart along the axis.
        select_median(order + first, rec, n, m, axis);
    }
    // A zero count marks an inner node, whose first and right are child node indices. In a leaf,
    // count is 1 to 4 and first is a position in tri_order.
    b->nodes[node].count = 0;
    const u32 left = pg_bvh_build(maps, rec, order, first, m, depth + 1);
    const u32 right = pg_bvh_build(maps, rec, order, first + m, n - m, depth + 1);
    b->nodes[node].first = left;
    b->nodes[node].right = right;
    return node;
}

// Möller–Trumbore on the stored corner and edges; the hit distance (possibly negative) or -1.
static inline f32 ray_triangle(const PgBvh* b, u32 tri, vec3 o, vec3 d) {
    const vec3 e1 = b->tri_edge1[tri], e2 = b->tri_edge2[tri];
    const vec3 p = v3_cross(d, e2);
    const f32 det = v3_dot(e1, p);
    // Near zero the ray is parallel to the triangle or the triangle has no area. Only the
    // magnitude is tested, so both faces can be hit; the thickness ray, which starts beneath the
    // surface, depends on that.
    if (fabsf(det) < 1e-12f) return -1.f;
    const f32 inv = 1.f / det;
    const vec3 s = v3_sub(o, b->tri_origin[tri]);
    const f32 u = v3_dot(s, p) * inv;
    if (u < 0.f || u > 1.f) return -1.f;
    const vec3 q = v3_cross(s, e1);
    const f32 v = v3_dot(d, q) * inv;
    if (v < 0.f || u + v > 1.f) return -1.f;
    return v3_dot(e2, q) * inv;
}

// A zero component is replaced by a tiny one to keep the inverse finite. With an infinite inverse,
// an origin lying exactly on a box plane would give 0 times infinity, a NaN, in box_entered.
static inline vec3 inverse_dir(vec3 d) {
    return v3(1.f / (d.x != 0.f ? d.x : 1e-20f), 1.f / (d.y != 0.f ? d.y : 1e-20f), 1.f / (d.z != 0.f ? d.z : 1e-20f));
}

// Slab test: the ray is inside the box between the latest entry and the earliest exit. Boxes
// behind the origin fail, as do boxes entered beyond limit. The comparisons include equality so
// that a flat box, such as one around the ground plane, can still be entered.
static inline b32 box_entered(const PgBvhNode* n, vec3 o, vec3 inv, f32 limit) {
    const f32 tx0 = (n->min.x - o.x) * inv.x, tx1 = (n->max.x - o.x) * inv.x;
    const f32 ty0 = (n->min.y - o.y) * inv.y, ty1 = (n->max.y - o.y) * inv.y;
    const f32 tz0 = (n->min.z - o.z) * inv.z, tz1 = (n->max.z - o.z) * inv.z;
    const f32 tmin = pg_maxf(pg_maxf(pg_minf(tx0, tx1), pg_minf(ty0, ty1)), pg_minf(tz0, tz1));
    const f32 tmax = pg_minf(pg_minf(pg_maxf(tx0, tx1), pg_maxf(ty0, ty1)), pg_maxf(tz0, tz1));
    return tmax >= pg_maxf(tmin, 0.f) && tmin <= limit;
}

// Walks the tree; any_hit stops at the first hit. Returns the nearest hit or -1.
static f32 bvh_trace(const PgMeshMaps* maps, vec3 o, vec3 d, f32 max_distance, b32 any_hit) {
    const PgBvh* b = &maps->bvh;
    if (b->node_count == 0) return -1.f;
    const vec3 inv = inverse_dir(d);
    u32 stack[PG_BVH_STACK];
    u32 top = 0;
    stack[top++] = 0;
    // best doubles as the search limit and shrinks with each nearer hit, which culls boxes farther
    // away. Children can therefore be visited in any order without changing the nearest result. A
    // hit at exactly max_distance does not count.
    f32 best = max_distance;
    b32 found = 0;
    while (top > 0) {
        const PgBvhNode* n = &b->nodes[stack[--top]];
        if (!box_entered(n, o, inv, best)) continue;
        if (n->count == 0) {
            QV_ASSERT_MSG(top + 2 <= PG_BVH_STACK, "pg_bvh: traversal stack");
            stack[top++] = n->first;
            stack[top++] = n->right;
            continue;
        }
        for (u32 i = n->first; i < n->first + n->count; ++i) {
            const f32 t = ray_triangle(b, b->tri_order[i], o, d);
            if (t > PG_RAY_EPS && t < best) {
                if (any_hit) return t;
                best = t, found = 1;
            }
        }
    }
    return found ? best : -1.f;
}

b32 pg_bvh_occluded(const PgMeshMaps* maps, vec3 origin, vec3 direction, f32 max_distance) {
    // An accepted hit is farther than PG_RAY_EPS and a miss is -1, so the sign alone decides.
    return bvh_trace(maps, origin, direction, max_distance, 1) > 0.f;
}

f32 pg_bvh_closest(const PgMeshMaps* maps, vec3 origin, vec3 direction, f32 max_distance) {
    return bvh_trace(maps, origin, direction, max_distance, 0);
}

// ---------------------------------------------------------------------------
// Phases

static void record_triangle(PgBvh* b, BvhBuildRecord* rec, u32 t, vec3 a, vec3 p1, vec3 p2) {
    b->tri_origin[t] = a;
    b->tri_edge1[t] = v3_sub(p1, a);
    b->tri_edge2[t] = v3_sub(p2, a);
    rec[t].centroid = v3_scale(v3_add(v3_add(a, p1), p2), 0.33333334f);
    rec[t].lo = v3(pg_minf(pg_minf(a.x, p1.x), p2.x), pg_minf(pg_minf(a.y, p1.y), p2.y), pg_minf(pg_minf(a.z, p1.z), p2.z));
    rec[t].hi = v3(pg_maxf(pg_maxf(a.x, p1.x), p2.x), pg_maxf(pg_maxf(a.y, p1.y), p2.y), pg_maxf(pg_maxf(a.z, p1.z), p2.z));
}

// Allocates the arrays and builds the tree. Needs one uv1 entry per vertex and at least one
// triangle. Surface arrays start zeroed, so texels no triangle reaches hold zeros until dilation.
static void meshmaps_setup(PgMeshMaps* maps, const PgMesh* mesh, const PgMeshMapsDesc* desc, Allocator* allocator) {
    QV_ASSERT_MSG(mesh->uvs1.count == mesh->positions.count && mesh->uvs1.count > 0,
                  "pg_meshmaps: no uv1 - run pg_mesh_atlas_pack first");
    memset(maps, 0, sizeof *maps);
    // The description is stored as given, not resolved; a null one stays all zero. Later phases
    // resolve it again and get the same defaults.
    if (desc) maps->desc = *desc;
    maps->allocator = *allocator;
    const PgMeshMapsDesc d = pg_meshmaps_desc_defaults(desc);
    maps->resolution = d.resolution;
    maps->texel_count = d.resolution * d.resolution;
    const u32 t = mesh->indices.count / 3;
    QV_ASSERT_MSG(t != 0, "pg_meshmaps: empty mesh");
    PgBvh* b = &maps->bvh;
    // The ground plane adds two triangles to the tree only. Raster and statistics loop over the
    // mesh's own indices, so the plane occludes rays but gets no texels and adds no area.
    const u32 count = t + (d.ground_plane ? 2u : 0u);
    b->tri_count = count;
    b->tri_origin = (vec3*)maps_alloc(maps, (u64)count * sizeof(vec3), 0);
    b->tri_edge1 = (vec3*)maps_alloc(maps, (u64)count * sizeof(vec3), 0);
    b->tri_edge2 = (vec3*)maps_alloc(maps, (u64)count * sizeof(vec3), 0);
    b->tri_order = (u32*)maps_alloc(maps, (u64)count * sizeof(u32), 0);
    // A binary tree with at most count leaves has at most 2 * count - 1 nodes, so the array cannot
    // run out during the build.
    b->nodes = (PgBvhNode*)maps_alloc(maps, ((u64)count * 2 + 2) * sizeof(PgBvhNode), 0);
    maps->positions = (vec3*)maps_alloc(maps, (u64)maps->texel_count * sizeof(vec3), 1);
    maps->normals = (vec3*)maps_alloc(maps, (u64)maps->texel_count * sizeof(vec3), 1);
    maps->uvs = (vec2*)maps_alloc(maps, (u64)maps->texel_count * sizeof(vec2), 1);
    maps->weather = (vec4*)maps_alloc(maps, (u64)maps->texel_count * sizeof(vec4), 1);
    maps->coverage = (u8*)maps_alloc(maps, maps->texel_count, 1);
    maps->texels = (u8*)maps_alloc(maps, (u64)maps->texel_count * 4, 1);

    ScratchScope s;
    tctx_scratch_begin(&s, scratch_conflict(mesh, allocator));
    BvhBuildRecord* rec = (BvhBuildRecord*)pg_scratch_array(&s, count, sizeof(BvhBuildRecord));
    const vec3* p = mesh->positions.data;
    const u32* idx = mesh->indices.data;
    for (u32 i = 0; i < t; ++i) record_triangle(b, rec, i, p[idx[i * 3]], p[idx[i * 3 + 1]], p[idx[i * 3 + 2]]);
    if (d.ground_plane) {
        const aabb bb = pg_mesh_bounds(mesh);
        // The plane reaches past the bounds by three diagonals, or 4 if that is more. A unit cube
        // has a diagonal of about 1.73, so the margin is about 5.2 on each side.
        const f32 m = pg_maxf(3.f * v3_len(v3_sub(bb.max, bb.min)), 4.f);
        const f32 y = d.ground_height;
        const vec3 A = v3(bb.min.x - m, y, bb.min.z - m), B = v3(bb.max.x + m, y, bb.min.z - m);
        const vec3 C = v3(bb.max.x + m, y, bb.max.z + m), D = v3(bb.min.x - m, y, bb.max.z + m);
        record_triangle(b, rec, t, A, B, C);
        record_triangle(b, rec, t + 1, A, C, D);
    }
    for (u32 i = 0; i < count; ++i) b->tri_order[i] = i;
    pg_bvh_build(maps, rec, b->tri_order, 0, count, 0);
    tctx_temp_end(&s.temp);
    maps->stat_tris = count;
    maps->stat_nodes = b->node_count;
}

// Fills rows r0 up to but excluding r1 and writes nothing outside them, so lanes with separate row
// ranges need no locking. Each lane goes through all triangles and clips them to its rows.
static void meshmaps_raster(PgMeshMaps* maps, const PgMesh* mesh, u32 r0, u32 r1) {
    const u32 R = maps->resolution;
    // A lane may get no rows. Without this return, r1 - 1 would wrap when r1 is 0.
    if (r0 >= r1) return;
    memset(maps->coverage + (u64)r0 * R, 0, (u64)(r1 - r0) * R);
    const f32 rf = (f32)R;
    const b32 weather = mesh->weather.count == mesh->positions.count;
    const u32 t = mesh->indices.count / 3;
    for (u32 tri = 0; tri < t; ++tri) {
        const u32 i0 = mesh->indices.data[tri * 3], i1 = mesh->indices.data[tri * 3 + 1], i2 = mesh->indices.data[tri * 3 + 2];
        const vec2 a = mesh->uvs1.data[i0], b = mesh->uvs1.data[i1], c = mesh->uvs1.data[i2];
        // The texel box of the triangle, padded by one texel and clamped to the atlas and to this
        // row range. At resolution 512, u from 0.25 to 0.5 gives columns 127 to 257.
        const i64 x0 = (i64)pg_maxf(pg_minf(pg_minf(a.x, b.x), c.x) * rf - 1.f, 0.f);
        const i64 x1 = (i64)pg_minf(pg_maxf(pg_maxf(a.x, b.x), c.x) * rf + 1.f, rf - 1.f);
        const i64 y0 = (i64)pg_maxf(pg_minf(pg_minf(a.y, b.y), c.y) * rf - 1.f, (f32)r0);
        const i64 y1 = (i64)pg_minf(pg_maxf(pg_maxf(a.y, b.y), c.y) * rf + 1.f, (f32)(r1 - 1));
        if (x1 < x0 || y1 < y0) continue;
        // Twice the signed uv area. Dividing by it cancels the sign, so mirrored charts rasterise
        // too; triangles with almost no uv area are skipped before the division.
        const f32 w = (c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x);
        if (fabsf(w) < 1e-14f) continue;
        const f32 inv_w = 1.f / w;
        for (i64 y = y0; y <= y1; ++y) {
            for (i64 x = x0; x <= x1; ++x) {
                const f32 dx = ((f32)x + 0.5f) / rf - a.x, dy = ((f32)y + 0.5f) / rf - a.y;
                const f32 beta = (dx * (c.y - a.y) - dy * (c.x - a.x)) * inv_w;
                const f32 gamma = (dy * (b.x - a.x) - dx * (b.y - a.y)) * inv_w;
                const f32 alpha = 1.f - beta - gamma;
                // The small tolerance also accepts texel centres just outside an edge, so shared
                // edges leave no gaps. Values there are slightly extrapolated.
                if (alpha < -0.02f || beta < -0.02f || gamma < -0.02f) continue;
                const u64 ti = (u64)x + (u64)y * R;
                // Where triangles overlap, the one with the lowest index keeps the texel. This
                // holds for any row split, so the result does not depend on the number of lanes.
                if (maps->coverage[ti]) continue;
                const vec3* P = mesh->positions.data;
                const vec3* N = mesh->normals.data;
                maps->positions[ti] = v3_add(v3_add(v3_scale(P[i0], alpha), v3_scale(P[i1], beta)), v3_scale(P[i2], gamma));
                maps->normals[ti] =
                    v3_norm0(v3_add(v3_add(v3_scale(N[i0], alpha), v3_scale(N[i1], beta)), v3_scale(N[i2], gamma)));
                const vec2* U = mesh->uvs.data;
                maps->uvs[ti] = v2(U[i0].x * alpha + U[i1].x * beta + U[i2].x * gamma,
                                   U[i0].y * alpha + U[i1].y * beta + U[i2].y * gamma);
                if (weather) {
                    const vec4 w0 = mesh->weather.data[i0], w1 = mesh->weather.data[i1], w2 = mesh->weather.data[i2];
                    maps->weather[ti] = v4(w0.x * alpha + w1.x * beta + w2.x * gamma, w0.y * alpha + w1.y * beta + w2.y * gamma,
                                           w0.z * alpha + w1.z * beta + w2.z * gamma, w0.w * alpha + w1.w * beta + w2.w * gamma);
                }
                maps->coverage[ti] = 1;
            }
        }
    }
}

// Swaps halves, then bytes, nibbles, bit pairs and single bits. Divided by 2^32, the inputs 1, 2,
// 3 become 0.5, 0.25, 0.75, which spreads ray angles evenly for any ray count.
static inline u32 reverse_bits32(u32 x) {
    x = (x << 16) | (x >> 16);
    x = ((x & 0x00ff00ffu) << 8) | ((x & 0xff00ff00u) >> 8);
    x = ((x & 0x0f0f0f0fu) << 4) | ((x & 0xf0f0f0f0u) >> 4);
    x = ((x & 0x33333333u) << 2) | ((x & 0xccccccccu) >> 2);
    x = ((x & 0x55555555u) << 1) | ((x & 0xaaaaaaaau) >> 1);
    return x;
}

// Clamps, then truncates rather than rounds: 0.5 gives 127.
static inline u8 unit_byte(f32 v) { return (u8)(pg_minf(pg_maxf(v, 0.f), 1.f) * 255.f); }

// Shades texels t0 up to but excluding t1. It writes only their bytes and otherwise just reads, so
// ranges can run in parallel once raster has finished for the whole atlas.
static void meshmaps_bake(PgMeshMaps* maps, u32 t0, u32 t1) {
    const PgMeshMapsDesc d = pg_meshmaps_desc_defaults(&maps->desc);
    // Lifts ray origins off the surface, in proportion to the occlusion distance but never by less
    // than 0.0008.
    const f32 eps = pg_maxf(d.ao_distance * 0.001f, 0.0008f);
    for (u32 ti = t0; ti < t1; ++ti) {
        u8* out = maps->texels + (u64)ti * 4;
        if (!maps->coverage[ti]) {
            out[0] = 255, out[1] = 128, out[2] = 255, out[3] = 255;
            continue;
        }
        const vec3 P = maps->positions[ti], n = maps->normals[ti];
        // The helper axis must not be nearly parallel to the normal, or the cross product would
        // shrink towards zero and leave no usable tangent.
        const vec3 h = fabsf(n.y) >= 0.9f ? v3(1, 0, 0) : v3(0, 1, 0);
        const vec3 T = v3_norm0(v3_cross(h, n));
        const vec3 B = v3_cross(n, T);
        // Hashes texel index and seed into a per-texel offset r in [0, 1). Only the top 24 bits
        // are used, because a float holds them exactly and r can then never round up to 1. The
        // result repeats for equal seeds, whatever lane does the work.
        u32 x = ti ^ (d.seed * 0x9e3779b1u);
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        const f32 r = (f32)(x >> 8) * (1.f / 16777216.f);
        const vec3 origin = v3_add(P, v3_scale(n, eps));

        u32 hits = 0;
        for (u32 k = 0; k < d.ao_rays; ++k) {
            f32 u = ((f32)k + r) / (f32)d.ao_rays;
            // k + r can round up to the ray count, for example 23 + 0.99999994 to 24, so u is
            // wrapped back to 0.
            if (u >= 1.f) u -= 1.f;
            const f32 phi = PG_TAU * ((f32)reverse_bits32(k + 1) * (1.f / 4294967296.f));
            // Taking the square root of u as the distance from the normal's axis gives a
            // cosine-weighted hemisphere, so plain hit counting already weights the rays. With 24
            // rays, 6 hits give 0.75, stored as 191.
            const f32 su = sqrtf(u);
            const vec3 dir = v3_norm0(v3_add(v3_add(v3_scale(B, sinf(phi) * su), v3_scale(T, cosf(phi) * su)),
                                             v3_scale(n, sqrtf(pg_maxf(1.f - u, 0.f)))));
            hits += pg_bvh_occluded(maps, origin, dir, d.ao_distance) ? 1u : 0u;
        }
        const f32 ao = 1.f - (f32)hits / (f32)d.ao_rays;

        hits = 0;
        for (u32 k = 0; k < d.curvature_rays; ++k) {
            f32 u = ((f32)k + r) / (f32)d.curvature_rays;
            if (u >= 1.f) u -= 1.f;
            // Here z runs evenly from 1 to -1, which covers the whole sphere. On a flat area about
            // half the rays go down and hit the surface itself, so the value is near 0.5; convex
            // edges give less and concave corners more. Empty texels get 128 to match.
            const f32 z = 1.f - 2.f * u;
            const f32 sr = sqrtf(pg_maxf(1.f - z * z, 0.f));
            const f32 phi = PG_TAU * ((f32)reverse_bits32(k + 1) * (1.f / 4294967296.f));
            const vec3 dir = v3_norm0(
                v3_add(v3_add(v3_scale(B, sinf(phi) * sr), v3_scale(T, cosf(phi) * sr)), v3_scale(n, z)));
            hits += pg_bvh_occluded(maps, origin, dir, d.curvature_distance) ? 1u : 0u;
        }
        const f32 curv = (f32)hits / (f32)d.curvature_rays;

        // Measures inward from just beneath the surface to the next triangle. A miss counts as
        // full thickness, 1; with a distance of 0.35, a hit at 0.175 gives 0.5, stored as 127.
        const f32 th = pg_bvh_closest(maps, v3_sub(P, v3_scale(n, eps)), v3_scale(n, -1.f), d.thickness_distance);
        const f32 K = th > 0.f ? pg_minf(pg_maxf(th / d.thickness_distance, 0.f), 1.f) : 1.f;
        out[0] = unit_byte(ao), out[1] = unit_byte(curv), out[2] = 255, out[3] = (u8)(K * 255.f);
    }
}

// Each pass grows the filled area by one texel, diagonals included, averaging the filled
// neighbours. It crosses row borders, so it must run after the whole bake and on one lane.
static void meshmaps_dilate(PgMeshMaps* maps, const PgMesh* mesh) {
    const PgMeshMapsDesc d = pg_meshmaps_desc_defaults(&maps->desc);
    const u32 R = maps->resolution, n = maps->texel_count;
    ScratchScope s;
    tctx_scratch_begin(&s, scratch_conflict(mesh, &maps->allocator));
    u8* cur = (u8*)pg_scratch_array(&s, n, 1);
    u8* next = (u8*)pg_scratch_array(&s, n, 1);
    memcpy(cur, maps->coverage, n);
    for (u32 pass = 0; pass < d.dilate_passes; ++pass) {
        // Passes read cur and mark next, so a texel filled in this pass does not feed others until
        // the following one. The copy is needed each time because, after the swap, next holds an
        // older state.
        memcpy(next, cur, n);
        for (u32 y = 0; y < R; ++y) {
            for (u32 x = 0; x < R; ++x) {
                const u32 ti = x + y * R;
                if (cur[ti]) continue;
                u32 k = 0, sum[4] = {0, 0, 0, 0};
                vec3 pos = {0, 0, 0}, nrm = {0, 0, 0};
                vec2 uv = {0, 0};
                vec4 w = {0, 0, 0, 0};
                for (i32 dy = -1; dy <= 1; ++dy) {
                    const i64 yy = (i64)y + dy;
                    if (yy < 0 || yy >= (i64)R) continue;
                    for (i32 dx = -1; dx <= 1; ++dx) {
                        const i64 xx = (i64)x + dx;
                        if (xx < 0 || xx >= (i64)R) continue;
                        const u32 ni = (u32)xx + (u32)yy * R;
                        if (!cur[ni]) continue;
                        ++k;
                        for (u32 c = 0; c < 4; ++c) sum[c] += maps->texels[(u64)ni * 4 + c];
                        pos = v3_add(pos, maps->positions[ni]);
                        nrm = v3_add(nrm, maps->normals[ni]);
                        uv.x += maps->uvs[ni].x, uv.y += maps->uvs[ni].y;
                        const vec4 wn = maps->weather[ni];
                        w = v4(w.x + wn.x, w.y + wn.y, w.z + wn.z, w.w + wn.w);
                    }
                }
                if (k == 0) continue;
                for (u32 c = 0; c < 4; ++c) maps->texels[(u64)ti * 4 + c] = (u8)(sum[c] / k);
                const f32 inv = 1.f / (f32)k;
                maps->positions[ti] = v3_scale(pos, inv);
                maps->normals[ti] = v3_norm0(nrm);
                maps->uvs[ti] = v2(uv.x * inv, uv.y * inv);
                maps->weather[ti] = v4(w.x * inv, w.y * inv, w.z * inv, w.w * inv);
                next[ti] = 1;
            }
        }
        u8* t = cur;
        cur = next, next = t;
    }
    // After the last swap cur holds the final state. The plain coverage array is left alone, so
    // the two together tell rasterised texels from filled ones.
    if (!maps->dilated_coverage) maps->dilated_coverage = (u8*)maps_alloc(maps, n, 1);
    memcpy(maps->dilated_coverage, cur, n);
    tctx_temp_end(&s.temp);
}

static void meshmaps_stats(PgMeshMaps* maps, const PgMesh* mesh) {
    const PgMeshMapsDesc d = pg_meshmaps_desc_defaults(&maps->desc);
    u32 covered = 0;
    for (u32 i = 0; i < maps->texel_count; ++i) covered += maps->coverage[i];
    maps->covered_texels = covered;
    maps->coverage_ratio = (f32)covered / (f32)maps->texel_count;
    f64 area = 0.0;
    const u32 t = mesh->indices.count / 3;
    for (u32 i = 0; i < t; ++i) {
        const vec3 a = mesh->positions.data[mesh->indices.data[i * 3]];
        const vec3 b = mesh->positions.data[mesh->indices.data[i * 3 + 1]];
        const vec3 c = mesh->positions.data[mesh->indices.data[i * 3 + 2]];
        area += 0.5 * (f64)v3_len(v3_cross(v3_sub(b, a), v3_sub(c, a)));
    }
    // Texel density is the square root of texels per unit of surface area: 40,000 covered texels
    // on an area of 4 give 100. A mesh without area gives 0 and so falls below the floor.
    maps->texels_per_metre = area > 0.0 ? (f32)sqrt((f64)covered / area) : 0.f;
    maps->stat_depth = maps->bvh.max_depth;
    maps->below_floor = maps->texels_per_metre < d.min_texels_per_metre ? 1u : 0u;
    if (maps->below_floor) QV_WARN("procgen", PG_MESHMAPS_MSG_BELOW_FLOOR, maps->texels_per_metre, d.min_texels_per_metre);
    QV_INFO("procgen", PG_MESHMAPS_MSG_SUMMARY, maps->resolution, maps->resolution, maps->stat_tris, maps->stat_nodes,
            maps->bvh.max_depth, covered, maps->coverage_ratio * 100.f, maps->texels_per_metre, maps->seconds * 1000.0);
}

static f64 seconds_since(u64 start_ns) { return os_ns_to_ms(os_time_diff_ns(os_time_ns(), start_ns)) * 0.001; }

void pg_meshmaps(PgMeshMaps* maps, const PgMesh* mesh, const PgMeshMapsDesc* desc, Allocator* allocator) {
    const u64 start = os_time_ns();
    meshmaps_setup(maps, mesh, desc, allocator);
    meshmaps_raster(maps, mesh, 0, maps->resolution);
    meshmaps_bake(maps, 0, maps->texel_count);
    meshmaps_dilate(maps, mesh);
    // Must be set before the statistics, which log it; their own time is not included.
    maps->seconds = seconds_since(start);
    meshmaps_stats(maps, mesh);
}

// Every lane must call this with the same maps and mesh, since all of them take part in each
// lane_sync. Only lane 0 allocates, dilates and gathers statistics.
void pg_meshmaps_lanes(PgMeshMaps* maps, const PgMesh* mesh, const PgMeshMapsDesc* desc, Allocator* allocator) {
    const u64 start = os_time_ns();
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "pg_meshmaps_lanes: needs a lane context");
    const b32 main_lane = ctx->lane == 0;
    if (main_lane) meshmaps_setup(maps, mesh, desc, allocator);
    // The other lanes read the resolution, arrays and tree that lane 0 has just set up, so none
    // may go on before this point.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    const LaneRange rows = lane_slice(ctx->lane, ctx->lane_count, maps->resolution);
    meshmaps_raster(maps, mesh, rows.min, rows.max);
    // Rows and texel ranges are sliced separately, so a lane may bake texels another lane
    // rasterised. All rows must be done first.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    const LaneRange texels = lane_slice(ctx->lane, ctx->lane_count, maps->texel_count);
    meshmaps_bake(maps, texels.min, texels.max);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (main_lane) {
        meshmaps_dilate(maps, mesh);
        maps->seconds = seconds_since(start);
        meshmaps_stats(maps, mesh);
    }
    // Holds the other lanes until dilation and statistics are finished, so maps is complete on
    // every lane at return.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
}
