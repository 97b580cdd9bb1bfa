/*
 * Computes the contact between two placed colliders and, over a layer, the one with the smallest
 * distance. A pair is brought into the frame of one of its shapes, where a routine chosen by type
 * tests it against the margin in that frame's units; the result is put in the caller's A and B
 * order and carried back to world space. Two spheres normally skip the frame and are solved in
 * world space, and meshes and terrain are handed to another routine. Pair routines fix their own A
 * and B, so the dispatcher must know which order each one writes. The layer query feeds every
 * hit's distance back as the next margin.
 */
#include "qv/src/engine/physics/physics_contact.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_box_contact.h"
#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_convex.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/physics/physics_vec.h"

// Squared lengths below this count as coincident points in the pair routines.
#define CONTACT_COINCIDENT_SQ 1e-14f

// ---------------------------------------------------------------------------
// Pair routines

// Two spheres; up is the normal for centres closer than sqrt(coincident_sq).
static b32 sphere_pair(const SphereCollider* a, const SphereCollider* b, f32 margin, vec3 up, f32 coincident_sq,
                       ColliderContact* out) {
    // The normal runs from a to b and the distance is the gap between the surfaces, negative on
    // overlap: centres 3 apart with radii 2 and 2 give -1. Coincident centres have no direction,
    // so up stands in and l stays 0, the full depth.
    const vec3 d = pv3_sub(b->center, a->center);
    const f32 l2 = pv3_len_sq(d);
    vec3 n = up;
    f32 l = 0.0f;
    if (l2 >= coincident_sq) {
        l = sqrtf(l2);
        n = pv3_scale(d, 1.0f / l);
    }
    const f32 distance = l - a->radius - b->radius;
    if (distance > margin) return 0;
    out->point_a = pv3_madd(a->center, n, a->radius);
    out->point_b = pv3_madd(b->center, n, -b->radius);
    out->normal_a = n;
    out->normal_b = pv3_neg(n);
    out->distance = distance;
    return 1;
}

b32 contact_sphere_sphere(const SphereCollider* a, const SphereCollider* b, f32 margin, ColliderContact* out) {
    return sphere_pair(a, b, margin, pv3(0.0f, 1.0f, 0.0f), CONTACT_COINCIDENT_SQ, out);
}

// Reduces the capsule to a sphere at the axis point nearest to the sphere's centre. In the result
// the capsule is A and the sphere B, against the order of the arguments, and callers swap when
// they need the reverse.
b32 contact_capsule_sphere(const SphereCollider* sphere, const CapsuleCollider* capsule, f32 margin,
                           ColliderContact* out) {
    const vec3 p0 = capsule->point_a, s = pv3_sub(capsule->point_b, capsule->point_a);
    const f32 l2 = pv3_len_sq(s);
    // t is still multiplied by the squared length, so the division below happens only for t > 0,
    // which a zero-length axis can't reach.
    const f32 t = pclampf(pv3_dot(pv3_sub(sphere->center, p0), s), 0.0f, l2);
    const vec3 q = t > 0.0f ? pv3_madd(p0, s, t / l2) : p0;
    const SphereCollider core = {q, capsule->radius};
    const b32 hit = contact_sphere_sphere(&core, sphere, margin, out);
    // A capsule without length has no axis to leave across, so it keeps the upward normal of the
    // sphere pair.
    if (hit && pv3_len_sq(pv3_sub(sphere->center, q)) < CONTACT_COINCIDENT_SQ &&
        (s.x != 0.0f || s.y != 0.0f || s.z != 0.0f)) {
        // The sphere's centre lies on the axis: leave across the axis rather than straight up.
        vec3 u;
        physics_any_perpendicular(&u, s);
        out->normal_a = u;
        out->normal_b = pv3_neg(u);
        out->point_a = pv3_madd(q, u, -capsule->radius);
        out->point_b = pv3_madd(q, u, sphere->radius);
        out->distance = -(capsule->radius + sphere->radius);
    }
    return hit;
}

