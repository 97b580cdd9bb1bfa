// Parametric curves in 64-bit arithmetic: evaluation, arc-length tables, sampling and frames.
#include "qv/src/engine/procgen/geometry/pg_curve.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

#define PG_CURVE_TAU 6.283185307179586476925
#define PG_CURVE_EPS 2.220446049250313080847e-16  // 2^-52
// Parameter distance between arc table entries: entry i belongs to t = i * 0.005, so entry 100 is
// t = 0.5. It has to change together with PG_ARC_TABLE_SIZE, which decides the parameter of the
// last entry.
#define PG_ARC_STEP 0.005
// Half the width, in t, of the difference that stands in for a derivative.
#define PG_TANGENT_STEP 0.0001

f64 pg_v2d_length(PgVec2d a) { return sqrt(a.x * a.x + a.y * a.y); }
// A zero vector is divided by 1 and stays zero instead of turning into NaN, so a curve that stands
// still has a zero tangent. The 3D version does the same.
PgVec2d pg_v2d_normalize(PgVec2d a) {
    const f64 l = pg_v2d_length(a);
    return pg_v2d_scale(a, 1.0 / (l > 0.0 ? l : 1.0));
}
f64 pg_v3d_length(PgVec3d a) { return sqrt(pg_v3d_dot(a, a)); }
PgVec3d pg_v3d_normalize(PgVec3d a) {
    const f64 l = pg_v3d_length(a);
    return pg_v3d_scale(a, 1.0 / (l > 0.0 ? l : 1.0));
}

// ---------------------------------------------------------------------------
// Makers

PgCurve2 pg_curve2_line(PgVec2d p0, PgVec2d p1) {
    // The empty initialiser also leaves arc_table null, which marks the curve as having no cached
    // lengths. The quadratic, cubic and arc makers build on this one.
    PgCurve2 c = {};
    c.kind = PG_CURVE2_LINE;
    c.p0 = p0;
    c.p1 = p1;
    return c;
}

PgCurve2 pg_curve2_quadratic(PgVec2d p0, PgVec2d p1, PgVec2d p2) {
    PgCurve2 c = pg_curve2_line(p0, p1);
    c.kind = PG_CURVE2_QUADRATIC;
    c.p2 = p2;
    return c;
}

PgCurve2 pg_curve2_cubic(PgVec2d p0, PgVec2d p1, PgVec2d p2, PgVec2d p3) {
    PgCurve2 c = pg_curve2_quadratic(p0, p1, p2);
    c.kind = PG_CURVE2_CUBIC;
    c.p3 = p3;
    return c;
}

PgCurve2 pg_curve2_arc(PgVec2d centre, f64 radius_x, f64 radius_y, f64 start_angle, f64 end_angle, u32 clockwise,
                       f64 rotation) {
    // An arc has no control points: p0 holds the centre and p1 the two radii. The angles are
    // stored as given, and arc_sweep works out their direction at evaluation.
    PgCurve2 c = pg_curve2_line(centre, PgVec2d{radius_x, radius_y});
    c.kind = PG_CURVE2_ARC;
    c.start_angle = start_angle;
    c.end_angle = end_angle;
    c.clockwise = clockwise;
    c.rotation = rotation;
    return c;
}

// Only the pointer is kept, so the points must outlive the curve and later changes to them show in
// it. A single point is allowed and evaluates to itself.
PgCurve2 pg_spline_curve(const PgVec2d* points, u32 count) {
    QV_ASSERT_MSG(count >= 1, PG_CURVE_MSG_SPLINE_ONE);
    PgCurve2 c = {};
    c.kind = PG_CURVE2_SPLINE;
    c.points = points;
    c.point_count = count;
    return c;
}

PgCurve3 pg_curve3_line(vec3 p0, vec3 p1) {
    PgCurve3 c = {};
    c.kind = PG_CURVE3_LINE;
    c.p0 = p0;
    c.p1 = p1;
    return c;
}

PgCurve3 pg_curve3_quadratic(vec3 p0, vec3 p1, vec3 p2) {
    PgCurve3 c = pg_curve3_line(p0, p1);
    c.kind = PG_CURVE3_QUADRATIC;
    c.p2 = p2;
    return c;
}

PgCurve3 pg_curve3_cubic(vec3 p0, vec3 p1, vec3 p2, vec3 p3) {
    PgCurve3 c = pg_curve3_quadratic(p0, p1, p2);
    c.kind = PG_CURVE3_CUBIC;
    c.p3 = p3;
    return c;
}

