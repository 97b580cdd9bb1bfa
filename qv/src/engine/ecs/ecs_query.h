// Queries: terms over components and resources, matched tables, iteration and change detection.
//
//   static const EcsTerm terms[] = {EcsIn(Velocity), EcsInOut(Position), EcsNot(Frozen)};
//   EcsQuery q; ecs_query_init(&q, w, terms, 3);
//   ecs_query_register(&q);                              // cached: matches kept as tables appear
//   EcsIter it; ecs_iter_init(&it, &q);
//   while (ecs_iter_next_table(&it)) {
//       void* col[3]; ecs_iter_bind_columns(&it, terms, 3, col);
//       Velocity* v = (Velocity*)col[0]; Position* p = (Position*)col[1];
//       for (u32 i = 0; i < it.count; ++i) p[i].x += v[i].x;
//       int written[3] = {0, 1, 0}; ecs_iter_mark_written(&it, terms, 3, written);
//   }
//
// A cached query keeps one match per table that satisfies it (tested once, when the table is
// created) with a snapshot of the table's change versions; an uncached one searches the tables
// of its rarest and-component on every iteration. Creation and registration are main-lane
// operations; iteration only reads, so all lanes may iterate one query at once.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"

// EcsTerm.access and EcsQueryTerm.access: ECS_ACCESS_*
#define ECS_ACCESS_DEFAULT 0u
#define ECS_ACCESS_IN 1u
#define ECS_ACCESS_OUT 2u
#define ECS_ACCESS_INOUT 3u
#define ECS_ACCESS_NONE 4u
#define ECS_ACCESS_EXTERN_IN 5u
#define ECS_ACCESS_EXTERN_OUT 6u
#define ECS_ACCESS_EXTERN_INOUT 7u

// EcsTerm.op and EcsQueryTerm.op: ECS_OP_*
#define ECS_OP_AND 0u
#define ECS_OP_NOT 1u
#define ECS_OP_OPTIONAL 2u
#define ECS_OP_OR 3u

// EcsTerm.kind: ECS_TERM_*; 2 is accepted and treated as a resource term.
#define ECS_TERM_COMPONENT 0u
#define ECS_TERM_RESOURCE 1u

#define ECS_QUERY_MAX_TERMS 16u
#define ECS_ITER_MAX_RESOURCES 8u
#define ECS_FOREACH_MAX_TERMS 8u
#define ECS_SLOT_NONE 255u

#define ECS_QUERY_MSG_SINGLETON "ecs_query_get_singleton_entity: expected 1 entity, got %"
#define ECS_QUERY_MSG_FOREACH_BREAK \
    "ecs_foreach: `break` out of body is unsupported \xe2\x80\x94 use `return` or `goto` past the foreach"
#define ECS_QUERY_MSG_FOREACH_ARRAY_BREAK \
    "ecs_foreach_array: `break` out of body is unsupported \xe2\x80\x94 use `return` or `goto` past the foreach"

// A declared term: constant data; the name is kept by pointer.
struct EcsTerm {
    u32 size;  // component bytes; 0 for resource terms
    u32 align;
    const char* name;
    u16 access;  // ECS_ACCESS_*
    u16 op;      // ECS_OP_*
    u32 kind;    // ECS_TERM_*
};

