/*
 * Finds where a shape that moves in a straight line without turning first touches a resting one.
 * Mesh and terrain pairs are handed to their own functions, pairs with a sphere or capsule get a
 * time of impact from kernel_toi, and box and triangle pairs go through portal_cast. The last two
 * paths find the travel first, then ask collider_collide for points and normals at the impact
 * pose, and fall back on the direction of motion when it reports no contact. The layer cast feeds
 * the bodies of a swept-box query through collider_cast and shortens the motion after each nearer
 * hit.
 */
#include "qv/src/engine/physics/physics_cast.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_convex.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/physics/physics_terrain.h"
#include "qv/src/engine/physics/physics_portal.h"
#include "qv/src/engine/physics/physics_sweep.h"
#include "qv/src/engine/physics/physics_vec.h"

// The margin of the contact asked for at the pose of impact.
#define CAST_CONTACT_MARGIN 1.0f

// ---------------------------------------------------------------------------
// Primitive kernels

// Both working copies scaled to the world, the motion m = end - start.
struct CastPair {
    Collider cast;
    vec3 start;
    quat rotation;  // normalised
    vec3 end;
    Collider target;
    vec3 target_position;
    quat target_rotation;  // normalised
    // Impact times are fractions of this vector: with m 8 units long, t = 0.25 is a hit after 2
    // units.
    vec3 m;
};

// A point of the cast shape at the start pose, in the target's frame.
static inline vec3 cast_point_in_target(const CastPair& p, vec3 local) {
    const vec3 world = pv3_add(p.start, pq_rotate_n(p.rotation, local));
    // The conjugate undoes the rotation because run_kernel has normalised the quaternion; with any
    // other length the point would come out scaled.
    return pq_rotate_n(pq_conj(p.target_rotation), pv3_sub(world, p.target_position));
}

// A point of the target, in the cast shape's frame at its start pose.
static inline vec3 target_point_in_cast(const CastPair& p, vec3 local) {
    const vec3 world = pv3_add(p.target_position, pq_rotate_n(p.target_rotation, local));
    return pq_rotate_n(pq_conj(p.rotation), pv3_sub(world, p.start));
}

// 1 when the box or triangle A (at pose a) and the capsule touch at the start.
static b32 start_contact(const Collider* a, vec3 a_pos, quat a_rot, const Collider* b, vec3 b_pos, quat b_rot) {
    // Scale is 1 because the CastPair colliders are already scaled, and margin 0 asks for real
    // contact rather than nearness. The contact itself is dropped.
    ColliderContact c;
    return collider_collide(a, a_pos, a_rot, 1.0f, b, b_pos, b_rot, 1.0f, 0.0f, &c);
}