PgCurve3 pg_curve3_callback(PgCurve3Fn fn, void* user) {
    PgCurve3 c = {};
    c.kind = PG_CURVE3_CALLBACK;
    c.fn = fn;
    c.user = user;
    return c;
}

// The points are referenced, not copied. Two are the minimum because an open curve mirrors its
// second point about the first, and likewise at the end. A tension of 0 is read as 0.5 during
// evaluation.
PgCurve3 pg_catmull_rom_curve(const vec3* points, u32 count, u32 closed, u32 param, f32 tension) {
    QV_ASSERT_MSG(count >= 2, PG_CURVE_MSG_CATMULL_ROM_TWO);
    PgCurve3 c = {};
    c.kind = PG_CURVE3_CATMULL_ROM;
    c.points = points;
    c.point_count = count;
    c.closed = closed;
    c.param = param;
    c.tension = tension;
    return c;
}

// ---------------------------------------------------------------------------
// Evaluation

// The cubic Hermite value between b and c with end tangents m1 and m2, per component.
static inline f64 hermite(f64 b, f64 c, f64 m1, f64 m2, f64 f) {
    // At f = 0 this is b; at f = 1 the tangent terms cancel and it is c, so neighbouring segments
    // meet exactly apart from rounding.
    return b + m1 * f + (3.0 * (c - b) - 2.0 * m1 - m2) * f * f + (2.0 * (b - c) + m1 + m2) * f * f * f;
}

// The arc's signed sweep: a whole turn either way is a full counter-clockwise circle, equal angles
// a single point, and a clockwise arc sweeps the rest of the turn backwards.
static f64 arc_sweep(const PgCurve2* c) {
    const f64 d = c->end_angle - c->start_angle;
    f64 w = d, before;
    // Brings a negative difference into 0 up to a whole turn. The test looks at the value before
    // the addition: -1 becomes 5.283 in one step, -7 passes through -0.717 to 5.566.
    if (d < 0.0) {
        do {
            before = w;
            w += PG_CURVE_TAU;
        } while (before < -PG_CURVE_TAU);
    }
    // Reduces large sweeps but keeps an exact number of turns as one whole turn: 7 becomes 0.717,
    // while two turns become one turn, not zero.
    if (w > PG_CURVE_TAU) {
        do {
            before = w;
            w -= PG_CURVE_TAU;
        } while (before > 2.0 * PG_CURVE_TAU);
    }
    // The raw difference tells equal angles apart from whole turns, since both can arrive here
    // with w near 0.
    const b32 tiny = fabs(d) < PG_CURVE_EPS;
    if (w < PG_CURVE_EPS) w = tiny ? 0.0 : PG_CURVE_TAU;
    // A clockwise arc covers the remainder backwards: from 0 to 1.571 it sweeps 1.571 - 6.283 =
    // -4.712. A whole turn is set to minus one turn explicitly, as the subtraction would leave 0.
    if (c->clockwise && !tiny) w = w == PG_CURVE_TAU ? -PG_CURVE_TAU : w - PG_CURVE_TAU;
    return w;
}

