// Outline generators, measures and outline-to-outline operations.
#include "qv/src/engine/procgen/geometry/pg_outline.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/rng.h"

// Builds closed 2D outlines as plain point arrays, measures them and derives new outlines from
// them. Neighbouring points are found by index modulo the point count, so the closing edge is
// treated like the others. The sign of the shoelace sum gives the winding, which the offset and
// wave operations use to make outward mean the same in both orientations. Operations with a source
// and a destination read neighbours while they write, so the two arrays must not overlap.
static vec2 add2(vec2 a, vec2 b) { return v2(a.x + b.x, a.y + b.y); }
static vec2 sub2(vec2 a, vec2 b) { return v2(a.x - b.x, a.y - b.y); }
static vec2 scale2(vec2 a, f32 s) { return v2(a.x * s, a.y * s); }
static f32 len2(vec2 a) { return sqrtf(a.x * a.x + a.y * a.y); }
// Unit vector, zero for a vector of length <= 1e-9.
static vec2 unit2(vec2 a) {
    const f32 l = len2(a);
    return l > 1e-9f ? scale2(a, 1.f / l) : v2(0, 0);
}
// An angle brought into [-pi, pi] by whole turns.
static f32 wrap_pi(f32 a) {
    while (a > PG_PI) a -= PG_TAU;
    while (a < -PG_PI) a += PG_TAU;
    // Callers pass the difference of two atan2f results, so one turn is enough: 3.0 - (-3.0) = 6.0
    // becomes about -0.283, the short way round.
    return a;
}

u32 pg_outline_circle(vec2* out, vec2 centre, f32 radius, u32 count) {
    // With count 0 the loop never runs, so the division by count is not reached.
    for (u32 i = 0; i < count; ++i) {
        const f32 a = (f32)i * PG_TAU / (f32)count;
        out[i] = v2(centre.x + cosf(a) * radius, centre.y + sinf(a) * radius);
    }
    return count;
}

u32 pg_outline_ellipse(vec2* out, u32 count, f32 radius_x, f32 radius_y, f32 phase) {
    for (u32 i = 0; i < count; ++i) {
        // The phase shifts where the points sit along the curve; it does not rotate the ellipse,
        // whose axes stay on x and y.
        const f32 t = (f32)i / (f32)count * PG_TAU + phase;
        out[i] = v2(cosf(t) * radius_x, sinf(t) * radius_y);
    }
    return count;
}

u32 pg_outline_polygon(vec2* out, vec2 centre, f32 radius, u32 count, f32 start_angle) {
    const u32 n = count < 3 ? 3 : count;
    for (u32 i = 0; i < n; ++i) {
        const f32 a = start_angle + (f32)i * PG_TAU / (f32)n;
        out[i] = v2(centre.x + cosf(a) * radius, centre.y + sinf(a) * radius);
    }
    return n;
}

u32 pg_outline_star(vec2* out, vec2 centre, f32 outer_radius, f32 inner_radius, u32 points, f32 rotation) {
    // The total is even, so the last point is an inner one and the alternation carries on across
    // the closing edge. 5 points give 10 vertices, 36 degrees apart.
    const u32 n = 2 * (points < 2 ? 2 : points);
    for (u32 i = 0; i < n; ++i) {
        const f32 a = rotation + (f32)i * PG_TAU / (f32)n;
        const f32 r = (i & 1) ? inner_radius : outer_radius;
        out[i] = v2(centre.x + cosf(a) * r, centre.y + sinf(a) * r);
    }
    return n;
}

u32 pg_outline_rect(vec2* out, vec2 centre, vec2 size) {
    const f32 hw = size.x * 0.5f, hh = size.y * 0.5f;
    out[0] = v2(centre.x - hw, centre.y - hh);
    out[1] = v2(centre.x + hw, centre.y - hh);
    out[2] = v2(centre.x + hw, centre.y + hh);
    out[3] = v2(centre.x - hw, centre.y + hh);
    return 4;
}