#define ECS_TERM_OF(T, access, op) EcsTerm{(u32)sizeof(T), (u32)alignof(T), #T, (u16)(access), (u16)(op), ECS_TERM_COMPONENT}
#define ECS_RES_TERM_OF(T, access) EcsTerm{0u, 0u, #T, (u16)(access), (u16)ECS_OP_AND, ECS_TERM_RESOURCE}
#define EcsIn(T) ECS_TERM_OF(T, ECS_ACCESS_IN, ECS_OP_AND)
#define EcsOut(T) ECS_TERM_OF(T, ECS_ACCESS_OUT, ECS_OP_AND)
#define EcsInOut(T) ECS_TERM_OF(T, ECS_ACCESS_INOUT, ECS_OP_AND)
#define EcsNot(T) ECS_TERM_OF(T, ECS_ACCESS_NONE, ECS_OP_NOT)
#define EcsOptional(T) ECS_TERM_OF(T, ECS_ACCESS_DEFAULT, ECS_OP_OPTIONAL)
#define EcsOr(T) ECS_TERM_OF(T, ECS_ACCESS_DEFAULT, ECS_OP_OR)
#define EcsExternIn(T) ECS_TERM_OF(T, ECS_ACCESS_EXTERN_IN, ECS_OP_AND)
#define EcsExternOut(T) ECS_TERM_OF(T, ECS_ACCESS_EXTERN_OUT, ECS_OP_AND)
#define EcsExternInOut(T) ECS_TERM_OF(T, ECS_ACCESS_EXTERN_INOUT, ECS_OP_AND)
#define EcsResIn(T) ECS_RES_TERM_OF(T, ECS_ACCESS_IN)
#define EcsResOut(T) ECS_RES_TERM_OF(T, ECS_ACCESS_OUT)
#define EcsResInOut(T) ECS_RES_TERM_OF(T, ECS_ACCESS_INOUT)

// A resolved term.
struct EcsQueryTerm {
    u64 id;  // component id; for resource terms the resource id, 0 when not registered
    u8 op;   // ECS_OP_*
    u16 access;  // ECS_ACCESS_*
    u8 slot;  // column slot, ECS_SLOT_NONE for none
    u8 or_count;  // on the first term of an or-group: the group's length; 0 elsewhere
    u8 is_resource;
};

struct EcsQueryMatch {
    EcsTable* table;
    i16 columns[ECS_QUERY_MAX_TERMS];  // per slot: the table's column, -1 without data or absent
    u32 matched;  // bit per slot whose term is present
    u64* seen;    // snapshot of the table's versions (column count + 1)
    EcsQueryMatch* next;
};

struct EcsQueryMatchList {
    EcsQueryMatch* first;
    EcsQueryMatch* last;
    u32 count;
};

struct EcsQuery {
    EcsWorld* world;
    EcsQueryTerm terms[ECS_QUERY_MAX_TERMS];
    u32 term_count;
    u32 column_count;
    u64 required;  // bit (id & 63) of every and-term with a slot
    u32 read_mask;
    u32 write_mask;
    EcsQueryMatchList matches;
    u32 cached;
};

struct EcsIter {
    EcsWorld* world;
    EcsQuery* query;
    EcsTable* table;
    u32 first_row;
    u32 count;
    u32 row_base;  // position of the table's row 0 among all rows of the matched tables
    EcsEntity* entities;  // from first_row
    i16 columns[ECS_QUERY_MAX_TERMS];
    u32 matched;
    f32 dt;
    EcsTableNode* cursor;  // uncached queries
    EcsQueryMatch* match;  // cached queries
    void* resources[ECS_ITER_MAX_RESOURCES];
    u32 resource_count;
    u8 task_index;
    u8 lane_count;
    u32 foreach_done;
};

// The query of one ecs_foreach call site: a zero-initialised static.
struct EcsForeachQuery {
    EcsQuery query;
    u32 world_id;  // atomic
    u32 lock;
    u64 component_ids[ECS_FOREACH_MAX_TERMS];
    u32 resource_ids[ECS_FOREACH_MAX_TERMS];
    i16 slots[ECS_FOREACH_MAX_TERMS];  // -1 for resource terms
    u32 resource_only;
};

struct EcsForeachArray {
    u32 count;
    u32 start;
    u32 total;
    u32 done;
};

// ---------------------------------------------------------------------------
// Access helpers

