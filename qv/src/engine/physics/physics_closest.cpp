/*
 * Finds the point of a segment, box, sphere, capsule, triangle or four-sided face nearest to a
 * query point, mostly by projecting onto a feature and clamping to its extent. The capsule kernel
 * reduces itself to a sphere placed at the nearest axis point, while the box and triangle kernels
 * share one helper that writes both points and the opposed normals. The triangle and quad kernels
 * first sort the point by which side of each edge it lies on, using cross products that point
 * inward for either winding. Nothing is kept between calls, and lengths near zero are handled
 * apart before a division.
 */
#include "qv/src/engine/physics/physics_closest.h"

#include <math.h>

#include "qv/src/engine/physics/physics_vec.h"

static inline void fill_contact(ColliderContact* out, vec3 point, vec3 closest, vec3 normal, f32 distance) {
    out->point_a = point;
    out->point_b = closest;
    out->normal_b = normal;
    out->normal_a = pv3_neg(normal);
    out->distance = distance;
}

// Projects the point onto the segment's line and clamps the ratio. With p0 at x = 0, p1 at x = 4
// and the point at x = 5 the ratio is 20 / 16 = 1.25, which clamps to 1, the end p1.
f32 physics_segment_closest_param(vec3 p0, vec3 p1, vec3 point) {
    const vec3 d = pv3_sub(p1, p0);
    const f32 l2 = pv3_len_sq(d);
    // With both ends nearly coincident every t names about the same place, so 0 avoids dividing by
    // a length near zero.
    if (l2 < PHYSICS_DEGENERATE_SQ) return 0.0f;
    return pclampf(pv3_dot(pv3_sub(point, p0), d) / l2, 0.0f, 1.0f);
}

// Solves for the two infinite lines first and then pulls the parameters back into the segments: s
// from both lines, t from that s, then s again. For p from (0,0,0) to (2,0,0) and q from (1,1,0)
// to (1,3,0), s is 0.5, t comes out as -0.5 and clamps to 0, and the points are (1,0,0) and
// (1,1,0).
void physics_segments_closest_points(vec3 p0, vec3 p1, vec3 q0, vec3 q1, vec3* out_p, vec3* out_q) {
    const vec3 d1 = pv3_sub(p1, p0), d2 = pv3_sub(q1, q0), w = pv3_sub(q0, p0);
    const f32 a = pv3_dot(d1, d1), e = pv3_dot(d2, d2), b = pv3_dot(d1, d2);
    const f32 wd1 = pv3_dot(w, d1), wd2 = pv3_dot(w, d2);
    const f32 denom = a * e - b * b;
    f32 s = 0.0f;
    // denom vanishes for parallel or degenerate segments; s then stays at 0 as a starting guess
    // and the two steps below find a matching pair from it.
    if (denom > PHYSICS_DEGENERATE_SQ) s = pclampf((e * wd1 - b * wd2) / denom, 0.0f, 1.0f);
    f32 t = e > PHYSICS_DEGENERATE_SQ ? (s * b - wd2) / e : 0.0f;
    t = pclampf(t, 0.0f, 1.0f);
    // Clamping t may have moved q's point, so s is projected again from the t that is really used;
    // without this step p's point could belong to the unclamped t.
    if (a > PHYSICS_DEGENERATE_SQ) s = pclampf((t * b + wd1) / a, 0.0f, 1.0f);
    *out_p = pv3_madd(p0, d1, s);
    *out_q = pv3_madd(q0, d2, t);
}

