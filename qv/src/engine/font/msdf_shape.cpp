// Outline model and import, edge geometry and normalisation, signed distances and root solvers.
#include <math.h>
#include <string.h>

#include "qv/src/engine/font/msdf.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

// A zero size is raised to one byte, so a path with no move commands still makes a non-empty
// request.
static void* msdf_alloc(Allocator* a, u64 size) { return a->alloc(a->user, size ? size : 1, 16, 1); }

// ---------------------------------------------------------------------------
// Outline model

MsdfContour* msdf_shape_add_contour(MsdfShape* s) {
    // Room for contours is fixed when the shape is built and never grows here, so returned
    // pointers stay valid. The new contour's fields are not set; the caller fills edges, cap and
    // count before using it.
    QV_ASSERT(s->contour_count < s->contour_cap);
    return &s->contours[s->contour_count++];
}

void msdf_contour_add_edge(MsdfContour* c, const MsdfEdge* e) {
    // The edge is copied in. The array does not grow here, so whoever creates a contour must size
    // it for the edges that will follow, the closing line included.
    QV_ASSERT(c->count < c->cap);
    c->edges[c->count++] = *e;
}

// Lines and quadratics pass zero vectors for the points they do not use. The colour starts as
// white, so code that derives an edge from an existing one has to copy the colour across itself.
static MsdfEdge msdf_edge_make(i32 kind, MsdfVec2 p0, MsdfVec2 p1, MsdfVec2 p2, MsdfVec2 p3) {
    MsdfEdge e;
    e.kind = kind;
    e.color = MSDF_COLOR_WHITE;
    e.p[0] = p0;
    e.p[1] = p1;
    e.p[2] = p2;
    e.p[3] = p3;
    return e;
}

void msdf_contour_close(MsdfContour* c, MsdfVec2 from, MsdfVec2 to) {
    // A contour that holds only a move stays empty instead of gaining a stray line. The comparison
    // is exact, so even a tiny gap between the end and the start gets its own closing edge.
    if (c->count == 0 || from == to) return;
    const MsdfEdge e = msdf_edge_make(MSDF_EDGE_LINEAR, from, to, msdf_v2(0, 0), msdf_v2(0, 0));
    msdf_contour_add_edge(c, &e);
}

// Two passes: count the moves to size the contour array, then walk the commands with cur as the
// pen position and start as the point to close back to. The result tells whether a contour was
// opened, not whether it has edges.
b32 msdf_shape_from_path(MsdfShape* out, const MsdfPathCommand* cmd, u32 count, Allocator* allocator) {
    u32 moves = 0;
    for (u32 i = 0; i < count; ++i) moves += cmd[i].kind == MSDF_PATH_MOVE;
    out->contours = (MsdfContour*)msdf_alloc(allocator, (u64)moves * sizeof(MsdfContour));
    out->contour_cap = moves;
    out->contour_count = 0;
    MsdfContour* open = nullptr;
    MsdfVec2 cur = {0, 0}, start = {0, 0};
    const MsdfVec2 z = {0, 0};
    for (u32 i = 0; i < count; ++i) {
        const MsdfPathCommand* c = &cmd[i];
        const MsdfVec2 end = {c->x, c->y};
        switch (c->kind) {
            case MSDF_PATH_MOVE: {
                // The previous contour has to be closed before open, cur and start are overwritten
                // for the new one.
                if (open) msdf_contour_close(open, cur, start);
                open = msdf_shape_add_contour(out);
                u32 n = 0;
                // A drawing command adds at most one edge and closing adds at most one more, so n
                // + 1 slots suffice. A move followed by three lines gives n = 3 and room for four
                // edges.
                for (u32 j = i + 1; j < count && cmd[j].kind != MSDF_PATH_MOVE; ++j) ++n;
                open->edges = (MsdfEdge*)msdf_alloc(allocator, (u64)(n + 1) * sizeof(MsdfEdge));
                open->cap = n + 1;
                open->count = 0;
                cur = start = end;
                break;
            }
            case MSDF_PATH_LINE:
                // Zero-length lines are dropped, since they have no direction for the later
                // tangent code. Commands ahead of the first move add no edge but still advance
                // cur.
                if (open && end != cur) {
                    const MsdfEdge e = msdf_edge_make(MSDF_EDGE_LINEAR, cur, end, z, z);
                    msdf_contour_add_edge(open, &e);
                }
                cur = end;
                break;
            case MSDF_PATH_QUAD:
                if (open && end != cur) {
                    const MsdfEdge e = msdf_edge_make(MSDF_EDGE_QUADRATIC, cur, msdf_v2(c->c0x, c->c0y), end, z);
                    msdf_contour_add_edge(open, &e);
                }
                cur = end;
                break;
            case MSDF_PATH_CUBIC: {
                const MsdfVec2 c0 = {c->c0x, c->c0y}, c1 = {c->c1x, c->c1y};
                // A cubic may end where it began and still enclose a loop, so it is dropped only
                // if its ends meet and the cross product shows both control points in line with
                // that end.
                if (open && (end != cur || msdf_cross(c0 - end, c1 - end) != 0)) {
                    const MsdfEdge e = msdf_edge_make(MSDF_EDGE_CUBIC, cur, c0, c1, end);
                    msdf_contour_add_edge(open, &e);
                }
                cur = end;
                break;
            }
            default: break;
        }
    }
    // The last contour has no following move to close it, so it is closed here.
    if (open) msdf_contour_close(open, cur, start);
    return out->contour_count > 0;
}

static void msdf_path_append(MsdfPath* p, i32 kind, f64 c0x, f64 c0y, f64 c1x, f64 c1y, f64 x, f64 y) {
    if (p->count + 1 > p->cap) {
        // Capacity doubles from 8, and max_cap, when not zero, clips it. With max_cap 12 the steps
        // are 8 then 12; a thirteenth command leaves cap at 12 and trips the assertion.
        u32 cap = p->cap ? p->cap * 2 : 8;
        while (cap < p->count + 1) cap *= 2;
        if (p->max_cap && cap > p->max_cap) cap = p->max_cap;
        QV_ASSERT_MSG(cap >= p->count + 1, "msdf_path: more commands than max_cap %", p->max_cap);
        // Growth can move the array, so pointers into commands do not survive an append. The slot
        // address is taken only after this step for the same reason.
        p->commands = (MsdfPathCommand*)p->allocator->realloc(p->allocator->user, p->commands,
                                                              (u64)cap * sizeof(MsdfPathCommand), 1);
        p->cap = cap;
    }
    MsdfPathCommand* c = &p->commands[p->count++];
    c->kind = kind;
    c->c0x = c0x, c->c0y = c0y, c->c1x = c1x, c->c1y = c1y, c->x = x, c->y = y;
}

