// Deferred commands, the ecs_scope bracket, and block set and spawn.
//
//   ecs_scope_begin(w);                       // every lane: structural changes defer
//   ecs_set(w, e, pos, &p);                   // any lane: a command in that lane's buffer
//   ecs_spawn_block(w, &block);               // queued; placed and filled at the end
//   ecs_scope_end(w);                         // every lane: spawn blocks, then commands
//
// Each lane records into its own buffer without locks and keeps an index of its pending
// commands so that ecs_get, ecs_has and ecs_add see the lane's own pending adds and sets.
//
// Order: every command carries the order key of its lane at the time it was pushed
// (ecs_cmd_order_set). Application takes the stretches of equal keys of all lanes in
// ascending key order, lanes in index order on equal keys, each stretch in push order; spawn
// blocks are placed in the same order. A scheduler that gives each task its place in the
// schedule as key therefore gets the same world whatever lane happened to run a task. Keys:
// the high 32 bits are the phase of the deferral (code of the bracket, then each system run
// of a flush in schedule order, then code after it, and so on), the low 32 bits the position
// within the phase plus 1: for a system body the position of its first row among the rows of
// the run (so commands apply in row order however the rows were split over tasks), for a body
// without rows its task index; 0 for code outside tasks. Lanes start every deferral at key 0.
//
// Not reproducible across runs when several lanes do it at once: the ids handed out by
// deferred ecs_new_entity and by ecs_spawn_block with first 0 (both take indices with an
// atomic add). Reserve ids on one lane (ecs_reserve_ids) and spawn with first set instead.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"

// Plan of one command application: groups of entities making the same transition.
struct EcsCmdGroup {
    EcsTable* table;
    const EcsCmd* cmds;
    const u64* components;
    u32 count;
    i32 entities;
    i32 used;
};

#define ECS_CMD_PLAN_GROUPS 64u
#define ECS_CMD_PLAN_THRESHOLD 256u

struct EcsCmdPlan {
    EcsCmdGroup* groups;
    u32 group_count;
    u32* run_groups;  // per run of adds and sets, in application order; null when skipped
};

// The deferred copy of a set block.
struct EcsSetBlockCopy {
    u64* entities;
    u32 entity_count;
    u64* components;
    void** datas;
    u32 column_count;
};
static_assert(sizeof(EcsSetBlockCopy) == 40, "the deferred set block is a 40-byte record");

struct EcsSetBlockColumn {
    u64 component;
    const void* data;  // entity_count elements; null adds a zero-filled element
};

struct EcsSetBlock {
    u64* entities;
    u32 entity_count;
    EcsSetBlockColumn* columns;
    u32 column_count;
};

// One command stretch of application order.
struct EcsCmdSpan {
    EcsLaneState* lane;
    u32 first;
    u32 count;
};

// ---------------------------------------------------------------------------
// Commands

// The calling lane's command-buffer allocator: valid until the lane's next reset.
Allocator* ecs_cmd_allocator(EcsWorld* world);
// Copies data (when data and size are given), appends the command on the calling lane, indexes it.
u32 ecs_cmd_push(EcsWorld* world, u32 kind, u64 entity, u64 component, const void* data, u32 size);
u32 ecs_cmd_append(EcsLaneState* lane, const EcsCmd* cmd);
EcsCmd* ecs_cmd_at(const EcsLaneState* lane, u32 position);
u32 ecs_cmd_index_insert(EcsWorld* world, EcsLaneState* lane, u64 entity, u64 component, u32 position);
// The position of the lane's latest indexed command for the pair, or ECS_CMD_NONE.
u32 ecs_cmd_index_find(const EcsLaneState* lane, u64 entity, u64 component);
void ecs_cmd_index_reserve(EcsLaneState* lane, u32 n);
inline u64 ecs_cmd_key(u64 entity, u64 component) { return (entity << 32) ^ component; }
u64 ecs_cmd_key_hash(u64 key);
// Not deferred: fn(world, data) at once. Deferred: fn with a copy of data at application.
void ecs_defer_call(EcsWorld* world, EcsDeferredFn fn, const void* data, u32 size);
// Sets the calling lane's order key for the commands and spawn blocks it pushes from now on;
// returns the previous key.
u64 ecs_cmd_order_set(EcsWorld* world, u64 order);
inline u64 ecs_cmd_order_make(u32 phase, u32 task_position_plus_1) {
    return ((u64)phase << 32) | task_position_plus_1;
}
// Empties the calling lane's command buffer, command list, spawn list and order (index: when
// advance_index is set, cleared too).
void ecs_lane_reset(EcsWorld* world, i32 advance_index);

