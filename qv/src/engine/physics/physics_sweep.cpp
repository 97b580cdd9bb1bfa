/*
 * Finds where a moving point or sphere meets a box, sphere, capsule, triangle or quad, as a
 * fraction t of the motion delta. The point tests solve for t directly: slabs for boxes, a
 * quadratic for spheres and capsules, plane crossings with edge side signs for polygons. The
 * sphere sweeps shrink the sphere to its centre and grow the target by the radius, so faces are
 * pushed out, edges become capsules, and the smallest t wins. They first turn away a sphere that
 * already touches, because a capsule test reports where a centre inside its cylindrical part
 * leaves.
 */
#include "qv/src/engine/physics/physics_sweep.h"

#include <math.h>

#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_vec.h"

// Stand-in for 1/0 along an axis the motion does not cross.
#define SWEEP_HUGE 1e30f
// Planes whose normals are shorter than this (squared) are taken by their edges only.
#define SWEEP_FLAT_SQ 1e-14f
// Wall quads of a coplanar segment are erected at most this deep; a segment that is coplanar
// with a wall as well lies along its edge, whose own walls it crosses.
#define SWEEP_QUAD_DEPTH 4

// A component too small to divide by becomes a huge finite value rather than infinity, so a start
// exactly on a slab plane gives 0 * 1e30 = 0 and not the NaN of 0 * infinity.
static inline vec3 inverse_direction(vec3 d) {
    vec3 r;
    for (i32 k = 0; k < 3; ++k) {
        const f32 c = pv3_comp(d, k);
        pv3_set_comp(&r, k, fabsf(c) > PHYSICS_DEGENERATE_SQ ? 1.0f / c : (c >= 0.0f ? SWEEP_HUGE : -SWEEP_HUGE));
    }
    return r;
}

// Intersects the t ranges in which the line lies between each pair of box planes; enter > exit
// means a miss. With start.x = -2, delta.x = 4 and x planes at 0 and 1, the x range is 0.5 to
// 0.75.
static inline void slabs(vec3 start, vec3 inv, vec3 lo, vec3 hi, f32* enter, f32* exit) {
    f32 in = -INFINITY, out = INFINITY;
    for (i32 k = 0; k < 3; ++k) {
        const f32 t1 = (pv3_comp(lo, k) - pv3_comp(start, k)) * pv3_comp(inv, k);
        const f32 t2 = (pv3_comp(hi, k) - pv3_comp(start, k)) * pv3_comp(inv, k);
        in = fmaxf(in, fminf(t1, t2));
        out = fminf(out, fmaxf(t1, t2));
    }
    *enter = in;
    *exit = out;
}

b32 physics_ray_aabb(vec3 start, vec3 delta, const aabb* box, f32* out_fraction) {
    f32 enter, exit;
    slabs(start, inverse_direction(delta), box->min, box->max, &enter, &exit);
    enter = fmaxf(enter, 0.0f);
    *out_fraction = enter;
    // slabs sorts the two planes of an axis, so a box with min above max would be hit like its
    // mirror image without the x comparison. A box wholly behind the start fails because enter was
    // raised to 0 and exit is negative.
    return enter <= fminf(exit, 1.0f) && !(box->max.x < box->min.x);
}

// The face normal of a point p on a box surface of half size h around c: the axis of least gap
// (x first, then z before y), signed by the side.
static inline vec3 box_face_normal(vec3 p, vec3 c, vec3 h) {
    const vec3 rel = pv3_sub(p, c);
    // The gap is 0 on the face that holds the point: h = (1, 2, 1) and rel = (1, 0.5, 0) give gaps
    // (0, 1.5, 1), so x is taken. Equal y and z gaps below the x gap give y, as z has to be
    // strictly smaller.
    const vec3 g = pv3_sub(h, pv3_abs(rel));
    const i32 axis = (g.x <= g.y && g.x <= g.z) ? 0 : (g.z < g.y ? 2 : 1);
    vec3 n = pv3(0.0f, 0.0f, 0.0f);
    pv3_set_comp(&n, axis, pv3_comp(rel, axis) >= 0.0f ? 1.0f : -1.0f);
    return n;
}