void msdf_path_move_to(MsdfPath* p, f32 x, f32 y) { msdf_path_append(p, MSDF_PATH_MOVE, 0, 0, 0, 0, x, y); }
void msdf_path_line_to(MsdfPath* p, f32 x, f32 y) { msdf_path_append(p, MSDF_PATH_LINE, 0, 0, 0, 0, x, y); }
void msdf_path_quad_to(MsdfPath* p, f32 cx, f32 cy, f32 x, f32 y) {
    msdf_path_append(p, MSDF_PATH_QUAD, cx, cy, 0, 0, x, y);
}
void msdf_path_cubic_to(MsdfPath* p, f32 c0x, f32 c0y, f32 c1x, f32 c1y, f32 x, f32 y) {
    msdf_path_append(p, MSDF_PATH_CUBIC, c0x, c0y, c1x, c1y, x, y);
}

// Reading byte by byte makes the result independent of host byte order and pointer alignment.
// Bytes 01 02 give 258.
u16 msdf_read_u16_be(const u8* p) { return (u16)((p[0] << 8) | p[1]); }
// The casts come before the shifts because a plain byte is promoted to signed int, where shifting
// a value of 0x80 or more by 24 would overflow.
u32 msdf_read_u32_be(const u8* p) { return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3]; }

// ---------------------------------------------------------------------------
// TrueType slots. The outline decoder allocates through its font record's userdata, which the
// library build points at an Allocator; a private copy of the record carries the caller's
// allocator, so the shared record stays read-only across threads.

i32 msdf_ttf_glyph_shape(void* font, u32 glyph, MsdfShape* out, Allocator* allocator) {
    stbtt_fontinfo info = *(const stbtt_fontinfo*)font;
    // Zero is returned for a glyph out of range, for one with no outline and for a failed decode
    // alike, and out is untouched in these cases.
    if (glyph >= (u32)info.numGlyphs) return 0;
    info.userdata = allocator;
    stbtt_vertex* v = nullptr;
    const int n = stbtt_GetGlyphShape(&info, (int)glyph, &v);
    if (n <= 0 || !v) return 0;
    // The command array, like the contours and edges built from it, comes from the caller's
    // allocator and is not released here. There are at most n commands, because a vertex yields
    // one or none.
    MsdfPathCommand* cmd = (MsdfPathCommand*)msdf_alloc(allocator, (u64)n * sizeof(MsdfPathCommand));
    u32 count = 0;
    for (int i = 0; i < n; ++i) {
        MsdfPathCommand* c = &cmd[count];
        // A slot can be reused after a skipped vertex, so it is cleared on each pass; control
        // coordinates a kind does not use then stay zero.
        memset(c, 0, sizeof(*c));
        c->x = v[i].x;
        c->y = v[i].y;
        switch (v[i].type) {
            case STBTT_vmove: c->kind = MSDF_PATH_MOVE; break;
            case STBTT_vline: c->kind = MSDF_PATH_LINE; break;
            case STBTT_vcurve:
                c->kind = MSDF_PATH_QUAD;
                c->c0x = v[i].cx, c->c0y = v[i].cy;
                break;
            case STBTT_vcubic:
                c->kind = MSDF_PATH_CUBIC;
                c->c0x = v[i].cx, c->c0y = v[i].cy, c->c1x = v[i].cx1, c->c1y = v[i].cy1;
                break;
            // This continues the for loop and skips the increment of count, so an unknown vertex
            // type leaves no gap in the commands.
            default: continue;
        }
        ++count;
    }
    return msdf_shape_from_path(out, cmd, count, allocator);
}

// A character map may name a glyph past the face's count; the decoder's readers of that glyph's
// advance or outline would read past their tables, so it counts as no glyph.
u32 msdf_ttf_glyph_index(void* font, u32 codepoint) {
    const stbtt_fontinfo* info = (const stbtt_fontinfo*)font;
    const int glyph = stbtt_FindGlyphIndex(info, (int)codepoint);
    return glyph > 0 && glyph < info->numGlyphs ? (u32)glyph : 0;
}

i32 msdf_ttf_glyph_advance(void* font, u32 glyph) {
    // The bounds check comes first because the metrics lookup indexes the font's tables by glyph.
    // The advance is in unscaled font units.
    if (glyph >= (u32)((const stbtt_fontinfo*)font)->numGlyphs) return 0;
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics((const stbtt_fontinfo*)font, (int)glyph, &advance, &lsb);
    return advance;
}

void msdf_ttf_font_source(FontSource* out, stbtt_fontinfo* font) {
    out->shape = msdf_ttf_glyph_shape;
    out->glyph_index = msdf_ttf_glyph_index;
    out->advance = msdf_ttf_glyph_advance;
    // Only the pointer is kept, so the font record must outlive the source. The three callbacks
    // cast it back to stbtt_fontinfo.
    out->user = font;
}

// ---------------------------------------------------------------------------
// Geometry

MsdfVec2 msdf_normalize(MsdfVec2 v) {
    const f64 l = msdf_length(v);
    // A zero vector stays zero instead of becoming NaN, so a degenerate tangent yields dot
    // products of 0 in the corner tests.
    if (l == 0) return msdf_v2(0, 0);
    return msdf_v2(v.x / l, v.y / l);
}

// With polarity set the result is v turned a quarter counterclockwise, otherwise clockwise, with y
// up: (3, 4) gives (-0.8, 0.6) or (0.8, -0.6). A zero vector yields zero if allow_zero is set,
// else a fixed unit vector.
MsdfVec2 msdf_orthonormal(MsdfVec2 v, b32 polarity, b32 allow_zero) {
    const f64 l = msdf_length(v);
    if (l != 0) return polarity ? msdf_v2(-v.y / l, v.x / l) : msdf_v2(v.y / l, -v.x / l);
    if (allow_zero) return msdf_v2(0, 0);
    return polarity ? msdf_v2(0, 1) : msdf_v2(0, -1);
}

