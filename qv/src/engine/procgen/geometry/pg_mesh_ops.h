// Whole-mesh and range operations on a PgMesh, and queries that measure one.
//
//   u32 start = pg_mesh_vertex_count(&m);
//   pg_box(&m, v3(1, 1, 1), 1, 1, 1);
//   pg_mesh_array_linear(&m, v3(2, 0, 0), 3, start);   // three boxes in a row
//   pg_mesh_mirror(&m, 0, 1, start);                  // and their mirror image, welded
//   PgMeshTopology topo; pg_mesh_check_topology(&topo, &m, 0);
//
// A range is the vertices from a start vertex to the end; its triangles run from the first
// triangle whose first index is at or above the start to the end of the index list. The
// copying operations do nothing when the range has no vertex or no triangle. Scratch memory
// comes from a temp scope of the calling lane, released before returning.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

struct PgMeshTopology {
    u32 open_edges;
    u32 non_manifold_edges;
    u32 over_shared_edges;
    u32 flipped_triangles;
    u8 closed;  // 1 when the three edge counts are 0
};

// Writes the four weathering masks of one vertex; position and normal are copies.
typedef void (*PgWeatherFn)(void* user, vec3 position, vec3 normal, vec4* weather);

// Appends a copy of the vertex and index ranges transformed by m (normals by its 3 x 3 part),
// optionally with flipped winding, as one new chart.
void pg_mesh_copy_transformed(PgMesh* mesh, u32 first_vertex, u32 vertex_count, u32 first_index, u32 index_count,
                              const mat4* m, u32 flip_winding);
// count - 1 copies of the range, copy j moved by j x offset.
void pg_mesh_array_linear(PgMesh* mesh, vec3 offset, u32 count, u32 start);
// count - 1 rotated copies about the axis (0 x, 1 y, 2 z) through the origin; the range itself is
// first turned by phase. sweep 0 spreads the copies over a full turn, otherwise from 0 to sweep.
void pg_mesh_array_radial(PgMesh* mesh, u32 axis, u32 count, f32 phase, f32 sweep, u32 start);
// A copy of the range mirrored along the axis with flipped winding; weld merges the seam.
void pg_mesh_mirror(PgMesh* mesh, u32 axis, u32 weld, u32 start);
// Bends the span low..high along one axis into a circular arc of `angle` radians turning toward
// the bend axis; beyond the span the mesh continues straight.
void pg_mesh_bend(PgMesh* mesh, u32 along_axis, u32 bend_axis, f32 angle, f32 low, f32 high, u32 start);
// Moves each vertex along its normal by fractal gradient noise (octaves 0 = 3), then recomputes
// the range's normals.
void pg_mesh_displace_noise(PgMesh* mesh, f32 amplitude, f32 frequency, u32 octaves, u64 seed, u32 start);
// Switches on outline normals; vertices of the range at one place (tolerance <= 0: 1e-4) share
// the normalised sum of their normals.
void pg_mesh_outline_normals(PgMesh* mesh, u32 start, f32 tolerance);
// Sets has_weather and calls fn for every vertex of the range, in order.
void pg_mesh_paint_weather(PgMesh* mesh, PgWeatherFn fn, void* user, u32 start);

// Edge and winding check of the triangles whose first index is at or above start.
void pg_mesh_check_topology(PgMeshTopology* out, const PgMesh* mesh, u32 start);
// Nearest hit along the ray (max_distance <= 0: 1e30); hit point and unit face normal optional.
b32 pg_mesh_raycast(const PgMesh* mesh, vec3 origin, vec3 direction, f32 max_distance, vec3* hit, vec3* normal);
// Moves the mesh along direction until its extreme vertex meets the target (plus sink); 0 and
// nothing moved when the ray from its centroid misses.
b32 pg_mesh_drop_onto(PgMesh* mesh, const PgMesh* target, vec3 direction, f32 sink);
// Smallest-area rectangle on the x-z plane at whole degrees: {width, depth, angle in degrees}.
void pg_mesh_footprint(vec3* out, const PgMesh* mesh);
// Minimum (returned) and maximum (optional) over the mesh's vertices of the signed distance to
// the target's nearest triangle; negative behind it. 1e30 / -1e30 for an empty mesh.
f32 pg_mesh_signed_distance(const PgMesh* mesh, const PgMesh* target, f32* max_out);
