// Contacts between placed colliders: whether two surfaces are within a margin of each other and,
// if so, their nearest (or, overlapping, deepest) pair of points, the surface normals there and
// the signed distance. One pair routine per pair of shape kinds runs in the local frame of one of
// the two colliders; the answer comes back in world space with normal_a facing B.
//
//   ColliderContact c;
//   if (collider_collide(&a, pa, ra, 1, &b, pb, rb, 1, 0.05f, &c)) { ... c.distance ... }
//
// Pure functions of their arguments, callable from any lane; only an overlapping pair that goes
// through convex_distance takes temporary memory of the calling lane.
#pragma once

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// 1 and the whole record in world space when the surfaces are within the margin; 0 leaves out
// untouched. Scales must be non-zero. Types outside the enumeration, and two terrains, give 0; a
// terrain or triangle mesh on either side runs in that collider's frame (physics_collide_in_frame).
b32 collider_collide(const Collider* a, vec3 a_position, quat a_rotation, f32 a_scale, const Collider* b,
                     vec3 b_position, quat b_rotation, f32 b_scale, f32 margin, ColliderContact* out);

// The contact of smallest distance between the collider and the bodies of the layer that pass
// the query filter (category low, mask high); out_index gets the body's input index. Of equally
// close bodies the last visited wins. 0 writes nothing.
b32 collision_layer_collide(const Collider* collider, vec3 position, quat rotation, f32 scale,
                            const CollisionLayer* layer, f32 margin, u64 query_filter, ColliderContact* out,
                            i32* out_index);

// Pair routines in one collider's local frame: they fill points, normals and distance (margin in
// that frame's units) and return 1 when distance <= margin; on 0 out is left as it was.
b32 contact_sphere_sphere(const SphereCollider* a, const SphereCollider* b, f32 margin, ColliderContact* out);
// The capsule is reported as A, the sphere as B.
b32 contact_capsule_sphere(const SphereCollider* sphere, const CapsuleCollider* capsule, f32 margin,
                           ColliderContact* out);
b32 contact_sphere_box(const SphereCollider* sphere, const BoxCollider* box, f32 margin, ColliderContact* out);
b32 contact_capsule_capsule(const CapsuleCollider* a, const CapsuleCollider* b, f32 margin, ColliderContact* out);
// The triangle is reported as A, the sphere as B.
b32 contact_triangle_sphere(const SphereCollider* sphere, const TriangleCollider* triangle, f32 margin,
                            ColliderContact* out);