// 1 when the access reads (default, in, inout) or writes (default, out, inout) a column.
inline b32 ecs_access_reads(u32 access) {
    return access == ECS_ACCESS_DEFAULT || access == ECS_ACCESS_IN || access == ECS_ACCESS_INOUT;
}
inline b32 ecs_access_writes(u32 access) {
    return access == ECS_ACCESS_DEFAULT || access == ECS_ACCESS_OUT || access == ECS_ACCESS_INOUT;
}
inline b32 ecs_access_is_extern(u32 access) { return access >= ECS_ACCESS_EXTERN_IN && access <= ECS_ACCESS_EXTERN_INOUT; }
// What a system term puts it in: the component's reader list, its writer list (externs included).
inline b32 ecs_access_lists_reader(u32 access) {
    return ecs_access_reads(access) || access == ECS_ACCESS_EXTERN_IN || access == ECS_ACCESS_EXTERN_INOUT;
}
inline b32 ecs_access_lists_writer(u32 access) {
    return ecs_access_writes(access) || access == ECS_ACCESS_EXTERN_OUT || access == ECS_ACCESS_EXTERN_INOUT;
}
// "default", "in", ... as the world dump prints them.
const char* ecs_access_name(u32 access);

// ---------------------------------------------------------------------------
// Terms and queries

void ecs_query_resolve_terms(EcsWorld* world, const EcsTerm* terms, u32 count, EcsQueryTerm* out);
void ecs_query_init(EcsQuery* query, EcsWorld* world, const EcsTerm* terms, u32 count);
void ecs_query_init_resolved(EcsQuery* query, EcsWorld* world, const EcsQueryTerm* terms, u32 count);
// Main lane: the query becomes cached and matches every existing table.
void ecs_query_register(EcsQuery* query);
void ecs_query_match_table(EcsQuery* query, EcsTable* table);
i32 ecs_query_test_table(const EcsQuery* query, const EcsTable* table, i16* out_columns, u32* out_matched);
i32 ecs_query_rematch(EcsQuery* query);
EcsQueryMatch* ecs_query_unmatch_table(EcsQuery* query, const EcsTable* table);
u32 ecs_query_count(EcsQuery* query);
EcsEntity ecs_query_get_singleton_entity(EcsQuery* query);
void* ecs_query_get_singleton(EcsQuery* query, u64 component);
i32 ecs_query_changed(const EcsQuery* query);
void ecs_query_mark_seen(EcsQuery* query);
i32 ecs_query_pick_driver(const EcsQuery* query);
// 1 when both are cached and some table is matched by both.
i32 ecs_queries_share_table(const EcsQuery* a, const EcsQuery* b);
// Table creation: tests the table against every cached query of the world.
void ecs_queries_match_new_table(EcsWorld* world, EcsTable* table);
// 1 when the match's table changed (rows or a read column) since its snapshot.
i32 ecs_query_match_changed(const EcsQuery* query, const EcsQueryMatch* match);
// The snapshot := the table's versions.
void ecs_query_match_refresh(EcsQueryMatch* match);

// ---------------------------------------------------------------------------
// Iteration

EcsIter* ecs_iter_init(EcsIter* it, EcsQuery* query);
i32 ecs_iter_next_table(EcsIter* it);
i32 ecs_iter_next_table_uncached(EcsIter* it);
void* ecs_iter_column(const EcsIter* it, u32 slot);
void ecs_iter_bind_columns(const EcsIter* it, const EcsTerm* terms, u32 count, void** out);
void ecs_iter_mark_written(EcsIter* it, const EcsTerm* terms, u32 count, const int* written);
i32 ecs_iter_changed(const EcsIter* it);
void ecs_iter_mark_seen(EcsIter* it);
void ecs_iter_lane_slice(EcsIter* it, u32 n);
void ecs_iter_slice_for_lane(EcsIter* it);
// Queues {match, slots} on the calling lane; ecs_apply_written_marks (lane 0, ecs_scope_end) stamps.
void ecs_iter_defer_written(EcsWorld* world, EcsQueryMatch* match, u32 slots);
void ecs_apply_written_marks(EcsWorld* world);

// ecs_foreach: the condition of a loop whose body sets *body_done = 1 at its end; start with
// *body_done = 1 and clear it before each body. Every lane takes its slice of every table.
void ecs_foreach_query_prepare(EcsWorld* world, EcsForeachQuery* holder, const EcsTerm* terms, u32 count);
i32 ecs_foreach(EcsIter* it, EcsForeachQuery* holder, i32* body_done, const i32* whole);
void ecs_foreach_array_init(EcsForeachArray* state, u32 total);
i32 ecs_foreach_array(EcsForeachArray* state, i32* body_done, const i32* whole);