// Takes the box kernel's signed distance for the sphere's centre and subtracts the radius. The
// sphere is A and the box B in the result.
b32 contact_sphere_box(const SphereCollider* sphere, const BoxCollider* box, f32 margin, ColliderContact* out) {
    ColliderContact k;
    physics_point_box_closest(sphere->center, box, &k);
    const f32 distance = k.distance - sphere->radius;
    if (distance > margin) return 0;
    const vec3 d = pv3_sub(k.point_b, sphere->center);
    vec3 n;
    if (pv3_len_sq(d) > CONTACT_COINCIDENT_SQ) {
        n = pv3_scale(d, 1.0f / pv3_len(d));
        // From a centre inside the box the closest point lies outward, so the direction is turned
        // to point into the box and stay opposed to normal_b. In a box of half size 1, a sphere of
        // radius 0.25 at (0.5,0,0) gets normal_a (-1,0,0), point_a (0.25,0,0), point_b (1,0,0) and
        // distance -0.75.
        if (k.distance < 0.0f) n = pv3_neg(n);
    } else {
        // The centre is on the surface and gives no direction, so the box's own normal is used.
        n = pv3_neg(k.normal_b);
    }
    out->point_a = pv3_madd(sphere->center, n, sphere->radius);
    out->point_b = k.point_b;
    out->normal_a = n;
    out->normal_b = k.normal_b;
    out->distance = distance;
    return 1;
}

// The closest points of the two axes carry spheres of the capsules' radii, and these decide both
// the hit and the distance. The rest only replaces the normal and points where the axes meet and
// the spheres have no direction of their own.
b32 contact_capsule_capsule(const CapsuleCollider* a, const CapsuleCollider* b, f32 margin, ColliderContact* out) {
    vec3 p, q;
    physics_segments_closest_points(a->point_a, a->point_b, b->point_a, b->point_b, &p, &q);
    const SphereCollider sa = {p, a->radius}, sb = {q, b->radius};
    if (!contact_sphere_sphere(&sa, &sb, margin, out)) return 0;
    if (pv3_len_sq(pv3_sub(q, p)) >= CONTACT_COINCIDENT_SQ) return 1;
    // The cores cross: a direction across the axes, the points on the sides opposite normal_a.
    const vec3 da = pv3_sub(a->point_b, a->point_a), db = pv3_sub(b->point_b, b->point_a);
    const b32 a_flat = pv3_len_sq(da) < CONTACT_COINCIDENT_SQ, b_flat = pv3_len_sq(db) < CONTACT_COINCIDENT_SQ;
    // Two capsules without length are just spheres, so the sphere pair's upward normal stands.
    if (a_flat && b_flat) return 1;
    vec3 n;
    if (a_flat) {
        physics_any_perpendicular(&n, db);
        n = pv3_neg(n);
    } else if (b_flat) {
        physics_any_perpendicular(&n, da);
    } else {
        const vec3 c = pv3_cross(da, db);
        const f32 cl = pv3_len(c);
        n = cl > 0.0f ? pv3_scale(c, 1.0f / cl) : pv3(0.0f, 0.0f, 0.0f);
    }
    out->normal_a = n;
    out->normal_b = pv3_neg(n);
    out->point_a = pv3_madd(p, n, -a->radius);
    out->point_b = pv3_madd(q, n, b->radius);
    return 1;
}

// The triangle is A and the sphere B in the result. The triangle's distance is unsigned, so the
// sphere is pushed back to the side its centre is on and the depth never exceeds the radius: a
// centre 0.25 off the face with radius 1 gives -0.75 on either side.
b32 contact_triangle_sphere(const SphereCollider* sphere, const TriangleCollider* triangle, f32 margin,
                            ColliderContact* out) {
    const vec3 c = sphere->center;
    const f32 r = sphere->radius;
    ColliderContact k;
    // The limit includes the radius because the kernel measures to the centre, not to the sphere's
    // surface.
    if (!physics_point_triangle_closest(c, triangle, margin + r, &k)) return 0;
    const vec3 v = pv3_sub(k.point_b, c);
    const f32 vl = pv3_len(v);
    // A centre on the triangle leaves v without a direction, so the triangle's normal is reversed
    // instead.
    const vec3 n = vl > PHYSICS_DEGENERATE_SQ ? pv3_scale(v, 1.0f / vl) : pv3_neg(k.normal_b);
    const f32 distance = k.distance - r;
    if (distance > margin) return 0;
    out->point_a = k.point_b;
    out->point_b = pv3_madd(c, n, r);
    out->normal_a = k.normal_b;
    out->normal_b = n;
    out->distance = distance;
    return 1;
}

