// Small services beside the world step: the unit-mass inertia of the basic shapes, a plain
// explicit integrator for a body's pose and velocities (also the pose and damping step of the
// world step's body advance) with a lane-sliced driver that turns integrated poses into entity
// poses, and a segment cast against several collision layers at once (a character finding the
// ground under it across the static and kinematic layers).
//
//   PhysicsRayHit hit; i32 body, layer;
//   const CollisionLayer* layers[2] = {&static_layer, &kinematic_layer};
//   if (collision_layers_raycast(from, to, layers, 2, filter, &hit, &body, &layer)) ground = hit.point;
//
// Plain functions; allocation-free; callable from any lane.
#pragma once

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_sweep.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Inertia per unit mass of a solid box about its centre.
void physics_box_inertia(vec3* out, vec3 half_extents);
// A capsule of segment length a and radius r; the mass is shared between cylinder and caps by volume.
void physics_capsule_inertia(f32 a, f32 r, f32* out_axial, f32* out_transverse);
f32 physics_sphere_inertia(f32 r);

// Advances the frame by the velocities over dt (angular in the body frame), then damps them.
void physics_body_integrate(PhysicsPose* frame, PhysicsVelocity* velocities, f32 linear_damping,
                            f32 angular_damping, f32 dt);
// The lane's slice of bodies: non-finite velocities become zero, the frames advance, and the entity
// transforms E1 = B1 * B0^-1 * E0 go to the out arrays.
void physics_bodies_integrate(PhysicsBodyState* states, i32 count, f32 unused, f32 dt, const vec3* entity_positions,
                              const quat* entity_rotations, vec3* out_positions, quat* out_rotations, i32 lane,
                              i32 lane_count);
void physics_bodies_integrate_all(PhysicsBodyState* states, i32 count, f32 unused, f32 dt,
                                  const vec3* entity_positions, const quat* entity_rotations, vec3* out_positions,
                                  quat* out_rotations);
// physics_body_state_build without mass properties, copied out whole.
PhysicsBodyState physics_body_state_build_plain(const Collider* collider, vec3 position, quat rotation, f32 scale,
                                                PhysicsVelocity* velocities, f32 inverse_mass, f32 friction,
                                                f32 restitution, vec3 gravity, f32 linear_damping,
                                                f32 angular_damping, f32 dt, i32 substeps,
                                                const PhysicsQueuedImpulse* impulses, i32 impulse_count,
                                                const CollisionLayerGrid* grid);

// 1 when the segment hits a body of any layer: the nearest hit, its fraction along the whole
// segment, the body index and the layer index. A miss leaves the outputs untouched.
b32 collision_layers_raycast(vec3 start, vec3 end, const CollisionLayer* const* layers, i32 layer_count,
                             u64 query_filter, PhysicsRayHit* out_hit, i32* out_body, i32* out_layer);
