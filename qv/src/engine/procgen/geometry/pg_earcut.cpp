// Ear clipping of polygons with holes in 64-bit arithmetic over circular linked lists.
#include "qv/src/engine/procgen/geometry/pg_earcut.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/thread_context.h"

#define PG_EARCUT_HASH_ABOVE 80u  // inputs of more points get the z-order index
#define PG_EARCUT_DBL_MAX 1.7976931348623157e308

namespace {

// A polygon corner in two linkings at once: prev/next form the circular ring, and prev_z/next_z
// form a null-ended list sorted by z. Copies made by split_polygon share i, so corner identity is
// tested on i and not on the pointer. A z of 0 means not computed yet.
struct Node {
    u32 i;
    f64 x, y;
    Node* prev;
    Node* next;
    i32 z;
    Node* prev_z;
    Node* next_z;
    b32 steiner;
};

// State of one triangulation: the node pool, the index output and the grid mapping. An inv of 0
// switches the z-order search off, so earcut_linked falls back to the full ring scan.
struct Earcut {
    Node* nodes;
    u32 used, capacity;
    u32* out;
    u32 count, out_capacity;
    f64 min_x, min_y, inv;
};

Node* create_node(Earcut* e, u32 i, f64 x, f64 y) {
    QV_ASSERT_MSG(e->used < e->capacity, PG_EARCUT_MSG_POOL);
    // Nodes are handed out in sequence and not given back one by one, so a node taken out of its
    // ring stays readable. Callers rely on this when they follow p->prev or p->next after
    // remove_node(p). The fields are all set here because the pool is not cleared.
    Node* p = &e->nodes[e->used++];
    p->i = i;
    p->x = x;
    p->y = y;
    p->prev = p->next = p->prev_z = p->next_z = nullptr;
    p->z = 0;
    p->steiner = 0;
    return p;
}

void emit(Earcut* e, const Node* a, const Node* b, const Node* c) {
    QV_ASSERT_MSG(e->count + 3 <= e->out_capacity, PG_EARCUT_MSG_OUTPUT);
    e->out[e->count++] = a->i;
    e->out[e->count++] = b->i;
    e->out[e->count++] = c->i;
}

// Twice the signed area of pqr, negative for a counter-clockwise turn with y up: (0,0), (1,0),
// (1,1) gives 0 * 0 - 1 * 1 = -1. In the rings built here, negative therefore means a convex
// corner, positive a reflex one and 0 a straight one.
inline f64 area(const Node* p, const Node* q, const Node* r) {
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}
inline b32 equals(const Node* a, const Node* b) { return a->x == b->x && a->y == b->y; }

// Points on an edge count as inside. The three tests hold together only for corners given in the
// order that makes area negative, so callers must reject or reorder other triangles first.
inline b32 point_in_triangle(f64 ax, f64 ay, f64 bx, f64 by, f64 cx, f64 cy, f64 px, f64 py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}
// A point lying exactly on corner a does not count. Bridges and splits leave two nodes at one
// position, and such a twin would otherwise block a valid ear.
inline b32 point_in_triangle_except_first(f64 ax, f64 ay, f64 bx, f64 by, f64 cx, f64 cy, f64 px, f64 py) {
    return !(ax == px && ay == py) && point_in_triangle(ax, ay, bx, by, cx, cy, px, py);
}

inline i32 sign(f64 v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// q lies in the closed bounding box of segment pr.
inline b32 on_segment(const Node* p, const Node* q, const Node* r) {
    return q->x <= fmax(p->x, r->x) && q->x >= fmin(p->x, r->x) && q->y <= fmax(p->y, r->y) &&
           q->y >= fmin(p->y, r->y);
}

// The segments cross when each one has its ends on different sides of the other. The zero cases
// cover collinear points, where the bounding box test in on_segment is enough to tell whether the
// point touches the segment.
b32 intersects(const Node* p1, const Node* q1, const Node* p2, const Node* q2) {
    const i32 o1 = sign(area(p1, q1, p2)), o2 = sign(area(p1, q1, q2));
    const i32 o3 = sign(area(p2, q2, p1)), o4 = sign(area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) return 1;
    if (o1 == 0 && on_segment(p1, p2, q1)) return 1;
    if (o2 == 0 && on_segment(p1, q2, q1)) return 1;
    if (o3 == 0 && on_segment(p2, p1, q2)) return 1;
    if (o4 == 0 && on_segment(p2, q1, q2)) return 1;
    return 0;
}

// Edges that start or end at a or b are skipped, since they touch the diagonal by construction.
// Comparing i also skips edges at the copies of those corners.
b32 intersects_polygon(const Node* a, const Node* b) {
    const Node* p = a;
    do {
        if (p->i != a->i && p->next->i != a->i && p->i != b->i && p->next->i != b->i && intersects(p, p->next, a, b))
            return 1;
        p = p->next;
    } while (p != a);
    return 0;
}

// Tells whether the line from a towards b starts out inside the polygon. At a convex corner b must
// lie within both edges; at a reflex corner it is enough that b is outside the wedge cut away
// there.
b32 locally_inside(const Node* a, const Node* b) {
    return area(a->prev, a, a->next) < 0.0 ? area(a, b, a->next) >= 0.0 && area(a, a->prev, b) >= 0.0
                                           : area(a, b, a->prev) < 0.0 || area(a, a->next, b) < 0.0;
}

// Even-odd test at the midpoint of ab: each edge crossed to the right of the point flips the
// result. It catches diagonals that cross no edge yet run outside the ring.
b32 middle_inside(const Node* a, const Node* b) {
    const Node* p = a;
    b32 inside = 0;
    const f64 px = (a->x + b->x) / 2.0, py = (a->y + b->y) / 2.0;
    do {
        if ((p->y > py) != (p->next->y > py) && p->next->y != p->y &&
            px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x)
            inside = !inside;
        p = p->next;
    } while (p != a);
    return inside;
}

b32 sector_contains_sector(const Node* m, const Node* p) {
    return area(m->prev, m, p->prev) < 0.0 && area(p->next, m, m->next) < 0.0;
}

// Maps a point to a grid cell and interleaves the cell's bits, x in the even places and y in the
// odd ones. Cell (3, 1) gives 5 | (1 << 1) = 7. Coordinates up to 32767 take 15 bits each, so the
// result fits in 30 bits and stays non-negative.
i32 z_order(const Earcut* e, f64 x, f64 y) {
    u32 ix = (u32)(i32)((x - e->min_x) * e->inv), iy = (u32)(i32)((y - e->min_y) * e->inv);
    ix = (ix | (ix << 8)) & 0x00FF00FFu;
    ix = (ix | (ix << 4)) & 0x0F0F0F0Fu;
    ix = (ix | (ix << 2)) & 0x33333333u;
    ix = (ix | (ix << 1)) & 0x55555555u;
    iy = (iy | (iy << 8)) & 0x00FF00FFu;
    iy = (iy | (iy << 4)) & 0x0F0F0F0Fu;
    iy = (iy | (iy << 2)) & 0x33333333u;
    iy = (iy | (iy << 1)) & 0x55555555u;
    return (i32)(ix | (iy << 1));
}

Node* insert_node(Earcut* e, u32 i, f64 x, f64 y, Node* last) {
    Node* p = create_node(e, i, x, y);
    if (!last) {
        p->prev = p;
        p->next = p;
    } else {
        p->next = last->next;
        p->prev = last;
        last->next->prev = p;
        last->next = p;
    }
    return p;
}

// Unlinks p from the ring and, when indexed, from the z list, which keeps the index valid while
// ears are cut. The links held by p itself are left as they were, and callers step on through
// them.
void remove_node(Node* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
    if (p->prev_z) p->prev_z->next_z = p->next_z;
    if (p->next_z) p->next_z->prev_z = p->prev_z;
}

Node* linked_list(Earcut* e, const PgVec2d* pts, u32 start, u32 end, b32 clockwise) {
    if (start >= end) return nullptr;
    f64 sum = 0.0;
    // Sums twice the signed area, positive for counter-clockwise input with y up. The outer ring
    // (clockwise = 1) keeps that order and holes (0) get the opposite one, whatever the input
    // order was. The flag must be exactly 0 or 1, as it is compared with a bool.
    for (u32 i = start, j = end - 1; i < end; j = i++) sum += (pts[j].x - pts[i].x) * (pts[i].y + pts[j].y);
    Node* last = nullptr;
    if (clockwise == (sum > 0.0)) {
        for (u32 i = start; i < end; ++i) last = insert_node(e, i, pts[i].x, pts[i].y, last);
    } else {
        for (u32 i = end; i-- > start;) last = insert_node(e, i, pts[i].x, pts[i].y, last);
    }
    // Drops a last point that repeats the first. A one-point ring also gets here, but unlinking a
    // node that links to itself changes nothing, so it survives.
    if (last && equals(last, last->next)) {
        remove_node(last);
        last = last->next;
    }
    return last;
}

// Removes repeated and collinear points between start and end, and returns a node that is still in
// the ring. Callers must go on from the result, since the node they passed may be gone.
Node* filter_points(Node* start, Node* end = nullptr) {
    if (!start) return start;
    if (!end) end = start;
    Node* p = start;
    b32 again;
    do {
        again = 0;
        if (!p->steiner && (equals(p, p->next) || area(p->prev, p, p->next) == 0.0)) {
            remove_node(p);
            // Removing a point can make its predecessor collinear, so the walk steps back, and
            // moving end there forces another full round.
            p = end = p->prev;
            if (p == p->next) break;
            again = 1;
        } else {
            p = p->next;
        }
    } while (again || p != end);
    return end;
}

// Joins a to b, and a copy of b to a copy of a. With both in one ring this cuts it in two; with
// the nodes in different rings it merges them, which is how holes are attached. The copies keep
// their i, so no new vertex reaches the output. Returns the copy of b, which lies on the other
// side of the cut.
Node* split_polygon(Earcut* e, Node* a, Node* b) {
    Node* a2 = create_node(e, a->i, a->x, a->y);
    Node* b2 = create_node(e, b->i, b->x, b->y);
    Node* an = a->next;
    Node* bp = b->prev;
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

// Bottom-up merge sort of the z-order list; returns its new head.
Node* sort_linked(Node* list) {
    // Runs of in_size nodes are merged in pairs and the size doubles until a pass needs a single
    // merge. Three nodes take two passes: two merges at size 1, then one at size 2. The list must
    // not be empty, because tail is written after the loop.
    u32 in_size = 1, merges;
    do {
        Node* p = list;
        Node* tail = nullptr;
        list = nullptr;
        merges = 0;
        while (p) {
            ++merges;
            Node* q = p;
            u32 p_size = 0;
            for (u32 i = 0; i < in_size; ++i) {
                ++p_size;
                q = q->next_z;
                if (!q) break;
            }
            u32 q_size = in_size;
            while (p_size > 0 || (q_size > 0 && q)) {
                Node* n;
                if (p_size != 0 && (q_size == 0 || !q || p->z <= q->z)) {
                    n = p;
                    p = p->next_z;
                    --p_size;
                } else {
                    n = q;
                    q = q->next_z;
                    --q_size;
                }
                if (tail) tail->next_z = n;
                else list = n;
                n->prev_z = tail;
                tail = n;
            }
            p = q;
        }
        tail->next_z = nullptr;
        in_size *= 2;
    } while (merges > 1);
    return list;
}

void index_curve(Earcut* e, Node* start) {
    Node* p = start;
    do {
        // Nodes that survive from an earlier indexing keep their z, while fresh split copies start
        // at 0 and get theirs here. A true code of 0 is just computed again.
        if (p->z == 0) p->z = z_order(e, p->x, p->y);
        p->prev_z = p->prev;
        p->next_z = p->next;
        p = p->next;
    } while (p != start);
    // The z list starts as a copy of the ring and has to be cut open before sorting, which expects
    // a null end. The new head is not needed, since is_ear_hashed searches outwards from the ear
    // itself.
    p->prev_z->next_z = nullptr;
    p->prev_z = nullptr;
    sort_linked(p);
}

// A node inside the candidate triangle abc blocks the ear unless it is a reflex-free corner.
inline b32 blocks(const Node* p, f64 x0, f64 y0, f64 x1, f64 y1, const Node* a, const Node* b, const Node* c) {
    // The box test comes first because it is cheap and rejects most nodes. The last test lets
    // convex corners pass, so just reflex and straight ones can block.
    return p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 &&
           point_in_triangle_except_first(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) &&
           area(p->prev, p, p->next) >= 0.0;
}

b32 is_ear(const Node* ear) {
    const Node *a = ear->prev, *b = ear, *c = ear->next;
    // A reflex or straight corner cannot be an ear. This test also guarantees the corner order
    // that point_in_triangle needs.
    if (area(a, b, c) >= 0.0) return 0;
    const f64 x0 = fmin(a->x, fmin(b->x, c->x)), y0 = fmin(a->y, fmin(b->y, c->y));
    const f64 x1 = fmax(a->x, fmax(b->x, c->x)), y1 = fmax(a->y, fmax(b->y, c->y));
    for (const Node* p = c->next; p != a; p = p->next)
        if (blocks(p, x0, y0, x1, y1, a, b, c)) return 0;
    return 1;
}

b32 is_ear_hashed(const Earcut* e, const Node* ear) {
    const Node *a = ear->prev, *b = ear, *c = ear->next;
    if (area(a, b, c) >= 0.0) return 0;
    const f64 x0 = fmin(a->x, fmin(b->x, c->x)), y0 = fmin(a->y, fmin(b->y, c->y));
    const f64 x1 = fmax(a->x, fmax(b->x, c->x)), y1 = fmax(a->y, fmax(b->y, c->y));
    // The code grows with x and with y, so any point in the triangle's box has a z between those
    // of the box's two corners. The converse fails: for cells (1, 1) to (2, 2) the range is 3 to
    // 12, and cell (0, 2) with code 8 lies in it but outside the box. Hence blocks still checks
    // each node.
    const i32 min_z = z_order(e, x0, y0), max_z = z_order(e, x1, y1);
    const Node* p = ear->prev_z;
    const Node* n = ear->next_z;
    // Searches both ways at once, since near neighbours in z are the likeliest blockers. When one
    // side runs out, the loops below finish the other.
    while (p && p->z >= min_z && n && n->z <= max_z) {
        if (p != a && p != c && blocks(p, x0, y0, x1, y1, a, b, c)) return 0;
        p = p->prev_z;
        if (n != a && n != c && blocks(n, x0, y0, x1, y1, a, b, c)) return 0;
        n = n->next_z;
    }
    for (; p && p->z >= min_z; p = p->prev_z)
        if (p != a && p != c && blocks(p, x0, y0, x1, y1, a, b, c)) return 0;
    for (; n && n->z <= max_z; n = n->next_z)
        if (n != a && n != c && blocks(n, x0, y0, x1, y1, a, b, c)) return 0;
    return 1;
}

Node* cure_local_intersections(Earcut* e, Node* start) {
    Node* p = start;
    do {
        Node* a = p->prev;
        Node* b = p->next->next;
        // Edge a-p crosses the edge from p->next to b, a small local loop. Emitting a, p, b and
        // dropping both middle nodes removes the crossing; start moves to b because the old start
        // may be one of the dropped nodes.
        if (!equals(a, b) && intersects(a, p, p->next, b) && locally_inside(a, b) && locally_inside(b, a)) {
            emit(e, a, p, b);
            remove_node(p);
            remove_node(p->next);
            p = start = b;
        }
        p = p->next;
    } while (p != start);
    return filter_points(p);
}

// A diagonal must join corners that are not neighbours, cross no edge and run inside the ring; the
// area terms reject a cut that is degenerate on both sides. Two reflex corners at the same
// position also qualify, which separates a ring that touches itself.
b32 is_valid_diagonal(const Node* a, const Node* b) {
    return a->next->i != b->i && a->prev->i != b->i && !intersects_polygon(a, b) &&
           ((locally_inside(a, b) && locally_inside(b, a) && middle_inside(a, b) &&
             (area(a->prev, a, b->prev) != 0.0 || area(a, b->prev, b) != 0.0)) ||
            (equals(a, b) && area(a->prev, a, a->next) > 0.0 && area(b->prev, b, b->next) > 0.0));
}

void earcut_linked(Earcut* e, Node* ear, u32 pass);

void split_earcut(Earcut* e, Node* start) {
    Node* a = start;
    do {
        for (Node* b = a->next->next; b != a->prev; b = b->next) {
            if (a->i != b->i && is_valid_diagonal(a, b)) {
                Node* c = split_polygon(e, a, b);
                // The filter looks at the cut corner first and goes round the ring only if it
                // removes something. Both halves restart at pass 0, because their copied nodes are
                // not in the z list yet.
                a = filter_points(a, a->next);
                c = filter_points(c, c->next);
                earcut_linked(e, a, 0);
                earcut_linked(e, c, 0);
                return;
            }
        }
        a = a->next;
    } while (a != start);
}

// Cuts ears until two nodes remain, so a clean ring of n corners yields n - 2 triangles. When a
// full round finds no ear, it tries stronger remedies in turn: filtering, curing local crossings,
// then splitting. If no split is found either, the rest of the ring yields no triangles.
void earcut_linked(Earcut* e, Node* ear, u32 pass) {
    if (!ear) return;
    if (pass == 0 && e->inv != 0.0) index_curve(e, ear);
    Node* stop = ear;
    while (ear->prev != ear->next) {
        Node* prev = ear->prev;
        Node* next = ear->next;
        if (e->inv != 0.0 ? is_ear_hashed(e, ear) : is_ear(ear)) {
            emit(e, prev, ear, next);
            remove_node(ear);
            // Skipping a corner after each cut spreads the ears around the ring and avoids fans of
            // thin triangles. Resetting stop grants the shortened ring a full new round.
            ear = stop = next->next;
            continue;
        }
        ear = next;
        if (ear == stop) {
            if (pass == 0) earcut_linked(e, filter_points(ear), 1);
            else if (pass == 1) earcut_linked(e, cure_local_intersections(e, filter_points(ear)), 2);
            else split_earcut(e, ear);
            break;
        }
    }
}

// Finds the outer node to join to the hole's leftmost point. A ray towards smaller x picks the
// nearest edge, looking only at edges that run downwards, which have the interior on their right.
// Returns null when no edge lies to the left.
Node* find_hole_bridge(Node* hole, Node* outer) {
    if (equals(hole, outer)) return outer;
    const f64 hx = hole->x, hy = hole->y;
    f64 qx = -PG_EARCUT_DBL_MAX;
    Node* m = nullptr;
    Node* p = outer;
    do {
        if (equals(hole, p->next)) return p->next;
        if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
            const f64 x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
            if (x <= hx && x > qx) {
                qx = x;
                m = p->x < p->next->x ? p : p->next;
                if (x == hx) return m;
            }
        }
        p = p->next;
    } while (p != outer);
    if (!m) return nullptr;
    Node* stop = m;
    const f64 mx = m->x, my = m->y;
    f64 tan_min = PG_EARCUT_DBL_MAX;
    p = m;
    do {
        if (hx >= p->x && p->x >= mx && hx != p->x &&
            point_in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y) &&
            locally_inside(p, hole)) {
            const f64 tan = fabs(hy - p->y) / (hx - p->x);
            if (tan < tan_min || (tan == tan_min && (p->x > m->x || (p->x == m->x && sector_contains_sector(m, p))))) {
                m = p;
                tan_min = tan;
            }
        }
        p = p->next;
    } while (p != stop);
    return m;
}

// Hole order: by x, then y, then the slope of the edge leaving the node.
f64 compare_hole(const Node* a, const Node* b) {
    f64 r = a->x - b->x;
    if (r == 0.0) {
        r = a->y - b->y;
        if (r == 0.0) {
            const f64 sa = (a->next->y - a->y) / (a->next->x - a->x);
            const f64 sb = (b->next->y - b->y) / (b->next->x - b->x);
            r = sa - sb;
        }
    }
    return r;
}

Node* eliminate_holes(Earcut* e, const PgVec2d* pts, u32 count, const u32* starts, u32 holes, Node* outer,
                      ScratchScope* s) {
    Node** queue = (Node**)arena_push(s->temp.arena, (u64)holes * sizeof(Node*), 16, 0);
    u32 queued = 0;
    for (u32 h = 0; h < holes; ++h) {
        const u32 end = h + 1 < holes ? starts[h + 1] : count;
        Node* list = linked_list(e, pts, starts[h], end, 0);
        if (!list) continue;
        // A one-point hole is marked so that filter_points keeps it; otherwise it would be removed
        // as a repeat of itself.
        if (list == list->next) list->steiner = 1;
        Node* left = list;
        Node* p = list;
        do {
            if (p->x < left->x || (p->x == left->x && p->y < left->y)) left = p;
            p = p->next;
        } while (p != list);
        // Insertion sort: equal keys keep their order.
        u32 k = queued++;
        while (k > 0 && compare_hole(queue[k - 1], left) > 0.0) {
            queue[k] = queue[k - 1];
            --k;
        }
        queue[k] = left;
    }
    // Holes are joined from left to right, so a bridge can end on a hole merged earlier. A hole
    // without a bridge is left out. outer is replaced after each join because filtering may have
    // removed the old node.
    for (u32 q = 0; q < queued; ++q) {
        Node* bridge = find_hole_bridge(queue[q], outer);
        if (!bridge) continue;
        Node* c = split_polygon(e, bridge, queue[q]);
        filter_points(c, c->next);
        outer = filter_points(bridge, bridge->next);
    }
    return outer;
}

}  // namespace

