// Spatial grid: points (entity positions, each with an optional fixed-size payload) sorted into
// the cells of a uniform 3D grid every frame, so that box and sphere queries visit only the cells
// they cover. The build is a counting sort split over lanes: every lane counts its share of the
// points per cell into its own counter row, one step turns the counts into slots, and every lane
// writes its share into place without locks.
//
//   PhysicsSpatialGridDesc d = {};
//   d.box = {{-64, -8, -64}, {64, 8, 64}}; d.cells_x = 32; d.cells_y = 1; d.cells_z = 32;
//   PhysicsSpatialGrid grid;
//   physics_spatial_grid_init(&grid, &d, 10000, 64, &allocator);
//   physics_spatial_grid_set_inputs(&grid, inputs, input_count);          // one lane
//   physics_spatial_grid_count(&grid, lane, lanes);                       // every lane, then sync
//   physics_spatial_grid_prefix(&grid, lanes);                            // one lane, then sync
//   physics_spatial_grid_scatter(&grid, lane, lanes);                     // every lane, then sync
//   physics_spatial_grid_query_sphere(&grid, centre, 3.0f, on_item, user); // any lane
//
// Nothing is allocated after init; the memory belongs to the allocator's owner. Between set
// inputs and the end of scatter the grid must not be queried, and the callers' position and
// payload arrays must not change.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

#define PHYSICS_SPATIAL_GRID_MSG_OVERFLOW \
    "spatial grid: % inputs exceed max_bodies %; the rest are left out of the grid"

struct PhysicsSpatialGridDesc {
    aabb box;      // the region covered; points outside land in the border cells
    i32 cells_x;   // cells along x; 0 = default 1
    i32 cells_y;   // 0 = default 1
    i32 cells_z;   // 0 = default 1
    u32 payload_size;  // bytes copied per point; 0 = none
};

// One slice of points supplied by the caller.
struct PhysicsSpatialGridInput {
    const void* positions;  // first position: three f32 x, y, z
    i32 stride;             // bytes from one position to the next
    const u64* ids;         // count identifiers
    i32 count;
    const void* payload;    // first payload; null gives the points zeroed payloads
    i32 payload_stride;
};

struct PhysicsSpatialGridItem {
    u64 id;
    f32 x;
    f32 y;
    f32 z;
    u32 slot;  // the item's own index, also the index of its payload
};

struct PhysicsSpatialGrid {
    vec3 origin;  // the box's minimum (moved by a recentre)
    vec3 extent;  // max - min
    vec3 inv_cell_size;
    i32 cells_x;
    i32 cells_y;
    i32 cells_z;
    i32 cell_count;
    i32 max_lanes;   // counter rows
    i32 max_bodies;  // capacity in points
    i32 used;        // points placed by the latest build
    PhysicsSpatialGridItem* items;  // max_bodies, grouped by cell after a build
    u8* payload;                    // max_bodies * payload_size; null when payload_size is 0
    u32 payload_size;
    i32* cell_starts;    // cell_count + 1: cell c holds items [starts[c], starts[c + 1])
    i32* lane_counters;  // max_lanes rows of cell_count
    const PhysicsSpatialGridInput* inputs;
    i32 input_count;       // inputs the latest set_inputs took
    i32 last_input_count;  // points taken from the last of them
    i32 overflow;          // set while the inputs hold more than max_bodies points
    i32 recentre_requested;
    vec3 centre;
};

typedef void (*PhysicsSpatialGridFn)(const PhysicsSpatialGridItem* item, void* user);

// The desc as init uses it (zero cell counts become 1).
PhysicsSpatialGridDesc physics_spatial_grid_desc_defaults(const PhysicsSpatialGridDesc* desc);

// Allocates every array at capacity (16-byte aligned, zero-filled) and fills the record.
// max_lanes: the most lanes any count or scatter will run on (1..64).
void physics_spatial_grid_init(PhysicsSpatialGrid* grid, const PhysicsSpatialGridDesc* desc, i32 max_bodies,
                               i32 max_lanes, Allocator* allocator);

// One axis: (v - origin) * inv truncated toward zero, negatives to 0, count and above to count - 1.
i32 physics_grid_axis_cell(f32 v, f32 origin, f32 inv_cell_size, i32 count);
// x-major: (x * cy + y) * cz + z.
i32 physics_grid_cell_index(const i32 cell[3], const i32 counts[3]);
i32 physics_spatial_grid_cell_of(const PhysicsSpatialGrid* grid, vec3 point);
// Points input `index` of the latest set_inputs contributes.
i32 physics_spatial_grid_batch_count(const PhysicsSpatialGrid* grid, i32 index);
vec3 physics_grid_batch_position(const PhysicsSpatialGridInput* input, i32 index);

// Applies a pending recentre and takes points in input order up to max_bodies; the first frame of
// an overfull stretch logs PHYSICS_SPATIAL_GRID_MSG_OVERFLOW once. One lane.
void physics_spatial_grid_set_inputs(PhysicsSpatialGrid* grid, const PhysicsSpatialGridInput* inputs, i32 count);
// Zeroes lane `lane`'s counter row and counts its share of every taken input per cell.
void physics_spatial_grid_count(PhysicsSpatialGrid* grid, i32 lane, i32 lanes);
// Turns rows 0 .. lanes-1 into first slots and fills the cell starts. One lane.
void physics_spatial_grid_prefix(PhysicsSpatialGrid* grid, i32 lanes);
// Writes lane `lane`'s share (the slices count used) into its slots, with their payloads.
void physics_spatial_grid_scatter(PhysicsSpatialGrid* grid, i32 lane, i32 lanes);
// The whole build on the calling thread.
void physics_spatial_grid_build(PhysicsSpatialGrid* grid, const PhysicsSpatialGridInput* inputs, i32 count);

// Every item inside the box, bounds included, cell by cell (x, then y, then z) in slot order.
void physics_spatial_grid_query_box(const PhysicsSpatialGrid* grid, const aabb* box, PhysicsSpatialGridFn fn,
                                     void* user);
// Every item with |position - centre|^2 <= radius^2, in the box query's order.
void physics_spatial_grid_query_sphere(const PhysicsSpatialGrid* grid, vec3 centre, f32 radius,
                                       PhysicsSpatialGridFn fn, void* user);
// Centres the box on the point (same extent) at the next set_inputs.
void physics_spatial_grid_recenter(PhysicsSpatialGrid* grid, vec3 centre);
