/*
 * Finds where a ray from the origin along d leaves the Minkowski difference A - B by closing in on
 * it with support points. The searches share one pattern: hold a line or triangle of vertices,
 * fetch the support beyond it, and replace one vertex, until a side test passes, an identifier
 * comes back or the iteration cap is reached. The line test picks seeds in the plane perpendicular
 * to d, discovery turns a triangle until the ray passes through it, and refinement pushes that
 * triangle outwards and returns the distance. Vertices travel between these steps through the
 * caller's u1, u2 and u3.
 */
#include "qv/src/engine/physics/physics_portal.h"

#include <math.h>

#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_vec.h"

#define PORTAL_MAX_ITERATIONS 100
// Directions this short (squared) are scaled up before they reach the support maps.
#define PORTAL_TINY_DIRECTION_SQ 1e-8f
// The factor applies to the length, so a squared length of 1e-10 becomes 1e-4.
#define PORTAL_TINY_DIRECTION_SCALE 1000.0f
// Also a squared length: offsets and triangle normals shorter than 1e-7 count as zero, which keeps
// them out of the divisions by their length.
#define PORTAL_FLAT_SQ 1e-14f

void minkowski_vertex(ConvexVertex* out, const Collider* a, const Collider* b, vec3 b_position, quat b_rotation,
                      const ConvexVertex* vertex) {
    // The high 16 bits select A's vertex and the low 16 bits B's: 0x00030005 is vertex 3 of A with
    // vertex 5 of B. No support search runs, so a known pair can be placed again after B has
    // moved.
    const u32 id = vertex->id;
    vec3 va, vb;
    collider_vertex(&va, a, id >> 16);
    collider_vertex(&vb, b, id & 0xFFFFu);
    out->point = pv3_sub(va, pv3_add(pq_rotate_n(pq_normalize(b_rotation), vb), b_position));
    out->id = id;
}

// Holds for a unit d only, because the dot product is not divided by d's squared length.
static inline vec3 project(vec3 x, vec3 d) { return pv3_madd(x, d, -pv3_dot(x, d)); }

void minkowski_support_projected(ConvexVertex* out, const Collider* a, const Collider* b, vec3 direction,
                                 vec3 b_position, quat b_rotation, vec3 axis) {
    minkowski_support(out, a, b, direction, b_position, b_rotation);
    // Only the resulting point is flattened; the search uses the direction as given, including any
    // part along the axis.
    out->point = project(out->point, axis);
}

// One pair of shapes with B's placement, for the support calls of the loops below.
struct PortalPair {
    const Collider* a;
    const Collider* b;
    vec3 position;
    quat rotation;
};

static inline ConvexVertex S(const PortalPair& p, vec3 dir) {
    ConvexVertex v;
    minkowski_support(&v, p.a, p.b, dir, p.position, p.rotation);
    return v;
}

static inline vec3 unit_or_zero(vec3 v) {
    const f32 l = pv3_len(v);
    return l > 0.0f ? pv3_scale(v, 1.0f / l) : pv3(0.0f, 0.0f, 0.0f);
}

// In-plane unit normal of the line from y1 to y2, turned towards s.
static inline vec3 portal_normal(vec3 d, vec3 y1, vec3 y2, vec3 s) {
    vec3 m = unit_or_zero(pv3_cross(d, pv3_sub(y2, y1)));
    if (pv3_dot(m, s) < 0.0f) m = pv3_neg(m);
    return m;
}

