// Dual contouring of a signed distance field: sampling, cell vertices, quads, gathering.
#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_sdf.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/os/os_thread.h"

// Absolute tolerance in position units, not scaled by the cell size. It decides when a clamp
// counts as having moved a vertex and how far a projected vertex may stick out of its cell.
#define DC_EPS 1.1920929e-7f

// A value of exactly zero counts as outside, so each sample is on one side only. Sampling, edge
// tests and winding must all use this one test, or cells and quads would disagree about which
// edges cross the surface.
static inline b32 dc_inside(f32 v) { return v < 0.f; }

// Adds the plane through p with normal n, that is the equation n.x = n.p, to the least-squares
// sums. ata holds the upper triangle of the symmetric matrix in the order xx, xy, xz, yy, yz, zz.
// mass_sum and count give the mean of the points, which the solver needs. A q that starts zeroed
// is a precondition.
void pg_qef_add(PgQef* q, vec3 p, vec3 n) {
    q->ata[0] += n.x * n.x;
    q->ata[1] += n.x * n.y;
    q->ata[2] += n.x * n.z;
    q->ata[3] += n.y * n.y;
    q->ata[4] += n.y * n.z;
    q->ata[5] += n.z * n.z;
    const f32 d = v3_dot(n, p);
    q->atb[0] += n.x * d;
    q->atb[1] += n.y * d;
    q->atb[2] += n.z * d;
    q->mass_sum = v3_add(q->mass_sum, p);
    q->count++;
}

// Finds the point closest to all added planes. Returns 0 when there is no plane, the matrix is
// near singular or the result is not finite; out is then still written, with the mean point, or
// with zero when nothing was added.
b32 pg_qef_solve(const PgQef* q, vec3* out) {
    if (q->count == 0) {
        *out = vec3{0, 0, 0};
        return 0;
    }
    const vec3 m = v3_scale(q->mass_sum, 1.f / (f32)q->count);
    *out = m;
    // The small weight pulls the solution towards the mean point, which settles the directions the
    // planes leave open. With four crossings that all have normal (0,1,0), the x row reads 0.01 *
    // x = 0.01 * m.x, so x stays at the mean, while y comes from the planes.
    const f32 w = 0.01f;
    const f32 a00 = q->ata[0] + w, a01 = q->ata[1], a02 = q->ata[2];
    const f32 a11 = q->ata[3] + w, a12 = q->ata[4], a22 = q->ata[5] + w;
    const f32 b0 = q->atb[0] + w * m.x, b1 = q->atb[1] + w * m.y, b2 = q->atb[2] + w * m.z;
    // Adjugate of the symmetric matrix.
    const f32 c00 = a11 * a22 - a12 * a12, c01 = a02 * a12 - a01 * a22, c02 = a01 * a12 - a02 * a11;
    const f32 c11 = a00 * a22 - a02 * a02, c12 = a01 * a02 - a00 * a12, c22 = a00 * a11 - a01 * a01;
    const f32 det = a00 * c00 + a01 * c01 + a02 * c02;
    const f32 s = fabsf(a00) + fabsf(a11) + fabsf(a22);
    // The determinant grows with the cube of the matrix entries, so the threshold is scaled by the
    // cube of the diagonal sum. The test then does not depend on how many planes were added.
    if (fabsf(det) < 1e-9f * s * s * s) return 0;
    const f32 inv = 1.f / det;
    const vec3 x = {(c00 * b0 + c01 * b1 + c02 * b2) * inv, (c01 * b0 + c11 * b1 + c12 * b2) * inv,
                    (c02 * b0 + c12 * b1 + c22 * b2) * inv};
    if (!isfinite(x.x) || !isfinite(x.y) || !isfinite(x.z)) return 0;
    *out = x;
    return 1;
}

static f32 dc_extent(const aabb* b) {
    return pg_maxf(pg_maxf(b->max.x - b->min.x, b->max.y - b->min.y), b->max.z - b->min.z);
}

// Only the longest side of the bounds has to be positive, because the cell size is derived from
// it; a box that is flat along one axis passes.
static void dc_check_desc(const PgSdf* d) {
    QV_ASSERT_MSG(d && d->sdf, PG_DC_MSG_NO_SDF);
    QV_ASSERT_MSG(d->resolution >= 2, PG_DC_MSG_RESOLUTION_TOO_LOW);
    QV_ASSERT_MSG(dc_extent(&d->bounds) > 0.f, PG_DC_MSG_EMPTY_BOUNDS);
}

// Grid of resolution r over the bounds: origin one cell before min, floor(e_a r / E) + pad cells.
static void dc_make_grid(PgDcGrid* g, const aabb* b, u32 r, u32 pad_cells) {
    // Cells are cubes sized by the longest side. Bounds of 2 x 1 x 1 at r = 64 with 3 pad cells
    // give a cell of 1/32, cells of 67, 35, 35 and points of 68, 36, 36. One pad cell lies before
    // min and the rest cover the fraction lost by rounding down and the margin after max.
    const f32 e = dc_extent(b);
    g->cell = e / (f32)r;
    g->origin = v3(b->min.x - g->cell, b->min.y - g->cell, b->min.z - g->cell);
    const f32 ext[3] = {b->max.x - b->min.x, b->max.y - b->min.y, b->max.z - b->min.z};
    for (u32 a = 0; a < 3; ++a) {
        const f32 q = ext[a] * (f32)r / e;
        g->cells[a] = (u32)(q > 0.f ? q : 0.f) + pad_cells;
        g->points[a] = g->cells[a] + 1;
    }
}