PgVec2d pg_curve2_eval_f64(const PgCurve2* c, f64 t) {
    const f64 s = 1.0 - t;
    switch (c->kind) {
        case PG_CURVE2_LINE:
            // Returned directly because p0 + (p1 - p0) can round to something slightly different
            // from p1.
            if (t == 1.0) return c->p1;
            return pg_v2d_add(c->p0, pg_v2d_scale(pg_v2d_sub(c->p1, c->p0), t));
        case PG_CURVE2_QUADRATIC:
            // The three weights sum to 1; at t = 0.5 they are 0.25, 0.5 and 0.25.
            return PgVec2d{s * s * c->p0.x + 2.0 * s * t * c->p1.x + t * t * c->p2.x,
                           s * s * c->p0.y + 2.0 * s * t * c->p1.y + t * t * c->p2.y};
        case PG_CURVE2_CUBIC: {
            const f64 a = s * s * s, b = 3.0 * s * s * t, d = 3.0 * s * t * t, e = t * t * t;
            return PgVec2d{a * c->p0.x + b * c->p1.x + d * c->p2.x + e * c->p3.x,
                           a * c->p0.y + b * c->p1.y + d * c->p2.y + e * c->p3.y};
        }
        case PG_CURVE2_ARC: {
            const f64 a = c->start_angle + arc_sweep(c) * t;
            f64 x = c->p1.x * cos(a), y = c->p1.y * sin(a);
            // The ellipse point is still relative to the origin here. Rotating before the centre
            // is added turns the ellipse about its own centre.
            if (c->rotation != 0.0) {
                const f64 cr = cos(c->rotation), sr = sin(c->rotation);
                const f64 rx = cr * x - sr * y, ry = cr * y + sr * x;
                x = rx;
                y = ry;
            }
            return PgVec2d{c->p0.x + x, c->p0.y + y};
        }
        case PG_CURVE2_SPLINE: {
            // Signed 64-bit, so that i - 1 and the clamp below zero work without wrapping round.
            const i64 n = c->point_count;
            const PgVec2d* p = c->points;
            // The n points split t into n - 1 equal parts: with 5 points, t = 0.3 gives 1.2, which
            // is segment 1 at f = 0.2.
            const f64 sp = (f64)(n - 1) * t;
            i64 i = (i64)floor(sp);
            if (i < 0) i = 0;
            if (i > n - 1) i = n - 1;
            const f64 f = sp - (f64)i;
            const PgVec2d p0 = p[i > 0 ? i - 1 : 0], p1 = p[i];
            // Neighbours beyond either end are replaced by the end point itself, which halves the
            // tangent there. At t = 1, i is n - 1 and f is 0, so p1 and p2 are both the last point
            // and that point is returned.
            const PgVec2d p2 = p[i + 1 < n - 1 ? i + 1 : n - 1], p3 = p[i + 2 < n - 1 ? i + 2 : n - 1];
            const f64 m1x = (p2.x - p0.x) * 0.5, m1y = (p2.y - p0.y) * 0.5;
            const f64 m2x = (p3.x - p1.x) * 0.5, m2y = (p3.y - p1.y) * 0.5;
            return PgVec2d{hermite(p1.x, p2.x, m1x, m2x, f), hermite(p1.y, p2.y, m1y, m2y, f)};
        }
        default:
            return PgVec2d{0.0, 0.0};
    }
}

// Catmull-Rom value of a 3D curve at t.
static PgVec3d catmull_rom_eval(const PgCurve3* c, f64 t) {
    const i64 n = c->point_count;
    const vec3* p = c->points;
    PgVec3d a, b, cc, d;
    f64 f;
    if (!c->closed) {
        const f64 s = (f64)(n - 1) * t;
        const f64 fl = floor(s);
        i64 i = (i64)fl;
        if (i < 0) i = 0;
        if (i > n - 1) i = n - 1;
        f = s - fl;
        // t = 1 lands on the last point, which starts no segment. It is moved to the end of the
        // final segment so that b and cc are still two different entries.
        if (f == 0.0 && i == n - 1) {
            i = n - 2;
            f = 1.0;
        }
        const i64 ic = i + 1 < n ? i + 1 : n - 1;
        b = pg_v3d_from(p[i]);
        cc = pg_v3d_from(p[ic]);
        // The missing neighbour is the second point mirrored about the first: 0 and 1 give -1. The
        // far end is treated likewise, so the curve leaves its ends along the outer chords.
        a = i == 0 ? pg_v3d_sub(pg_v3d_scale(pg_v3d_from(p[0]), 2.0), pg_v3d_from(p[1])) : pg_v3d_from(p[i - 1]);
        d = i + 2 >= n ? pg_v3d_sub(pg_v3d_scale(pg_v3d_from(p[n - 1]), 2.0), pg_v3d_from(p[n - 2]))
                       : pg_v3d_from(p[i + 2]);
    } else {
        // A closed curve has n segments, the last running from p[n - 1] back to p[0]. With 4
        // points, t = 0.9 gives 3.6, which is 0.6 of the way along that closing segment.
        const f64 s = (f64)n * t;
        const i64 i = (i64)floor(s);
        f = s - (f64)i;
        // The remainder of a negative number is negative in C++, so n is added and the remainder
        // taken again: k = -1 with n = 4 gives 3.
        auto at = [&](i64 k) { return pg_v3d_from(p[((k % n) + n) % n]); };
        a = at(i - 1);
        b = at(i);
        cc = at(i + 1);
        d = at(i + 2);
    }
    PgVec3d m1, m2;
    if (c->param == PG_CATMULL_ROM_CARDINAL) {
        // A tension of exactly 0 stands for unset and becomes 0.5, the usual Catmull-Rom tangent.
        const f64 tau = c->tension != 0.f ? (f64)c->tension : 0.5;
        m1 = pg_v3d_scale(pg_v3d_sub(cc, a), tau);
        m2 = pg_v3d_scale(pg_v3d_sub(d, b), tau);
    } else {
        // The exponent is applied to the squared distance, so it is half the effective one. Points
        // 4 apart have square 16, giving a gap of 4 for chordal and 2 otherwise.
        const f64 e = c->param == PG_CATMULL_ROM_CHORDAL ? 0.5 : 0.25;
        auto gap = [&](PgVec3d x, PgVec3d y) {
            const PgVec3d v = pg_v3d_sub(y, x);
            return pow(pg_v3d_dot(v, v), e);
        };
        f64 d01 = gap(a, b), d12 = gap(b, cc), d23 = gap(cc, d);
        // Repeated points have a gap near 0 that would be divided by below. The middle gap is
        // repaired first because the outer two fall back on it.
        if (d12 < 1e-4) d12 = 1.0;
        if (d01 < 1e-4) d01 = d12;
        if (d23 < 1e-4) d23 = d12;
        // Tangents for unequal knot gaps, multiplied by d12 to fit the 0..1 range of the Hermite
        // form. With equal gaps of 1, m1 reduces to (cc - a) / 2, the uniform case.
        m1 = pg_v3d_scale(pg_v3d_add(pg_v3d_sub(pg_v3d_scale(pg_v3d_sub(b, a), 1.0 / d01),
                                                pg_v3d_scale(pg_v3d_sub(cc, a), 1.0 / (d01 + d12))),
                                     pg_v3d_scale(pg_v3d_sub(cc, b), 1.0 / d12)),
                          d12);
        m2 = pg_v3d_scale(pg_v3d_add(pg_v3d_sub(pg_v3d_scale(pg_v3d_sub(cc, b), 1.0 / d12),
                                                pg_v3d_scale(pg_v3d_sub(d, b), 1.0 / (d12 + d23))),
                                     pg_v3d_scale(pg_v3d_sub(d, cc), 1.0 / d23)),
                          d12);
    }
    return PgVec3d{hermite(b.x, cc.x, m1.x, m2.x, f), hermite(b.y, cc.y, m1.y, m2.y, f),
                   hermite(b.z, cc.z, m1.z, m2.z, f)};
}

