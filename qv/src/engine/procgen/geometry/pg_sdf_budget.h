// Triangle budgets: a generated mesh brought down to a triangle count without breaking its
// topology, and a level-set mesh sized for a budget before it is built.
//
//   PgBudgetResult r = pg_budget(&mesh, 5000, 0, 0);     // simplify, backing off when it tears
//   PgLevelsetStats st = pg_levelset_budget(&mesh, &desc, 5000, 0.02f);
//
// pg_budget simplifies with border locking, compares the open, non-manifold and over-shared edge
// counts with those on entry, and undoes an attempt that made any of them worse (vertices,
// indices, optional streams and charts come back from a snapshot), trying 1.4, 2 and 3 times the
// budget before keeping the original. It never leaves the mesh worse than it was given.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_sdf_levelset.h"

#define PG_BUDGET_MSG_NO_SDF "pg_budget: no sdf"
#define PG_BUDGET_MSG_BACKED_OFF \
    "pg_budget: % tris broke topology; backed off to % tris (%x the budget) to keep the mesh 2-manifold"
#define PG_BUDGET_MSG_NOT_REACHED "pg_budget: % tris requested, % reached at % error - raise max_error_rel or coarsen the mesher"
#define PG_BUDGET_MSG_KEPT_ORIGINAL \
    "pg_budget: every collapse to % tris (and up to %x that) broke topology; kept the original % tris - coarsen the mesher instead"

struct PgBudgetResult {
    u32 tris_before;
    u32 tris;
    f32 error;          // the simplifier's error of the accepted reduction
    u32 simplified;     // 1 when a reduction was accepted
    u32 met;            // 1 when tris <= budget after an accepted reduction
    u32 kept_original;  // 1 when every attempt was undone
    f32 backoff;        // factor of the accepted attempt when not the first, else 0
};

// A copy of a mesh's streams and charts (optional streams only when their bit is set).
struct PgMeshSnapshot {
    vec3* positions;
    vec3* normals;
    vec3* outline_normals;
    vec2* uvs;
    vec2* uvs1;
    vec4* weather;
    vec4* colors;
    u32* aux;
    u32* indices;
    PgChart* charts;
    u32 vertex_count;
    u32 index_count;
    u32 uvs1_count;
    u32 weather_count;
    u32 chart_count;
    u32 attributes;
};

PgBudgetResult pg_budget(PgMesh* mesh, u32 budget, f32 max_error_rel, u32 first_vertex);
f32 pg_budget_edge_length(const PgLevelsetDesc* desc, u32 budget);
u32 pg_budget_estimate_tris(const PgLevelsetDesc* desc, f32 edge_length);
PgLevelsetStats pg_levelset_budget(PgMesh* mesh, const PgLevelsetDesc* desc, u32 budget, f32 max_error_rel);

PgMeshSnapshot pg_mesh_snapshot(const PgMesh* mesh, Allocator* allocator);
// Copies the snapshot back into the mesh's storage (which grows only when it no longer holds it).
void pg_mesh_restore(PgMesh* mesh, const PgMeshSnapshot* snapshot);