b32 physics_ray_box(vec3 start, vec3 delta, const BoxCollider* box, PhysicsRayHit* out) {
    const vec3 c = box->center, h = box->half_size;
    f32 enter, exit;
    slabs(start, inverse_direction(delta), pv3_sub(c, h), pv3_add(c, h), &enter, &exit);
    if (enter > exit || exit < 0.0f || enter > 1.0f) return 0;
    // A negative enter means the start is inside, so the exit is reported: from the centre of a
    // box of half size 1 with delta.x = 4, enter is -0.25 and exit 0.25. A segment that ends while
    // still inside has exit > 1 and fails the next test.
    const f32 t = enter >= 0.0f ? enter : exit;
    if (t < 0.0f || t > 1.0f) return 0;
    const vec3 p = pv3_madd(start, delta, t);
    out->point = p;
    out->normal = box_face_normal(p, c, h);
    out->fraction = t;
    return 1;
}

// Solves |m + t * delta|^2 = radius^2 as a t^2 + b t + k = 0. With radius 1, a start 3 before the
// centre and a motion of 4 straight at it, a = 16, b = -24, k = 8 and disc = 64, so t = (24 - 8) /
// 32 = 0.5.
b32 physics_ray_sphere(vec3 start, vec3 delta, const SphereCollider* sphere, PhysicsRayHit* out) {
    const vec3 m = pv3_sub(start, sphere->center);
    const f32 a = pv3_len_sq(delta), b = 2.0f * pv3_dot(m, delta);
    const f32 k = pv3_len_sq(m) - sphere->radius * sphere->radius;
    const f32 disc = b * b - 4.0f * a * k;
    if (disc < 0.0f || a < PHYSICS_DEGENERATE_SQ || k < 0.0f) return 0;
    const f32 s = sqrtf(disc);
    f32 t = (-b - s) / (2.0f * a);
    // The negated range test also turns NaN away. The second root serves a start on the surface
    // that moves outwards: its roots are -b / a and 0, so it hits at 0.
    if (!(t >= 0.0f && t <= 1.0f)) {
        t = (s - b) / (2.0f * a);
        if (!(t >= 0.0f && t <= 1.0f)) return 0;
    }
    const vec3 p = pv3_madd(start, delta, t);
    const vec3 r = pv3_sub(p, sphere->center);
    const f32 l2 = pv3_len_sq(r);
    out->point = p;
    out->normal = l2 != 0.0f ? pv3_scale(r, 1.0f / sqrtf(l2)) : pv3(0.0f, 0.0f, 0.0f);
    out->fraction = t;
    return 1;
}

b32 physics_sweep_segment(vec3 start, vec3 delta, const CapsuleCollider* capsule, PhysicsRayHit* out) {
    const vec3 a = capsule->point_a, axis = pv3_sub(capsule->point_b, capsule->point_a);
    const f32 r = capsule->radius;
    const f32 L = pv3_len_sq(axis);
    if (L < PHYSICS_DEGENERATE_SQ) {
        const SphereCollider s = {a, r};
        return physics_ray_sphere(start, delta, &s, out);
    }
    // Taking the part along the axis out of motion and start leaves a point moving against a
    // circle, which gives the same quadratic as the sphere. L is the squared axis length, so
    // dividing by it needs no square root.
    const vec3 d_perp = pv3_sub(delta, pv3_scale(axis, pv3_dot(delta, axis) / L));
    const vec3 m = pv3_sub(start, a);
    const vec3 m_perp = pv3_sub(m, pv3_scale(axis, pv3_dot(m, axis) / L));
    const f32 A = pv3_len_sq(d_perp), B = 2.0f * pv3_dot(m_perp, d_perp), C = pv3_len_sq(m_perp) - r * r;
    const f32 disc = B * B - 4.0f * A * C;
    f32 best = PHYSICS_NO_HIT;
    PhysicsRayHit res = {};
    // Motion parallel to the axis has A near 0 and cannot cross the side, so it is left to the end
    // spheres.
    if (disc >= 0.0f && A > PHYSICS_DEGENERATE_SQ) {
        const f32 s = sqrtf(disc);
        const f32 roots[2] = {(-B - s) / (2.0f * A), (s - B) / (2.0f * A)};
        for (i32 n = 0; n < 2; ++n) {
            const f32 t = roots[n];
            if (!(t >= 0.0f && t <= 1.0f && t < best)) continue;
            const vec3 p = pv3_madd(start, delta, t);
            // u is the position along the axis, 0 at point_a and 1 at point_b. The near root can
            // fall beyond an end while the far one falls between them, which is why both roots are
            // tried.
            const f32 u = pv3_dot(pv3_sub(p, a), axis) / L;
            if (!(u >= 0.0f && u <= 1.0f)) continue;
            best = t;
            const vec3 radial = pv3_sub(p, pv3_madd(a, axis, u));
            const f32 rl = pv3_len(radial);
            res.point = p;
            res.normal = rl > 0.0f ? pv3_scale(radial, 1.0f / rl) : pv3(0.0f, 0.0f, 0.0f);
            res.fraction = t;
        }
    }
    const SphereCollider ends[2] = {{a, r}, {capsule->point_b, r}};
    for (i32 n = 0; n < 2; ++n) {
        PhysicsRayHit h;
        if (physics_ray_sphere(start, delta, &ends[n], &h) && h.fraction < best) {
            best = h.fraction;
            res.point = h.point;
            res.normal = h.normal;
            res.fraction = h.fraction;
        }
    }
    if (!(best <= 1.0f)) return 0;
    out->point = res.point;
    out->normal = res.normal;
    out->fraction = res.fraction;
    return 1;
}

