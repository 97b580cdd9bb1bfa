// Private helpers of the procedural geometry sources (not part of the area's interface):
// single-precision vector operations and zero-filled scratch arrays.
#pragma once

#include <math.h>

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/thread_context.h"

#define PG_PI 3.14159265358979323846f
#define PG_TAU 6.28318530717958647692f

// fminf / fmaxf without the library call: a NaN operand gives the other one.
static inline f32 pg_minf(f32 a, f32 b) { return (b < a || a != a) ? b : a; }
static inline f32 pg_maxf(f32 a, f32 b) { return (b > a || a != a) ? b : a; }
// For running extremes whose accumulator starts finite: a NaN value never replaces it, and the
// plain comparison compiles to one min/max instruction.
static inline f32 pg_run_min(f32 acc, f32 v) { return v < acc ? v : acc; }
static inline f32 pg_run_max(f32 acc, f32 v) { return v > acc ? v : acc; }

static inline vec2 v2(f32 x, f32 y) { return vec2{x, y}; }
static inline vec3 v3(f32 x, f32 y, f32 z) { return vec3{x, y, z}; }
static inline vec4 v4(f32 x, f32 y, f32 z, f32 w) { return vec4{x, y, z, w}; }
static inline vec3 v3_add(vec3 a, vec3 b) { return vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
static inline vec3 v3_sub(vec3 a, vec3 b) { return vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
static inline vec3 v3_scale(vec3 a, f32 s) { return vec3{a.x * s, a.y * s, a.z * s}; }
static inline f32 v3_dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline vec3 v3_cross(vec3 a, vec3 b) {
    return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static inline f32 v3_len(vec3 a) { return sqrtf(v3_dot(a, a)); }
// Unit vector, or the zero vector when a has no length.
static inline vec3 v3_norm0(vec3 a) {
    const f32 l = v3_len(a);
    return l > 0.f ? v3_scale(a, 1.f / l) : vec3{0, 0, 0};
}
// Component i (0 x, 1 y, 2 z) of a vector.
static inline f32 v3_get(vec3 a, u32 i) { return i == 0 ? a.x : (i == 1 ? a.y : a.z); }
static inline void v3_set(vec3* a, u32 i, f32 v) {
    if (i == 0) a->x = v;
    else if (i == 1) a->y = v;
    else a->z = v;
}
// The face normal (not normalised) of a triangle.
static inline vec3 v3_face(vec3 p0, vec3 p1, vec3 p2) { return v3_cross(v3_sub(p1, p0), v3_sub(p2, p0)); }

// Affine transform of a point (w = 1) and of a direction (upper 3 x 3 part) by a column-major mat4.
static inline vec3 mat4_point(const mat4* m, vec3 p) {
    const f32* e = m->m;
    return vec3{e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12], e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13],
                e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]};
}
static inline vec3 mat4_dir(const mat4* m, vec3 d) {
    const f32* e = m->m;
    return vec3{e[0] * d.x + e[4] * d.y + e[8] * d.z, e[1] * d.x + e[5] * d.y + e[9] * d.z,
                e[2] * d.x + e[6] * d.y + e[10] * d.z};
}

// count zero-filled elements of elem bytes from an open scratch scope (at least one byte, so that
// an empty range still gets a valid pointer).
static inline void* pg_scratch_array(ScratchScope* s, u64 count, u64 elem) {
    return arena_push(s->temp.arena, count ? count * elem : 1, 16, 1);
}
