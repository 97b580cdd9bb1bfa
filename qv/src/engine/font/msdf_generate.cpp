// Multi-channel field generation, scanline sign correction and error correction.
#include <math.h>
#include <string.h>

#include "qv/src/engine/font/msdf.h"

// Turns a coloured shape into a bitmap of three distance channels and an optional true distance,
// then repairs the result. msdf_generate_mtsdf prepares a frame per edge and a selector per
// contour; at each pixel it resets the selectors, feeds them the edges, combines the contours and
// maps the distances to field values. Selectors and edge caches carry state from one pixel to the
// next, which lets far edges be skipped. Scanlines through the outline then settle the signs, and
// error correction comes last because it reads medians whose signs must already be right. Scratch
// memory comes from the caller's allocator.
static void* msdf_alloc_zero(Allocator* a, u64 size) { return a->alloc(a->user, size ? size : 1, 16, 1); }

// Maps lower to 0 and upper to 1. For -6 to 6 the scale is 1/12 and the translation 6, so distance
// 0 becomes 0.5 and distance 3 becomes 0.75.
MsdfDistanceMapping msdf_distance_mapping(f64 lower, f64 upper) {
    MsdfDistanceMapping m;
    m.scale = 1 / (upper - lower);
    m.translate = -lower;
    return m;
}

// ---------------------------------------------------------------------------
// Selectors

#define MSDF_DISTANCE_DELTA_FACTOR 1.001

// The huge starting distance loses to any real edge. Its negative sign makes a channel that meets
// no edge read as far outside.
static void msdf_channel_init(MsdfChannelSelector* c) {
    c->min_true.distance = -1e240;
    c->min_true.dot = 1;
    c->min_negative_perpendicular = -1e240;
    c->min_positive_perpendicular = 1e240;
    c->near_edge = nullptr;
    c->near_param = 0;
    c->near_frame = nullptr;
}

// No edge can have moved away by more than the point moved, so the old minimum grown by delta is
// still an upper bound at the new point. A minimum of -3 with delta 0.5 becomes -3.5, and the
// perpendicular bounds become -3.5 and 3.5. The edge that gave the old minimum must be measured
// again to become the near edge, which is why near_edge is cleared.
static void msdf_channel_reset(MsdfChannelSelector* c, f64 delta) {
    c->min_true.distance += msdf_nonzero_sign(c->min_true.distance) * delta;
    c->min_negative_perpendicular = -fabs(c->min_true.distance);
    c->min_positive_perpendicular = fabs(c->min_true.distance);
    c->near_edge = nullptr;
    c->near_param = 0;
    c->near_frame = nullptr;
}

// delta: how far the point moved since the edge was measured, grown by the delta factor.
static inline b32 msdf_channel_is_edge_relevant_by(const MsdfChannelSelector* c, const MsdfEdgeCache* cache, f64 delta) {
    // The first test is the triangle inequality: an edge measured at 10 is at least 8 away after a
    // move of 2, so it can't beat a channel already at 7. The domain tests catch a point that may
    // have crossed a bisector since, where the cached perpendicular distance no longer applies.
    // The last two ask whether that perpendicular distance, moved by delta towards zero, could
    // still tighten a bound. Dropping any of them would skip edges that change the result.
    return cache->abs_distance - delta <= fabs(c->min_true.distance) || fabs(cache->a_domain_distance) < delta ||
           fabs(cache->b_domain_distance) < delta ||
           (cache->a_domain_distance > 0 &&
            (cache->a_perpendicular_distance < 0
                 ? cache->a_perpendicular_distance + delta >= c->min_negative_perpendicular
                 : cache->a_perpendicular_distance - delta <= c->min_positive_perpendicular)) ||
           (cache->b_domain_distance > 0 &&
            (cache->b_perpendicular_distance < 0
                 ? cache->b_perpendicular_distance + delta >= c->min_negative_perpendicular
                 : cache->b_perpendicular_distance - delta <= c->min_positive_perpendicular));
}

static inline b32 msdf_multi_is_edge_relevant_by(const MsdfMultiSelector* s, const MsdfEdgeCache* cache, i32 col,
                                                  f64 delta) {
    // Only the channels the edge is coloured with count, so a BLACK edge is never relevant.
    return ((col & MSDF_COLOR_RED) && msdf_channel_is_edge_relevant_by(&s->red, cache, delta)) ||
           ((col & MSDF_COLOR_GREEN) && msdf_channel_is_edge_relevant_by(&s->green, cache, delta)) ||
           ((col & MSDF_COLOR_BLUE) && msdf_channel_is_edge_relevant_by(&s->blue, cache, delta));
}

// On equal distances the smaller dot wins, which decides between two edges that share the nearest
// end point. The frame pointer is kept, not copied, so the frame must outlive its use by the
// selector.
static inline void msdf_channel_add_true_distance(MsdfChannelSelector* c, const MsdfEdge* e, const MsdfEdgeFrame* f,
                                                  MsdfSignedDistance d, f64 param) {
    if (msdf_signed_distance_less(d, c->min_true)) {
        c->min_true = d;
        c->near_edge = e;
        c->near_param = param;
        c->near_frame = f;
    }
}

// Each bound moves only towards zero on its own side; a distance of exactly 0 tightens both.
static void msdf_channel_add_perpendicular_distance(MsdfChannelSelector* c, f64 d) {
    if (d <= 0 && d > c->min_negative_perpendicular) c->min_negative_perpendicular = d;
    if (d >= 0 && d < c->min_positive_perpendicular) c->min_positive_perpendicular = d;
}

// The near edge's true distance, turned perpendicular where the point lies beyond one of its ends.
static f64 msdf_channel_near_distance(const MsdfChannelSelector* c, MsdfVec2 p) {
    const MsdfEdgeFrame* f = c->near_frame;
    if (!f) {
        MsdfSignedDistance d = c->min_true;
        msdf_edge_to_perpendicular_distance(c->near_edge, &d, p, c->near_param);
        return d.distance;
    }
    // As msdf_edge_to_perpendicular_distance, with the frame's end points and unit tangents.
    f64 distance = c->min_true.distance;
    // A parameter below 0 means the nearest point lies on the extension before the start. For an
    // edge from (0, 0) to (10, 0) and p = (-3, 2), the true distance is about 3.61 in size, while
    // the perpendicular one is -2, negative because p is left of the direction of travel.
    if (c->near_param < 0) {
        const MsdfVec2 aq = p - f->a;
        if (msdf_dot(aq, f->a_dir) < 0) {
            const f64 pd = msdf_cross(aq, f->a_dir);
            if (fabs(pd) <= fabs(distance)) distance = pd;
        }
    } else if (c->near_param > 1) {
        const MsdfVec2 bq = p - f->b;
        if (msdf_dot(bq, f->b_dir) > 0) {
            const f64 pd = msdf_cross(bq, f->b_dir);
            if (fabs(pd) <= fabs(distance)) distance = pd;
        }
    }
    return distance;
}

