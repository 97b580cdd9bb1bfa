// Closed 2D contours for the flat-shape operations (extrusion, loft caps): cleaning, the
// self-intersection test, the miter offset, and the single-precision ear clipper that fills an
// outer contour (with holes bridged in by the caller) with triangles.
//
//   u32 tris[3 * 64 + 96];
//   u32 n = pg_geo_earcut(points, count, tris, 3 * 64 + 96, allocator);   // indices into points
//
// The building blocks work on a node pool and an index output that the caller sizes: the pool
// 6 x count + 32 nodes for one contour, the output three indices per point plus 96. A full
// output drops triangles silently; an exhausted pool is a contract violation. Several contours
// are handled as one point array, each occupying a range of it; every index written refers to
// that shared array. Rings are always built counter-clockwise, so triangles come out
// counter-clockwise (positive area). When nothing can split a stuck polygon the rest is closed
// as a fan. No shared state: several lanes may triangulate different contours at once.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_outline.h"
#include "qv/src/lib/memory.h"

#define PG_CONTOUR_MSG_POOL_EXHAUSTED "pg_geo earcut: node pool exhausted"

// A closed contour (the last point connects back to the first); does not own its points.
struct PgContour {
    const vec2* points;
    u32 count;
};

struct PgEarcutNode {
    u32 i;  // index of the point in the shared array
    f32 x, y;
    PgEarcutNode* prev;
    PgEarcutNode* next;
    u32 steiner;  // 1 protects the node from filtering
};

// Nodes are handed out in order and never returned; the pool lives for one triangulation.
struct PgEarcutPool {
    PgEarcutNode* nodes;
    u32 used;
    u32 capacity;
};

// Caller-owned indices; a triangle is written only when count + 3 <= capacity.
struct PgEarcutOutput {
    u32* indices;
    u32 count;
    u32 capacity;
};

// Writes the cleaned contour (near-duplicate and near-collinear points removed, tolerance 1e-4
// of the bounding-box diagonal) to out (room for count points) and returns its point count,
// 0 when all points coincide. count must be at least 1.
u32 pg_contour_clean(const vec2* points, u32 count, vec2* out);
// 1 when two non-adjacent edges of the closed contour intersect (touching at a vertex counts,
// collinear overlap does not).
b32 pg_contour_self_intersects(const vec2* points, u32 count);
// One point per input point moved left of the travel direction by distance (miter length at
// most 5 x distance): a clockwise contour grows, a counter-clockwise one shrinks.
void pg_outline_miter_offset(const vec2* points, u32 count, f32 distance, vec2* out);
// Minus the cross product of b - a and c - b: positive for a clockwise turn.
f32 pg_geo_orient2(vec2 a, vec2 b, vec2 c);

// Triangulates one contour without holes into out (three indices per triangle) and returns the
// number of indices written; 0 below 3 points. The node pool comes from the allocator.
u32 pg_geo_earcut(const vec2* points, u32 count, u32* out, u32 index_capacity, Allocator* allocator);

// Building blocks.
PgEarcutNode* pg_geo_earcut_node(PgEarcutPool* pool, u32 index, vec2 point);
// A new node linked after `after`, or linked to itself when after is null.
PgEarcutNode* pg_geo_earcut_insert(PgEarcutPool* pool, u32 index, vec2 point, PgEarcutNode* after);
// The ring of points[start .. start + count) in the asked orientation; returns the last node
// created, null when count is 0.
PgEarcutNode* pg_geo_earcut_ring(PgEarcutPool* pool, const vec2* points, u32 start, u32 count,
                                 b32 counter_clockwise);
// Removes repeated and collinear nodes (not steiner ones); returns a node of what is left.
PgEarcutNode* pg_geo_earcut_filter(PgEarcutNode* start);
// The clipping loop from the ear with pass 0, 1 or 2.
void pg_geo_earcut_linked(PgEarcutPool* pool, PgEarcutNode* ear, PgEarcutOutput* output, u32 pass);
// Cuts the ring along a valid diagonal and clips both halves; 0 when no diagonal qualifies.
b32 pg_geo_earcut_split(PgEarcutPool* pool, PgEarcutNode* start, PgEarcutOutput* output);
// Splits the ring along a-b into two rings joined along the diagonal; returns b's copy.
PgEarcutNode* pg_geo_earcut_split_polygon(PgEarcutPool* pool, PgEarcutNode* a, PgEarcutNode* b);
// Writes the triangles that cut off local self-intersections; returns the node where it ended.
PgEarcutNode* pg_geo_earcut_cure(PgEarcutNode* start, PgEarcutOutput* output);
// Closes what is left of the ring as a fan from p, even when its triangles overlap.
void pg_geo_earcut_fan(PgEarcutNode* p, PgEarcutOutput* output);
// Smallest x, then smallest y; the first met on ties.
PgEarcutNode* pg_geo_earcut_leftmost(PgEarcutNode* ring);
// The outer node a hole's leftmost node can be joined to, or null.
PgEarcutNode* pg_geo_earcut_find_bridge(PgEarcutNode* hole, PgEarcutNode* outer);
// Segment p1-q1 crosses segment p2-q2 (no collinear special cases).
b32 pg_geo_earcut_intersects(vec2 p1, vec2 q1, vec2 p2, vec2 q2);
// Whether the diagonal from a toward b starts into the polygon's inside at a.
b32 pg_geo_earcut_locally_inside(const PgEarcutNode* a, const PgEarcutNode* b);
// p in the closed triangle a, b, c (borders count as inside).
b32 pg_geo_earcut_point_in_triangle(vec2 a, vec2 b, vec2 c, vec2 p);