MsdfVec2 msdf_edge_point(const MsdfEdge* e, f64 t) {
    const MsdfVec2* p = e->p;
    switch (e->kind) {
        case MSDF_EDGE_LINEAR: return msdf_mix(p[0], p[1], t);
        case MSDF_EDGE_QUADRATIC: return msdf_mix(msdf_mix(p[0], p[1], t), msdf_mix(p[1], p[2], t), t);
        case MSDF_EDGE_CUBIC: {
            // Repeated interpolation between control points; p12 is needed by both halves of the
            // cubic, so it is computed once.
            const MsdfVec2 p12 = msdf_mix(p[1], p[2], t);
            return msdf_mix(msdf_mix(msdf_mix(p[0], p[1], t), p12, t), msdf_mix(p12, msdf_mix(p[2], p[3], t), t), t);
        }
        default: return msdf_v2(0, 0);
    }
}

// The result is not normalised, and it lacks the constant factor of the true derivative: 2 for
// quadratics, 3 for cubics. Callers needing a unit tangent normalise it themselves.
MsdfVec2 msdf_edge_direction(const MsdfEdge* e, f64 t) {
    const MsdfVec2* p = e->p;
    switch (e->kind) {
        case MSDF_EDGE_LINEAR: return p[1] - p[0];
        case MSDF_EDGE_QUADRATIC: {
            const MsdfVec2 d = msdf_mix(p[1] - p[0], p[2] - p[1], t);
            // The derivative vanishes at an end whose control point coincides with it. The chord
            // then gives the direction in which the curve leaves or arrives.
            return (d.x == 0 && d.y == 0) ? p[2] - p[0] : d;
        }
        case MSDF_EDGE_CUBIC: {
            const MsdfVec2 d = msdf_mix(msdf_mix(p[1] - p[0], p[2] - p[1], t), msdf_mix(p[2] - p[1], p[3] - p[2], t), t);
            if (d.x == 0 && d.y == 0) {
                // When the control point next to an end sits on that end, the tangent there
                // follows the next control point along. Elsewhere on the curve a vanishing
                // derivative is returned as zero.
                if (t == 0) return p[2] - p[0];
                if (t == 1) return p[3] - p[1];
            }
            return d;
        }
        default: return msdf_v2(0, 0);
    }
}

void msdf_point_bounds(MsdfVec2 p, f64* l, f64* b, f64* r, f64* t) {
    // The box only ever widens, so the caller must start it inverted or with a box it wants to
    // extend.
    if (p.x < *l) *l = p.x;
    if (p.y < *b) *b = p.y;
    if (p.x > *r) *r = p.x;
    if (p.y > *t) *t = p.y;
}

void msdf_edge_bounds(const MsdfEdge* e, f64* l, f64* b, f64* r, f64* t) {
    const MsdfVec2* p = e->p;
    msdf_point_bounds(p[0], l, b, r, t);
    if (e->kind == MSDF_EDGE_LINEAR) {
        msdf_point_bounds(p[1], l, b, r, t);
    } else if (e->kind == MSDF_EDGE_QUADRATIC) {
        msdf_point_bounds(p[2], l, b, r, t);
        // Each axis turns where its derivative is zero, at t = (p1 - p0) / d. For x values 0, 10,
        // 0 that is 10 / 20 = 0.5, where x is 5, so the control point at 10 does not widen the
        // box. A zero d means the axis moves linearly and the ends already bound it.
        const MsdfVec2 d = (p[1] - p[0]) - (p[2] - p[1]);
        if (d.x != 0) {
            const f64 param = (p[1].x - p[0].x) / d.x;
            if (param > 0 && param < 1) msdf_point_bounds(msdf_edge_point(e, param), l, b, r, t);
        }
        if (d.y != 0) {
            const f64 param = (p[1].y - p[0].y) / d.y;
            if (param > 0 && param < 1) msdf_point_bounds(msdf_edge_point(e, param), l, b, r, t);
        }
    } else if (e->kind == MSDF_EDGE_CUBIC) {
        msdf_point_bounds(p[3], l, b, r, t);
        // a0, a1 and a2 are the coefficients of one third of the cubic's derivative, a0 + a1 t +
        // a2 t². Its roots strictly between 0 and 1 are the inner extremes of each axis.
        const MsdfVec2 a0 = p[1] - p[0];
        const MsdfVec2 a1 = 2.0 * (p[2] - p[1] - a0);
        const MsdfVec2 a2 = p[3] - 3.0 * p[2] + 3.0 * p[1] - p[0];
        f64 roots[2];
        // The solver returns -1 if this axis is constant; the loop then runs zero times, which is
        // right because the end points already cover it.
        i32 n = msdf_solve_quadratic(roots, a2.x, a1.x, a0.x);
        for (i32 i = 0; i < n; ++i)
            if (roots[i] > 0 && roots[i] < 1) msdf_point_bounds(msdf_edge_point(e, roots[i]), l, b, r, t);
        n = msdf_solve_quadratic(roots, a2.y, a1.y, a0.y);
        for (i32 i = 0; i < n; ++i)
            if (roots[i] > 0 && roots[i] < 1) msdf_point_bounds(msdf_edge_point(e, roots[i]), l, b, r, t);
    }
}

void msdf_shape_bounds(const MsdfShape* s, f64* l, f64* b, f64* r, f64* t) {
    for (u32 c = 0; c < s->contour_count; ++c)
        for (u32 i = 0; i < s->contours[c].count; ++i) msdf_edge_bounds(&s->contours[c].edges[i], l, b, r, t);
}

void msdf_contour_bound_miters(const MsdfContour* c, f64* l, f64* b, f64* r, f64* t, f64 border, f64 miter_limit,
                               i32 polarity) {
    if (c->count == 0) return;
    // The corner before the first edge belongs to the last edge, so prev starts from that edge's
    // closing tangent.
    MsdfVec2 prev = msdf_normalize(msdf_edge_direction(&c->edges[c->count - 1], 1));
    for (u32 i = 0; i < c->count; ++i) {
        const MsdfEdge* e = &c->edges[i];
        const MsdfVec2 d = -msdf_normalize(msdf_edge_direction(e, 0));
        // d points backwards along the outgoing edge, so prev + d points out of the corner.
        // Polarity selects corners turning one way by its sign; 0 accepts every corner.
        if (polarity * msdf_cross(prev, d) >= 0) {
            f64 length = miter_limit;
            // q is the squared cosine of half the turn, so 1 / sqrt(q) is the miter length in
            // units of border. A right-angle turn gives q = 0.5 and a length of about 1.414. A
            // full reversal gives q = 0 and keeps miter_limit.
            const f64 q = 0.5 * (1 - msdf_dot(prev, d));
            if (q > 0) {
                const f64 m = 1 / sqrt(q);
                length = m < miter_limit ? m : miter_limit;
            }
            msdf_point_bounds(msdf_edge_point(e, 0) + (border * length) * msdf_normalize(prev + d), l, b, r, t);
        }
        prev = msdf_normalize(msdf_edge_direction(e, 1));
    }
}