// ---------------------------------------------------------------------------
// Dispatch

struct Placement {
    vec3 position;
    quat rotation;
    f32 scale;
};

// A point of O's shape carried from O's frame into F's frame.
static inline vec3 carry(vec3 p, const Placement& o, const Placement& f) {
    vec3 world, local;
    physics_transform_point(&world, p, o.position, o.rotation, o.scale);
    physics_inverse_transform_point(&local, world, f.position, f.rotation, f.scale);
    return local;
}

// Carries only spheres and capsules, whose form survives a change of frame as points and a radius.
// Other types are returned as they were, still in their own frame, so their routines must place
// them separately.
static Collider carry_shape(const Collider* c, const Placement& o, const Placement& f) {
    Collider r = *c;
    // Points are rescaled by the trip through world space, but a radius needs the ratio: radius 1
    // at scale 3 seen from a frame of scale 2 becomes 1.5.
    const f32 ratio = o.scale / f.scale;
    if (c->type == ColliderType_Sphere) {
        r.sphere.center = carry(c->sphere.center, o, f);
        r.sphere.radius = c->sphere.radius * ratio;
    } else if (c->type == ColliderType_Capsule) {
        r.capsule.point_a = carry(c->capsule.point_a, o, f);
        r.capsule.point_b = carry(c->capsule.point_b, o, f);
        r.capsule.radius = c->capsule.radius * ratio;
    }
    return r;
}

// O's placement relative to F, for routines that take a whole placed shape.
static inline void relative_placement(const Placement& o, const Placement& f, vec3* position, quat* rotation) {
    const quat fq = pq_normalize(f.rotation);
    *position = pv3_scale(pq_rotate_n(pq_conj(fq), pv3_sub(o.position, f.position)), 1.0f / f.scale);
    *rotation = pq_mul(pq_conj(fq), pq_normalize(o.rotation));
}

// Runs the general distance routine in A's frame with B resized to A's units. margin arrives in
// world units and is divided here, so callers must not pass one already converted.
static b32 convex_pair(const Collider* a, const Placement& pa, const Collider* b, const Placement& pb, f32 margin,
                       ColliderContact* res) {
    vec3 position;
    quat rotation;
    relative_placement(pb, pa, &position, &rotation);
    Collider shape_b = *b;
    physics_shape_scale(&shape_b, pb.scale / pa.scale);
    ConvexDistanceResult r;
    convex_distance(&r, a, &shape_b, position, rotation);
    // Written as a negated comparison so that a NaN distance counts as a miss.
    if (!(r.distance <= margin / pa.scale)) return 0;
    res->point_a = r.point_a;
    res->point_b = r.point_b;
    // The routine's normal is taken as B's and negated for A, which matches the pair routines
    // above.
    res->normal_a = pv3_neg(r.normal);
    res->normal_b = r.normal;
    res->distance = r.distance;
    return 1;
}

static b32 box_box_pair(const Collider* a, const Placement& pa, const Collider* b, const Placement& pb, f32 margin,
                        ColliderContact* res) {
    // The box's centre may lie off its collider's origin, so the centre itself is carried over and
    // the relative position goes unused.
    const vec3 b_centre = carry(b->box.center, pb, pa);
    vec3 unused;
    quat rotation;
    relative_placement(pb, pa, &unused, &rotation);
    const vec3 b_half = pv3_scale(b->box.half_size, pb.scale / pa.scale);
    const vec3 offset = pv3_sub(b_centre, a->box.center);
    if (!contact_box_box(a->box.half_size, b_half, offset, rotation, margin / pa.scale, res)) return 0;
    // The box routine gets only the offset between the centres and so works around A's centre; the
    // points need that centre added back, while normals are unaffected by a shift.
    res->point_a = pv3_add(res->point_a, a->box.center);
    res->point_b = pv3_add(res->point_b, a->box.center);
    return 1;
}

// Relies on the four primitive types being consecutive in the enum, with sphere first and triangle
// last.
static inline b32 is_primitive(ColliderType t) { return t >= ColliderType_Sphere && t <= ColliderType_Triangle; }

