// Contour cleaning, the self-intersection test, the miter offset and the 32-bit ear clipper.
#include "qv/src/engine/procgen/geometry/pg_contour.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

// A NaN or infinite difference carries through to the result, so callers decide how such a
// distance compares with their tolerance.
static f32 dist2d(vec2 a, vec2 b) {
    const f32 dx = a.x - b.x, dy = a.y - b.y;
    return sqrtf(dx * dx + dy * dy);
}

// Running extremes that keep a NaN once met, so that a contour with one has no tolerance.
static f32 nan_min(f32 acc, f32 v) { return (v < acc || v != v) ? v : acc; }
static f32 nan_max(f32 acc, f32 v) { return (v > acc || v != v) ? v : acc; }

// Two stages share out: the first drops points too near the last kept one, the second drops points
// too near the line through their neighbours. The write position never passes the read position.
// points[0] is read before the count is looked at, which is why at least one point is needed.
u32 pg_contour_clean(const vec2* points, u32 count, vec2* out) {
    vec2 lo = points[0], hi = points[0];
    for (u32 i = 1; i < count; ++i) {
        lo = v2(nan_min(lo.x, points[i].x), nan_min(lo.y, points[i].y));
        hi = v2(nan_max(hi.x, points[i].x), nan_max(hi.y, points[i].y));
    }
    // Scaling by the box diagonal makes the result independent of the contour's size: a 3 by 4 box
    // has diagonal 5 and tolerance 0.0005.
    const f32 tol = 1e-4f * dist2d(lo, hi);
    // Negated instead of written as tol <= 0, so that a NaN tolerance from a NaN point returns 0
    // too.
    if (!(tol > 0.f)) return 0;
    u32 n = 0;
    out[n++] = points[0];
    // Measuring from the last kept point, not the previous input point, lets a long run of tiny
    // steps still leave a point once it has moved tol away. The loop that follows trims the tail
    // that closes onto out[0].
    for (u32 i = 1; i < count; ++i)
        if (dist2d(points[i], out[n - 1]) >= tol) out[n++] = points[i];
    while (n > 3 && dist2d(out[n - 1], out[0]) < tol) --n;
    b32 removed = 1;
    // A removal gives its neighbours a new line to be measured against, including ones already
    // passed, so laps repeat until one removes nothing. This stage never goes below three points,
    // but an input with fewer distinct points can still return one or two.
    while (n > 3 && removed) {
        removed = 0;
        u32 k = 0;
        while (k < n && n > 3) {
            const vec2 prev = out[(k + n - 1) % n], next = out[(k + 1) % n], p = out[k];
            const f32 d = dist2d(next, prev);
            // With both neighbours on the same spot there is no line to measure from: the point is
            // the tip of a spike and goes.
            b32 drop = !(d > 0.f);
            if (!drop) {
                // Twice the triangle's area over its base is the distance of p from the line: prev
                // (0,0), next (4,0), p (2,1) gives 4 / 4 = 1. The line has no ends, so a collinear
                // point beyond next is dropped as well.
                const f32 off = fabsf((next.y - prev.y) * (p.x - prev.x) - (p.y - prev.y) * (next.x - prev.x)) / d;
                drop = off < tol;
            }
            if (drop) {
                // k stays where it is, because the following point has just moved into its place
                // and has a new predecessor to be tested against.
                for (u32 j = k; j + 1 < n; ++j) out[j] = out[j + 1];
                --n;
                removed = 1;
            } else {
                ++k;
            }
        }
    }
    return n;
}