// Zero fits either sign, so a point on an edge counts as inside. Accepting both signs makes the
// test work for either winding: {3, 0, 2} passes, {3, -1, 2} does not.
static inline b32 same_sign(const f32* v, i32 n) {
    b32 all_le = 1, all_ge = 1;
    for (i32 k = 0; k < n; ++k) {
        all_le &= v[k] <= 0.0f;
        all_ge &= v[k] >= 0.0f;
    }
    return all_le || all_ge;
}

// In-plane side values of point p against the edges of a planar polygon with normal n.
static inline void plane_sides(const vec3* corners, i32 count, vec3 n, vec3 p, f32* out) {
    for (i32 k = 0; k < count; ++k) {
        const vec3 s = corners[k], f = corners[(k + 1) % count];
        // Measures p from the edge's midpoint, with both sides doubled to save the halving; just
        // the sign of the result matters.
        out[k] = pv3_dot(pv3_cross(pv3_sub(f, s), n), pv3_sub(pv3_scale(p, 2.0f), pv3_add(s, f)));
    }
}

static inline vec3 normalize_if_long(vec3 n) {
    const f32 l = pv3_len(n);
    return l > PHYSICS_DEGENERATE_SQ ? pv3_scale(n, 1.0f / l) : n;
}

// d0 and d1 are the unscaled plane distances of the two ends. Opposite signs cross the plane at d0
// / (d0 - d1), so 3 and -1 meet at 0.75. An end exactly on the plane hits at 1, a start on the
// plane that leaves it misses, and a segment within the plane is tested against the edges.
b32 physics_ray_triangle(vec3 start, vec3 delta, const TriangleCollider* triangle, PhysicsRayHit* out) {
    const vec3 a = triangle->point_a, b = triangle->point_b, c = triangle->point_c;
    const vec3 corners[3] = {a, b, c};
    const vec3 end = pv3_add(start, delta);
    const vec3 n = pv3_cross(pv3_sub(b, a), pv3_sub(a, c));
    const f32 d0 = pv3_dot(n, pv3_sub(start, a)), d1 = pv3_dot(n, pv3_sub(end, a));
    f32 side[3];
    if (d0 * d1 < 0.0f) {
        for (i32 k = 0; k < 3; ++k) {
            const vec3 s = corners[k], f = corners[(k + 1) % 3];
            side[k] = pv3_dot(pv3_cross(pv3_sub(f, s), delta), pv3_sub(pv3_scale(start, 2.0f), pv3_add(s, f)));
        }
        if (!same_sign(side, 3)) return 0;
        const f32 t = d0 / (d0 - d1);
        out->point = pv3_madd(start, delta, t);
        out->normal = normalize_if_long(d0 < 0.0f ? pv3_neg(n) : n);
        out->fraction = t;
        return 1;
    }
    if (d0 != 0.0f && d1 == 0.0f) {
        plane_sides(corners, 3, n, end, side);
        if (!same_sign(side, 3)) return 0;
        out->point = end;
        out->normal = normalize_if_long(d0 < 0.0f ? pv3_neg(n) : n);
        out->fraction = 1.0f;
        return 1;
    }
    if (d0 != 0.0f || d1 != 0.0f) return 0;
    // A triangle of almost no area has a normal near zero, which makes d0 and d1 vanish for
    // segments that are not in its plane. The triple product then checks that the segment and the
    // edge ab really share a plane.
    if (!(pv3_len_sq(n) >= SWEEP_FLAT_SQ || pv3_dot(pv3_cross(pv3_sub(a, start), pv3_sub(b, a)), delta) == 0.0f))
        return 0;
    plane_sides(corners, 3, n, start, side);
    if (same_sign(side, 3)) return 0;  // starts inside the triangle
    const f32 dl2 = pv3_len_sq(delta);
    f32 best = PHYSICS_NO_HIT;
    vec3 normal = pv3(0.0f, 0.0f, 0.0f);
    for (i32 k = 0; k < 3; ++k) {
        const vec3 s = corners[k], f = corners[(k + 1) % 3];
        if (!(dl2 > PHYSICS_DEGENERATE_SQ)) continue;
        vec3 q, e;
        physics_segments_closest_points(start, end, s, f, &q, &e);
        const f32 t = pv3_dot(pv3_sub(q, start), delta) / dl2;
        if (!(t >= 0.0f && t <= 1.0f && t < best)) continue;
        best = t;
        // Lies in the triangle's plane at right angles to the edge, and is then turned against the
        // motion.
        normal = pv3_cross(pv3_sub(f, s), n);
        if (pv3_dot(normal, delta) >= 0.0f) normal = pv3_neg(normal);
    }
    if (!(best <= 1.0f)) return 0;
    out->point = pv3_madd(start, delta, best);
    out->normal = normalize_if_long(normal);
    out->fraction = best;
    return 1;
}

