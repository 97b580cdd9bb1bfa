/*
 * Builds the per-step state of dynamic and kinematic bodies, integrates it over the substeps and
 * turns the result back into entity poses. The build functions place each body at its centre of
 * mass in its principal inertia frame, where the inverse inertia is a plain vector. From there one
 * route copies velocities into solver bodies, gathers motion there as deltas and adds these to the
 * start pose in physics_finalize_bodies; the direct route moves the states themselves. Either way
 * physics_body_pose_from_state comes last and relies on centre0 and rotation0 still holding the
 * start pose. Lanes work on disjoint index ranges.
 */
#include "qv/src/engine/physics/physics_body_state.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_dynamics.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_vec.h"

static const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

// The bounds are copied out by memcpy, so the address in the mesh data needs no particular
// alignment.
static aabb trimesh_bounds_of(const Collider* c) {
    aabb b;
    memcpy(&b, (const u8*)(uintptr_t)c->trimesh + PHYSICS_TRIMESH_BOUNDS_OFFSET, sizeof(b));
    return b;
}

// Moments are per unit mass and unscaled; physics_body_mass_frame brings in mass and scale. A type
// without a case keeps zero moments, which later become a zero inverse inertia, so such a body
// does not turn.
void physics_collider_unit_inertia(PhysicsPrincipalFrame* out, const Collider* c) {
    out->rotation = kIdentity;
    out->unit_moments = pv3(0, 0, 0);
    switch (c->type) {
        case ColliderType_Sphere: {
            const f32 m = physics_sphere_inertia(c->sphere.radius);
            out->unit_moments = pv3(m, m, m);
            break;
        }
        case ColliderType_Capsule: {
            const f32 r = c->capsule.radius;
            const vec3 d = pv3_sub(c->capsule.point_b, c->capsule.point_a);
            const f32 d2 = pv3_len_sq(d);
            // End points less than 1e-7 apart give no usable direction, so the capsule counts as a
            // solid sphere. This also keeps the division by h below away from zero.
            if (d2 < 1e-14f) {
                const f32 m = 0.4f * r * r;
                out->unit_moments = pv3(m, m, m);
                break;
            }
            const f32 h = sqrtf(d2);
            f32 axis, across;
            physics_capsule_inertia(h, r, &axis, &across);
            // The moments are laid out for a capsule along y, and the rotation then turns y onto
            // the real segment direction. Both have to name the same axis.
            out->unit_moments = pv3(across, axis, across);
            physics_quat_from_to(&out->rotation, pv3(0, 1, 0), pv3_scale(d, 1.0f / h));
            break;
        }
        case ColliderType_Box: {
            physics_box_inertia(&out->unit_moments, c->box.half_size);
            break;
        }
        case ColliderType_Triangle: {
            const TriangleCollider& t = c->triangle;
            // A triangle is treated as a solid sphere around its centroid, reaching to the
            // farthest corner. For corners (0,0,0), (3,0,0) and (0,3,0) the centroid is (1,1,0),
            // the largest squared distance is 5 and each moment is 2.
            const vec3 g = pv3_scale(pv3_add(pv3_add(t.point_a, t.point_b), t.point_c), 1.0f / 3.0f);
            const f32 m2 = fmaxf(fmaxf(pv3_len_sq(pv3_sub(t.point_a, g)), pv3_len_sq(pv3_sub(t.point_b, g))),
                                 pv3_len_sq(pv3_sub(t.point_c, g)));
            out->unit_moments = pv3(0.4f * m2, 0.4f * m2, 0.4f * m2);
            break;
        }
        case ColliderType_TriMesh: {
            const aabb b = trimesh_bounds_of(c);
            // A mesh takes the inertia of its bounding box. Only the box's size matters here,
            // since the centre of mass is found separately by physics_collider_centre.
            Collider box = {};
            box.type = ColliderType_Box;
            box.box.half_size = pv3_scale(pv3_sub(b.max, b.min), 0.5f);
            physics_collider_unit_inertia(out, &box);
            break;
        }
        default: break;
    }
}