static inline f32 sign_of(f32 v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Works on the offset from the box centre and sorts it by how many axes lie beyond the half size:
// one means a face, two or three an edge or corner, none a point inside that must leave through
// the nearest face.
i32 physics_point_box_closest(vec3 point, const BoxCollider* box, ColliderContact* out) {
    const vec3 d = pv3_sub(point, box->center), h = box->half_size;
    const vec3 s = pv3(sign_of(d.x), sign_of(d.y), sign_of(d.z));
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) {
        fill_contact(out, point, pv3_add(box->center, pv3(0.0f, h.y, 0.0f)), pv3(0.0f, 1.0f, 0.0f),
                     -fminf(fminf(h.x, h.y), h.z));
        return 1;
    }
    i32 code = 0, outside = 0, axis = 0;
    // The comparison is strict, so a point exactly on a face counts as inside and gets distance 0
    // from the depth branch below.
    for (i32 k = 0; k < 3; ++k)
        if (fabsf(pv3_comp(d, k)) > pv3_comp(h, k)) {
            code |= 1 << k;
            ++outside;
            axis = k;
        }
    vec3 closest = d, normal = pv3(0.0f, 0.0f, 0.0f);
    f32 distance;
    // Beyond a single face the other two coordinates are already within the box, so only this axis
    // is clamped and the distance needs no square root.
    if (outside == 1) {
        pv3_set_comp(&closest, axis, pv3_comp(s, axis) * pv3_comp(h, axis));
        pv3_set_comp(&normal, axis, pv3_comp(s, axis));
        distance = fabsf(pv3_comp(d, axis)) - pv3_comp(h, axis);
    } else if (outside > 1) {
        vec3 sign_vec = pv3(0.0f, 0.0f, 0.0f);
        for (i32 k = 0; k < 3; ++k)
            if (code & (1 << k)) {
                pv3_set_comp(&closest, k, pv3_comp(s, k) * pv3_comp(h, k));
                pv3_set_comp(&sign_vec, k, pv3_comp(s, k));
            }
        const vec3 delta = pv3_sub(d, closest);
        distance = pv3_len(delta);
        if (distance > PHYSICS_DEGENERATE_SQ) normal = pv3_scale(delta, 1.0f / distance);
        else normal = outside == 3 ? pv3_scale(sign_vec, 1.0f / pv3_len(sign_vec)) : sign_vec;
    } else {
        // The depth is the way left to the face on each axis and the smallest one wins, ties going
        // to x, then y. With half size (1,2,3) and offset (0.5,0,0) the depths are (0.5,2,3), so
        // the point leaves by +x at distance -0.5.
        const vec3 depth = pv3_sub(h, pv3_abs(d));
        axis = (depth.x <= depth.y && depth.x <= depth.z) ? 0 : (depth.y <= depth.z ? 1 : 2);
        // A point on the box's middle plane of that axis has no sign there: it leaves by the
        // positive face rather than getting a zero normal.
        const f32 side = pv3_comp(s, axis) != 0.0f ? pv3_comp(s, axis) : 1.0f;
        pv3_set_comp(&closest, axis, side * pv3_comp(h, axis));
        pv3_set_comp(&normal, axis, side);
        distance = -pv3_comp(depth, axis);
    }
    fill_contact(out, point, pv3_add(box->center, closest), normal, distance);
    return 1;
}

i32 physics_point_sphere_closest(vec3 point, const SphereCollider* sphere, ColliderContact* out) {
    const vec3 v = pv3_sub(sphere->center, point);
    const f32 l2 = pv3_len_sq(v);
    vec3 n;
    f32 distance;
    if (l2 < 1e-14f) {
        n = pv3(0.0f, 1.0f, 0.0f);
        distance = -sphere->radius;
    } else {
        const f32 l = sqrtf(l2);
        n = pv3_scale(v, 1.0f / l);
        distance = l - sphere->radius;
    }
    // Moving by the signed distance puts point_a on the sphere's surface, where point_b lies too.
    // For a point 1 from the centre of a sphere of radius 3 the distance is -2, and the step goes
    // 2 away from the centre.
    out->point_a = pv3_madd(point, n, distance);
    out->point_b = pv3_madd(sphere->center, n, -sphere->radius);
    out->normal_a = n;
    out->normal_b = pv3_neg(n);
    out->distance = distance;
    return 1;
}

// A capsule is a sphere swept along its axis, so the sphere centred at the axis point nearest to
// the query point gives the answer, and its contact conventions are taken over unchanged.
i32 physics_point_capsule_closest(vec3 point, const CapsuleCollider* capsule, ColliderContact* out) {
    const vec3 a = capsule->point_a, ab = pv3_sub(capsule->point_b, capsule->point_a);
    const f32 l2 = pv3_len_sq(ab);
    const f32 t = l2 < PHYSICS_DEGENERATE_SQ ? 0.0f : pclampf(pv3_dot(pv3_sub(point, a), ab) / l2, 0.0f, 1.0f);
    SphereCollider s;
    s.center = pv3(fmaf(t, ab.x, a.x), fmaf(t, ab.y, a.y), fmaf(t, ab.z, a.z));
    s.radius = capsule->radius;
    return physics_point_sphere_closest(point, &s, out);
}