// Two spheres directly in world space: the same answer as in A's frame (the frame's up axis for
// coincident centres included) without carrying points there and back.
static b32 sphere_pair_world(const Collider* a, vec3 a_position, quat qa, f32 a_scale, const Collider* b,
                             vec3 b_position, quat b_rotation, f32 b_scale, f32 margin, ColliderContact* out) {
    const quat qb = pq_normalize(b_rotation);
    const SphereCollider sa = {pv3_add(pq_rotate_n(qa, pv3_scale(a->sphere.center, a_scale)), a_position),
                               a->sphere.radius * a_scale};
    const SphereCollider sb = {pv3_add(pq_rotate_n(qb, pv3_scale(b->sphere.center, b_scale)), b_position),
                               b->sphere.radius * b_scale};
    // The coincidence limit is a squared length in A's frame, so it grows with the square of the
    // scale: at scale 2 it is 4e-14. A's up axis is rotated to match as well. qa must already be
    // normalized.
    if (!sphere_pair(&sa, &sb, margin, pq_rotate_n(qa, pv3(0.0f, 1.0f, 0.0f)), CONTACT_COINCIDENT_SQ * a_scale * a_scale,
                     out))
        return 0;
    // Set by hand to the values that the frame path gets from its cleared result, so both paths
    // report a pair alike.
    out->subshape = -1;
    out->feature_a = 0;
    out->feature_b = 0;
    return 1;
}

b32 collider_collide(const Collider* a, vec3 a_position, quat a_rotation, f32 a_scale, const Collider* b,
                     vec3 b_position, quat b_rotation, f32 b_scale, f32 margin, ColliderContact* out) {
    // These types are sent off first because they would otherwise fail the primitive test below
    // and count as a miss.
    if (a->type == ColliderType_TriMesh || b->type == ColliderType_TriMesh || a->type == ColliderType_Terrain ||
        b->type == ColliderType_Terrain)
        return physics_collide_in_frame(a, a_position, a_rotation, a_scale, b, b_position, b_rotation, b_scale, margin,
                                        out);
    if (!is_primitive(a->type) || !is_primitive(b->type)) return 0;
    if (a->type == ColliderType_Sphere && b->type == ColliderType_Sphere) {
        const quat qa = pq_normalize(a_rotation);
        // A zero rotation collapses A's frame; that case keeps the frame path's answer.
        if (qa.w != 0.0f || qa.x != 0.0f || qa.y != 0.0f || qa.z != 0.0f)
            return sphere_pair_world(a, a_position, qa, a_scale, b, b_position, b_rotation, b_scale, margin, out);
    }
    const Placement pa = {a_position, a_rotation, a_scale}, pb = {b_position, b_rotation, b_scale};
    ColliderContact res;
    // Pair routines fill only points, normals and distance in some cases, so the remaining fields
    // must start at defined values.
    memset(&res, 0, sizeof(res));
    res.subshape = -1;
    const ColliderType ta = a->type, tb = b->type;
    // Frame B when A is a sphere against a capsule, box or triangle, or a capsule against a box.
    const b32 frame_b =
        (ta == ColliderType_Sphere && tb != ColliderType_Sphere) || (ta == ColliderType_Capsule && tb == ColliderType_Box);
    // Everything from here to the transform is in this frame's units. The margin is divided by its
    // scale, so a world margin of 0.1 is 0.05 at scale 2; the scale must be positive.
    const Placement& pf = frame_b ? pb : pa;
    const f32 local_margin = margin / pf.scale;
    b32 hit = 0, swap = 0;
    if (frame_b) {
        const Collider o = carry_shape(a, pa, pb);
        if (ta == ColliderType_Sphere && tb == ColliderType_Capsule) {
            hit = contact_capsule_sphere(&o.sphere, &b->capsule, local_margin, &res);
            // swap is set where the routine writes the caller's B shape as A, as here with the
            // capsule. The sphere and box routine writes the sphere first, so its branch below
            // leaves it clear.
            swap = 1;
        } else if (ta == ColliderType_Sphere && tb == ColliderType_Box) {
            hit = contact_sphere_box(&o.sphere, &b->box, local_margin, &res);
        } else if (ta == ColliderType_Sphere) {
            hit = contact_triangle_sphere(&o.sphere, &b->triangle, local_margin, &res);
            swap = 1;
        } else {
            hit = contact_box_capsule(&o.capsule, &b->box, local_margin, &res);
            swap = 1;
        }
    } else {
        const Collider o = carry_shape(b, pb, pa);
        // The key is unique only while the types span four consecutive values; a fifth primitive
        // would make keys collide.
        switch (ta * 4 + tb) {
            // Reached only when A's rotation is zero, since other sphere pairs returned above.
            case ColliderType_Sphere * 4 + ColliderType_Sphere:
                hit = contact_sphere_sphere(&a->sphere, &o.sphere, local_margin, &res);
                break;
            case ColliderType_Capsule * 4 + ColliderType_Sphere:
                hit = contact_capsule_sphere(&o.sphere, &a->capsule, local_margin, &res);
                break;
            case ColliderType_Capsule * 4 + ColliderType_Capsule:
                hit = contact_capsule_capsule(&a->capsule, &o.capsule, local_margin, &res);
                break;
            case ColliderType_Box * 4 + ColliderType_Sphere:
                hit = contact_sphere_box(&o.sphere, &a->box, local_margin, &res);
                swap = 1;
                break;
            case ColliderType_Box * 4 + ColliderType_Capsule:
                hit = contact_box_capsule(&o.capsule, &a->box, local_margin, &res);
                break;
            case ColliderType_Box * 4 + ColliderType_Box:
                // This pair and the default one take the world margin, as they convert it
                // themselves.
                hit = box_box_pair(a, pa, b, pb, margin, &res);
                break;
            case ColliderType_Triangle * 4 + ColliderType_Sphere:
                hit = contact_triangle_sphere(&o.sphere, &a->triangle, local_margin, &res);
                break;
            default:  // a triangle with a capsule, box or triangle
                hit = convex_pair(a, pa, b, pb, margin, &res);
                break;
        }
    }
    if (!hit) return 0;
    if (swap) physics_contact_swap(&res);
    // The distance is still in frame units: 0.5 in a frame of scale 2 becomes 1 in world space.
    res.distance *= pf.scale;
    physics_contact_transform(&res, pf.position, pf.rotation, pf.scale);
    *out = res;
    return 1;
}

