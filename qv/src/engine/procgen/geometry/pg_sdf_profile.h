// Profiles of axisymmetric distance fields: the outline of the solid in the half plane of radius
// (x) and height (y), traced by marching squares on the slice z = 0, x >= 0, oriented with the
// solid on the left, simplified, and lathed around the y axis.
//
//   PgProfileDesc d = {}; d.field = vase; d.radius = 1; d.y_min = 0; d.y_max = 2; d.tolerance = 0.002f;
//   u32 lathed = pg_lathe_sdf(&mesh, &d, 48);
//
// Open chains run from the axis to the axis, closed loops (holes, separate rings) repeat their
// first point at the end. How far the field is from symmetric about the axis is measured and
// reported, never corrected.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_sdf.h"

#define PG_PROFILE_MSG_NO_FIELD "pg_profile_from_sdf: no field"
#define PG_PROFILE_MSG_EMPTY_DOMAIN "pg_profile_from_sdf: empty domain"
#define PG_PROFILE_MSG_NO_STORAGE "pg_profile_from_sdf: no output storage"
#define PG_LATHE_SDF_MSG_BAD_ARGUMENTS "pg_lathe_sdf: bad arguments"
#define PG_LATHE_SDF_MSG_SUMMARY \
    "pg_lathe_sdf: % chain(s), % points, axisym err % (cell %), % ends off axis, % skipped on the axis"

struct PgProfileDesc {
    PgSdfFn field;          // required
    void* user;
    f32 radius;             // x from 0 to radius; > 0
    f32 y_min;
    f32 y_max;              // > y_min
    u32 resolution;         // cells across the larger of radius and the height range; 0 = 64
    f32 tolerance;          // simplification distance; <= 0 keeps every point
    u32 symmetry_samples;   // angles of the symmetry measurement; 0 = 8, 1 = off
};

struct PgProfileChain {
    u32 first;   // first point in the output array
    u32 count;
    u32 closed;  // 1: the last point repeats the first
};

struct PgProfileStats {
    u32 crossings;
    u32 chains_found;   // chains of at least two crossings
    u32 chains;         // chains that kept at least two points (stored or not)
    u32 raw_points;     // before simplification, closing repeats included
    u32 points;         // written
    u32 ends_off_axis;  // open-chain ends with x above 0.001
    f32 axisym_error;   // largest change of the field around the axis near the surface
    f32 cell;
};

// Returns the points written; chains (optional) in the order found; stats optional.
u32 pg_profile_from_sdf(vec2* points, u32 point_capacity, PgProfileChain* chains, u32 chain_capacity,
                        const PgProfileDesc* desc, PgProfileStats* stats);
// Extracts the profile (4096 points, 64 chains) and lathes each stored chain; returns the chains
// lathed. A chain with fewer than two points off the axis cannot be lathed and is skipped.
u32 pg_lathe_sdf(PgMesh* mesh, const PgProfileDesc* desc, u32 segments);
// Douglas-Peucker: marks the points to keep, returns their number; stack holds 4 x count entries.
u32 pg_polyline_simplify(const vec2* points, u32 count, f32 tolerance, u8* keep, u32* stack);