// A channel's distance from its nearest perpendicular bound m and, when it has a near edge, that
// edge's distance nd.
static inline f64 msdf_channel_pick(f64 true_distance, f64 negative, f64 positive, b32 has_near, f64 nd) {
    // The sign of the true distance decides which side's bound is used, so the perpendicular
    // distances can shorten the result but the opposite side's bound is not considered.
    const f64 m = true_distance < 0 ? negative : positive;
    if (has_near && fabs(nd) < fabs(m)) return nd;
    return m;
}

// The point starts at the origin, so the first reset measures its move from there. That move is
// lost in the rounding of the huge starting distances.
void msdf_multi_init(MsdfMultiSelector* s) {
    s->point = msdf_v2(0, 0);
    msdf_channel_init(&s->red);
    msdf_channel_init(&s->green);
    msdf_channel_init(&s->blue);
}

// delta must be at least the distance from the selector's old point to p, or edges that have come
// closer could be skipped.
static inline void msdf_multi_reset_by(MsdfMultiSelector* s, MsdfVec2 p, f64 delta) {
    msdf_channel_reset(&s->red, delta);
    msdf_channel_reset(&s->green, delta);
    msdf_channel_reset(&s->blue, delta);
    s->point = p;
}

// The factor stretches the move slightly, so rounding in the length can't make the remembered
// bound too tight.
void msdf_multi_reset(MsdfMultiSelector* s, MsdfVec2 p) {
    msdf_multi_reset_by(s, p, MSDF_DISTANCE_DELTA_FACTOR * msdf_length(p - s->point));
}

// The bisectors mark where this edge hands over to its neighbours: beyond them, its extended
// tangents no longer count. In a contour of one edge, prev, e and next may all be the same edge.
MsdfEdgeFrame msdf_edge_frame(const MsdfEdge* prev, const MsdfEdge* e, const MsdfEdge* next) {
    MsdfEdgeFrame f;
    f.a = msdf_edge_point(e, 0);
    f.b = msdf_edge_point(e, 1);
    f.a_dir = msdf_normalize(msdf_edge_direction(e, 0));
    f.b_dir = msdf_normalize(msdf_edge_direction(e, 1));
    const MsdfVec2 prev_dir = msdf_normalize(msdf_edge_direction(prev, 1));
    const MsdfVec2 next_dir = msdf_normalize(msdf_edge_direction(next, 0));
    f.a_bisector = msdf_normalize(prev_dir + f.a_dir);
    f.b_bisector = msdf_normalize(f.b_dir + next_dir);
    msdf_edge_frame_distance_terms(&f, e);
    return f;
}

// Runs for every edge at every pixel: kept inside the pixel loop (a call costs a twentieth of it).
__attribute__((always_inline)) static inline void msdf_multi_add_framed(MsdfMultiSelector* s, MsdfEdgeCache* cache,
                                                                        const MsdfEdge* e, const MsdfEdgeFrame* f) {
    // The steps run from cheap to costly: a comparison with the cached distance, a bound without a
    // square root, the exact move, and only then the distance to the edge. A zeroed cache entry
    // holds distance 0 and so always passes the first test, which makes sure an edge with a colour
    // is measured on its first visit.
    const MsdfVec2 p = s->point;
    const i32 col = e->color;
    // A channel whose nearest distance is no closer than the edge was finds it relevant whatever
    // the point's move (the move only lowers the edge's bound); only then is the move measured.
    const b32 near = ((col & MSDF_COLOR_RED) && cache->abs_distance <= fabs(s->red.min_true.distance)) ||
                     ((col & MSDF_COLOR_GREEN) && cache->abs_distance <= fabs(s->green.min_true.distance)) ||
                     ((col & MSDF_COLOR_BLUE) && cache->abs_distance <= fabs(s->blue.min_true.distance));
    if (!near) {
        // Relevance only grows with the move, so a bound above it (the sum of the move's sides)
        // that finds the edge irrelevant settles most visits without the square root.
        const MsdfVec2 move = p - cache->point;
        // The sum of the sides is never shorter than the diagonal: a move of (3, 4) gives 7
        // against 5. The tiny extra factor covers rounding, so this test can't reject an edge that
        // the exact one would accept.
        const f64 bound = MSDF_DISTANCE_DELTA_FACTOR * (1 + 1e-9) * (fabs(move.x) + fabs(move.y));
        if (!msdf_multi_is_edge_relevant_by(s, cache, col, bound)) return;
        if (!msdf_multi_is_edge_relevant_by(s, cache, col, MSDF_DISTANCE_DELTA_FACTOR * msdf_length(move))) return;
    }
    f64 param = 0;
    const MsdfSignedDistance d = msdf_edge_signed_distance_framed(e, f, p, &param);
    if (col & MSDF_COLOR_RED) msdf_channel_add_true_distance(&s->red, e, f, d, param);
    if (col & MSDF_COLOR_GREEN) msdf_channel_add_true_distance(&s->green, e, f, d, param);
    if (col & MSDF_COLOR_BLUE) msdf_channel_add_true_distance(&s->blue, e, f, d, param);
    // The cache is written only when the edge is measured. A skipped edge keeps its old point with
    // the distances taken there, and the next visit measures the move from that point.
    cache->point = p;
    cache->abs_distance = fabs(d.distance);
    const MsdfVec2 ap = p - f->a, bp = p - f->b;
    // Both domain distances are positive on this edge's side of the bisector. The one at the end
    // is negated because the edge arrives there instead of leaving.
    const f64 add = msdf_dot(ap, f->a_bisector);
    const f64 bdd = -msdf_dot(bp, f->b_bisector);
    if (add > 0) {
        f64 pd = d.distance;
        // The helper accepts only points ahead of the given direction, so the start tangent is
        // reversed to test for points before the start. That also flips the sign of the cross
        // product, and the next line flips it back: for ap = (-3, 2) and tangent (1, 0) the helper
        // gives 2 and the stored distance is -2.
        if (msdf_perpendicular_distance(&pd, ap, -f->a_dir)) {
            pd = -pd;
            if (col & MSDF_COLOR_RED) msdf_channel_add_perpendicular_distance(&s->red, pd);
            if (col & MSDF_COLOR_GREEN) msdf_channel_add_perpendicular_distance(&s->green, pd);
            if (col & MSDF_COLOR_BLUE) msdf_channel_add_perpendicular_distance(&s->blue, pd);
        }
        // Holds the true distance when the perpendicular one was not shorter. It is refreshed only
        // inside the domain, and the relevance test reads it only when the cached domain distance
        // is positive.
        cache->a_perpendicular_distance = pd;
    }
    if (bdd > 0) {
        f64 pd = d.distance;
        // Past the end the tangent already points the right way, so no sign change is needed here.
        if (msdf_perpendicular_distance(&pd, bp, f->b_dir)) {
            if (col & MSDF_COLOR_RED) msdf_channel_add_perpendicular_distance(&s->red, pd);
            if (col & MSDF_COLOR_GREEN) msdf_channel_add_perpendicular_distance(&s->green, pd);
            if (col & MSDF_COLOR_BLUE) msdf_channel_add_perpendicular_distance(&s->blue, pd);
        }
        cache->b_perpendicular_distance = pd;
    }
    cache->a_domain_distance = add;
    cache->b_domain_distance = bdd;
}