static inline vec3 dc_point_pos(const PgDcGrid* g, u32 i, u32 j, u32 k) {
    return v3(g->origin.x + (f32)i * g->cell, g->origin.y + (f32)j * g->cell, g->origin.z + (f32)k * g->cell);
}

static inline f32 dc_eval(const PgSdf* d, vec3 p) { return d->sdf(&p, d->user); }

// Central differences over six evaluations. The division by 2h is left out because the result is
// normalised anyway. Where the gradient vanishes the normal becomes +y, so callers get a unit
// vector instead of a division by zero.
static vec3 dc_normal(const PgSdf* d, vec3 p, f32 h) {
    const vec3 n = {dc_eval(d, v3(p.x + h, p.y, p.z)) - dc_eval(d, v3(p.x - h, p.y, p.z)),
                    dc_eval(d, v3(p.x, p.y + h, p.z)) - dc_eval(d, v3(p.x, p.y - h, p.z)),
                    dc_eval(d, v3(p.x, p.y, p.z + h)) - dc_eval(d, v3(p.x, p.y, p.z - h))};
    const f32 l = v3_len(n);
    return l > 1e-20f ? v3_scale(n, 1.f / l) : v3(0, 1, 0);
}

// Estimates the resolution that gives about target triangles by counting sign changes on a coarse
// grid. The desc's resolution is the upper limit: it is returned as it stands for a zero target,
// for a probe that is not coarser, or when the probe finds no surface. A zero probe means 32.
u32 pg_dc_choose_resolution(const PgSdf* d, u32 target, u32 probe) {
    QV_ASSERT_MSG(d && d->sdf, PG_DC_MSG_NO_SDF);
    QV_ASSERT_MSG(dc_extent(&d->bounds) > 0.f, PG_DC_MSG_EMPTY_BOUNDS);
    const u32 p = probe ? probe : 32u;
    if (target == 0 || p >= d->resolution) return d->resolution;
    PgDcGrid g;
    dc_make_grid(&g, &d->bounds, p, 3);
    const u32 nx = g.points[0], ny = g.points[1], nz = g.points[2];
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f32* v = (f32*)pg_scratch_array(&s, (u64)nx * ny * nz, sizeof(f32));
    for (u32 k = 0; k < nz; ++k)
        for (u32 j = 0; j < ny; ++j)
            for (u32 i = 0; i < nx; ++i) v[i + nx * (j + ny * k)] = dc_eval(d, dc_point_pos(&g, i, j, k));
    // Each grid edge is looked at once, from its lower end, by comparing a point with its next
    // neighbour along each axis.
    u64 crossings = 0;
    for (u32 k = 0; k < nz; ++k)
        for (u32 j = 0; j < ny; ++j)
            for (u32 i = 0; i < nx; ++i) {
                const u64 at = i + (u64)nx * (j + (u64)ny * k);
                const b32 in = dc_inside(v[at]);
                if (i + 1 < nx && dc_inside(v[at + 1]) != in) crossings++;
                if (j + 1 < ny && dc_inside(v[at + nx]) != in) crossings++;
                if (k + 1 < nz && dc_inside(v[at + (u64)nx * ny]) != in) crossings++;
            }
    tctx_temp_end(&s.temp);
    if (crossings == 0) return d->resolution;
    // Each crossed edge yields one quad, so two triangles, and the crossings grow with the square
    // of the resolution. With p = 32, 4096 crossings and a target of 2048, the root of 0.5 / 4096
    // * 2048 is 0.5 and the result is 16.
    const f32 r = floorf((f32)p * sqrtf(0.5f / (f32)crossings * (f32)target));
    if (!(r >= 2.f)) return 2;
    if (r >= (f32)d->resolution) return d->resolution;
    return (u32)r;
}

// Step 1: the context, grid and arrays (arrays from al).
static void dc_setup(PgDcContext* c, const PgSdf* d, Allocator* al) {
    // The checks come first because the resolution probe and the grid both divide by the extent of
    // the bounds.
    dc_check_desc(d);
    const u32 r = d->target_tris ? pg_dc_choose_resolution(d, d->target_tris, 0) : d->resolution;
    memset(c, 0, sizeof(*c));
    c->desc = *d;
    // The context's copy carries the resolution really used, which may be lower than the caller's;
    // the stats and the log read it from here.
    c->desc.resolution = r;
    dc_make_grid(&c->grid, &d->bounds, r, 3);
    const PgDcGrid* g = &c->grid;
    const u64 points = (u64)g->points[0] * g->points[1] * g->points[2];
    // Edges are numbered axis * point_count + point in 32 bits, so three times the point count has
    // to fit. The cell count is smaller than the point count and therefore fits as well.
    QV_ASSERT_MSG(points * 3 <= 0xFFFFFFFFull, PG_DC_MSG_GRID_TOO_LARGE, g->points[0], g->points[1], g->points[2]);
    c->point_count = (u32)points;
    c->cell_count = g->cells[0] * g->cells[1] * g->cells[2];
    c->edge_count = 3 * c->point_count;
    c->samples = (f32*)al->alloc(al->user, (u64)c->point_count * sizeof(f32), 16, 0);
    c->has_vertex = (u8*)al->alloc(al->user, c->cell_count, 16, 1);
    // The per-cell arrays hold meaningful values only where has_vertex is set, apart from
    // cell_vertex, which is -1 in the other cells once numbered.
    c->cell_positions = (vec3*)al->alloc(al->user, (u64)c->cell_count * sizeof(vec3), 16, 0);
    c->cell_normals = (vec3*)al->alloc(al->user, (u64)c->cell_count * sizeof(vec3), 16, 0);
    c->cell_uvs = (vec2*)al->alloc(al->user, (u64)c->cell_count * sizeof(vec2), 16, 0);
    c->cell_vertex = (i32*)al->alloc(al->user, (u64)c->cell_count * sizeof(i32), 16, 0);
}

