// The level-set mesher: a signed distance field sampled on a body-centred cubic lattice (two
// cubic grids offset by half a cell) becomes a closed 2-manifold mesh.
//
//   PgLevelsetDesc d = {}; d.sdf = ball; d.bounds = {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}};
//   d.edge_length = 0.05f; d.refine_tolerance = 1e-4f;
//   PgLevelsetStats st = pg_levelset(&mesh, &d);   // appended as one chart, one summary line
//
// Lattice points next to the surface go into a lock-free crossing table; points within a quarter
// edge of a crossing snap onto the surface; every crossed lattice edge gets one vertex; marching
// tetrahedra emit the triangles; a halfedge stage removes opposed duplicate triangles, splits
// pinched vertices and separates duplicate edges. The field is v = -d - iso_offset (inside when
// v > 0); the boundary layer of the lattice is forced outside, so a solid leaving the bounds is
// closed by caps on them. The result does not depend on the lane count.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_sdf.h"
#include "qv/src/lib/radix_sort.h"

#define PG_LEVELSET_MSG_TOO_MANY_LANES "pg_levelset: too many lanes"
#define PG_LEVELSET_MSG_NO_FIELD "pg_levelset: no field"
#define PG_LEVELSET_MSG_EDGE_LENGTH "pg_levelset: edge_length must be > 0"
#define PG_LEVELSET_MSG_EMPTY_BOUNDS "pg_levelset: empty bounds"
#define PG_LEVELSET_MSG_KEY_BITS "pg_levelset: lattice of %x%x% points needs % key bits (at most 64)"
#define PG_LS_TABLE_MSG_SENTINEL "pg_ls_table: key collides with sentinel"
#define PG_LEVELSET_MSG_TABLE_OVERFLOW "pg_levelset: table size overflow"
#define PG_LEVELSET_MSG_VOXEL_RANGE "pg_levelset: voxel index out of range"
#define PG_LEVELSET_MSG_VERTEX_BLOCK "pg_levelset: entry overran its vertex block"
#define PG_LEVELSET_MSG_ODD_HALFEDGES "pg_levelset: odd halfedge count - triangle list is not closed"
#define PG_LEVELSET_MSG_DEGENERATE "pg_levelset: degenerate triangle in halfedge build"
#define PG_LEVELSET_MSG_BUCKET_NO_VERTS "pg_levelset: bucket halfedges with no verts"
#define PG_LEVELSET_MSG_NOT_TRIANGLE_ORDERED "pg_levelset: halfedge input is not triangle-ordered"
#define PG_LEVELSET_MSG_INCONSISTENT "pg_levelset: cleanup input is not a consistent halfedge mesh"
#define PG_LEVELSET_MSG_MAP_MISS "pg_levelset: dedupe map miss"
#define PG_LEVELSET_MSG_INFINITE_FAN "pg_levelset: infinite fan walk in dedupe"
#define PG_LEVELSET_MSG_NOT_CONVERGING "pg_levelset: DedupeEdges is not converging"
#define PG_LEVELSET_MSG_SUMMARY                                                                                  \
    "pg_levelset: % grid verts -> % verts, % tris (raw % / %), % pinched split, % edges deduped (% connected / " \
    "% separate), % opposed, % unreferenced, % resizes, % sdf evals, % ms"

struct PgLevelsetDesc {
    PgSdfFn sdf;            // single precision; may be null when sdf_f64 is set
    PgSdfFn64 sdf_f64;      // used instead of sdf whenever set
    void* user;             // passed to either callback
    aabb bounds;            // every extent must be positive
    f32 edge_length;        // target lattice spacing, > 0 (at least two points per axis)
    f32 iso_offset;         // the surface lies where d = -iso_offset
    f32 refine_tolerance;   // crossings refined until the bracket is at most twice this; <= 0: linear
};

struct PgLevelsetStats {
    u32 grid_verts;        // lattice points held in the crossing table
    u32 verts;             // vertices added to the mesh
    u32 tris;              // triangles added
    u32 raw_verts;         // surface vertices before the repair
    u32 raw_tris;          // triangles of marching tetrahedra
    u32 pinched_split;
    u32 edges_deduped;
    u32 dedupe_connected;
    u32 dedupe_separate;
    u32 opposed;           // opposed triangle pairs removed
    u32 unreferenced;      // surface vertices no triangle kept
    u32 resizes;           // growth steps of the crossing table
    u64 sdf_evals;
    u64 grid_bytes;
    u64 table_bytes;
    u32 lanes;
    f64 seconds;
};

