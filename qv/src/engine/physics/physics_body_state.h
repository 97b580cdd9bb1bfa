// The flat body records a physics step works on: one state per dynamic and per kinematic body,
// and the velocities and pose deltas the solver changes during the substeps. The current pose of a
// body is centre0 + delta_position and delta_rotation * rotation0.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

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
