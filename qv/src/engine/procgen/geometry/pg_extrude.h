// Extrusion of a flat outline with holes (x-y plane) into a closed solid: a top cap at
// z = depth, a bottom cap at z = 0, and walls around the outline and every hole, optionally with
// a 45-degree bevel band at the top and bottom edge of each wall.
//
//   const vec2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
//   PgExtrudeDesc d = {}; d.outline = {square, 4}; d.depth = 1.0f; d.bevel = 0.05f;
//   pg_extrude(&mesh, &d);                                  // caps and wall bands, one chart each
//
// Contours may come in either orientation. Broken input is logged (tag "procgen") and skipped:
// a self-intersecting or unbridgeable hole is left out of cap and walls, a self-intersecting
// outline skips the whole shape. Walls are smooth where neighbouring faces meet below the crease
// angle. Scratch memory comes from a temp scope of the calling lane, released before returning.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_contour.h"
#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_EXTRUDE_MSG_SHORT_OUTLINE "pg_extrude: outline needs 3+ points"
#define PG_EXTRUDE_MSG_CONTOUR_SELF_INTERSECTS \
    "pg_extrude: contour % self-intersects; it has no valid triangulation and is dropped"
#define PG_EXTRUDE_MSG_OUTLINE_SELF_INTERSECTS                                                                 \
    "pg_extrude: the OUTLINE self-intersects, so this shape is skipped entirely -- whatever named it will be " \
    "missing this piece of geometry"
#define PG_EXTRUDE_MSG_UNBRIDGED \
    "pg_extrude: hole could not be bridged - it is not cleanly inside the outline, so it is dropped from the cap AND its wall"
#define PG_EXTRUDE_MSG_NO_EXTENT "pg_extrude: the outline has no extent after cleaning, so this shape is skipped"

struct PgExtrudeDesc {
    f32 smooth_angle;        // crease angle of the walls in degrees; <= 0 = default 40
    PgContour outline;       // at least 3 points
    const PgContour* holes;  // num_holes contours; empty ones are skipped
    u32 num_holes;
    f32 depth;               // height of the top cap
    f32 bevel;               // bevel width; 0 = none (below 0 counts as 0)
};

// One wall strip between two contours of equal point count.
struct PgExtrudeBand {
    const vec2* top;
    const vec2* bottom;
    f32 z_top;
    f32 z_bottom;
};

// The description as pg_extrude uses it (crease angle and bevel resolved).
PgExtrudeDesc pg_extrude_desc_defaults(const PgExtrudeDesc* desc);
// Appends the solid: top cap, bottom cap, then the wall bands of the outline and each hole.
void pg_extrude(PgMesh* mesh, const PgExtrudeDesc* desc);
// Appends the wall strip as one chart; u holds one texture coordinate per point. Smooth
// corners share a vertex pair, creases get one pair per side; the closing edge reuses point 0.
void pg_extrude_band(PgMesh* mesh, const PgExtrudeBand* band, u32 count, const f32* u, f32 v_top, f32 v_bottom,
                     f32 smooth_angle);