// The area primitive of the clipper: negative for a left (convex) turn of a counter-clockwise ring.
static f32 area3(vec2 p, vec2 q, vec2 r) { return (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y); }
// sign(v) with NaN counted as -1.
static i32 sign_of(f32 v) { return v > 0.f ? 1 : (v == 0.f ? 0 : -1); }
static vec2 pt(const PgEarcutNode* n) { return v2(n->x, n->y); }
// The corner (0,0), (1,0), (1,1) turns left and gives -1. Straight corners give 0 and reflex ones
// a positive value; the ear, filter and diagonal tests below all read the sign this way.
static f32 node_area(const PgEarcutNode* p, const PgEarcutNode* q, const PgEarcutNode* r) {
    return area3(pt(p), pt(q), pt(r));
}
// The tolerance is absolute. Neighbouring floats of magnitude 2 and above lie further apart than
// this, so there only identical coordinates compare equal.
static b32 node_equals(const PgEarcutNode* a, const PgEarcutNode* b) {
    return fabsf(a->x - b->x) <= 1.1920929e-7f && fabsf(a->y - b->y) <= 1.1920929e-7f;
}

// The ends of each segment must have different signs about the other's line. Zero is a sign of its
// own, so an end lying on the other segment counts as a crossing (0 against 1), while four
// collinear points give equal zeros and do not. For (0,0)-(2,2) and (0,2)-(2,0) the first pair is
// -4 and 4.
b32 pg_geo_earcut_intersects(vec2 p1, vec2 q1, vec2 p2, vec2 q2) {
    return sign_of(area3(p1, q1, p2)) != sign_of(area3(p1, q1, q2)) &&
           sign_of(area3(p2, q2, p1)) != sign_of(area3(p2, q2, q1));
}

// Whether the box of segment c-d is apart from the box [lx, hx] x [ly, hy]. Segments whose
// boxes are apart cannot cross, so the orientation tests are skipped for them.
static inline b32 boxes_apart(vec2 c, vec2 d, f32 lx, f32 hx, f32 ly, f32 hy) {
    // The comparisons are strict: boxes that merely touch are not apart, so segments meeting at a
    // point still reach the orientation tests.
    return (c.x < lx && d.x < lx) || (c.x > hx && d.x > hx) || (c.y < ly && d.y < ly) || (c.y > hy && d.y > hy);
}

// Whether the open edges i and j (i + 2 <= j <= count - 2) cross; their boxes are compared first.
static b32 open_edges_cross(const vec2* points, u32 i, u32 j) {
    const vec2 a = points[i], b = points[i + 1];
    const f32 lx = pg_minf(a.x, b.x), hx = pg_maxf(a.x, b.x), ly = pg_minf(a.y, b.y), hy = pg_maxf(a.y, b.y);
    return !boxes_apart(points[j], points[j + 1], lx, hx, ly, hy) &&
           pg_geo_earcut_intersects(a, b, points[j], points[j + 1]);
}

// Every open pair in turn: the contour has a NaN, which no ordering by x can place.
static b32 open_edges_cross_any_pair(const vec2* points, u32 n) {
    // The last i is n - 4, whose only partner is the last open edge n - 2. With 5 points the pairs
    // are 0-2, 0-3 and 1-3.
    for (u32 i = 0; i + 4 <= n; ++i)
        for (u32 j = i + 2; j + 1 < n; ++j)
            if (open_edges_cross(points, i, j)) return 1;
    return 0;
}