// The capsule P1-P2 of radius r moving by d against the box (c, h), all in the box's frame.
static f32 capsule_box_toi(vec3 c, vec3 h, vec3 p1, vec3 p2, f32 r, vec3 d) {
    // The earliest of two kinds of touch is taken: an end sphere on a face, and the capsule's
    // axis, thickened by r, against one of the twelve edges.
    f32 best = PHYSICS_NO_HIT;
    const vec3 grow = pv3(r, r, r);
    // A sphere against the box is a point against the box grown by r. That is exact over the
    // faces, but the grown box has square edges and corners where the true shape is rounded.
    const aabb big = {pv3_sub(pv3_sub(c, h), grow), pv3_add(pv3_add(c, h), grow)};
    const vec3 ends[2] = {p1, p2};
    for (i32 k = 0; k < 2; ++k) {
        f32 t;
        if (!physics_ray_aabb(ends[k], d, &big, &t)) continue;
        const vec3 x = pv3_madd(ends[k], d, t);
        i32 outside = 0;
        // Counts the axes on which the hit lies beyond the original box. With half size 1 and r
        // 0.5 around the origin, (1.5, 0.3, 0) gives 1 and is a true face hit; (1.5, 1.2, 0) gives
        // 2, lies in the square edge region and is left to the edge sweeps below. The small slack
        // keeps rounding from pushing a point on the border outside.
        for (i32 i = 0; i < 3; ++i) outside += fabsf(pv3_comp(x, i) - pv3_comp(c, i)) > pv3_comp(h, i) + 0.00001f;
        if (outside == 1) best = fminf(best, t);
    }
    const f32 signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    const vec3 origin = pv3(0.0f, 0.0f, 0.0f), back = pv3_neg(d);
    for (i32 i = 0; i < 3; ++i) {
        const i32 j = (i + 1) % 3, k = (i + 2) % 3;
        // The four sign pairs pick the edges parallel to axis i; e0 is the edge's low end along i
        // and e1 its high end.
        for (i32 e = 0; e < 4; ++e) {
            vec3 e0 = pv3(0.0f, 0.0f, 0.0f), e1;
            pv3_set_comp(&e0, i, pv3_comp(c, i) - pv3_comp(h, i));
            pv3_set_comp(&e0, j, pv3_comp(c, j) + signs[e][0] * pv3_comp(h, j));
            pv3_set_comp(&e0, k, pv3_comp(c, k) + signs[e][1] * pv3_comp(h, k));
            e1 = e0;
            pv3_set_comp(&e1, i, pv3_comp(c, i) + pv3_comp(h, i));
            f32 t;
            vec3 n;
            // Segment against edge becomes a point against their difference: the origin moves by
            // -d towards the parallelogram of axis point minus edge point. In one dimension, an
            // axis at 5 moving by -8 towards an edge at 1 with r = 1 gives a difference of 4; the
            // origin moves by +8 and is within 1 of it at 3, so t = 0.375. The corners must run
            // round the outline, each differing from the next in one end, or the quad would cross
            // itself.
            if (physics_sweep_quad(origin, back, pv3_sub(p1, e0), pv3_sub(p1, e1), pv3_sub(p2, e1), pv3_sub(p2, e0), r,
                                   &t, &n))
                best = fminf(best, t);
        }
    }
    return best;
}

// The capsule P1-P2 of radius r moving by d against the triangle v, in the triangle's frame.
static f32 capsule_triangle_toi(const TriangleCollider& tri, vec3 p1, vec3 p2, f32 r, vec3 d) {
    // Works like the box version, but the end spheres need no face filter, as the triangle sweep
    // takes the radius itself. The quads add the touches of the capsule's side with the triangle's
    // edges.
    f32 best = PHYSICS_NO_HIT;
    const vec3 v[3] = {tri.point_a, tri.point_b, tri.point_c};
    const vec3 ends[2] = {p1, p2};
    for (i32 k = 0; k < 2; ++k) {
        f32 t;
        vec3 n;
        if (physics_sweep_triangle(ends[k], d, v[0], v[1], v[2], r, &t, &n)) best = fminf(best, t);
    }
    const vec3 origin = pv3(0.0f, 0.0f, 0.0f), back = pv3_neg(d);
    for (i32 e = 0; e < 3; ++e) {
        // The remainder closes the loop, giving edges 0-1, 1-2 and 2-0.
        const vec3 e0 = v[e], e1 = v[(e + 1) % 3];
        f32 t;
        vec3 n;
        if (physics_sweep_quad(origin, back, pv3_sub(p1, e0), pv3_sub(p1, e1), pv3_sub(p2, e1), pv3_sub(p2, e0), r, &t,
                               &n))
            best = fminf(best, t);
    }
    return best;
}

