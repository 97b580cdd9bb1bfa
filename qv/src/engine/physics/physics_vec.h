// Small single-precision vector helpers shared by the physics sources (not part of the
// physics interface: callers outside the area use the named operations of physics_shapes.h).
#pragma once

#include <math.h>

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Squared lengths below this are degenerate everywhere in the physics.
#define PHYSICS_DEGENERATE_SQ 1e-10f

static inline vec3 pv3(f32 x, f32 y, f32 z) { return vec3{x, y, z}; }
static inline vec3 pv3_add(vec3 a, vec3 b) { return vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
static inline vec3 pv3_sub(vec3 a, vec3 b) { return vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
static inline vec3 pv3_mul(vec3 a, vec3 b) { return vec3{a.x * b.x, a.y * b.y, a.z * b.z}; }
static inline vec3 pv3_scale(vec3 a, f32 s) { return vec3{a.x * s, a.y * s, a.z * s}; }
static inline vec3 pv3_neg(vec3 a) { return vec3{-a.x, -a.y, -a.z}; }
static inline f32 pv3_dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline vec3 pv3_cross(vec3 a, vec3 b) {
    return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static inline f32 pv3_len_sq(vec3 a) { return pv3_dot(a, a); }
static inline f32 pv3_len(vec3 a) { return sqrtf(pv3_dot(a, a)); }
static inline vec3 pv3_min(vec3 a, vec3 b) { return vec3{fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}; }
static inline vec3 pv3_max(vec3 a, vec3 b) { return vec3{fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)}; }
static inline vec3 pv3_abs(vec3 a) { return vec3{fabsf(a.x), fabsf(a.y), fabsf(a.z)}; }
// a + b * s
static inline vec3 pv3_madd(vec3 a, vec3 b, f32 s) { return vec3{a.x + b.x * s, a.y + b.y * s, a.z + b.z * s}; }
static inline f32 pv3_comp(vec3 a, i32 axis) { return axis == 0 ? a.x : (axis == 1 ? a.y : a.z); }
static inline void pv3_set_comp(vec3* a, i32 axis, f32 v) {
    if (axis == 0) a->x = v;
    else if (axis == 1) a->y = v;
    else a->z = v;
}
static inline f32 pclampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Quaternion helpers; w is the scalar part.
static inline quat pq_normalize(quat q) {
    const f32 l2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(l2 > 0.0f)) return quat{0.0f, 0.0f, 0.0f, 0.0f};
    const f32 inv = 1.0f / sqrtf(l2);
    return quat{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}
static inline quat pq_conj(quat q) { return quat{-q.x, -q.y, -q.z, q.w}; }
static inline quat pq_mul(quat a, quat b) {
    return quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
static inline f32 pq_dot(quat a, quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// v rotated by an already normalised q: 2(u.v)u + (w^2 - u.u)v + 2w(u x v).
static inline vec3 pq_rotate_n(quat q, vec3 v) {
    const vec3 u = {q.x, q.y, q.z};
    const vec3 a = pv3_scale(u, 2.0f * pv3_dot(u, v));
    const vec3 b = pv3_scale(v, q.w * q.w - pv3_dot(u, u));
    const vec3 c = pv3_scale(pv3_cross(u, v), 2.0f * q.w);
    return pv3_add(pv3_add(a, b), c);
}

// World-axis half extents of a box with half extents e under an already normalised q: row i of
// |R| times e, R's columns being the rotated unit axes (zero for the zero quaternion).
static inline vec3 pq_rotated_extents_n(quat q, vec3 e) {
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    const f32 d = w * w - (x * x + y * y + z * z);
    const f32 r00 = 2.0f * x * x + d, r11 = 2.0f * y * y + d, r22 = 2.0f * z * z + d;
    const f32 r01 = 2.0f * (x * y - w * z), r10 = 2.0f * (x * y + w * z);
    const f32 r02 = 2.0f * (x * z + w * y), r20 = 2.0f * (x * z - w * y);
    const f32 r12 = 2.0f * (y * z - w * x), r21 = 2.0f * (y * z + w * x);
    return vec3{fabsf(r00) * e.x + fabsf(r01) * e.y + fabsf(r02) * e.z,
                fabsf(r10) * e.x + fabsf(r11) * e.y + fabsf(r12) * e.z,
                fabsf(r20) * e.x + fabsf(r21) * e.y + fabsf(r22) * e.z};
}
