/*
 * Answers ray and point queries by moving them into a collider's local frame, running the test for
 * its type and moving the result back. The layer versions pass a bounding box and a callback to
 * the layer query, which calls back with candidate bodies; the callback runs the single-collider
 * test on each. A context struct on the caller's stack links the callbacks of one query. The
 * nearest-hit and point-contact callbacks tighten the segment or radius in it after each accepted
 * hit, so a later body has to be at least as close to replace the stored one.
 */
#include "qv/src/engine/physics/physics_raycast.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/physics/physics_terrain.h"
#include "qv/src/engine/physics/physics_vec.h"

b32 collider_raycast(vec3 start, vec3 end, const Collider* collider, vec3 position, quat rotation, f32 scale,
                     PhysicsRayHit* out) {
    vec3 ls, le;
    physics_inverse_transform_point(&ls, start, position, rotation, scale);
    physics_inverse_transform_point(&le, end, position, rotation, scale);
    // Position, rotation and uniform scale keep ratios along a line, so a fraction found on the
    // local segment holds for the world segment unchanged.
    const vec3 delta = pv3_sub(le, ls);
    PhysicsRayHit hit;
    // The shape tests fill this local copy, so the caller's struct stays untouched on a miss even
    // if a test has written part of its result.
    memset(&hit, 0, sizeof(hit));
    hit.subshape = -1;
    b32 found = 0;
    switch (collider->type) {
        case ColliderType_Sphere:
            found = physics_ray_sphere(ls, delta, &collider->sphere, &hit);
            break;
        case ColliderType_Capsule:
            found = physics_sweep_segment(ls, delta, &collider->capsule, &hit);
            break;
        case ColliderType_Box:
            found = physics_ray_box(ls, delta, &collider->box, &hit);
            break;
        case ColliderType_Triangle:
            found = physics_ray_triangle(ls, delta, &collider->triangle, &hit);
            break;
        case ColliderType_TriMesh:
            found = physics_mesh_collider_raycast(ls, le, &collider->trimesh, &hit);
            break;
        case ColliderType_Terrain:
            found = physics_terrain_collider_raycast(ls, le, &collider->terrain, &hit);
            break;
        default:
            break;
    }
    if (!found) return 0;
    physics_transform_point(&hit.point, hit.point, position, rotation, scale);
    // Normals are only rotated: position does not affect a direction, and applying the scale would
    // change the normal's length.
    physics_quat_rotate(&hit.normal, hit.normal, rotation);
    *out = hit;
    return 1;
}

// Per-call state of a layer raycast (on the caller's stack).
struct LayerRay {
    vec3 start;
    vec3 end;   // the nearest-hit walk moves it to every accepted hit
    f32 scale;  // fraction of the caller's segment that [start, end] spans
    PhysicsRayHit best;
    i32 index;
    i32 found;
};

static i32 ray_nearest_body(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    LayerRay* ctx = (LayerRay*)user;
    PhysicsRayHit h;
    if (!collider_raycast(ctx->start, ctx->end, &hit->body.collider, hit->body.pos, hit->body.rot, hit->body.scale,
                          &h))
        return 0;
    // The test ran on the shortened segment, so its fraction is converted back to the caller's. A
    // first hit at 0.5 halves the segment; a second at 0.4 of that half is 0.4 * 0.5 = 0.2 of the
    // whole.
    h.fraction *= ctx->scale;
    ctx->scale = h.fraction;
    ctx->best = h;
    ctx->index = hit->source_index;
    // Must move together with scale, or later fractions would refer to the wrong length. The query
    // box keeps its first size, so bodies beyond the new end can still arrive here, and the shape
    // test turns them down.
    ctx->end = h.point;
    ctx->found = 1;
    return 1;
}

static i32 ray_first_body(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    LayerRay* ctx = (LayerRay*)user;
    // Once a body is hit, further calls return before any shape test, so the stored hit stays the
    // first one.
    if (ctx->found) return 0;
    PhysicsRayHit h;
    if (!collider_raycast(ctx->start, ctx->end, &hit->body.collider, hit->body.pos, hit->body.rot, hit->body.scale,
                          &h))
        return 0;
    // This callback leaves start and end alone, so the fraction already refers to the caller's
    // full segment.
    ctx->best = h;
    ctx->index = hit->source_index;
    ctx->found = 1;
    return 1;
}

static b32 layer_ray(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter,
                     const CollisionLayerExclusion* exclusion, CollisionLayerHitFn fn, PhysicsRayHit* out,
                     i32* out_index) {
    LayerRay ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.start = start;
    ctx.end = end;
    // Has to follow the memset: left at zero, it would turn every fraction of the nearest-hit walk
    // into 0.
    ctx.scale = 1.0f;
    // The segment may run either way on each axis, so the corners are sorted per component: x from
    // 5 to 2 gives a box from 2 to 5.
    const aabb box = {pv3_min(start, end), pv3_max(start, end)};
    collision_layer_query_aabb(&box, layer, query_filter, exclusion, fn, &ctx);
    if (!ctx.found) return 0;
    if (out) *out = ctx.best;
    if (out_index) *out_index = ctx.index;
    return 1;
}