// The time of impact of a pair with a sphere or capsule, PHYSICS_NO_HIT when there is none.
static f32 kernel_toi(const CastPair& p) {
    const Collider& cs = p.cast;
    const Collider& tg = p.target;
    // The motion is a direction, so it is rotated but not shifted. Rotation keeps lengths, so a
    // fraction found in either shape's frame holds for the world motion too.
    const vec3 m_in_target = pq_rotate_n(pq_conj(p.target_rotation), p.m);
    // For the cases that hold the cast shape still and let the target come towards it.
    const vec3 back_in_cast = pv3_neg(pq_rotate_n(pq_conj(p.rotation), p.m));
    f32 t = PHYSICS_NO_HIT;
    vec3 n;
    PhysicsRayHit h;
    if (cs.type == ColliderType_Sphere) {
        // The moving sphere shrinks to its centre and the target takes over its radius: radii 0.5
        // and 1.5 become a ray against a sphere of radius 2.
        const vec3 c = cast_point_in_target(p, cs.sphere.center);
        const f32 r = cs.sphere.radius;
        switch (tg.type) {
            case ColliderType_Sphere: {
                const SphereCollider grown = {tg.sphere.center, tg.sphere.radius + r};
                if (physics_ray_sphere(c, m_in_target, &grown, &h)) t = h.fraction;
                break;
            }
            case ColliderType_Capsule: {
                CapsuleCollider grown = tg.capsule;
                grown.radius += r;
                if (physics_sweep_segment(c, m_in_target, &grown, &h)) t = h.fraction;
                break;
            }
            case ColliderType_Box:
                // The sweep gets t itself, so a miss puts PHYSICS_NO_HIT back whatever was left in
                // it.
                if (!physics_sweep_box(c, m_in_target, &tg.box, r, &t, &n)) t = PHYSICS_NO_HIT;
                break;
            case ColliderType_Triangle:
                if (!physics_sweep_triangle(c, m_in_target, tg.triangle.point_a, tg.triangle.point_b,
                                            tg.triangle.point_c, r, &t, &n))
                    t = PHYSICS_NO_HIT;
                break;
            default:
                break;
        }
        return t;
    }
    if (tg.type == ColliderType_Sphere) {
        // The target sphere's centre moves the other way against the cast shape grown by its radius.
        const vec3 c = target_point_in_cast(p, tg.sphere.center);
        const f32 r = tg.sphere.radius;
        // Cast spheres have returned above, so the cast shape is a capsule, box or triangle, and
        // the last branch can take a triangle without testing for it.
        if (cs.type == ColliderType_Capsule) {
            CapsuleCollider grown = cs.capsule;
            grown.radius += r;
            if (physics_sweep_segment(c, back_in_cast, &grown, &h)) t = h.fraction;
        } else if (cs.type == ColliderType_Box) {
            if (!physics_sweep_box(c, back_in_cast, &cs.box, r, &t, &n)) t = PHYSICS_NO_HIT;
        } else if (!physics_sweep_triangle(c, back_in_cast, cs.triangle.point_a, cs.triangle.point_b,
                                           cs.triangle.point_c, r, &t, &n)) {
            t = PHYSICS_NO_HIT;
        }
        return t;
    }
    if (cs.type == ColliderType_Capsule && tg.type == ColliderType_Capsule) {
        // Both axes go to world space, and their differences form the quad the origin is swept
        // against, as for the box edges. The sum of the radii is the thickness.
        const vec3 ac = pv3_add(p.start, pq_rotate_n(p.rotation, cs.capsule.point_a));
        const vec3 bc = pv3_add(p.start, pq_rotate_n(p.rotation, cs.capsule.point_b));
        const vec3 at = pv3_add(p.target_position, pq_rotate_n(p.target_rotation, tg.capsule.point_a));
        const vec3 bt = pv3_add(p.target_position, pq_rotate_n(p.target_rotation, tg.capsule.point_b));
        if (!physics_sweep_quad(pv3(0.0f, 0.0f, 0.0f), pv3_neg(p.m), pv3_sub(ac, at), pv3_sub(ac, bt), pv3_sub(bc, bt),
                                pv3_sub(bc, at), cs.capsule.radius + tg.capsule.radius, &t, &n))
            t = PHYSICS_NO_HIT;
        return t;
    }
    // A capsule against a box or triangle, either way round; the box or triangle is shape A of the
    // start-contact test and its frame is the frame of the computation.
    const b32 capsule_moves = cs.type == ColliderType_Capsule;
    const Collider& solid = capsule_moves ? tg : cs;
    const Collider& capsule = capsule_moves ? cs : tg;
    // A pair that touches at the start pose is reported as no hit, not as a hit at t = 0. The test
    // must come before the sweeps, which look just for the first touch along the path.
    if (capsule_moves ? start_contact(&tg, p.target_position, p.target_rotation, &cs, p.start, p.rotation)
                      : start_contact(&cs, p.start, p.rotation, &tg, p.target_position, p.target_rotation))
        return PHYSICS_NO_HIT;
    // Whichever shape moves, the capsule is brought into the frame of the box or triangle. When
    // the capsule is the target it takes the reversed motion instead.
    vec3 p1, p2, d;
    if (capsule_moves) {
        p1 = cast_point_in_target(p, capsule.capsule.point_a);
        p2 = cast_point_in_target(p, capsule.capsule.point_b);
        d = m_in_target;
    } else {
        p1 = target_point_in_cast(p, capsule.capsule.point_a);
        p2 = target_point_in_cast(p, capsule.capsule.point_b);
        d = back_in_cast;
    }
    if (solid.type == ColliderType_Box) return capsule_box_toi(solid.box.center, solid.box.half_size, p1, p2, capsule.capsule.radius, d);
    return capsule_triangle_toi(solid.triangle, p1, p2, capsule.capsule.radius, d);
}

