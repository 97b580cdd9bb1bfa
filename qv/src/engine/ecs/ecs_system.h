// Systems, their tasks, the schedule and the flush.
//
//   static const EcsTerm terms[] = {EcsIn(Velocity), EcsInOut(Position)};
//   static void move_system(EcsIter* it) {
//       void* col[2]; ecs_iter_bind_columns(it, terms, 2, col);
//       ... loop over it->count rows ...
//       int written[2] = {0, 1}; ecs_iter_mark_written(it, terms, 2, written);
//   }
//   // every frame, lane 0 only:
//   static u64 cache;   // world_id << 32 | system index
//   if ((u32)(cache >> 32) != w->world_id) cache = (u64)w->world_id << 32 |
//       ecs_system_get_or_create(w, move_system, terms, 2, ECS_LANES_SLICED, 0, "move")->index;
//   ecs_system_run(w, (u32)cache);
//   // every lane:
//   ecs_scope_begin(w); ...; ecs_flush_frame(w, dt); ecs_scope_end(w);
//
// A system is identified by its body. Queued systems run in one flush over all lanes of the scope;
// from a one-lane scope (the engine frame's) the flush is a lane job as wide as its largest system
// needs (rows over the system's min_rows_per_lane), so a small flush runs on one lane and wakes
// none. Two systems whose declared accesses conflict run in queue order. The schedule (dependency graph
// of tasks) is cached under a key of the run list, the system and table counts and the steps.
#pragma once

#include "qv/src/engine/ecs/ecs_query.h"

// EcsSystem.lane_mode: ECS_LANES_*
#define ECS_LANES_SLICED 0u   // one task per lane; each takes its slice of every table
#define ECS_LANES_SINGLE 1u   // one task; one call per table with all its rows
#define ECS_LANES_CLAIMED 2u  // one task per lane; blocks of rows claimed from a shared cursor

#define ECS_SYSTEM_CHUNK 32u
// Rows per lane of the flush's job for a system that names no minimum of its own (bench_ecs_systems,
// a move over a million rows, 1 lane against 16): below it a lane's share costs less than waking it.
#define ECS_SYSTEM_MIN_ROWS_PER_LANE 65536u
#define ECS_MAX_SYSTEM_RESOURCES 8u
#define ECS_MAX_SYSTEM_DEPS 2048u

// Messages of systems and the flush (tests assert them).
#define ECS_SYSTEM_MSG_ITERATES_NOTHING                                                                        \
    "ecs: system '%' declares component terms but ITERATES nothing (only EcsNot/EcsExtern*), so its body runs " \
    "once per matched table instead of once. An extern term is skipped when matching, so a resource-only "    \
    "system that adds one for ordering matches EVERY table -- order it with EcsRes*(the resource it writes) "  \
    "instead."
#define ECS_SYSTEM_MSG_MISSING_RESOURCE                                                                   \
    "ecs: system '%' declares resource '%', which is not registered; register resources before the " \
    "systems that name them, or the system never runs"
#define ECS_SYSTEM_MSG_RUN_LIST_FULL "ecs_system_run: more than % systems queued in one flush generation"
#define ECS_SYSTEM_MSG_OWNED_ALLOC                                                                              \
    "system '%' allocated from an allocator owned by resource % without declaring that resource. The "         \
    "declaration is what keeps it from running at the same time as the resource's other users"
#define ECS_SYSTEM_MSG_WORLD_ALLOC                                                                              \
    "system '%' allocated from the world arena. That arena is main-lane structure and nothing orders two "     \
    "systems that allocate from it. Give the data an allocator your bridge owns (ecs_owned_allocator on your " \
    "resource, freed in the component dtor) -- see ParentChangeCollector.children_alloc"
#define ECS_FLUSH_MSG_NULL_ARGUMENT "ecs_flush: null % (nothing flushed)"
#define ECS_FLUSH_MSG_IN_LANE_SCOPE "ecs_flush inside lane_scope_run: flush from the default scope"
#define ECS_FLUSH_MSG_TOO_MANY_TASKS "ecs schedule: % systems x % steps = % tasks exceeds u16 handles"
#define ECS_FLUSH_MSG_TOO_MANY_DEPS "ecs system dep_count % exceeds ECS_MAX_SYSTEM_DEPS %"
#define ECS_FLUSH_MSG_SCHEDULE_TOO_LARGE \
    "ecs schedule: % systems x % steps need % of schedule memory; the schedule cache reserves %"

typedef void (*EcsSystemFn)(EcsIter* it);

