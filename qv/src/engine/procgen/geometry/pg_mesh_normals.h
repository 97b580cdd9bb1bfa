// Normals, deformers and welding over a vertex range of a PgMesh (the vertices from
// first_vertex to the end), plus the subsystem's three-dimensional gradient noise.
//
//   u32 start = pg_mesh_vertex_count(&m);
//   ...add a piece...
//   pg_mesh_taper(&m, 1, 0.0f, 2.0f, 1.0f, 0.5f, start);   // narrow it toward +y
//   pg_mesh_smooth_normals(&m, start);
//   pg_mesh_weld(&m, 0.0f, 0.0f, start);                    // defaults: 1e-4 apart, 1 degree
//
// Axes are u32 0 x, 1 y, 2 z. Scratch memory comes from a temp scope of the calling lane
// (the temporary arena that is not the mesh's own) and is released before returning.
// Nothing here reports failure: degenerate input gives the documented neutral results.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

// Face-weighted normals for the range; a vertex without faces gets (0, 1, 0).
void pg_mesh_smooth_normals(PgMesh* mesh, u32 first_vertex);
// Positions by m; normals and outline normals by the inverse transpose of m's 3 x 3 part,
// renormalised (zero vectors for a singular matrix).
void pg_mesh_transform(PgMesh* mesh, const mat4* m, u32 first_vertex);
void pg_mesh_translate(PgMesh* mesh, vec3 offset, u32 first_vertex);
// Scales the cross-section perpendicular to the axis from scale_from at `from` to scale_to at `to`.
void pg_mesh_taper(PgMesh* mesh, u32 axis, f32 from, f32 to, f32 scale_from, f32 scale_to, u32 first_vertex);
// Twists the cross-section by `turns` full turns over the mesh's extent along the axis.
void pg_mesh_twist(PgMesh* mesh, u32 axis, f32 turns, u32 first_vertex);
// Splits vertices at edges sharper than angle_degrees; returns added vertices / range size.
f32 pg_mesh_split_creases(PgMesh* mesh, u32 first_vertex, f32 angle_degrees);
// Merges vertices within distance (<= 0: 1e-4) whose normals agree within angle_degrees (<= 0: 1)
// and whose optional streams match; drops collapsed triangles; returns the number merged.
// Merged vertices stay in the streams, unreferenced.
u32 pg_mesh_weld(PgMesh* mesh, f32 distance, f32 angle_degrees, u32 first_vertex);
// Coincident vertices (per-axis difference below tolerance, <= 0: 1e-4) share one normal.
void pg_mesh_weld_normals(PgMesh* mesh, u32 first_vertex, f32 tolerance);
// The height at which the mesh's x extent is widest (32 bins over its y range).
void pg_mesh_widest_slice(const PgMesh* mesh, f32* width, f32* height);
// Gradient noise, roughly in -1..1; 0 at every integer lattice point.
f32 pg_gradient_noise3(vec3 p, u32 seed);
// Fractal sum of gradient noise; doubles *p once per octave. 0 for 0 octaves.
f32 pg_fbm_noise3(vec3* p, u32 octaves, f32 gain, u32 seed);
// Angle between two vectors in radians; pi/2 when either has no length.
f32 pg_vec3_angle(vec3 a, vec3 b);