static b32 run_kernel(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end, const Collider* target,
                      vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out) {
    CastPair p;
    p.cast = *cast;
    p.target = *target;
    // The copies are scaled here, so later calls on them pass scale 1; passing the caller's scale
    // again would apply it twice.
    physics_shape_scale(&p.cast, scale);
    physics_shape_scale(&p.target, target_scale);
    p.start = start;
    p.rotation = pq_normalize(rotation);
    p.end = end;
    p.target_position = target_position;
    p.target_rotation = pq_normalize(target_rotation);
    p.m = pv3_sub(end, start);
    const f32 t = kernel_toi(p);
    // Written as a negated comparison so that a NaN time also counts as a miss. out is untouched
    // in that case.
    if (!(t <= 1.0f)) return 0;
    const vec3 at = pv3_madd(start, p.m, t);
    // The shape of the higher type (triangle, box, capsule, sphere) is A; the cast shape on a tie.
    const b32 cast_is_a = p.cast.type >= p.target.type;
    ColliderContact c;
    b32 touching;
    if (cast_is_a)
        touching = collider_collide(&p.cast, at, rotation, 1.0f, &p.target, target_position, target_rotation, 1.0f,
                                    CAST_CONTACT_MARGIN, &c);
    else
        touching = collider_collide(&p.target, target_position, target_rotation, 1.0f, &p.cast, at, rotation, 1.0f,
                                    CAST_CONTACT_MARGIN, &c);
    if (touching) {
        // Undoes the choice of A and B: the point and normal come from the cast shape's side,
        // target_normal from the target's. This must stay in step with the argument order above.
        out->point = cast_is_a ? c.point_a : c.point_b;
        out->normal = cast_is_a ? c.normal_a : c.normal_b;
        out->target_normal = cast_is_a ? c.normal_b : c.normal_a;
    } else {
        // Without a contact the hit still needs a direction, so the motion supplies it. A zero
        // motion gives a zero normal instead of a division by zero.
        const f32 ml = pv3_len(p.m);
        out->point = at;
        out->normal = ml > 0.0f ? pv3_scale(p.m, 1.0f / ml) : pv3(0.0f, 0.0f, 0.0f);
        out->target_normal = pv3_neg(out->normal);
    }
    // World distance along the motion, equal to t times its length. subshape is not written here;
    // collider_cast sets it after a hit.
    out->distance = pv3_len(pv3_sub(at, start));
    return 1;
}

static inline b32 is_rounded(ColliderType t) { return t == ColliderType_Sphere || t == ColliderType_Capsule; }
// Relies on the four primitive types standing next to each other in the enum, with sphere first
// and triangle last.
static inline b32 is_primitive(ColliderType t) { return t >= ColliderType_Sphere && t <= ColliderType_Triangle; }