static u32 earcut_run(const PgVec2d* points, u32 count, const u32* starts, u32 holes, u32* out, b32 indexed) {
    Earcut e = {};
    e.capacity = 3 * count + 6 * holes + 8;
    e.out = out;
    // A polygon of n points and h holes needs at most n + 2h - 2 triangles. A square with a square
    // hole gives 8 + 2 - 2 = 8 triangles, or 24 indices, against a capacity of 30. The limit comes
    // from the input, not from the caller's array, which must have the room.
    e.out_capacity = 3 * count + 6 * holes;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    e.nodes = (Node*)arena_push(s.temp.arena, (u64)e.capacity * sizeof(Node), 16, 0);
    const u32 outer_end = holes > 0 ? starts[0] : count;
    Node* outer = linked_list(&e, points, 0, outer_end, 1);
    // One or two nodes enclose no area. The scratch scope is closed on this exit as well as on the
    // normal one.
    if (!outer || outer->next == outer->prev) {
        tctx_temp_end(&s.temp);
        return 0;
    }
    if (holes > 0) outer = eliminate_holes(&e, points, count, starts, holes, outer, &s);
    if (indexed) {
        f64 min_x = points[0].x, min_y = points[0].y, max_x = min_x, max_y = min_y;
        for (u32 i = 1; i < outer_end; ++i) {
            min_x = fmin(min_x, points[i].x);
            min_y = fmin(min_y, points[i].y);
            max_x = fmax(max_x, points[i].x);
            max_y = fmax(max_y, points[i].y);
        }
        const f64 size = fmax(max_x - min_x, max_y - min_y);
        e.min_x = min_x;
        e.min_y = min_y;
        // Scales the longer side of the outer ring to 32767, with one factor for both axes. For a
        // 2 by 1 box inv is 16383.5, so the far corner maps to cell (32767, 16383). A box of zero
        // size leaves inv at 0 and the index off.
        e.inv = size != 0.0 ? 32767.0 / size : 0.0;
    }
    earcut_linked(&e, outer, 0);
    tctx_temp_end(&s.temp);
    return e.count / 3;
}