i32 physics_portal_line_test(const Collider* a, const Collider* b, vec3 b_position, quat b_rotation, vec3 d,
                             const ConvexVertex* w, ConvexVertex* u1, ConvexVertex* u2) {
    const PortalPair pp = {a, b, b_position, b_rotation};
    // s leads from the projected w to the origin. The main search below measures its points from
    // w, so s is also the target's position there.
    const vec3 s = pv3_neg(project(w->point, d));
    const f32 s2 = pv3_len_sq(s);
    // The interior point already sits on the target line, so any opposite pair of directions in
    // the plane brackets it.
    if (s2 < PORTAL_FLAT_SQ) {
        vec3 n;
        physics_any_perpendicular(&n, d);
        *u1 = S(pp, n);
        *u2 = S(pp, pv3_neg(n));
        u1->point = project(u1->point, d);
        u2->point = project(u2->point, d);
        return 1;
    }
    *u1 = S(pp, s);
    vec3 y1 = project(pv3_sub(u1->point, w->point), d);
    u1->point = y1;
    const vec3 sh = pv3_scale(s, 1.0f / sqrtf(s2));
    const f32 y1_2 = pv3_len_sq(y1);
    const vec3 yh = y1_2 > PORTAL_FLAT_SQ ? pv3_scale(y1, 1.0f / sqrtf(y1_2)) : pv3(0.0f, 0.0f, 0.0f);
    // k is the part of -yh across s, so it points to the other side of s from y1. With sh = (1, 0)
    // and yh = (0.6, 0.8) it is (0, -0.8).
    vec3 k = pv3_sub(pv3_scale(sh, pv3_dot(yh, sh)), yh);
    const f32 k2 = pv3_len_sq(k);
    // In exact arithmetic k is perpendicular to s. A k that is tiny, or leans more along s than
    // across it, is rounding noise and cannot choose a side.
    if (k2 >= PHYSICS_DEGENERATE_SQ && fabsf(pv3_dot(k, s)) < fabsf(pv3_dot(k, pv3_cross(s, d)))) {
        if (k2 < PORTAL_TINY_DIRECTION_SQ) k = pv3_scale(k, PORTAL_TINY_DIRECTION_SCALE);
        *u2 = S(pp, k);
        vec3 y2 = project(pv3_sub(u2->point, w->point), d);
        u2->point = y2;
        vec3 m = portal_normal(d, y1, y2, s);
        // The target is reached when it lies on the interior side of the line y1-y2. For y1 = (2,
        // 1) and y2 = (2, -1), m is (1, 0): s = (1, 0) gives 1 and passes, s = (3, 0) gives -1 and
        // the line must move outwards.
        if (pv3_dot(m, pv3_sub(y1, s)) >= 0.0f) return 1;
        for (i32 iter = 0; iter < PORTAL_MAX_ITERATIONS; ++iter) {
            ConvexVertex u3 = S(pp, m);
            if (u3.id == u1->id || u3.id == u2->id) break;
            const vec3 y3 = project(pv3_sub(u3.point, w->point), d);
            u3.point = y3;
            // The line from the interior point through y3 cuts the portal in two. If s lies on
            // y2's side, y3 takes over from y1, otherwise from y2, so the target stays between the
            // two ends.
            vec3 split = unit_or_zero(pv3_cross(d, y3));
            if (pv3_dot(split, y2) < 0.0f) split = pv3_neg(split);
            if (pv3_dot(split, s) >= 0.0f) {
                *u1 = u3;
                y1 = y3;
            } else {
                *u2 = u3;
                y2 = y3;
            }
            m = portal_normal(d, y1, y2, s);
            if (pv3_dot(m, pv3_sub(y1, s)) >= 0.0f) break;
        }
        // A repeated vertex means the portal line is an edge of the projected hull: with the
        // target still beyond it, the line misses the shapes' difference altogether.
        return pv3_dot(m, pv3_sub(y1, s)) >= 0.0f;
    }
    // y1 lies practically along s, so the lengths alone decide: a reach of 2 against a target at 3
    // compares 4 with 9 and misses.
    if (y1_2 < s2) return 0;
    if (k.x != 0.0f || k.y != 0.0f || k.z != 0.0f) {
        // j lies in the plane at a right angle to k. One of its two directions can return u1's
        // vertex again, which would leave no line, hence the second try.
        const vec3 j = pv3_cross(k, d);
        *u2 = S(pp, j);
        if (u2->id == u1->id) *u2 = S(pp, pv3_neg(j));
        u2->point = project(u2->point, d);
        return 1;
    }
    vec3 n;
    physics_any_perpendicular(&n, d);
    *u1 = S(pp, n);
    *u2 = S(pp, pv3_neg(n));
    u1->point = project(u1->point, d);
    u2->point = project(u2->point, d);
    return 1;
}

