// Parametric curves: PgCurve2, a planar curve held in 64-bit floats (also the segment record of
// 2D paths), and PgCurve3, a space curve with 32-bit control data evaluated in 64-bit floats.
// Each evaluates at its raw parameter t in [0, 1] or, once its 201-entry arc-length table is
// cached, at a fraction u of its length; on top come tangents, lengths, point sampling (in t or
// evenly in length), rotation-minimising frames along a 3D curve and orientation quaternions
// along a 3D polyline.
//
//   PgCurve3 c = pg_catmull_rom_curve(points, 5, 0, PG_CATMULL_ROM_CENTRIPETAL, 0.f);
//   pg_curve3_cache_arc(&c, &allocator);        // the table belongs to the allocator's owner
//   vec3 mid = pg_curve3_point_at(&c, 0.5f);     // halfway along the length
//
// Curves borrow their point arrays; a curve whose points change must be cached again. Scratch
// memory comes from a temp scope of the calling lane.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_vec3d.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

#define PG_CURVE_MSG_CATMULL_ROM_TWO "pg_catmull_rom_curve: needs two points"
#define PG_CURVE_MSG_SPLINE_ONE "pg_spline_curve: needs a point"
#define PG_CURVE_MSG_2_POINT_UNCACHED "pg_curve2_point_at: call pg_curve2_cache_arc first"
#define PG_CURVE_MSG_2_TANGENT_UNCACHED "pg_curve2_tangent_at: call pg_curve2_cache_arc first"
#define PG_CURVE_MSG_3_POINT_UNCACHED "pg_curve3_point_at: call pg_curve3_cache_arc first"
#define PG_CURVE_MSG_3_TANGENT_UNCACHED "pg_curve3_tangent_at: call pg_curve3_cache_arc first"

// Entries of an arc-length table: the length from t = 0 to t = i / 200.
#define PG_ARC_TABLE_SIZE 201u

struct PgVec2d {
    f64 x, y;
};

enum PgCurve2Kind : i32 {
    PG_CURVE2_LINE = 0,       // p0 start, p1 end
    PG_CURVE2_QUADRATIC = 1,  // p0 start, p1 control, p2 end
    PG_CURVE2_CUBIC = 2,      // p0 start, p1 and p2 controls, p3 end
    PG_CURVE2_ARC = 3,        // p0 centre, p1 (x radius, y radius), angles, rotation, clockwise
    PG_CURVE2_SPLINE = 4,     // points, point_count (uniform Catmull-Rom, ends held)
};

struct PgCurve2 {
    i32 kind;  // PgCurve2Kind
    PgVec2d p0, p1, p2, p3;
    f64 start_angle, end_angle, rotation;  // radians (arc)
    u32 clockwise;                          // nonzero: clockwise arc
    const PgVec2d* points;                  // borrowed (spline)
    u32 point_count;
    f64* arc_table;  // PG_ARC_TABLE_SIZE entries, null until cached
};

enum PgCurve3Kind : i32 {
    PG_CURVE3_CATMULL_ROM = 0,
    PG_CURVE3_LINE = 1,
    PG_CURVE3_QUADRATIC = 2,
    PG_CURVE3_CUBIC = 3,
    PG_CURVE3_CALLBACK = 4,
};

// Catmull-Rom knot spacing (PgCurve3::param; other values act as centripetal).
#define PG_CATMULL_ROM_CENTRIPETAL 0u
#define PG_CATMULL_ROM_CHORDAL 1u
#define PG_CATMULL_ROM_CARDINAL 2u

// Writes the point at t to out and returns out.
typedef vec3* (*PgCurve3Fn)(vec3* out, f32 t, void* user);

struct PgCurve3 {
    i32 kind;  // PgCurve3Kind
    const vec3* points;  // borrowed (Catmull-Rom)
    u32 point_count;
    u32 closed;   // nonzero closes the Catmull-Rom loop
    u32 param;    // PG_CATMULL_ROM_*
    f32 tension;  // cardinal only; 0 means 0.5
    vec3 p0, p1, p2, p3;
    PgCurve3Fn fn;
    void* user;
    f64* arc_table;  // PG_ARC_TABLE_SIZE entries, null until cached
};

