// Per-entity component operations: immediate on the main lane, commands while deferred.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"

// The entity's element of component in its current table, or null.
static void* element_of(const EcsEntitySlot* s, u64 component) {
    // A null table is an entity without components, and a negative column has no element to point
    // at.
    if (!s || !s->table) return nullptr;
    i32 col = ecs_table_column_index(s->table, component);
    return col < 0 ? nullptr : ecs_table_element(s->table, s->row, col);
}

// The calling lane's latest indexed command for the pair, when it is an add or a set of it.
static const EcsCmd* pending_add_or_set(EcsWorld* w, EcsEntity e, u64 component) {
    // Only the calling lane's own commands are searched, so an add queued by another lane goes
    // unnoticed until it is applied.
    const EcsLaneState* lane = &w->lanes[ecs_lane_index(w)];
    u32 pos = ecs_cmd_index_find(lane, e, component);
    if (pos == ECS_CMD_NONE) return nullptr;
    const EcsCmd* c = ecs_cmd_at(lane, pos);
    if (c->entity != e || c->component != component) return nullptr;
    // A remove queued after an add is the latest command, so the pair then counts as not pending.
    return c->kind == ECS_CMD_ADD || c->kind == ECS_CMD_SET ? c : nullptr;
}

// Immediate add: moves the entity to the table with the component.
static void add_now(EcsWorld* w, EcsEntity e, EcsEntitySlot* s, u64 component) {
    EcsTable* from = s->table ? s->table : w->root_table;
    EcsTableMove* move = nullptr;
    EcsTable* to = ecs_table_add_edge(w, from, component, &move);
    if (to == from) return;
    // An entity of the root table has no row to carry over, so it is appended. Otherwise its row
    // moves, with the edge's column mapping.
    if (from != w->root_table && from->rows) ecs_table_move_entity(w, e, to, from, s->row, move);
    else ecs_table_append(w, to, e);
}

void* ecs_get(EcsWorld* w, EcsEntity e, u64 component) {
    void* p = element_of(ecs_entity_index_get(&w->index, e), component);
    // The stored element wins over a queued command: after a deferred set of a component the
    // entity already has, this still returns the old value. A queued add has no payload, so it
    // gives null.
    if (p || !w->deferred) return p;
    const EcsCmd* c = pending_add_or_set(w, e, component);
    return c && c->kind == ECS_CMD_SET ? c->payload : nullptr;
}

void* ecs_add(EcsWorld* w, EcsEntity e, u64 component) {
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    if (!s) return nullptr;
    if (!(s->table && ecs_table_has(s->table, component))) {
        if (w->deferred) {
            if (!(s->table && pending_add_or_set(w, e, component))) ecs_cmd_push(w, ECS_CMD_ADD, e, component, nullptr, 0);
        } else {
            add_now(w, e, s, component);
        }
    }
    // Reads the table and row through the slot again, since add_now changes them. While deferred,
    // a newly queued component still gives null here.
    return element_of(s, component);
}

void ecs_add_id(EcsWorld* w, EcsEntity e, u64 component) {
    if (w->deferred) {
        // Queued without looking the entity up, so an id taken while deferred, not live yet, is
        // accepted; ecs_add returns null for it and queues nothing.
        ecs_cmd_push(w, ECS_CMD_ADD, e, component, nullptr, 0);
        return;
    }
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    if (s) add_now(w, e, s, component);
}

void ecs_set(EcsWorld* w, EcsEntity e, u64 component, const void* data) {
    u32 size = ecs_component_size(w, component);
    if (w->deferred) {
        ecs_cmd_push(w, ECS_CMD_SET, e, component, data, size);
        return;
    }
    void* p = ecs_add(w, e, component);
    // Null for a stale id, and for a tag, which has been added by now but has no data to copy.
    if (!p) return;
    if (data) memcpy(p, data, size);
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    ecs_table_mark_column_changed(w, s->table, ecs_table_column_index(s->table, component));
}

i32 ecs_has(EcsWorld* w, EcsEntity e, u64 component) {
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    // A component in the table counts as present even when its removal is already queued.
    if (s && s->table && ecs_table_has(s->table, component)) return 1;
    if (!w->deferred) return 0;
    return pending_add_or_set(w, e, component) != nullptr;
}

void ecs_remove(EcsWorld* w, EcsEntity e, u64 component) {
    if (w->deferred) {
        ecs_cmd_push(w, ECS_CMD_REMOVE, e, component, nullptr, 0);
        return;
    }
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    if (!s || !s->table) return;
    EcsTableMove* move = nullptr;
    EcsTable* to = ecs_table_remove_edge(w, s->table, component, &move);
    if (to != s->table) ecs_table_move_entity(w, e, to, s->table, s->row, move);
}

// There is no deferred branch: the change is stamped at once, for the whole column and not just
// this entity's row.
void ecs_mark_changed(EcsWorld* w, EcsEntity e, u64 component) {
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    if (!s || !s->table) return;
    ecs_table_mark_column_changed(w, s->table, ecs_table_column_index(s->table, component));
}