// The open edges in order of their lowest x, each paired with those that start inside its x range:
// the pairs whose boxes can meet, which are all that open_edges_cross can find crossing.
static b32 open_edges_cross_swept(const vec2* points, u32 n) {
    const u32 m = n - 1;  // open edges 0 .. n - 2
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    f32* lo = (f32*)pg_scratch_array(&s, m, 4);
    u32* keys = (u32*)pg_scratch_array(&s, m, 4);
    u32* edges = (u32*)pg_scratch_array(&s, m, 4);
    u32* tmp_keys = (u32*)pg_scratch_array(&s, m, 4);
    u32* tmp_edges = (u32*)pg_scratch_array(&s, m, 4);
    for (u32 e = 0; e < m; ++e) {
        lo[e] = pg_minf(points[e].x, points[e + 1].x);
        u32 bits;
        memcpy(&bits, &lo[e], 4);
        // Negative floats have their bits inverted, the others only get the top bit set. -1.0
        // (BF800000) becomes 407FFFFF and 1.0 (3F800000) becomes BF800000, so unsigned order
        // matches float order.
        keys[e] = bits ^ ((bits & 0x80000000u) ? 0xFFFFFFFFu : 0x80000000u);  // orders as the floats do
        edges[e] = e;
    }
    const RadixSortDesc desc = {};
    // The edge numbers travel as payload, so order[p] is the edge with the p-th lowest x.
    const u32* order = radix_sort_u32(keys, edges, tmp_keys, tmp_edges, m, &desc).payload;
    b32 crossed = 0;
    for (u32 p = 0; p < m && !crossed; ++p) {
        const u32 e = order[p];
        const f32 hi = pg_maxf(points[e].x, points[e + 1].x);
        // Lowest x only grows along the order, so the first edge starting right of hi ends the
        // search for e. The comparison includes equality to keep edges that touch at exactly that
        // x.
        for (u32 q = p + 1; q < m && lo[order[q]] <= hi; ++q) {
            // The sort mixes up the edge numbers, so they are put back in ascending order before
            // the gap is measured. Edges with a gap of 1 share a point, which the crossing test
            // would report as a touch.
            const u32 f = order[q], i = e < f ? e : f, j = e < f ? f : e;
            if (j - i >= 2 && open_edges_cross(points, i, j)) {
                crossed = 1;
                break;
            }
        }
    }
    // A hit only breaks out of the loops, so the scratch memory is released on both outcomes.
    tctx_temp_end(&s.temp);
    return crossed;
}

// The open edges are tested among themselves first, then the closing edge on its own. With 5
// points the closing edge 4-0 is held against edges 1-2 and 2-3; 0-1 and 3-4 share an end with it.
b32 pg_contour_self_intersects(const vec2* points, u32 count) {
    const u32 n = count;
    // In a triangle each edge is adjacent to both others, so there is no pair to test.
    if (n < 4) return 0;
    b32 nan = 0;
    for (u32 i = 0; i < n; ++i) nan |= points[i].x != points[i].x || points[i].y != points[i].y;
    if (nan ? open_edges_cross_any_pair(points, n) : open_edges_cross_swept(points, n)) return 1;
    // The closing edge against every edge but its two neighbours.
    for (u32 i = 1; i + 2 < n; ++i)
        if (pg_geo_earcut_intersects(points[i], points[i + 1], points[n - 1], points[0])) return 1;
    return 0;
}

static vec2 unit_or_zero(vec2 a) {
    const f32 l = sqrtf(a.x * a.x + a.y * a.y);
    return l > 0.f ? v2(a.x / l, a.y / l) : v2(0, 0);
}

void pg_outline_miter_offset(const vec2* points, u32 count, f32 distance, vec2* out) {
    for (u32 i = 0; i < count; ++i) {
        const vec2 a = points[(i + count - 1) % count], p = points[i], b = points[(i + 1) % count];
        const vec2 e1 = unit_or_zero(v2(p.x - a.x, p.y - a.y)), e2 = unit_or_zero(v2(b.x - p.x, b.y - p.y));
        const vec2 s = v2(e1.x + e2.x, e1.y + e2.y);
        const f32 m = sqrtf(s.x * s.x + s.y * s.y);
        if (m >= 1e-6f) {
            // The floor of 0.2 is what limits the miter to five times the distance; it takes hold
            // at turns sharper than about 157 degrees.
            const f32 len = distance / pg_maxf((e2.x * s.x + e2.y * s.y) / m, 0.2f);
            out[i] = v2(p.x - s.y / m * len, p.y + s.x / m * len);
        } else {
            // The edges double back, so their sum has no usable direction and the outgoing edge's
            // normal is taken alone.
            out[i] = v2(p.x - e2.y * distance, p.y + e2.x * distance);
        }
    }
}