// Inertia grows with the square of the scale, so each inverse is inverse_mass / (scale² · moment).
// With inverse mass 0.5, scale 2 and unit moment 0.1 that is 0.5 / 0.4 = 1.25. The pose is filled
// in before the early return, because kinematic bodies with inverse mass 0 need it too.
void physics_body_mass_frame(PhysicsMass* out_mass, PhysicsPose* out_pose, vec3 position, quat rotation, f32 scale,
                             const PhysicsPrincipalFrame* frame, vec3 local_centre, f32 inverse_mass) {
    out_pose->rotation = pq_mul(rotation, frame->rotation);
    out_pose->centre = pv3_add(position, pq_rotate_n(pq_normalize(rotation), pv3_scale(local_centre, scale)));
    out_mass->inverse_mass = inverse_mass;
    out_mass->inverse_inertia = pv3(0, 0, 0);
    if (inverse_mass == 0.0f) return;
    const f32 s2 = scale * scale;
    for (i32 k = 0; k < 3; ++k) {
        const f32 m = pv3_comp(frame->unit_moments, k);
        // A zero moment gives a zero inverse, which blocks turning about that axis instead of
        // dividing by zero.
        pv3_set_comp(&out_mass->inverse_inertia, k, m > 0.0f ? inverse_mass / (s2 * m) : 0.0f);
    }
}

// Swept box of the step and its bucket: the collider's world box before and after the step
// translation, widened by the margin.
static i32 swept_bucket(const Collider* collider, vec3 position, quat rotation, f32 scale, vec3 translation,
                        f32 margin, const CollisionLayerGrid* grid) {
    aabb box;
    collider_compute_aabb(&box, collider, position, rotation, scale);
    aabb swept;
    // Taking the minimum and maximum of both ends covers motion in either direction. For an extent
    // of 0 to 1, a translation of -2 and a margin of 0.1, the swept extent is -2.1 to 1.1.
    for (i32 k = 0; k < 3; ++k) {
        const f32 lo = pv3_comp(box.min, k), hi = pv3_comp(box.max, k), d = pv3_comp(translation, k);
        pv3_set_comp(&swept.min, k, fminf(lo, lo + d) - margin);
        pv3_set_comp(&swept.max, k, fmaxf(hi, hi + d) + margin);
    }
    return collision_layer_grid_bucket_of(grid, &swept);
}

// Bounds how far the outermost point can travel by turning, capped at one radius, plus a fixed
// 0.005. At 10 rad/s, dt 1/60 and radius 0.5 this gives about 0.088; at 120 rad/s the cap holds it
// at 0.505.
static f32 rotation_margin(vec3 angular, f32 dt, f32 radius) {
    return fminf(pv3_len(angular) * dt * radius, radius) + 0.005f;
}

// The collider's own centre of mass frame at a pose, with the given inverse mass.
static void collider_mass_frame(PhysicsMass* mass, PhysicsPose* pose, const Collider* collider, vec3 position,
                                quat rotation, f32 scale, f32 inverse_mass) {
    PhysicsPrincipalFrame frame;
    physics_collider_unit_inertia(&frame, collider);
    vec3 centre;
    physics_collider_centre(&centre, collider);
    physics_body_mass_frame(mass, pose, position, rotation, scale, &frame, centre, inverse_mass);
}