// Main lane, at the end of the deferral with deferred already cleared: applies every lane's
// commands in order-key order, then releases empty large tables.
void ecs_apply_commands(EcsWorld* world);
// The command stretches of all lanes in application order, from allocator; sets *count.
EcsCmdSpan* ecs_cmd_spans(EcsWorld* world, Allocator* allocator, u32* count);
// Positions 0 .. n-1 ordered by ascending key, equal keys in position order (allocator memory).
u32* ecs_order_permutation(const u64* keys, u32 n, Allocator* allocator);
void ecs_cmd_plan_build(EcsCmdPlan* plan, EcsWorld* world, Allocator* temp);
u32 ecs_cmd_plan_find_group(EcsCmdPlan* plan, u32 hint, EcsTable* table, const EcsCmd* cmds, const u64* components,
                            u32 count, i32 create);
i32 ecs_cmd_plan_group_matches(const EcsCmdGroup* group, const EcsTable* table, const EcsCmd* cmds,
                               const u64* components, u32 count);
const EcsCmd* ecs_cmd_run_view(const EcsLaneState* lane, u32 first, u32 count, Allocator* temp);
void ecs_cmd_apply_run(EcsWorld* world, const EcsCmd* cmds, u32 count, i32 grow_hint);
EcsTable* ecs_entity_table_or_root(const EcsWorld* world, EcsEntity entity);

// ---------------------------------------------------------------------------
// The deferral bracket (every lane together)

void ecs_scope_begin(EcsWorld* world);
void ecs_scope_end(EcsWorld* world);

// ---------------------------------------------------------------------------
// Block set and spawn

// Sets the block's components on its live entities (deferred: copied into the lane's buffer).
void ecs_set_block(EcsWorld* world, const EcsSetBlock* block);
void ecs_set_block_apply(EcsWorld* world, const u64* entities, u32 count, const u64* components,
                         const void* const* datas, u32 column_count, EcsCmdPlan* plan);
// The first id of the block. Deferred: queued; column data must stay valid until applied.
u64 ecs_spawn_block(EcsWorld* world, const EcsSpawnBlock* block);
void ecs_spawn_block_apply(EcsWorld* world, EcsSpawnRecord* record, Allocator* allocator);
void ecs_spawn_block_fill(EcsWorld* world, const EcsSpawnRecord* record, u32 start, u32 end);
u32 ecs_spawn_reserve_dense(EcsWorld* world, u64 first_index, u32 n);
void ecs_spawn_place_ids(EcsEntityIndex* index, u32 dense, u64 first_index, EcsTable* table, u32 first_row,
                         u32 start, u32 end);
void ecs_table_fill_entities(EcsTable* table, u32 first_row, u64 first_index, u32 start, u32 end);
void ecs_table_fill_column(EcsTable* table, i32 column, u32 first_row, const void* source, u32 start, u32 end);
void ecs_table_commit_reserved(EcsTable* table);
u32 ecs_spawn_commit(EcsWorld* world);
// Every lane together, before the commands are applied; the number of blocks applied on lane 0.
u32 ecs_apply_spawn_blocks(EcsWorld* world);
