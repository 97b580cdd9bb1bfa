// Closed 2D outlines in 32-bit floats: generators of common shapes, measures, and operations
// that turn one outline into another. An outline is an array of vec2 points closed implicitly
// (the last point connects to the first, which is not repeated); counter-clockwise means a
// positive signed area with y up.
//
//   vec2 star[10];
//   pg_outline_star(star, v2(0, 0), 1.0f, 0.4f, 5, 0.0f);            // writes 10 points
//   vec2 soft[64];
//   u32 n = pg_outline_fillet(soft, 64, star, 10, 0.05f, 0);          // 0: did not fit
//
// Generators without a capacity write exactly the number of points their comment gives; the
// caller's array must hold them. The outline-to-outline operations take (dst, capacity, src,
// src_count, ...) and return the number of points written, or 0 when an input condition fails
// or the result does not fit (the points written before running out stay in dst).
// Angles are radians, counter-clockwise from +x. Nothing allocates; nothing logs.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Corner joins of pg_outline_offset (any other value acts as bevel).
#define PG_OUTLINE_JOIN_MITER 0u
#define PG_OUTLINE_JOIN_ROUND 1u
#define PG_OUTLINE_JOIN_BEVEL 2u

struct PgEdgeWaveDesc {
    u32 range_enabled;     // with edge_count nonzero: only edges first_edge .. first_edge + edge_count - 1
    u32 first_edge;        // edge k runs from point k to point k + 1 (indices modulo the point count)
    u32 edge_count;        // 0 = every edge
    u32 waves;             // whole waves along the selected edges together; 0 = nothing written
    f32 amplitude;         // outward displacement for positive values, whatever the orientation
    u32 samples_per_wave;  // rounded profile only; below 2 = default 6
};

// The description as the wave operations use it (samples per wave resolved).
PgEdgeWaveDesc pg_edge_wave_desc_defaults(const PgEdgeWaveDesc* desc);

// count points at angles i 2pi/count from 0; returns count.
u32 pg_outline_circle(vec2* out, vec2 centre, f32 radius, u32 count);
// count points (cos t rx, sin t ry) around the origin, t = i/count 2pi + phase; returns count.
u32 pg_outline_ellipse(vec2* out, u32 count, f32 radius_x, f32 radius_y, f32 phase);
// max(count, 3) points at start_angle + i 2pi/n.
u32 pg_outline_polygon(vec2* out, vec2 centre, f32 radius, u32 count, f32 start_angle);
// 2 max(points, 2) points, alternating outer and inner radius from the rotation on.
u32 pg_outline_star(vec2* out, vec2 centre, f32 outer_radius, f32 inner_radius, u32 points, f32 rotation);
// 4 corners counter-clockwise from the lower left.
u32 pg_outline_rect(vec2* out, vec2 centre, vec2 size);
// 4 (max(segments, 1) + 1) points: four quarter arcs; radius at most 0.99 of the half extent.
u32 pg_outline_rounded_rect(vec2* out, vec2 centre, vec2 size, f32 radius, u32 segments);
// 4 max(teeth, 3) points, or 0 when they exceed the capacity. tooth_width (share of a tooth's
// step, clamped 0.05..0.95) and flank (share of the step the flank rises over, 0..0.49).
u32 pg_outline_gear(vec2* out, u32 capacity, vec2 centre, f32 root_radius, f32 tip_radius, u32 teeth,
                    f32 tooth_width, f32 flank);
// max(count, 3) points of a seeded wobbly circle; equal seeds give equal outlines.
u32 pg_outline_blob(vec2* out, u32 count, vec2 centre, f32 radius, f32 wobble, u32 lobes, u32 seed);
// max(count, 4) points of a circle whose top is pulled up to (cx, cy + radius tip).
u32 pg_outline_teardrop(vec2* out, u32 count, vec2 centre, f32 radius, f32 tip);

// Signed shoelace area; 0 for no points.
f32 pg_outline_area(const vec2* points, u32 count);
// Area centroid (count >= 1); the first point for an outline without area.
vec2 pg_outline_centroid(const vec2* points, u32 count);
// Sum of the edge lengths, closing edge included.
f32 pg_outline_perimeter(const vec2* points, u32 count);
// 1 when p is inside by the even-odd rule.
u32 pg_outline_contains(const vec2* points, u32 count, vec2 p);
void pg_outline_reverse(vec2* points, u32 count);

// count points evenly spaced along the outline from src[0].
u32 pg_outline_resample(vec2* dst, u32 capacity, const vec2* src, u32 src_count, u32 count);
// Two points per corner, cut back by at most size (and half of either edge).
u32 pg_outline_chamfer(vec2* dst, u32 capacity, const vec2* src, u32 src_count, f32 size);
// segments + 1 arc points per corner (segments 0 = 4); straight or folded corners stay one point.
u32 pg_outline_fillet(vec2* dst, u32 capacity, const vec2* src, u32 src_count, f32 radius, u32 segments);
// Grows the outline by distance (shrinks for negative values) in either orientation, with
// PG_OUTLINE_JOIN_* at outer corners; miter_limit below 1 = 2; round_segments below 4 = 16 per turn.
u32 pg_outline_offset(vec2* dst, u32 capacity, const vec2* src, u32 src_count, f32 distance, u32 join,
                      f32 miter_limit, u32 round_segments);
// Inserts wave points along the selected edges: rounded (sine arches) or triangular.
u32 pg_outline_edge_waves(vec2* dst, u32 capacity, const vec2* src, u32 src_count, const PgEdgeWaveDesc* desc,
                          u32 rounded);
u32 pg_outline_scallop(vec2* dst, u32 capacity, const vec2* src, u32 src_count, const PgEdgeWaveDesc* desc);
u32 pg_outline_zigzag(vec2* dst, u32 capacity, const vec2* src, u32 src_count, const PgEdgeWaveDesc* desc);
