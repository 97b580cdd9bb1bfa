// Planar uv projection: gives texture coordinates to the vertices that face a rectangular
// projector (like a decal), optionally only inside its rectangle, into uvs or uvs1, and can mark
// them in the weather stream.
//
//   PgProjectDesc d = {}; d.origin = v3(0, 0, 1); d.direction = v3(0, 0, -1); d.up = v3(0, 1, 0);
//   d.clip = 1;
//   u32 n = pg_project(&mesh, &d, start);   // the vertices from start that received coordinates
//
// The projector's horizontal axis is up x direction, its vertical axis direction x horizontal;
// its centre maps to (0.5, 0.5), u grows along the horizontal axis and v against the vertical
// one. Single precision throughout.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_PROJECT_MSG_NO_DESC "pg_project: no desc"

struct PgProjectDesc {
    vec3 origin;     // the projector's centre
    vec3 direction;  // where it looks; normalised on use; zero = nothing projected
    vec3 up;         // hint for the vertical axis; length <= 0.5 = (0, 1, 0)
    f32 width;       // rectangle width in world units; 0 = default 1; negative mirrors u
    f32 height;      // rectangle height; 0 = default 1; negative mirrors v
    f32 angle_deg;   // largest angle between a normal and -direction; <= 0 = default 90
    u32 clip;        // non-zero: only vertices inside the rectangle
    u32 use_uvs1;    // non-zero: write uvs1 (grown with (0, 0) as needed) instead of uvs
    u32 mark_weather;  // non-zero: weather.w = 1 on every vertex written, has_weather = 1
};

// The description as pg_project uses it (width, height and angle resolved).
PgProjectDesc pg_project_desc_defaults(const PgProjectDesc* desc);
// Returns the number of vertices from first_vertex on that received coordinates.
u32 pg_project(PgMesh* mesh, const PgProjectDesc* desc, u32 first_vertex);
