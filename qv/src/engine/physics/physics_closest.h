// Closest-point kernels: the small exact building blocks of contacts, point queries and sweeps.
// They work in the shape's local frame (the caller carries the point in and the answer out) and
// know nothing of bodies, scale or layers. A is the query point, B the shape; the kernels fill
// point_a, point_b, normal_a, normal_b and distance of a ColliderContact and leave the rest to
// the caller. normal_b is B's outward normal at its closest point, normal_a its negation.
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// t in [0, 1] of the point of segment p0p1 closest to point; 0 for a degenerate segment.
f32 physics_segment_closest_param(vec3 p0, vec3 p1, vec3 point);
// The closest points of segments p0p1 and q0q1.
void physics_segments_closest_points(vec3 p0, vec3 p1, vec3 q0, vec3 q1, vec3* out_p, vec3* out_q);
// Signed: negative inside by the depth. Always 1.
i32 physics_point_box_closest(vec3 point, const BoxCollider* box, ColliderContact* out);
i32 physics_point_sphere_closest(vec3 point, const SphereCollider* sphere, ColliderContact* out);
i32 physics_point_capsule_closest(vec3 point, const CapsuleCollider* capsule, ColliderContact* out);
// 1 and the contact when the point lies within limit of the triangle, else 0 (out untouched).
// The distance is never negative.
i32 physics_point_triangle_closest(vec3 point, const TriangleCollider* triangle, f32 limit, ColliderContact* out);
// 1 when the point lies within limit of the planar four-sided face p0p1p2p3.
i32 physics_point_quad_within(vec3 point, vec3 p0, vec3 p1, vec3 p2, vec3 p3, f32 limit);
