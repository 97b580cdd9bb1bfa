// Archetype tables and the per-entity component operations built on them.
//
//   u64 pos = ecs_component_register(w, sizeof(Pos), 16, "Pos");
//   ecs_set(w, e, pos, &p);                 // moves e to the table of its new type
//   Pos* q = (Pos*)ecs_get(w, e, pos);      // null when e lacks it
//   ecs_remove(w, e, pos);
//
// Entities with the same component set share a table: an entity-id array and one packed
// column per stored component. Moves between tables go through edges cached on each table,
// so the type arithmetic runs only on the first transition between two types. Tables are
// created, grown and changed on the main lane only; while the world is deferred lanes only
// touch elements of existing rows and the structural operations become commands.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"

// ---------------------------------------------------------------------------
// Tables

// The root table, the 64-bucket table map. Part of world creation.
void ecs_world_create_tables(EcsWorld* world);
// Page p of the table store (64 tables each), allocated when missing.
EcsTable* ecs_table_page(EcsWorld* world, i32 page);
// A zeroed table record with the next id.
EcsTable* ecs_table_alloc(EcsWorld* world);
void ecs_table_init(EcsWorld* world, EcsTable* table, const EcsType* type);
// The table of exactly that type (the root table for null or empty), created when missing.
EcsTable* ecs_table_find_or_create(EcsWorld* world, const EcsType* type);
EcsTable* ecs_table_get(const EcsWorld* world, i32 i);

void ecs_table_map_init(EcsTableMap* map, Allocator* allocator);
EcsTable* ecs_table_map_find(const EcsTableMap* map, const EcsType* type);
void ecs_table_map_insert(EcsTableMap* map, const EcsType* type, EcsTable* table);

// The table one id more (or less), through the cached edge; *move gets its move map.
EcsTable* ecs_table_add_edge(EcsWorld* world, EcsTable* table, u64 id, EcsTableMove** move);
EcsTable* ecs_table_remove_edge(EcsWorld* world, EcsTable* table, u64 id, EcsTableMove** move);
EcsTable* ecs_table_with(EcsWorld* world, EcsTable* table, u64 id);
EcsTable* ecs_table_without(EcsWorld* world, EcsTable* table, u64 id);
EcsTableEdge* ecs_table_edge_slot(EcsWorld* world, EcsTableEdges* edges, u64 id);
EcsTableEdge* ecs_table_edge_find(const EcsTableEdges* edges, u64 id);
EcsTableMove* ecs_table_move_map(EcsWorld* world, const EcsTable* from, const EcsTable* to);

// Appends a zero-filled row for entity and points its slot at it; returns the row.
u32 ecs_table_append(EcsWorld* world, EcsTable* table, EcsEntity entity);
// Moves the last row into row; with run_dtors, destructors run first (when the table had them).
void ecs_table_remove_row(EcsWorld* world, EcsTable* table, u32 row, i32 run_dtors);
// Moves entity's row from one table to another; elements the target lacks are destroyed.
void ecs_table_move_entity(EcsWorld* world, EcsEntity entity, EcsTable* to, EcsTable* from, u32 row,
                           const EcsTableMove* move);
// Reserves n rows behind rows and reserved; returns the first.
u32 ecs_table_reserve_rows(EcsWorld* world, EcsTable* table, u32 n);
void ecs_table_ensure_capacity(EcsWorld* world, EcsTable* table, u32 n);
void ecs_table_grow(EcsWorld* world, EcsTable* table, i32 new_capacity);
void* ecs_table_resize_array(EcsWorld* world, Arena** arena, void* array, u32 element_size, i32 kept,
                             i32 new_capacity, i32 large);
u64 ecs_table_row_size(const EcsTable* table);
i32 ecs_table_has(const EcsTable* table, u64 id);
i32 ecs_table_column_index(const EcsTable* table, u64 id);
void* ecs_table_column_data(const EcsTable* table, u64 id, i32* out_column);
void* ecs_table_element(const EcsTable* table, u32 row, i32 column);
// Stamps the column with the lane's running tick, else the world tick. -1 does nothing.
void ecs_table_mark_column_changed(EcsWorld* world, EcsTable* table, i32 column);
i32 ecs_large_table_index(const EcsWorld* world, const EcsTable* table);
// Gives back the storage of large tables without rows (end of each command application).
void ecs_large_tables_release_empty(EcsWorld* world);
void ecs_large_tables_destroy(EcsWorld* world);

i32 ecs_type_compare(const EcsType* a, const EcsType* b);
// Where id keeps the type sorted, or -1 when present.
i32 ecs_type_insert_position(const EcsType* type, u64 id);
u64 ecs_type_hash(const EcsType* type);

// ---------------------------------------------------------------------------
// Entity component operations

// The entity's element, or, while deferred, the lane's pending set of it; null otherwise.
void* ecs_get(EcsWorld* world, EcsEntity entity, u64 component);
// Adds when missing; the element, or null (tags, pending adds, stale ids).
void* ecs_add(EcsWorld* world, EcsEntity entity, u64 component);
void ecs_add_id(EcsWorld* world, EcsEntity entity, u64 component);
// Adds when missing and copies the registered size from data; marks the column changed.
void ecs_set(EcsWorld* world, EcsEntity entity, u64 component, const void* data);
i32 ecs_has(EcsWorld* world, EcsEntity entity, u64 component);
void ecs_remove(EcsWorld* world, EcsEntity entity, u64 component);
// Not deferred: writes the version at once, also inside systems.
void ecs_mark_changed(EcsWorld* world, EcsEntity entity, u64 component);