b32 collision_layer_raycast_run(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter,
                                const CollisionLayerExclusion* exclusion, PhysicsRayHit* out, i32* out_index) {
    return layer_ray(start, end, layer, query_filter, exclusion, ray_nearest_body, out, out_index);
}

b32 collision_layer_raycast(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter, PhysicsRayHit* out,
                            i32* out_index) {
    const CollisionLayerExclusion none = {};
    return collision_layer_raycast_run(start, end, layer, query_filter, &none, out, out_index);
}

b32 collision_layer_raycast_any(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter,
                                PhysicsRayHit* out, i32* out_index) {
    const CollisionLayerExclusion none = {};
    return layer_ray(start, end, layer, query_filter, &none, ray_first_body, out, out_index);
}

b32 physics_point_contact(vec3 point, const Collider* collider, vec3 position, quat rotation, f32 scale, f32 radius,
                          ColliderContact* out) {
    vec3 p;
    physics_inverse_transform_point(&p, point, position, rotation, scale);
    ColliderContact c;
    memset(&c, 0, sizeof(c));
    c.subshape = -1;
    // The local tests measure in unscaled units, so the world radius is divided by the scale,
    // which must not be zero. Radius 1 at scale 2 becomes 0.5; a local distance of 0.4 then
    // returns as 0.8 in world units.
    const f32 local_margin = radius / scale;
    b32 found = 0;
    switch (collider->type) {
        case ColliderType_Sphere:
            found = physics_point_sphere_closest(p, &collider->sphere, &c);
            break;
        case ColliderType_Capsule:
            found = physics_point_capsule_closest(p, &collider->capsule, &c);
            break;
        case ColliderType_Box:
            found = physics_point_box_closest(p, &collider->box, &c);
            break;
        case ColliderType_Triangle:
            found = physics_point_triangle_closest(p, &collider->triangle, local_margin, &c);
            break;
        case ColliderType_TriMesh:
            found = physics_mesh_collider_point_contact(p, &collider->trimesh, local_margin, &c);
            break;
        case ColliderType_Terrain:
            found = physics_terrain_collider_point_contact(p, &collider->terrain, local_margin, &c);
            break;
        default:
            break;
    }
    // The sphere, capsule and box tests get no margin, so the radius is enforced here for all
    // types. Writing the test as a negated <= also rejects a NaN distance, which a plain > would
    // let through.
    if (!found || !(scale * c.distance <= radius)) return 0;
    physics_transform_point(&out->point_a, c.point_a, position, rotation, scale);
    physics_transform_point(&out->point_b, c.point_b, position, rotation, scale);
    physics_quat_rotate(&out->normal_a, c.normal_a, rotation);
    physics_quat_rotate(&out->normal_b, c.normal_b, rotation);
    // Distances scale with the collider but keep their sign, so a point inside stays negative.
    out->distance = scale * c.distance;
    out->subshape = c.subshape;
    return 1;
}

// Working state of one layer point query, shared by its callbacks.
struct LayerPoint {
    vec3 point;
    f32 radius;  // shrinks to the best distance so far
    ColliderContact best;
    i32 index;
    b32 found;
};

static i32 point_contact_body(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    LayerPoint* ctx = (LayerPoint*)user;
    ColliderContact c;
    // physics_point_contact does not write the contact's features, so clearing first keeps
    // indeterminate values out of the copy in best.
    memset(&c, 0, sizeof(c));
    if (!physics_point_contact(ctx->point, &hit->body.collider, hit->body.pos, hit->body.rot, hit->body.scale,
                               ctx->radius, &c))
        return 0;
    ctx->best = c;
    ctx->index = hit->source_index;
    // The limit can go below zero: after a contact at -0.2 only bodies at -0.2 or deeper are
    // accepted. An equal distance still passes the <= test, so it replaces the earlier contact.
    ctx->radius = c.distance;
    ctx->found = 1;
    return 1;
}

b32 collision_layer_point_contact(vec3 point, const CollisionLayer* layer, f32 radius, u64 query_filter,
                                  ColliderContact* out, i32* out_index) {
    // A negative radius would turn the box inside out, so the box shrinks no further than the
    // point itself. The context keeps the radius as given: with -0.1, a contact counts only when
    // the point is at least 0.1 deep.
    const f32 grow = fmaxf(radius, 0.0f);
    const aabb box = {pv3_sub(point, pv3(grow, grow, grow)), pv3_add(point, pv3(grow, grow, grow))};
    LayerPoint ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.point = point;
    ctx.radius = radius;
    // The box is fixed for the whole walk; only the radius in the context shrinks.
    collision_layer_query_aabb(&box, layer, query_filter, nullptr, point_contact_body, &ctx);
    if (!ctx.found) return 0;
    *out = ctx.best;
    *out_index = ctx.index;
    return 1;
}
