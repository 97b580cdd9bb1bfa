// Component registry: names to ids 8 to 255, per-component table lists.
#include <string.h>

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/os/os_sync.h"

// Maps each component name to one id and keeps, in slots indexed by that id, the component's size,
// alignment, destructor, allocator and the list of tables it occurs in. A nonzero id field marks a
// slot as taken, and lookups by id test it before they hand the slot out. Registration runs under
// the world mutex: it searches for the name's hash first and takes an id from the entity index
// only when none matches. Lookups take no lock. Each table list is both a chain in order of adding
// and an array indexed by table id.
static EcsComponentInfo* registered_info(const EcsWorld* w, u64 id) {
    if (id >= ECS_COMPONENT_SLOTS) return nullptr;
    EcsComponentInfo* info = &w->components[id];
    return info->id ? info : nullptr;
}

// Adds without searching for an existing entry and without locking; ecs_component_register does
// both around this call.
u64 ecs_component_add(EcsWorld* w, u32 size, u32 align, const char* name) {
    // The slots end at 255: a component past them would be written outside the registry.
    QV_ASSERT_MSG((u32)w->component_count < ECS_MAX_COMPONENTS, ECS_MSG_REGISTRY_FULL, name,
                  (u32)w->component_count + 1, ECS_MAX_COMPONENTS);
    EcsEntity id = ecs_new_component_entity(w);
    // When the low indices run out, ecs_new_component_entity falls back to an ordinary entity id,
    // so the id is checked before it indexes the slots.
    QV_ASSERT_MSG(id <= ECS_MAX_COMPONENT_INDEX, ECS_MSG_REGISTRY_FULL, name, (u32)w->component_count + 1,
                  ECS_MAX_COMPONENTS);
    EcsComponentInfo* info = &w->components[id];
    info->size = size;
    info->align = align;
    info->name_hash = reflect_type_hash(name);
    info->id = id;
    // Only the pointer is kept, so the string has to live as long as the world.
    info->name = name;
    w->component_count++;
    EcsComponentTables* list = &w->component_tables[id];
    list->id = id;
    list->info = info;
    return id;
}

// Search and insert share one lock, so lanes that register the same name together get one id. A
// repeated name returns the existing id and leaves size and alignment as first registered.
u64 ecs_component_register(EcsWorld* w, u32 size, u32 align, const char* name) {
    os_mutex_lock(w->mutex);
    u64 id = ecs_component_find_by_hash(w, reflect_type_hash(name));
    if (!id) id = ecs_component_add(w, size, align, name);
    os_mutex_unlock(w->mutex);
    return id;
}

u64 ecs_component_register_cached(EcsWorld* w, u64* cache, u32 size, u32 align, const char* name) {
    // Any lane: the cache word is read and published whole.
    u64 seen = atomic_load_acquire(cache);
    // The high half is the world id, the low half the component id: component 12 in world 3 is
    // 0x000000030000000C. World ids start at 1, so a zeroed cache misses, as does one filled by
    // another world.
    if ((u32)(seen >> 32) == w->world_id) return (u32)seen;
    u64 id = ecs_component_register(w, size, align, name);
    atomic_store_release(cache, ((u64)w->world_id << 32) | (u32)id);
    return id;
}

u64 ecs_component_find_by_hash(const EcsWorld* w, u32 name_hash) {
    for (u32 i = ECS_FIRST_COMPONENT_INDEX; i < ECS_COMPONENT_SLOTS; ++i) {
        const EcsComponentInfo* info = &w->components[i];
        if (info->id && info->name_hash == name_hash) return info->id;
    }
    return 0;
}

EcsComponentInfo* ecs_component_info(const EcsWorld* w, u64 id) { return registered_info(w, id); }

u32 ecs_component_size(const EcsWorld* w, u64 id) {
    EcsComponentInfo* info = registered_info(w, id);
    return info ? info->size : 0;
}