u32 pg_outline_rounded_rect(vec2* out, vec2 centre, vec2 size, f32 radius, u32 segments) {
    const u32 s = segments < 1 ? 1 : segments;
    const f32 hw = size.x * 0.5f, hh = size.y * 0.5f;
    // Staying below the half extent keeps a short straight piece between arcs: a 2 x 1 rectangle
    // with radius 5 gets 0.495.
    const f32 r = pg_minf(radius, 0.99f * pg_minf(hw, hh));
    // Lower right, upper right, upper left, lower left. The order must match the start angles
    // below, so that each arc begins where the straight side before it ends.
    const vec2 centres[4] = {v2(centre.x + hw - r, centre.y - hh + r), v2(centre.x + hw - r, centre.y + hh - r),
                             v2(centre.x - hw + r, centre.y + hh - r), v2(centre.x - hw + r, centre.y - hh + r)};
    // The last arc starts one unit in the last place below pi.
    const f32 starts[4] = {-PG_PI * 0.5f, 0.f, PG_PI * 0.5f, 3.1415925f};
    u32 w = 0;
    for (u32 c = 0; c < 4; ++c)
        for (u32 j = 0; j <= s; ++j) {
            // Both ends of the arc are written, so one segment gives two points per corner, a
            // plain cut, and 8 points in all.
            const f32 a = starts[c] + ((f32)j / (f32)s) * (PG_PI * 0.5f);
            out[w++] = v2(centres[c].x + cosf(a) * r, centres[c].y + sinf(a) * r);
        }
    return w;
}

u32 pg_outline_gear(vec2* out, u32 capacity, vec2 centre, f32 root_radius, f32 tip_radius, u32 teeth,
                    f32 tooth_width, f32 flank) {
    const u32 t = teeth < 3 ? 3 : teeth;
    if (4 * t > capacity) return 0;
    const f32 step = PG_TAU / (f32)t;
    const f32 width = pg_minf(pg_maxf(tooth_width, 0.05f), 0.95f);
    const f32 f = pg_minf(pg_maxf(flank, 0.f), 0.49f);
    // Shares of one step: foot, start of the tip, end of the tip, foot again; the rest of the step
    // is the gap at root radius. Width 0.5 and flank 0.1 give 0, 0.1, 0.4, 0.5.
    const f32 angles[4] = {0.f, f, width - f, width};
    const f32 radii[4] = {root_radius, tip_radius, tip_radius, root_radius};
    for (u32 k = 0; k < t; ++k) {
        const f32 e = (f32)k * step;
        for (u32 q = 0; q < 4; ++q) {
            const f32 a = e + angles[q] * step;
            out[k * 4 + q] = v2(centre.x + cosf(a) * radii[q], centre.y + sinf(a) * radii[q]);
        }
    }
    return 4 * t;
}

u32 pg_outline_blob(vec2* out, u32 count, vec2 centre, f32 radius, f32 wobble, u32 lobes, u32 seed) {
    const u32 n = count < 3 ? 3 : count;
    Rng rng;
    rng_seed(&rng, seed);
    // The order of the two draws is part of the result: swapping them changes the outline of every
    // seed.
    const f32 phi1 = PG_TAU * rng_next_f32(&rng);
    const f32 phi2 = PG_TAU * rng_next_f32(&rng);
    const f32 k = (f32)(lobes < 1 ? 1 : lobes);
    for (u32 i = 0; i < n; ++i) {
        const f32 th = (f32)i * PG_TAU / (f32)n;
        // Both frequencies are whole numbers (5 lobes give 5 and 11), so the radius meets itself
        // after a full turn. The weights add up to 1, which keeps it within radius x (1 +-
        // wobble).
        const f32 r = radius * (1.f + wobble * (0.65f * sinf(k * th + phi1) + 0.35f * sinf((2.f * k + 1.f) * th + phi2)));
        out[i] = v2(centre.x + cosf(th) * r, centre.y + sinf(th) * r);
    }
    return n;
}