// One lattice point of the crossing table.
struct PgLsEntry {
    f64 value;
    u32 present;           // 1 for an inserted point
    i32 vertex;            // -1 not snapped, -2 snapped (unnumbered), >= 0 its own surface vertex
    PgVec3d snap_position;
    i32 edge_vertex[7];    // per forward edge: surface vertex, -1 no crossing (-2 crossing during the build)
};

// Open addressing with linear probing, at most half full; keys all ones mark empty slots.
struct PgLsTable {
    u64* keys;
    PgLsEntry* entries;
    u32 capacity;  // power of two
    u32 step;      // 1
    u64 count;     // occupied slots (atomic)
};

struct PgLsPair {
    u64 key;
    u32 value;
};

// One element per halfedge; halfedges 3t..3t+2 are triangle t's corners.
struct PgHalfedgeMesh {
    PgArray<i32> vertex;         // start vertex, -1 deleted
    PgArray<i32> twin;           // -1 deleted
    PgArray<i32> source_vertex;  // start vertex at build time (0 for deleted)
};

// Shared by the lanes of one pg_halfedge_build_lanes call.
struct PgHalfedgeLanes {
    i32* records;  // three per halfedge
    u8* flag;
    u64* keys;
    u64* tmp_keys;
    u32* values;
    u32* tmp_values;
    u32 top[QV_MAX_LANES];
    u32 aligned[QV_MAX_LANES];
    u32 lane_pairs[QV_MAX_LANES];
    RadixSortLaneExchange exchange;
};

// One claimed block of sorted entries in the lane form: where its triangle indices are.
struct PgLsEmitBlock {
    u32 lane;   // whose list
    u32 first;  // index in that list
    u32 count;  // indices
};

// Shared by the lanes of one pg_levelset_repair_lanes call: each lane's list of found halfedges.
struct PgRepairLanes {
    i32* lists[QV_MAX_LANES];
    u32 counts[QV_MAX_LANES];
    u32 done;
};

// The working state of one run (the lane form shares one among all lanes; caller memory).
struct PgLevelsetContext {
    PgLevelsetDesc desc;
    i32 n[3];
    u32 bits[3];
    f64 origin[3];
    f64 spacing[3];
    f64 iso_offset;
    f64 tolerance;
    u64 sample_count;  // N
    f64* samples;
    PgLsTable table;
    PgLsPair* entries;
    u32 entry_count;
    u32* first_vertex;  // entry_count + 1
    PgVec3d* surface;
    u32 surface_count;
    u32* tris;
    u32 tri_count;
    u32 tri_count_again;
    u32* lane_tris[QV_MAX_LANES];
    u32 lane_tri_count[QV_MAX_LANES];
    u64 lane_evals[QV_MAX_LANES];
    u32 lane_entry_count[QV_MAX_LANES];   // crossing-table entries each lane found
    PgLsEmitBlock* emit_blocks;           // the lane form's blocks of entries, in entry order
    u32 emit_block_count;
    u32 emit_block;                       // entries per block
    u32 lane_vertex_count[QV_MAX_LANES];  // surface vertices of each lane's slice of the entries
    u32 lane_consistent[QV_MAX_LANES];    // the repair input's check of each lane's slice
    PgHalfedgeMesh repair;                // the lane form's halfedge mesh
    PgHalfedgeLanes repair_build;
    PgArray<PgVec3d> repair_verts;        // and its vertex list
    PgRepairLanes repair_lanes;
    u32 grow;
    PgLevelsetStats stats;
};

PgLevelsetStats pg_levelset(PgMesh* mesh, const PgLevelsetDesc* desc);
// Every lane of the current group calls it with the same arguments; the main thread's lane
// returns the statistics, the others zeros. The shared arrays stay in the mesh's arena.
PgLevelsetStats pg_levelset_lanes(PgMesh* mesh, PgLevelsetContext* shared, const PgLevelsetDesc* desc);

// Steps of the run, exposed for tests and the lane form.
void pg_levelset_setup(PgLevelsetContext* ctx, const PgLevelsetDesc* desc, Allocator* allocator);
void pg_levelset_sample(PgLevelsetContext* ctx, u64 first, u64 end);
b32 pg_levelset_build_table(PgLevelsetContext* ctx, u64 first, u64 end);
PgVec3d pg_levelset_refine_crossing(PgLevelsetContext* ctx, PgVec3d a, f64 fa, PgVec3d b, f64 fb);
void pg_levelset_number_vertices(PgLevelsetContext* ctx, Allocator* allocator);
void pg_levelset_place_edge_vertices(PgLevelsetContext* ctx, u32 first, u32 end);
// Appends the triangle of one case-table row (three local edges, first 0xff = none) over the six
// edge vertices of a tetrahedron, unless two of its corners coincide.
void pg_levelset_emit_triangle(PgArray<u32>* list, const u8 row[3], const i32 edge_vertices[6]);
void pg_levelset_emit_tets(PgLevelsetContext* ctx, u32 first, u32 end, u32 lane, Allocator* allocator);
void pg_levelset_gather(PgLevelsetContext* ctx, u32 lane_count, Allocator* allocator);
void pg_levelset_output(const PgHalfedgeMesh* he, const PgArray<PgVec3d>* verts, PgMesh* mesh,
                        PgLevelsetStats* stats, f32 uv_scale, Allocator* allocator);