// The velocities are updated in place with gravity and the queued impulses, so a second call for
// the same step would apply both again.
void physics_body_state_build(PhysicsBodyState* out, const Collider* collider, vec3 position, quat rotation,
                              f32 scale, PhysicsVelocity* velocities, f32 inverse_mass, f32 friction,
                              f32 restitution, vec3 gravity, f32 linear_damping, f32 angular_damping, f32 dt,
                              i32 substeps, const PhysicsQueuedImpulse* impulses, i32 impulse_count,
                              const CollisionLayerGrid* grid, const RigidBodyMassProperties* mass_properties) {
    const f32 radius = physics_shape_radius(collider) * scale;

    PhysicsMass mass;
    PhysicsPose pose;
    if (mass_properties) {
        // Explicit mass properties are used as given: scale is not applied to the centre or the
        // inverse inertia, and the inertia is not derived from inverse_mass. An inverse mass of 0
        // still clears the inertia.
        pose.rotation = pq_mul(rotation, mass_properties->rotation);
        pose.centre = pv3_add(position, pq_rotate_n(pq_normalize(rotation), mass_properties->local_centre));
        mass.inverse_mass = inverse_mass;
        mass.inverse_inertia = inverse_mass == 0.0f ? pv3(0, 0, 0) : mass_properties->inverse_inertia;
    } else {
        collider_mass_frame(&mass, &pose, collider, position, rotation, scale, inverse_mass);
    }

    // Only the first substep's share of gravity is added here; damp_and_accelerate skips substep 0
    // for that reason. With dt 1/60 and 4 substeps, h is 1/240. A substep count of 1 or less means
    // one full step.
    const f32 h = dt / (f32)(substeps > 1 ? substeps : 1);
    vec3 v = pv3_madd(velocities->linear, gravity, h);
    vec3 w = velocities->angular;
    // The conjugate is the inverse only for a unit quaternion, hence the normalisation. It takes
    // world torques into the principal frame, where the inverse inertia can be multiplied
    // component by component.
    const quat frame_n = pq_normalize(pose.rotation);
    const quat frame_inv = pq_conj(frame_n);
    for (i32 i = 0; i < impulse_count; ++i) {
        const PhysicsQueuedImpulse* q = &impulses[i];
        if (q->kind == PHYSICS_IMPULSE_LINEAR) {
            v = pv3_madd(v, q->value, mass.inverse_mass);
        } else if (q->kind == PHYSICS_IMPULSE_AT_POINT) {
            v = pv3_madd(v, q->value, mass.inverse_mass);
            const vec3 torque = pv3_cross(pv3_sub(q->point, pose.centre), q->value);
            w = pv3_add(w, pv3_mul(mass.inverse_inertia, pq_rotate_n(frame_inv, torque)));
        } else if (q->kind == PHYSICS_IMPULSE_ANGULAR) {
            // An angular impulse carries its axis in point and its magnitude in value.x.
            const vec3 torque = pv3_scale(q->point, q->value.x);
            w = pv3_add(w, pv3_mul(mass.inverse_inertia, pq_rotate_n(frame_inv, torque)));
        }
    }
    velocities->linear = v;
    velocities->angular = w;

    // v already holds gravity for h, so the remaining dt - h is added to get the undamped speed at
    // the end of the step. Starting from rest with 4 substeps, 1/4 and 3/4 of g·dt add up to g·dt,
    // and the translation is g·dt².
    const vec3 translation = pv3_scale(pv3_madd(v, gravity, dt - h), dt);
    const f32 margin = rotation_margin(w, dt, radius);

    out->linear_velocity = v;
    out->angular_velocity = w;
    out->speculative_margin = margin;
    out->step_translation = translation;
    out->centre = pose.centre;
    out->rotation = pose.rotation;
    // The start pose is kept apart from the moving one; deltas are measured from it and the
    // entity's motion is recovered from it.
    out->centre0 = pose.centre;
    out->rotation0 = pose.rotation;
    out->inverse_mass = mass.inverse_mass;
    out->inverse_inertia = mass.inverse_inertia;
    out->presolve_linear_velocity = v;
    out->presolve_angular_velocity = w;
    out->contact_mass_scale = 1.0f;
    out->body_gravity = gravity;
    out->radius = radius;
    out->bucket = swept_bucket(collider, position, rotation, scale, translation, margin, grid);
    out->contact_count = 0;
    out->friction = friction;
    out->restitution = restitution;
    out->linear_damping = linear_damping;
    out->angular_damping = angular_damping;
}

