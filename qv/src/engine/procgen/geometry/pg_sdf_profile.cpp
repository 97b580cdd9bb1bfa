// Profile extraction of an axisymmetric distance field and its lathe.
#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_loft.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_profile.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"

// Samples a distance field on a grid over radius and height, finds the grid edges where the sign
// flips, links those crossings cell by cell and walks the links into point chains. Each chain is
// turned so the solid lies on its left, simplified and appended to the caller's array; the lathe
// entry point then sweeps the stored chains into a mesh. Crossing positions, flags, links and
// visited marks all share one edge numbering. Only values below zero are inside, so a grid sample
// of exactly zero counts as outside.
static inline b32 pf_inside(f32 v) { return v < 0.f; }

static inline f32 pf_eval(const PgProfileDesc* d, f32 x, f32 y) {
    const vec3 p = {x, y, 0.f};
    return d->field(&p, d->user);
}

// Uses an explicit stack of index ranges instead of recursion. Each range keeps its interior point
// farthest from the chord if that distance exceeds tol, and splits there. A split pops two entries
// and pushes four, and there are at most count - 2 splits, so the 4 x count entries suffice.
u32 pg_polyline_simplify(const vec2* p, u32 count, f32 tol, u8* keep, u32* stack) {
    if (count < 3 || tol <= 0.f) {
        for (u32 i = 0; i < count; ++i) keep[i] = 1;
        return count;
    }
    memset(keep, 0, count);
    keep[0] = keep[count - 1] = 1;
    u32 top = 0;
    stack[top++] = 0;
    stack[top++] = count - 1;
    while (top) {
        const u32 e = stack[--top], s = stack[--top];
        if (e <= s + 1) continue;
        const f32 cx = p[e].x - p[s].x, cy = p[e].y - p[s].y;
        const f32 len = sqrtf(cx * cx + cy * cy);
        f32 best = -1.f;
        u32 k = s;
        for (u32 i = s + 1; i < e; ++i) {
            const f32 dx = p[i].x - p[s].x, dy = p[i].y - p[s].y;
            // A closed chain begins as a range whose two ends coincide, which leaves no chord to
            // measure from. Plain distance to the start then splits the loop at its farthest
            // point.
            const f32 dist = len > 1e-9f ? fabsf(dx * cy - dy * cx) / len : sqrtf(dx * dx + dy * dy);
            if (dist > best) {
                best = dist;
                k = i;
            }
        }
        if (best > tol) {
            keep[k] = 1;
            stack[top++] = s;
            stack[top++] = k;
            stack[top++] = k;
            stack[top++] = e;
        }
    }
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) kept += keep[i];
    return kept;
}

// Records the connection in both directions, each in the first free slot; a negative slot is free.
// Two slots are enough because a grid edge borders at most two cells and each cell links it once.
static void pf_link(i32* links, u32 e, u32 f) {
    i32* a = links + 2 * e;
    if (a[0] < 0) a[0] = (i32)f;
    else if (a[1] < 0) a[1] = (i32)f;
    i32* b = links + 2 * f;
    if (b[0] < 0) b[0] = (i32)e;
    else if (b[1] < 0) b[1] = (i32)e;
}

