// Loft and lathe. pg_loft skins a sequence of planar rings of equal point count into a tube;
// either end can be closed by a flat cap or by an apex. pg_lathe turns a (radius, height)
// profile into rings around the y axis and closes the ends where the profile meets the axis.
//
//   const vec2 profile[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
//   pg_lathe(&mesh, profile, 4, 16, PG_LOFT_UV_ARC_LENGTH);   // a cylinder with flat caps
//
// A ring point (px, py) lies at local (scale.x px, 0, scale.y py), in the ring's x-z plane, and
// goes to space by the ring's rotation plus its origin. Sides and apex rows form one chart, each
// flat cap another. Scratch memory comes from a temp scope of the calling lane.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_LOFT_MSG_TWO_RINGS "pg_loft: need at least two rings"
#define PG_LOFT_MSG_THREE_POINTS "pg_loft: rings need at least three points"
#define PG_LOFT_MSG_SAME_COUNT "pg_loft: every ring needs the same point count"
#define PG_LATHE_MSG_TWO_POINTS "pg_lathe: profile needs at least two points"
#define PG_LATHE_MSG_TWO_RINGS "pg_lathe: profile has fewer than two rings of non-zero radius"

// Texture mapping of the sides (PgLoftDesc::uv_mode; other values act as arc length).
#define PG_LOFT_UV_ARC_LENGTH 0u  // u along the ring, v between rings, in world units
#define PG_LOFT_UV_RADIAL 1u      // u = j / n, v = the ring's mean radius over the largest
#define PG_LOFT_UV_NORMALIZED 2u  // u = j / n, v from 0 to 1

struct PgLoftRing {
    const vec2* points;  // the ring's points in its own plane
    u32 count;
    vec3 origin;
    quat rotation;       // all four 0 = no rotation; otherwise used normalised
    vec2 scale;          // both 0 = (1, 1)
};

struct PgLoftDesc {
    const PgLoftRing* rings;
    u32 ring_count;        // at least 2
    u32 open;              // 1: open polylines (no closing join, no seam column)
    u32 cap_start;         // 1: a flat cap on the first ring
    u32 cap_end;           // 1: a flat cap on the last ring
    u32 apex_start;        // 1: the first ring closes to apex_start_point
    u32 apex_end;          // 1: the last ring closes to apex_end_point
    vec3 apex_start_point;
    vec3 apex_end_point;
    u32 uv_mode;           // PG_LOFT_UV_*
};

void pg_loft(PgMesh* mesh, const PgLoftDesc* desc);
// Profile points are (radius, height); segments below 3 trip the loft's point-count assertion.
void pg_lathe(PgMesh* mesh, const vec2* profile, u32 count, u32 segments, u32 uv_mode);
vec3* pg_loft_ring_point(vec3* out, const PgLoftRing* ring, u32 index);
// The ring plane's normal (its rotated y axis); the zero vector for a degenerate rotation.
vec3* pg_loft_ring_normal(vec3* out, const PgLoftRing* ring);
// 1 when b - a and c - b bend by less than about 25.8 degrees (cosine above 0.9); 0 when either
// is shorter than 1e-6.
b32 pg_points_nearly_collinear(vec2 a, vec2 b, vec2 c);