// Callable form of the inlined step. f must stay valid while the selector may hold it as a near
// frame.
void msdf_multi_add_edge_framed(MsdfMultiSelector* s, MsdfEdgeCache* cache, const MsdfEdge* e, const MsdfEdgeFrame* f) {
    msdf_multi_add_framed(s, cache, e, f);
}

// Builds the frame for this one call, so it costs more than the framed form. The selector must
// have been reset to the point beforehand.
void msdf_multi_add_edge(MsdfMultiSelector* s, MsdfEdgeCache* cache, const MsdfEdge* prev, const MsdfEdge* e,
                         const MsdfEdge* next) {
    const MsdfEdgeFrame f = msdf_edge_frame(prev, e, next);
    msdf_multi_add_edge_framed(s, cache, e, &f);
    // The frame dies here: the channels that took the edge measure it from the edge itself.
    if (s->red.near_frame == &f) s->red.near_frame = nullptr;
    if (s->green.near_frame == &f) s->green.near_frame = nullptr;
    if (s->blue.near_frame == &f) s->blue.near_frame = nullptr;
}

MsdfSignedDistance msdf_multi_true_distance(const MsdfMultiSelector* s) {
    MsdfSignedDistance t = s->red.min_true;
    if (msdf_signed_distance_less(s->green.min_true, t)) t = s->green.min_true;
    if (msdf_signed_distance_less(s->blue.min_true, t)) t = s->blue.min_true;
    return t;
}

// One channel of the selectors merged over contours: the nearest true distance with its near
// edge's distance (worked out once per contour), and the perpendicular bounds.
struct MsdfMergedChannel {
    MsdfSignedDistance min_true;
    f64 negative, positive;
    // near_distance means something only when this is set.
    b32 has_near;
    f64 near_distance;
};

struct MsdfMerged {
    MsdfMergedChannel ch[3];
};

// These are the values of an empty channel selector, so a merge that receives no contour loses to
// any that did.
static void msdf_merged_init(MsdfMerged* m) {
    for (MsdfMergedChannel& c : m->ch) {
        c.min_true.distance = -1e240;
        c.min_true.dot = 1;
        c.negative = -1e240;
        c.positive = 1e240;
        c.has_near = 0;
        c.near_distance = 0;
    }
}

// The near distance travels with the true distance that won, while the perpendicular bounds are
// tightened by every contour, including those that lose.
static inline void msdf_merged_add(MsdfMergedChannel* c, const MsdfChannelSelector* o, f64 near_distance) {
    if (msdf_signed_distance_less(o->min_true, c->min_true)) {
        c->min_true = o->min_true;
        c->has_near = o->near_edge != nullptr;
        c->near_distance = near_distance;
    }
    if (o->min_negative_perpendicular > c->negative) c->negative = o->min_negative_perpendicular;
    if (o->min_positive_perpendicular < c->positive) c->positive = o->min_positive_perpendicular;
}

// near must come from msdf_multi_distance on the same selector at its current point.
static void msdf_merged_merge(MsdfMerged* m, const MsdfMultiSelector* s, const f64 near[3]) {
    msdf_merged_add(&m->ch[0], &s->red, near[0]);
    msdf_merged_add(&m->ch[1], &s->green, near[1]);
    msdf_merged_add(&m->ch[2], &s->blue, near[2]);
}

static MsdfMultiAndTrueDistance msdf_merged_distance(const MsdfMerged* m) {
    MsdfMultiAndTrueDistance d;
    f64 v[3];
    for (i32 i = 0; i < 3; ++i) {
        const MsdfMergedChannel& c = m->ch[i];
        v[i] = msdf_channel_pick(c.min_true.distance, c.negative, c.positive, c.has_near, c.near_distance);
    }
    d.r = v[0], d.g = v[1], d.b = v[2];
    // The true distance ignores the perpendicular bounds, so unlike the other three values it
    // rounds off around corners.
    MsdfSignedDistance t = m->ch[0].min_true;
    if (msdf_signed_distance_less(m->ch[1].min_true, t)) t = m->ch[1].min_true;
    if (msdf_signed_distance_less(m->ch[2].min_true, t)) t = m->ch[2].min_true;
    d.a = t.distance;
    return d;
}

// A contour selector's distances; near[] gets each channel's near-edge distance for the merges.
static MsdfMultiAndTrueDistance msdf_multi_distance(const MsdfMultiSelector* s, f64 near[3]) {
    const MsdfChannelSelector* chans[3] = {&s->red, &s->green, &s->blue};
    f64 v[3];
    for (i32 i = 0; i < 3; ++i) {
        const MsdfChannelSelector* c = chans[i];
        // With no near edge the value is just a filler, since both the pick and the merge check
        // near_edge first.
        near[i] = c->near_edge ? msdf_channel_near_distance(c, s->point) : 0;
        v[i] = msdf_channel_pick(c->min_true.distance, c->min_negative_perpendicular, c->min_positive_perpendicular,
                                 c->near_edge != nullptr, near[i]);
    }
    MsdfMultiAndTrueDistance d;
    d.r = v[0], d.g = v[1], d.b = v[2];
    d.a = msdf_multi_true_distance(s).distance;
    return d;
}

static f64 msdf_md(const MsdfMultiAndTrueDistance& d) { return msdf_median(d.r, d.g, d.b); }