void physics_portal_discover(const Collider* a, const Collider* b, vec3 b_position, quat b_rotation, vec3 d,
                             ConvexVertex* u1, ConvexVertex* u2, ConvexVertex* u3) {
    const PortalPair pp = {a, b, b_position, b_rotation};
    for (i32 iter = 0; iter < PORTAL_MAX_ITERATIONS; ++iter) {
        // Each cross product is the normal of the plane through the origin and one side. The ray
        // is inside when none of the three points away from d; a ray lying in a side plane counts
        // as inside.
        const vec3 n12 = pv3_cross(u1->point, u2->point), n23 = pv3_cross(u2->point, u3->point),
                   n31 = pv3_cross(u3->point, u1->point);
        // The new vertex lies across the failing side from the vertex it replaces, so the side's
        // two vertices trade places: the portal keeps its winding and the failing side turns
        // towards the ray. Replacing the vertex alone would leave that side failing for good.
        ConvexVertex t;
        // Take d = (0, 0, 1), u1 = (1, 2, 1), u2 = (1, 1, 1): n12 is (1, 0, -1), which fails, so
        // the new u3 is sought along (-1, 0, 1), towards the ray. After the swap n12 is (-1, 0, 1)
        // and passes.
        if (pv3_dot(n12, d) < 0.0f) {
            *u3 = S(pp, pv3_neg(n12));
            t = *u1, *u1 = *u2, *u2 = t;
        } else if (pv3_dot(n23, d) < 0.0f) {
            *u1 = S(pp, pv3_neg(n23));
            t = *u2, *u2 = *u3, *u3 = t;
        } else if (pv3_dot(n31, d) < 0.0f) {
            *u2 = S(pp, pv3_neg(n31));
            t = *u3, *u3 = *u1, *u1 = t;
        } else {
            return;
        }
    }
}

// The portal's normal towards d, kept when the portal is flat, scaled up when tiny.
static inline vec3 refine_normal(vec3 n, const ConvexVertex* u1, const ConvexVertex* u2, const ConvexVertex* u3,
                                 vec3 d) {
    const vec3 m = pv3_cross(pv3_sub(u2->point, u1->point), pv3_sub(u3->point, u2->point));
    if (pv3_len_sq(m) > PORTAL_FLAT_SQ) n = m;
    if (pv3_dot(n, d) < 0.0f) n = pv3_neg(n);
    if (pv3_len_sq(n) < PORTAL_TINY_DIRECTION_SQ) n = pv3_scale(n, PORTAL_TINY_DIRECTION_SCALE);
    return n;
}

static inline vec3 turned_towards(vec3 v, vec3 t) { return pv3_dot(v, t) < 0.0f ? pv3_neg(v) : v; }