// Corners must run round the perimeter, as neighbours in the array form the edges. The fraction is
// written before the side test, so on a return of 0 it can hold the crossing with the plane; the
// return value decides whether there was a hit.
static b32 segment_quad(vec3 start, vec3 delta, const vec3 corners[4], f32* out_fraction, i32 depth) {
    const vec3 end = pv3_add(start, delta);
    const vec3 p0 = corners[0], p1 = corners[1];
    const vec3 n = pv3_cross(pv3_sub(p1, p0), pv3_sub(p0, corners[2]));
    const f32 d0 = pv3_dot(n, pv3_sub(start, p0)), d1 = pv3_dot(n, pv3_sub(end, p0));
    f32 side[4];
    if (d0 * d1 < 0.0f) {
        *out_fraction = d0 / (d0 - d1);
        for (i32 k = 0; k < 4; ++k) {
            const vec3 s = corners[k], f = corners[(k + 1) % 4];
            side[k] = pv3_dot(pv3_cross(pv3_sub(f, s), delta), pv3_sub(pv3_scale(start, 2.0f), pv3_add(s, f)));
        }
        return same_sign(side, 4);
    }
    if (d0 != 0.0f && d1 == 0.0f) {
        *out_fraction = 1.0f;
        plane_sides(corners, 4, n, end, side);
        return same_sign(side, 4);
    }
    const b32 coplanar = d0 == 0.0f && d1 == 0.0f &&
                         (pv3_len_sq(n) >= SWEEP_FLAT_SQ ||
                          pv3_dot(pv3_cross(pv3_sub(p0, start), pv3_sub(p1, p0)), delta) == 0.0f);
    if (!coplanar || depth >= SWEEP_QUAD_DEPTH) {
        *out_fraction = PHYSICS_NO_HIT;
        return 0;
    }
    plane_sides(corners, 4, n, start, side);
    if (same_sign(side, 4)) {
        *out_fraction = PHYSICS_NO_HIT;
        return 0;
    }
    f32 best = PHYSICS_NO_HIT;
    for (i32 k = 0; k < 4; ++k) {
        const vec3 s = corners[k], f = corners[(k + 1) % 4];
        // The wall stands on the edge and reaches the length of n to both sides of the plane, so a
        // segment lying in the plane crosses the wall where it crosses the edge.
        const vec3 wall[4] = {pv3_sub(s, n), pv3_add(s, n), pv3_add(f, n), pv3_sub(f, n)};
        f32 t;
        if (segment_quad(start, delta, wall, &t, depth + 1) && t < best) best = t;
    }
    best = fminf(best, PHYSICS_NO_HIT);
    *out_fraction = best;
    return best <= 1.0f;
}