// Combines contours that may overlap so that outlines buried inside a filled area don't show. It
// merges the channels of the whole shape, of the positive contours with p on their non-negative
// side, and of the negative contours with p on their non-positive side. The closer of the last two
// groups then decides which winding governs p. distances is scratch space with one entry per
// contour.
static MsdfMultiAndTrueDistance msdf_combine_overlapping(const MsdfMultiSelector* selectors, const i32* windings,
                                                         u32 count, MsdfMultiAndTrueDistance* distances) {
    // One contour: the merged selectors are its own, or empty ones that never win, so whatever
    // its winding the combination is the contour's distance.
    if (count == 1) {
        f64 near[3];
        distances[0] = msdf_multi_distance(&selectors[0], near);
        return distances[0];
    }
    // The merged selectors start empty at the pixel: nothing remembered, so no move to grow by.
    MsdfMerged shape, inner, outer;
    msdf_merged_init(&shape), msdf_merged_init(&inner), msdf_merged_init(&outer);
    for (u32 i = 0; i < count; ++i) {
        f64 near[3];
        distances[i] = msdf_multi_distance(&selectors[i], near);
        const f64 m = msdf_md(distances[i]);
        msdf_merged_merge(&shape, &selectors[i], near);
        // A median of exactly 0 lets a contour join its group from either side, so points on an
        // outline are not lost.
        if (windings[i] > 0 && m >= 0) msdf_merged_merge(&inner, &selectors[i], near);
        if (windings[i] < 0 && m <= 0) msdf_merged_merge(&outer, &selectors[i], near);
    }
    const MsdfMultiAndTrueDistance S = msdf_merged_distance(&shape), I = msdf_merged_distance(&inner),
                                   O = msdf_merged_distance(&outer);
    const f64 in = msdf_md(I), out = msdf_md(O);
    MsdfMultiAndTrueDistance result;
    i32 w;
    // With two overlapping positive contours at medians 2 and 5, in is 2 and the empty outer group
    // is at -1e240. The loop then moves on to 5, so the outline of one contour running inside the
    // other is ignored.
    if (in >= 0 && fabs(in) <= fabs(out)) {
        result = I;
        w = 1;
        for (u32 j = 0; j < count; ++j)
            if (windings[j] > 0) {
                const f64 m = msdf_md(distances[j]);
                if (fabs(m) < fabs(out) && m > msdf_md(result)) result = distances[j];
            }
    } else if (out <= 0 && fabs(out) < fabs(in)) {
        // The mirror case, as inside a hole: a hole at -1 within a contour at 4 gives out = -1,
        // which is closer than in = 4, and the most negative contour of that winding is chosen.
        result = O;
        w = -1;
        for (u32 j = 0; j < count; ++j)
            if (windings[j] < 0) {
                const f64 m = msdf_md(distances[j]);
                if (fabs(m) < fabs(in) && m < msdf_md(result)) result = distances[j];
            }
    } else {
        // Neither group decides, for instance when p is outside every contour, or when count is 0
        // and S still holds its empty values.
        return S;
    }
    // Contours of the other winding may still be closer on the same side. Between an outer contour
    // at 5 and a hole whose outline is 1 away, also positive, the result becomes the hole's 1.
    for (u32 j = 0; j < count; ++j)
        if (windings[j] != w) {
            const f64 m = msdf_md(distances[j]);
            if (m * msdf_md(result) >= 0 && fabs(m) < fabs(msdf_md(result))) result = distances[j];
        }
    // On equal medians the whole-shape merge is preferred, as its channels take in edges from all
    // the contours.
    if (msdf_md(result) == msdf_md(S)) return S;
    return result;
}

// ---------------------------------------------------------------------------
// Scanlines

u32 msdf_edge_scanline_crossings(const MsdfEdge* e, f64 y, f64 x[3], i32 dy[3]) {
    // Returns the crossings in order along the edge. Intervals are half-open, with the lower end
    // included and the upper one left out, so an end point shared by two edges isn't counted
    // twice.
    const MsdfVec2* p = e->p;
    if (e->kind == MSDF_EDGE_LINEAR) {
        // For edges going from y = -1 to 0 and on from 0 to 1, the line y = 0 crosses only the
        // second. A horizontal edge passes neither test, which also keeps the division below from
        // having a zero divisor.
        if ((y >= p[0].y && y < p[1].y) || (y >= p[1].y && y < p[0].y)) {
            const f64 param = (y - p[0].y) / (p[1].y - p[0].y);
            x[0] = msdf_mix_f(p[0].x, p[1].x, param);
            dy[0] = msdf_sign(p[1].y - p[0].y);
            return 1;
        }
        return 0;
    }
    if (e->kind != MSDF_EDGE_QUADRATIC && e->kind != MSDF_EDGE_CUBIC) return 0;
    const b32 cubic = e->kind == MSDF_EDGE_CUBIC;
    const u32 limit = cubic ? 3 : 2;
    const MsdfVec2 end = cubic ? p[3] : p[2];
    u32 total = 0;
    // nd is the direction the next crossing must have: upwards if the curve is now below the line,
    // downwards otherwise. Since a curve can only cross back and forth, it flips after each
    // recorded crossing.
    i32 nd = y > p[0].y ? 1 : -1;
    // Filled in early for a start that lies on the line, and as a fallback position for the repair
    // at the end.
    x[total] = p[0].x;
    // A start on the line counts only if the curve leaves upwards. Control points that coincide in
    // y give no direction, so the next one along is compared.
    if (p[0].y == y) {
        b32 up;
        if (cubic)
            up = p[0].y < p[1].y || (p[0].y == p[1].y && (p[0].y < p[2].y || (p[0].y == p[2].y && p[0].y < p[3].y)));
        else
            up = p[0].y < p[1].y || (p[0].y == p[1].y && p[0].y < p[2].y);
        if (up) dy[total++] = 1;
        else nd = 1;
    }
    // Coefficients of the curve as a polynomial in t: p0 + 2t ab + t² br for a quadratic, p0 + 3t
    // ab + 3t² br + t³ as for a cubic.
    const MsdfVec2 ab = p[1] - p[0], br = p[2] - p[1] - ab;
    const MsdfVec2 as = cubic ? (p[3] - p[2]) - (p[2] - p[1]) - br : msdf_v2(0, 0);
    f64 t[3];
    i32 n = cubic ? msdf_solve_cubic(t, as.y, 3 * br.y, 3 * ab.y, p[0].y - y)
                  : msdf_solve_quadratic(t, br.y, 2 * ab.y, p[0].y - y);
    // A negative count means the curve lies flat on the line, which is treated as having no roots.
    if (n < 0) n = 0;
    // The alternating directions below only make sense when the roots are visited in order along
    // the curve.
    for (i32 i = 1; i < n; ++i) {  // ascending
        const f64 v = t[i];
        i32 j = i;
        while (j > 0 && t[j - 1] > v) {
            t[j] = t[j - 1];
            --j;
        }
        t[j] = v;
    }
    for (i32 i = 0; i < n && total < limit; ++i) {
        const f64 tt = t[i];
        if (tt < 0 || tt > 1) continue;
        f64 slope;
        if (cubic) {
            x[total] = p[0].x + 3 * tt * ab.x + 3 * tt * tt * br.x + tt * tt * tt * as.x;
            slope = ab.y + 2 * tt * br.y + tt * tt * as.y;
        } else {
            x[total] = p[0].x + 2 * tt * ab.x + tt * tt * br.x;
            slope = ab.y + tt * br.y;
        }
        // The slope omits its constant factor because only its sign matters. A root going the
        // wrong way is dropped, such as the one at t = 0 when the start has already been dealt
        // with above; its x is simply overwritten.
        if (nd * slope >= 0) {
            dy[total++] = nd;
            nd = -nd;
        }
    }
    if (end.y == y) {
        // The last recorded crossing went down and may be the end point itself, found as a root
        // near t = 1. It is withdrawn so that the control points can decide below.
        if (nd > 0 && total > 0) {
            --total;
            nd = -1;
        }
        b32 down;
        if (cubic)
            down = p[3].y < p[2].y || (p[3].y == p[2].y && (p[3].y < p[1].y || (p[3].y == p[1].y && p[3].y < p[0].y)));
        else
            down = p[2].y < p[1].y || (p[2].y == p[1].y && p[2].y < p[0].y);
        if (total < limit && down) {
            x[total] = end.x;
            if (nd < 0) {
                dy[total++] = -1;
                nd = 1;
            }
        }
    }
    // After the last crossing, nd must agree with the side on which the curve ends. If rounding
    // lost or added a root, one crossing is removed or added, because an odd mistake here would
    // flip the fill of the rest of the row.
    if (nd != (y >= end.y ? 1 : -1)) {
        if (total > 0) {
            --total;
        } else {
            // With no crossing to remove, the end nearer to the line supplies x if it is the last
            // point; otherwise x[0] keeps what was stored there before.
            if (fabs(end.y - y) < fabs(p[0].y - y)) x[total] = end.x;
            dy[total++] = nd;
        }
    }
    return total;
}

