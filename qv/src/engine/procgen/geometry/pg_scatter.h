// Scatter: a collision grid of ground footprints (circles and rotated boxes) and the species
// scatter that places instances of up to 32 species over a rectangle of the ground plane (x, z).
//
//   PgScatterGrid* g = pg_scatter_grid_create(&al, {0, 0}, {64, 64}, 8.f);
//   pg_scatter_grid_add_box(g, 10, 10, 2, 1, 0.5f);          // an obstacle
//   PgScatterSpecies tree = {}; tree.density = 0.05f; tree.min_distance = 3; tree.radius = 1;
//   PgScatterDesc d = {}; d.region_max = {64, 64}; d.seed = 7; d.species = &tree; d.species_count = 1;
//   d.grid = g;
//   PgScatterResult r; pg_scatter(&d, &al, &r);              // r.instances[0 .. r.count)
//
// Every choice comes from hashing the seed, the species and the cell, so equal requests give
// equal layouts whatever the lane count, and adjacent regions join without seams. The grid and the
// result live in the caller's allocator and are freed with it; the grid is used by one thread at a
// time (lane 0 in the lane form of the scatter).
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_SCATTER_MSG_CELL_SIZE "pg_scatter_grid_create: cell_size must be > 0"
#define PG_SCATTER_MSG_SPECIES_LIMIT "pg_scatter: % species past the limit of %"
#define PG_SCATTER_MSG_NO_DENSITY "pg_scatter: species % has no density"
#define PG_SCATTER_MSG_TOO_MANY_CELLS "pg_scatter: species % covers % cells; raise its cell size or shrink the region"

#define PG_SCATTER_MAX_SPECIES 32u
#define PG_SCATTER_CHUNK 2048u  // cells whose candidates are held at once
#define PG_SCATTER_MIN_CHUNKS_PER_LANE 4u

// A footprint: a circle (half_x = half_z = radius, sin 0, cos 1) or a rotated box.
struct PgScatterShape {
    f32 x, z;
    f32 half_x, half_z;
    f32 sin, cos;
    u32 is_box;
};

struct PgScatterLink {
    i32 shape;  // index into the shapes
    i32 next;   // the cell's next link, -1 at the end
};

struct PgScatterGrid {
    Allocator alloc;  // every array of the grid comes from it
    f32 origin[2];
    f32 cell_size;
    u32 cells_x, cells_z;
    i32* heads;  // cells_x * cells_z, row-major by z then x, -1 when empty
    PgArray<PgScatterShape> shapes;
    PgArray<PgScatterLink> links;
};

// An inclusive rectangle of cells.
struct PgScatterCellRange {
    i32 x0, z0, x1, z1;
};

// One cell of margin past the maximum on each axis; precondition cell_size > 0.
PgScatterGrid* pg_scatter_grid_create(Allocator* allocator, vec2 min, vec2 max, f32 cell_size);
void pg_scatter_grid_add_circle(PgScatterGrid* grid, f32 x, f32 z, f32 radius);
void pg_scatter_grid_add_box(PgScatterGrid* grid, f32 x, f32 z, f32 half_x, f32 half_z, f32 angle);
// 1 when a circle there overlaps no footprint (touching is not overlapping).
b32 pg_scatter_grid_is_free(const PgScatterGrid* grid, f32 x, f32 z, f32 radius);
// Adds the circle only where it is free; 1 when added.
b32 pg_scatter_grid_try_add_circle(PgScatterGrid* grid, f32 x, f32 z, f32 radius);
// Lists the footprint in every cell its bounding box touches; one wholly outside is dropped.
void pg_scatter_grid_insert(PgScatterGrid* grid, const PgScatterShape* shape);
// The clamped cells of the box [x0, x1] x [z0, z1]; 0 when it misses the grid.
b32 pg_scatter_grid_cell_range(const PgScatterGrid* grid, f32 x0, f32 x1, f32 z0, f32 z1, PgScatterCellRange* out);
b32 pg_scatter_shape_overlaps(const PgScatterShape* shape, f32 x, f32 z, f32 radius);

struct PgScatterInstance {
    u32 species;
    vec3 position;  // (x, ground height + y_offset, z)
    vec3 normal;
    quat rotation;
    vec3 scale;
    f32 random[4];  // spare uniform numbers in [0, 1)
    u32 seed;       // the cell hash
    f32 radius;     // the species' footprint radius
};

