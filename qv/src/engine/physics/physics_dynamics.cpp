/*
 * Computes inertias of simple solids, advances body poses by their velocities and casts one
 * segment through several collision layers. The lane-sliced driver steps each body's mass frame,
 * writes pose and velocities back into its state, then moves the entity transform by the same
 * rigid motion. The layer cast shortens its segment at each hit, so the last layer to report one
 * holds the nearest.
 */
#include "qv/src/engine/physics/physics_dynamics.h"

#include <math.h>

#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_vec.h"

// A full side is 2e, so side squared over 12 becomes e squared over 3; half extents (1, 2, 3) give
// 13/3 about x.
void physics_box_inertia(vec3* out, vec3 e) {
    *out = pv3((e.y * e.y + e.z * e.z) / 3.0f, (e.x * e.x + e.z * e.z) / 3.0f, (e.x * e.x + e.y * e.y) / 3.0f);
}

void physics_capsule_inertia(f32 a, f32 r, f32* out_axial, f32* out_transverse) {
    const f32 vs = 4.1887903f * r * r * r;
    const f32 vc = 3.1415927f * r * r * a;
    // Mass shares of the caps and the cylinder, summing to 1: r = 1 with a = 4/3 gives 0.5 each
    // and an axial result of 0.45. r must be positive, since r = 0 makes this 0/0.
    const f32 f = vs / (vs + vc), g = vc / (vs + vc);
    *out_axial = (0.4f * f + 0.5f * g) * r * r;
    *out_transverse = (0.375f * r * a + 0.4f * r * r + a * a * 0.25f) * f + (a * a / 12.0f + r * r * 0.25f) * g;
}

f32 physics_sphere_inertia(f32 r) { return 0.4f * r * r; }

void physics_body_integrate(PhysicsPose* frame, PhysicsVelocity* v, f32 linear_damping, f32 angular_damping, f32 dt) {
    frame->centre = pv3_madd(frame->centre, v->linear, dt);
    const quat q = frame->rotation;
    // Multiplying on the right of q is what takes the angular velocity in body axes.
    const quat spin = pq_mul(q, quat{v->angular.x, v->angular.y, v->angular.z, 0.0f});
    const f32 s = 0.5f * dt;
    const quat next = {q.x + s * spin.x, q.y + s * spin.y, q.z + s * spin.z, q.w + s * spin.w};
    const f32 l2 = pq_dot(next, next);
    // A zero or NaN length fails the test and gives identity instead of a division by it.
    frame->rotation = l2 > 0.0f ? pq_normalize(next) : quat{0.0f, 0.0f, 0.0f, 1.0f};
    // Damping follows the move, so this step travels at the undamped speed. The clamp stops strong
    // damping from reversing motion: dt 0.1 and damping 12 give -0.2, held at 0.
    v->linear = pv3_scale(v->linear, pclampf(1.0f - dt * linear_damping, 0.0f, 1.0f));
    v->angular = pv3_scale(v->angular, pclampf(1.0f - dt * angular_damping, 0.0f, 1.0f));
}

static vec3 finite_or_zero(vec3 v) {
    return isfinite(v.x) && isfinite(v.y) && isfinite(v.z) ? v : pv3(0.0f, 0.0f, 0.0f);
}

void physics_bodies_integrate(PhysicsBodyState* states, i32 count, f32, f32 dt, const vec3* entity_positions,
                              const quat* entity_rotations, vec3* out_positions, quat* out_rotations, i32 lane,
                              i32 lane_count) {
    i32 s, e;
    physics_lane_range(count, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) {
        PhysicsBodyState* b = &states[i];
        PhysicsVelocity v = {finite_or_zero(b->linear_velocity), finite_or_zero(b->angular_velocity)};
        PhysicsPose frame = {b->centre, b->rotation};
        physics_body_integrate(&frame, &v, b->linear_damping, b->angular_damping, dt);
        b->centre = frame.centre;
        b->rotation = frame.rotation;
        b->linear_velocity = v.linear;
        b->angular_velocity = v.angular;
        // The start frame is not advanced here. If the body frame went from the origin to (1, 0,
        // 0) unturned, an entity at (0, 2, 0) goes to (1, 2, 0).
        const PhysicsPose b0 = {b->centre0, b->rotation0};
        const PhysicsPose e0 = {entity_positions[i], entity_rotations[i]};
        PhysicsPose inv0, rel, e1;
        physics_transform_inverse(&inv0, &b0);
        physics_transform_mul(&rel, &frame, &inv0);
        physics_transform_mul(&e1, &rel, &e0);
        out_positions[i] = e1.centre;
        out_rotations[i] = e1.rotation;
    }
}

void physics_bodies_integrate_all(PhysicsBodyState* states, i32 count, f32 unused, f32 dt,
                                  const vec3* entity_positions, const quat* entity_rotations, vec3* out_positions,
                                  quat* out_rotations) {
    physics_bodies_integrate(states, count, unused, dt, entity_positions, entity_rotations, out_positions,
                             out_rotations, 0, 1);
}

PhysicsBodyState physics_body_state_build_plain(const Collider* collider, vec3 position, quat rotation, f32 scale,
                                                PhysicsVelocity* velocities, f32 inverse_mass, f32 friction,
                                                f32 restitution, vec3 gravity, f32 linear_damping,
                                                f32 angular_damping, f32 dt, i32 substeps,
                                                const PhysicsQueuedImpulse* impulses, i32 impulse_count,
                                                const CollisionLayerGrid* grid) {
    PhysicsBodyState out;
    physics_body_state_build(&out, collider, position, rotation, scale, velocities, inverse_mass, friction,
                             restitution, gravity, linear_damping, angular_damping, dt, substeps, impulses,
                             impulse_count, grid, nullptr);
    return out;
}

b32 collision_layers_raycast(vec3 start, vec3 end, const CollisionLayer* const* layers, i32 layer_count,
                             u64 query_filter, PhysicsRayHit* out_hit, i32* out_body, i32* out_layer) {
    b32 any = 0;
    vec3 current_end = end;
    f32 fraction = 1.0f;
    for (i32 l = 0; l < layer_count; ++l) {
        PhysicsRayHit hit;
        i32 body;
        if (!collision_layer_raycast_run(start, current_end, layers[l], query_filter, nullptr, &hit, &body)) continue;
        // Later layers see the segment only up to this hit, so what they report is no farther and
        // may overwrite the outputs.
        current_end = hit.point;
        // Each fraction is relative to the shortened segment: 0.5, then 0.5 in a later layer, is
        // 0.25 of the whole.
        fraction *= hit.fraction;
        out_hit->point = hit.point;
        out_hit->normal = hit.normal;
        out_hit->fraction = fraction;
        out_hit->subshape = hit.subshape;
        *out_body = body;
        *out_layer = l;
        any = 1;
    }
    return any;
}