u32 pg_profile_from_sdf(vec2* out, u32 cap, PgProfileChain* chains, u32 chain_cap, const PgProfileDesc* d,
                        PgProfileStats* stats_out) {
    QV_ASSERT_MSG(d && d->field, PG_PROFILE_MSG_NO_FIELD);
    QV_ASSERT_MSG(d->radius > 0.f && d->y_min < d->y_max, PG_PROFILE_MSG_EMPTY_DOMAIN);
    QV_ASSERT_MSG(out && cap >= 2, PG_PROFILE_MSG_NO_STORAGE);
    PgProfileStats st = {};
    const f32 height = d->y_max - d->y_min;
    const f32 E = pg_maxf(d->radius, height);
    const u32 R = d->resolution ? d->resolution : 64u;
    // Cells are square and sized from the larger extent: radius 1, height 2 and R 64 give u
    // 0.03125, nx 32 and ny 64.
    const f32 u = E / (f32)R;
    st.cell = u;
    const u32 nx = (u32)pg_maxf(1.f, ceilf(d->radius * (f32)R / E));
    const u32 ny = (u32)pg_maxf(1.f, ceilf(height * (f32)R / E));
    const u32 px = nx + 1;
    // Edges are numbered horizontals first, row by row, then verticals from H on. For 32 by 64
    // cells H is 2080 and edges is 4192.
    const u32 H = nx * (ny + 1), edges = H + (nx + 1) * ny;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f32* v = (f32*)pg_scratch_array(&s, (u64)px * (ny + 1), sizeof(f32));
    for (u32 j = 0; j <= ny; ++j)
        for (u32 i = 0; i <= nx; ++i) v[j * px + i] = pf_eval(d, (f32)i * u, d->y_min + (f32)j * u);
    vec2* cross = (vec2*)pg_scratch_array(&s, edges, sizeof(vec2));
    u8* crossed = (u8*)pg_scratch_array(&s, edges, 1);
    i32* links = (i32*)pg_scratch_array(&s, 2ull * edges, sizeof(i32));
    memset(links, 0xff, 2ull * edges * sizeof(i32));
    for (u32 e = 0; e < edges; ++e) {
        u32 i0, j0, i1, j1;
        if (e < H) {
            j0 = j1 = e / nx;
            i0 = e % nx;
            i1 = i0 + 1;
        } else {
            j0 = (e - H) / (nx + 1);
            i0 = i1 = (e - H) % (nx + 1);
            j1 = j0 + 1;
        }
        f32 fa = v[j0 * px + i0];
        const f32 fb = v[j1 * px + i1];
        if (pf_inside(fa) == pf_inside(fb)) continue;
        const b32 side_a = pf_inside(fa);
        f32 t = fa != fb ? fa / (fa - fb) : 0.5f;
        t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
        vec2 lo = {(f32)i0 * u, d->y_min + (f32)j0 * u}, hi = {(f32)i1 * u, d->y_min + (f32)j1 * u};
        vec2 probe = {lo.x + t * (hi.x - lo.x), lo.y + t * (hi.y - lo.y)};
        // lo stays on the side of the first end and hi on the other, so a sign change remains
        // between them. The first pass splits at the interpolated point (fa -0.01 and fb 0.03 give
        // t 0.25), the other eleven halve what is left, which also copes with fields that are not
        // linear along the edge.
        for (u32 n = 0; n < 12; ++n) {
            const f32 pv = pf_eval(d, probe.x, probe.y);
            if (pf_inside(pv) == side_a) {
                lo = probe;
                fa = pv;
            } else {
                hi = probe;
            }
            probe = v2(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y));
        }
        cross[e] = probe;
        crossed[e] = 1;
        st.crossings++;
    }
    u32 written = 0;
    if (st.crossings) {
        for (u32 j = 0; j < ny; ++j)
            for (u32 i = 0; i < nx; ++i) {
                const u32 B = j * nx + i, T = (j + 1) * nx + i, L = H + j * (nx + 1) + i, Rt = L + 1;
                const u32 n = crossed[B] + crossed[T] + crossed[L] + crossed[Rt];
                if (n == 2) {
                    const u32 sides[4] = {B, Rt, T, L};
                    u32 two[2], k = 0;
                    for (u32 e : sides)
                        if (crossed[e]) two[k++] = e;
                    pf_link(links, two[0], two[1]);
                } else if (n == 4) {
                    // With all four sides crossed, inside and outside corners alternate and two
                    // pairings are possible. If the centre differs from the lower left corner,
                    // that corner and the upper right one are each cut off; if it agrees, those
                    // two join through the middle and the other two are cut off.
                    const f32 c = pf_eval(d, ((f32)i + 0.5f) * u, d->y_min + ((f32)j + 0.5f) * u);
                    if (pf_inside(c) != pf_inside(v[j * px + i])) {
                        pf_link(links, B, L);
                        pf_link(links, Rt, T);
                    } else {
                        pf_link(links, B, Rt);
                        pf_link(links, T, L);
                    }
                }
            }
        u8* visited = (u8*)pg_scratch_array(&s, edges, 1);
        u32* walk = (u32*)pg_scratch_array(&s, st.crossings + 1, sizeof(u32));
        vec2* pts = (vec2*)pg_scratch_array(&s, st.crossings + 2, sizeof(vec2));
        u8* keep = (u8*)pg_scratch_array(&s, st.crossings + 2, 1);
        u32* stack = (u32*)pg_scratch_array(&s, 4ull * (st.crossings + 2), sizeof(u32));
        // An open chain must be walked from an end, since a start in the middle would split it in
        // two. The first pass therefore takes only crossings with a free link slot, which lie on
        // the grid border; closed loops remain for the second.
        for (u32 pass = 0; pass < 2; ++pass)
            for (u32 start = 0; start < edges; ++start) {
                if (!crossed[start] || visited[start]) continue;
                if (pass == 0 && links[2 * start] >= 0 && links[2 * start + 1] >= 0) continue;
                u32 m = 0;
                i32 prev = -1, at = (i32)start;
                for (;;) {
                    visited[at] = 1;
                    walk[m++] = (u32)at;
                    const i32 l0 = links[2 * at], l1 = links[2 * at + 1];
                    i32 next = -1;
                    if (l0 >= 0 && l0 != prev && !visited[l0]) next = l0;
                    else if (l1 >= 0 && l1 != prev && !visited[l1]) next = l1;
                    if (next < 0) break;
                    prev = at;
                    at = next;
                }
                if (m < 2) continue;
                const i32 last = (i32)walk[m - 1], reached_by = (i32)walk[m - 2];
                const i32 l0 = links[2 * last], l1 = links[2 * last + 1];
                // A loop links its last crossing back to the start by a link other than the one it
                // was reached through. With only two crossings the start is also the predecessor,
                // so such a chain counts as open.
                const b32 closed =
                    (l0 == (i32)start && l0 != reached_by) || (l1 == (i32)start && l1 != reached_by);
                u32 count = 0;
                for (u32 k = 0; k < m; ++k) pts[count++] = cross[walk[k]];
                if (closed) pts[count++] = pts[0];
                st.chains_found++;
                st.raw_points += count;
                // Orientation: the solid on the left of the longest segment.
                f32 g = -1.f;
                u32 seg = 0;
                for (u32 k = 0; k + 1 < count; ++k) {
                    const f32 dx = pts[k + 1].x - pts[k].x, dy = pts[k + 1].y - pts[k].y;
                    const f32 len = sqrtf(dx * dx + dy * dy);
                    if (len > g) {
                        g = len;
                        seg = k;
                    }
                }
                // (-dy, dx) is the left normal of the unit direction: on a segment running
                // straight up, the probe steps towards the axis. A positive field there means the
                // solid is on the right, so the points are reversed. A chain without a segment of
                // usable length keeps its order.
                if (g > 1e-9f) {
                    const f32 dx = (pts[seg + 1].x - pts[seg].x) / g, dy = (pts[seg + 1].y - pts[seg].y) / g;
                    const f32 off = pg_minf(0.5f * g, 0.5f * u);
                    const f32 mx = 0.5f * (pts[seg].x + pts[seg + 1].x) - dy * off;
                    const f32 my = 0.5f * (pts[seg].y + pts[seg + 1].y) + dx * off;
                    if (pf_eval(d, mx, my) > 0.f)
                        for (u32 a = 0, b = count - 1; a < b; ++a, --b) {
                            const vec2 tmp = pts[a];
                            pts[a] = pts[b];
                            pts[b] = tmp;
                        }
                }
                if (!closed) {
                    if (pts[0].x > 0.001f) st.ends_off_axis++;
                    if (pts[count - 1].x > 0.001f) st.ends_off_axis++;
                }
                for (u32 k = 0; k < count; ++k)
                    if (pts[k].x < 0.f) pts[k].x = 0.f;
                // Both end points survive simplification, so a loop still closes on its first
                // point.
                pg_polyline_simplify(pts, count, d->tolerance, keep, stack);
                const u32 first = written;
                for (u32 k = 0; k < count; ++k)
                    if (keep[k] && written < cap) out[written++] = pts[k];
                if (written - first >= 2) {
                    if (chains && st.chains < chain_cap) chains[st.chains] = PgProfileChain{first, written - first, closed ? 1u : 0u};
                    st.chains++;
                } else {
                    // Fewer than two points make no chain, so they are taken back and the next
                    // chain reuses the room.
                    written = first;
                }
            }
        const u32 X = d->symmetry_samples ? d->symmetry_samples : 8u;
        if (X > 1) {
            const u32 step = nx / 24 + 1;
            for (u32 j = 0; j <= ny; j += step)
                for (u32 i = 0; i <= nx; i += step) {
                    const f32 f0 = v[j * px + i];
                    // For a true distance field this keeps only samples within two cells of the
                    // surface.
                    if (fabsf(f0) > 2.f * E / (f32)R) continue;
                    const f32 r = (f32)i * u, y = d->y_min + (f32)j * u;
                    // Angle 0 is the sample already in v, so 8 samples cost seven evaluations, 45
                    // degrees apart.
                    for (u32 m = 1; m < X; ++m) {
                        const f32 th = (f32)m * PG_TAU / (f32)X;
                        const vec3 p = {r * cosf(th), y, r * sinf(th)};
                        st.axisym_error = pg_maxf(st.axisym_error, fabsf(d->field(&p, d->user) - f0));
                    }
                }
        }
    }
    st.points = written;
    tctx_temp_end(&s.temp);
    if (stats_out) *stats_out = st;
    return written;
}