PgVec3d pg_curve3_eval_f64(const PgCurve3* c, f64 t) {
    const f64 s = 1.0 - t;
    const PgVec3d p0 = pg_v3d_from(c->p0), p1 = pg_v3d_from(c->p1), p2 = pg_v3d_from(c->p2), p3 = pg_v3d_from(c->p3);
    switch (c->kind) {
        case PG_CURVE3_LINE:
            if (t == 1.0) return p1;
            return pg_v3d_add(p0, pg_v3d_scale(pg_v3d_sub(p1, p0), t));
        case PG_CURVE3_QUADRATIC:
            return pg_v3d_add(pg_v3d_add(pg_v3d_scale(p0, s * s), pg_v3d_scale(p1, 2.0 * s * t)), pg_v3d_scale(p2, t * t));
        case PG_CURVE3_CUBIC:
            return pg_v3d_add(pg_v3d_add(pg_v3d_scale(p0, s * s * s), pg_v3d_scale(p1, 3.0 * s * s * t)),
                              pg_v3d_add(pg_v3d_scale(p2, 3.0 * s * t * t), pg_v3d_scale(p3, t * t * t)));
        case PG_CURVE3_CALLBACK: {
            vec3 out = {0, 0, 0};
            // The callback may fill out or return a vector of its own; a null return means out is
            // used, which is zero if it was left untouched. It receives t in single precision.
            const vec3* r = c->fn(&out, (f32)t, c->user);
            return pg_v3d_from(r ? *r : out);
        }
        case PG_CURVE3_CATMULL_ROM:
            return catmull_rom_eval(c, t);
        default:
            return PgVec3d{0.0, 0.0, 0.0};
    }
}

// A line's direction is constant. Other kinds take the difference of two nearby points, clamped to
// 0..1, so it becomes one-sided at the ends: t = 0 compares 0 with 0.0001. Normalizing makes a
// division by the step needless.
PgVec2d pg_curve2_tangent_f64(const PgCurve2* c, f64 t) {
    if (c->kind == PG_CURVE2_LINE) return pg_v2d_normalize(pg_v2d_sub(c->p1, c->p0));
    const PgVec2d a = pg_curve2_eval_f64(c, t - PG_TANGENT_STEP > 0.0 ? t - PG_TANGENT_STEP : 0.0);
    const PgVec2d b = pg_curve2_eval_f64(c, t + PG_TANGENT_STEP < 1.0 ? t + PG_TANGENT_STEP : 1.0);
    return pg_v2d_normalize(pg_v2d_sub(b, a));
}