// A kinematic body has no stored velocity to start from: it is derived from the change of pose
// over dt. Its inverse mass is 0, and with dt of zero or less it counts as standing still.
void physics_kinematic_state_build(PhysicsKinematicState* out, const Collider* collider, vec3 position,
                                   quat rotation, f32 scale, vec3 previous_position, quat previous_rotation, f32 dt,
                                   const CollisionLayerGrid* grid) {
    const f32 radius = physics_shape_radius(collider) * scale;
    PhysicsMass mass;
    PhysicsPose pose;
    collider_mass_frame(&mass, &pose, collider, position, rotation, scale, 0.0f);

    vec3 v = pv3(0, 0, 0), w = pv3(0, 0, 0);
    if (dt > 0.0f) {
        v = pv3_scale(pv3_sub(position, previous_position), 1.0f / dt);
        quat inv;
        physics_quat_inverse(&inv, previous_rotation);
        quat q = pq_mul(rotation, inv);
        // q and -q are the same rotation, and a non-negative w selects the short way round.
        // Without the flip, w = -0.9962 would read as a turn of about 350 degrees instead of 10
        // the other way.
        if (q.w < 0.0f) q = quat{-q.x, -q.y, -q.z, -q.w};
        // Rounding can push w slightly past 1, where acosf would return NaN.
        const f32 angle = 2.0f * acosf(pclampf(q.w, -1.0f, 1.0f));
        const f32 s = sqrtf(fmaxf(1.0f - q.w * q.w, 0.0f));
        // s is the sine of half the angle, so dividing the vector part by it gives the unit axis.
        // When s is almost zero the axis is undefined; the angle is then practically zero too, so
        // the x axis can stand in.
        const vec3 world = s >= 1e-6f ? pv3_scale(pv3(q.x, q.y, q.z), angle / (s * dt)) : pv3(angle / dt, 0, 0);
        // The velocity found so far is in world space, while the states keep angular velocity in
        // the body's principal frame.
        w = pq_rotate_n(pq_conj(pq_normalize(pose.rotation)), world);
    }
    const vec3 translation = pv3_scale(v, dt);
    const f32 margin = rotation_margin(w, dt, radius);

    out->linear_velocity = v;
    out->angular_velocity = w;
    out->centre = pose.centre;
    out->rotation = pose.rotation;
    out->centre0 = pose.centre;
    out->rotation0 = pose.rotation;
    out->speculative_margin = margin;
    out->step_translation = translation;
    out->bucket = swept_bucket(collider, position, rotation, scale, translation, margin, grid);
    out->anchored = 0;
}

static b32 finite3(vec3 v) { return isfinite(v.x) && isfinite(v.y) && isfinite(v.z); }
static b32 finite4(quat q) { return isfinite(q.x) && isfinite(q.y) && isfinite(q.z) && isfinite(q.w); }

// The entity's origin generally differs from the centre of mass, so the step's motion of the mass
// frame, b1 · b0⁻¹, is applied to the entity's start pose. If the mass centre starts at (0,1,0)
// and moves 2 along x without turning, an entity at the origin ends at (2,0,0).
i32 physics_body_pose_from_state(PhysicsBodyState* states, i32 n, const vec3* start_positions,
                                 const quat* start_rotations, vec3* out_positions, quat* out_rotations, i32 lane,
                                 i32 lane_count) {
    i32 start, end;
    physics_lane_range(n, lane, lane_count, &start, &end);
    i32 faulty = 0;
    for (i32 i = start; i < end; ++i) {
        PhysicsBodyState* s = &states[i];
        // A non-finite velocity has already moved the pose by NaN: keep the entity where the step
        // found it rather than handing NaN positions on.
        if (!finite3(s->linear_velocity) || !finite3(s->angular_velocity) || !finite3(s->centre) ||
            !finite4(s->rotation)) {
            s->linear_velocity = pv3(0, 0, 0);
            s->angular_velocity = pv3(0, 0, 0);
            out_positions[i] = start_positions[i];
            out_rotations[i] = start_rotations[i];
            ++faulty;
            continue;
        }
        const PhysicsPose b1 = {s->centre, s->rotation};
        const PhysicsPose b0 = {s->centre0, s->rotation0};
        const PhysicsPose e0 = {start_positions[i], start_rotations[i]};
        PhysicsPose b0_inv, rel, e1;
        physics_transform_inverse(&b0_inv, &b0);
        physics_transform_mul(&rel, &b1, &b0_inv);
        physics_transform_mul(&e1, &rel, &e0);
        out_positions[i] = e1.centre;
        out_rotations[i] = e1.rotation;
    }
    // Each lane counts and reports only its own slice, so a total has to be summed over the lanes.
    if (faulty) QV_WARN("physics", PHYSICS_BODY_STATE_MSG_NONFINITE, faulty);
    return faulty;
}