void msdf_shape_bound_miters(const MsdfShape* s, f64* l, f64* b, f64* r, f64* t, f64 border, f64 miter_limit,
                             i32 polarity) {
    for (u32 c = 0; c < s->contour_count; ++c)
        msdf_contour_bound_miters(&s->contours[c], l, b, r, t, border, miter_limit, polarity);
}

void msdf_shape_get_bounds(const MsdfShape* s, f64 border, f64 miter_limit, i32 polarity, f64* l, f64* b, f64* r,
                           f64* t) {
    *l = *b = 1e240;
    *r = *t = -1e240;
    // The box enters inverted, at plus and minus 1e240. A shape without edges leaves it so, with l
    // greater than r, and callers can recognise an empty result by that.
    msdf_shape_bounds(s, l, b, r, t);
    if (border > 0) {
        *l -= border, *b -= border, *r += border, *t += border;
        // Miters are added after the border because they are measured from the corner and already
        // contain it; in the other order the border would be counted twice.
        if (miter_limit > 0) msdf_shape_bound_miters(s, l, b, r, t, border, miter_limit, polarity);
    }
}

f64 msdf_edge_length_estimate(const MsdfEdge* e) {
    // The sum of four chords between evenly spaced parameters. It is exact for a line up to
    // rounding and falls short on a curve.
    f64 sum = 0;
    MsdfVec2 prev = msdf_edge_point(e, 0);
    for (i32 i = 1; i <= 4; ++i) {
        const MsdfVec2 p = msdf_edge_point(e, i * 0.25);
        sum += msdf_length(p - prev);
        prev = p;
    }
    return sum;
}

void msdf_edge_split_in_thirds(const MsdfEdge* e, MsdfEdge out[3]) {
    const MsdfVec2* p = e->p;
    const MsdfVec2 z = {0, 0};
    // The pieces share a and c as computed once here, so neighbouring ends compare equal exactly,
    // which msdf_convergent_curve_ordering requires.
    const MsdfVec2 a = msdf_edge_point(e, 1.0 / 3), c = msdf_edge_point(e, 2.0 / 3);
    i32 kind = e->kind;
    if (kind == MSDF_EDGE_LINEAR) {
        out[0] = msdf_edge_make(kind, p[0], a, z, z);
        out[1] = msdf_edge_make(kind, a, c, z, z);
        out[2] = msdf_edge_make(kind, c, p[1], z, z);
    } else if (kind == MSDF_EDGE_QUADRATIC) {
        out[0] = msdf_edge_make(kind, p[0], msdf_mix(p[0], p[1], 1.0 / 3), a, z);
        // The middle control point is the curve's blossom at 1/3 and 2/3. For coordinates 0, 9, 0
        // the cuts are at 4 and 4 and this point is 5, so the piece peaks at 4.5 just as the whole
        // curve does.
        out[1] = msdf_edge_make(kind, a, (2.0 / 9) * p[0] + (5.0 / 9) * p[1] + (2.0 / 9) * p[2], c, z);
        out[2] = msdf_edge_make(kind, c, msdf_mix(p[1], p[2], 2.0 / 3), p[2], z);
    } else {
        // If the control point equals the end, it is passed on unchanged. A rounded mix could
        // separate the two by a hair and defeat the exact zero test in msdf_edge_direction.
        out[0] = msdf_edge_make(kind, p[0], p[0] == p[1] ? p[0] : msdf_mix(p[0], p[1], 1.0 / 3),
                                (4.0 / 9) * p[0] + (4.0 / 9) * p[1] + (1.0 / 9) * p[2], a);
        out[1] = msdf_edge_make(kind, a, (4.0 / 27) * p[0] + (12.0 / 27) * p[1] + (9.0 / 27) * p[2] + (2.0 / 27) * p[3],
                                (2.0 / 27) * p[0] + (9.0 / 27) * p[1] + (12.0 / 27) * p[2] + (4.0 / 27) * p[3], c);
        out[2] = msdf_edge_make(kind, c, (1.0 / 9) * p[1] + (4.0 / 9) * p[2] + (4.0 / 9) * p[3],
                                p[2] == p[3] ? p[3] : msdf_mix(p[2], p[3], 2.0 / 3), p[3]);
    }
    // msdf_edge_make set white, so the source edge's colour is restored on all three pieces.
    for (i32 i = 0; i < 3; ++i) out[i].color = e->color;
}

void msdf_edge_reverse(MsdfEdge* e) {
    MsdfVec2 t;
    if (e->kind == MSDF_EDGE_LINEAR) {
        t = e->p[0], e->p[0] = e->p[1], e->p[1] = t;
    } else if (e->kind == MSDF_EDGE_QUADRATIC) {
        t = e->p[0], e->p[0] = e->p[2], e->p[2] = t;
    } else if (e->kind == MSDF_EDGE_CUBIC) {
        t = e->p[0], e->p[0] = e->p[3], e->p[3] = t;
        t = e->p[1], e->p[1] = e->p[2], e->p[2] = t;
    }
}

void msdf_contour_reverse(MsdfContour* c) {
    // j is one past the right-hand element, which keeps the unsigned indices from wrapping when
    // the contour is empty.
    for (u32 i = 0, j = c->count; i + 1 < j; ++i, --j) {
        const MsdfEdge t = c->edges[i];
        c->edges[i] = c->edges[j - 1];
        c->edges[j - 1] = t;
    }
    // Swapping the order alone would break the chain; each edge must also run backwards so that
    // its end again meets the next start.
    for (u32 i = 0; i < c->count; ++i) msdf_edge_reverse(&c->edges[i]);
}

// Summed round a closed polygon this gives twice its area, positive for clockwise with y up. A
// clockwise unit square sums to 2.
static f64 msdf_shoelace(MsdfVec2 a, MsdfVec2 b) { return (b.x - a.x) * (a.y + b.y); }

