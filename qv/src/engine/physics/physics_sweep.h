// Swept primitive tests: a moving point (start + t * delta) or a moving sphere against one
// primitive, all in the frame in which start and delta are given. Only 0 <= t <= 1 counts; 2
// stands for no hit. Pure functions: no allocation, no state, callable from any lane.
//
//   PhysicsRayHit hit;
//   if (physics_ray_box(start, delta, &box, &hit)) { ... hit.fraction, hit.normal ... }
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// The fraction that stands for no hit.
#define PHYSICS_NO_HIT 2.0f

struct PhysicsRayHit {
    vec3 point;      // start + fraction * delta
    vec3 normal;     // surface normal at the hit (unit unless a test says otherwise)
    f32 fraction;    // in [0, 1]
    i32 subshape;    // triangle of a mesh collider; -1 otherwise (left alone by these tests)
};

// Writes the entry fraction (raised to 0) hit or not; a start inside hits at 0. A box inverted on
// x is never hit.
b32 physics_ray_aabb(vec3 start, vec3 delta, const aabb* box, f32* out_fraction);
// A start inside the box reports where the segment leaves it. The ray tests write out only on a hit.
b32 physics_ray_box(vec3 start, vec3 delta, const BoxCollider* box, PhysicsRayHit* out);
// A start inside the sphere is no hit.
b32 physics_ray_sphere(vec3 start, vec3 delta, const SphereCollider* sphere, PhysicsRayHit* out);
// A segment against a capsule; a start inside the cylindrical part reports where it leaves.
b32 physics_sweep_segment(vec3 start, vec3 delta, const CapsuleCollider* capsule, PhysicsRayHit* out);
b32 physics_ray_triangle(vec3 start, vec3 delta, const TriangleCollider* triangle, PhysicsRayHit* out);
// Writes a fraction in every case (2 when none).
b32 physics_segment_quad(vec3 start, vec3 delta, vec3 p0, vec3 p1, vec3 p2, vec3 p3, f32* out_fraction);
// Sphere sweeps (start is the sphere's centre). A sphere already touching the box writes fraction
// 0 and the zero normal and misses.
b32 physics_sweep_box(vec3 start, vec3 delta, const BoxCollider* box, f32 radius, f32* out_fraction, vec3* out_normal);
// A sphere already touching writes fraction 2 and the zero normal and misses. The face normal is
// not normalised.
b32 physics_sweep_triangle(vec3 start, vec3 delta, vec3 a, vec3 b, vec3 c, f32 radius, f32* out_fraction,
                           vec3* out_normal);
b32 physics_sweep_quad(vec3 start, vec3 delta, vec3 p0, vec3 p1, vec3 p2, vec3 p3, f32 radius, f32* out_fraction,
                       vec3* out_normal);