u32 pg_outline_teardrop(vec2* out, u32 count, vec2 centre, f32 radius, f32 tip) {
    const u32 n = count < 4 ? 4 : count;
    for (u32 i = 0; i < n; ++i) {
        const f32 th = (f32)i * PG_TAU / (f32)n;
        const f32 sn = sinf(th), cs = cosf(th);
        const f32 s = pg_maxf(sn, 0.f);
        // The weight of the upward pull. It is 0 on the lower half, which stays a true circle,
        // only 0.125 where the sine is 0.5, and 1 at the top, where x collapses to the centre and
        // y reaches radius x tip.
        const f32 s3 = s * s * s;
        out[i] = v2(centre.x + radius * cs * (1.f - s3), centre.y + radius * sn + s3 * (radius * tip - radius * sn));
    }
    return n;
}

// Sum of x_i y_{i+1} - x_{i+1} y_i over the closed outline (twice the signed area).
static f32 cross_sum(const vec2* p, u32 n) {
    f32 s = 0.f;
    for (u32 i = 0; i < n; ++i) {
        const vec2 a = p[i], b = p[(i + 1) % n];
        s += a.x * b.y - b.x * a.y;
    }
    return s;
}

f32 pg_outline_area(const vec2* points, u32 count) { return count ? 0.5f * cross_sum(points, count) : 0.f; }

vec2 pg_outline_centroid(const vec2* points, u32 count) {
    const f32 s = cross_sum(points, count);
    // s is twice the area, so the fallback applies below an area of 5e-10, where the division
    // further down would blow up. It reads points[0], so count must be at least 1.
    if (fabsf(s) < 1e-9f) return points[0];
    f32 cx = 0.f, cy = 0.f;
    for (u32 i = 0; i < count; ++i) {
        const vec2 a = points[i], b = points[(i + 1) % count];
        const f32 c = a.x * b.y - b.x * a.y;
        cx += (a.x + b.x) * c;
        cy += (a.y + b.y) * c;
    }
    // The sums are divided by six times the area, which is 3 s. For a clockwise outline the sums
    // and s are both negative, so the sign cancels.
    const f32 k = 0.33333334f / s;
    return v2(cx * k, cy * k);
}

f32 pg_outline_perimeter(const vec2* points, u32 count) {
    f32 p = 0.f;
    for (u32 i = 0; i < count; ++i) p += len2(sub2(points[(i + 1) % count], points[i]));
    return p;
}

u32 pg_outline_contains(const vec2* points, u32 count, vec2 p) {
    u32 inside = 0;
    for (u32 i = 0; i < count; ++i) {
        const vec2 a = points[i], b = points[(i + 1) % count];
        // Casts a ray toward +x and flips on each crossing. The one-sided comparison makes a
        // corner exactly at p.y count for one side only, so a ray through it is not counted twice.
        // Horizontal edges fail the first test, so b.y - a.y is never zero in the division.
        if ((p.y < a.y) != (p.y < b.y) && p.x < a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x)) inside ^= 1u;
    }
    return inside;
}

void pg_outline_reverse(vec2* points, u32 count) {
    // For count 0, count - 1 would wrap to the largest u32 and the swaps would run far outside the
    // array.
    for (u32 i = 0, j = count ? count - 1 : 0; i < j; ++i, --j) {
        const vec2 t = points[i];
        points[i] = points[j];
        points[j] = t;
    }
}