b32 collider_cast_primitive(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                            const Collider* target, vec3 target_position, quat target_rotation, f32 target_scale,
                            PhysicsCastHit* out) {
    if (!is_primitive(cast->type) || !is_primitive(target->type)) return 0;
    // kernel_toi has no case for a pair made up of boxes and triangles. The 0 returned here looks
    // the same as a miss, so a caller that wants another path must test the types itself.
    if (!is_rounded(cast->type) && !is_rounded(target->type)) return 0;
    return run_kernel(cast, start, rotation, scale, end, target, target_position, target_rotation, target_scale, out);
}

static inline Collider make_collider(ColliderType type, const void* record, size_t size) {
    Collider c;
    memset(&c, 0, sizeof(c));
    c.type = type;
    // size must be that of the record which type names, since from here on the tag alone decides
    // how the bytes are read.
    memcpy(&c.sphere, record, size);  // every member of the union starts at the same address
    return c;
}

// Each use makes a typed function that wraps two bare records as Colliders for run_kernel. Box and
// triangle pairs have no such function because kernel_toi cannot solve them.
#define CAST_KERNEL(name, CastRecord, cast_type, TargetRecord, target_type)                                          \
    b32 name(const CastRecord* cast, vec3 start, quat rotation, f32 scale, vec3 end, const TargetRecord* target,      \
             vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out) {                     \
        const Collider c = make_collider(cast_type, cast, sizeof(*cast));                                            \
        const Collider t = make_collider(target_type, target, sizeof(*target));                                      \
        return run_kernel(&c, start, rotation, scale, end, &t, target_position, target_rotation, target_scale, out); \
    }
CAST_KERNEL(physics_cast_sphere_sphere, SphereCollider, ColliderType_Sphere, SphereCollider, ColliderType_Sphere)
CAST_KERNEL(physics_cast_sphere_capsule, SphereCollider, ColliderType_Sphere, CapsuleCollider, ColliderType_Capsule)
CAST_KERNEL(physics_cast_sphere_box, SphereCollider, ColliderType_Sphere, BoxCollider, ColliderType_Box)
CAST_KERNEL(physics_cast_sphere_triangle, SphereCollider, ColliderType_Sphere, TriangleCollider, ColliderType_Triangle)
CAST_KERNEL(physics_cast_capsule_sphere, CapsuleCollider, ColliderType_Capsule, SphereCollider, ColliderType_Sphere)
CAST_KERNEL(physics_cast_capsule_capsule, CapsuleCollider, ColliderType_Capsule, CapsuleCollider, ColliderType_Capsule)
CAST_KERNEL(physics_cast_capsule_box, CapsuleCollider, ColliderType_Capsule, BoxCollider, ColliderType_Box)
CAST_KERNEL(physics_cast_capsule_triangle, CapsuleCollider, ColliderType_Capsule, TriangleCollider,
            ColliderType_Triangle)
CAST_KERNEL(physics_cast_box_sphere, BoxCollider, ColliderType_Box, SphereCollider, ColliderType_Sphere)
CAST_KERNEL(physics_cast_box_capsule, BoxCollider, ColliderType_Box, CapsuleCollider, ColliderType_Capsule)
CAST_KERNEL(physics_cast_triangle_sphere, TriangleCollider, ColliderType_Triangle, SphereCollider, ColliderType_Sphere)
CAST_KERNEL(physics_cast_triangle_capsule, TriangleCollider, ColliderType_Triangle, CapsuleCollider,
            ColliderType_Capsule)
#undef CAST_KERNEL

// ---------------------------------------------------------------------------
// Portal path: a box or triangle cast against a box or triangle

// The middle of a box or triangle core (its centre, the mean of its corners).
static inline vec3 core_middle(const Collider* c) {
    // Any type other than box is read as a triangle, so rounded shapes must not get here.
    if (c->type == ColliderType_Box) return c->box.center;
    const TriangleCollider& t = c->triangle;
    return pv3_scale(pv3_add(pv3_add(t.point_a, t.point_b), t.point_c), 1.0f / 3.0f);
}