// A zero vector comes back as zero instead of NaN, so callers must allow for a result that is not
// unit length.
static inline vec3 normalized_or_zero(vec3 v) {
    const f32 l = pv3_len(v);
    return l > 0.0f ? pv3_scale(v, 1.0f / l) : pv3(0.0f, 0.0f, 0.0f);
}

// Closest point of edge start + u * edge to p, u clamped to [0, 1].
static inline vec3 edge_closest(vec3 p, vec3 start, vec3 edge) {
    const f32 l2 = pv3_len_sq(edge);
    // The dot product is clamped before the division, and the floor under l2 makes an edge of zero
    // length give u = 0, its start.
    const f32 u = pclampf(pv3_dot(pv3_sub(p, start), edge), 0.0f, l2) / fmaxf(l2, PHYSICS_DEGENERATE_SQ);
    return pv3_madd(start, edge, u);
}

i32 physics_point_triangle_closest(vec3 p, const TriangleCollider* tri, f32 limit, ColliderContact* out) {
    const vec3 A = tri->point_a, B = tri->point_b, C = tri->point_c;
    // Built from A - C rather than C - A, so the normal is opposite to the usual right-hand one.
    // That is what makes edge x n below point into the triangle; changing one cross product alone
    // would turn the inside test around.
    vec3 n = pv3_cross(pv3_sub(B, A), pv3_sub(A, C));
    const f32 nl = pv3_len(n);
    n = nl > PHYSICS_DEGENERATE_SQ ? pv3_scale(n, 1.0f / nl) : pv3(0.0f, 1.0f, 0.0f);
    const vec3 ab = pv3_sub(B, A), bc = pv3_sub(C, B), ca = pv3_sub(A, C);
    const vec3 e_ab = pv3_cross(ab, n), e_bc = pv3_cross(bc, n), e_ca = pv3_cross(ca, n);
    i32 code = 0;
    // Each bit marks an edge that the point is not strictly inside of, with AB as 1, BC as 2 and
    // CA as 4. A point exactly on an edge therefore takes the edge case and not the face case.
    if (pv3_dot(e_ab, pv3_sub(p, A)) <= 0.0f) code |= 1;
    if (pv3_dot(e_bc, pv3_sub(p, B)) <= 0.0f) code |= 2;
    if (pv3_dot(e_ca, pv3_sub(p, C)) <= 0.0f) code |= 4;
    vec3 closest, normal;
    f32 distance;
    switch (code) {
        case 0: {
            const f32 h = pv3_dot(n, pv3_sub(p, A));
            closest = pv3_madd(p, n, -h);
            // The normal faces the side the point is on, which keeps the distance unsigned; a
            // point in the plane itself gets n.
            normal = h >= 0.0f ? n : pv3_neg(n);
            distance = fabsf(h);
            break;
        }
        case 1:
        case 2:
        case 4: {
            const vec3 start = code == 1 ? A : (code == 2 ? B : C);
            const vec3 edge = code == 1 ? ab : (code == 2 ? bc : ca);
            const vec3 inward = code == 1 ? e_ab : (code == 2 ? e_bc : e_ca);
            closest = edge_closest(p, start, edge);
            normal = normalized_or_zero(pv3_neg(inward));
            distance = pv3_len(pv3_sub(p, closest));
            break;
        }
        case 3:
        case 5:
        case 6: {
            closest = code == 3 ? B : (code == 5 ? A : C);
            const vec3 i1 = code == 3 ? e_ab : (code == 5 ? e_ab : e_bc);
            const vec3 i2 = code == 3 ? e_bc : e_ca;
            normal = normalized_or_zero(pv3_neg(pv3_add(normalized_or_zero(i1), normalized_or_zero(i2))));
            distance = pv3_len(pv3_sub(p, closest));
            break;
        }
        default: {
            // Only a degenerate triangle is outside all three edges: its edges are tried in turn.
            distance = 2.0f * limit;
            normal = pv3(0.0f, 1.0f, 0.0f);
            closest = A;
            const vec3 starts[3] = {A, B, C}, edges[3] = {ab, bc, ca};
            for (i32 k = 0; k < 3; ++k) {
                const f32 l2 = pv3_len_sq(edges[k]);
                const f32 u = l2 > 0.0f ? pclampf(pv3_dot(pv3_sub(p, starts[k]), edges[k]) / l2, 0.0f, 1.0f) : 0.0f;
                const vec3 q = pv3_madd(starts[k], edges[k], u);
                const f32 d = pv3_len(pv3_sub(p, q));
                // With a positive limit the starting distance of 2 * limit is a miss by itself, so
                // edges further off need not be recorded. A limit of 0.5 starts at 1.0 and stays a
                // miss unless some edge lies within 0.5.
                if (d < distance) {
                    distance = d;
                    closest = q;
                    normal = d > 0.0f ? pv3_scale(pv3_sub(p, q), 1.0f / d) : pv3(0.0f, 0.0f, 0.0f);
                }
            }
            break;
        }
    }
    // The test comes before anything is written, which is what leaves out untouched on a miss.
    if (distance > limit) return 0;
    // Off the face, the direction from the closest point to p replaces the normal chosen in the
    // switch. That earlier one only survives when the two points nearly coincide and the direction
    // would be noise.
    if (code != 0 && distance > 1e-6f) normal = pv3_scale(pv3_sub(p, closest), 1.0f / distance);
    fill_contact(out, p, closest, normal, distance);
    return 1;
}

