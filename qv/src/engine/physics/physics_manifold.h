// Solver contact manifolds: one ColliderContact becomes a common normal and up to 32 points on
// body b's surface, each with its separation and a feature id that stays the same while the same
// features touch (the contact cache matches warm-start impulses by it). Boxes against boxes are
// clipped face against face and reduced to four points, capsules against boxes clipped to the box
// face; every other pair keeps the single contact point.
//
//   ColliderContact c;
//   if (collider_collide(&a, pa, ra, 1, &b, pb, rb, 1, margin, &c)) {
//       ContactManifold m;
//       physics_contact_manifold_build(&m, &a, pa, ra, 1, &b, pb, rb, 1, &c);
//   }
//
// Fixed arrays on the stack only; pure functions callable from any lane.
#pragma once

#include "qv/src/engine/physics/physics_contact_reuse.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

#define PHYSICS_MANIFOLD_MAX_POINTS 32

struct ContactManifold {
    vec3 normal;  // unit, from body b towards body a
    u32 point_count;
    ContactPoint points[PHYSICS_MANIFOLD_MAX_POINTS];
};

// A box face chosen for a direction, in the box's frame. A point p lies on the face's plane when
// normal . p + offset = 0, and inside side plane k when side_normals[k] . p - side_offsets[k] <= 0.
struct BoxFace {
    vec3 normal;
    f32 offset;
    vec3 corners[4];  // in order around the face
    vec3 side_normals[4];  // side k holds the edge corner k -> k+1 and the chosen direction
    f32 side_offsets[4];
};

void physics_contact_manifold_build(ContactManifold* out, const Collider* a, vec3 centre_a, quat rotation_a,
                                    f32 scale_a, const Collider* b, vec3 centre_b, quat rotation_b, f32 scale_b,
                                    const ColliderContact* contact);
// Box-box manifold before reduction (boxes already scaled).
void physics_box_manifold(ContactManifold* out, const BoxCollider* a, vec3 centre_a, quat rotation_a,
                          const BoxCollider* b, vec3 centre_b, quat rotation_b, const ColliderContact* contact);
// normal: the capsule's surface normal, facing the box; the fallback point is kept with the given
// distance when clipping finds nothing as close.
void physics_box_capsule_manifold(ContactManifold* out, const BoxCollider* box, vec3 box_centre, quat box_rotation,
                                  const CapsuleCollider* capsule, vec3 capsule_centre, quat capsule_rotation,
                                  vec3 normal, vec3 fallback_point, f32 distance);
void physics_single_point_manifold(ContactManifold* out, const ColliderContact* contact);
// Reduces 5 or more points to the (at most) 4 spanning the largest area, deeper points preferred.
void physics_manifold_reduce(ContactManifold* manifold);
// Appends a point while fewer than 32 are stored; drops it otherwise.
void physics_manifold_push_point(ContactManifold* manifold, vec3 position, f32 separation, u16 feature);
// Points moved by their separation along the normal, feature bytes swapped, normal negated.
void physics_manifold_flip(ContactManifold* manifold);
// Drops points deeper than the contact distance - 2 * min(largest half size of a, of b); leaves the
// contact's own point when none remains.
void physics_box_manifold_depth_filter(ContactManifold* out, const ContactManifold* manifold, const BoxCollider* a,
                                       const BoxCollider* b, const ColliderContact* contact);

// Faces numbered 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z. The largest |component| picks the axis
// (ties: y, then z, then x); its sign the side.
void box_face_for_direction(BoxFace* out, const BoxCollider* box, vec3 direction);
void box_face_normal(vec3* out, i32 face);
void unit_axis(vec3* out, i32 axis);
f32 vec3_component_sum(vec3 v);