static b32 portal_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end, const Collider* target,
                       vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out) {
    // Everything in the cast shape's own frame, unscaled.
    const quat inv = pq_conj(pq_normalize(rotation));
    // Dividing by scale lets the cast shape be used as it is, at the origin and unturned. With
    // scale 2, a target 10 units away is at 5 and a motion of 8 becomes 4; results are multiplied
    // by scale at the end.
    const vec3 p = pv3_scale(pq_rotate_n(inv, pv3_sub(target_position, start)), 1.0f / scale);
    const quat q = pq_mul(inv, pq_normalize(target_rotation));
    const vec3 v = pv3_scale(pq_rotate_n(inv, pv3_sub(end, start)), 1.0f / scale);
    Collider b = *target;
    // The target carries the ratio of the scales: 6 against a cast scale of 2 becomes 3.
    physics_shape_scale(&b, target_scale / scale);
    const f32 L = pv3_len(v);
    // Too short a motion has no usable direction, and this also guards the division below.
    if (L < PHYSICS_DEGENERATE_SQ) return 0;
    const vec3 d = pv3_scale(v, 1.0f / L);
    ConvexSupport a_front, a_back, b_back, b_front;
    collider_support_local(&a_front, cast, d);
    collider_support_local(&a_back, cast, pv3_neg(d));
    collider_support(&b_back, &b, pv3_neg(d), p, q);
    collider_support(&b_front, &b, d, p, q);
    // Rear of the cast shape minus front of the target along d. If the cast shape spans -1 to 1
    // and the target 4 to 6, gap is -1 - 6 = -7. The reach test then compares the front at 1 with
    // the rear at 4, so a motion shorter than 3 is rejected.
    const f32 gap = pv3_dot(pv3_sub(a_back.point, b_front.point), d);
    if (gap > 0.0f) return 0;  // the target lies wholly behind
    if (pv3_dot(pv3_sub(a_front.point, b_back.point), d) + L < 0.0f) return 0;  // out of reach
    // The line test's interior point must lie strictly inside the projected difference: the
    // support along d is a point of its silhouette, where the two-dimensional portal search can
    // take a portal of two nearly opposite vertices for one holding the line. The difference of
    // the two shapes' middles is inside.
    ConvexVertex w, u1, u2, u3;
    minkowski_support(&w, cast, &b, d, p, q);
    w.point = pv3_sub(core_middle(cast), pv3_add(pq_rotate_n(pq_normalize(q), core_middle(&b)), p));
    // If the line through the origin along d misses the difference of the shapes, no travel along
    // d can bring them together.
    if (!physics_portal_line_test(cast, &b, p, q, d, &w, &u1, &u2)) return 0;
    // Move the target back until all of A - B lies ahead of the origin along d.
    const f32 g = -gap;
    // In the example g is 7, so the target moves from 4..6 to -3..-1 and the difference then spans
    // 0 to 4 along d.
    const vec3 moved = pv3_madd(p, d, -g);
    // u1 and u2 were found with the target at p, so they are rebuilt for the moved position before
    // the portal uses them.
    minkowski_vertex(&u1, cast, &b, moved, q, &u1);
    minkowski_vertex(&u2, cast, &b, moved, q, &u2);
    // The third vertex is sought at right angles to the plane of d and the first two. If those two
    // lie along d the cross product vanishes, and any perpendicular will do.
    vec3 n = pv3_cross(pv3_sub(u2.point, u1.point), d);
    if (pv3_len_sq(n) < PHYSICS_DEGENERATE_SQ) physics_any_perpendicular(&n, d);
    minkowski_support(&u3, cast, &b, n, moved, q);
    physics_portal_discover(cast, &b, moved, q, d, &u1, &u2, &u3);
    const f32 s = physics_portal_refine(cast, &b, moved, q, d, &u1, &u2, &u3);
    // Takes the shift back out. In the example s is 4, the far side of the difference, so the
    // distance is 7 - 4 = 3, where the front at 1 meets the rear at 4.
    const f32 dist = g - s;
    // A negative distance puts the first touch behind the start, as when the shapes overlap there,
    // and counts as no hit.
    if (dist > L || dist < 0.0f) return 0;
    const vec3 motion = pv3_sub(end, start);
    const vec3 dir = pv3_scale(motion, 1.0f / pv3_len(motion));
    // dist is in the cast shape's unscaled units: 1.5 at scale 2 is 3 units in the world.
    const vec3 at = pv3_madd(start, dir, dist * scale);
    ColliderContact c;
    if (collider_collide(cast, at, rotation, scale, target, target_position, target_rotation, target_scale,
                         CAST_CONTACT_MARGIN, &c)) {
        out->point = c.point_b;
        out->normal = c.normal_a;
        out->target_normal = c.normal_b;
    } else {
        out->point = at;
        out->normal = dir;
        out->target_normal = pv3_neg(dir);
    }
    out->distance = dist * scale;
    out->subshape = -1;
    return 1;
}

