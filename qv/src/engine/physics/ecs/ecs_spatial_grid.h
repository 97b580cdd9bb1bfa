// The spatial grid over ECS entities: the positions of an ECS query's WorldTransform (and,
// optionally, a payload read from one of its components) sorted into a PhysicsSpatialGrid every
// frame by four ECS systems: collect (one task), count (every lane), prefix (one task) and scatter
// (every lane). All four write the EcsSpatialGrid resource, so the scheduler runs them in order.
//
//   static EcsSpatialGrid grid;                            // caller-owned, lives with the world
//   ecs_spatial_grid_init(w, &grid, &desc, 10000, &query, 0, &allocator);   // main lane, once
//   // every frame, lane 0, before the flush:
//   ecs_spatial_grid_schedule(w);
//   // after the flush, any lane:
//   physics_spatial_grid_query_sphere(&ecs_spatial_grid_get(w)->grid, centre, 5.0f, fn, user);
#pragma once

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/physics/physics_spatial_grid.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define ECS_SPATIAL_GRID_MSG_TABLE_OVERFLOW \
    "spatial grid: query matched more than % tables; the rest are left out of the grid"

// Inputs per frame: one per matched table with rows.
#define ECS_SPATIAL_GRID_MAX_INPUTS 64

// The record the EcsSpatialGrid resource points at.
struct EcsSpatialGrid {
    PhysicsSpatialGrid grid;
    EcsQuery* query;
    u32 position_term;  // the query's WorldTransform term
    i32 payload_term;   // -1 for none
    u64 payload_component;
    u32 payload_stride;  // the payload component's size
    u32 payload_offset;  // of the payload inside that component
    u32 prefix_lanes;    // lanes the count step ran on (1 after init)
    u32 table_overflow;  // set while the query matches more tables than inputs
    PhysicsSpatialGridInput inputs[ECS_SPATIAL_GRID_MAX_INPUTS];
};

// Main lane: the grid at capacity with 64 counter rows, the query and its position term, and the
// EcsSpatialGrid resource pointed at the record.
void ecs_spatial_grid_init(EcsWorld* world, EcsSpatialGrid* grid, const PhysicsSpatialGridDesc* desc, i32 max_bodies,
                           EcsQuery* query, u32 position_term, Allocator* allocator);
void ecs_spatial_grid_set_payload(EcsSpatialGrid* grid, i32 payload_term, u64 payload_component, u32 payload_stride,
                                  u32 payload_offset);
void ecs_spatial_grid_set_centre(EcsSpatialGrid* grid, vec3 centre);
EcsSpatialGrid* ecs_spatial_grid_get(EcsWorld* world);
// Main lane: queues collect, count, prefix and scatter; nothing on other lanes.
void ecs_spatial_grid_schedule(EcsWorld* world);