i32 msdf_contour_winding(const MsdfContour* c) {
    if (c->count == 0) return 0;
    f64 total = 0;
    // One or two edge starts enclose no area, so these cases add sample points along the curves.
    // From three edges on, the polygon of edge starts is used and the bulge of the curves is
    // ignored.
    if (c->count == 1) {
        const MsdfVec2 a = msdf_edge_point(&c->edges[0], 0), b = msdf_edge_point(&c->edges[0], 1.0 / 3),
                       d = msdf_edge_point(&c->edges[0], 2.0 / 3);
        total = msdf_shoelace(a, b) + msdf_shoelace(b, d) + msdf_shoelace(d, a);
    } else if (c->count == 2) {
        const MsdfVec2 a = msdf_edge_point(&c->edges[0], 0), b = msdf_edge_point(&c->edges[0], 0.5),
                       d = msdf_edge_point(&c->edges[1], 0), e = msdf_edge_point(&c->edges[1], 0.5);
        total = msdf_shoelace(a, b) + msdf_shoelace(b, d) + msdf_shoelace(d, e) + msdf_shoelace(e, a);
    } else {
        MsdfVec2 prev = msdf_edge_point(&c->edges[c->count - 1], 0);
        for (u32 i = 0; i < c->count; ++i) {
            const MsdfVec2 cur = msdf_edge_point(&c->edges[i], 0);
            total += msdf_shoelace(prev, cur);
            prev = cur;
        }
    }
    return msdf_sign(total);
}

static void msdf_edge_to_cubic(MsdfEdge* e) {
    // Copies are taken first because the raised control points overwrite the old ones. The curve's
    // shape does not change: coordinates 0, 3, 6 become 0, 2, 4, 6.
    const MsdfVec2 p0 = e->p[0], p1 = e->p[1], p2 = e->p[2];
    e->kind = MSDF_EDGE_CUBIC;
    e->p[0] = p0;
    e->p[1] = msdf_mix(p0, p1, 2.0 / 3);
    e->p[2] = msdf_mix(p1, p2, 1.0 / 3);
    e->p[3] = p2;
}

void msdf_edge_deconverge(MsdfEdge* e, i32 end, MsdfVec2 vector) {
    // A quadratic has one control point serving both ends, so it is raised to a cubic first;
    // moving one handle then leaves the tangent at the other end alone. Lines have no handle and
    // stay as they are.
    if (e->kind == MSDF_EDGE_QUADRATIC) msdf_edge_to_cubic(e);
    if (e->kind != MSDF_EDGE_CUBIC) return;
    // The shift scales with the handle's length, so the handle turns by the same angle whatever
    // its size, and one of zero length does not move.
    if (end == 0) e->p[1] = e->p[1] + msdf_length(e->p[1] - e->p[0]) * vector;
    else e->p[2] = e->p[2] + msdf_length(e->p[2] - e->p[3]) * vector;
}

// Control points of an edge with its order after simplification.
static i32 msdf_simplified(const MsdfEdge* e, MsdfVec2 out[4]) {
    i32 order = e->kind;
    for (i32 i = 0; i <= order; ++i) out[i] = e->p[i];
    // A cubic whose control points both sit on its ends traces a straight segment, and is treated
    // as a line so that its tangent at the corner is not zero.
    if (order == 3 && (out[1] == out[0] || out[1] == out[3]) && (out[2] == out[0] || out[2] == out[3])) {
        out[1] = out[3];
        order = 1;
    }
    if (order == 2 && (out[1] == out[0] || out[1] == out[2])) {
        out[1] = out[2];
        order = 1;
    }
    // Order 0 means the edge has collapsed to a point and gives no direction to compare.
    if (order == 1 && out[0] == out[1]) order = 0;
    return order;
}

i32 msdf_convergent_curve_ordering(const MsdfEdge* a, const MsdfEdge* b) {
    if (a->kind < 1 || a->kind > 3 || b->kind < 1 || b->kind > 3) return 0;
    // The comparison only makes sense at a shared corner, so a must end exactly where b begins.
    // Otherwise 0 is returned, meaning no order.
    if (a->p[a->kind] != b->p[0]) return 0;
    MsdfVec2 ap[4], bp[4];
    const i32 na = msdf_simplified(a, ap), nb = msdf_simplified(b, bp);
    if (na == 0 || nb == 0) return 0;
    // C[0] is the corner; C[+k] = b's k-th point, C[-k] = a's point k steps back from its end.
    MsdfVec2 C_pos[4], C_neg[4];
    C_pos[0] = C_neg[0] = bp[0];
    for (i32 k = 1; k <= nb; ++k) C_pos[k] = bp[k];
    for (i32 k = 1; k <= na; ++k) C_neg[k] = ap[na - k];
    const MsdfVec2 z = {0, 0};
    // Both curves are read outwards from the corner. Differences of their points become the
    // coefficients of t, t² and t³, named a1, a2, a3 and b1, b2, b3.
    MsdfVec2 a1 = C_neg[1] - C_neg[0], b1 = C_pos[1] - C_pos[0];
    MsdfVec2 a2 = z, b2 = z, a3 = z, b3 = z;
    if (na >= 2) a2 = C_neg[2] - C_neg[1] - a1;
    if (nb >= 2) b2 = C_pos[2] - C_pos[1] - b1;
    if (na == 3) {
        a3 = C_neg[3] - C_neg[2] - (C_neg[2] - C_neg[1]) - a2;
        // The factor 3 is applied only after a3 has been formed, because a3 needs the unscaled
        // second difference. a1 is scaled later still, since a2 was built from its raw value.
        a2 = 3.0 * a2;
    }
    if (nb == 3) {
        b3 = C_pos[3] - C_pos[2] - (C_pos[2] - C_pos[1]) - b2;
        b2 = 3.0 * b2;
    }
    a1 = (f64)na * a1;
    b1 = (f64)nb * b1;
    const b32 a1nz = a1.x != 0 || a1.y != 0, b1nz = b1.x != 0 || b1.y != 0;
    if (a1nz && b1nz) {
        const f64 as = msdf_length(a1), bs = msdf_length(b1);
        // Terms are tested from lowest to highest order, as the lowest one that does not cancel
        // decides which curve lies on which side close to the corner. The tangent lengths as and
        // bs even out the different speeds of the two curves.
        f64 d = as * msdf_cross(a1, b2) + bs * msdf_cross(a2, b1);
        if (d != 0) return msdf_sign(d);
        d = as * as * msdf_cross(a1, b3) + as * bs * msdf_cross(a2, b2) + bs * bs * msdf_cross(a3, b1);
        if (d != 0) return msdf_sign(d);
        d = as * msdf_cross(a2, b3) + bs * msdf_cross(a3, b2);
        if (d != 0) return msdf_sign(d);
        return msdf_sign(msdf_cross(a3, b3));
    }
    i32 sign = 1;
    // With just one tangent non-zero, the curves are swapped if needed so that b1 holds it and a
    // single set of tests serves both cases. Swapping the operands flips every cross product,
    // which sign undoes.
    if (a1nz) {
        b1 = a1;
        MsdfVec2 t = a2;
        a2 = b2, b2 = t;
        t = a3, a3 = b3, b3 = t;
        sign = -1;
    }
    if (a1nz || b1nz) {
        f64 d = msdf_cross(a3, b1);
        if (d != 0) return sign * msdf_sign(d);
        d = msdf_cross(a2, b2);
        if (d != 0) return sign * msdf_sign(d);
        d = msdf_cross(a3, b2);
        if (d != 0) return sign * msdf_sign(d);
        d = msdf_cross(a2, b3);
        if (d != 0) return sign * msdf_sign(d);
        return sign * msdf_sign(msdf_cross(a3, b3));
    }
    // Neither curve has a first-order term here, so the second-order terms set the pace, weighted
    // by the square roots of their lengths.
    const f64 d = sqrt(msdf_length(a2)) * msdf_cross(a2, b3) + sqrt(msdf_length(b2)) * msdf_cross(a3, b2);
    if (d != 0) return msdf_sign(d);
    return msdf_sign(msdf_cross(a3, b3));
}