// ---------------------------------------------------------------------------
// Step kernels

void physics_lane_range(i32 n, i32 lane, i32 lane_count, i32* out_start, i32* out_end) {
    // The chunk size is rounded up, so the last lanes may get less or nothing. 10 items on 4 lanes
    // give 3, 3, 3 and 1; 5 items give 2, 2, 1 and an empty range at 5. The product is taken in 64
    // bits so that it cannot overflow before the clamp to n.
    if (lane_count <= 1) {
        *out_start = 0;
        *out_end = n;
        return;
    }
    const i32 chunk = (lane_count + n - 1) / lane_count;
    const i64 s = (i64)lane * chunk;
    *out_start = (i32)(s < n ? s : n);
    *out_end = (i32)(s + chunk < n ? s + chunk : n);
}

// Runs before the first substep: solver bodies start with the state's velocities, a zero offset
// and an identity rotation, meaning no motion yet from the start pose. Dynamic and kinematic
// arrays are split over the lanes separately.
void physics_prepare_body_states(PhysicsSolverBody* solver, const PhysicsBodyState* states, i32 n,
                                PhysicsSolverBody* kinematic_solver, const PhysicsKinematicState* kinematic_states,
                                i32 k, i32 lane, i32 lane_count) {
    i32 s, e;
    physics_lane_range(n, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i)
        solver[i] = PhysicsSolverBody{states[i].linear_velocity, states[i].angular_velocity, pv3(0, 0, 0), kIdentity};
    physics_lane_range(k, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i)
        kinematic_solver[i] = PhysicsSolverBody{kinematic_states[i].linear_velocity,
                                                kinematic_states[i].angular_velocity, pv3(0, 0, 0), kIdentity};
}

// One substep's damping and gravity; substep 0 adds none, the state build having added it.
static inline void damp_and_accelerate(vec3* linear, vec3* angular, const PhysicsBodyState* s, f32 h,
                                       i32 first_substep) {
    // Dividing by 1 + h·damping keeps the factor between 0 and 1 for any non-negative damping, so
    // a large value slows a body but cannot reverse it: h 0.25 and damping 4 give 0.5. Gravity
    // comes after the damping and is not reduced by it in the same substep.
    const f32 a = 1.0f / (1.0f + h * s->linear_damping);
    const f32 c = 1.0f / (1.0f + h * s->angular_damping);
    vec3 v = pv3_scale(*linear, a);
    if (!first_substep) v = pv3_madd(v, s->body_gravity, h);
    *linear = v;
    *angular = pv3_scale(*angular, c);
}

// Covers dynamic bodies only, as kinematic ones keep their prescribed velocity. Unlike the
// position pass it does not clamp end, so the range must lie within the body count.
void physics_integrate_velocities(PhysicsSolverBody* solver, const PhysicsBodyState* states, i32 first, i32 end,
                                  f32 h, i32 first_substep) {
    for (i32 i = first; i < end; ++i)
        damp_and_accelerate(&solver[i].linear_velocity, &solver[i].angular_velocity, &states[i], h, first_substep);
}

