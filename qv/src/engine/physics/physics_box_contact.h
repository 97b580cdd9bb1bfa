// Box contacts: a box against a capsule and a box against a box, in the first box's local frame
// where it is axis-aligned. Each reports one contact (the nearest pair of surface points when the
// shapes are apart, the deepest pair when they overlap) and 1 when its signed distance is within
// the margin; collider_collide is their usual caller.
//
//   ColliderContact c = {};
//   if (contact_box_box(a_half, b_half, b_offset, b_rotation, margin, &c)) { ... c.feature_a ... }
//
// Box feature identifiers (ColliderContact.feature_a / feature_b): a corner is its sign bits
// (bit 0 negative x, bit 1 y, bit 2 z); an edge is BOX_FEATURE_EDGE | axis * 4 | the sign bits of
// the two other axes (lower axis in bit 0); a face is BOX_FEATURE_FACE | axis, plus 3 for the
// negative face. Pure functions; callable from any lane.
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

#define BOX_FEATURE_EDGE 0x4000
#define BOX_FEATURE_FACE 0x8000

// The feature a direction in the box's frame points at (components above 0.1 in magnitude count).
i16 box_feature_id(vec3 direction);
// (+-0.57735026, ...) with the signs of the corner's sign bits.
void box_corner_direction(vec3* out, u32 corner_bits);
// Closest points of segments p + s * d1 and q + u * d2 by the clamped line-line solution (s, then
// u from s, then s again from u); parallel segments clamp to an end.
void segment_closest_params(vec3 p, vec3 d1, vec3 q, vec3 d2, vec3* out_p, vec3* out_q, f32* out_s, f32* out_u);

// The box is reported as A, the capsule as B; both in the box's frame. Writes out only when the
// distance is within the margin.
b32 contact_box_capsule(const CapsuleCollider* capsule, const BoxCollider* box, f32 margin, ColliderContact* out);
// Box A centred at the origin with half size a_half; box B with half size b_half, its centre at
// b_offset and turned by b_rotation, both in A's frame. Fills points, normals, distance and
// features; writes out only on 1.
b32 contact_box_box(vec3 a_half, vec3 b_half, vec3 b_offset, quat b_rotation, f32 margin, ColliderContact* out);