// Same arithmetic as area3, hence the same sign: (0,0), (1,0), (1,1) gives -1.
f32 pg_geo_orient2(vec2 a, vec2 b, vec2 c) { return (c.x - b.x) * (b.y - a.y) - (b.x - a.x) * (c.y - b.y); }

// The corners must be given counter-clockwise; with a clockwise triangle a point strictly inside
// fails the tests.
b32 pg_geo_earcut_point_in_triangle(vec2 a, vec2 b, vec2 c, vec2 p) {
    return (c.x - p.x) * (a.y - p.y) >= (a.x - p.x) * (c.y - p.y) &&
           (a.x - p.x) * (b.y - p.y) >= (b.x - p.x) * (a.y - p.y) &&
           (b.x - p.x) * (c.y - p.y) >= (c.x - p.x) * (b.y - p.y);
}

b32 pg_geo_earcut_locally_inside(const PgEarcutNode* a, const PgEarcutNode* b) {
    // At a convex corner b has to lie between both edges, so both conditions must hold. At a
    // reflex or straight corner the inside is the wider part, and being on the inner side of
    // either edge is enough.
    if (node_area(a->prev, a, a->next) < 0.f)
        return node_area(a, b, a->next) >= 0.f && node_area(a, a->prev, b) >= 0.f;
    return node_area(a, b, a->prev) < 0.f || node_area(a, a->next, b) < 0.f;
}

// Even-odd count of the ring edges that a ray from the midpoint toward +x crosses. The
// locally-inside tests look only at the corners at each end; this one takes the whole ring into
// account.
static b32 middle_inside(const PgEarcutNode* a, const PgEarcutNode* b) {
    const f32 mx = (a->x + b->x) * 0.5f, my = (a->y + b->y) * 0.5f;
    b32 inside = 0;
    const PgEarcutNode* p = a;
    do {
        const PgEarcutNode* q = p->next;
        // One end counts as above only when strictly higher than my, so a vertex at exactly that
        // height is not counted twice by its two edges.
        if ((p->y > my) != (q->y > my) && p->y != q->y && !(mx >= (q->x - p->x) * (my - p->y) / (q->y - p->y) + p->x))
            inside = !inside;
        p = q;
    } while (p != a);
    return inside;
}

// p keeps its own links. The filter, cure and fan loops depend on that, since they step on from a
// node they have just removed.
static void remove_node(PgEarcutNode* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
}

// A triangle is written whole or not at all, and clipping carries on either way, so the ring is
// still consumed when the output is full.
static void emit(PgEarcutOutput* out, u32 a, u32 b, u32 c) {
    if (out->count + 3 > out->capacity) return;
    out->indices[out->count++] = a;
    out->indices[out->count++] = b;
    out->indices[out->count++] = c;
}

PgEarcutNode* pg_geo_earcut_node(PgEarcutPool* pool, u32 index, vec2 point) {
    QV_ASSERT_MSG(pool->used < pool->capacity, PG_CONTOUR_MSG_POOL_EXHAUSTED);
    PgEarcutNode* n = &pool->nodes[pool->used++];
    n->i = index;
    n->x = point.x;
    n->y = point.y;
    n->prev = nullptr;
    n->next = nullptr;
    n->steiner = 0;
    return n;
}

// The first node becomes its own neighbour on both sides, so later inserts and walks need no
// special case for a short ring.
PgEarcutNode* pg_geo_earcut_insert(PgEarcutPool* pool, u32 index, vec2 point, PgEarcutNode* after) {
    PgEarcutNode* n = pg_geo_earcut_node(pool, index, point);
    if (!after) {
        n->prev = n;
        n->next = n;
    } else {
        n->next = after->next;
        n->prev = after;
        after->next->prev = n;
        after->next = n;
    }
    return n;
}

