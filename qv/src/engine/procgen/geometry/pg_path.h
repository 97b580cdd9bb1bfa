// Pen-driven 2D paths and shapes in 64-bit floats. A path is a chain of PgCurve2 segments built
// with move, line, quadratic, cubic, arc and spline operations; once cached it is evaluated at a
// fraction of its total length, sampled evenly by length, or flattened into a polyline. A shape is
// an outline path plus hole paths (what pg_extrude_shape turns into a solid).
//
//   PgPath2 p; pg_path2_init(&p, &allocator);
//   pg_path2_move_to(&p, 0, 0); pg_path2_line_to(&p, 1, 0); pg_path2_quad_to(&p, 1, 1, 0, 1);
//   pg_path2_cache_arc(&p);                      // again after every later append
//   vec2 mid = pg_path2_point(&p, 0.5f);
//
// All memory (segments, lengths, arc tables, spline copies, holes) comes from the given allocator
// and is never freed item by item. A path must not move after pg_path2_init (its arrays point at
// its allocator field); hole paths use their shape's outline allocator field.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_curve.h"
#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_PATH_MSG_UNCACHED "pg_path2_point: call pg_path2_cache_arc first"

struct PgPath2 {
    PgArray<PgCurve2> segments;  // a spline segment's points are a copy in path memory
    PgArray<f64> lengths;        // one per segment once cached
    Allocator allocator;         // arc tables and spline copies
    PgVec2d pen;                 // the current point
    u32 closed;                  // nonzero: flattening and even sampling end on the first point
};

struct PgShape2 {
    PgPath2 outline;
    PgArray<PgPath2> holes;
};

void pg_path2_init(PgPath2* path, Allocator* allocator);
void pg_path2_move_to(PgPath2* path, f64 x, f64 y);
void pg_path2_line_to(PgPath2* path, f64 x, f64 y);
void pg_path2_quad_to(PgPath2* path, f64 cx, f64 cy, f64 x, f64 y);
void pg_path2_cubic_to(PgPath2* path, f64 c1x, f64 c1y, f64 c2x, f64 c2y, f64 x, f64 y);
// Arcs: on a path that has segments, a line from the pen to the arc's start comes first when they
// differ; the pen ends on the arc's end. The _rel forms take the centre relative to the pen.
void pg_path2_ellipse_arc(PgPath2* path, f64 cx, f64 cy, f64 rx, f64 ry, f64 start_angle, f64 end_angle,
                          u32 clockwise, f64 rotation);
void pg_path2_arc(PgPath2* path, f64 cx, f64 cy, f64 radius, f64 start_angle, f64 end_angle, u32 clockwise);
void pg_path2_ellipse_arc_rel(PgPath2* path, f64 cx, f64 cy, f64 rx, f64 ry, f64 start_angle, f64 end_angle,
                              u32 clockwise, f64 rotation);
void pg_path2_arc_rel(PgPath2* path, f64 cx, f64 cy, f64 radius, f64 start_angle, f64 end_angle, u32 clockwise);
// A spline from the pen through count points (copied); count 0 does nothing.
void pg_path2_spline_to(PgPath2* path, const PgVec2d* points, u32 count);
// Pen to points[0], then lines through the rest; count 0 does nothing.
void pg_path2_polyline(PgPath2* path, const PgVec2d* points, u32 count);
// A line from the last segment's end back to the first's start when they differ; the pen stays.
void pg_path2_close(PgPath2* path);

void pg_path2_cache_arc(PgPath2* path);
f32 pg_path2_length(const PgPath2* path);
vec2 pg_path2_point(const PgPath2* path, f32 u);  // precondition: cached
// Writes max(count, 1) + 1 points evenly spaced by length, one more (the first) when closed;
// returns how many.
u32 pg_path2_sample_even(const PgPath2* path, u32 count, vec2* out);
// Upper bound of the points of a flattening with that many subdivisions per curved segment.
u32 pg_path2_flatten_capacity(const PgPath2* path, u32 subdivisions);
// Flattens at raw parameters, dropping exact repeats; returns the point count.
u32 pg_path2_flatten_f64(const PgPath2* path, u32 subdivisions, PgVec2d* out);
u32 pg_path2_flatten(const PgPath2* path, u32 subdivisions, vec2* out);

void pg_shape2_init(PgShape2* shape, Allocator* allocator);
// A new empty hole path; the pointer is valid until the next hole is added.
PgPath2* pg_shape2_add_hole(PgShape2* shape);