i32 physics_point_quad_within(vec3 p, vec3 p0, vec3 p1, vec3 p2, vec3 p3, f32 limit) {
    const vec3 raw = pv3_cross(pv3_sub(p1, p0), pv3_sub(p0, p3));
    const vec3 starts[4] = {p0, p1, p2, p3};
    const vec3 edges[4] = {pv3_sub(p1, p0), pv3_sub(p2, p1), pv3_sub(p3, p2), pv3_sub(p0, p3)};
    if (pv3_len_sq(raw) <= 1e-14f) {
        // A face flattened onto a segment (the Minkowski face of two parallel segments) has no
        // inside: every point would pass the side tests. Its nearest edge decides.
        f32 best = INFINITY;
        for (i32 k = 0; k < 4; ++k) {
            const f32 l2 = pv3_len_sq(edges[k]);
            const f32 u = l2 > PHYSICS_DEGENERATE_SQ ? pclampf(pv3_dot(pv3_sub(p, starts[k]), edges[k]) / l2, 0.0f, 1.0f) : 0.0f;
            best = fminf(best, pv3_len(pv3_sub(p, pv3_madd(starts[k], edges[k], u))));
        }
        return limit >= best;
    }
    const vec3 n = normalized_or_zero(raw);
    b32 inside = 1;
    // The tests include zero, so a point over an edge is inside and only its height above the
    // plane counts.
    for (i32 k = 0; k < 4; ++k) inside &= pv3_dot(pv3_cross(edges[k], n), pv3_sub(p, starts[k])) >= 0.0f;
    if (inside) return limit >= fabsf(pv3_dot(n, pv3_sub(p, p0)));
    const b32 t1 = pv3_dot(pv3_cross(pv3_sub(p2, p0), n), pv3_sub(p, p0)) >= 0.0f;
    const b32 t2 = pv3_dot(pv3_cross(pv3_sub(p3, p1), n), pv3_sub(p, p1)) >= 0.0f;
    // The two diagonals split the outside into the four edges' regions: both tests hold beside
    // P3P0, only test 2 beside P0P1, only test 1 beside P2P3 and neither beside P1P2.
    const i32 k = (t1 && t2) ? 3 : (t2 ? 0 : (t1 ? 2 : 1));
    // In the unit square (0,0), (1,0), (1,1), (0,1) the point (2,0.5) fails both tests, so k is 1,
    // the edge from (1,0) to (1,1). Then u is 0.5, the closest point is (1,0.5) and the distance
    // is 1.
    const f32 l2 = pv3_len_sq(edges[k]);
    const f32 u = l2 > PHYSICS_DEGENERATE_SQ ? pclampf(pv3_dot(pv3_sub(p, starts[k]), edges[k]), 0.0f, l2) / l2 : 0.0f;
    const vec3 closest = pv3_madd(starts[k], edges[k], u);
    return limit >= pv3_len(pv3_sub(p, closest));
}
