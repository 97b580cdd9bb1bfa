// Revolve: sweeps an open 2D profile (x = distance from the y axis, y = height) around the
// y axis into a surface of revolution with smooth profile normals, no caps, and texture
// coordinates in world units (u along the arc at the largest radius, v along the profile).
//
//   const vec2 profile[] = {{1, 0}, {1, 1}};
//   pg_revolve(&mesh, profile, 2, 16, 0.0f, 0.0f);   // a full turn; angle 0 lies on +z
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_REVOLVE_MSG_SHORT_PROFILE "pg_revolve: profile needs at least two points"

// Adds (segments + 1) x count vertices (the seam column repeated) as one chart. segments 0 acts
// as 1; sweep 0 is a full turn and is clamped to 0..2 pi. count < 2 is a contract violation.
void pg_revolve(PgMesh* mesh, const vec2* profile, u32 count, u32 segments, f32 start_angle, f32 sweep);
