// Loft of planar rings and the lathe built on it.
#include "qv/src/engine/procgen/geometry/pg_loft.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_contour.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// Turns rings of points into mesh surfaces. pg_loft places the rings in space, measures u and v
// into scratch arrays, then emits a grid of side vertices, the optional apex rows and last the
// flat caps through loft_cap. pg_lathe builds only rings and a description from its profile and
// hands them to pg_loft. The order inside pg_loft matters: the side chart is closed before the
// caps add vertices, since a chart reaches to the last vertex present.
static vec2 ring_scale(const PgLoftRing* ring) {
    return (ring->scale.x == 0.f && ring->scale.y == 0.f) ? v2(1, 1) : ring->scale;
}

// The ring's rotation applied to a local vector.
static vec3 ring_rotate(const PgLoftRing* ring, vec3 l) {
    const quat r = ring->rotation;
    // An all-zero quaternion has no length to divide by, so it stands for no rotation.
    if (r.x == 0.f && r.y == 0.f && r.z == 0.f && r.w == 0.f) return l;
    const f32 len = sqrtf(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    const vec3 q = v3(r.x / len, r.y / len, r.z / len);
    const f32 w = r.w / len;
    // Quaternion rotation without a matrix: (w² - q·q) l + 2 (q·l) q + 2w (q × l). A quarter turn
    // about z has q.z = w = 0.7071, so (1, 0, 0) loses the first two terms and becomes (0, 1, 0).
    return v3_add(v3_add(v3_scale(l, w * w - v3_dot(q, q)), v3_scale(q, 2.f * v3_dot(q, l))),
                  v3_scale(v3_cross(q, l), 2.f * w));
}

// Scale comes first, then rotation, then origin, so the scale acts along the ring's own axes
// however the ring is tilted.
vec3* pg_loft_ring_point(vec3* out, const PgLoftRing* ring, u32 index) {
    const vec2 s = ring_scale(ring);
    const vec2 p = ring->points[index];
    *out = v3_add(ring_rotate(ring, v3(s.x * p.x, 0.f, s.y * p.y)), ring->origin);
    return out;
}

vec3* pg_loft_ring_normal(vec3* out, const PgLoftRing* ring) {
    *out = v3_norm0(ring_rotate(ring, v3(0, 1, 0)));
    return out;
}

b32 pg_points_nearly_collinear(vec2 a, vec2 b, vec2 c) {
    const vec2 d1 = v2(b.x - a.x, b.y - a.y), d2 = v2(c.x - b.x, c.y - b.y);
    const f32 l1 = sqrtf(d1.x * d1.x + d1.y * d1.y), l2 = sqrtf(d2.x * d2.x + d2.y * d2.y);
    // Repeated points have no direction; answering 0 also avoids the division by zero below.
    if (l1 < 1e-6f || l2 < 1e-6f) return 0;
    // The dot product keeps its sign, so a path that doubles back gives -1 and does not count as
    // collinear.
    return (d1.x * d2.x + d1.y * d2.y) / (l1 * l2) > 0.9f;
}

// One flat cap on ring e: polar uv around the ring's centre, ear-clipped in the ring's plane.
static void loft_cap(PgMesh* mesh, ScratchScope* s, const PgLoftRing* ring, const vec3* placed, vec3 centre, u32 n,
                     f32 h, f32 v, b32 end) {
    vec3 normal;
    pg_loft_ring_normal(&normal, ring);
    if (!end) normal = v3_scale(normal, -1.f);
    const u32 cb = mesh->positions.count;
    for (u32 k = 0; k < n; ++k) {
        const f32 r = v3_len(v3_sub(placed[k], centre));
        // The angle comes from the point's index, not its position, while r is the true distance;
        // the uv outline matches the ring's shape only where points are evenly spaced by angle.
        const f32 th = PG_TAU * (f32)k / (f32)n;
        pg_mesh_add_vertex(mesh, placed[k], normal, v2(cosf(th) * r + h, sinf(th) * r + v));
    }
    const vec2 sc = ring_scale(ring);
    vec2* flat = (vec2*)pg_scratch_array(s, n, sizeof(vec2));
    // The scaled points before rotation, in the order of the vertices just added, so ear-clipping
    // index k refers to vertex cb + k.
    for (u32 k = 0; k < n; ++k) flat[k] = v2(ring->points[k].x * sc.x, ring->points[k].y * sc.y);
    // Not cleared: every node is written in full when it is handed out.
    PgEarcutPool pool = {(PgEarcutNode*)arena_push(s->temp.arena, (u64)(6 * n + 32) * sizeof(PgEarcutNode), 16, 0), 0,
                         6 * n + 32};
    // Room beyond the n - 2 triangles of a simple polygon: with n = 16 it holds 144 indices where
    // 42 are needed.
    PgEarcutOutput tris = {(u32*)pg_scratch_array(s, 3 * n + 96, 4), 0, 3 * n + 96};
    pg_geo_earcut_linked(&pool, pg_geo_earcut_filter(pg_geo_earcut_ring(&pool, flat, 0, n, 1)), &tris, 0);
    const f32 area = pg_outline_area(flat, n);
    // Counter-clockwise rings: the end cap faces along the ring normal, the start cap against it.
    pg_mesh_add_triangles(mesh, cb, tris.indices, tris.count, end ? area > 0.f : area <= 0.f);
    pg_mesh_add_chart(mesh, cb);
}

void pg_loft(PgMesh* mesh, const PgLoftDesc* desc) {
    const u32 rings = desc->ring_count;
    QV_ASSERT_MSG(rings >= 2, PG_LOFT_MSG_TWO_RINGS);
    const u32 n = desc->rings[0].count;
    QV_ASSERT_MSG(n >= 3, PG_LOFT_MSG_THREE_POINTS);
    const u32 base = mesh->positions.count;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    // A closed ring repeats its first point as an extra column, so that u can run to its full
    // value at the seam instead of jumping back to 0. With 16 points that makes 17 columns.
    const u32 cols = desc->open ? n : n + 1;
    vec3* placed = (vec3*)pg_scratch_array(&s, (u64)rings * n, sizeof(vec3));
    vec3* centre = (vec3*)pg_scratch_array(&s, rings, sizeof(vec3));
    f32* v = (f32*)pg_scratch_array(&s, rings, 4);
    f32* u = (f32*)pg_scratch_array(&s, (u64)rings * cols, 4);
    const f32 inv_n = 1.f / (f32)n;
    for (u32 r = 0; r < rings; ++r) {
        QV_ASSERT_MSG(desc->rings[r].count == n, PG_LOFT_MSG_SAME_COUNT);
        vec3 sum = v3(0, 0, 0);
        for (u32 k = 0; k < n; ++k) {
            pg_loft_ring_point(&placed[r * n + k], &desc->rings[r], k);
            sum = v3_add(sum, placed[r * n + k]);
        }
        centre[r] = v3_scale(sum, inv_n);
        // v[0] is not assigned in this loop, so the running sum relies on the scratch array
        // starting at zero.
        if (r == 0) continue;
        f32 d = 0.f;
        // The step in v is the mean distance between matching points, not between centres:
        // concentric circles of radius 1 and 2 in one plane are 1 apart.
        for (u32 k = 0; k < n; ++k) d += v3_len(v3_sub(placed[r * n + k], placed[(r - 1) * n + k]));
        v[r] = v[r - 1] + inv_n * d;
    }
    const vec3* P = placed;
    if (desc->uv_mode == PG_LOFT_UV_NORMALIZED || desc->uv_mode == PG_LOFT_UV_RADIAL) {
        for (u32 r = 0; r < rings; ++r)
            for (u32 j = 0; j < cols; ++j) u[r * cols + j] = (f32)j / (f32)n;
        if (desc->uv_mode == PG_LOFT_UV_NORMALIZED) {
            // The floor keeps rings that all coincide from dividing by zero.
            const f32 last = pg_maxf(v[rings - 1], 1e-6f);
            for (u32 r = 0; r < rings; ++r) v[r] /= last;
        } else {
            // rho is the farthest single point from its ring's centre over all rings. The
            // distances already in v are replaced: circles of radius 1 and 2 get 0.5 and 1.
            f32 rho = 0.f;
            for (u32 r = 0; r < rings; ++r)
                for (u32 k = 0; k < n; ++k) rho = pg_maxf(rho, v3_len(v3_sub(P[r * n + k], centre[r])));
            for (u32 r = 0; r < rings; ++r) {
                f32 sum = 0.f;
                for (u32 k = 0; k < n; ++k) sum += v3_len(v3_sub(P[r * n + k], centre[r]));
                v[r] = inv_n * sum / pg_maxf(rho, 1e-6f);
            }
        }
    } else {
        for (u32 r = 0; r < rings; ++r) {
            u[r * cols] = 0.f;
            // j % n brings the seam column back to point 0, so its u is the ring's perimeter: 0,
            // 1, 2, 3, 4 for a unit square.
            for (u32 j = 1; j < cols; ++j)
                u[r * cols + j] = u[r * cols + j - 1] + v3_len(v3_sub(P[r * n + j % n], P[r * n + j - 1]));
        }
    }
    for (u32 r = 0; r < rings; ++r)
        for (u32 j = 0; j < cols; ++j)
            pg_mesh_add_vertex(mesh, P[r * n + j % n], v3(0, 1, 0), v2(u[r * cols + j], v[r]));
    for (u32 r = 0; r + 1 < rings; ++r)
        for (u32 j = 0; j + 1 < cols; ++j) {
            // For a ring counter-clockwise in (x, z) with the next ring above it, a to b runs
            // along y and a to a + 1 along z at the point (1, 0). Their cross product is +x, so
            // the side faces outward.
            const u32 a = base + r * cols + j, b = base + (r + 1) * cols + j;
            pg_mesh_add_triangle(mesh, a, b, a + 1);
            pg_mesh_add_triangle(mesh, a + 1, b, b + 1);
        }
    u32 apex_row[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (u32 side = 0; side < 2; ++side) {
        const b32 start = side == 0;
        if (!(start ? desc->apex_start : desc->apex_end)) continue;
        const u32 e = start ? 0 : rings - 1;
        const vec3 apex = start ? desc->apex_start_point : desc->apex_end_point;
        f32 d = 0.f;
        for (u32 k = 0; k < n; ++k) d += v3_len(v3_sub(apex, P[e * n + k]));
        d *= inv_n;
        const f32 va = start ? v[0] - d : v[rings - 1] + d;
        const u32 row = apex_row[side] = mesh->positions.count;
        // The apex is repeated once per column so that each copy keeps its column's u.
        for (u32 j = 0; j < cols; ++j) pg_mesh_add_vertex(mesh, apex, v3(0, 1, 0), v2(u[e * cols + j], va));
        for (u32 j = 0; j + 1 < cols; ++j) {
            const u32 q = base + e * cols + j;
            // One triangle per column, wound like the sides: the start row takes the place of the
            // lower ring, the end row that of the upper.
            if (start) pg_mesh_add_triangle(mesh, row + j + 1, q, q + 1);
            else pg_mesh_add_triangle(mesh, q, row + j, q + 1);
        }
    }
    pg_mesh_smooth_normals(mesh, base);
    for (u32 side = 0; side < 2; ++side) {
        if (apex_row[side] == 0xFFFFFFFFu) continue;
        vec3 nrm;
        pg_loft_ring_normal(&nrm, &desc->rings[side == 0 ? 0 : rings - 1]);
        if (side == 0) nrm = v3_scale(nrm, -1.f);
        // Runs after the smoothing, which would otherwise replace these normals. The whole row
        // shares the ring plane's normal, turned outward at the start.
        for (u32 j = 0; j < cols; ++j) mesh->normals.data[apex_row[side] + j] = nrm;
    }
    // Columns 0 and n share positions but are separate vertices, so each has a normal from one
    // side of the seam only. Giving both the normalised sum hides the join.
    if (!desc->open) {
        for (u32 r = 0; r < rings; ++r) {
            vec3* a = &mesh->normals.data[base + r * cols];
            vec3* b = &mesh->normals.data[base + r * cols + n];
            *a = *b = v3_norm0(v3_add(*a, *b));
        }
    }
    pg_mesh_add_chart(mesh, base);
    // The cap's uv is centred at half the ring's u extent, on the ring's v.
    if (desc->cap_start) loft_cap(mesh, &s, &desc->rings[0], P, centre[0], n, u[cols - 1] * 0.5f, v[0], 0);
    if (desc->cap_end) {
        const u32 e = rings - 1;
        loft_cap(mesh, &s, &desc->rings[e], P + e * n, centre[e], n, u[e * cols + cols - 1] * 0.5f, v[e], 1);
    }
    tctx_temp_end(&s.temp);
}

void pg_lathe(PgMesh* mesh, const vec2* profile, u32 count, u32 segments, u32 uv_mode) {
    QV_ASSERT_MSG(count >= 2, PG_LATHE_MSG_TWO_POINTS);
    u32 i = 0;
    while (i < count && !(profile[i].x > 0.001f)) ++i;
    u32 b = i;
    // Scans to the end so that b lies past the last point off the axis. Axis points between i and
    // b stay in as rings: radii 0, 1, 0, 1, 0 give i = 1, b = 4 and three rings.
    for (u32 k = i; k < count; ++k)
        if (profile[k].x > 0.001f) b = k + 1;
    const u32 n = b - i;
    QV_ASSERT_MSG(n >= 2, PG_LATHE_MSG_TWO_RINGS);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec2* circle = (vec2*)pg_scratch_array(&s, segments, sizeof(vec2));
    for (u32 j = 0; j < segments; ++j) {
        const f32 th = PG_TAU * (f32)j / (f32)segments;
        circle[j] = v2(cosf(th), sinf(th));
    }
    vec2* points = (vec2*)pg_scratch_array(&s, (u64)n * segments, sizeof(vec2));
    PgLoftRing* rings = (PgLoftRing*)pg_scratch_array(&s, n, sizeof(PgLoftRing));
    for (u32 j = 0; j < n; ++j) {
        const vec2 q = profile[i + j];
        // Keeps an inner axis point as a tiny ring instead of collapsing it to a point.
        const f32 r = pg_maxf(q.x, 0.001f);
        vec2* pts = points + (u64)j * segments;
        for (u32 k = 0; k < segments; ++k) pts[k] = v2(r * circle[k].x, r * circle[k].y);
        // The rings point into scratch memory, so the scope may end only after pg_loft returns.
        rings[j].points = pts;
        rings[j].count = segments;
        rings[j].origin = v3(0, q.y, 0);
        rings[j].rotation = quat{0, 0, 0, 1};
        rings[j].scale = v2(0, 0);
    }
    PgLoftDesc d = {};
    d.rings = rings;
    d.ring_count = n;
    d.uv_mode = uv_mode;
    // A profile that stops off the axis leaves this end open. Otherwise a last segment running on
    // towards the axis point becomes an apex, as (1, 0), (0.5, 1), (0, 2) does at height 2; a
    // sharp turn becomes a flat cap at the last ring.
    if (b < count) {
        if (b >= i + 2 && pg_points_nearly_collinear(profile[b - 2], profile[b - 1], profile[b])) {
            d.apex_end = 1;
            d.apex_end_point = v3(0, profile[b].y, 0);
        } else {
            d.cap_end = 1;
        }
    }
    if (i > 0) {
        // The points are taken backwards so that the direction runs towards the axis, as at the
        // end.
        if (i + 1 < b && pg_points_nearly_collinear(profile[i + 1], profile[i], profile[i - 1])) {
            d.apex_start = 1;
            d.apex_start_point = v3(0, profile[i - 1].y, 0);
        } else {
            d.cap_start = 1;
        }
    }
    pg_loft(mesh, &d);
    tctx_temp_end(&s.temp);
}