b32 physics_segment_quad(vec3 start, vec3 delta, vec3 p0, vec3 p1, vec3 p2, vec3 p3, f32* out_fraction) {
    const vec3 corners[4] = {p0, p1, p2, p3};
    return segment_quad(start, delta, corners, out_fraction, 0);
}

// The best of the edge capsules start..end of radius r; the best stays on equal fractions.
static inline void sweep_edge(vec3 start, vec3 delta, vec3 e0, vec3 e1, f32 r, f32* best, vec3* normal) {
    CapsuleCollider cap;
    cap.point_a = e0;
    cap.point_b = e1;
    cap.radius = r;
    PhysicsRayHit h;
    if (physics_sweep_segment(start, delta, &cap, &h) && h.fraction < *best) {
        *best = h.fraction;
        *normal = h.normal;
    }
}

b32 physics_sweep_box(vec3 start, vec3 delta, const BoxCollider* box, f32 radius, f32* out_fraction,
                      vec3* out_normal) {
    const vec3 c = box->center, h = box->half_size;
    ColliderContact k;
    physics_point_box_closest(start, box, &k);
    // Past this point the centre is outside the rounded box, so the capsules below report entries
    // and not exits.
    if (k.distance <= radius) {
        *out_fraction = 0.0f;
        *out_normal = pv3(0.0f, 0.0f, 0.0f);
        return 0;
    }
    const vec3 grown = pv3_add(h, pv3(radius, radius, radius));
    const aabb big = {pv3_sub(c, grown), pv3_add(c, grown)};
    f32 t;
    if (physics_ray_aabb(start, delta, &big, &t)) {
        const vec3 p = pv3_madd(start, delta, t);
        const vec3 n = box_face_normal(p, c, grown);
        b32 face = 1;
        // The grown box has sharp corners where the true shape is rounded, so its entry point
        // counts only over the flat part of a face. With h = 1 and radius 0.5, entry at (1.5, 0.2,
        // 0) is a face hit, while (1.5, 1.2, 0) goes on to the edges. The small tolerance absorbs
        // rounding.
        for (i32 axis = 0; axis < 3; ++axis)
            face &= fabsf(pv3_comp(n, axis)) > 0.9f || fabsf(pv3_comp(p, axis) - pv3_comp(c, axis)) <= pv3_comp(h, axis) + 1e-5f;
        if (face) {
            *out_fraction = t;
            *out_normal = n;
            return 1;
        }
    } else {
        // The grown box encloses the rounded one, so a segment that misses it cannot touch. This
        // return leaves both outputs unwritten.
        const vec3 rel = pv3_abs(pv3_sub(start, c));
        if (!(rel.x <= grown.x && rel.y <= grown.y && rel.z <= grown.z)) return 0;
    }
    // Four capsules along each axis cover the edges, and their end spheres cover the corners. The
    // first edge tried keeps its normal when fractions are equal, so the order of the loops
    // matters.
    const vec3 lo = pv3_sub(c, h), hi = pv3_add(c, h);
    f32 best = PHYSICS_NO_HIT;
    vec3 normal = pv3(0.0f, 0.0f, 0.0f);
    // Along y at (x, z) corners, from max y to min y.
    const f32 xz[4][2] = {{hi.x, hi.z}, {hi.x, lo.z}, {lo.x, hi.z}, {lo.x, lo.z}};
    for (i32 e = 0; e < 4; ++e)
        sweep_edge(start, delta, pv3(xz[e][0], hi.y, xz[e][1]), pv3(xz[e][0], lo.y, xz[e][1]), radius, &best, &normal);
    const f32 yz[4][2] = {{hi.y, hi.z}, {hi.y, lo.z}, {lo.y, hi.z}, {lo.y, lo.z}};
    for (i32 e = 0; e < 4; ++e)
        sweep_edge(start, delta, pv3(lo.x, yz[e][0], yz[e][1]), pv3(hi.x, yz[e][0], yz[e][1]), radius, &best, &normal);
    const f32 xy[4][2] = {{hi.x, hi.y}, {lo.x, hi.y}, {hi.x, lo.y}, {lo.x, lo.y}};
    for (i32 e = 0; e < 4; ++e)
        sweep_edge(start, delta, pv3(xy[e][0], xy[e][1], lo.z), pv3(xy[e][0], xy[e][1], hi.z), radius, &best, &normal);
    *out_fraction = best;
    *out_normal = normal;
    return best <= 1.0f;
}