// Angular velocity is in the body frame, so the full rotation is rebuilt as delta · rotation0
// before integrating. Multiplying by the inverse of rotation0 afterwards leaves the delta alone
// again.
static inline void advance_delta(PhysicsSolverBody* b, quat rotation0, f32 h) {
    const PhysicsPose pose = {b->delta_position, pq_mul(b->delta_rotation, rotation0)};
    const PhysicsVelocity vel = {b->linear_velocity, b->angular_velocity};
    PhysicsPose next;
    physics_integrate_pose_local(&next, &pose, &vel, h);
    quat inv0;
    physics_quat_inverse(&inv0, rotation0);
    b->delta_position = next.centre;
    b->delta_rotation = pq_mul(next.rotation, inv0);
}

void physics_integrate_positions(PhysicsSolverBody* solver, i32 n, const PhysicsBodyState* states,
                                 PhysicsSolverBody* kinematic_solver, const PhysicsKinematicState* kinematic_states,
                                 i32 k, f32 h, i32 first, i32 end) {
    // Dynamic and kinematic bodies share one index range, dynamic first: with n = 100, index 102
    // is kinematic body 2. Clamping the end lets a caller pass blocks of fixed size that
    // overshoot.
    const i32 last = end < n + k ? end : n + k;
    for (i32 i = first; i < last; ++i) {
        if (i < n) advance_delta(&solver[i], states[i].rotation0, h);
        else advance_delta(&kinematic_solver[i - n], kinematic_states[i - n].rotation0, h);
    }
}

// Start pose plus delta replaces the current pose, so calling it again with the same deltas gives
// the same result. The delta rotation multiplies from the left, matching advance_delta. Kinematic
// velocities are not copied back, only their poses.
void physics_finalize_bodies(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states, i32 k,
                             const PhysicsSolverBody* solver, const PhysicsSolverBody* kinematic_solver, i32 first,
                             i32 end) {
    const i32 last = end < n + k ? end : n + k;
    for (i32 i = first; i < last; ++i) {
        if (i < n) {
            PhysicsBodyState* s = &states[i];
            const PhysicsSolverBody* b = &solver[i];
            s->linear_velocity = b->linear_velocity;
            s->angular_velocity = b->angular_velocity;
            s->centre = pv3_add(s->centre0, b->delta_position);
            s->rotation = pq_mul(b->delta_rotation, s->rotation0);
        } else {
            PhysicsKinematicState* s = &kinematic_states[i - n];
            const PhysicsSolverBody* b = &kinematic_solver[i - n];
            s->centre = pv3_add(s->centre0, b->delta_position);
            s->rotation = pq_mul(b->delta_rotation, s->rotation0);
        }
    }
}

// Applies the same damping and gravity rule to the states themselves, without solver bodies.
void physics_integrate_velocities_direct(PhysicsBodyState* states, i32 n, f32 h, i32 first_substep, i32 lane,
                                        i32 lane_count) {
    i32 s, e;
    physics_lane_range(n, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i)
        damp_and_accelerate(&states[i].linear_velocity, &states[i].angular_velocity, &states[i], h, first_substep);
}

// Moves centre and rotation but leaves centre0 and rotation0 alone, so the step's motion can still
// be recovered. physics_finalize_bodies would overwrite this pose from the solver deltas, so a
// step uses one route or the other.
template <typename State>
static inline void advance_state(State* s, f32 h) {
    const PhysicsPose pose = {s->centre, s->rotation};
    const PhysicsVelocity vel = {s->linear_velocity, s->angular_velocity};
    PhysicsPose next;
    physics_integrate_pose_local(&next, &pose, &vel, h);
    s->centre = next.centre;
    s->rotation = next.rotation;
}

void physics_integrate_positions_direct(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states,
                                       i32 k, f32 h, i32 lane, i32 lane_count) {
    i32 s, e;
    // The two arrays are sliced one after the other with the same lane, so s and e are reused for
    // the second range.
    physics_lane_range(n, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) advance_state(&states[i], h);
    physics_lane_range(k, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) advance_state(&kinematic_states[i], h);
}