PgVec3d pg_curve3_tangent_f64(const PgCurve3* c, f64 t) {
    if (c->kind == PG_CURVE3_LINE) return pg_v3d_normalize(pg_v3d_sub(pg_v3d_from(c->p1), pg_v3d_from(c->p0)));
    const PgVec3d a = pg_curve3_eval_f64(c, t - PG_TANGENT_STEP > 0.0 ? t - PG_TANGENT_STEP : 0.0);
    const PgVec3d b = pg_curve3_eval_f64(c, t + PG_TANGENT_STEP < 1.0 ? t + PG_TANGENT_STEP : 1.0);
    return pg_v3d_normalize(pg_v3d_sub(b, a));
}

// ---------------------------------------------------------------------------
// Arc-length tables

void pg_curve2_fill_arc_table(const PgCurve2* c, f64* table) {
    PgVec2d prev = pg_curve2_eval_f64(c, 0.0);
    f64 sum = 0.0;
    table[0] = 0.0;
    for (u32 i = 1; i < PG_ARC_TABLE_SIZE; ++i) {
        const PgVec2d p = pg_curve2_eval_f64(c, (f64)i * PG_ARC_STEP);
        sum += pg_v2d_length(pg_v2d_sub(p, prev));
        table[i] = sum;
        prev = p;
    }
}

void pg_curve3_fill_arc_table(const PgCurve3* c, f64* table) {
    PgVec3d prev = pg_curve3_eval_f64(c, 0.0);
    f64 sum = 0.0;
    table[0] = 0.0;
    for (u32 i = 1; i < PG_ARC_TABLE_SIZE; ++i) {
        const PgVec3d p = pg_curve3_eval_f64(c, (f64)i * PG_ARC_STEP);
        sum += pg_v3d_length(pg_v3d_sub(p, prev));
        table[i] = sum;
        prev = p;
    }
}

// Turns a fraction of the length into the raw parameter by finding the two entries around the
// target length and interpolating. With 10 at entry 40 and 12 at entry 41, a target of 10.5 gives
// 40.25 * 0.005 = 0.20125.
f64 pg_arc_table_lookup(const f64* table, f64 u) {
    const f64 target = u * table[PG_ARC_TABLE_SIZE - 1];
    i32 lo = 0, hi = (i32)PG_ARC_TABLE_SIZE - 1;
    while (lo <= hi) {
        const i32 mid = lo + (hi - lo) / 2;
        const f64 v = table[mid];
        if (v < target) lo = mid + 1;
        else if (v > target) hi = mid - 1;
        else return (f64)mid * PG_ARC_STEP;
    }
    // Without an exact match the search ends with hi on the last entry below the target. The
    // clamps keep k and k + 1 inside the table when u is outside 0..1. A curve of zero length does
    // not get here: its target of 0 matches the first entry probed.
    i32 k = hi;
    if (k > (i32)PG_ARC_TABLE_SIZE - 2) k = (i32)PG_ARC_TABLE_SIZE - 2;
    if (k < 0) k = 0;
    return ((f64)k + (target - table[k]) / (table[k + 1] - table[k])) * PG_ARC_STEP;
}