// ---------------------------------------------------------------------------
// Against a layer

struct LayerCollide {
    const Collider* collider;
    vec3 position;
    quat rotation;
    f32 scale;
    f32 margin;  // shrinks to the best distance so far
    ColliderContact best;
    i32 index;
    b32 found;
};

// Accepts each hit without comparing it: the margin is already the best distance, so a further
// body fails inside collider_collide. After a contact at -0.2 only bodies at least that deep pass.
// An equal distance can still pass, so of two ties the later one may win.
static i32 layer_collide_body(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    LayerCollide* ctx = (LayerCollide*)user;
    ColliderContact c;
    if (!collider_collide(ctx->collider, ctx->position, ctx->rotation, ctx->scale, &hit->body.collider, hit->body.pos,
                          hit->body.rot, hit->body.scale, ctx->margin, &c))
        return 0;
    ctx->best = c;
    ctx->index = hit->source_index;
    ctx->found = 1;
    ctx->margin = c.distance;
    return 1;
}

// Gathers candidates with one box query and lets the callback keep the contact of smallest
// distance. out and out_index are written only when something was found.
b32 collision_layer_collide(const Collider* collider, vec3 position, quat rotation, f32 scale,
                            const CollisionLayer* layer, f32 margin, u64 query_filter, ColliderContact* out,
                            i32* out_index) {
    aabb box;
    collider_compute_aabb(&box, collider, position, rotation, scale);
    // A positive margin widens the box so that bodies near but not touching are visited too. A
    // negative one is held at 0, because it asks for deeper contacts and must not shrink or invert
    // the box; the exact test applies it instead.
    const f32 grow = fmaxf(margin, 0.0f);
    box.min = pv3_sub(box.min, pv3(grow, grow, grow));
    box.max = pv3_add(box.max, pv3(grow, grow, grow));
    LayerCollide ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.collider = collider;
    ctx.position = position;
    ctx.rotation = rotation;
    ctx.scale = scale;
    ctx.margin = margin;
    collision_layer_query_aabb(&box, layer, query_filter, nullptr, layer_collide_body, &ctx);
    if (!ctx.found) return 0;
    *out = ctx.best;
    *out_index = ctx.index;
    return 1;
}