u32 pg_lathe_sdf(PgMesh* mesh, const PgProfileDesc* desc, u32 segments) {
    QV_ASSERT_MSG(mesh && desc, PG_LATHE_SDF_MSG_BAD_ARGUMENTS);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec2* pts = (vec2*)pg_scratch_array(&s, 4096, sizeof(vec2));
    PgProfileChain* chains = (PgProfileChain*)pg_scratch_array(&s, 64, sizeof(PgProfileChain));
    PgProfileStats st;
    pg_profile_from_sdf(pts, 4096, chains, 64, desc, &st);
    // The extraction goes on counting chains after the array is full, so the count must be clamped
    // before it is used as an index bound.
    const u32 stored = st.chains < 64 ? st.chains : 64;
    u32 lathed = 0, skipped = 0;
    for (u32 c = 0; c < stored; ++c) {
        u32 off_axis = 0;
        for (u32 k = 0; k < chains[c].count; ++k) off_axis += pts[chains[c].first + k].x > 0.001f;
        if (off_axis < 2) {  // nothing to sweep: the lathe needs two rings of non-zero radius
            skipped++;
            continue;
        }
        pg_lathe(mesh, pts + chains[c].first, chains[c].count, segments, PG_LOFT_UV_ARC_LENGTH);
        lathed++;
    }
    QV_INFO("procgen", PG_LATHE_SDF_MSG_SUMMARY, st.chains, st.points, st.axisym_error, st.cell, st.ends_off_axis,
            skipped);
    tctx_temp_end(&s.temp);
    return lathed;
}