u32 pg_outline_resample(vec2* dst, u32 capacity, const vec2* src, u32 src_count, u32 count) {
    if (src_count < 3 || count < 3 || capacity < count) return 0;
    const f32 perimeter = pg_outline_perimeter(src, src_count);
    // Written as a negated comparison so that a NaN perimeter is rejected too.
    if (!(perimeter >= 1e-9f)) return 0;
    // Edge and covered length carry over between samples, since d only grows; the source is walked
    // once. On a unit square with count 8 the spacing is 0.5, and sample 3 at d = 1.5 moves on to
    // edge 1 and lands halfway along it.
    u32 e = 0;
    f32 covered = 0.f;
    for (u32 i = 0; i < count; ++i) {
        const f32 d = (f32)i * perimeter / (f32)count;
        f32 len = len2(sub2(src[(e + 1) % src_count], src[e]));
        // The index bound holds the walk on the last edge when rounding puts d past the end; the
        // clamp below then keeps the point on that edge.
        while (e + 1 < src_count && d > covered + len) {
            covered += len;
            ++e;
            len = len2(sub2(src[(e + 1) % src_count], src[e]));
        }
        f32 f = len <= 1e-9f ? 0.f : (d - covered) / len;
        f = pg_minf(pg_maxf(f, 0.f), 1.f);
        const vec2 a = src[e], b = src[(e + 1) % src_count];
        dst[i] = add2(a, scale2(sub2(b, a), f));
    }
    return count;
}

u32 pg_outline_chamfer(vec2* dst, u32 capacity, const vec2* src, u32 src_count, f32 size) {
    if (src_count < 3 || capacity < 2 * src_count) return 0;
    for (u32 i = 0; i < src_count; ++i) {
        const vec2 p = src[i], a = src[(i + src_count - 1) % src_count], b = src[(i + 1) % src_count];
        const vec2 to_a = sub2(a, p), to_b = sub2(b, p);
        // Half of either edge is the most a corner may take, so cuts from both ends of an edge
        // meet at its middle at worst. With size 0.3 an edge of 0.4 is cut by 0.2.
        const f32 d = pg_minf(pg_minf(len2(to_b) * 0.5f, len2(to_a) * 0.5f), size);
        dst[2 * i] = add2(p, scale2(unit2(to_a), d));
        dst[2 * i + 1] = add2(p, scale2(unit2(to_b), d));
    }
    return 2 * src_count;
}

u32 pg_outline_fillet(vec2* dst, u32 capacity, const vec2* src, u32 src_count, f32 radius, u32 segments) {
    if (src_count < 3) return 0;
    const u32 seg = segments ? segments : 4;
    u32 w = 0;
    for (u32 i = 0; i < src_count; ++i) {
        const vec2 p = src[i], pa = src[(i + src_count - 1) % src_count], pb = src[(i + 1) % src_count];
        const vec2 a = unit2(sub2(pa, p)), b = unit2(sub2(pb, p));
        // The angle between the two edges at the corner. The clamp matters because rounding can
        // push the dot product just past 1, where acosf returns NaN.
        const f32 phi = acosf(pg_minf(pg_maxf(a.x * b.x + a.y * b.y, -1.f), 1.f));
        // Near 0 the tangent below goes to zero, and near pi the two directions cancel and leave
        // no bisector to place the centre on.
        if (phi < 0.001f || phi > 3.1405928f) {
            if (w >= capacity) return 0;
            dst[w++] = p;
            continue;
        }
        const f32 h = phi * 0.5f;
        const f32 th = tanf(h);
        // Distance from the corner to where the arc touches the edges. When an edge is too short,
        // d shrinks and rho follows it, so the arc stays tangent: a right angle with radius 0.3
        // and edges of 0.4 gives d = rho = 0.2.
        const f32 d = pg_minf(pg_minf(len2(sub2(pb, p)) * 0.5f, len2(sub2(pa, p)) * 0.5f), radius / th);
        const f32 rho = d * th;
        const vec2 m = unit2(add2(a, b));
        const vec2 o = add2(p, scale2(m, rho / sinf(h)));
        const vec2 ta = sub2(add2(p, scale2(a, d)), o), tb = sub2(add2(p, scale2(b, d)), o);
        const f32 a0 = atan2f(ta.y, ta.x), a1 = atan2f(tb.y, tb.x);
        // The short way round, negative at corners that turn the other way. Without the wrap an
        // arc across the +-pi seam would sweep almost a full circle.
        const f32 sweep = wrap_pi(a1 - a0);
        for (u32 k = 0; k <= seg; ++k) {
            if (w >= capacity) return 0;
            const f32 t = a0 + (f32)k * sweep / (f32)seg;
            dst[w++] = v2(o.x + rho * cosf(t), o.y + rho * sinf(t));
        }
    }
    return w;
}

