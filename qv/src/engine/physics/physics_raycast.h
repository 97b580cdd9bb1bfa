// Raycasts and point contacts against one placed collider or a whole collision layer. The query
// is carried into the collider's local frame, the shape's own test runs there and the answer is
// carried back: points and normals in world space, fractions along the caller's segment,
// distances in world units.
//
//   PhysicsRayHit hit;
//   i32 body;
//   if (collision_layer_raycast(from, to, &layer, 0, &hit, &body)) { ... hit.point ... }
//
// Read-only over the layer and the colliders; any lane may query a built layer at any time.
#pragma once

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/engine/physics/physics_sweep.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// 1 and out (world space, subshape -1) when the segment start..end meets the collider; a miss
// leaves out untouched. Unknown types miss; a triangle mesh reports its triangle in subshape.
b32 collider_raycast(vec3 start, vec3 end, const Collider* collider, vec3 position, quat rotation, f32 scale,
                     PhysicsRayHit* out);
// The nearest hit over the layer's bodies that pass the query filter (category low, mask high).
// out and out_index may be null; they are written only on a hit.
b32 collision_layer_raycast(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter, PhysicsRayHit* out,
                            i32* out_index);
// collision_layer_raycast with a body to skip (exclusion may be null).
b32 collision_layer_raycast_run(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter,
                                const CollisionLayerExclusion* exclusion, PhysicsRayHit* out, i32* out_index);
// The first body hit in the layer query's visiting order, not necessarily the nearest. Both
// outputs are required.
b32 collision_layer_raycast_any(vec3 start, vec3 end, const CollisionLayer* layer, u64 query_filter,
                                PhysicsRayHit* out, i32* out_index);
// 1 when the point lies within radius of the collider's surface: out gets both points, both
// normals, the signed distance (negative inside) and the subshape; the features stay as they were.
b32 physics_point_contact(vec3 point, const Collider* collider, vec3 position, quat rotation, f32 scale, f32 radius,
                          ColliderContact* out);
// The contact of smallest distance between a sphere of that radius at the point and the layer's
// bodies; of equally close bodies the last visited wins. 0 writes nothing.
b32 collision_layer_point_contact(vec3 point, const CollisionLayer* layer, f32 radius, u64 query_filter,
                                  ColliderContact* out, i32* out_index);