struct EcsSystemResourceTerm {
    u32 id;  // 1-based resource id; 0 when the name was not registered at creation
    u8 access;  // ECS_ACCESS_*
};

struct EcsSystem {
    u64 entity;
    EcsQuery* query;
    EcsSystemFn fn;
    const char* name;
    u32 resource_only;
    u32 lane_mode;  // ECS_LANES_*
    u32 serial;     // 1: dependants wait for all of its tasks
    EcsSystemResourceTerm resource_terms[ECS_MAX_SYSTEM_RESOURCES];
    u32 resource_count;
    u32 run_generation;  // flush generation in which it was last queued; 0 = never
    u32 run_position;
    u32 index;
    u32 min_rows_per_lane;  // rows a lane of the flush's job takes at least; 0: ECS_SYSTEM_MIN_ROWS_PER_LANE
    u32 claim_rows;         // claimed mode: rows per claim; 0: the lane claim's default block
    // The rows a resource-only system splits over its tasks (null: it counts as one row).
    const EcsQuery* work_query;
};

struct EcsSystemDesc {
    const EcsQueryTerm* terms;
    i32 term_count;
    EcsSystemFn fn;
    const char* name;
    i32 lane_mode;  // ECS_LANES_*
    i32 serial;
    u32 min_rows_per_lane;  // EcsSystem.min_rows_per_lane
};

// One task of one run of a system, made by the flush.
struct EcsSystemTask {
    EcsSystem* system;
    f32 dt;
    i32* done_counter;  // shared by the run's tasks
    u64* claim_slot;    // 64-byte aligned, 64 zeroed bytes shared by the run (claimed mode)
    u64 tick;
    u8 task_index;
    i32* table_done;  // sliced mode: per matched table, tasks done with their slice
    u64 order;        // command order key of the task (ecs_command.h)
};

struct EcsFlushDesc {
    f32 dt;     // frame time in seconds, handed to every system task
    i32 steps;  // times the run list runs in this flush; below 1 runs nothing
};

// ---------------------------------------------------------------------------
// Systems (main lane)

EcsSystem* ecs_system_get_or_create(EcsWorld* world, EcsSystemFn fn, const EcsTerm* terms, u32 count, u32 lane_mode,
                                    u32 serial, const char* name);
EcsSystem* ecs_system_get_or_create_desc(EcsWorld* world, const EcsSystemDesc* desc);
EcsSystem* ecs_system_find(EcsWorld* world, EcsSystemFn fn);
EcsSystem* ecs_system_register(EcsWorld* world, const EcsSystemDesc* desc);
EcsSystem* ecs_system_get(const EcsWorld* world, u32 index);
// Lanes of the next flush's job from a one-lane scope: the widest lane_job_width(rows,
// min_rows_per_lane) of the queued sliced and claimed systems (all systems when none is queued).
// Main lane.
u32 ecs_flush_width(const EcsWorld* world);
// Queues the system for the next ecs_flush; a system already queued in this generation stays once.
void ecs_system_run(EcsWorld* world, u32 index);
// The run list entry at a position.
u32 ecs_run_list_at(const EcsWorld* world, u32 position);

// Task bodies of the flush.
void ecs_system_task(void* task);
void ecs_system_execute(EcsSystemTask* task);
void ecs_system_run_claimed(EcsSystem* system, EcsSystemTask* task, EcsIter* it, u32 lane_count);

// ---------------------------------------------------------------------------
// Schedule and flush (every lane together unless stated)

void ecs_flush(EcsWorld* world, const EcsFlushDesc* desc);
void ecs_flush_frame(EcsWorld* world, f32 dt);
// Lane 0 inside ecs_flush.
void ecs_schedule_build(EcsWorld* world, i32 steps);
void ecs_schedule_build_single_step(EcsWorld* world);
EcsScheduleCacheEntry* ecs_schedule_cache_slot(EcsWorld* world);
EcsScheduleCacheEntry* ecs_schedule_cache_find(EcsWorld* world, u64 key);
// The world flushed last (console commands), null before the first flush.
EcsWorld* ecs_last_flushed_world();
// Clears the last flushed world when it is this one (its destruction).
void ecs_forget_flushed_world(EcsWorld* world);

// Ownership checks of the world allocator and owned allocators (active with QV_LANE_CHECKS).
void ecs_check_world_alloc(EcsWorld* world);
void ecs_check_owned_alloc(EcsWorld* world, u32 resource);
// The system running on the calling lane, null outside system tasks.
EcsSystem* ecs_running_system(const EcsWorld* world);
