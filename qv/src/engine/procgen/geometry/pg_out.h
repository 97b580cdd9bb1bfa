// The prop part list: the finished pieces of one procedural prop, each a mesh with a material
// slot and a value. The list merges its parts by slot (one mesh per slot 0..7), holds every part
// under a triangle budget by simplification, and reports the prop's totals in the log.
//
//   PgOut out; pg_out_init(&out, arena);
//   pg_out_add(&out, &trunk, 0, 1.0f);
//   pg_out_add(&out, &leaves, 1, 0.5f);
//   pg_out_merge_slots(&out);          // merged meshes live in the list's arena
//   pg_out_budget(&out, 2000);
//
// A part holds a copy of the caller's mesh record; its streams stay where they were allocated.
// The list must not move while it holds merged parts (their streams point into the records).
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_OUT_MAX_PARTS 96u
#define PG_OUT_MERGE_SLOTS 8u  // slots 0..7 take part in merging; the others are dropped by it

#define PG_OUT_MSG_PART_LIMIT "pg_out: part limit"
#define PG_OUT_MSG_BUDGET "  % parts, % verts, tris % -> %"
#define PG_OUT_MSG_LOG "prop %: % parts, % verts, % tris"

struct PgOutPart {
    PgMesh mesh;
    u32 slot;   // material slot
    f32 value;  // carried through merging
    u32 tag;
};

struct PgOut {
    Arena* arena;  // receives merged meshes
    PgOutPart parts[PG_OUT_MAX_PARTS];
    u32 count;
};

// An empty list whose merged meshes come from the arena.
void pg_out_init(PgOut* out, Arena* arena);
// Appends {mesh, slot, value, tag 0}; a 97th part is a contract violation.
void pg_out_add(PgOut* out, const PgMesh* mesh, u32 slot, f32 value);
void pg_out_add_tagged(PgOut* out, const PgMesh* mesh, u32 slot, u32 tag, f32 value);
// One part per used slot 0..7 in slot order, its parts appended in list order; the value is
// the last appended part's, the tag 0.
void pg_out_merge_slots(PgOut* out);
// Simplifies every part above max_triangles toward it; logs and returns the total after.
u32 pg_out_budget(PgOut* out, u32 max_triangles);
// Logs the prop's totals under the name; returns its triangle count.
u32 pg_out_log(const PgOut* out, const char* name);
u32 pg_out_triangle_count(const PgOut* out);
// Bounds of every vertex of every part; an empty list gives min 1e9 and max -1e9.
aabb pg_out_bounds(const PgOut* out);
