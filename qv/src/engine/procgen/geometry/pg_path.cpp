// 2D paths and shapes: building, caching, measuring, sampling and flattening.
#include "qv/src/engine/procgen/geometry/pg_path.h"

#include <string.h>

#include "qv/src/lib/thread_context.h"

// Appends curves at a moving pen, then reads the chain back by length or by raw curve parameter.
// The line, curve and spline calls start at the pen and leave it on the new end. Reading by length
// goes through path_measure, which takes lengths and arc tables from the cache or builds them in
// scratch memory, and path_locate, which turns a fraction of the total into a segment and a
// parameter. Flattening needs no lengths and steps through the parameter. A cache counts as
// current while it holds as many lengths as there are segments, so caching belongs after the last
// append.
static void path_init_over(PgPath2* path, Allocator* allocator, Allocator* arrays) {
    path->allocator = *allocator;
    pg_array_init(&path->segments, arrays, 8);
    pg_array_init(&path->lengths, arrays, 8);
    path->pen = PgVec2d{0.0, 0.0};
    path->closed = 0;
}

void pg_path2_init(PgPath2* path, Allocator* allocator) {
    // Copied before the arrays are set up, because they are given the address of this copy and not
    // of the caller's allocator.
    path->allocator = *allocator;
    path_init_over(path, allocator, &path->allocator);
}

// Adds no segment, so the next one may start away from the last end; flattening then joins the two
// with a straight edge.
void pg_path2_move_to(PgPath2* path, f64 x, f64 y) { path->pen = PgVec2d{x, y}; }

void pg_path2_line_to(PgPath2* path, f64 x, f64 y) {
    const PgVec2d end = {x, y};
    pg_array_push(&path->segments, pg_curve2_line(path->pen, end));
    path->pen = end;
}

void pg_path2_quad_to(PgPath2* path, f64 cx, f64 cy, f64 x, f64 y) {
    const PgVec2d end = {x, y};
    pg_array_push(&path->segments, pg_curve2_quadratic(path->pen, PgVec2d{cx, cy}, end));
    path->pen = end;
}

void pg_path2_cubic_to(PgPath2* path, f64 c1x, f64 c1y, f64 c2x, f64 c2y, f64 x, f64 y) {
    const PgVec2d end = {x, y};
    pg_array_push(&path->segments, pg_curve2_cubic(path->pen, PgVec2d{c1x, c1y}, PgVec2d{c2x, c2y}, end));
    path->pen = end;
}

void pg_path2_ellipse_arc(PgPath2* path, f64 cx, f64 cy, f64 rx, f64 ry, f64 start_angle, f64 end_angle,
                          u32 clockwise, f64 rotation) {
    const PgCurve2 arc = pg_curve2_arc(PgVec2d{cx, cy}, rx, ry, start_angle, end_angle, clockwise, rotation);
    // Evaluated from the arc itself, so the joining line ends on the very point where the arc
    // begins. On an empty path the pen's position is ignored and the arc opens the path.
    const PgVec2d start = pg_curve2_eval_f64(&arc, 0.0);
    if (path->segments.count > 0 && (start.x != path->pen.x || start.y != path->pen.y))
        pg_array_push(&path->segments, pg_curve2_line(path->pen, start));
    pg_array_push(&path->segments, arc);
    path->pen = pg_curve2_eval_f64(&arc, 1.0);
}

void pg_path2_arc(PgPath2* path, f64 cx, f64 cy, f64 radius, f64 start_angle, f64 end_angle, u32 clockwise) {
    pg_path2_ellipse_arc(path, cx, cy, radius, radius, start_angle, end_angle, clockwise, 0.0);
}

void pg_path2_ellipse_arc_rel(PgPath2* path, f64 cx, f64 cy, f64 rx, f64 ry, f64 start_angle, f64 end_angle,
                              u32 clockwise, f64 rotation) {
    pg_path2_ellipse_arc(path, path->pen.x + cx, path->pen.y + cy, rx, ry, start_angle, end_angle, clockwise,
                         rotation);
}

void pg_path2_arc_rel(PgPath2* path, f64 cx, f64 cy, f64 radius, f64 start_angle, f64 end_angle, u32 clockwise) {
    pg_path2_ellipse_arc(path, path->pen.x + cx, path->pen.y + cy, radius, radius, start_angle, end_angle, clockwise,
                         0.0);
}

void pg_path2_spline_to(PgPath2* path, const PgVec2d* points, u32 count) {
    if (count == 0) return;
    // One slot more than count, since the pen becomes the first point. The segment refers to this
    // copy, so the caller's array may change once the call returns.
    PgVec2d* copy = (PgVec2d*)path->allocator.alloc(path->allocator.user, (u64)(count + 1) * sizeof(PgVec2d), 16, 0);
    copy[0] = path->pen;
    memcpy(copy + 1, points, (u64)count * sizeof(PgVec2d));
    pg_array_push(&path->segments, pg_spline_curve(copy, count + 1));
    path->pen = points[count - 1];
}