// The face of a thickened polygon against the best of its edge capsules; the edge wins ties.
static b32 sweep_polygon(vec3 start, vec3 delta, const vec3* corners, i32 count, f32 radius, f32* out_fraction,
                         vec3* out_normal) {
    // Turned against the motion, the normal points to the side the sphere comes from, so one
    // shifted face is enough.
    vec3 n = pv3_cross(pv3_sub(corners[1], corners[0]), pv3_sub(corners[0], corners[2]));
    if (pv3_dot(n, delta) > 0.0f) n = pv3_neg(n);
    f32 face = PHYSICS_NO_HIT;
    const f32 n2 = pv3_len_sq(n);
    if (n2 > SWEEP_FLAT_SQ) {
        // Scales n to the length of the radius: n = (0, 4, 0) and radius 0.5 give n2 = 16 and a
        // shift of (0, 0.5, 0).
        const vec3 shift = pv3_scale(n, radius / sqrtf(n2));
        if (count == 3) {
            TriangleCollider moved;
            moved.point_a = pv3_add(corners[0], shift);
            moved.point_b = pv3_add(corners[1], shift);
            moved.point_c = pv3_add(corners[2], shift);
            PhysicsRayHit h;
            if (physics_ray_triangle(start, delta, &moved, &h)) face = h.fraction;
        } else {
            f32 t;
            if (physics_segment_quad(start, delta, pv3_add(corners[0], shift), pv3_add(corners[1], shift),
                                     pv3_add(corners[2], shift), pv3_add(corners[3], shift), &t))
                face = t;
        }
    }
    f32 best = PHYSICS_NO_HIT;
    vec3 edge_normal = pv3(0.0f, 0.0f, 0.0f);
    for (i32 k = 0; k < count; ++k) sweep_edge(start, delta, corners[k], corners[(k + 1) % count], radius, &best, &edge_normal);
    if (face < best) {
        *out_fraction = face;
        *out_normal = n;
    } else {
        *out_fraction = best;
        *out_normal = edge_normal;
    }
    return *out_fraction <= 1.0f;
}

b32 physics_sweep_triangle(vec3 start, vec3 delta, vec3 a, vec3 b, vec3 c, f32 radius, f32* out_fraction,
                           vec3* out_normal) {
    TriangleCollider tri;
    tri.point_a = a;
    tri.point_b = b;
    tri.point_c = c;
    ColliderContact k;
    if (physics_point_triangle_closest(start, &tri, radius, &k)) {
        *out_fraction = PHYSICS_NO_HIT;
        *out_normal = pv3(0.0f, 0.0f, 0.0f);
        return 0;
    }
    const vec3 corners[3] = {a, b, c};
    return sweep_polygon(start, delta, corners, 3, radius, out_fraction, out_normal);
}

b32 physics_sweep_quad(vec3 start, vec3 delta, vec3 p0, vec3 p1, vec3 p2, vec3 p3, f32 radius, f32* out_fraction,
                       vec3* out_normal) {
    if (physics_point_quad_within(start, p0, p1, p2, p3, radius)) {
        *out_fraction = PHYSICS_NO_HIT;
        *out_normal = pv3(0.0f, 0.0f, 0.0f);
        return 0;
    }
    const vec3 corners[4] = {p0, p1, p2, p3};
    return sweep_polygon(start, delta, corners, 4, radius, out_fraction, out_normal);
}