// Outward normal of the edge e -> f of a counter-clockwise outline; zero for a short edge.
static vec2 edge_normal(vec2 e, vec2 f) {
    const vec2 d = sub2(f, e);
    const f32 l = len2(d);
    return l > 1e-9f ? v2(d.y / l, -d.x / l) : v2(0, 0);
}

u32 pg_outline_offset(vec2* dst, u32 capacity, const vec2* src, u32 src_count, f32 distance, u32 join,
                      f32 miter_limit, u32 round_segments) {
    if (src_count < 3 || capacity == 0) return 0;
    // edge_normal points outward only for counter-clockwise input; negating the distance gives
    // clockwise outlines the same growth.
    const f32 w = pg_outline_area(src, src_count) < 0.f ? -distance : distance;
    const f32 limit = miter_limit >= 1.f ? miter_limit : 2.f;
    const u32 g = round_segments < 4 ? 16 : round_segments;
    u32 n = 0;
    for (u32 i = 0; i < src_count; ++i) {
        const vec2 p = src[i], a = src[(i + src_count - 1) % src_count], b = src[(i + 1) % src_count];
        const vec2 na = edge_normal(a, p), nb = edge_normal(p, b);
        const vec2 m = unit2(add2(na, nb));
        // Cosine of half the turn between the edge normals. The miter tip lies w / c from the
        // corner: 1.41 w for a right angle, and the default limit of 2 allows turns up to 120
        // degrees.
        const f32 c = m.x * na.x + m.y * na.y;
        // True where the shifted edges pull apart and leave a gap to fill. Because w takes part,
        // shrinking picks the reflex corners instead. The test on c excludes a full fold, where
        // the normals cancel.
        const b32 outer = (na.x * nb.y - na.y * nb.x) * w > 0.f && fabsf(c) >= 1e-4f;
        if (outer && join == PG_OUTLINE_JOIN_MITER && 1.f / c <= limit) {
            if (n >= capacity) return 0;
            dst[n++] = add2(p, scale2(m, w / c));
            continue;
        }
        if (outer && join == PG_OUTLINE_JOIN_ROUND) {
            const f32 a1 = atan2f(na.y, na.x), a2 = atan2f(nb.y, nb.x);
            const f32 sweep = wrap_pi(a2 - a1);
            // The sweep's share of a full turn times g, cut to whole steps, plus one, so there is
            // always at least one step. A 60 degree turn with g = 16 gives 2 + 1 steps and 4
            // points.
            const u32 k = (u32)(fabsf(sweep) * 0.15915494f * (f32)g) + 1;
            for (u32 l = 0; l <= k; ++l) {
                if (n >= capacity) return 0;
                const f32 t = a1 + (f32)l * sweep / (f32)k;
                dst[n++] = v2(p.x + w * cosf(t), p.y + w * sinf(t));
            }
            continue;
        }
        if (n + 2 > capacity) {
            // With a single place left, the first of the two points is still stored, although the
            // result is 0.
            if (n < capacity) dst[n] = add2(p, scale2(na, w));
            return 0;
        }
        // Inner corners, bevels and miters over the limit get the shifted ends of both edges,
        // joined by a straight segment.
        dst[n++] = add2(p, scale2(na, w));
        dst[n++] = add2(p, scale2(nb, w));
    }
    return n;
}