u32 pg_earcut(const PgVec2d* points, u32 count, const u32* starts, u32 holes, u32* out) {
    return earcut_run(points, count, starts, holes, out, count > PG_EARCUT_HASH_ABOVE);
}

u32 pg_earcut_unindexed(const PgVec2d* points, u32 count, const u32* starts, u32 holes, u32* out) {
    return earcut_run(points, count, starts, holes, out, 0);
}

// Packs separate contours into one array, the first as the outer ring and the others as holes. The
// indices written to out count through the packed points. Both arrays come from the given
// allocator and are not released here.
u32 pg_earcut_contours(const PgVec2d* points, const u32* starts, const u32* counts, u32 contour_count, u32* out,
                       Allocator* allocator) {
    u32 total = 0;
    for (u32 c = 0; c < contour_count; ++c) total += counts[c];
    PgVec2d* packed = (PgVec2d*)allocator->alloc(allocator->user, (u64)(total ? total : 1) * sizeof(PgVec2d), 16, 0);
    u32* hole_starts = (u32*)allocator->alloc(allocator->user, (u64)contour_count * sizeof(u32), 16, 0);
    u32 n = 0;
    for (u32 c = 0; c < contour_count; ++c) {
        const PgVec2d* src = points + starts[c];
        u32 k = counts[c];
        // Drops a closing point that repeats the first. With a closed square of 5 points followed
        // by a hole, the hole starts at 4 in the packed array; total still counts the dropped
        // point, so the array is large enough.
        if (k > 2 && src[k - 1].x == src[0].x && src[k - 1].y == src[0].y) --k;
        if (c > 0) hole_starts[c - 1] = n;
        memcpy(packed + n, src, (u64)k * sizeof(PgVec2d));
        n += k;
    }
    return pg_earcut(packed, n, hole_starts, contour_count - 1, out);
}