void msdf_shape_scanline(MsdfScanline* sl, const MsdfShape* s, f64 y) {
    sl->count = 0;
    for (u32 c = 0; c < s->contour_count; ++c)
        for (u32 i = 0; i < s->contours[c].count; ++i) {
            f64 x[3];
            i32 dy[3];
            const u32 n = msdf_edge_scanline_crossings(&s->contours[c].edges[i], y, x, dy);
            for (u32 k = 0; k < n; ++k) {
                // An edge gives up to three crossings, so the caller must provide room for three
                // per edge.
                QV_ASSERT(sl->count < sl->cap);
                sl->crossings[sl->count].x = x[k];
                sl->crossings[sl->count].direction = dy[k];
                ++sl->count;
            }
        }
    for (u32 i = 1; i < sl->count; ++i) {
        const MsdfScanlineCrossing v = sl->crossings[i];
        u32 j = i;
        while (j > 0 && sl->crossings[j - 1].x > v.x) {
            sl->crossings[j] = sl->crossings[j - 1];
            --j;
        }
        sl->crossings[j] = v;
    }
    // Directions become winding sums: crossings +1, +1, -1, -1 turn into 1, 2, 1, 0.
    // msdf_scanline_filled depends on this, so it can be used only after this step.
    i32 sum = 0;
    for (u32 i = 0; i < sl->count; ++i) {
        sum += sl->crossings[i].direction;
        sl->crossings[i].direction = sum;
    }
}

// Applies the nonzero rule using the last crossing at or before x. Left of the first crossing
// nothing is filled.
b32 msdf_scanline_filled(const MsdfScanline* sl, f64 x) {
    i32 last = -1;
    for (u32 i = 0; i < sl->count && sl->crossings[i].x <= x; ++i) last = (i32)i;
    return last >= 0 && sl->crossings[last].direction != 0;
}

static u32 msdf_shape_edge_count(const MsdfShape* s) {
    u32 n = 0;
    for (u32 c = 0; c < s->contour_count; ++c) n += s->contours[c].count;
    return n;
}

// Makes the side of the field agree with the outline's nonzero fill at each pixel centre. zero is
// the field value of distance 0. match records what was done: 1 for kept, -1 for flipped and 0 for
// undecided, which is why it has to start zeroed.
void msdf_sign_correction(MsdfBitmap* bm, const MsdfShape* s, MsdfVec2 scale, MsdfVec2 translate, f64 zero,
                          Allocator* allocator) {
    const i32 w = bm->width, h = bm->height, ch = bm->channels;
    i8* match = (i8*)msdf_alloc_zero(allocator, (u64)w * h);
    MsdfScanline sl;
    sl.cap = 3 * msdf_shape_edge_count(s) + 16;
    sl.count = 0;
    sl.crossings = (MsdfScanlineCrossing*)msdf_alloc_zero(allocator, (u64)sl.cap * sizeof(MsdfScanlineCrossing));
    const f32 z = (f32)zero;
    b32 ambiguous = 0;
    for (i32 y = 0; y < h; ++y) {
        msdf_shape_scanline(&sl, s, msdf_unproject(msdf_v2(0, y + 0.5), scale, translate).y);
        for (i32 x = 0; x < w; ++x) {
            const b32 fill = msdf_scanline_filled(&sl, msdf_unproject_x(x + 0.5, scale, translate));
            f32* px = bm->data + ((u64)y * w + x) * ch;
            const f32 m = msdf_median_f32(px[0], px[1], px[2]);
            // A median exactly on the threshold belongs to neither side, so flipping the channels
            // would not change it. The second pass looks at its neighbours instead.
            if (m == z) {
                ambiguous = 1;
            } else if ((m > z) != (fill != 0)) {
                // Mirrors the channels about the threshold: with z = 0.5, a value of 0.3 becomes
                // 0.7. Distances from the outline keep their size.
                px[0] = 2 * z - px[0], px[1] = 2 * z - px[1], px[2] = 2 * z - px[2];
                match[(u64)y * w + x] = -1;
            } else {
                match[(u64)y * w + x] = 1;
            }
            // The true distance is checked on its own, as its sign can differ from that of the
            // median.
            if (ch > 3 && (px[3] > z) != (fill != 0)) px[3] = 2 * z - px[3];
        }
    }
    if (!ambiguous) return;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            if (match[(u64)y * w + x] != 0) continue;
            i32 sum = 0;
            if (x > 0) sum += match[(u64)y * w + x - 1];
            if (x < w - 1) sum += match[(u64)y * w + x + 1];
            if (y > 0) sum += match[(u64)(y - 1) * w + x];
            if (y < h - 1) sum += match[(u64)(y + 1) * w + x];
            // More flipped neighbours than kept ones means this pixel's channels are likely
            // mirrored too. match is left unchanged, so the outcome doesn't depend on the order of
            // the visits, and undecided neighbours add 0.
            if (sum < 0) {
                f32* px = bm->data + ((u64)y * w + x) * ch;
                px[0] = 2 * z - px[0], px[1] = 2 * z - px[1], px[2] = 2 * z - px[2];
            }
        }
}

// ---------------------------------------------------------------------------
// Error correction

#define MSDF_CLASSIFIER_CANDIDATE 1
#define MSDF_CLASSIFIER_ARTIFACT 2
#define MSDF_PROTECTION_RADIUS_TOLERANCE 1.001
#define MSDF_MIN_DEVIATION_RATIO 1.1111111111111112
// Channel crossings this close to either texel are ignored.
#define MSDF_ARTIFACT_T_EPSILON 0.01

static f32 msdf_px_median(const f32* p) { return msdf_median_f32(p[0], p[1], p[2]); }

static b32 msdf_edge_between_texels_channel(const f32* a, const f32* b, i32 channel) {
    // Where the channel passes 0.5 between the texels: from 0.2 to 0.8 this is t = 0.5. Equal
    // values divide by zero, and the infinity or NaN then fails the range check.
    const f64 t = (a[channel] - 0.5) / ((f64)a[channel] - b[channel]);
    if (t > 0 && t < 1) {
        f32 c[3];
        for (i32 i = 0; i < 3; ++i) c[i] = (f32)msdf_mix_f(a[i], b[i], t);
        // The exact comparison works because the median is always one of its three inputs.
        return msdf_median_f32(c[0], c[1], c[2]) == c[channel];
    }
    return 0;
}

