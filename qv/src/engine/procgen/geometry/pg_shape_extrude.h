// Extrusion of path shapes (PgShape2: an outline path with hole paths) into closed, flat-shaded
// solids along +z. The shape is flattened, cleaned and oriented, its lids are triangulated with
// pg_earcut_contours, and its contours are stacked in layers, optionally with rounded bevels at
// both ends that move the contour along per-point bevel vectors. Every triangle has its own three
// vertices carrying its face normal; lids get planar (x, y) texture coordinates, walls the
// dominant horizontal axis and 1 - z. Geometry is computed in 64-bit floats.
//
//   PgShape2 s; pg_shape2_init(&s, &allocator);
//   pg_path2_polyline(&s.outline, square, 4);
//   PgShapeExtrudeDesc d = {};                    // depth 1, no bevel
//   pg_extrude_shapes(&mesh, &s, 1, &d);          // one chart for everything added
//
// Scratch memory comes from a temp scope of the calling lane, released before returning.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "qv/src/engine/procgen/geometry/pg_path.h"

struct PgShapeExtrudeDesc {
    f32 depth;            // extrusion length along +z; 0 = 1.0 (negative is used as given)
    u32 bevel_enabled;    // nonzero enables the bevels; 0 = thickness, size, offset and segments all 0
    f32 bevel_thickness;  // how far each bevel reaches beyond its lid along z; 0 = 0
    f32 bevel_size;       // how far the contour moves along its bevel vectors over a bevel; 0 = 0
    f32 bevel_offset;     // base shift of the contour along its bevel vectors; 0 = 0
    u32 bevel_segments;   // rings per bevel (with the bevel on); 0 = 3
    u32 curve_segments;   // flattening subdivisions per curved path segment; 0 = 12
    u32 steps;            // subdivisions of the straight part along z; 0 = 1
};

// The effective values of a description (the zero defaults above resolved).
PgShapeExtrudeDesc pg_shape_extrude_desc_defaults(const PgShapeExtrudeDesc* desc);
// Appends the extruded solid (no chart).
void pg_extrude_shape(PgMesh* mesh, const PgShape2* shape, const PgShapeExtrudeDesc* desc);
// Extrudes each shape in order and records everything added as one chart.
void pg_extrude_shapes(PgMesh* mesh, const PgShape2* shapes, u32 count, const PgShapeExtrudeDesc* desc);
// The bevel vector of point p between its ring neighbours a and b: one unit off both edges at a
// corner (shortened to length sqrt 2 when longer), the edge's left normal on a straight run.
PgVec2d pg_shape_bevel_vector(PgVec2d a, PgVec2d p, PgVec2d b);