typedef f32 (*PgScatterHeightFn)(void* user, f32 x, f32 z);
typedef vec3* (*PgScatterNormalFn)(vec3* out, void* user, f32 x, f32 z);
typedef f32 (*PgScatterWeightFn)(void* user, const PgScatterInstance* instance);
typedef i32 (*PgScatterAcceptFn)(void* user, const PgScatterInstance* instance);

struct PgScatterSpecies {
    f32 density;        // candidates per unit area, > 0; the cell size is 1 / sqrt(density)
    f32 min_distance;   // spacing between survivors of the species; <= 0 turns thinning off
    f32 height_min, height_max;  // allowed ground heights, used when height_max > height_min
    f32 min_normal_y;   // the ground normal's y must reach it; <= 0 turns the test off
    vec3 scale_min, scale_max;   // scale_max (0, 0, 0) = scale 1
    u32 uniform_scale;  // nonzero: one factor for all axes
    f32 yaw_min, yaw_max;        // both 0 = a full turn
    f32 align;          // 0 upright, 1 up axis on the ground normal
    f32 y_offset;       // added to the ground height
    f32 radius;         // footprint radius; <= 0 places without a footprint
    PgScatterWeightFn weight_fn;  // keep probability, may be null (called from every lane)
    PgScatterAcceptFn accept_fn;  // final veto, may be null (lane 0 only)
    void* user;
};

struct PgScatterDesc {
    vec2 region_min, region_max;  // half-open rectangle (x, z)
    u32 seed;
    const PgScatterSpecies* species;  // in placement order
    u32 species_count;                // at most 32
    PgScatterHeightFn height_fn;      // null: height 0 (called from every lane)
    PgScatterNormalFn normal_fn;      // null: from height_fn, or straight up (called from every lane)
    void* user;
    PgScatterGrid* grid;  // null: a grid of cell size 8 over the region is made
};

struct PgScatterRing;  // the lanes form's chunk ring

struct PgScatterWork {
    PgScatterGrid* grid;
    PgScatterInstance* candidates;  // PG_SCATTER_CHUNK
    u8* flags;                      // PG_SCATTER_CHUNK
    PgArray<PgScatterInstance> instances;
    Allocator alloc;
    PgScatterRing* ring;  // pg_scatter_lanes on more than one lane: chunks in flight between the lanes
};

struct PgScatterResult {
    PgScatterInstance* instances;
    u32 count;
    u32 species_start[PG_SCATTER_MAX_SPECIES + 1];  // species j owns [start[j], start[j + 1])
    PgScatterWork* work;
};

// Places all species on the calling lane.
void pg_scatter(const PgScatterDesc* desc, Allocator* allocator, PgScatterResult* result);
// The same, called by every lane of the group with the same arguments; candidates are shared out,
// lane 0 allocates, accepts and publishes.
void pg_scatter_lanes(const PgScatterDesc* desc, Allocator* allocator, PgScatterResult* result);
// The lanes the scatter is worth, at most `capacity`: one per PG_SCATTER_MIN_CHUNKS_PER_LANE chunks
// of cells, and no more than keep busy beside lane 0, which accepts every chunk in order.
u32 pg_scatter_width(const PgScatterDesc* desc, u32 capacity);
// The scatter as a lane job of pg_scatter_width lanes (lane_job_run): called by every lane of the
// current scope together; from the engine frame's one-lane scope it wakes the idle lanes it needs.
void pg_scatter_job(const PgScatterDesc* desc, Allocator* allocator, PgScatterResult* result);
// One cell's candidate (1 when there is one). A neighbour check skips the region test and thinning.
b32 pg_scatter_candidate(const PgScatterDesc* desc, u32 species, i32 cx, i32 cz, b32 neighbour_check,
                         PgScatterInstance* out);
vec3* pg_scatter_normal_at(vec3* out, const PgScatterDesc* desc, f32 x, f32 z);
u32 pg_scatter_hash2(u32 h, u32 v);
f32 pg_scatter_hash2_unit(u32 h, u32 v);
u32 pg_scatter_cell_hash(u32 seed, u32 species, i32 cx, i32 cz);