// Returns a mask of the channels that form the outline between two texels, using the colour bits.
static i32 msdf_edge_between_texels(const f32* a, const f32* b) {
    return MSDF_COLOR_RED * msdf_edge_between_texels_channel(a, b, 0) +
           MSDF_COLOR_GREEN * msdf_edge_between_texels_channel(a, b, 1) +
           MSDF_COLOR_BLUE * msdf_edge_between_texels_channel(a, b, 2);
}

// A texel is protected if a channel that forms a nearby outline is not its median. Replacing that
// channel by the median would shift the outline.
static void msdf_protect_extreme_channels(u8* stencil, const f32* t, f32 m, i32 mask) {
    if (((mask & MSDF_COLOR_RED) && t[0] != m) || ((mask & MSDF_COLOR_GREEN) && t[1] != m) ||
        ((mask & MSDF_COLOR_BLUE) && t[2] != m))
        *stencil |= MSDF_STENCIL_PROTECTED;
}

static void msdf_protect_corners(u8* stencil, const MsdfShape* s, i32 w, i32 h, MsdfVec2 scale, MsdfVec2 translate) {
    for (u32 c = 0; c < s->contour_count; ++c) {
        const MsdfContour* contour = &s->contours[c];
        if (contour->count == 0) continue;
        const MsdfEdge* prev = &contour->edges[contour->count - 1];
        for (u32 i = 0; i < contour->count; ++i) {
            const MsdfEdge* e = &contour->edges[i];
            const i32 common = prev->color & e->color;
            // True when the two edges share one channel or none, which marks a colour change. CYAN
            // and MAGENTA share 4, and 4 & 3 is 0; CYAN and WHITE share 6, and 6 & 5 is 4, so that
            // joint is passed over.
            if (!(common & (common - 1))) {
                const MsdfVec2 q = msdf_project(msdf_edge_point(e, 0), scale, translate);
                // Texel centres lie at half coordinates, so the half is taken off first: q.x = 3.2
                // falls between texels 2 and 3, centred at 2.5 and 3.5. The four texels around the
                // corner are protected, except those outside the bitmap.
                const i32 l = (i32)floor(q.x - 0.5), b = (i32)floor(q.y - 0.5), r = l + 1, t = b + 1;
                if (l < w && b < h && r >= 0 && t >= 0) {
                    if (l >= 0 && b >= 0) stencil[(u64)b * w + l] |= MSDF_STENCIL_PROTECTED;
                    if (r < w && b >= 0) stencil[(u64)b * w + r] |= MSDF_STENCIL_PROTECTED;
                    if (l >= 0 && t < h) stencil[(u64)t * w + l] |= MSDF_STENCIL_PROTECTED;
                    if (r < w && t < h) stencil[(u64)t * w + r] |= MSDF_STENCIL_PROTECTED;
                }
            }
            prev = e;
        }
    }
}

static void msdf_protect_pair(u8* stencil, const f32* img, const f32* med, i32 w, i32 ch, i32 x0, i32 y0, i32 x1,
                              i32 y1, f64 radius) {
    const f32* a = img + ((u64)y0 * w + x0) * ch;
    const f32* b = img + ((u64)y1 * w + x1) * ch;
    const f32 am = med[(u64)y0 * w + x0], bm = med[(u64)y1 * w + x1];
    // Only pairs whose medians are both close to the threshold can have a true outline between
    // them; radius is about the change that one step between the texels allows.
    if (fabs(am - 0.5) + fabs(bm - 0.5) < radius) {
        const i32 mask = msdf_edge_between_texels(a, b);
        msdf_protect_extreme_channels(&stencil[(u64)y0 * w + x0], a, am, mask);
        msdf_protect_extreme_channels(&stencil[(u64)y1 * w + x1], b, bm, mask);
    }
}

static void msdf_protect_edges(u8* stencil, const f32* img, const f32* med, i32 w, i32 h, i32 ch, MsdfVec2 scale,
                               MsdfDistanceMapping m) {
    // Mapping scale over pixel scale is the field's change per pixel. A range of 12 pixels gives
    // about 0.083.
    f64 radius = MSDF_PROTECTION_RADIUS_TOLERANCE * fabs(m.scale / scale.x);
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w - 1; ++x) msdf_protect_pair(stencil, img, med, w, ch, x, y, x + 1, y, radius);
    radius = MSDF_PROTECTION_RADIUS_TOLERANCE * fabs(m.scale / scale.y);
    for (i32 y = 0; y < h - 1; ++y)
        for (i32 x = 0; x < w; ++x) msdf_protect_pair(stencil, img, med, w, ch, x, y, x, y + 1, radius);
    const f64 dx = m.scale / scale.x, dy = m.scale / scale.y;
    // A diagonal step covers both axes, so the changes combine as the sides of a right triangle.
    radius = MSDF_PROTECTION_RADIUS_TOLERANCE * sqrt(dx * dx + dy * dy);
    for (i32 y = 0; y < h - 1; ++y)
        for (i32 x = 0; x < w - 1; ++x) {
            msdf_protect_pair(stencil, img, med, w, ch, x, y, x + 1, y + 1, radius);
            msdf_protect_pair(stencil, img, med, w, ch, x + 1, y, x, y + 1, radius);
        }
}

static i32 msdf_range_test(f64 span, b32 is_protected, f64 at, f64 bt, f64 xt, f32 am, f32 bm, f32 xm) {
    // The point is suspect if its median lies on the other side of 0.5 from both ends or, for an
    // unprotected texel, outside the range between them. Protection therefore doesn't excuse an
    // inverted median.
    if ((am > 0.5f && bm > 0.5f && xm <= 0.5f) || (am < 0.5f && bm < 0.5f && xm >= 0.5f) ||
        (!is_protected && msdf_median_f32(am, bm, xm) != xm)) {
        const f64 ax_span = (xt - at) * span, bx_span = (bt - xt) * span;
        // A suspect point is an artefact only if its median differs from an end by more than the
        // distance allows. With span 0.1, both ends at 0.6 and 0.4 halfway, the change of 0.2
        // exceeds 0.05.
        if (!(xm >= am - ax_span && xm <= am + ax_span && xm >= bm - bx_span && xm <= bm + bx_span))
            return MSDF_CLASSIFIER_CANDIDATE | MSDF_CLASSIFIER_ARTIFACT;
        return MSDF_CLASSIFIER_CANDIDATE;
    }
    return 0;
}

