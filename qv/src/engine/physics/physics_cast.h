// Shape casts: a collider moved in a straight line from start to end with its rotation and scale
// held fixed, and where it first touches a target that stays put. collider_cast routes by shape:
// pairs with a sphere or capsule go to the primitive kernels (exact times of impact from swept
// tests on the pair's Minkowski geometry), box and triangle pairs to portal refinement; the
// contact at the time of impact comes from collider_collide. collision_layer_shape_cast keeps the
// nearest hit over a layer's bodies.
//
//   PhysicsCastHit hit;
//   i32 body;
//   if (collision_layer_shape_cast(&sphere, pivot, rot, 1, wanted, &layer, 0, &hit, &body))
//       camera = pivot + dir * hit.distance;
//
// Casts are pure over their arguments and stack copies (the layer is only read); any lane may
// cast at any time while the layer is not being rebuilt. No allocation.
#pragma once

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// 1 and out when the cast shape touches the target on its way; shapes already touching at the
// start give 0. On 0 out holds nothing the caller may use. Casts with a terrain or a triangle
// mesh on either side report the hit triangle in subshape (physics_terrain.h, physics_mesh.h).
b32 collider_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end, const Collider* target,
                  vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
// The nearest hit over the layer's bodies that pass the query filter (category low, mask high);
// out_index gets the body's input index. Of two equally near hits the first visited stays. On 0
// neither output is written; both are required.
b32 collision_layer_shape_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                               const CollisionLayer* layer, u64 query_filter, PhysicsCastHit* out, i32* out_index);
// The layer query callback of collision_layer_shape_cast; user is its PhysicsLayerCast context.
i32 collision_layer_shape_cast_body(const CollisionLayerHit* hit, void* user, u64 packed_query_filter,
                                    const CollisionLayerExclusion* exclusion);

// The state of one layer cast (on the caller's stack).
struct PhysicsLayerCast {
    Collider cast;
    vec3 start;
    quat rotation;
    f32 scale;
    vec3 end;  // shortened to the nearest hit so far
    PhysicsCastHit best;
    i32 index;
    b32 found;
};

// The kernel for a pair with a sphere or capsule (out filled but for subshape); 0 without
// touching out for box and triangle pairs and for other types.
b32 collider_cast_primitive(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                            const Collider* target, vec3 target_position, quat target_rotation, f32 target_scale,
                            PhysicsCastHit* out);

// The twelve kernels: 1 and out (all fields but subshape) on a hit, 0 with out untouched.
b32 physics_cast_sphere_sphere(const SphereCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const SphereCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_sphere_capsule(const SphereCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const CapsuleCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_sphere_box(const SphereCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const BoxCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_sphere_triangle(const SphereCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const TriangleCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_capsule_sphere(const CapsuleCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const SphereCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_capsule_capsule(const CapsuleCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const CapsuleCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_capsule_box(const CapsuleCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const BoxCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_capsule_triangle(const CapsuleCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const TriangleCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_box_sphere(const BoxCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const SphereCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_box_capsule(const BoxCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const CapsuleCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_triangle_sphere(const TriangleCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const SphereCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
b32 physics_cast_triangle_capsule(const TriangleCollider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
    const CapsuleCollider* target, vec3 target_position, quat target_rotation, f32 target_scale, PhysicsCastHit* out);
