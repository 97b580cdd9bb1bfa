// The flat body records a physics step works on: one state per dynamic and per kinematic body,
// and the velocities and pose deltas the solver changes during the substeps. The current pose of a
// body is centre0 + delta_position and delta_rotation * rotation0.
//
// Before a step each awake dynamic body becomes a PhysicsBodyState (physics_body_state_build: mass
// frame, first-substep gravity, queued impulses, swept bounds and grid bucket) and each kinematic
// body a PhysicsKinematicState; the step's kernels below run on every lane of the solver scope,
// each on its own slice; after the step physics_body_pose_from_state gives the entities' poses.
//
//   PhysicsVelocity v = {linear, angular};
//   PhysicsBodyState s;
//   physics_body_state_build(&s, &collider, pos, rot, 1.0f, &v, inv_mass, friction, restitution, gravity,
//                            0.0f, 0.0f, dt, substeps, nullptr, 0, &grid, nullptr);
//
// Plain functions over caller-owned records; allocation-free; the kernels write only their slice.
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Declared in physics_layer.h and physics_rows.h, which reach this header through the joints.
struct CollisionLayerGrid;
struct PhysicsMass;
struct PhysicsPose;
struct PhysicsVelocity;

#define PHYSICS_BODY_STATE_MSG_NONFINITE "physics: % bodies with non-finite velocities or poses kept their step-start pose"

struct PhysicsBodyState {
    vec3 linear_velocity;
    vec3 angular_velocity;  // in the body's principal frame
    f32 speculative_margin;
    vec3 step_translation;
    vec3 centre;  // world centre of mass, current
    quat rotation;  // world rotation of the principal inertia frame, current
    vec3 centre0;
    quat rotation0;
    f32 inverse_mass;  // 0: does not respond to impulses
    vec3 inverse_inertia;  // inverse principal moments
    vec3 presolve_linear_velocity;
    vec3 presolve_angular_velocity;
    f32 contact_mass_scale;
    vec3 body_gravity;
    f32 radius;
    i32 bucket;  // collision-grid bucket of the swept bounds: chooses the pair-stream lists
    i32 contact_count;
    f32 friction;
    f32 restitution;
    f32 linear_damping;
    f32 angular_damping;
};

struct PhysicsKinematicState {
    vec3 linear_velocity;
    vec3 angular_velocity;  // body frame
    vec3 centre;
    quat rotation;
    vec3 centre0;
    quat rotation0;
    f32 speculative_margin;
    vec3 step_translation;
    i32 bucket;
    b32 anchored;
};

struct PhysicsSolverBody {
    vec3 linear_velocity;   // world
    vec3 angular_velocity;  // body frame
    vec3 delta_position;
    quat delta_rotation;
};

// Principal axes of a collider (rotation in the collider's frame) and its moments per unit mass.
struct PhysicsPrincipalFrame {
    quat rotation;
    vec3 unit_moments;
};

// Overrides the collider's mass distribution (body frame).
struct RigidBodyMassProperties {
    vec3 local_centre;
    vec3 inverse_inertia;  // inverse principal moments
    quat rotation;         // principal axes in the body frame
};

// Kinds of a queued impulse.
#define PHYSICS_IMPULSE_LINEAR 0    // value at the centre of mass
#define PHYSICS_IMPULSE_AT_POINT 1  // value at the world point `point`
#define PHYSICS_IMPULSE_ANGULAR 2   // about the axis `point`, magnitude value.x

struct PhysicsQueuedImpulse {
    i32 kind;  // PHYSICS_IMPULSE_*
    vec3 point;
    vec3 value;
};

// ---------------------------------------------------------------------------
// Mass operations and state builders (any lane)

void physics_collider_unit_inertia(PhysicsPrincipalFrame* out, const Collider* collider);
// The centre-of-mass frame of a body pose; each inverse moment is inverse_mass / (scale^2 * moment),
// 0 when the moment is not above 0 or the inverse mass is 0.
void physics_body_mass_frame(PhysicsMass* out_mass, PhysicsPose* out_pose, vec3 position, quat rotation, f32 scale,
                             const PhysicsPrincipalFrame* frame, vec3 local_centre, f32 inverse_mass);
// velocities are updated in place (first-substep gravity and the impulses); impulses may be null.
void physics_body_state_build(PhysicsBodyState* out, const Collider* collider, vec3 position, quat rotation,
                              f32 scale, PhysicsVelocity* velocities, f32 inverse_mass, f32 friction,
                              f32 restitution, vec3 gravity, f32 linear_damping, f32 angular_damping, f32 dt,
                              i32 substeps, const PhysicsQueuedImpulse* impulses, i32 impulse_count,
                              const CollisionLayerGrid* grid, const RigidBodyMassProperties* mass_properties);
// Velocities from the movement since the previous step; anchored is left 0 for the caller.
void physics_kinematic_state_build(PhysicsKinematicState* out, const Collider* collider, vec3 position,
                                   quat rotation, f32 scale, vec3 previous_position, quat previous_rotation, f32 dt,
                                   const CollisionLayerGrid* grid);
// Entity poses after the step over the lane's slice: E1 = B1 * B0^-1 * E0. A body whose velocity
// or pose came out non-finite gets its step-start pose and zero velocities; returns how many did,
// after one warning naming the count.
i32 physics_body_pose_from_state(PhysicsBodyState* states, i32 n, const vec3* start_positions,
                                 const quat* start_rotations, vec3* out_positions, quat* out_rotations, i32 lane,
                                 i32 lane_count);

// ---------------------------------------------------------------------------
// Step kernels: every lane of the solver scope calls each one; an empty slice does nothing.

// Ceiling-sized slices from lane 0 upward: chunk = ceil(n / lane_count); trailing lanes may be empty.
void physics_lane_range(i32 n, i32 lane, i32 lane_count, i32* out_start, i32* out_end);
// Solver bodies from the states' velocities, zero delta position and identity delta rotation.
void physics_prepare_body_states(PhysicsSolverBody* solver, const PhysicsBodyState* states, i32 n,
                                PhysicsSolverBody* kinematic_solver, const PhysicsKinematicState* kinematic_states,
                                i32 k, i32 lane, i32 lane_count);
// Damping and (after the first substep) gravity over dynamic bodies [first, end).
void physics_integrate_velocities(PhysicsSolverBody* solver, const PhysicsBodyState* states, i32 first, i32 end,
                                  f32 h, i32 first_substep);
// Advances the delta poses over the joined range [first, end) of n dynamic then k kinematic bodies.
void physics_integrate_positions(PhysicsSolverBody* solver, i32 n, const PhysicsBodyState* states,
                                 PhysicsSolverBody* kinematic_solver, const PhysicsKinematicState* kinematic_states,
                                 i32 k, f32 h, i32 first, i32 end);
// Velocities and poses back into the states over the joined range; kinematic bodies get the pose only.
void physics_finalize_bodies(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states, i32 k,
                             const PhysicsSolverBody* solver, const PhysicsSolverBody* kinematic_solver, i32 first,
                             i32 end);
// The same two integrations on the states themselves, for a step that holds no constraint.
void physics_integrate_velocities_direct(PhysicsBodyState* states, i32 n, f32 h, i32 first_substep, i32 lane,
                                        i32 lane_count);
void physics_integrate_positions_direct(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states,
                                       i32 k, f32 h, i32 lane, i32 lane_count);
