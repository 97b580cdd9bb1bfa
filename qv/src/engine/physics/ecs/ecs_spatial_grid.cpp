/*
 * Feeds the WorldTransform rows of one query into a PhysicsSpatialGrid through four queued
 * systems. The collect pass only records column pointers, strides and counts per table; the count,
 * prefix and scatter passes then work from those inputs. They share one EcsSpatialGrid record,
 * found through a world resource, so init has to run before the systems do. The recorded pointers
 * refer to table storage, so the rows must stay put until scatter has finished.
 */
#include "qv/src/engine/physics/ecs/ecs_spatial_grid.h"

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"

#define ECS_SPATIAL_GRID_RESOURCE "EcsSpatialGrid"

// World id and resource id share one 64-bit word, so a single atomic load gives a matching pair.
// An id of 0 is not stored, so the lookup by name repeats until init has declared the resource.
static u32 grid_resource(EcsWorld* w) {
    static u64 cache;  // world id << 32 | resource id
    const u64 seen = atomic_load_acquire(&cache);
    if ((u32)(seen >> 32) == w->world_id && (u32)seen) return (u32)seen;
    const u32 id = ecs_resource_find(w, ECS_SPATIAL_GRID_RESOURCE);
    if (id) atomic_store_release(&cache, ((u64)w->world_id << 32) | id);
    return id;
}

void ecs_spatial_grid_init(EcsWorld* world, EcsSpatialGrid* grid, const PhysicsSpatialGridDesc* desc, i32 max_bodies,
                           EcsQuery* query, u32 position_term, Allocator* allocator) {
    *grid = EcsSpatialGrid{};
    physics_spatial_grid_init(&grid->grid, desc, max_bodies, 64, allocator);
    grid->query = query;
    grid->position_term = position_term;
    // Zero is a valid term index, so -1 marks the absence of a payload.
    grid->payload_term = -1;
    grid->prefix_lanes = 1;
    const u32 id = ecs_resource_declare(world, ECS_SPATIAL_GRID_RESOURCE);
    ecs_resource_set(world, id, grid);
}

void ecs_spatial_grid_set_payload(EcsSpatialGrid* grid, i32 payload_term, u64 payload_component, u32 payload_stride,
                                  u32 payload_offset) {
    grid->payload_term = payload_term;
    grid->payload_component = payload_component;
    grid->payload_stride = payload_stride;
    grid->payload_offset = payload_offset;
}

void ecs_spatial_grid_set_centre(EcsSpatialGrid* grid, vec3 centre) { physics_spatial_grid_recenter(&grid->grid, centre); }

EcsSpatialGrid* ecs_spatial_grid_get(EcsWorld* world) {
    return (EcsSpatialGrid*)ecs_resource_get(world, grid_resource(world));
}

// grid_of reads resources[0], so the grid has to stay the first resource term.
static const EcsTerm kGridTerm[] = {EcsResInOut(EcsSpatialGrid)};

static EcsSpatialGrid* grid_of(EcsIter* it) { return (EcsSpatialGrid*)it->resources[0]; }

static void ecs_spatial_grid_collect_sys(EcsIter* it) {
    EcsSpatialGrid* g = grid_of(it);
    i32 filled = 0;
    b32 left_out = 0;
    EcsIter qi;
    ecs_iter_init(&qi, g->query);
    while (ecs_iter_next_table(&qi)) {
        if (qi.count == 0) continue;
        // Empty tables were skipped above and use up no input. The walk goes on after the limit
        // instead of breaking off, so the iterator still runs to its end.
        if (filled == ECS_SPATIAL_GRID_MAX_INPUTS) {
            left_out = 1;
            continue;
        }
        PhysicsSpatialGridInput& in = g->inputs[filled++];
        in.positions = ecs_iter_column(&qi, g->position_term);  // position leads each WorldTransform
        in.stride = (i32)sizeof(WorldTransform);
        in.ids = qi.entities;
        in.count = (i32)qi.count;
        // The offset is added once to the column base and the stride is the whole component's
        // size: with stride 32 and offset 12, row 2 has its payload at byte 76.
        in.payload = g->payload_term < 0
                         ? nullptr
                         : (const u8*)ecs_iter_column(&qi, (u32)g->payload_term) + g->payload_offset;
        in.payload_stride = (i32)g->payload_stride;
    }
    // The flag holds the previous frame's result, so the error is logged when the overflow begins
    // and not again until the query has fitted once.
    if (left_out && !g->table_overflow)
        QV_ERROR("ecs_physics", ECS_SPATIAL_GRID_MSG_TABLE_OVERFLOW, ECS_SPATIAL_GRID_MAX_INPUTS);
    g->table_overflow = left_out ? 1u : 0u;
    physics_spatial_grid_set_inputs(&g->grid, g->inputs, filled);
}

static void ecs_spatial_grid_count_sys(EcsIter* it) {
    EcsSpatialGrid* g = grid_of(it);
    // The prefix pass runs as a single task and cannot tell from its own iterator how wide the
    // count was. One task alone writes the number, which avoids competing writes.
    if (it->task_index == 0) g->prefix_lanes = it->lane_count;
    physics_spatial_grid_count(&g->grid, it->task_index, it->lane_count);
}

static void ecs_spatial_grid_prefix_sys(EcsIter* it) {
    EcsSpatialGrid* g = grid_of(it);
    physics_spatial_grid_prefix(&g->grid, (i32)g->prefix_lanes);
}

static void ecs_spatial_grid_scatter_sys(EcsIter* it) {
    EcsSpatialGrid* g = grid_of(it);
    physics_spatial_grid_scatter(&g->grid, it->task_index, it->lane_count);
}

void ecs_spatial_grid_schedule(EcsWorld* world) {
    if (!is_main_thread()) return;
    static u64 collect, count, prefix, scatter;  // world id << 32 | system index
    ecs_physics_queue_system(world, &collect, ecs_spatial_grid_collect_sys, kGridTerm, 1, ECS_LANES_SINGLE,
                             "ecs_spatial_grid_collect_sys");
    // The sliced passes split the grid's bodies: their query is the work the flush sizes its job by.
    const EcsSpatialGrid* grid = ecs_spatial_grid_get(world);
    // Before init there is no grid, and the work query stays null.
    const EcsQuery* bodies = grid ? grid->query : nullptr;
    ecs_physics_queue_system(world, &count, ecs_spatial_grid_count_sys, kGridTerm, 1, ECS_LANES_SLICED,
                             "ecs_spatial_grid_count_sys")->work_query = bodies;
    ecs_physics_queue_system(world, &prefix, ecs_spatial_grid_prefix_sys, kGridTerm, 1, ECS_LANES_SINGLE,
                             "ecs_spatial_grid_prefix_sys");
    ecs_physics_queue_system(world, &scatter, ecs_spatial_grid_scatter_sys, kGridTerm, 1, ECS_LANES_SLICED,
                             "ecs_spatial_grid_scatter_sys")->work_query = bodies;
}