PgEarcutNode* pg_geo_earcut_ring(PgEarcutPool* pool, const vec2* points, u32 start, u32 count,
                                 b32 counter_clockwise) {
    if (count == 0) return nullptr;
    const f32 area = pg_outline_area(points + start, count);
    PgEarcutNode* last = nullptr;
    // The input order is kept when its orientation already matches, otherwise the points are
    // linked backwards. Nodes keep the index start + k in both cases. An area of zero counts as
    // clockwise.
    if ((area > 0.f) == (counter_clockwise != 0)) {
        for (u32 k = 0; k < count; ++k) last = pg_geo_earcut_insert(pool, start + k, points[start + k], last);
    } else {
        for (u32 k = count; k-- > 0;) last = pg_geo_earcut_insert(pool, start + k, points[start + k], last);
    }
    return last;
}

PgEarcutNode* pg_geo_earcut_filter(PgEarcutNode* start) {
    if (!start) return nullptr;
    PgEarcutNode* end = start;
    PgEarcutNode* p = start;
    for (;;) {
        const f32 a = node_area(p->prev, p, p->next);
        // The last comparison is true only for NaN, so nodes with unusable coordinates are removed
        // too.
        if (!p->steiner && (node_equals(p, p->next) || a == 0.f || a != a)) {
            remove_node(p);
            // Removing p changes the corner at its predecessor, so the walk steps back there and
            // moves the end mark with it; it stops only after a full lap without a removal. A
            // wholly collinear ring shrinks to one node, which the clipping loop leaves without a
            // triangle.
            p = end = p->prev;
            if (p == p->next) break;
            continue;
        }
        p = p->next;
        if (p == end) break;
    }
    return end;
}

static b32 is_ear(const PgEarcutNode* ear) {
    const PgEarcutNode *a = ear->prev, *b = ear, *c = ear->next;
    // Negated so that a NaN area is refused along with straight and reflex corners.
    if (!(node_area(a, b, c) < 0.f)) return 0;
    // Only reflex or straight nodes inside the (closed) triangle block an ear. A node outside the
    // triangle's box is not inside it, which settles most nodes without touching their neighbours.
    const f32 lx = pg_minf(a->x, pg_minf(b->x, c->x)), hx = pg_maxf(a->x, pg_maxf(b->x, c->x));
    const f32 ly = pg_minf(a->y, pg_minf(b->y, c->y)), hy = pg_maxf(a->y, pg_maxf(b->y, c->y));
    // Starting after c and stopping at a leaves out the triangle's own three corners.
    for (const PgEarcutNode* p = c->next; p != a; p = p->next) {
        if (p->x < lx || p->x > hx || p->y < ly || p->y > hy) continue;
        if (node_area(p->prev, p, p->next) >= 0.f && pg_geo_earcut_point_in_triangle(pt(a), pt(b), pt(c), pt(p)))
            return 0;
    }
    return 1;
}

PgEarcutNode* pg_geo_earcut_cure(PgEarcutNode* start, PgEarcutOutput* output) {
    PgEarcutNode* p = start;
    do {
        PgEarcutNode *a = p->prev, *b = p->next->next;
        if (!node_equals(a, b) && pg_geo_earcut_intersects(pt(a), pt(p), pt(p->next), pt(b)) &&
            pg_geo_earcut_locally_inside(a, b) && pg_geo_earcut_locally_inside(b, a)) {
            // Edges a-p and p.next-b cross, so triangle a, p, b replaces the crossing and both
            // inner nodes leave the ring.
            emit(output, a->i, p->i, b->i);
            remove_node(p);
            remove_node(p->next);
            // start may be one of the removed nodes, and a lap waiting for it would never end, so
            // the lap begins afresh at b.
            p = start = b;
        }
        p = p->next;
    } while (p != start);
    return p;
}

void pg_geo_earcut_fan(PgEarcutNode* p, PgEarcutOutput* output) {
    // A ring of k nodes gives k - 2 triangles; with two nodes or one, next equals prev and nothing
    // is written.
    while (p->next != p->prev) {
        emit(output, p->prev->i, p->i, p->next->i);
        remove_node(p);
        p = p->next;
    }
}

