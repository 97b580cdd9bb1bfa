// Signed distance fields and the dual-contouring mesher.
//
//   static f32 ball(const vec3* p, void*) { return sqrtf(p->x * p->x + p->y * p->y + p->z * p->z) - 1.f; }
//   PgSdf d = {}; d.sdf = ball; d.bounds = {{-1, -1, -1}, {1, 1, 1}}; d.resolution = 32;
//   PgDcStats st = pg_dc(&mesh, &d);        // a closed sphere appended as one chart, one summary line
//
// A distance callback returns a signed distance: negative inside, anything else (0 included)
// outside. It is called one point at a time, in no particular order, from several lanes at once
// by the lane form, and anywhere in the padded grid (up to two cells beyond the bounds).
//
// The mesher samples the field on a grid that starts one cell before the bounds and ends one to
// two cells beyond them, puts one vertex in every cell the surface crosses (a quadratic error
// minimum over the crossings and their normals, kept inside the cell) and joins the four cells
// around every crossed grid edge into a quad. The vertex and triangle order depends only on the
// grid, never on the lane count.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "qv/src/engine/procgen/geometry/pg_vec3d.h"
#include "qv/src/lib/thread_context.h"

#define PG_DC_MSG_TOO_MANY_LANES "pg_dc: too many lanes"
#define PG_DC_MSG_NO_SDF "pg_dc: no sdf"
#define PG_DC_MSG_RESOLUTION_TOO_LOW "pg_dc: resolution too low"
#define PG_DC_MSG_EMPTY_BOUNDS "pg_dc: empty bounds"
#define PG_DC_MSG_LANE_INDEX "pg_dc: lane index out of range"
#define PG_DC_MSG_GRID_TOO_LARGE "pg_dc: grid of %x%x% points has more than 2^32 edges"
#define PG_DC_MSG_SUMMARY \
    "pg_dc: res % - %x%x% cells on % lane(s) -> % verts, % tris, % qef fallbacks, % clamped, % non-manifold edges, % ms"

// The distance callback (negative inside) and its double-precision twin.
typedef f32 (*PgSdfFn)(const vec3* point, void* user);
typedef f64 (*PgSdfFn64)(const PgVec3d* point, void* user);

struct PgSdf {
    PgSdfFn sdf;              // required
    void* user;               // passed to every call
    aabb bounds;              // the region to mesh; its largest extent must be positive
    u32 resolution;           // cells across the largest extent, at least 2; the cap of the automatic choice
    f32 uv_scale;             // world units per uv unit; <= 0 means 1
    u32 project_to_surface;   // 1: each vertex takes one step onto the surface when it stays in its cell
    u32 target_tris;          // 0: use resolution; else the resolution is lowered towards this many triangles
};

struct PgDcStats {
    u32 cells;
    u32 verts;
    u32 tris;
    u32 qef_fallbacks;
    u32 clamped;
    u32 non_manifold_edges;
    u32 lanes;
    u32 resolution;
    f64 seconds;
};

struct PgDcGrid {
    vec3 origin;     // grid point 0
    f32 cell;        // edge length of a cell
    u32 cells[3];
    u32 points[3];   // cells + 1
};

struct PgDcEdgeCount;

// A cell's vertex as the lane form lists it for the mesh.
struct PgDcCellVertex {
    vec3 position;
    vec3 normal;
    vec2 uv;
};

// One claimed block of grid edges in the lane form: where its quads' indices are.
struct PgDcQuadBlock {
    u32 lane;   // whose list
    u32 first;  // index in that list
    u32 count;  // indices
};

// The working state of one run; the lane form shares one among all lanes (caller memory).
struct PgDcContext {
    PgSdf desc;  // resolution holds the resolution used
    PgDcGrid grid;
    f32* samples;
    u8* has_vertex;
    vec3* cell_positions;
    vec3* cell_normals;
    vec2* cell_uvs;
    i32* cell_vertex;
    u32 point_count;
    u32 cell_count;
    u32 edge_count;  // 3 x point_count: each point owns its +x, +y and +z edge
    u32 first_vertex;
    u32 qef_fallbacks[QV_MAX_LANES];
    u32 clamped[QV_MAX_LANES];
    u32* lane_indices[QV_MAX_LANES];
    u32 lane_index_count[QV_MAX_LANES];
    u32 lane_vertex_count[QV_MAX_LANES];  // cells with a vertex in each lane's slice
    PgDcCellVertex* lane_vertices[QV_MAX_LANES];  // and their vertices, in cell order
    PgDcEdgeCount* edge_tables;           // the lane form's tables of the non-manifold count
    PgDcQuadBlock* quad_blocks;           // the lane form's blocks of edges, in edge order
};

// Quadratic error of one cell: sum of n n^T (xx, xy, xz, yy, yz, zz), sum of n (n . p), sum of p.
struct PgQef {
    f32 ata[6];
    f32 atb[3];
    vec3 mass_sum;
    u32 count;
};

// Meshes the field on the calling lane and appends the result (one chart) to the mesh.
PgDcStats pg_dc(PgMesh* mesh, const PgSdf* desc);
// The same split across the lanes of the current group: every lane calls it with the same
// arguments; the main thread's lane sets up, adds the vertices and logs, and returns the
// statistics; the others return zeros. The grid arrays stay in the mesh's arena.
PgDcStats pg_dc_lanes(PgMesh* mesh, PgDcContext* shared, const PgSdf* desc);
// The resolution that gives about target triangles, from a probe grid (probe 0 = 32); between 2
// and desc->resolution.
u32 pg_dc_choose_resolution(const PgSdf* desc, u32 target_tris, u32 probe_resolution);

// Items per claim when the lanes share n field samples: about 32 claims per lane, at least 64.
inline u32 pg_sdf_claim_block(u32 n, u32 lanes) {
    const u32 block = n / ((lanes ? lanes : 1) * 32u);
    return block > 64 ? block : 64;
}

void pg_qef_add(PgQef* qef, vec3 point, vec3 normal);
// The regularised minimum (drawn towards the mass point); 0 when it cannot be solved, with out
// the mass point (zero for an empty accumulator).
b32 pg_qef_solve(const PgQef* qef, vec3* out);
