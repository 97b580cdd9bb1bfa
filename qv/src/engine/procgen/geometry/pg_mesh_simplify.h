// Simplification of a procedural mesh in place, toward a triangle count or an error bound, with
// normals and texture coordinates weighed in. The edge collapses are the renderer's simplifier
// (ms_simplify); this side derives the target and the bound, refuses a result that collapsed to
// nothing, and compacts the mesh's streams and charts afterwards.
//
//   PgSimplifyDesc d = {}; d.ratio = 0.25f; d.max_error_rel = 0.01f; d.lock_border = 1;
//   PgSimplifyStats st; pg_mesh_simplify(&st, &mesh, &d);   // st.error in model units
//
// Surviving vertices keep their order, so a chart's survivors stay consecutive. uvs1 and weather
// are carried when their count equals the vertex count; the optional streams that are on always
// are. Scratch memory comes from a temp scope of the calling lane, released before returning.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_MESH_SIMPLIFY_MSG_COLLAPSED \
    "pg_mesh_simplify: % tris collapsed to nothing (flat or double-sided input); keeping the original"

struct PgSimplifyDesc {
    f32 ratio;             // target as a share of the current triangles when target_triangles is 0; below 0 = 0
    u32 target_triangles;  // 0 = use ratio
    f32 max_error_abs;     // above 0: the error bound in model units
    f32 max_error_rel;     // used when max_error_abs <= 0: bound relative to the largest extent
    f32 normal_weight;     // weight of each normal component; <= 0 = default 0.5
    f32 uv_weight;         // weight of each uvs component; 0 ignores texture coordinates
    u32 lock_border;       // non-zero: vertices on open borders stay
    u32 prune;             // non-zero: small disconnected pieces may be removed whole
};

struct PgSimplifyStats {
    u32 triangles_before;
    u32 triangles_after;
    u32 vertices_before;
    u32 vertices_after;
    f32 error;  // the simplifier's final error in model units; 0 when nothing was done
};

// The description as pg_mesh_simplify uses it (ratio clamped, normal weight resolved).
PgSimplifyDesc pg_simplify_desc_defaults(const PgSimplifyDesc* desc);
// Returns out. An empty mesh or a target not below the current count changes nothing.
PgSimplifyStats* pg_mesh_simplify(PgSimplifyStats* out, PgMesh* mesh, const PgSimplifyDesc* desc);
