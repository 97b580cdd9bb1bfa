// Ear clipping of polygons with holes in 64-bit arithmetic: rings become circular linked lists,
// holes are bridged into the outer ring, inputs above 80 points get a z-order index, and three
// recovery passes (filtering, curing local self-intersections, splitting) follow when no ear is
// found. Exact floating-point comparisons throughout; triangles come out counter-clockwise
// (y up) whatever the input orientation.
//
//   u32 out[3 * 8 + 6 * 1];
//   const u32 starts[1] = {4};                   // the hole starts at point 4
//   u32 tris = pg_earcut(points, 8, starts, 1, out);
//
// The node pool (3 n + 6 h + 8 nodes) lives in the calling lane's scratch memory for the call.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_curve.h"

#define PG_EARCUT_MSG_POOL "pg_earcut: node pool exhausted"
#define PG_EARCUT_MSG_OUTPUT "pg_earcut: triangle output exhausted"

// Points 0 .. starts[0] - 1 are the outer ring (all of them without holes); hole k runs from
// starts[k] to the next start (the last to count). out holds 3 count + 6 holes indices. Returns
// the triangle count.
u32 pg_earcut(const PgVec2d* points, u32 count, const u32* starts, u32 holes, u32* out);
// The same with the plain ear test whatever the size (no z-order index): the reference that the
// indexed path is measured and checked against.
u32 pg_earcut_unindexed(const PgVec2d* points, u32 count, const u32* starts, u32 holes, u32* out);
// Packs the contours (0 the outer ring, then holes) into one array from the allocator, dropping a
// closing point equal to the first on contours of more than 2 points, and triangulates them; the
// output indices refer to the packed points. out holds 3 n + 6 (contour_count - 1) indices.
u32 pg_earcut_contours(const PgVec2d* points, const u32* starts, const u32* counts, u32 contour_count, u32* out,
                       Allocator* allocator);