void msdf_shape_normalize(MsdfShape* s, Allocator* allocator) {
    for (u32 ci = 0; ci < s->contour_count; ++ci) {
        MsdfContour* c = &s->contours[ci];
        if (c->count == 1) {
            MsdfEdge parts[3];
            // The parts go to a local array because slot 0 is both source and destination. A path
            // with a single curve was given two slots at most, hence the new array of three; the
            // old one stays with its allocator.
            msdf_edge_split_in_thirds(&c->edges[0], parts);
            if (c->cap < 3) {
                c->edges = (MsdfEdge*)msdf_alloc(allocator, 3 * sizeof(MsdfEdge));
                c->cap = 3;
            }
            c->edges[0] = parts[0], c->edges[1] = parts[1], c->edges[2] = parts[2];
            c->count = 3;
        } else if (c->count >= 2) {
            // This branch adds no edges, so prev and e remain valid while the loop runs.
            MsdfEdge* prev = &c->edges[c->count - 1];
            for (u32 i = 0; i < c->count; ++i) {
                MsdfEdge* e = &c->edges[i];
                const MsdfVec2 u = msdf_normalize(msdf_edge_direction(prev, 1));
                const MsdfVec2 v = msdf_normalize(msdf_edge_direction(e, 0));
                // Unit tangents with a dot product this close to -1 form a spike that turns back
                // within about 0.08 degrees of a full reversal. A zero tangent gives 0 and is
                // passed over.
                if (msdf_dot(u, v) < -0.999999) {
                    MsdfVec2 axis = -0.0015713495811804866 * msdf_normalize(v - u);
                    // The ordering tells which curve lies on which side. Without this flip the
                    // handles could be pushed across each other instead of apart.
                    if (msdf_convergent_curve_ordering(prev, e) < 0) axis = -axis;
                    // The two handles move perpendicular to the spike in opposite directions. This
                    // may turn quadratics into cubics, so kinds and frames taken before
                    // normalisation no longer hold.
                    msdf_edge_deconverge(prev, 1, msdf_v2(-axis.y, axis.x));
                    msdf_edge_deconverge(e, 0, msdf_v2(axis.y, -axis.x));
                }
                prev = e;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Root solvers

i32 msdf_solve_quadratic(f64 x[2], f64 a, f64 b, f64 c) {
    // When b dwarfs a, the second root lies extremely far out and the equation is solved as
    // linear. The return value is the number of roots, or -1 when every x is a solution; loops
    // counting up to it treat -1 as none.
    if (a == 0 || fabs(b) > 1e12 * fabs(a)) {
        if (b == 0) return c == 0 ? -1 : 0;
        x[0] = -c / b;
        return 1;
    }
    f64 d = b * b - 4 * a * c;
    if (d > 0) {
        d = sqrt(d);
        x[0] = (-b + d) / (2 * a);
        x[1] = (-b - d) / (2 * a);
        return 2;
    }
    if (d == 0) {
        x[0] = -b / (2 * a);
        return 1;
    }
    return 0;
}

i32 msdf_solve_cubic_normed(f64 x[3], f64 a, f64 b, f64 c) {
    const f64 a2 = a * a;
    const f64 q = (a2 - 3 * b) / 9;
    // Solves x³ + ax² + bx + c through the shift x - a/3. For x³ - 6x² + 11x - 6, q is 1/3 and r
    // is 0, so the three-root branch returns 1, 3 and 2; the roots are not sorted.
    const f64 r = (a * (2 * a2 - 9 * b) + 27 * c) / 54;
    const f64 r2 = r * r, q3 = q * q * q;
    const f64 ad = a / 3;
    if (r2 < q3) {
        f64 t = r / sqrt(q3);
        // Rounding can carry the ratio slightly past 1 in magnitude, where acos would return NaN.
        if (t < -1) t = -1;
        if (t > 1) t = 1;
        t = acos(t);
        const f64 m = -2 * sqrt(q);
        x[0] = m * cos(t / 3) - ad;
        x[1] = m * cos((t + 2 * M_PI) / 3) - ad;
        x[2] = m * cos((t - 2 * M_PI) / 3) - ad;
        return 3;
    }
    // Giving u the sign opposite to r lets the two magnitudes add instead of cancel. u is 0 for a
    // triple root, so the division below is guarded.
    const f64 u = (r < 0 ? 1 : -1) * pow(fabs(r) + sqrt(r2 - q3), 1 / 3.0);
    const f64 v = u == 0 ? 0 : q / u;
    x[0] = (u + v) - ad;
    // Equal u and v mean a repeated root, reported once next to the other one: x³ - 3x + 2 gives u
    // = v = -1 and the roots -2 and 1. The tolerance catches pairs that rounding has split.
    if (u == v || fabs(u - v) < 1e-12 * fabs(u + v)) {
        x[1] = -0.5 * (u + v) - ad;
        return 2;
    }
    return 1;
}

i32 msdf_solve_cubic(f64 x[3], f64 a, f64 b, f64 c, f64 d) {
    if (a != 0) {
        const f64 bn = b / a;
        // Past this ratio the cubic term is too weak for a stable division by a, so it is dropped
        // and the quadratic solver takes over.
        if (fabs(bn) < 1e6) return msdf_solve_cubic_normed(x, bn, c / a, d / a);
    }
    return msdf_solve_quadratic(x, b, c, d);
}

// ---------------------------------------------------------------------------
// Signed distances

static MsdfSignedDistance msdf_sd(f64 d, f64 dot) { return MsdfSignedDistance{d, dot}; }

static MsdfSignedDistance msdf_cubic_distance(const MsdfEdge* e, MsdfVec2 q, f64* param) {
    const MsdfVec2 p0 = e->p[0], p1 = e->p[1], p2 = e->p[2], p3 = e->p[3];
    const MsdfVec2 qa = p0 - q, ab = p1 - p0, br = p2 - p1 - ab, as = (p3 - p2) - (p2 - p1) - br;
    MsdfVec2 dir = msdf_edge_direction(e, 0);
    // The start point is the first candidate. Its parameter is the projection on the start
    // tangent, negative when the query lies behind the start; the end's counterpart exceeds 1 when
    // the query lies beyond it.
    f64 min = msdf_nonzero_sign(msdf_cross(dir, qa)) * msdf_length(qa);
    *param = -msdf_dot(qa, dir) / msdf_dot(dir, dir);
    {
        dir = msdf_edge_direction(e, 1);
        const f64 dist = msdf_length(p3 - q);
        if (dist < fabs(min)) {
            min = msdf_nonzero_sign(msdf_cross(dir, p3 - q)) * dist;
            *param = msdf_dot(dir - (p3 - q), dir) / msdf_dot(dir, dir);
        }
    }
    // The nearest point on a cubic has no simple closed form, so Newton's method looks for where
    // the offset qe is perpendicular to the tangent d1, from five evenly spaced starts, because
    // there can be several local minima.
    for (i32 s = 0; s <= 4; ++s) {
        f64 t = s / 4.0;
        MsdfVec2 qe = qa + (3 * t) * ab + (3 * t * t) * br + (t * t * t) * as;
        MsdfVec2 d1 = 3.0 * ab + (6 * t) * br + (3 * t * t) * as;
        MsdfVec2 d2 = 6.0 * br + (6 * t) * as;
        f64 u = t - msdf_dot(qe, d1) / (msdf_dot(d1, d1) + msdf_dot(qe, d2));
        if (u > 0 && u < 1) {
            i32 steps = 4;
            do {
                t = u;
                qe = qa + (3 * t) * ab + (3 * t * t) * br + (t * t * t) * as;
                d1 = 3.0 * ab + (6 * t) * br + (3 * t * t) * as;
                // The budget allows at most four refined positions. Stopping here or when u leaves
                // the open range keeps t, qe and d1 all describing the same point for the test
                // below.
                if (--steps == 0) break;
                d2 = 6.0 * br + (6 * t) * as;
                u = t - msdf_dot(qe, d1) / (msdf_dot(d1, d1) + msdf_dot(qe, d2));
            } while (u > 0 && u < 1);
        }
        const f64 dist = msdf_length(qe);
        // Strictly less, so the start at t = 0 cannot replace the equal start-point distance and
        // wipe out a negative parameter.
        if (dist < fabs(min)) {
            min = msdf_nonzero_sign(msdf_cross(d1, qe)) * dist;
            *param = t;
        }
    }
    // A dot of 0 marks a parameter within the edge. Past an end it is the cosine between tangent
    // and query direction, which separates two edges that share a corner and are equally far away.
    if (*param >= 0 && *param <= 1) return msdf_sd(min, 0);
    if (*param < 0.5) return msdf_sd(min, fabs(msdf_dot(msdf_normalize(msdf_edge_direction(e, 0)), msdf_normalize(qa))));
    return msdf_sd(min, fabs(msdf_dot(msdf_normalize(msdf_edge_direction(e, 1)), msdf_normalize(p3 - q))));
}

void msdf_edge_frame_distance_terms(MsdfEdgeFrame* f, const MsdfEdge* e) {
    const MsdfVec2 p0 = e->p[0], p1 = e->p[1], p2 = e->p[2];
    f->ab = p1 - p0;
    f->br = p2 - p1 - f->ab;
    f->dir0 = msdf_edge_direction(e, 0);
    f->dir1 = msdf_edge_direction(e, 1);
    f->dir0_sq = msdf_dot(f->dir0, f->dir0);
    f->dir1_sq = msdf_dot(f->dir1, f->dir1);
    f->normal = msdf_orthonormal(f->ab, 0, 0);
    // The nearest point on a quadratic satisfies ca t³ + cb t² + (cc + qa·br) t + qa·ab = 0. Only
    // the last two coefficients depend on the query, so the rest is computed once per edge. a_dir
    // and b_dir are not set here; the caller supplies them.
    f->ca = msdf_dot(f->br, f->br);
    f->cb = 3 * msdf_dot(f->ab, f->br);
    f->cc = 2 * msdf_dot(f->ab, f->ab);
    f->cb_ca = f->ca != 0 ? f->cb / f->ca : 0;
    // The same ratio limit as in msdf_solve_cubic, decided in advance so that a query can go
    // straight to the right solver.
    f->normed = f->ca != 0 && fabs(f->cb_ca) < 1e6;
}

// The distance to a line segment; ab's squared length, normal and direction come from the frame.
static MsdfSignedDistance msdf_linear_distance_framed(const MsdfEdge* e, const MsdfEdgeFrame* f, MsdfVec2 q,
                                                     f64* param) {
    const MsdfVec2 p0 = e->p[0], p1 = e->p[1];
    const MsdfVec2 aq = q - p0, ab = f->ab;
    *param = msdf_dot(aq, ab) / f->dir0_sq;
    const MsdfVec2 eq = (*param > 0.5 ? p1 : p0) - q;
    const f64 end_distance = msdf_length(eq);
    if (*param > 0 && *param < 1) {
        const f64 ortho = msdf_dot(f->normal, aq);
        // For a line from (0, 0) to (10, 0) and the query (3, -4), the parameter is 0.3, the end
        // distance 5 and the perpendicular distance 4, which wins. The sign is positive to the
        // right of the direction of travel, with y up.
        if (fabs(ortho) < end_distance) return msdf_sd(ortho, 0);
    }
    return msdf_sd(msdf_nonzero_sign(msdf_cross(aq, ab)) * end_distance, fabs(msdf_dot(f->a_dir, msdf_normalize(eq))));
}

// The distance to a quadratic edge: the nearest point solves a cubic whose leading terms, like the
// end tangents, come from the frame.
static MsdfSignedDistance msdf_quadratic_distance_framed(const MsdfEdge* e, const MsdfEdgeFrame* f, MsdfVec2 q,
                                                        f64* param) {
    const MsdfVec2 p0 = e->p[0], p1 = e->p[1], p2 = e->p[2];
    const MsdfVec2 qa = p0 - q, ab = f->ab, br = f->br;
    const f64 c = f->cc + msdf_dot(qa, br), d = msdf_dot(qa, ab);
    f64 t[3];
    const i32 n = f->normed ? msdf_solve_cubic_normed(t, f->cb_ca, c / f->ca, d / f->ca)
                            : msdf_solve_quadratic(t, f->cb, c, d);
    f64 min = msdf_nonzero_sign(msdf_cross(f->dir0, qa)) * msdf_length(qa);
    *param = -msdf_dot(qa, f->dir0) / f->dir0_sq;
    {
        const f64 dist = msdf_length(p2 - q);
        if (dist < fabs(min)) {
            min = msdf_nonzero_sign(msdf_cross(f->dir1, p2 - q)) * dist;
            *param = msdf_dot(q - p1, f->dir1) / f->dir1_sq;
        }
    }
    for (i32 i = 0; i < n; ++i) {
        if (t[i] > 0 && t[i] < 1) {
            const MsdfVec2 qe = qa + (2 * t[i]) * ab + (t[i] * t[i]) * br;
            const f64 dist = msdf_length(qe);
            // Unlike the cubic's test this accepts a tie, so an interior root as near as an end
            // point takes over the parameter and the dot becomes 0.
            if (dist <= fabs(min)) {
                // ab + t br is half the derivative, which is enough because only the sign of the
                // cross product is used.
                min = msdf_nonzero_sign(msdf_cross(ab + t[i] * br, qe)) * dist;
                *param = t[i];
            }
        }
    }
    if (*param >= 0 && *param <= 1) return msdf_sd(min, 0);
    if (*param < 0.5) return msdf_sd(min, fabs(msdf_dot(f->a_dir, msdf_normalize(qa))));
    return msdf_sd(min, fabs(msdf_dot(f->b_dir, msdf_normalize(p2 - q))));
}

MsdfSignedDistance msdf_edge_signed_distance_framed(const MsdfEdge* e, const MsdfEdgeFrame* f, MsdfVec2 origin,
                                                    f64* param) {
    switch (e->kind) {
        case MSDF_EDGE_LINEAR: return msdf_linear_distance_framed(e, f, origin, param);
        case MSDF_EDGE_QUADRATIC: return msdf_quadratic_distance_framed(e, f, origin, param);
        // Cubics do not read the frame; they work from the control points on each query.
        case MSDF_EDGE_CUBIC: return msdf_cubic_distance(e, origin, param);
        default: return msdf_sd(-1e240, 1);
    }
}

MsdfSignedDistance msdf_edge_signed_distance(const MsdfEdge* e, MsdfVec2 origin, f64* param) {
    switch (e->kind) {
        case MSDF_EDGE_LINEAR:
        case MSDF_EDGE_QUADRATIC: {
            // A distance measured once: the edge's own frame terms, without its neighbours.
            MsdfEdgeFrame f = {};
            f.a_dir = msdf_normalize(msdf_edge_direction(e, 0));
            f.b_dir = msdf_normalize(msdf_edge_direction(e, 1));
            msdf_edge_frame_distance_terms(&f, e);
            return msdf_edge_signed_distance_framed(e, &f, origin, param);
        }
        case MSDF_EDGE_CUBIC: return msdf_cubic_distance(e, origin, param);
        default: return msdf_sd(-1e240, 1);
    }
}

// The nearest edge alone supplies the sign; contours are not combined by winding. A shape without
// edges returns -1e240.
f64 msdf_shape_one_shot_distance(const MsdfShape* s, MsdfVec2 p) {
    MsdfSignedDistance best = msdf_sd(-1e240, 1);
    for (u32 c = 0; c < s->contour_count; ++c)
        for (u32 i = 0; i < s->contours[c].count; ++i) {
            f64 param = 0;
            const MsdfSignedDistance d = msdf_edge_signed_distance(&s->contours[c].edges[i], p, &param);
            if (msdf_signed_distance_less(d, best)) best = d;
        }
    return best.distance;
}

// Beyond an end, the edge is treated as continuing straight along its tangent there. A parameter
// from 0 to 1 leaves d as it is.
void msdf_edge_to_perpendicular_distance(const MsdfEdge* e, MsdfSignedDistance* d, MsdfVec2 origin, f64 param) {
    if (param < 0) {
        const MsdfVec2 dir = msdf_normalize(msdf_edge_direction(e, 0));
        const MsdfVec2 aq = origin - msdf_edge_point(e, 0);
        if (msdf_dot(aq, dir) < 0) {
            const f64 pd = msdf_cross(aq, dir);
            // The replacement never lengthens the distance. With the start at (0, 0), tangent (1,
            // 0) and query (-3, -4), a distance of 5 becomes 4.
            if (fabs(pd) <= fabs(d->distance)) {
                d->distance = pd;
                d->dot = 0;
            }
        }
    } else if (param > 1) {
        const MsdfVec2 dir = msdf_normalize(msdf_edge_direction(e, 1));
        const MsdfVec2 bq = origin - msdf_edge_point(e, 1);
        if (msdf_dot(bq, dir) > 0) {
            const f64 pd = msdf_cross(bq, dir);
            if (fabs(pd) <= fabs(d->distance)) {
                d->distance = pd;
                d->dot = 0;
            }
        }
    }
}