void ecs_component_set_dtor(EcsWorld* w, u64 id, EcsComponentDtor dtor) {
    EcsComponentInfo* info = registered_info(w, id);
    QV_ASSERT_MSG(info, ECS_MSG_NOT_REGISTERED, "ecs_component_set_dtor:", id);
    info->dtor = dtor;
}

void ecs_component_set_allocator(EcsWorld* w, u64 id, Allocator* allocator) {
    EcsComponentInfo* info = registered_info(w, id);
    QV_ASSERT_MSG(info, ECS_MSG_NOT_REGISTERED, "ecs_component_set_allocator:", id);
    info->allocator = allocator;
}

const TypeRecord* ecs_component_reflect(const EcsWorld* w, u64 id) {
    EcsComponentInfo* info = registered_info(w, id);
    if (!info || !info->name) return nullptr;
    return type_table_get(info->name);
}

const char* ecs_component_name(const EcsWorld* w, u64 id) {
    EcsComponentInfo* info = registered_info(w, id);
    return info && info->name ? info->name : "";
}

// Returns the full count even when out is null or too small: with 12 components and capacity 8 it
// writes 8 ids and returns 12.
u32 ecs_component_list(const EcsWorld* w, u64* out, u32 capacity) {
    u32 total = 0;
    for (u32 i = ECS_FIRST_COMPONENT_INDEX; i < ECS_COMPONENT_SLOTS; ++i) {
        if (!w->components[i].id) continue;
        if (out && total < capacity) out[total] = i;
        total++;
    }
    return total;
}

EcsComponentTables* ecs_component_tables(const EcsWorld* w, u64 id) {
    if (id >= ECS_COMPONENT_SLOTS || !w->component_tables[id].id) return nullptr;
    return &w->component_tables[id];
}

EcsTableNode* ecs_component_table_node(const EcsComponentTables* list, const EcsTable* table) {
    if (!list || !table || table->id >= (u64)list->by_table_capacity) return nullptr;
    return list->by_table[table->id];
}

u32 ecs_component_entity_count(const EcsWorld* w, u64 id) {
    const EcsComponentTables* list = ecs_component_tables(w, id);
    if (!list) return 0;
    u32 n = 0;
    for (const EcsTableNode* node = list->first; node; node = node->newer) n += (u32)node->table->rows;
    return n;
}

void ecs_column_destroy_element(EcsWorld* w, EcsColumn* column, u32 row) {
    const EcsComponentInfo* info = column->info;
    if (!info->dtor) return;
    info->dtor((u8*)column->data + (u64)row * info->size, 1, info, w);
}

void ecs_component_tables_add_table(EcsWorld* w, EcsComponentTables* list, EcsTable* table, i16 column,
                                    i16 type_index) {
    Allocator* a = &w->world_allocator;
    EcsTableNode* node = (EcsTableNode*)a->alloc(a->user, sizeof(EcsTableNode), 16, 1);
    node->table = table;
    node->column = column;
    node->type_index = type_index;
    node->older = list->last;
    if (list->last) list->last->newer = node;
    else list->first = node;
    list->last = node;
    list->count++;
    if (table->id >= (u64)list->by_table_capacity) {
        // Table id 40 with capacity 16 doubles to 32, still too small, so the capacity becomes 41.
        // Entries past the copied part must read as null, which is how ecs_component_table_node
        // reports a table outside this list.
        i32 cap = list->by_table_capacity ? list->by_table_capacity * 2 : 16;
        if ((u64)cap < table->id + 1) cap = (i32)table->id + 1;
        EcsTableNode** by = (EcsTableNode**)a->alloc(a->user, sizeof(EcsTableNode*) * (u64)cap, 16, 1);
        if (list->by_table) memcpy(by, list->by_table, sizeof(EcsTableNode*) * (u64)list->by_table_capacity);
        list->by_table = by;
        list->by_table_capacity = cap;
    }
    list->by_table[table->id] = node;
}