// Double-precision vector helpers. Normalising a zero vector divides by 1 and leaves it zero.
static inline PgVec2d pg_v2d(f64 x, f64 y) { return PgVec2d{x, y}; }
static inline PgVec2d pg_v2d_add(PgVec2d a, PgVec2d b) { return PgVec2d{a.x + b.x, a.y + b.y}; }
static inline PgVec2d pg_v2d_sub(PgVec2d a, PgVec2d b) { return PgVec2d{a.x - b.x, a.y - b.y}; }
static inline PgVec2d pg_v2d_mul(PgVec2d a, PgVec2d b) { return PgVec2d{a.x * b.x, a.y * b.y}; }
static inline PgVec2d pg_v2d_scale(PgVec2d a, f64 s) { return PgVec2d{a.x * s, a.y * s}; }
static inline f64 pg_v2d_dot(PgVec2d a, PgVec2d b) { return a.x * b.x + a.y * b.y; }
static inline f64 pg_v2d_cross(PgVec2d a, PgVec2d b) { return a.x * b.y - a.y * b.x; }
f64 pg_v2d_length(PgVec2d a);
PgVec2d pg_v2d_normalize(PgVec2d a);
static inline PgVec2d pg_v2d_lerp(PgVec2d a, PgVec2d b, f64 t) { return PgVec2d{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
static inline PgVec2d pg_v2d_min(PgVec2d a, PgVec2d b) { return PgVec2d{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y}; }
static inline PgVec2d pg_v2d_max(PgVec2d a, PgVec2d b) { return PgVec2d{a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y}; }
static inline PgVec2d pg_v2d_from(vec2 a) { return PgVec2d{a.x, a.y}; }
static inline vec2 pg_v2d_to(PgVec2d a) { return vec2{(f32)a.x, (f32)a.y}; }

static inline PgVec3d pg_v3d(f64 x, f64 y, f64 z) { return PgVec3d{x, y, z}; }
static inline PgVec3d pg_v3d_add(PgVec3d a, PgVec3d b) { return PgVec3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
static inline PgVec3d pg_v3d_sub(PgVec3d a, PgVec3d b) { return PgVec3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
static inline PgVec3d pg_v3d_mul(PgVec3d a, PgVec3d b) { return PgVec3d{a.x * b.x, a.y * b.y, a.z * b.z}; }
static inline PgVec3d pg_v3d_scale(PgVec3d a, f64 s) { return PgVec3d{a.x * s, a.y * s, a.z * s}; }
static inline f64 pg_v3d_dot(PgVec3d a, PgVec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline PgVec3d pg_v3d_cross(PgVec3d a, PgVec3d b) {
    return PgVec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f64 pg_v3d_length(PgVec3d a);
PgVec3d pg_v3d_normalize(PgVec3d a);
static inline PgVec3d pg_v3d_lerp(PgVec3d a, PgVec3d b, f64 t) {
    return PgVec3d{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
static inline PgVec3d pg_v3d_min(PgVec3d a, PgVec3d b) {
    return PgVec3d{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
static inline PgVec3d pg_v3d_max(PgVec3d a, PgVec3d b) {
    return PgVec3d{a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}
static inline PgVec3d pg_v3d_from(vec3 a) { return PgVec3d{a.x, a.y, a.z}; }
static inline vec3 pg_v3d_to(PgVec3d a) { return vec3{(f32)a.x, (f32)a.y, (f32)a.z}; }

// Makers: every field not named is zero.
PgCurve2 pg_curve2_line(PgVec2d p0, PgVec2d p1);
PgCurve2 pg_curve2_quadratic(PgVec2d p0, PgVec2d p1, PgVec2d p2);
PgCurve2 pg_curve2_cubic(PgVec2d p0, PgVec2d p1, PgVec2d p2, PgVec2d p3);
PgCurve2 pg_curve2_arc(PgVec2d centre, f64 radius_x, f64 radius_y, f64 start_angle, f64 end_angle, u32 clockwise,
                       f64 rotation);
PgCurve2 pg_spline_curve(const PgVec2d* points, u32 count);  // count >= 1
PgCurve3 pg_curve3_line(vec3 p0, vec3 p1);
PgCurve3 pg_curve3_quadratic(vec3 p0, vec3 p1, vec3 p2);
PgCurve3 pg_curve3_cubic(vec3 p0, vec3 p1, vec3 p2, vec3 p3);
PgCurve3 pg_curve3_callback(PgCurve3Fn fn, void* user);
PgCurve3 pg_catmull_rom_curve(const vec3* points, u32 count, u32 closed, u32 param, f32 tension);  // count >= 2

// 2D public operations (32-bit in and out).
vec2 pg_curve2_eval(const PgCurve2* curve, f32 t);
vec2 pg_curve2_tangent(const PgCurve2* curve, f32 t);
// Allocates the table (alignment 16, not zeroed) when null, then (re)fills it.
void pg_curve2_cache_arc(PgCurve2* curve, Allocator* allocator);
f32 pg_curve2_length(const PgCurve2* curve);
vec2 pg_curve2_point_at(const PgCurve2* curve, f32 u);    // table cached unless a line
vec2 pg_curve2_tangent_at(const PgCurve2* curve, f32 u);  // same precondition
// Both write max(count, 1) + 1 points: at t = i / c, or at length fraction u = i / c.
void pg_curve2_sample(const PgCurve2* curve, u32 count, vec2* out);
void pg_curve2_sample_even(const PgCurve2* curve, u32 count, vec2* out);

// 3D public operations.
vec3 pg_curve3_eval(const PgCurve3* curve, f32 t);
vec3 pg_curve3_tangent(const PgCurve3* curve, f32 t);
void pg_curve3_cache_arc(PgCurve3* curve, Allocator* allocator);
f32 pg_curve3_length(const PgCurve3* curve);
vec3 pg_curve3_point_at(const PgCurve3* curve, f32 u);
vec3 pg_curve3_tangent_at(const PgCurve3* curve, f32 u);
void pg_curve3_sample(const PgCurve3* curve, u32 count, vec3* out);
void pg_curve3_sample_even(const PgCurve3* curve, u32 count, vec3* out);
// Rotation-minimising frames at max(count, 1) + 1 stations evenly spaced in length; closed twists
// the frames so that the last normal meets the first.
void pg_curve3_frames(const PgCurve3* curve, u32 count, u32 closed, vec3* tangents, vec3* normals, vec3* binormals);
// count orientations (x, y, z, w) along a polyline: local +X right, +Y along the line, +Z up.
void pg_polyline3_frames(const vec3* points, u32 count, vec3 up, quat* out);

// Double-precision workers.
PgVec2d pg_curve2_eval_f64(const PgCurve2* curve, f64 t);
PgVec2d pg_curve2_tangent_f64(const PgCurve2* curve, f64 t);
void pg_curve2_fill_arc_table(const PgCurve2* curve, f64* table);
// Table entry 200 when cached, else the same 200-chord sum computed without storing anything.
f64 pg_curve2_length_f64(const PgCurve2* curve);
// Raw parameter t of length fraction u; 0.5 for every u on a curve of zero length.
f64 pg_arc_table_lookup(const f64* table, f64 u);
PgVec3d pg_curve3_eval_f64(const PgCurve3* curve, f64 t);
PgVec3d pg_curve3_tangent_f64(const PgCurve3* curve, f64 t);
void pg_curve3_fill_arc_table(const PgCurve3* curve, f64* table);
// table: the curve's arc table (ignored for a line); count >= 1; arrays of count + 1.
void pg_curve3_frames_f64(const PgCurve3* curve, const f64* table, u32 count, u32 closed, PgVec3d* tangents,
                          PgVec3d* normals, PgVec3d* binormals);