b32 collider_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end, const Collider* target,
                  vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out) {
    // The order matters for a mesh against a terrain: the mesh function takes that pair.
    if (cast->type == ColliderType_TriMesh || target->type == ColliderType_TriMesh)
        return physics_mesh_collider_cast(cast, start, rotation, scale, end, target, target_position, target_rotation,
                                          target_scale, out);
    if (cast->type == ColliderType_Terrain || target->type == ColliderType_Terrain)
        return physics_terrain_collider_cast(cast, start, rotation, scale, end, target, target_position,
                                             target_rotation, target_scale, out);
    if (!is_primitive(cast->type) || !is_primitive(target->type)) return 0;
    if (collider_cast_primitive(cast, start, rotation, scale, end, target, target_position, target_rotation,
                                target_scale, out)) {
        out->subshape = -1;
        return 1;
    }
    // For a rounded shape the miss above is final. Without this line it would go on to
    // portal_cast, whose core_middle handles just boxes and triangles.
    if (is_rounded(cast->type) || is_rounded(target->type)) return 0;
    return portal_cast(cast, start, rotation, scale, end, target, target_position, target_rotation, target_scale, out);
}

// ---------------------------------------------------------------------------
// Against a layer

i32 collision_layer_shape_cast_body(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    PhysicsLayerCast* ctx = (PhysicsLayerCast*)user;
    PhysicsCastHit h;
    if (!collider_cast(&ctx->cast, ctx->start, ctx->rotation, ctx->scale, ctx->end, &hit->body.collider,
                       hit->body.pos, hit->body.rot, hit->body.scale, &h))
        return 0;
    // On equal distances the body met first stays, so a tie is settled by the order in which the
    // query visits bodies.
    if (ctx->found && ctx->best.distance <= h.distance) return 0;
    ctx->best = h;
    ctx->index = hit->source_index;
    ctx->found = 1;
    const vec3 motion = pv3_sub(ctx->end, ctx->start);
    const f32 length = pv3_len(motion);
    // Pulls the end back to the new hit, so later bodies are tested just up to there: a hit at 4
    // on a motion of 10 leaves the end at 0.4 of the way. Direction and start stay the same.
    if (length > PHYSICS_DEGENERATE_SQ) ctx->end = pv3_madd(ctx->start, motion, h.distance / length);
    return 1;
}

b32 collision_layer_shape_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                               const CollisionLayer* layer, u64 query_filter, PhysicsCastHit* out, i32* out_index) {
    aabb box;
    collider_compute_aabb(&box, cast, start, rotation, scale);
    const vec3 motion = pv3_sub(end, start);
    // The shape does not turn, so the bounds at both ends cover the whole path: a motion of (5,
    // -2, 0) raises max.x by 5 and lowers min.y by 2. The box keeps this size while the callback
    // shortens ctx.end.
    box.min = pv3_min(box.min, pv3_add(box.min, motion));
    box.max = pv3_max(box.max, pv3_add(box.max, motion));
    PhysicsLayerCast ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.cast = *cast;
    ctx.start = start;
    ctx.rotation = rotation;
    ctx.scale = scale;
    ctx.end = end;
    collision_layer_query_aabb(&box, layer, query_filter, nullptr, collision_layer_shape_cast_body, &ctx);
    // With no hit, neither out nor out_index is written.
    if (!ctx.found) return 0;
    *out = ctx.best;
    *out_index = ctx.index;
    return 1;
}
