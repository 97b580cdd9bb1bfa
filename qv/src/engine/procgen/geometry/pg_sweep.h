// Swept and parametric shapes appended to a PgMesh: a round tube along a space curve, a profile
// lofted along a 3D polyline, a squircle swept along a polyline, chamfered cylinders and rings
// lathed from short profiles, and a thick sheet sampled from a surface function. Like the
// primitive shapes they append from the mesh's current vertex count, wind counter-clockwise seen
// from outside, use surface lengths as texture coordinates (the shell alone runs 0..1) and record
// one chart per shape (the lathed shapes get the charts of pg_lathe).
//
//   PgCurve3 c = pg_catmull_rom_curve(points, 6, 0, PG_CATMULL_ROM_CENTRIPETAL, 0.f);
//   PgTubeDesc t = {}; t.curve = &c; t.radius = 0.1f;       // 64 samples, 8 segments
//   pg_tube(&mesh, &t);
//
// Scratch memory comes from a temp scope of the calling lane, released before returning.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_curve.h"
#include "qv/src/engine/procgen/geometry/pg_mesh.h"

struct PgTubeDesc {
    const PgCurve3* curve;
    u32 samples;   // rings along the curve minus one; 0 = 64
    f32 radius;    // 0 = 1
    u32 segments;  // around; 0 = 8
    u32 closed;    // nonzero: the curve is a loop and the last ring sits on the first frame
};

struct PgPathSweepDesc {
    const vec3* path;
    u32 path_count;
    const vec2* section;  // the cross-section, a closed loop in the ring plane
    u32 section_count;
    const f32* scales;    // one per path point; null = every scale 1
    vec3 up;
    u32 cap_start;
    u32 cap_end;
};

// Writes the point at (u, v) to out and returns out.
typedef vec3* (*PgSurfaceFn)(vec3* out, f32 u, f32 v, u64 user);

// The effective values of a tube description (the zero defaults resolved).
PgTubeDesc pg_tube_desc_defaults(const PgTubeDesc* desc);
void pg_tube(PgMesh* mesh, const PgTubeDesc* desc);
void pg_path_sweep(PgMesh* mesh, const PgPathSweepDesc* desc);
// An 8-point squircle of width x depth (exchanged when swap is set) swept along the path, capped.
void pg_squircle_sweep(PgMesh* mesh, const vec3* path, u32 count, f32 width, f32 depth, vec3 up, u32 swap);
// Point i at angle i / count * 2 pi + phase on the superellipse |x/a|^e + |y/b|^e = 1; returns count.
u32 pg_outline_superellipse(vec2* out, u32 count, f32 a, f32 b, f32 exponent, f32 phase);
// A cylinder along y centred on the origin, its rims chamfered by at most chamfer.
void pg_chamfer_cylinder(PgMesh* mesh, f32 bottom_radius, f32 top_radius, f32 height, u32 segments, f32 chamfer);
// A ring along y centred on the origin with chamfered edges; open between its inner chamfers.
void pg_chamfer_ring(PgMesh* mesh, f32 outer_radius, f32 inner_radius, f32 height, u32 segments, f32 chamfer);
// A closed slab of the given thickness around the surface, on a u_segments x v_segments grid
// (counts below 2 become 1), with face-weighted normals.
void pg_parametric_shell(PgMesh* mesh, PgSurfaceFn fn, u64 user, f32 thickness, u32 u_segments, u32 v_segments);