void pg_path2_polyline(PgPath2* path, const PgVec2d* points, u32 count) {
    if (count == 0) return;
    path->pen = points[0];
    for (u32 i = 1; i < count; ++i) pg_path2_line_to(path, points[i].x, points[i].y);
}

void pg_path2_close(PgPath2* path) {
    if (path->segments.count == 0) return;
    // The ends are read from the curves and not from the pen, which a later move may have taken
    // elsewhere. The comparison is exact, so even a gap of one rounding step gets its own line.
    const PgVec2d first = pg_curve2_eval_f64(&path->segments.data[0], 0.0);
    const PgVec2d last = pg_curve2_eval_f64(&path->segments.data[path->segments.count - 1], 1.0);
    if (first.x != last.x || first.y != last.y) pg_array_push(&path->segments, pg_curve2_line(last, first));
}

void pg_path2_cache_arc(PgPath2* path) {
    // Lengths are rebuilt on each call, while arc tables stay on their segments, so a repeated
    // call makes tables just for curves that have none yet. Lines need none: their parameter
    // already follows their length.
    path->lengths.count = 0;
    for (u32 i = 0; i < path->segments.count; ++i) {
        PgCurve2* seg = &path->segments.data[i];
        if (seg->kind != PG_CURVE2_LINE && !seg->arc_table) pg_curve2_cache_arc(seg, &path->allocator);
        pg_array_push(&path->lengths, pg_curve2_length_f64(seg));
    }
}

// Compares counts only: an append makes them differ, which sends path_measure to its scratch
// route. An empty path counts as cached.
static b32 path_cached(const PgPath2* path) { return path->lengths.count == path->segments.count; }

// Per-segment lengths and the table each curved segment is looked up in: the cache when the path
// is cached, else the segments' own tables or tables filled into the open scratch scope.
struct PathMeasure {
    const f64* lengths;
    const f64** tables;
    f64 total;
};

static PathMeasure path_measure(const PgPath2* path, ScratchScope* s) {
    const u32 n = path->segments.count;
    PathMeasure m;
    m.tables = (const f64**)arena_push(s->temp.arena, (u64)(n ? n : 1) * sizeof(f64*), 16, 1);
    if (path_cached(path)) {
        m.lengths = path->lengths.data;
        for (u32 i = 0; i < n; ++i) m.tables[i] = path->segments.data[i].arc_table;
    } else {
        f64* lengths = (f64*)arena_push(s->temp.arena, (u64)(n ? n : 1) * sizeof(f64), 16, 1);
        for (u32 i = 0; i < n; ++i) {
            const PgCurve2* seg = &path->segments.data[i];
            const f64* table = seg->arc_table;
            if (!table) {
                f64* fresh = (f64*)arena_push(s->temp.arena, PG_ARC_TABLE_SIZE * sizeof(f64), 16, 0);
                pg_curve2_fill_arc_table(seg, fresh);
                table = fresh;
            }
            m.tables[i] = table;
            // The last table entry is the length of the whole segment, so no separate measurement
            // is needed.
            lengths[i] = table[PG_ARC_TABLE_SIZE - 1];
        }
        m.lengths = lengths;
    }
    m.total = 0.0;
    for (u32 i = 0; i < n; ++i) m.total += m.lengths[i];
    return m;
}

static PgVec2d path_locate(const PgPath2* path, const PathMeasure* m, f64 u) {
    const u32 n = path->segments.count;
    if (n == 0) return PgVec2d{0.0, 0.0};
    // Walks the running sum until it reaches the target. With lengths 3 and 1 and u = 0.875 the
    // target is 3.5; the sum reaches 4 at the second segment, and f = 1 - (4 - 3.5) / 1 = 0.5.
    const f64 target = u * m->total;
    f64 sum = 0.0;
    for (u32 j = 0; j < n; ++j) {
        sum += m->lengths[j];
        if (target <= sum) {
            const PgCurve2* seg = &path->segments.data[j];
            f64 f = m->lengths[j] != 0.0 ? 1.0 - (sum - target) / m->lengths[j] : 0.0;
            // Up to here f is a fraction of the segment's length; for a curve the table turns it
            // into the curve parameter, which does not advance evenly with length.
            if (seg->kind != PG_CURVE2_LINE) f = pg_arc_table_lookup(m->tables[j], f);
            return pg_curve2_eval_f64(seg, f);
        }
    }
    return pg_curve2_eval_f64(&path->segments.data[n - 1], 1.0);
}

