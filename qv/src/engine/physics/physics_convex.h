// Convex distance and penetration of two shape cores, and the simplex routines it runs on.
//
// A shape is a core and a radius: a sphere's core is its centre, a capsule's its segment, a box
// or triangle is its own core with radius 0. convex_distance iterates over the Minkowski
// difference of the two cores (A - B) and, when they overlap, expands a polytope over it to find
// the penetration depth; the radii are subtracted at the end.
//
//   ConvexDistanceResult r;
//   convex_distance(&r, &a, &b, b_pos_in_a, b_rot_in_a);   // everything in A's frame
//   if (r.distance < 0) { ... r.normal points from B towards A ... }
//
// Callable from any lane at once; an overlapping pair takes 4096 bytes of the calling lane's
// first temporary arena inside a temp scope of the call.
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// A support point of a core and the vertex identifier it is (box: sign bits of the corner, bit 0
// for negative x; capsule 0 or 1; triangle 0, 1, 2; sphere 0).
struct ConvexSupport {
    vec3 point;
    u32 feature;
};

// A vertex of the Minkowski difference: a - b, identifier (A's << 16) | B's.
struct ConvexVertex {
    vec3 point;
    u32 id;
};

// Up to four vertices, newest last; d the search direction (not normalised) and dy = d . y, the
// same for every kept vertex.
struct PhysicsSimplex {
    ConvexVertex v[4];
    vec3 d;
    f32 dy;
    i32 count;
};

struct ConvexDistanceResult {
    f32 distance;  // radii included; negative when the shapes overlap
    vec3 point_a;  // on A's surface
    vec3 point_b;  // on B's surface
    vec3 normal;   // unit, from B towards A in the regular case
};

// A unit vector perpendicular to v (not the zero vector).
void physics_any_perpendicular(vec3* out, vec3 v);
void collider_support_local(ConvexSupport* out, const Collider* collider, vec3 direction);
// direction in world (or the caller's) frame; the collider placed by position and rotation.
void collider_support(ConvexSupport* out, const Collider* collider, vec3 direction, vec3 position, quat rotation);
void minkowski_support(ConvexVertex* out, const Collider* a, const Collider* b, vec3 direction, vec3 b_position,
                       quat b_rotation);
// The core vertex an identifier names.
void collider_vertex(vec3* out, const Collider* collider, u32 feature);
// A's shape as stored, B's placed by a position and rotation relative to A (already scaled).
void convex_distance(ConvexDistanceResult* out, const Collider* a, const Collider* b, vec3 b_position,
                     quat b_rotation);

// Reduces the simplex to the sub-simplex nearest the origin and recomputes d and dy. A
// tetrahedron holding the origin keeps its four vertices and gets d = 0.
void physics_simplex_update(PhysicsSimplex* simplex);
// Barycentric weights of point on the simplex; degenerate simplices give (1, 0, 0, 0).
void physics_simplex_weights(f32 out[4], const PhysicsSimplex* simplex, vec3 point);