// Ears are cut until a whole lap finds none, then stronger steps follow: pass 0 filters, pass 1
// cures local crossings, pass 2 splits the ring or, failing that, closes it as a fan. stop marks
// where the fruitless lap began.
void pg_geo_earcut_linked(PgEarcutPool* pool, PgEarcutNode* ear, PgEarcutOutput* output, u32 pass) {
    if (!ear) return;
    PgEarcutNode* stop = ear;
    while (ear->prev != ear->next) {
        PgEarcutNode *prev = ear->prev, *next = ear->next;
        if (is_ear(ear)) {
            emit(output, prev->i, ear->i, next->i);
            remove_node(ear);
            // Going on beyond next spreads the cuts around the ring instead of cutting
            // neighbouring corners in a row.
            ear = stop = next->next;
            continue;
        }
        ear = next;
        if (ear != stop) continue;
        if (pass == 0) {
            ear = pg_geo_earcut_filter(ear);
            pass = 1;
        } else if (pass == 1) {
            PgEarcutNode* start = pg_geo_earcut_filter(ear);
            if (!start) return;
            ear = pg_geo_earcut_filter(pg_geo_earcut_cure(start, output));
            pass = 2;
        } else {
            // A successful split has already clipped both halves recursively, each from pass 0, so
            // nothing is left to do here.
            if (!pg_geo_earcut_split(pool, ear, output)) pg_geo_earcut_fan(ear, output);
            return;
        }
        if (!ear) return;
        stop = ear;
    }
}

// Whether segment a-b crosses a ring edge that touches neither of its ends.
static b32 crosses_ring(const PgEarcutNode* a, const PgEarcutNode* b) {
    const PgEarcutNode* r = a;
    do {
        const PgEarcutNode* s = r->next;
        // Ends are matched by point index, not by node, because a split leaves two nodes for the
        // same point.
        if (r->i != a->i && r->i != b->i && s->i != a->i && s->i != b->i &&
            pg_geo_earcut_intersects(pt(r), pt(s), pt(a), pt(b)))
            return 1;
        r = s;
    } while (r != a);
    return 0;
}

b32 pg_geo_earcut_split(PgEarcutPool* pool, PgEarcutNode* start, PgEarcutOutput* output) {
    PgEarcutNode* a = start;
    do {
        for (PgEarcutNode* b = a->next->next; b != a->prev; b = b->next) {
            // The index checks also catch copies of a and of its neighbours, which the loop bounds
            // do not exclude.
            if (b->i == a->i || b->i == a->next->i || b->i == a->prev->i) continue;
            if (crosses_ring(a, b)) continue;
            if (pg_geo_earcut_locally_inside(a, b) && pg_geo_earcut_locally_inside(b, a) && middle_inside(a, b)) {
                PgEarcutNode* c = pg_geo_earcut_split_polygon(pool, a, b);
                // The filter may remove a or c itself, so clipping has to start from the node it
                // returns.
                a = pg_geo_earcut_filter(a);
                c = pg_geo_earcut_filter(c);
                pg_geo_earcut_linked(pool, a, output, 0);
                pg_geo_earcut_linked(pool, c, output, 0);
                return 1;
            }
        }
        a = a->next;
    } while (a != start);
    return 0;
}

// Cutting the ring 0..5 at a = 1, b = 4 leaves 1, 4, 5, 0 around the original nodes and 1, 2, 3, 4
// around the copies. When a and b are on different rings the same relinking joins them into one.
// Each call takes two nodes from the pool.
PgEarcutNode* pg_geo_earcut_split_polygon(PgEarcutPool* pool, PgEarcutNode* a, PgEarcutNode* b) {
    PgEarcutNode* a2 = pg_geo_earcut_node(pool, a->i, pt(a));
    PgEarcutNode* b2 = pg_geo_earcut_node(pool, b->i, pt(b));
    // Both outer neighbours must be read before the links of a and b are overwritten.
    PgEarcutNode* an = a->next;
    PgEarcutNode* bp = b->prev;
    a->next = b;
    b->prev = a;
    a2->next = an;
    an->prev = a2;
    b2->next = a2;
    a2->prev = b2;
    bp->next = b2;
    b2->prev = bp;
    return b2;
}