PgEdgeWaveDesc pg_edge_wave_desc_defaults(const PgEdgeWaveDesc* desc) {
    // Only the sample count has a default; a zero in the other fields carries its own meaning.
    // desc is read at once, so it must not be null.
    PgEdgeWaveDesc d = *desc;
    if (d.samples_per_wave < 2) d.samples_per_wave = 6;
    return d;
}

u32 pg_outline_edge_waves(vec2* dst, u32 capacity, const vec2* src, u32 src_count, const PgEdgeWaveDesc* desc,
                          u32 rounded) {
    if (src_count < 3 || desc->waves == 0) return 0;
    const b32 ranged = desc->range_enabled && desc->edge_count;
    const u32 first = desc->first_edge % src_count;
    // Counts forward from the first edge, so a range may run past the last edge: with 6 edges,
    // first 5 and count 2, edges 5 and 0 are selected.
    auto selected = [&](u32 k) { return !ranged || (k + src_count - first) % src_count < desc->edge_count; };
    f32 total = 0.f;
    for (u32 k = 0; k < src_count; ++k)
        if (selected(k)) total += len2(sub2(src[(k + 1) % src_count], src[k]));
    if (!(total >= 1e-9f)) return 0;
    const u32 g = rounded ? pg_edge_wave_desc_defaults(desc).samples_per_wave : 2;
    const f32 orient = pg_outline_area(src, src_count) < 0.f ? -1.f : 1.f;
    const f32 waves = (f32)desc->waves;
    f32 walked = 0.f;
    u32 n = 0;
    for (u32 j = 0; j < src_count; ++j) {
        if (n >= capacity) return 0;
        dst[n++] = src[j];
        if (!selected(j)) continue;
        const vec2 e = sub2(src[(j + 1) % src_count], src[j]);
        const f32 v = len2(e);
        // Points inside this edge, in proportion to its share of the selected length. A unit
        // square with 8 waves and 6 samples gets 12 per edge; an edge too short for one sample
        // keeps only its corner.
        const u32 c = (u32)(v * waves / total * (f32)g);
        // Checked for the whole edge before writing, in 64 bits so the sum cannot wrap. A selected
        // edge needs one place beyond its own points, even the last edge.
        if ((u64)n + c + 1 > capacity) return 0;
        const vec2 normal = v > 0.f ? v2(orient * e.y / v, -orient * e.x / v) : v2(0, 0);
        for (u32 l = 1; l <= c; ++l) {
            const f32 gf = (f32)l / (f32)(c + 1);
            // The phase runs on from the edges already walked, so a wave can continue round a
            // corner instead of restarting there. The corner points themselves are not displaced.
            const f32 h = (gf * v + walked) * waves / total;
            const f32 phi = h - truncf(h);
            // Both profiles rise from 0 to 1 at mid-wave and fall back to 0, so waves bulge to one
            // side only. At phase 0.25 the arch gives 0.71 and the triangle 0.5.
            const f32 prof = rounded ? sinf(phi * PG_PI) : 2.f * pg_minf(phi, 1.f - phi);
            dst[n++] = add2(add2(src[j], scale2(e, gf)), scale2(normal, desc->amplitude * prof));
        }
        // Skipped edges never get here, so they use up no part of a wave.
        walked += v;
    }
    return n;
}

u32 pg_outline_scallop(vec2* dst, u32 capacity, const vec2* src, u32 src_count, const PgEdgeWaveDesc* desc) {
    return pg_outline_edge_waves(dst, capacity, src, src_count, desc, 1);
}

u32 pg_outline_zigzag(vec2* dst, u32 capacity, const vec2* src, u32 src_count, const PgEdgeWaveDesc* desc) {
    return pg_outline_edge_waves(dst, capacity, src, src_count, desc, 0);
}
