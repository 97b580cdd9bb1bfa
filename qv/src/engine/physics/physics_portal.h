// Portal cast kernels: how far core A can travel along the unit direction d before it meets core
// B, as a ray cast from the origin through the Minkowski difference A - B solved by portal
// refinement on support points. Everything is in A's frame, B placed by a position and a rotation
// relative to A, cores only (the caller handles radii). The shape cast runs them in this order:
// line test, re-evaluation of the seed vertices after B moved back (minkowski_vertex), discovery,
// refinement.
//
// Vertices carry the packed feature identifiers of physics_convex.h; equal identifiers mean the
// same vertex, which is how the loops detect that they stopped making progress. Each loop runs at
// most 100 times. No allocation; callable from any lane.
#pragma once

#include "qv/src/engine/physics/physics_convex.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// The Minkowski vertex that vertex->id names, for B at this placement.
void minkowski_vertex(ConvexVertex* out, const Collider* a, const Collider* b, vec3 b_position, quat b_rotation,
                      const ConvexVertex* vertex);
// The support of A - B along direction with its component along the unit axis removed.
void minkowski_support_projected(ConvexVertex* out, const Collider* a, const Collider* b, vec3 direction,
                                 vec3 b_position, quat b_rotation, vec3 axis);
// A portal search in the plane perpendicular to d with the projection of w (a point of A - B) as
// interior point and the line through the origin as target. On 1, u1 and u2 seed the portal
// (their identifiers only: the points are projections). 0 when the line misses.
i32 physics_portal_line_test(const Collider* a, const Collider* b, vec3 b_position, quat b_rotation, vec3 d,
                             const ConvexVertex* w, ConvexVertex* u1, ConvexVertex* u2);
// Turns the portal (u1, u2, u3) until the ray from the origin along d passes through it.
void physics_portal_discover(const Collider* a, const Collider* b, vec3 b_position, quat b_rotation, vec3 d,
                             ConvexVertex* u1, ConvexVertex* u2, ConvexVertex* u3);
// The distance s >= 0 along d from the origin to where the ray leaves A - B.
f32 physics_portal_refine(const Collider* a, const Collider* b, vec3 b_position, quat b_rotation, vec3 d,
                          ConvexVertex* u1, ConvexVertex* u2, ConvexVertex* u3);