PgEarcutNode* pg_geo_earcut_leftmost(PgEarcutNode* ring) {
    PgEarcutNode* p = ring;
    PgEarcutNode* left = ring;
    do {
        if (p->x < left->x || (p->x == left->x && p->y < left->y)) left = p;
        p = p->next;
    } while (p != ring);
    return left;
}

// A ray from the hole node toward -x finds the nearest outer edge, and the edge's end with the
// smaller x becomes the first candidate. The second loop looks for nodes that would stand between
// that candidate and the hole.
PgEarcutNode* pg_geo_earcut_find_bridge(PgEarcutNode* hole, PgEarcutNode* outer) {
    const f32 hx = hole->x, hy = hole->y;
    f32 qx = -1e30f;
    PgEarcutNode* m = nullptr;
    PgEarcutNode* p = outer;
    do {
        PgEarcutNode* q = p->next;
        // Only edges running downward are considered, which on a counter-clockwise ring have the
        // inside on their right. Horizontal ones are left out as they would divide by zero.
        if (hy <= p->y && hy >= q->y && q->y != p->y) {
            // For a hole at (5,5) and the edge (2,8) to (1,0) this gives x = 1.625, and (1,0)
            // becomes the candidate.
            const f32 x = (q->x - p->x) * (hy - p->y) / (q->y - p->y) + p->x;
            if (x <= hx && x > qx) {
                qx = x;
                m = p->x < q->x ? p : q;
                if (x == hx) return m;
            }
        }
        p = q;
    } while (p != outer);
    // No edge lies to the left of the hole node, so there is nothing to join it to.
    if (!m) return nullptr;
    PgEarcutNode* const stop = m;
    const f32 mx = m->x, my = m->y;
    f32 tan_min = 1e30f;
    PgEarcutNode* c = m;
    p = m;
    do {
        // Both triangle orders are counter-clockwise, as the point test needs: which one applies
        // depends on whether the candidate is above or below the ray. hx != p->x keeps the slope
        // below from dividing by zero.
        if (hx >= p->x && p->x >= mx && hx != p->x &&
            pg_geo_earcut_point_in_triangle(v2(hy < my ? hx : qx, hy), v2(mx, my), v2(hy < my ? qx : hx, hy), pt(p)) &&
            pg_geo_earcut_locally_inside(p, hole)) {
            const f32 tan = fabsf(hy - p->y) / (hx - p->x);
            // The node with the smallest slope to the ray is seen first from the hole; of equal
            // slopes, the one nearer to it wins.
            if (tan < tan_min || (tan == tan_min && p->x > c->x)) {
                c = p;
                tan_min = tan;
            }
        }
        p = p->next;
    } while (p != stop);
    return c;
}

// Builds a counter-clockwise ring, filters it and clips it. A unit square with points 0..3 starts
// at node 3 and gives 2, 3, 0 and then 0, 1, 2, so 6 is returned.
u32 pg_geo_earcut(const vec2* points, u32 count, u32* out, u32 index_capacity, Allocator* allocator) {
    if (count < 3) return 0;
    PgEarcutPool pool;
    pool.capacity = 6 * count + 32;
    pool.used = 0;
    pool.nodes = (PgEarcutNode*)allocator->alloc(allocator->user, (u64)pool.capacity * sizeof(PgEarcutNode), 16, 1);
    PgEarcutOutput output = {out, 0, index_capacity};
    PgEarcutNode* ring = pg_geo_earcut_filter(pg_geo_earcut_ring(&pool, points, 0, count, 1));
    pg_geo_earcut_linked(&pool, ring, &output, 0);
    return output.count;
}