// Step 3: samples of points [first, end).
static void dc_sample(PgDcContext* c, u32 first, u32 end) {
    const PgDcGrid* g = &c->grid;
    const u32 px = g->points[0], py = g->points[1];
    for (u32 p = first; p < end; ++p) {
        // Points are laid out with x running fastest, then y, then z. The cell pass and the quad
        // pass index the samples the same way.
        const u32 i = p % px, j = (p / px) % py, k = p / (px * py);
        c->samples[p] = dc_eval(&c->desc, dc_point_pos(g, i, j, k));
    }
}

// Corner q has its x offset in bit 0, y in bit 1 and z in bit 2. The first four edges run along x,
// the next four along y, the last four along z. The lower corner comes first in each pair, so all
// cells sharing a grid edge refine its crossing from the same end and arrive at the same point.
static const u8 kDcEdgeCorners[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                         {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Step 4: vertices of cells [first, end); counters in the lane's slot.
static void dc_cells(PgDcContext* c, u32 first, u32 end, u32 lane) {
    QV_ASSERT_MSG(lane < QV_MAX_LANES, PG_DC_MSG_LANE_INDEX);
    const PgSdf* d = &c->desc;
    const PgDcGrid* g = &c->grid;
    const u32 px = g->points[0], py = g->points[1];
    const u32 cx = g->cells[0], cy = g->cells[1];
    // Step for the normals' differences, a twentieth of a cell, so that it follows the resolution.
    const f32 h = 0.05f * g->cell;
    // A uv_scale of zero or less means unscaled coordinates. With a scale of 2, a position of 3
    // maps to 1.5.
    const f32 uv_mul = d->uv_scale > 0.f ? 1.f / d->uv_scale : 1.f;
    u32 fallbacks = 0, clamped = 0;  // counted here, added to the lane's slots once
    for (u32 cell = first; cell < end; ++cell) {
        c->has_vertex[cell] = 0;
        const u32 i = cell % cx, j = (cell / cx) % cy, k = cell / (cx * cy);
        f32 f[8];
        vec3 pos[8];
        for (u32 q = 0; q < 8; ++q) {
            // The grid has one more point than cells on each axis, so the corner at +1 exists for
            // the last cell too.
            const u32 ci = i + (q & 1), cj = j + ((q >> 1) & 1), ck = k + (q >> 2);
            f[q] = c->samples[ci + px * (cj + py * ck)];
            pos[q] = dc_point_pos(g, ci, cj, ck);
        }
        PgQef qef = {};
        for (u32 e = 0; e < 12; ++e) {
            const u32 qa = kDcEdgeCorners[e][0], qb = kDcEdgeCorners[e][1];
            f32 fa = f[qa];
            const f32 fb = f[qb];
            if (dc_inside(fa) == dc_inside(fb)) continue;
            const b32 side_a = dc_inside(fa);
            // First guess by linear interpolation: fa = -1 and fb = 3 give t = 0.25. The ends lie
            // on different sides of zero, so the denominator is not zero for ordinary values.
            f32 t = fa != fb ? fa / (fa - fb) : 0.5f;
            t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
            vec3 lo = pos[qa], hi = pos[qb];
            vec3 probe = v3_add(lo, v3_scale(v3_sub(hi, lo), t));
            // The first pass tests the interpolated point, the other nine halve the bracket. lo
            // stays on the side of corner a and hi on the other, so the crossing remains between
            // them. The bracket ends at 1/512 of the edge or less, which puts the final midpoint
            // within 1/1024 of an edge length of a crossing.
            for (u32 n = 0; n < 10; ++n) {
                const f32 v = dc_eval(d, probe);
                if (dc_inside(v) != side_a) {
                    hi = probe;
                } else {
                    lo = probe;
                    fa = v;
                }
                probe = v3_scale(v3_add(lo, hi), 0.5f);
            }
            pg_qef_add(&qef, probe, dc_normal(d, probe, h));
        }
        // No edge changes sign, so the surface is not seen in this cell and it keeps has_vertex at
        // 0.
        if (qef.count == 0) continue;
        vec3 x;
        // On failure x holds the mean of the crossings, which is still a usable vertex; the
        // failure is only counted.
        if (!pg_qef_solve(&qef, &x)) fallbacks++;
        const vec3 bmin = dc_point_pos(g, i, j, k);
        const vec3 bmax = v3_add(bmin, v3(g->cell, g->cell, g->cell));
        // The solution can land far outside the cell when the planes are nearly parallel. Clamping
        // keeps each vertex in its own cell, since the quads join vertices of neighbouring cells
        // and would fold over if these changed places.
        const vec3 cl = {pg_minf(pg_maxf(x.x, bmin.x), bmax.x), pg_minf(pg_maxf(x.y, bmin.y), bmax.y),
                         pg_minf(pg_maxf(x.z, bmin.z), bmax.z)};
        if (fabsf(cl.x - x.x) > DC_EPS || fabsf(cl.y - x.y) > DC_EPS || fabsf(cl.z - x.z) > DC_EPS) {
            x = cl;
            clamped++;
        }
        // One step along the normal by the field's value, which lands on the surface when the
        // field is a true distance. A step that leaves the cell is dropped and the clamped
        // position kept, so the clamp above still holds up to DC_EPS.
        if (d->project_to_surface) {
            const f32 dist = dc_eval(d, x);
            const vec3 n = dc_normal(d, x, h);
            const vec3 cand = v3_sub(x, v3_scale(n, dist));
            if (cand.x >= bmin.x - DC_EPS && cand.x <= bmax.x + DC_EPS && cand.y >= bmin.y - DC_EPS &&
                cand.y <= bmax.y + DC_EPS && cand.z >= bmin.z - DC_EPS && cand.z <= bmax.z + DC_EPS)
                x = cand;
        }
        // Taken after the clamp and the projection, so that the normal belongs to the final
        // position.
        const vec3 n = dc_normal(d, x, h);
        vec2 uv;
        const f32 ax = fabsf(n.x), ay = fabsf(n.y), az = fabsf(n.z);
        // Planar mapping along the normal's largest component: a floor-like normal uses x and z, a
        // wall facing x uses z and y, a wall facing z uses x and y. On ties y wins over x, and x
        // over z.
        if (ay >= ax && ay >= az) uv = v2(x.x, x.z);
        else if (ax >= az) uv = v2(x.z, x.y);
        else uv = v2(x.x, x.y);
        c->cell_positions[cell] = x;
        c->cell_normals[cell] = n;
        c->cell_uvs[cell] = v2(uv.x * uv_mul, uv.y * uv_mul);
        c->has_vertex[cell] = 1;
    }
    // Added rather than assigned, because one lane may run this for several claimed blocks. The
    // slots start at zero from the setup.
    c->qef_fallbacks[lane] += fallbacks;
    c->clamped[lane] += clamped;
}

// Step 5, numbering: the vertex indices of cells [first, end), from next on; returns the next.
static u32 dc_number_cells(PgDcContext* c, u32 first, u32 end, u32 next) {
    // The numbers are final mesh indices, not offsets. Flags 1, 0, 1 with next = 100 give 100, -1,
    // 101 and a return value of 102. The vertices must then be added to the mesh in the same cell
    // order.
    for (u32 cell = first; cell < end; ++cell) c->cell_vertex[cell] = c->has_vertex[cell] ? (i32)next++ : -1;
    return next;
}

// The vertices of the cells of [first, end) that have one, in cell order.
static void dc_list_vertices(const PgDcContext* c, u32 first, u32 end, PgArray<PgDcCellVertex>* out) {
    for (u32 cell = first; cell < end; ++cell)
        if (c->has_vertex[cell])
            pg_array_push(out, PgDcCellVertex{c->cell_positions[cell], c->cell_normals[cell], c->cell_uvs[cell]});
}

// Step 5 (main lane): the cells' vertices into the mesh in cell order (numbered as above).
static void dc_add_vertices(PgDcContext* c, PgMesh* mesh, u32 count) {
    // The order of the adds has to match the numbering, because the quads refer to vertices
    // through cell_vertex only.
    pg_mesh_reserve(mesh, count, 0);
    for (u32 cell = 0; cell < c->cell_count; ++cell)
        if (c->has_vertex[cell])
            pg_mesh_add_vertex(mesh, c->cell_positions[cell], c->cell_normals[cell], c->cell_uvs[cell]);
}

// Drops a triangle that names a vertex twice, so the list always grows by whole triangles.
static inline void dc_push3(PgArray<u32>* list, u32 a, u32 b, u32 c) {
    if (a == b || b == c || a == c) return;
    pg_array_push(list, a);
    pg_array_push(list, b);
    pg_array_push(list, c);
}

// Step 6: quads of edges [first, end) into list.
static void dc_quads(const PgDcContext* c, u32 first, u32 end, PgArray<u32>* list) {
    const PgDcGrid* g = &c->grid;
    const u32 pc = c->point_count;
    const u32 px = g->points[0], py = g->points[1];
    const u32 stride[3] = {1, px, px * py};
    const u32 cstride[3] = {1, g->cells[0], g->cells[0] * g->cells[1]};
    // Offsets along axes b and cc that walk around the edge through its four cells. v[0] to v[3]
    // therefore form a closed loop, which both the diagonal choice and the winding rely on.
    static const i32 kOff[4][2] = {{0, 0}, {0, -1}, {-1, -1}, {-1, 0}};
    for (u32 e = first; e < end; ++e) {
        // An edge number splits into its axis and its lower point. With 1000 points, edge 2345 is
        // the z edge that starts at point 345.
        const u32 a = e / pc, p = e % pc;
        const u32 b = (a + 1) % 3, cc = (a + 2) % 3;
        const u32 co[3] = {p % px, (p / px) % py, p / (px * py)};
        // Skips edges that would leave the grid, and those on its lower faces, which lack some of
        // the four cells around them. This also keeps the -1 offsets below from wrapping around.
        if (co[a] + 1 >= g->points[a] || co[b] == 0 || co[cc] == 0) continue;
        const f32 s0 = c->samples[p], s1 = c->samples[p + stride[a]];
        if (dc_inside(s0) == dc_inside(s1)) continue;
        u32 v[4];
        vec3 pos[4];
        b32 ok = 1;
        for (u32 q = 0; q < 4 && ok; ++q) {
            u32 cell_co[3] = {co[0], co[1], co[2]};
            cell_co[b] = (u32)((i32)co[b] + kOff[q][0]);
            cell_co[cc] = (u32)((i32)co[cc] + kOff[q][1]);
            // Catches edges on the upper faces, where the point's coordinate equals the cell count
            // and no cell follows.
            if (cell_co[0] >= g->cells[0] || cell_co[1] >= g->cells[1] || cell_co[2] >= g->cells[2]) {
                ok = 0;
                break;
            }
            const u32 cell = cell_co[0] * cstride[0] + cell_co[1] * cstride[1] + cell_co[2] * cstride[2];
            if (!c->has_vertex[cell]) {
                ok = 0;
                break;
            }
            v[q] = (u32)c->cell_vertex[cell];
            pos[q] = c->cell_positions[cell];
        }
        if (!ok) continue;
        // dot_a compares the two triangles made by the diagonal v0-v2, dot_b those made by v1-v3.
        // The larger dot product is the flatter fold and decides the split; on a tie v0-v2 is
        // used.
        const f32 dot_a = v3_dot(v3_norm0(v3_face(pos[0], pos[1], pos[2])), v3_norm0(v3_face(pos[0], pos[2], pos[3])));
        const f32 dot_b = v3_dot(v3_norm0(v3_face(pos[1], pos[2], pos[3])), v3_norm0(v3_face(pos[1], pos[3], pos[0])));
        u32 t[6];
        if (dot_a >= dot_b) {
            const u32 tt[6] = {v[0], v[1], v[2], v[0], v[2], v[3]};
            memcpy(t, tt, sizeof(t));
        } else {
            const u32 tt[6] = {v[1], v[2], v[3], v[1], v[3], v[0]};
            memcpy(t, tt, sizeof(t));
        }
        // The summed area vector of the loop is the same for either diagonal, so one sum serves
        // both splits.
        const vec3 area = v3_add(v3_face(pos[0], pos[1], pos[2]), v3_face(pos[0], pos[2], pos[3]));
        // The area must point from the inside end of the edge to the outside end. With s0 = -0.2
        // and s1 = 0.3 it has to be positive along axis a; if it is negative, swapping two indices
        // in each triangle turns both over and leaves the diagonal alone.
        const f32 sgn = dc_inside(s0) ? 1.f : -1.f;
        if (sgn * v3_get(area, a) < 0.f) {
            u32 tmp = t[1];
            t[1] = t[2];
            t[2] = tmp;
            tmp = t[4];
            t[4] = t[5];
            t[5] = tmp;
        }
        dc_push3(list, t[0], t[1], t[2]);
        dc_push3(list, t[3], t[4], t[5]);
    }
}

// Hashes the raw bits of the coordinates and only picks the slot to start from. Whether two
// vertices are welded is decided by comparing the positions themselves.
static inline u64 dc_pos_hash(vec3 p) {
    u32 x, y, z;
    memcpy(&x, &p.x, 4);
    memcpy(&y, &p.y, 4);
    memcpy(&z, &p.z, 4);
    return (((u64)x * 0x9e3779b1ull) >> 33) ^ (((u64)y * 0x85ebca77ull) >> 33) ^ (((u64)z * 0xc2b2ae3dull) >> 33);
}

// The table sizes must be powers of two because slots are found by masking with size - 1. For 100
// vertices, 2 * 100 + 8 = 208 becomes 256.
static u32 dc_pow2_at_least(u64 n) {
    u64 s = 1;
    while (s < n) s <<= 1;
    return (u32)s;
}

// The tables of the non-manifold count over the triangles appended since first_vertex: vertices
// welded by equal position, then every edge between welded vertices with its uses.
struct PgDcEdgeCount {
    const vec3* pos;  // the mesh's positions from first_vertex on
    const u32* tris;
    u32 tri_count;
    u32 first_vertex;
    u32 verts;
    // Hash slots holding a vertex number counted from first_vertex, or -1 when empty.
    i32* vtab;
    // For each new vertex, the vertex that stands for its position; it may be the vertex itself.
    u32* weld;
    // Edge keys with the smaller welded vertex in the upper 32 bits and the larger in the lower;
    // all bits set means empty. uses runs parallel to it.
    u64* keys;
    u32* uses;
    u32 vsize;
    u32 esize;
    // Each lane writes its own slot, and the main lane adds them up after a sync.
    u32 lane_bad[QV_MAX_LANES];
};

// Step 7.1: sizes and unfilled tables from s; 0 when no new triangle is examined.
static b32 dc_edge_count_begin(PgDcEdgeCount* t, const PgMesh* mesh, u32 first_vertex, ScratchScope* s) {
    const u32 tri_count = mesh->indices.count / 3;
    if (mesh->indices.count < 3) return 0;
    u32 examined = 0;
    // A triangle is taken as new when its first index is at or past first_vertex, as the indices
    // of one run all refer to vertices of that run.
    for (u32 i = 0; i < tri_count; ++i)
        if (mesh->indices.data[i * 3] >= first_vertex) examined++;
    if (examined == 0) return 0;
    // These point into the mesh's own storage, so the mesh must not grow until the count is done.
    t->pos = mesh->positions.data + first_vertex;
    t->tris = mesh->indices.data;
    t->tri_count = tri_count;
    t->first_vertex = first_vertex;
    t->verts = pg_mesh_vertex_count(mesh) - first_vertex;
    // Both tables keep free slots, which is what ends the probing loops. The vertex table is at
    // least twice the vertex count. 1000 triangles give 8192 edge slots for at most 3000 edges.
    t->vsize = dc_pow2_at_least(2ull * t->verts + 8);
    t->esize = dc_pow2_at_least(8ull * examined);
    Arena* a = s->temp.arena;
    t->vtab = (i32*)arena_push(a, (u64)t->vsize * sizeof(i32), 16, 0);
    t->weld = (u32*)arena_push(a, (u64)(t->verts ? t->verts : 1) * sizeof(u32), 16, 0);
    t->keys = (u64*)arena_push(a, (u64)t->esize * sizeof(u64), 16, 0);
    t->uses = (u32*)arena_push(a, (u64)t->esize * sizeof(u32), 16, 0);
    return 1;
}

// Empty slots [first, end) of both tables (each clipped to its size).
static void dc_edge_count_clear(PgDcEdgeCount* t, u64 first, u64 end, u64 total) {
    // Each slice ends where the next begins, so the lanes together cover the tables without
    // overlap: of 256 slots, lane 1 of 3 clears 85 up to 170.
    const u64 v0 = first * t->vsize / total, v1 = end * t->vsize / total;
    const u64 e0 = first * t->esize / total, e1 = end * t->esize / total;
    // Filling bytes with 0xff yields -1 in vtab and all bits set in keys, the two empty marks.
    memset(t->vtab + v0, 0xff, (v1 - v0) * sizeof(i32));
    memset(t->keys + e0, 0xff, (e1 - e0) * sizeof(u64));
    memset(t->uses + e0, 0, (e1 - e0) * sizeof(u32));
}

// Step 7.2: vertices [first, end) take the first vertex of their position (shared: whichever
// vertex of it claimed the slot; the count is the same).
template <bool kShared>
static void dc_edge_count_weld(PgDcEdgeCount* t, u32 first, u32 end) {
    const u32 vmask = t->vsize - 1;
    for (u32 v = first; v < end; ++v) {
        const vec3 p = t->pos[v];
        u32 slot = (u32)(dc_pos_hash(p) & vmask);
        for (;;) {
            i32 cur = kShared ? atomic_load_acquire(&t->vtab[slot]) : t->vtab[slot];
            if (cur < 0) {
                if (!kShared) {
                    t->vtab[slot] = (i32)v;
                    t->weld[v] = v;
                    break;
                }
                // If another lane takes the slot first, the swap must leave that lane's vertex in
                // cur, because the comparison below goes on with it. A filled slot never changes
                // again, so equal positions probe the same chain and end at the same vertex.
                if (atomic_cas(&t->vtab[slot], &cur, (i32)v)) {
                    t->weld[v] = v;
                    break;
                }
            }
            const vec3 q = t->pos[(u32)cur];
            if (q.x == p.x && q.y == p.y && q.z == p.z) {
                t->weld[v] = (u32)cur;
                break;
            }
            slot = (slot + 1) & vmask;
        }
    }
}

// Step 7.3: the edges of triangles [first, end) that are new.
template <bool kShared>
static void dc_edge_count_edges(PgDcEdgeCount* t, u32 first, u32 end) {
    const u32 emask = t->esize - 1, fv = t->first_vertex;
    for (u32 i = first; i < end; ++i) {
        const u32* tri = t->tris + i * 3;
        if (tri[0] < fv) continue;
        for (u32 k = 0; k < 3; ++k) {
            const u32 a = t->weld[tri[k] - fv], b = t->weld[tri[(k + 1) % 3] - fv];
            // Both ends were welded to one vertex, so the edge has no length and is not counted.
            if (a == b) continue;
            // Ordering the ends makes both directions the same edge: 7 to 3 and 3 to 7 share one
            // key. The two ends differ, so a key can never equal the empty mark.
            const u64 key = ((u64)(a < b ? a : b) << 32) | (a < b ? b : a);
            u32 slot = (u32)((((key ^ (key >> 29)) * 0x9e3779b97f4a7c15ull) >> 40) & emask);
            for (;;) {
                u64 cur = kShared ? atomic_load_acquire(&t->keys[slot]) : t->keys[slot];
                if (cur == ~0ull) {
                    if (!kShared) {
                        t->keys[slot] = key;
                        break;
                    }
                    if (atomic_cas(&t->keys[slot], &cur, key)) break;
                }
                if (cur == key) break;
                slot = (slot + 1) & emask;
            }
            // Lanes holding the two triangles of an edge can reach its slot at the same time, so
            // the shared form needs an atomic add.
            if (kShared) atomic_fetch_add(&t->uses[slot], 1);
            else t->uses[slot]++;
        }
    }
}

// Step 7.4: edges of slots [first, end) used other than twice.
static u32 dc_edge_count_bad(const PgDcEdgeCount* t, u32 first, u32 end) {
    // On a closed surface two triangles meet at each edge. One use is an open border and three or
    // more a non-manifold edge; both are counted, so a lone triangle gives 3.
    u32 bad = 0;
    for (u32 i = first; i < end; ++i)
        if (t->keys[i] != ~0ull && t->uses[i] != 2) bad++;
    return bad;
}

// Step 7.1-7.4: edges of the new triangles used other than twice, after welding equal positions.
static u32 dc_count_non_manifold(const PgMesh* mesh, u32 first_vertex) {
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    PgDcEdgeCount t;
    u32 bad = 0;
    if (dc_edge_count_begin(&t, mesh, first_vertex, &s)) {
        dc_edge_count_clear(&t, 0, 1, 1);
        dc_edge_count_weld<false>(&t, 0, t.verts);
        dc_edge_count_edges<false>(&t, 0, t.tri_count);
        bad = dc_edge_count_bad(&t, 0, t.esize);
    }
    tctx_temp_end(&s.temp);
    return bad;
}

// The same count on every lane of the scope; the main lane returns it (its tables in the main
// lane's scratch, shared through the context).
static u32 dc_count_non_manifold_lanes(const PgMesh* mesh, PgDcContext* c) {
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx->lane, lanes = ctx->lane_count;
    const b32 main_lane = is_main_thread();
    ScratchScope s;
    // Only the main lane opens this scratch scope, so only it may close it. The others reach the
    // tables through the context, after the sync that follows.
    if (main_lane) {
        tctx_scratch_begin(&s, mesh->arena);
        PgDcEdgeCount* t = (PgDcEdgeCount*)arena_push(s.temp.arena, sizeof(PgDcEdgeCount), 64, 1);
        c->edge_tables = dc_edge_count_begin(t, mesh, c->first_vertex, &s) ? t : nullptr;
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    PgDcEdgeCount* t = c->edge_tables;
    u32 bad = 0;
    // All lanes read the same pointer and so take the same branch, which keeps their sync calls
    // paired. Each phase reads what other lanes wrote in the one before: cleared slots, then
    // complete weld entries, then final use counts.
    if (t) {
        dc_edge_count_clear(t, lane, lane + 1, lanes);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        LaneRange r = lane_slice(lane, lanes, t->verts);
        dc_edge_count_weld<true>(t, r.min, r.max);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        r = lane_slice(lane, lanes, t->tri_count);
        dc_edge_count_edges<true>(t, r.min, r.max);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        r = lane_slice(lane, lanes, t->esize);
        t->lane_bad[lane] = dc_edge_count_bad(t, r.min, r.max);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        if (main_lane)
            for (u32 l = 0; l < lanes; ++l) bad += t->lane_bad[l];
    }
    if (main_lane) tctx_temp_end(&s.temp);
    // Lanes other than the main one return 0.
    return bad;
}

static void dc_append_indices(PgMesh* mesh, const u32* indices, u32 n, PgDcStats* st) {
    if (!n) return;
    // Writes past the current count without growing the array; dc_gather_counts must have reserved
    // the room before.
    memcpy(mesh->indices.data + mesh->indices.count, indices, (u64)n * sizeof(u32));
    mesh->indices.count += n;
    st->tris += n / 3;
}

// The lanes' counters into the stats, and room in the mesh for all their indices.
static void dc_gather_counts(const PgDcContext* c, PgMesh* mesh, u32 lanes, PgDcStats* st) {
    u32 total = 0;
    for (u32 l = 0; l < lanes; ++l) {
        st->qef_fallbacks += c->qef_fallbacks[l];
        st->clamped += c->clamped[l];
        total += c->lane_index_count[l];
    }
    // One reservation for all lanes together, so the copies that follow do not grow the array.
    pg_array_reserve(&mesh->indices, mesh->indices.count + total);
}

// Step 7 (main lane): the lanes' counters and lists into the mesh, and the chart.
static void dc_gather_indices(PgDcContext* c, PgMesh* mesh, u32 lanes, PgDcStats* st) {
    dc_gather_counts(c, mesh, lanes, st);
    for (u32 l = 0; l < lanes; ++l) dc_append_indices(mesh, c->lane_indices[l], c->lane_index_count[l], st);
    pg_mesh_add_chart(mesh, c->first_vertex);
}

// The same for the lane form's claimed blocks of edges, in block order.
static void dc_gather_blocks(PgDcContext* c, PgMesh* mesh, u32 lanes, u32 blocks, PgDcStats* st) {
    dc_gather_counts(c, mesh, lanes, st);
    for (u32 b = 0; b < blocks; ++b) {
        const PgDcQuadBlock* k = &c->quad_blocks[b];
        // Blocks are stored as an offset into their lane's list, and that list is final by now.
        // Walking them by block number restores edge order, whichever lane took which block.
        dc_append_indices(mesh, c->lane_indices[k->lane] + k->first, k->count, st);
    }
    pg_mesh_add_chart(mesh, c->first_vertex);
}

// Step 8 (main lane): counts and log.
static void dc_finish(PgDcContext* c, PgMesh* mesh, u32 lanes, u64 start_ns, PgDcStats* st) {
    st->cells = c->cell_count;
    // Correct only while first_vertex is the mesh's vertex count from before this run and nothing
    // else has added vertices since.
    st->verts = pg_mesh_vertex_count(mesh) - c->first_vertex;
    st->lanes = lanes;
    st->resolution = c->desc.resolution;
    st->seconds = os_ns_to_ms(os_time_diff_ns(os_time_ns(), start_ns)) * 0.001;
    QV_INFO("procgen", PG_DC_MSG_SUMMARY, st->resolution, c->grid.cells[0], c->grid.cells[1], c->grid.cells[2],
            st->lanes, st->verts, st->tris, st->qef_fallbacks, st->clamped, st->non_manifold_edges,
            st->seconds * 1000.0);
}

// Runs all steps on the calling thread and appends to the mesh; what it already holds stays in
// place. The work arrays live in scratch memory and are gone on return, so only the mesh and the
// stats remain.
PgDcStats pg_dc(PgMesh* mesh, const PgSdf* desc) {
    const u64 start = os_time_ns();
    QV_ASSERT_MSG(desc, PG_DC_MSG_NO_SDF);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    PgDcContext* c = (PgDcContext*)pg_scratch_array(&s, 1, sizeof(PgDcContext));
    dc_setup(c, desc, &s.allocator);
    dc_sample(c, 0, c->point_count);
    dc_cells(c, 0, c->cell_count, 0);
    // Has to be read before any vertex is added: it is the base of the numbering, of the chart and
    // of the edge count.
    c->first_vertex = pg_mesh_vertex_count(mesh);
    const u32 verts = dc_number_cells(c, 0, c->cell_count, c->first_vertex) - c->first_vertex;
    dc_add_vertices(c, mesh, verts);
    PgArray<u32> list;
    pg_array_init(&list, &s.allocator, 1024);
    dc_quads(c, 0, c->edge_count, &list);
    // The serial form fills in lane 0, so the gathering code is the same as for several lanes.
    c->lane_indices[0] = list.data;
    c->lane_index_count[0] = list.count;
    PgDcStats st = {};
    dc_gather_indices(c, mesh, 1, &st);
    // Reads the triangles from the mesh, so it has to follow the gathering.
    st.non_manifold_edges = dc_count_non_manifold(mesh, c->first_vertex);
    dc_finish(c, mesh, 1, start, &st);
    tctx_temp_end(&s.temp);
    return st;
}

// Every lane of the scope calls this with the same mesh and context. Only the main lane reads desc
// and changes the mesh; the syncs separate phases in which lanes write parts that others read
// next. Vertices go in by cell and triangles by edge, so the mesh does not depend on the lane
// count. The field function is called from several lanes at once and must allow that. Only the
// main lane returns filled stats.
PgDcStats pg_dc_lanes(PgMesh* mesh, PgDcContext* c, const PgSdf* desc) {
    const u64 start = os_time_ns();
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "pg_dc_lanes: needs a lane context");
    QV_ASSERT_MSG(ctx->lane_count <= QV_MAX_LANES, PG_DC_MSG_TOO_MANY_LANES);
    const u32 lane = ctx->lane, lanes = ctx->lane_count;
    const b32 main_lane = is_main_thread();
    if (main_lane) {
        QV_ASSERT_MSG(desc, PG_DC_MSG_NO_SDF);
        dc_setup(c, desc, &mesh->allocator);
        // Enough slots even with a partial last block: 1000 edges in blocks of 300 need 4, and
        // 1000 / 300 + 1 is 4. The block size must be computed from the same arguments as
        // quad_block below, or the slots would not match.
        const u32 blocks = c->edge_count / pg_sdf_claim_block(c->edge_count, lanes) + 1;
        c->quad_blocks = (PgDcQuadBlock*)mesh->allocator.alloc(mesh->allocator.user, (u64)blocks * sizeof(PgDcQuadBlock),
                                                               16, 1);
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // Points are claimed in blocks: lanes that run take the blocks of lanes still waiting for a
    // processor, and every point's sample is the same whichever lane takes it.
    LaneClaim claim;
    lane_claim_begin_scope(&claim, c->point_count, pg_sdf_claim_block(c->point_count, lanes));
    LaneRange r;
    while (lane_claim_next(&claim, &r)) dc_sample(c, r.min, r.max);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    QV_ASSERT_MSG(lane < QV_MAX_LANES, PG_DC_MSG_LANE_INDEX);
    // Cells are claimed too: the cells the surface crosses cost a hundred evaluations each and
    // gather in a few slabs, so equal slices would leave most lanes waiting for the busiest.
    lane_claim_begin_scope(&claim, c->cell_count, pg_sdf_claim_block(c->cell_count, lanes));
    while (lane_claim_next(&claim, &r)) dc_cells(c, r.min, r.max, lane);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // Every lane lists the vertices of its slice of cells and numbers them from the counts of the
    // slices before it; the main lane adds the listed vertices to the mesh in lane order, which is
    // cell order.
    ScratchScope s;
    // Each lane's lists live in its own scratch while the main lane reads them, so the scope stays
    // open until the end.
    tctx_scratch_begin(&s, mesh->arena);
    PgArray<PgDcCellVertex> listed;
    pg_array_init(&listed, &s.allocator, 0);
    r = lane_slice(lane, lanes, c->cell_count);
    dc_list_vertices(c, r.min, r.max, &listed);
    c->lane_vertices[lane] = listed.data;
    c->lane_vertex_count[lane] = listed.count;
    // Written before the sync and read by every lane after it.
    if (main_lane) c->first_vertex = pg_mesh_vertex_count(mesh);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // Counts of 5, 3 and 4 with first_vertex = 100 start lane 2 at 108, and verts is 12 on every
    // lane.
    u32 next = c->first_vertex, verts = 0;
    for (u32 l = 0; l < lanes; ++l) {
        if (l < lane) next += c->lane_vertex_count[l];
        verts += c->lane_vertex_count[l];
    }
    // r is still the slice whose vertices were listed above. Numbering any other range would break
    // the match between list and index.
    dc_number_cells(c, r.min, r.max, next);
    if (main_lane) {
        pg_mesh_reserve(mesh, verts, 0);
        for (u32 l = 0; l < lanes; ++l)
            for (u32 k = 0; k < c->lane_vertex_count[l]; ++k) {
                const PgDcCellVertex* v = &c->lane_vertices[l][k];
                pg_mesh_add_vertex(mesh, v->position, v->normal, v->uv);
            }
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // Edges are claimed in blocks; each block's indices are kept apart and gathered in block
    // order, which is edge order.
    PgArray<u32> list;
    pg_array_init(&list, &s.allocator, 1024);
    const u32 quad_block = pg_sdf_claim_block(c->edge_count, lanes);
    lane_claim_begin_scope(&claim, c->edge_count, quad_block);
    while (lane_claim_next(&claim, &r)) {
        // Claims start at multiples of quad_block, so each block has a slot of its own and no two
        // lanes write the same one.
        PgDcQuadBlock* k = &c->quad_blocks[r.min / quad_block];
        k->lane = lane;
        // An offset rather than a pointer, since the list may move as it grows.
        k->first = list.count;
        dc_quads(c, r.min, r.max, &list);
        k->count = list.count - k->first;
    }
    c->lane_indices[lane] = list.data;
    c->lane_index_count[lane] = list.count;
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    PgDcStats st = {};
    if (main_lane) {
        // Rounded up to count a partial last block; the spare slot that exists when the edges
        // divide evenly is not visited.
        const u32 blocks = (c->edge_count + quad_block - 1) / quad_block;
        dc_gather_blocks(c, mesh, lanes, blocks, &st);
    }
    // The non-manifold count runs on every lane once the main lane has the triangles in the mesh.
    const u32 bad = dc_count_non_manifold_lanes(mesh, c);
    if (main_lane) {
        st.non_manifold_edges = bad;
        dc_finish(c, mesh, lanes, start, &st);
    }
    // Holds every lane until the main lane has finished the mesh and the stats, so no caller goes
    // on with a half-built result.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    tctx_temp_end(&s.temp);
    return st;
}