// Each channel is rounded to f32 before the median is taken, which gives it the same precision as
// the stored texel medians it is compared with.
f32 msdf_interpolated_median(const f32* a, const f32* b, f64 t) {
    return msdf_median_f32((f32)msdf_mix_f(a[0], b[0], t), (f32)msdf_mix_f(a[1], b[1], t), (f32)msdf_mix_f(a[2], b[2], t));
}

f32 msdf_interpolated_median(const f32* a, const f64* l, const f64* q, f64 t) {
    return msdf_median_f32((f32)(t * (t * q[0] + l[0]) + a[0]), (f32)(t * (t * q[1] + l[1]) + a[1]),
                           (f32)(t * (t * q[2] + l[2]) + a[2]));
}

static b32 msdf_has_linear_artifact(f64 span, b32 prot, const f32* a, f32 am, const f32* b, f32 bm) {
    // Only the texel farther from the threshold answers for the pair; on a tie both do.
    if (!(fabs(am - 0.5f) >= fabs(bm - 0.5f))) return 0;
    static const i32 pairs[3][2] = {{1, 0}, {2, 1}, {0, 2}};
    for (const auto& pr : pairs) {
        const i32 i = pr[0], j = pr[1];
        const f64 da = (f64)a[i] - a[j], db = (f64)b[i] - b[j];
        // The gap between two channels runs linearly from da to db and is zero here: 0.2 and -0.2
        // meet at t = 0.5. Between texels the median can turn only where two channels cross, so no
        // other points need testing. Parallel channels give an infinity or NaN, which fails the
        // next check.
        const f64 t = da / (da - db);
        if (t > MSDF_ARTIFACT_T_EPSILON && t < 1 - MSDF_ARTIFACT_T_EPSILON) {
            const f32 xm = msdf_interpolated_median(a, b, t);
            if (msdf_range_test(span, prot, 0, 1, t, am, bm, xm) & MSDF_CLASSIFIER_ARTIFACT) return 1;
        }
    }
    return 0;
}

static b32 msdf_has_diagonal_artifact(f64 span, b32 prot, const f32* a, f32 am, const f32* b, const f32* c,
                                      const f32* d, f32 dm) {
    if (!(fabs(am - 0.5f) >= fabs(dm - 0.5f))) return 0;
    f64 l[3], q[3];
    for (i32 k = 0; k < 3; ++k) {
        // On the diagonal the bilinear blend is a + t l + t² q, with l = b + c - 2a and q = a - b
        // - c + d. For a = 0.2, b = c = 0.4 and d = 0.6 this gives l = 0.4 and q = 0, which
        // reaches 0.6 at t = 1.
        const f64 abc = (f64)a[k] - b[k] - c[k];
        l[k] = -a[k] - abc;
        q[k] = d[k] + abc;
    }
    static const i32 pairs[3][2] = {{1, 0}, {2, 1}, {0, 2}};
    for (const auto& pr : pairs) {
        const i32 i = pr[0], j = pr[1];
        const f64 da = (f64)a[i] - a[j], dbc = ((f64)b[i] - b[j]) + ((f64)c[i] - c[j]), dd = (f64)d[i] - d[j];
        f64 ts[2];
        // The difference of two channels is quadratic here, so they can cross twice. Channels that
        // are equal throughout return -1 and the loop doesn't run.
        const i32 n = msdf_solve_quadratic(ts, dd - dbc + da, dbc - 2 * da, da);
        for (i32 r = 0; r < n; ++r) {
            const f64 t = ts[r];
            if (!(t > MSDF_ARTIFACT_T_EPSILON && t < 1 - MSDF_ARTIFACT_T_EPSILON)) continue;
            // The two channels' own extremes along the diagonal, needed only past a crossing.
            const f64 ex[2] = {-0.5 * l[i] / q[i], -0.5 * l[j] / q[j]};
            const f32 xm = msdf_interpolated_median(a, l, q, t);
            i32 flags = msdf_range_test(span, prot, 0, 1, t, am, dm, xm);
            for (i32 e = 0; e < 2; ++e) {
                // Without a quadratic term the extreme is infinite or NaN and is skipped here.
                if (!(ex[e] > 0 && ex[e] < 1)) continue;
                f64 ends[2] = {0, 1};
                f32 vals[2] = {am, dm};
                // The extreme replaces the texel on its own side of the crossing, so the median is
                // also tested against the nearer turning point and not just against the two
                // texels.
                const i32 k = ex[e] > t ? 1 : 0;
                ends[k] = ex[e];
                vals[k] = msdf_interpolated_median(a, l, q, ex[e]);
                flags |= msdf_range_test(span, prot, ends[0], ends[1], t, vals[0], vals[1], xm);
            }
            if (flags & MSDF_CLASSIFIER_ARTIFACT) return 1;
        }
    }
    return 0;
}

static void msdf_find_errors(u8* stencil, const f32* img, const f32* med, i32 w, i32 h, i32 ch, MsdfVec2 scale,
                             MsdfDistanceMapping m) {
    const f64 dx = m.scale / scale.x, dy = m.scale / scale.y;
    // The largest change expected between neighbouring texels, widened by the ratio so that small
    // deviations pass.
    const f64 hs = MSDF_MIN_DEVIATION_RATIO * fabs(dx), vs = MSDF_MIN_DEVIATION_RATIO * fabs(dy);
    const f64 ds = MSDF_MIN_DEVIATION_RATIO * sqrt(dy * dy + dx * dx);
    auto at = [&](i32 x, i32 y) { return img + ((u64)y * w + x) * ch; };
    auto md = [&](i32 x, i32 y) { return med[(u64)y * w + x]; };
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            const f32* c = at(x, y);
            const f32 cm = md(x, y);
            const b32 prot = (stencil[(u64)y * w + x] & MSDF_STENCIL_PROTECTED) != 0;
            const b32 L = x > 0, B = y > 0, R = x < w - 1, T = y < h - 1;
            // Tests stop at the first artefact, and the neighbour checks come first so that no
            // texel outside the bitmap is read.
            const b32 err = (L && msdf_has_linear_artifact(hs, prot, c, cm, at(x - 1, y), md(x - 1, y))) ||
                            (B && msdf_has_linear_artifact(vs, prot, c, cm, at(x, y - 1), md(x, y - 1))) ||
                            (R && msdf_has_linear_artifact(hs, prot, c, cm, at(x + 1, y), md(x + 1, y))) ||
                            (T && msdf_has_linear_artifact(vs, prot, c, cm, at(x, y + 1), md(x, y + 1))) ||
                            (L && B && msdf_has_diagonal_artifact(ds, prot, c, cm, at(x - 1, y), at(x, y - 1), at(x - 1, y - 1), md(x - 1, y - 1))) ||
                            (R && B && msdf_has_diagonal_artifact(ds, prot, c, cm, at(x + 1, y), at(x, y - 1), at(x + 1, y - 1), md(x + 1, y - 1))) ||
                            (L && T && msdf_has_diagonal_artifact(ds, prot, c, cm, at(x - 1, y), at(x, y + 1), at(x - 1, y + 1), md(x - 1, y + 1))) ||
                            (R && T && msdf_has_diagonal_artifact(ds, prot, c, cm, at(x + 1, y), at(x, y + 1), at(x + 1, y + 1), md(x + 1, y + 1)));
            // Only the stencil is marked here. The image stays unchanged until the scan is over,
            // so each test sees the uncorrected neighbours.
            if (err) stencil[(u64)y * w + x] |= MSDF_STENCIL_ERROR;
        }
}