f32 pg_path2_length(const PgPath2* path) {
    if (path_cached(path)) {
        f64 total = 0.0;
        for (u32 i = 0; i < path->lengths.count; ++i) total += path->lengths.data[i];
        return (f32)total;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    // The total is copied out before the scope ends, because the measure's arrays live in that
    // scope.
    const f64 total = path_measure(path, &s).total;
    tctx_temp_end(&s.temp);
    return (f32)total;
}

vec2 pg_path2_point(const PgPath2* path, f32 u) {
    QV_ASSERT_MSG(path_cached(path), PG_PATH_MSG_UNCACHED);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const PathMeasure m = path_measure(path, &s);
    const vec2 p = pg_v2d_to(path_locate(path, &m, u));
    tctx_temp_end(&s.temp);
    return p;
}

u32 pg_path2_sample_even(const PgPath2* path, u32 count, vec2* out) {
    const u32 c = count > 1 ? count : 1;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const PathMeasure m = path_measure(path, &s);
    // One measure serves all the samples. The last fraction is exactly 1, and its target equals
    // the sum path_locate builds in the same order, so it falls on the end. A count of 4 gives 0,
    // 0.25, 0.5, 0.75 and 1.
    for (u32 i = 0; i <= c; ++i) out[i] = pg_v2d_to(path_locate(path, &m, (f64)i / (f64)c));
    tctx_temp_end(&s.temp);
    if (!path->closed) return c + 1;
    out[c + 1] = out[0];
    return c + 2;
}

// Flattening steps of one segment with s subdivisions per curve.
static u32 segment_steps(const PgCurve2* seg, u32 s) {
    const u32 base = s > 1 ? s : 1;
    switch (seg->kind) {
        case PG_CURVE2_LINE: return 1;
        case PG_CURVE2_ARC: return base * 2;
        case PG_CURVE2_SPLINE: return base * seg->point_count;
        default: return base;
    }
}

u32 pg_path2_flatten_capacity(const PgPath2* path, u32 subdivisions) {
    // A segment of e steps evaluates e + 1 points, and the initial 1 leaves room for the repeated
    // first point of a closed path. A line and an arc with 8 subdivisions give 1 + 2 + 17 = 20.
    u32 cap = 1;
    for (u32 i = 0; i < path->segments.count; ++i) cap += segment_steps(&path->segments.data[i], subdivisions) + 1;
    return cap;
}

u32 pg_path2_flatten_f64(const PgPath2* path, u32 subdivisions, PgVec2d* out) {
    u32 n = 0;
    for (u32 i = 0; i < path->segments.count; ++i) {
        const PgCurve2* seg = &path->segments.data[i];
        const u32 e = segment_steps(seg, subdivisions);
        for (u32 k = 0; k <= e; ++k) {
            // Step 0 of a joined segment repeats the end of the one before, and the exact test
            // drops it: two joined lines evaluate four points and keep three.
            const PgVec2d p = pg_curve2_eval_f64(seg, (f64)k / (f64)e);
            if (n > 0 && p.x == out[n - 1].x && p.y == out[n - 1].y) continue;
            out[n++] = p;
        }
    }
    if (path->closed && n > 1 && (out[0].x != out[n - 1].x || out[0].y != out[n - 1].y)) {
        out[n] = out[0];
        ++n;
    }
    return n;
}

u32 pg_path2_flatten(const PgPath2* path, u32 subdivisions, vec2* out) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    PgVec2d* tmp = (PgVec2d*)arena_push(s.temp.arena, (u64)pg_path2_flatten_capacity(path, subdivisions) * sizeof(PgVec2d),
                                        16, 0);
    const u32 n = pg_path2_flatten_f64(path, subdivisions, tmp);
    for (u32 i = 0; i < n; ++i) out[i] = pg_v2d_to(tmp[i]);
    tctx_temp_end(&s.temp);
    return n;
}

void pg_shape2_init(PgShape2* shape, Allocator* allocator) {
    pg_path2_init(&shape->outline, allocator);
    // The holes array borrows the outline's allocator copy, so the outline is set up first and the
    // shape must stay where it is.
    pg_array_init(&shape->holes, &shape->outline.allocator, 2);
}

PgPath2* pg_shape2_add_hole(PgShape2* shape) {
    PgPath2 hole;
    memset(&hole, 0, sizeof(hole));
    pg_array_push(&shape->holes, hole);
    PgPath2* h = &shape->holes.data[shape->holes.count - 1];
    // The hole's arrays use the outline's allocator field, which stays put when holes move.
    path_init_over(h, &shape->outline.allocator, &shape->outline.allocator);
    return h;
}