static f64* alloc_table(Allocator* allocator) {
    return (f64*)allocator->alloc(allocator->user, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
}

// The table is allocated once and refilled on every call, so calling again after moving control
// points brings it up to date. A copy of the curve made afterwards shares the same table.
void pg_curve2_cache_arc(PgCurve2* c, Allocator* allocator) {
    if (!c->arc_table) c->arc_table = alloc_table(allocator);
    pg_curve2_fill_arc_table(c, c->arc_table);
}

void pg_curve3_cache_arc(PgCurve3* c, Allocator* allocator) {
    if (!c->arc_table) c->arc_table = alloc_table(allocator);
    pg_curve3_fill_arc_table(c, c->arc_table);
}

f64 pg_curve2_length_f64(const PgCurve2* c) {
    // The cached total is trusted as it stands; after an edit it changes only once the cache is
    // refilled. The loop below takes the same steps as the table, so both ways agree.
    if (c->arc_table) return c->arc_table[PG_ARC_TABLE_SIZE - 1];
    PgVec2d prev = pg_curve2_eval_f64(c, 0.0);
    f64 sum = 0.0;
    for (u32 i = 1; i < PG_ARC_TABLE_SIZE; ++i) {
        const PgVec2d p = pg_curve2_eval_f64(c, (f64)i * PG_ARC_STEP);
        sum += pg_v2d_length(pg_v2d_sub(p, prev));
        prev = p;
    }
    return sum;
}

f32 pg_curve2_length(const PgCurve2* c) { return (f32)pg_curve2_length_f64(c); }

f32 pg_curve3_length(const PgCurve3* c) {
    if (c->arc_table) return (f32)c->arc_table[PG_ARC_TABLE_SIZE - 1];
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f64* table = (f64*)arena_push(s.temp.arena, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
    pg_curve3_fill_arc_table(c, table);
    // The total is read out before the scratch memory holding the table is released.
    const f64 l = table[PG_ARC_TABLE_SIZE - 1];
    tctx_temp_end(&s.temp);
    return (f32)l;
}

// Raw parameter of length fraction u: the fraction itself on a line.
static f64 curve2_param_at(const PgCurve2* c, f64 u, const char* uncached) {
    // Length grows evenly with t on a line, so no table is needed. Other kinds must have been
    // cached first; uncached is the message shown if not.
    if (c->kind == PG_CURVE2_LINE) return u;
    QV_ASSERT_MSG(c->arc_table, "%", uncached);
    return pg_arc_table_lookup(c->arc_table, u);
}

static f64 curve3_param_at(const PgCurve3* c, f64 u, const char* uncached) {
    if (c->kind == PG_CURVE3_LINE) return u;
    QV_ASSERT_MSG(c->arc_table, "%", uncached);
    return pg_arc_table_lookup(c->arc_table, u);
}

// ---------------------------------------------------------------------------
// 32-bit operations

vec2 pg_curve2_eval(const PgCurve2* c, f32 t) { return pg_v2d_to(pg_curve2_eval_f64(c, t)); }
vec2 pg_curve2_tangent(const PgCurve2* c, f32 t) { return pg_v2d_to(pg_curve2_tangent_f64(c, t)); }
// u is a fraction of the length, unlike the raw t of pg_curve2_eval. Curves other than lines need
// pg_curve2_cache_arc beforehand.
vec2 pg_curve2_point_at(const PgCurve2* c, f32 u) {
    return pg_v2d_to(pg_curve2_eval_f64(c, curve2_param_at(c, u, PG_CURVE_MSG_2_POINT_UNCACHED)));
}
vec2 pg_curve2_tangent_at(const PgCurve2* c, f32 u) {
    return pg_v2d_to(pg_curve2_tangent_f64(c, curve2_param_at(c, u, PG_CURVE_MSG_2_TANGENT_UNCACHED)));
}
vec3 pg_curve3_eval(const PgCurve3* c, f32 t) { return pg_v3d_to(pg_curve3_eval_f64(c, t)); }
vec3 pg_curve3_tangent(const PgCurve3* c, f32 t) { return pg_v3d_to(pg_curve3_tangent_f64(c, t)); }
vec3 pg_curve3_point_at(const PgCurve3* c, f32 u) {
    return pg_v3d_to(pg_curve3_eval_f64(c, curve3_param_at(c, u, PG_CURVE_MSG_3_POINT_UNCACHED)));
}
vec3 pg_curve3_tangent_at(const PgCurve3* c, f32 u) {
    return pg_v3d_to(pg_curve3_tangent_f64(c, curve3_param_at(c, u, PG_CURVE_MSG_3_TANGENT_UNCACHED)));
}

// Writes n + 1 points, both ends included, so out needs room for count + 1, and for 2 when count
// is 0. The points are evenly spaced in t, not in length.
void pg_curve2_sample(const PgCurve2* c, u32 count, vec2* out) {
    const u32 n = count > 1 ? count : 1;
    for (u32 i = 0; i <= n; ++i) out[i] = pg_v2d_to(pg_curve2_eval_f64(c, (f64)i / (f64)n));
}

void pg_curve3_sample(const PgCurve3* c, u32 count, vec3* out) {
    const u32 n = count > 1 ? count : 1;
    for (u32 i = 0; i <= n; ++i) out[i] = pg_v3d_to(pg_curve3_eval_f64(c, (f64)i / (f64)n));
}

// Works on an uncached curve, unlike pg_curve2_point_at: the table is then built in scratch memory
// for this call alone and the curve stays uncached. Otherwise the cached table is used as it is.
// Like pg_curve2_sample it writes both ends.
void pg_curve2_sample_even(const PgCurve2* c, u32 count, vec2* out) {
    const u32 n = count > 1 ? count : 1;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f64* temp = (f64*)arena_push(s.temp.arena, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
    const f64* table = c->arc_table;
    if (!table && c->kind != PG_CURVE2_LINE) {
        pg_curve2_fill_arc_table(c, temp);
        table = temp;
    }
    for (u32 i = 0; i <= n; ++i) {
        const f64 u = (f64)i / (f64)n;
        out[i] = pg_v2d_to(pg_curve2_eval_f64(c, c->kind == PG_CURVE2_LINE ? u : pg_arc_table_lookup(table, u)));
    }
    tctx_temp_end(&s.temp);
}

// Takes the same course as the 2D version: cached table if present, temporary one if not, and none
// for a line.
void pg_curve3_sample_even(const PgCurve3* c, u32 count, vec3* out) {
    const u32 n = count > 1 ? count : 1;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f64* temp = (f64*)arena_push(s.temp.arena, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
    const f64* table = c->arc_table;
    if (!table && c->kind != PG_CURVE3_LINE) {
        pg_curve3_fill_arc_table(c, temp);
        table = temp;
    }
    for (u32 i = 0; i <= n; ++i) {
        const f64 u = (f64)i / (f64)n;
        out[i] = pg_v3d_to(pg_curve3_eval_f64(c, c->kind == PG_CURVE3_LINE ? u : pg_arc_table_lookup(table, u)));
    }
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Frames

// v rotated about the unit axis k by angle (Rodrigues' formula).
static PgVec3d rotate_about(PgVec3d v, PgVec3d k, f64 angle) {
    const f64 c = cos(angle), s = sin(angle);
    return pg_v3d_add(pg_v3d_add(pg_v3d_scale(v, c), pg_v3d_scale(pg_v3d_cross(k, v), s)),
                      pg_v3d_scale(k, pg_v3d_dot(k, v) * (1.0 - c)));
}

// Rounding can push the dot product of two unit vectors just past 1, for which acos would return
// NaN.
static f64 clamp_unit(f64 v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

// Carries one starting normal along the curve, turning it only as much as the tangent turns, so
// frames do not flip at inflections or straight parts. Writes n + 1 frames evenly spaced by
// length. table is read for all kinds but a line, for which it may be null.
void pg_curve3_frames_f64(const PgCurve3* c, const f64* table, u32 count, u32 closed, PgVec3d* tangents,
                          PgVec3d* normals, PgVec3d* binormals) {
    const u32 n = count > 1 ? count : 1;
    for (u32 i = 0; i <= n; ++i) {
        f64 t = (f64)i / (f64)n;
        if (c->kind != PG_CURVE3_LINE) t = pg_arc_table_lookup(table, t);
        tangents[i] = pg_curve3_tangent_f64(c, t);
    }
    const PgVec3d t0 = tangents[0];
    const f64 ax = fabs(t0.x), ay = fabs(t0.y), az = fabs(t0.z);
    PgVec3d axis;
    // Picks the axis along which the tangent has its smallest component, which keeps the cross
    // product well away from zero. A tangent along x takes the z axis and gives normal (0,0,-1)
    // and binormal (0,1,0).
    if (az <= (ax < ay ? ax : ay)) axis = PgVec3d{0, 0, 1};
    else if (ay > ax) axis = PgVec3d{1, 0, 0};
    else axis = PgVec3d{0, 1, 0};
    const PgVec3d v = pg_v3d_normalize(pg_v3d_cross(t0, axis));
    normals[0] = pg_v3d_cross(t0, v);
    binormals[0] = pg_v3d_cross(t0, normals[0]);
    for (u32 i = 1; i <= n; ++i) {
        // Each normal starts as a copy of the one before, so the samples have to be handled in
        // order.
        normals[i] = normals[i - 1];
        const PgVec3d a = pg_v3d_cross(tangents[i - 1], tangents[i]);
        const f64 al = pg_v3d_length(a);
        // Parallel tangents have no rotation axis, and scaling by 1 / al would blow up; the normal
        // is carried over unchanged.
        if (al > PG_CURVE_EPS) {
            const f64 angle = acos(clamp_unit(pg_v3d_dot(tangents[i - 1], tangents[i])));
            normals[i] = rotate_about(normals[i], pg_v3d_scale(a, 1.0 / al), angle);
        }
        binormals[i] = pg_v3d_cross(tangents[i], normals[i]);
    }
    if (closed) {
        // After a full loop the carried normal generally differs from the first by a twist. theta
        // is that angle, and the next line gives it the sign that turns the last normal back onto
        // the first.
        f64 theta = acos(clamp_unit(pg_v3d_dot(normals[0], normals[n])));
        if (pg_v3d_dot(pg_v3d_cross(normals[0], normals[n]), t0) > 0.0) theta = -theta;
        for (u32 i = 1; i <= n; ++i) {
            // The correction is spread evenly: with n = 4 and theta = 0.4 the samples turn by 0.1,
            // 0.2, 0.3 and 0.4. Binormals are rebuilt from the turned normals.
            normals[i] = rotate_about(normals[i], tangents[i], theta * (f64)i / (f64)n);
            binormals[i] = pg_v3d_cross(tangents[i], normals[i]);
        }
    }
}

// Computes in double precision in scratch arrays and narrows only the finished frames, so rounding
// does not build up from sample to sample. The three outputs each need count + 1 entries, or 2
// when count is 0. An uncached curve gets a temporary table.
void pg_curve3_frames(const PgCurve3* c, u32 count, u32 closed, vec3* tangents, vec3* normals, vec3* binormals) {
    const u32 n = count > 1 ? count : 1;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f64* temp = (f64*)arena_push(s.temp.arena, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
    PgVec3d* t = (PgVec3d*)arena_push(s.temp.arena, (u64)(n + 1) * sizeof(PgVec3d), 16, 0);
    PgVec3d* nn = (PgVec3d*)arena_push(s.temp.arena, (u64)(n + 1) * sizeof(PgVec3d), 16, 0);
    PgVec3d* b = (PgVec3d*)arena_push(s.temp.arena, (u64)(n + 1) * sizeof(PgVec3d), 16, 0);
    const f64* table = c->arc_table;
    if (!table && c->kind != PG_CURVE3_LINE) {
        pg_curve3_fill_arc_table(c, temp);
        table = temp;
    }
    pg_curve3_frames_f64(c, table, n, closed, t, nn, b);
    for (u32 i = 0; i <= n; ++i) {
        tangents[i] = pg_v3d_to(t[i]);
        normals[i] = pg_v3d_to(nn[i]);
        binormals[i] = pg_v3d_to(b[i]);
    }
    tctx_temp_end(&s.temp);
}

// Builds a right, tangent, normal basis at each point and stores it as a rotation that takes the y
// axis onto the path direction. A path along +y with up at +z has the unit axes as its basis and
// gives the identity (0,0,0,1).
void pg_polyline3_frames(const vec3* points, u32 count, vec3 up, quat* out) {
    if (v3_dot(up, up) < 1e-12f) up = vec3{0, 0, 1};
    up = v3_norm0(up);
    for (u32 i = 0; i < count; ++i) {
        // Inner points use the direction between their two neighbours, end points the single
        // adjacent edge.
        vec3 T = v3_sub(points[i + 1 < count ? i + 1 : count - 1], points[i > 0 ? i - 1 : 0]);
        // With neighbours on the same spot, as for a single point, there is no direction and the y
        // axis stands in.
        T = v3_dot(T, T) < 1e-12f ? vec3{0, 1, 0} : v3_norm0(T);
        // Within about 14 degrees of up the cross product becomes too short to give a steady side
        // direction, so the x axis replaces up at this point.
        const vec3 U = fabsf(v3_dot(T, up)) > 0.97f ? vec3{1, 0, 0} : up;
        const vec3 R = v3_norm0(v3_cross(T, U));
        const vec3 N = v3_norm0(v3_cross(R, T));
        const f32 trace = R.x + T.y + N.z;
        quat q;
        // r is twice the quaternion component that its branch takes from the root. Choosing w for
        // a trace of at least 0, and otherwise the axis with the largest diagonal entry, keeps r
        // well above zero for the division in k.
        if (trace >= 0.f) {
            const f32 r = sqrtf(trace + 1.f), k = 0.5f / r;
            q = quat{(T.z - N.y) * k, (N.x - R.z) * k, (R.y - T.x) * k, 0.5f * r};
        } else if (R.x >= T.y && R.x >= N.z) {
            const f32 r = sqrtf(1.f + R.x - T.y - N.z), k = 0.5f / r;
            q = quat{0.5f * r, (T.x + R.y) * k, (R.z + N.x) * k, (T.z - N.y) * k};
        } else if (N.z > T.y) {
            const f32 r = sqrtf(1.f + N.z - R.x - T.y), k = 0.5f / r;
            q = quat{(R.z + N.x) * k, (N.y + T.z) * k, 0.5f * r, (R.y - T.x) * k};
        } else {
            const f32 r = sqrtf(1.f + T.y - R.x - N.z), k = 0.5f / r;
            q = quat{(T.x + R.y) * k, 0.5f * r, (N.y + T.z) * k, (N.x - R.z) * k};
        }
        out[i] = q;
    }
}
