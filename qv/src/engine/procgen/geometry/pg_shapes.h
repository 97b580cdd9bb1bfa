// Primitive shapes that append themselves to a PgMesh: boxes (plain, segmented, chamfered,
// rounded), capsule, cylinder and cone, disc, UV sphere, regular polyhedra with geodesic
// subdivision, torus, and flat pieces (segmented plane, quad, tapered arc ribbon).
//
//   PgMesh m; pg_mesh_init(&m, arena, 0, 0);
//   PgSphereDesc s = {}; s.radius = 0.5f; s.segments = 24; s.rings = 12;
//   pg_sphere(&m, &s);                  // zero sweeps mean the whole sphere
//   pg_box(&m, v3(2, 1, 1), 1, 1, 1);   // appended after the sphere
//
// Every shape appends: its indices are relative to the vertex count on entry. Triangles wind
// counter-clockwise seen from outside with outward normals (the arc ribbon faces -z while its
// normals say +z). Ring shapes repeat the seam vertex. Texture coordinates are surface lengths
// in model units (scaled at upload). A shape adds one chart over its vertices unless its
// comment says otherwise. Counts are clamped as each comment says; nothing fails.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

// Polyhedron kinds of pg_polyhedron (any other value builds an octahedron).
#define PG_POLY_TETRAHEDRON 0u
#define PG_POLY_OCTAHEDRON 1u
#define PG_POLY_ICOSAHEDRON 2u
#define PG_POLY_DODECAHEDRON 3u

struct PgCylinderDesc {
    f32 top_radius;        // at +height/2; <= 0 gives a cone tip and no top cap
    f32 bottom_radius;     // at -height/2
    f32 height;
    u32 radial_segments;   // below 4 becomes 3
    u32 height_segments;   // below 2 becomes 1
    u32 no_caps;           // 0 builds the caps
    f32 start_angle;       // radians
    f32 sweep;             // radians; 0 = a full turn
};

struct PgSphereDesc {
    f32 radius;
    u32 segments;          // around the y axis; below 4 becomes 3
    u32 rings;             // below 3 becomes 2
    f32 longitude_start;
    f32 longitude_sweep;   // 0 = 2 pi
    f32 latitude_start;    // 0 = the +y pole
    f32 latitude_sweep;    // 0 = pi
};

struct PgTorusDesc {
    f32 ring_radius;       // distance of the tube's centre from the z axis
    f32 tube_radius;
    u32 tube_segments;     // below 4 becomes 3
    u32 ring_segments;     // below 4 becomes 3
    f32 ring_sweep;        // 0 = 2 pi
    f32 tube_start;        // radians
    f32 tube_sweep;        // 0 = 2 pi
};

struct PgDiscDesc {
    f32 radius;
    u32 segments;          // 0 = 32; 1 to 3 become 3
    f32 start_angle;
    f32 sweep;             // 0 = 2 pi
};

struct PgArcRibbonDesc {
    f32 radius;            // <= 0 = 1
    f32 sweep;             // degrees; <= 0 = 150
    f32 start_angle;       // degrees; 0 = 200
    f32 width;             // relative half width; <= 0 = 0.25
    f32 ramp;              // share of the length that widens; <= 0 = 0.24
    u32 segments;          // 0 = 48
};

// A box of full extents `size` centred on the origin; segment counts below 2 become 1.
void pg_box(PgMesh* mesh, vec3 size, u32 segments_x, u32 segments_y, u32 segments_z);
// A box with flat bevels of width min(0.4 x smallest side, max(bevel, 5e-4)); bevel <= 0 gives a
// plain box of six faces, one chart each; every bevelled polygon is its own chart.
void pg_chamfer_box(PgMesh* mesh, vec3 size, f32 bevel);
// A box with rounded edges of the radius (at most half of each side); segments 0 = 2.
void pg_round_box(PgMesh* mesh, vec3 size, u32 segments, f32 radius);
// A capsule along y: straight part of `height` between two hemispheres of `radius`.
void pg_capsule(PgMesh* mesh, f32 radius, f32 height, u32 cap_rings, u32 segments, u32 body_rings);
void pg_cylinder(PgMesh* mesh, const PgCylinderDesc* desc);
// A flat disc in the x-y plane facing +z.
void pg_disc(PgMesh* mesh, const PgDiscDesc* desc);
void pg_sphere(PgMesh* mesh, const PgSphereDesc* desc);
// A regular polyhedron (PG_POLY_*) on the sphere of the radius; subdivisions split every face.
// Without subdivisions the facets are flat-shaded, with them the normals are spherical.
void pg_polyhedron(PgMesh* mesh, u32 kind, f32 radius, u32 subdivisions);
// A torus around the z axis.
void pg_torus(PgMesh* mesh, const PgTorusDesc* desc);
// A plane in the x-y plane facing +z; segment counts below 2 become 1.
void pg_plane(PgMesh* mesh, f32 width, f32 height, u32 segments_x, u32 segments_y);
// A unit-uv square of side *size (<= 0 = 1) facing +z; nothing for a null mesh or size. No chart.
void pg_quad(PgMesh* mesh, const f32* size);
// A flat tapered crescent in the x-y plane; nothing for a null mesh or desc. No chart.
void pg_arc_ribbon(PgMesh* mesh, const PgArcRibbonDesc* desc);
