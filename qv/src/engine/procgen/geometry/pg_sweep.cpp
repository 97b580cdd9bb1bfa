// Swept and parametric shapes: tubes, path sweeps, squircle sweeps, chamfered lathes, shells.
#include "qv/src/engine/procgen/geometry/pg_sweep.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_loft.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// Double precision, because the tube computes its angles in f64 and the float PG_TAU would round
// them.
#define PG_SWEEP_TAU 6.283185307179586476925

// Resolves the defaults on a copy, so the caller's description stays as it was. Just an exact zero
// is replaced; samples = 1 stays 1.
PgTubeDesc pg_tube_desc_defaults(const PgTubeDesc* desc) {
    PgTubeDesc d = *desc;
    if (d.samples == 0) d.samples = 64;
    if (d.radius == 0.f) d.radius = 1.f;
    if (d.segments == 0) d.segments = 8;
    return d;
}

void pg_tube(PgMesh* mesh, const PgTubeDesc* in) {
    const PgTubeDesc d = pg_tube_desc_defaults(in);
    const PgCurve3* curve = d.curve;
    const u32 ns = d.samples, seg = d.segments;
    const u32 start = pg_mesh_vertex_count(mesh);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    // A curve without a cached arc table gets one in scratch. Either way the last entry is the
    // total length, which scales the lengthwise texture coordinate.
    const f64* table = curve->arc_table;
    if (!table) {
        f64* fresh = (f64*)arena_push(s.temp.arena, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
        pg_curve3_fill_arc_table(curve, fresh);
        table = fresh;
    }
    const f64 length = table[PG_ARC_TABLE_SIZE - 1];
    PgVec3d* t = (PgVec3d*)arena_push(s.temp.arena, (u64)(ns + 1) * sizeof(PgVec3d), 16, 0);
    PgVec3d* n = (PgVec3d*)arena_push(s.temp.arena, (u64)(ns + 1) * sizeof(PgVec3d), 16, 0);
    PgVec3d* b = (PgVec3d*)arena_push(s.temp.arena, (u64)(ns + 1) * sizeof(PgVec3d), 16, 0);
    pg_curve3_frames_f64(curve, table, ns, d.closed, t, n, b);
    // Each ring holds seg + 1 vertices because the seam is repeated with its own texture
    // coordinate; each of the ns * seg quads takes two triangles, 6 indices.
    pg_mesh_reserve(mesh, (ns + 1) * (seg + 1), ns * seg * 6);
    for (u32 i = 0; i <= ns; ++i) {
        // On a closed curve the last ring takes position and frame from sample 0, so the ends meet
        // exactly. Its texture coordinate still uses i and so reaches the full length instead of
        // jumping back to 0.
        const u32 a = (i == ns && d.closed) ? 0 : i;
        f64 param = (f64)a / (f64)ns;
        // The lookup turns an even fraction of the length into a curve parameter, which spaces the
        // rings evenly. A line needs none, as its parameter already grows with length.
        if (curve->kind != PG_CURVE3_LINE) param = pg_arc_table_lookup(table, param);
        const PgVec3d p = pg_curve3_eval_f64(curve, param);
        for (u32 j = 0; j <= seg; ++j) {
            const f64 theta = (f64)j / (f64)seg * PG_SWEEP_TAU;
            const PgVec3d dir = pg_v3d_normalize(pg_v3d_sub(pg_v3d_scale(b[a], sin(theta)), pg_v3d_scale(n[a], cos(theta))));
            pg_mesh_add_vertex(mesh, pg_v3d_to(pg_v3d_add(p, pg_v3d_scale(dir, d.radius))), pg_v3d_to(dir),
                               v2((f32)((f64)i / (f64)ns * length), (f32)((f64)j / (f64)seg * PG_SWEEP_TAU * d.radius)));
        }
    }
    tctx_temp_end(&s.temp);
    for (u32 j = 1; j <= ns; ++j) {
        for (u32 k = 1; k <= seg; ++k) {
            // With seg = 8, j = 1 and k = 1, a is start + 1 and bb is start + 10, so the quad uses
            // vertices 0, 9, 1 and 9, 10, 1 counted from start.
            const u32 a = start + (seg + 1) * (j - 1) + k, bb = a + seg + 1;
            pg_mesh_add_triangle(mesh, a - 1, bb - 1, a);
            pg_mesh_add_triangle(mesh, bb - 1, bb, a);
        }
    }
    pg_mesh_add_chart(mesh, start);
}

// Turns each path point into a loft ring that shares the one section and differs in origin,
// rotation and scale, then leaves triangles and caps to pg_loft. The rings live in scratch, so the
// scope may close only after pg_loft returns.
void pg_path_sweep(PgMesh* mesh, const PgPathSweepDesc* desc) {
    const u32 count = desc->path_count;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    quat* q = (quat*)pg_scratch_array(&s, count, sizeof(quat));
    PgLoftRing* rings = (PgLoftRing*)pg_scratch_array(&s, count, sizeof(PgLoftRing));
    pg_polyline3_frames(desc->path, count, desc->up, q);
    for (u32 i = 0; i < count; ++i) {
        const f32 sc = desc->scales ? desc->scales[i] : 1.f;
        rings[i].points = desc->section;
        rings[i].count = desc->section_count;
        rings[i].origin = desc->path[i];
        rings[i].rotation = q[i];
        rings[i].scale = v2(sc, sc);
    }
    PgLoftDesc loft = {};
    loft.rings = rings;
    loft.ring_count = count;
    loft.cap_start = desc->cap_start;
    loft.cap_end = desc->cap_end;
    pg_loft(mesh, &loft);
    tctx_temp_end(&s.temp);
}

static f32 signf(f32 v) { return v > 0.f ? 1.f : (v < 0.f ? -1.f : 0.f); }

u32 pg_outline_superellipse(vec2* out, u32 count, f32 a, f32 b, f32 exponent, f32 phase) {
    // powf needs a non-negative base, so the exponent works on the magnitude and signf restores
    // the quadrant. For exponent 4, e is 0.5: at 45 degrees 0.707 becomes 0.841, and 0.841^4 +
    // 0.841^4 = 1. Theta is a curve parameter, not the polar angle of the point.
    const f32 e = 2.f / exponent;
    for (u32 i = 0; i < count; ++i) {
        const f32 theta = (f32)i / (f32)count * PG_TAU + phase;
        const f32 c = cosf(theta), s = sinf(theta);
        out[i] = v2(signf(c) * powf(fabsf(c), e) * a, signf(s) * powf(fabsf(s), e) * b);
    }
    return count;
}

void pg_squircle_sweep(PgMesh* mesh, const vec3* path, u32 count, f32 width, f32 depth, vec3 up, u32 swap) {
    vec2 section[8];
    const f32 w = swap ? depth : width, dd = swap ? width : depth;
    // Eight points at phase 0 put four on the axes and four near the corners. Width 2 and depth 1
    // give (1, 0), then (0.84, 0.42), then (0, 0.5).
    pg_outline_superellipse(section, 8, w * 0.5f, dd * 0.5f, 4.f, 0.f);
    PgPathSweepDesc d = {};
    d.path = path;
    d.path_count = count;
    d.section = section;
    d.section_count = 8;
    d.up = up;
    d.cap_start = 1;
    d.cap_end = 1;
    pg_path_sweep(mesh, &d);
}

void pg_chamfer_cylinder(PgMesh* mesh, f32 bottom_radius, f32 top_radius, f32 height, u32 segments, f32 chamfer) {
    // The limits keep each flat end at least half the smaller radius wide and a fifth of the
    // height between the bevels. Radii 0.5 and 0.2, height 1 and chamfer 0.3 give c = 0.1.
    const f32 c = pg_minf(pg_minf(pg_minf(bottom_radius, top_radius) * 0.5f, height * 0.4f), chamfer);
    const f32 y0 = -height * 0.5f;
    // Runs from the axis at the bottom to the axis at the top, so the lathe closes both ends.
    // Reversing the order would turn the surface inside out.
    const vec2 profile[6] = {{0.f, y0},
                             {bottom_radius - c, y0},
                             {bottom_radius, y0 + c},
                             {top_radius, -y0 - c},
                             {top_radius - c, -y0},
                             {0.f, -y0}};
    pg_lathe(mesh, profile, 6, segments, PG_LOFT_UV_ARC_LENGTH);
}

void pg_chamfer_ring(PgMesh* mesh, f32 outer_radius, f32 inner_radius, f32 height, u32 segments, f32 chamfer) {
    // At most 0.4 of the wall goes to each bevel, leaving a fifth of it flat on the top and
    // bottom.
    const f32 c = pg_minf((outer_radius - inner_radius) * 0.4f, chamfer);
    const f32 y0 = -height * 0.5f;
    const vec2 profile[8] = {{inner_radius, y0 + c},      {inner_radius + c, y0},      {outer_radius - c, y0},
                             {outer_radius, y0 + c},      {outer_radius, -y0 - c},     {outer_radius - c, -y0},
                             {inner_radius + c, -y0},     {inner_radius, -y0 - c}};
    pg_lathe(mesh, profile, 8, segments, PG_LOFT_UV_ARC_LENGTH);
}

// Samples fn on a grid, offsets every point half the thickness both ways along its normal, and
// joins the two layers with a rim. Front and back vertices lie exactly points apart, which the
// index arithmetic relies on.
void pg_parametric_shell(PgMesh* mesh, PgSurfaceFn fn, u64 user, f32 thickness, u32 u_segments, u32 v_segments) {
    const u32 nu = u_segments < 2 ? 1 : u_segments, nv = v_segments < 2 ? 1 : v_segments;
    const u32 row = nu + 1, points = row * (nv + 1);
    const u32 start = pg_mesh_vertex_count(mesh);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec3* grid = (vec3*)pg_scratch_array(&s, points, sizeof(vec3));
    for (u32 k = 0; k <= nv; ++k) {
        for (u32 l = 0; l <= nu; ++l) {
            vec3 out = v3(0, 0, 0);
            // A null return falls back to out, which holds the origin unless fn wrote to it.
            const vec3* p = fn(&out, (f32)l / (f32)nu, (f32)k / (f32)nv, user);
            grid[k * row + l] = p ? *p : out;
        }
    }
    // For nu = 2 and nv = 1 that is 12 vertices and 8 + 12 triangles, 60 indices.
    pg_mesh_reserve(mesh, points * 2, (nu * nv * 4 + 2 * (nu + nv) * 2) * 3);
    for (u32 layer = 0; layer < 2; ++layer) {
        const f32 offset = layer == 0 ? thickness * 0.5f : -thickness * 0.5f;
        for (u32 l = 0; l <= nv; ++l) {
            for (u32 m = 0; m <= nu; ++m) {
                // Tangents are differences between neighbours, with the index clamped at the
                // borders, so an edge point uses a one-sided difference. Lengths don't matter, as
                // the cross product is normalised.
                const vec3 du = v3_sub(grid[l * row + (m < nu ? m + 1 : nu)], grid[l * row + (m > 0 ? m - 1 : 0)]);
                const vec3 dv = v3_sub(grid[(l < nv ? l + 1 : nv) * row + m], grid[(l > 0 ? l - 1 : 0) * row + m]);
                vec3 n = v3_norm0(v3_cross(du, dv));
                // Where the surface collapses to a point the cross product vanishes; +z then
                // stands in so that the layers still separate.
                if (n.x == 0.f && n.y == 0.f && n.z == 0.f) n = v3(0, 0, 1);
                pg_mesh_add_vertex(mesh, v3_add(grid[l * row + m], v3_scale(n, offset)), n,
                                   v2((f32)m / (f32)nu, (f32)l / (f32)nv));
            }
        }
    }
    tctx_temp_end(&s.temp);
    const u32 front = start, back = start + points;
    for (u32 l = 0; l < nv; ++l) {
        for (u32 m = 0; m < nu; ++m) {
            const u32 b = front + l * row + m;
            pg_mesh_add_triangle(mesh, b, b + 1, b + nu + 2);
            pg_mesh_add_triangle(mesh, b, b + nu + 2, b + nu + 1);
        }
    }
    for (u32 l = 0; l < nv; ++l) {
        for (u32 m = 0; m < nu; ++m) {
            const u32 b = back + l * row + m;
            // The back layer swaps two corners of each front triangle, so it faces away from the
            // front.
            pg_mesh_add_triangle(mesh, b, b + nu + 2, b + 1);
            pg_mesh_add_triangle(mesh, b, b + nu + 1, b + nu + 2);
        }
    }
    // The rim, walked once around the grid's boundary.
    const u32 loop = 2 * (nu + nv);
    // For nu = 2 and nv = 1 the walk visits 0, 1, 2, 5, 4, 3, and the modulo in the loop below
    // leads back to 0.
    auto boundary = [&](u32 i) -> u32 {
        if (i < nu) return i;                                  // v = 0 row, columns 0 .. nu - 1
        i -= nu;
        if (i < nv) return i * row + nu;                       // u = nu column, rows 0 .. nv - 1
        i -= nv;
        if (i < nu) return nv * row + (nu - i);                // v = nv row, columns nu .. 1
        i -= nu;
        return (nv - i) * row;                                 // u = 0 column, rows nv .. 1
    };
    for (u32 i = 0; i < loop; ++i) {
        const u32 a = boundary(i), b = boundary((i + 1) % loop);
        // Runs each front edge from b to a, against the direction of the adjoining face, which
        // keeps the rim facing outwards.
        pg_mesh_add_triangle(mesh, front + a, back + a, front + b);
        pg_mesh_add_triangle(mesh, front + b, back + a, back + b);
    }
    // The normals stored above served to place the layers and point the same way on both; they are
    // recomputed here, once all triangles exist.
    pg_mesh_smooth_normals(mesh, start);
    pg_mesh_add_chart(mesh, start);
}