f32 physics_portal_refine(const Collider* a, const Collider* b, vec3 b_position, quat b_rotation, vec3 d,
                          ConvexVertex* u1, ConvexVertex* u2, ConvexVertex* u3) {
    const PortalPair pp = {a, b, b_position, b_rotation};
    vec3 n = pv3_cross(pv3_sub(u2->point, u1->point), pv3_sub(u3->point, u2->point));
    // A flat triangle has no usable normal, so the search starts along the ray itself.
    if (pv3_len_sq(n) < PORTAL_FLAT_SQ) n = d;
    n = refine_normal(n, u1, u2, u3, d);
    // This seed cannot end the first pass, since a support equal to u1 has already left the loop
    // by then.
    u32 last_removed = u1->id;
    for (i32 iter = 0; iter < PORTAL_MAX_ITERATIONS; ++iter) {
        const ConvexVertex w = S(pp, n);
        if (w.id == u1->id || w.id == u2->id || w.id == u3->id) break;
        const vec3 a0 = pv3_cross(u1->point, w.point), b0 = pv3_cross(u2->point, w.point),
                   c0 = pv3_cross(u3->point, w.point);
        // The planes through the origin, w and each vertex split the portal into three wedges, and
        // these flags tell which side of each plane d is on. A1, B1, C1 and A2 are true when d is
        // on the far side from the named vertex, but B2 and C2 when it is on the same side.
        const b32 A1 = pv3_dot(turned_towards(a0, u2->point), d) < 0.0f;
        const b32 B1 = pv3_dot(turned_towards(b0, u3->point), d) < 0.0f;
        const b32 C1 = pv3_dot(turned_towards(c0, u1->point), d) < 0.0f;
        const b32 A2 = pv3_dot(turned_towards(a0, u3->point), d) < 0.0f;
        const b32 B2 = pv3_dot(turned_towards(b0, u1->point), d) >= 0.0f;
        const b32 C2 = pv3_dot(turned_towards(c0, u2->point), d) >= 0.0f;
        ConvexVertex* out;
        // The vertex outside the wedge that holds the ray goes. With d = (0, 0, 1), u1 = (-1, -1,
        // 1), u2 = (1, -1, 1), u3 = (0, 2, 1) and w = (0, 0.5, 1), A1 is false and B1 true, so w
        // replaces u3.
        if ((!A1 && B1) || (B2 && A2)) out = u3;
        else if ((!B1 && C1) || (C2 && !B2)) out = u1;
        else if ((!C1 && A1) || (!A2 && !C2)) out = u2;
        else {
            // No pair of flags settled it, so the vertex least far along d is given up.
            const f32 d1 = pv3_dot(u1->point, d), d2 = pv3_dot(u2->point, d), d3 = pv3_dot(u3->point, d);
            out = (d1 <= d2 && d1 <= d3) ? u1 : (d2 <= d3 ? u2 : u3);
        }
        const u32 removed = out->id;
        *out = w;
        // The vertex dropped one pass earlier has come back; going on could swap the same two
        // vertices until the cap.
        if (w.id == last_removed) break;
        last_removed = removed;
        n = refine_normal(n, u1, u2, u3, d);
    }
    const vec3 m = pv3_cross(pv3_sub(u2->point, u1->point), pv3_sub(u3->point, u1->point));
    const f32 m2 = pv3_len_sq(m);
    if (m2 >= PORTAL_FLAT_SQ) {
        const vec3 mh = pv3_scale(m, 1.0f / sqrtf(m2));
        const f32 md = pv3_dot(mh, d);
        // Distance along d to the portal's plane: a plane 2 from the origin with |md| = 0.5 is met
        // at 4. The bound keeps a ray nearly parallel to the plane out of the division.
        if (fabsf(md) >= 1e-5f) return fabsf(pv3_dot(u1->point, mh)) / fabsf(md);
    }
    // A flat portal, or a ray nearly along it: the ray's closest approach to the longest edge.
    const ConvexVertex* ends[3][2] = {{u1, u2}, {u2, u3}, {u3, u1}};
    i32 e = 0;
    f32 longest = pv3_len_sq(pv3_sub(u2->point, u1->point));
    for (i32 k = 1; k < 3; ++k) {
        const f32 l = pv3_len_sq(pv3_sub(ends[k][1]->point, ends[k][0]->point));
        if (l > longest) {
            longest = l;
            e = k;
        }
    }
    const vec3 e0 = ends[e][0]->point, e1 = ends[e][1]->point;
    const vec3 q = pv3_len_sq(e1) > pv3_len_sq(e0) ? e1 : e0;
    // Twice the farther end's extent along d, so the segment runs past that end: q = (0, 3, 4)
    // with d = (0, 0, 1) gives (0, 0, 8).
    const vec3 ray_end = pv3_scale(d, 2.0f * pv3_dot(d, q));
    vec3 on_ray, on_edge;
    physics_segments_closest_points(pv3(0.0f, 0.0f, 0.0f), ray_end, e0, e1, &on_ray, &on_edge);
    return pv3_len(on_ray);
}