void pg_levelset_log_stats(const PgLevelsetStats* stats);
// Lattice key of (x, y, z, parity) with the context's bit widths.
u64 pg_levelset_key(const PgLevelsetContext* ctx, u32 x, u32 y, u32 z, u32 parity);

// The 64-bit finaliser that spreads table and map keys.
static inline u64 pg_ls_hash(u64 x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

void pg_ls_table_init(PgLsTable* table, u32 slots, Allocator* allocator);
void pg_ls_table_insert(PgLsTable* table, u64 key, const PgLsEntry* entry);
PgLsEntry* pg_ls_table_find(PgLsTable* table, u64 key);
void pg_ls_table_grow(PgLsTable* table, Allocator* allocator);
// Stable sort of {key, value} pairs by key.
void pg_ls_sort_pairs(PgLsPair* pairs, u32 count, PgLsPair* scratch);

// The state of one halfedge build's matching: per halfedge {from, to, from}, the sorted places,
// the deletion flags, the halfedge count and the pairs matched so far.
struct PgHalfedgeBuild {
    const i32* records;
    u32* order;
    u8* flag;
    u32 count;
    u32 pairs;
};

// One step of the opposed matching: the class-0 halfedge at place k against the class-1
// candidates from place H + cursor; returns the cursor for place k + 1.
u32 pg_halfedge_match_opposed(PgHalfedgeBuild* build, u32 k, u32 cursor, u32 H);

// Vertex counts below this take the radix path of the automatic choice.
#define PG_HALFEDGE_RADIX_VERTICES 262144u

// Halfedge build. sort_mode 0 chooses by vertex count, 1 radix, else buckets. Returns the
// opposed halfedge pairs deleted (three per opposed triangle pair).
u32 pg_halfedge_build(PgHalfedgeMesh* out, const u32* indices, u32 triangle_count, u32 vertex_count, u32 sort_mode,
                      Allocator* allocator);

// The radix path of pg_halfedge_build split across the lanes of the current scope: every lane
// calls it with the same arguments; the main lane allocates (from allocator), the lanes share the
// records, the sort, the opposed matching (by whole edges, on the main lane alone unless every
// edge has as many halfedges each way) and the twins. Every lane returns the pairs
// deleted; out (shared) is the same as the one-lane build's.
u32 pg_halfedge_build_lanes(PgHalfedgeMesh* out, const u32* indices, u32 triangle_count, Allocator* allocator,
                            PgHalfedgeLanes* share);

// Manifold repair: consistency check, pinched vertices, duplicate edges.
void pg_levelset_cleanup(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* stats, Allocator* allocator);
// The same after the consistency check, split across the lanes of the current scope: every lane
// calls it with the same arguments; the lanes find the fans, the main lane splits and separates
// them in the one-lane order (vertex copies and halfedges from al, over the arena al_arena).
void pg_levelset_repair_lanes(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* stats,
                              Allocator* allocator, Arena* al_arena, PgRepairLanes* share);
// The cleanup after its consistency check: pinched vertices, then duplicate edges.
void pg_levelset_repair_consistent(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* stats,
                                   Allocator* allocator);
void pg_levelset_split_pinched(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, u32* pinched, Allocator* allocator);
void DedupeEdges(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, PgLevelsetStats* stats, Allocator* allocator);
void pg_levelset_separate_edge(PgHalfedgeMesh* he, PgArray<PgVec3d>* verts, i32 f, PgLevelsetStats* stats);
b32 pg_halfedge_is_consistent(const PgHalfedgeMesh* he);
// The same test for the halfedges [first, end) of a mesh whose count is a multiple of three.
b32 pg_halfedge_is_consistent_range(const PgHalfedgeMesh* he, u32 first, u32 end);
b32 pg_halfedge_has_unique_edges(const PgHalfedgeMesh* he, Allocator* allocator);
b32 pg_halfedge_has_manifold_vertices(const PgHalfedgeMesh* he, u32 vertex_count, Allocator* allocator);