// Equal channels leave the texel's own median unchanged but stop it from interpolating into an
// artefact. A fourth channel is not touched.
void msdf_apply_error_correction(const u8* stencil, f32* image, i32 w, i32 h, i32 ch) {
    for (u64 i = 0; i < (u64)w * h; ++i)
        if (stencil[i] & MSDF_STENCIL_ERROR) {
            f32* p = image + i * ch;
            const f32 m = msdf_px_median(p);
            p[0] = p[1] = p[2] = m;
        }
}

// Protection has to be complete before errors are sought, since it alters what counts as one. The
// medians are taken once, which holds because the image is changed only in the last step.
void msdf_error_correction(MsdfBitmap* bm, const MsdfShape* s, MsdfVec2 scale, MsdfVec2 translate,
                           MsdfDistanceMapping mapping, Allocator* allocator) {
    const i32 w = bm->width, h = bm->height, ch = bm->channels;
    u8* stencil = (u8*)msdf_alloc_zero(allocator, (u64)w * h);
    msdf_protect_corners(stencil, s, w, h, scale, translate);
    // Every texel's median, read by each of its neighbours' tests.
    f32* med = (f32*)msdf_alloc_zero(allocator, (u64)w * h * sizeof(f32));
    for (u64 i = 0; i < (u64)w * h; ++i) med[i] = msdf_px_median(bm->data + i * ch);
    msdf_protect_edges(stencil, bm->data, med, w, h, ch, scale, mapping);
    msdf_find_errors(stencil, bm->data, med, w, h, ch, scale, mapping);
    msdf_apply_error_correction(stencil, bm->data, w, h, ch);
}

// ---------------------------------------------------------------------------
// The pass

void msdf_generate_mtsdf(MsdfBitmap* out, const MsdfShape* s, MsdfVec2 scale, MsdfVec2 translate, f64 range_lower,
                         f64 range_upper, Allocator* allocator) {
    const MsdfDistanceMapping mapping = msdf_distance_mapping(range_lower, range_upper);
    const u32 nc = s->contour_count;
    i32* windings = (i32*)msdf_alloc_zero(allocator, (u64)nc * sizeof(i32));
    MsdfMultiSelector* selectors = (MsdfMultiSelector*)msdf_alloc_zero(allocator, (u64)nc * sizeof(MsdfMultiSelector));
    MsdfMultiAndTrueDistance* distances =
        (MsdfMultiAndTrueDistance*)msdf_alloc_zero(allocator, (u64)nc * sizeof(MsdfMultiAndTrueDistance));
    const u32 edge_count = msdf_shape_edge_count(s);
    // Must start zeroed, as a zero distance marks an edge as not yet measured.
    MsdfEdgeCache* caches = (MsdfEdgeCache*)msdf_alloc_zero(allocator, (u64)edge_count * sizeof(MsdfEdgeCache));
    // What an edge contributes depends on the point only through its distance: its end points,
    // tangents and the bisectors with its neighbours are worked out once per glyph, in the order
    // the pixels visit the edges (entry k is the edge added with cache entry k).
    MsdfEdgeFrame* frames = (MsdfEdgeFrame*)msdf_alloc_zero(allocator, (u64)edge_count * sizeof(MsdfEdgeFrame));
    const MsdfEdge** framed = (const MsdfEdge**)msdf_alloc_zero(allocator, (u64)edge_count * sizeof(MsdfEdge*));
    {
        u32 k = 0;
        for (u32 c = 0; c < nc; ++c) {
            const MsdfContour* contour = &s->contours[c];
            const u32 n = contour->count;
            if (n == 0) continue;
            // Each contour starts with its last edge, so that its neighbours are known from the
            // first step: three edges are stored in the order 2, 0, 1. With a single edge, prev,
            // cur and e are all that edge.
            const MsdfEdge* prev = &contour->edges[n >= 2 ? n - 2 : 0];
            const MsdfEdge* cur = &contour->edges[n - 1];
            for (u32 i = 0; i < n; ++i, ++k) {
                const MsdfEdge* e = &contour->edges[i];
                frames[k] = msdf_edge_frame(prev, cur, e);
                framed[k] = cur;
                prev = cur;
                cur = e;
            }
        }
    }
    for (u32 c = 0; c < nc; ++c) {
        windings[c] = msdf_contour_winding(&s->contours[c]);
        msdf_multi_init(&selectors[c]);
    }
    const i32 w = out->width, h = out->height, ch = out->channels;
    for (i32 y = 0; y < h; ++y) {
        for (i32 col = 0; col < w; ++col) {
            // Odd rows run from right to left, so each pixel is next to the one before it. The
            // small moves keep the remembered bounds tight and let more edges be skipped.
            const i32 x = (y & 1) ? w - 1 - col : col;
            const MsdfVec2 p = msdf_unproject(msdf_v2(x + 0.5, y + 0.5), scale, translate);
            // Every contour's selector was last reset to the same point: one move for all.
            const f64 moved = nc ? MSDF_DISTANCE_DELTA_FACTOR * msdf_length(p - selectors[0].point) : 0;
            for (u32 c = 0; c < nc; ++c) msdf_multi_reset_by(&selectors[c], p, moved);
            u32 k = 0;
            for (u32 c = 0; c < nc; ++c) {
                const u32 n = s->contours[c].count;
                // k must advance exactly as it did when the frames were built, or an edge would be
                // paired with another one's cache and frame.
                for (u32 i = 0; i < n; ++i, ++k) msdf_multi_add_framed(&selectors[c], &caches[k], framed[k], &frames[k]);
            }
            const MsdfMultiAndTrueDistance d = msdf_combine_overlapping(selectors, windings, nc, distances);
            f32* px = out->data + ((u64)y * w + x) * ch;
            px[0] = (f32)msdf_distance_map(mapping, d.r);
            px[1] = (f32)msdf_distance_map(mapping, d.g);
            px[2] = (f32)msdf_distance_map(mapping, d.b);
            if (ch > 3) px[3] = (f32)msdf_distance_map(mapping, d.a);
        }
    }
    // Equal bounds make the mapping's scale infinite, so the midpoint is used as the threshold in
    // that case.
    const f64 zero = range_lower == range_upper ? 0.5 : msdf_distance_map(mapping, 0);
    // Signs are settled first: a pixel on the wrong side would look like an artefact to the error
    // correction, or hide a real one.
    msdf_sign_correction(out, s, scale, translate, zero, allocator);
    msdf_error_correction(out, s, scale, translate, mapping, allocator);
}
