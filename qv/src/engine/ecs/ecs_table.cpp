// Archetype tables: creation, the type map, edges, rows, moves and growth.
#include "qv/src/engine/ecs/ecs_table.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/lib/wyhash.h"

// Stores entities in one table per distinct set of component ids, with a dense array per sized
// component. A type is looked up in the hash map, and on a miss a table is allocated, initialised
// and matched against the queries before it is entered in the map. Adding or removing a component
// follows a cached edge to the neighbouring table, and the move then appends a row there, copies
// the shared columns and fills the hole in the old table with its last row. The entity index must
// follow these row changes, so append, remove and move update it themselves. Arrays start in the
// world allocator and change to arenas of their own once a table grows past large_table_bytes.
static void* world_alloc(EcsWorld* w, u64 size, b32 zero) {
    return w->world_allocator.alloc(w->world_allocator.user, size, 16, zero);
}

// ---------------------------------------------------------------------------
// Hashing of types

u64 ecs_type_hash(const EcsType* type) { return wyhash(type->ids, sizeof(u64) * (u64)type->count, 0); }

// Orders by count first and by ids second, so {9} sorts before {1, 2}. Ids are compared position
// by position, so two types with the same ids compare equal only if both are kept in ascending
// order.
i32 ecs_type_compare(const EcsType* a, const EcsType* b) {
    if (a->count != b->count) return a->count < b->count ? -1 : 1;
    for (i32 i = 0; i < a->count; ++i) {
        if (a->ids[i] != b->ids[i]) return a->ids[i] < b->ids[i] ? -1 : 1;
    }
    return 0;
}

// Gives the index that keeps the ids ascending, or -1 for a duplicate. For {3, 9}, id 5 gives 1,
// id 12 gives 2 and id 9 gives -1.
i32 ecs_type_insert_position(const EcsType* type, u64 id) {
    i32 i = 0;
    while (i < type->count && type->ids[i] < id) ++i;
    if (i < type->count && type->ids[i] == id) return -1;
    return i;
}

// ---------------------------------------------------------------------------
// Table map

void ecs_table_map_init(EcsTableMap* map, Allocator* a) {
    map->allocator = a;
    // The bucket count is not raised on insertion; the buckets' own arrays grow instead. With 1000
    // tables a lookup scans about 16 keys on average.
    map->bucket_count = 64;
    map->buckets = (EcsTableBucket*)a->alloc(a->user, sizeof(EcsTableBucket) * 64, 16, 1);
}

static EcsTableBucket* map_bucket(const EcsTableMap* map, const EcsType* type) {
    return &map->buckets[ecs_type_hash(type) % (u64)map->bucket_count];
}

EcsTable* ecs_table_map_find(const EcsTableMap* map, const EcsType* type) {
    const EcsTableBucket* b = map_bucket(map, type);
    for (i32 i = 0; i < b->count; ++i) {
        if (ecs_type_compare(&b->keys[i], type) == 0) return b->tables[i];
    }
    return nullptr;
}

void ecs_table_map_insert(EcsTableMap* map, const EcsType* type, EcsTable* table) {
    EcsTableBucket* b = map_bucket(map, type);
    // A type already present has its table replaced, which keeps the keys within a bucket unique.
    for (i32 i = 0; i < b->count; ++i) {
        if (ecs_type_compare(&b->keys[i], type) == 0) {
            b->tables[i] = table;
            return;
        }
    }
    if (b->count == b->capacity) {
        i32 cap = b->capacity ? b->capacity * 2 : 4;
        Allocator* a = map->allocator;
        // Keys and tables are parallel arrays and must grow together. The old pair is not handed
        // back to the allocator.
        EcsType* keys = (EcsType*)a->alloc(a->user, sizeof(EcsType) * (u64)cap, 16, 1);
        EcsTable** tables = (EcsTable**)a->alloc(a->user, sizeof(EcsTable*) * (u64)cap, 16, 1);
        if (b->count) {
            memcpy(keys, b->keys, sizeof(EcsType) * (u64)b->count);
            memcpy(tables, b->tables, sizeof(EcsTable*) * (u64)b->count);
        }
        b->keys = keys;
        b->tables = tables;
        b->capacity = cap;
    }
    // Copies the count and the ids pointer, not the ids themselves, so the id array passed in must
    // live as long as the map.
    b->keys[b->count] = *type;
    b->tables[b->count] = table;
    b->count++;
}

// ---------------------------------------------------------------------------
// Table store

EcsTable* ecs_table_page(EcsWorld* w, i32 page) {
    // Growing replaces just the list of page pointers. The pages of 64 tables stay where they are,
    // so an EcsTable* held by the map, an edge or the entity index stays valid as tables are
    // added.
    if (page >= w->table_page_capacity) {
        i32 cap = w->table_page_capacity ? w->table_page_capacity * 2 : 4;
        // Doubling may fall short when a page far past the end is asked for, so the capacity is
        // raised to cover it.
        if (cap < page + 1) cap = page + 1;
        EcsTable** pages = (EcsTable**)world_alloc(w, sizeof(EcsTable*) * (u64)cap, 1);
        if (w->table_page_count) memcpy(pages, w->table_pages, sizeof(EcsTable*) * (u64)w->table_page_count);
        w->table_pages = pages;
        w->table_page_capacity = cap;
    }
    if (!w->table_pages[page]) w->table_pages[page] = (EcsTable*)world_alloc(w, sizeof(EcsTable) * 64, 1);
    if (page + 1 > w->table_page_count) w->table_page_count = page + 1;
    return w->table_pages[page];
}

EcsTable* ecs_table_alloc(EcsWorld* w) {
    // The id doubles as the table's index: id 130 lies in page 130 >> 6 = 2 at slot 130 & 63 = 2.
    // Page memory is zeroed, and ecs_table_init relies on that for the fields it leaves alone.
    u64 id = (u64)w->table_count++;
    EcsTable* t = &ecs_table_page(w, (i32)(id >> 6))[id & 63];
    t->id = id;
    return t;
}

EcsTable* ecs_table_get(const EcsWorld* w, i32 i) {
    if (i < 0 || i >= w->table_count) return nullptr;
    return &w->table_pages[i >> 6][i & 63];
}

// Expects a zeroed table. A null or empty type gives the root table's layout: no ids, no columns
// and a single version.
void ecs_table_init(EcsWorld* w, EcsTable* t, const EcsType* type) {
    if (type && type->count) {
        // The ids are copied because the caller's type may sit in scratch memory, as it does in
        // ecs_table_with.
        t->type.ids = (u64*)world_alloc(w, sizeof(u64) * (u64)type->count, 0);
        memcpy(t->type.ids, type->ids, sizeof(u64) * (u64)type->count);
        t->type.count = type->count;
    }
    // Ids 64 apart share a bit, such as 3 and 67, so a clear bit proves an id absent while a set
    // bit only says it may be present.
    for (i32 i = 0; i < t->type.count; ++i) t->bloom |= 1ull << (t->type.ids[i] & 63);
    t->component_map = (i16*)world_alloc(w, sizeof(i16) * ECS_COMPONENT_SLOTS, 1);
    i32 columns = 0;
    for (i32 i = 0; i < t->type.count; ++i) {
        u64 id = t->type.ids[i];
        if (id >= ECS_COMPONENT_SLOTS) continue;
        // The map holds 0 for an absent id, a negative value for one present without a column, and
        // column + 1 for one with data. Storing ~i keeps type position 0 distinct from absent,
        // since ~0 is -1. For {3, 9, 20} with 9 sizeless, the entries end up as 1, -2 and 2.
        t->component_map[id] = (i16)~i;
        if (ecs_component_size(w, id)) columns++;
    }
    t->column_count = (i16)columns;
    t->columns = (EcsColumn*)world_alloc(w, sizeof(EcsColumn) * (u64)(columns ? columns : 1), 1);
    i32 k = 0;
    for (i32 i = 0; i < t->type.count; ++i) {
        u64 id = t->type.ids[i];
        if (!ecs_component_size(w, id)) continue;
        t->columns[k].info = ecs_component_info(w, id);
        if (t->columns[k].info->dtor) t->has_dtors = 1;
        t->component_map[id] = (i16)(k + 1);
        k++;
    }
    // Slot 0 counts row additions and removals, and slot k + 1 holds the tick at which column k
    // was last marked changed. Hence one slot more than there are columns.
    t->versions = (u64*)world_alloc(w, sizeof(u64) * (u64)(columns + 1), 0);
    for (i32 i = 0; i <= columns; ++i) t->versions[i] = 1;
    for (i32 i = 0; i < t->type.count; ++i) {
        EcsComponentTables* list = ecs_component_tables(w, t->type.ids[i]);
        if (!list) continue;
        // A positive entry is turned back into a column index; a component without data is listed
        // with column -1.
        i16 m = t->component_map[t->type.ids[i]];
        ecs_component_tables_add_table(w, list, t, (i16)(m > 0 ? m - 1 : -1), (i16)i);
    }
    // Comes last so that matching sees a table whose map, columns and versions are already filled
    // in.
    ecs_queries_match_new_table(w, t);
}

void ecs_world_create_tables(EcsWorld* w) {
    ecs_table_map_init(&w->table_map, &w->world_allocator);
    EcsTable* root = ecs_table_alloc(w);
    ecs_table_init(w, root, nullptr);
    w->root_table = root;
}

EcsTable* ecs_table_find_or_create(EcsWorld* w, const EcsType* type) {
    // The root table is not in the map, so the empty type has to be answered here; otherwise a
    // second empty table would be created.
    if (!type || !type->count) return w->root_table;
    EcsTable* t = ecs_table_map_find(&w->table_map, type);
    if (t) return t;
    t = ecs_table_alloc(w);
    ecs_table_init(w, t, type);
    // The key has to be the table's own type, whose ids live in world memory. The argument's ids
    // may be released as soon as the caller returns.
    ecs_table_map_insert(&w->table_map, &t->type, t);
    return t;
}

// ---------------------------------------------------------------------------
// Type arithmetic and edges

EcsTable* ecs_table_with(EcsWorld* w, EcsTable* t, u64 id) {
    i32 at = ecs_type_insert_position(&t->type, id);
    // Adding an id that is already there returns the same table, so a caller can get t back.
    if (at < 0) return t;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsType next;
    next.count = t->type.count + 1;
    next.ids = (u64*)s.allocator.alloc(s.allocator.user, sizeof(u64) * (u64)next.count, 16, 0);
    for (i32 i = 0; i < at; ++i) next.ids[i] = t->type.ids[i];
    next.ids[at] = id;
    for (i32 i = at; i < t->type.count; ++i) next.ids[i + 1] = t->type.ids[i];
    EcsTable* r = ecs_table_find_or_create(w, &next);
    // The scratch ids can go now: a newly created table has made its own copy, and an existing one
    // never referred to them.
    tctx_temp_end(&s.temp);
    return r;
}

EcsTable* ecs_table_without(EcsWorld* w, EcsTable* t, u64 id) {
    i32 at = -1;
    for (i32 i = 0; i < t->type.count; ++i) {
        if (t->type.ids[i] == id) at = i;
    }
    if (at < 0) return t;
    // Removing the last id leads to the root table, which ecs_table_move_entity treats as leaving
    // table storage altogether.
    if (t->type.count == 1) return w->root_table;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsType next;
    next.count = t->type.count - 1;
    next.ids = (u64*)s.allocator.alloc(s.allocator.user, sizeof(u64) * (u64)next.count, 16, 0);
    for (i32 i = 0, k = 0; i < t->type.count; ++i) {
        if (i != at) next.ids[k++] = t->type.ids[i];
    }
    EcsTable* r = ecs_table_find_or_create(w, &next);
    tctx_temp_end(&s.temp);
    return r;
}

EcsTableEdge* ecs_table_edge_find(const EcsTableEdges* edges, u64 id) {
    if (id < ECS_COMPONENT_SLOTS) {
        // Direct entries start zeroed, so an id of 0 marks one that has not been filled in.
        if (!edges->direct || !edges->direct[id].id) return nullptr;
        return &edges->direct[id];
    }
    for (i32 i = 0; i < edges->count; ++i) {
        if (edges->list[i].id == id) return &edges->list[i];
    }
    return nullptr;
}

EcsTableEdge* ecs_table_edge_slot(EcsWorld* w, EcsTableEdges* edges, u64 id) {
    if (id < ECS_COMPONENT_SLOTS) {
        if (!edges->direct) edges->direct = (EcsTableEdge*)world_alloc(w, sizeof(EcsTableEdge) * ECS_COMPONENT_SLOTS, 1);
        // The entry may still be blank, and the caller must set its id before ecs_table_edge_find
        // can see it. A pointer into the list further down is valid only until that list next
        // grows.
        return &edges->direct[id];
    }
    for (i32 i = 0; i < edges->count; ++i) {
        if (edges->list[i].id == id) return &edges->list[i];
    }
    if (edges->count == edges->capacity) {
        i32 cap = edges->capacity ? edges->capacity * 2 : 4;
        EcsTableEdge* list = (EcsTableEdge*)world_alloc(w, sizeof(EcsTableEdge) * (u64)cap, 1);
        if (edges->count) memcpy(list, edges->list, sizeof(EcsTableEdge) * (u64)edges->count);
        edges->list = list;
        edges->capacity = cap;
    }
    EcsTableEdge* e = &edges->list[edges->count++];
    *e = EcsTableEdge{};
    return e;
}

// Precomputes, for each source column, its column in the destination or -1 where the value has to
// be destroyed. Going from columns {3, 9} to {9} gives targets {-1, 0}. A source without columns
// gets null, as there is nothing to copy.
EcsTableMove* ecs_table_move_map(EcsWorld* w, const EcsTable* from, const EcsTable* to) {
    if (!from->column_count) return nullptr;
    EcsTableMove* m = (EcsTableMove*)world_alloc(w, sizeof(EcsTableMove), 1);
    m->count = from->column_count;
    m->targets = (i16*)world_alloc(w, sizeof(i16) * (u64)from->column_count, 0);
    for (i32 k = 0; k < from->column_count; ++k) {
        i16 entry = to->component_map[from->columns[k].info->id];
        m->targets[k] = (i16)(entry > 0 ? entry - 1 : -1);
    }
    return m;
}

static EcsTable* follow_edge(EcsWorld* w, EcsTable* t, EcsTableEdges* edges, u64 id, EcsTableMove** move,
                             EcsTable* (*compute)(EcsWorld*, EcsTable*, u64)) {
    EcsTableEdge* e = ecs_table_edge_find(edges, id);
    if (e && e->target) {
        if (move) *move = e->move;
        return e->target;
    }
    // A miss computes the neighbour and stores it with its move map, so later moves of the same
    // kind skip the type building and hashing. Edges are not invalidated here, which depends on
    // tables keeping their address and type.
    EcsTable* target = compute(w, t, id);
    e = ecs_table_edge_slot(w, edges, id);
    e->id = id;
    e->target = target;
    e->move = ecs_table_move_map(w, t, target);
    if (move) *move = e->move;
    return target;
}

EcsTable* ecs_table_add_edge(EcsWorld* w, EcsTable* t, u64 id, EcsTableMove** move) {
    return follow_edge(w, t, &t->add_edges, id, move, ecs_table_with);
}

EcsTable* ecs_table_remove_edge(EcsWorld* w, EcsTable* t, u64 id, EcsTableMove** move) {
    return follow_edge(w, t, &t->remove_edges, id, move, ecs_table_without);
}

// ---------------------------------------------------------------------------
// Queries on a table

u64 ecs_table_row_size(const EcsTable* t) {
    // Starts at 8 for the entity id stored alongside the columns.
    u64 n = 8;
    for (i32 k = 0; k < t->column_count; ++k) n += t->columns[k].info->size;
    return n;
}

i32 ecs_table_has(const EcsTable* t, u64 id) {
    // Tests for non-zero rather than positive, so components without data count as present too.
    if (id < ECS_COMPONENT_SLOTS) return t->component_map[id] != 0;
    for (i32 i = 0; i < t->type.count; ++i) {
        if (t->type.ids[i] == id) return 1;
    }
    return 0;
}

i32 ecs_table_column_index(const EcsTable* t, u64 id) {
    if (id >= ECS_COMPONENT_SLOTS) return -1;
    i16 m = t->component_map[id];
    return m > 0 ? m - 1 : -1;
}

// Null can mean that the table has no such column or that its storage is not allocated yet;
// out_column tells the two apart, being -1 only in the first case.
void* ecs_table_column_data(const EcsTable* t, u64 id, i32* out_column) {
    i32 c = ecs_table_column_index(t, id);
    if (out_column) *out_column = c;
    return c < 0 ? nullptr : t->columns[c].data;
}

void* ecs_table_element(const EcsTable* t, u32 row, i32 column) {
    return (u8*)t->columns[column].data + (u64)row * t->columns[column].info->size;
}

// Accepts -1 as a column, so the result of ecs_table_column_index can be passed straight in.
void ecs_table_mark_column_changed(EcsWorld* w, EcsTable* t, i32 column) {
    if (!t->versions || column < 0) return;
    ThreadContext* ctx = tctx_get();
    u32 lane = ctx ? ctx->lane : 0;
    // A lane with its own non-zero tick stamps that one; otherwise the world's tick is used.
    u64 tick = lane < (u32)w->lane_count && w->lane_ticks[lane] ? w->lane_ticks[lane] : w->tick;
    // The comparison avoids a store when the stamp is already current, so lanes marking the same
    // column do not keep writing to a shared cache line.
    if (t->versions[column + 1] != tick) t->versions[column + 1] = tick;
}

// ---------------------------------------------------------------------------
// Storage

i32 ecs_large_table_index(const EcsWorld* w, const EcsTable* t) {
    for (u32 i = 0; i < w->large_table_count; ++i) {
        if (w->large_tables[i] == t) return (i32)i;
    }
    return -1;
}

// Returns an array for new_capacity elements holding the first `kept` ones; the rest is
// uninitialised. The address may change, so pointers taken before a growth must be fetched again.
void* ecs_table_resize_array(EcsWorld* w, Arena** arena, void* array, u32 element_size, i32 kept, i32 new_capacity,
                             i32 large) {
    u64 bytes = (u64)element_size * (u64)new_capacity;
    u64 kept_bytes = (u64)element_size * (u64)kept;
    if (!large) {
        void* p = world_alloc(w, bytes ? bytes : 16, 0);
        if (kept_bytes) memcpy(p, array, kept_bytes);
        return p;
    }
    // Slack for the allocation's own bookkeeping in audit builds.
    if (*arena && arena_reserved(*arena) >= bytes + 256) {
        // Reached when the arena exists but its array was dropped by
        // ecs_large_tables_release_empty.
        if (!array) return arena_push(*arena, bytes ? bytes : 16, 16, 0);
        void* p = arena_realloc(*arena, array, bytes ? bytes : 16, 0);
        QV_ASSERT(p);
        return p;
    }
    // Reserving eight times the present need leaves room for later growth inside the same arena.
    // 100,000 elements of 12 bytes need 1,200,000 bytes and reserve 9,600,000, so two more
    // doublings fit; below 8 KB of need the 64 KB minimum applies.
    u64 reserve = bytes * 8 < QV_KB(64) ? QV_KB(64) : bytes * 8;
    Arena* next = ecs_arena_create(reserve, QV_KB(64), "ecs: table column");
    void* p = arena_push(next, bytes ? bytes : 16, 16, 0);
    if (kept_bytes) memcpy(p, array, kept_bytes);
    // The old arena may hold the source array, so it can go only after the copy.
    arena_destroy(*arena);
    *arena = next;
    return p;
}

void ecs_table_grow(EcsWorld* w, EcsTable* t, i32 new_capacity) {
    // An entity arena marks a table as large for good, even while it is empty, so the table is
    // entered in the list once and does not return to the world allocator.
    i32 large = t->entity_arena != nullptr;
    if (!large && (u64)new_capacity * ecs_table_row_size(t) > w->large_table_bytes) {
        if (w->large_table_count == w->large_table_capacity) {
            u32 cap = w->large_table_capacity ? w->large_table_capacity * 2 : 16;
            EcsTable** list = (EcsTable**)world_alloc(w, sizeof(EcsTable*) * cap, 1);
            if (w->large_table_count) memcpy(list, w->large_tables, sizeof(EcsTable*) * w->large_table_count);
            w->large_tables = list;
            w->large_table_capacity = cap;
        }
        w->large_tables[w->large_table_count++] = t;
        large = 1;
    }
    // Only t->rows rows are passed as kept. Rows that are merely reserved are not copied to a new
    // array, so finish reserving before writing to them.
    t->entities = (u64*)ecs_table_resize_array(w, &t->entity_arena, t->entities, 8, t->rows, new_capacity, large);
    for (i32 k = 0; k < t->column_count; ++k) {
        EcsColumn* c = &t->columns[k];
        c->data = ecs_table_resize_array(w, &c->arena, c->data, c->info->size, t->rows, new_capacity, large);
    }
    t->capacity = new_capacity;
}

// Grows to exactly the need, without doubling. Call it once before a batch, since repeated small
// calls would reallocate each time.
void ecs_table_ensure_capacity(EcsWorld* w, EcsTable* t, u32 n) {
    i32 need = t->rows + (i32)n;
    if (t->capacity < need) ecs_table_grow(w, t, need);
}

u32 ecs_table_reserve_rows(EcsWorld* w, EcsTable* t, u32 n) {
    // New reservations start behind earlier ones. With 10 rows, 5 reserved and a capacity of 16,
    // asking for 3 returns row 15 and needs 18, so the table grows to 32. t->rows itself does not
    // move.
    u32 first = (u32)(t->rows + t->reserved);
    i32 need = (i32)(first + n);
    if (t->capacity < need) {
        i32 cap = t->capacity * 2;
        ecs_table_grow(w, t, cap > need ? cap : need);
    }
    t->reserved += (i32)n;
    return first;
}

void ecs_large_tables_release_empty(EcsWorld* w) {
    for (u32 i = 0; i < w->large_table_count; ++i) {
        EcsTable* t = w->large_tables[i];
        if (t->rows || t->reserved || !t->entities) continue;
        // Resetting and trimming keeps the arena itself, so the table stays large and its next
        // growth pushes into the same reservation.
        arena_reset(t->entity_arena);
        arena_trim(t->entity_arena);
        t->entities = nullptr;
        for (i32 k = 0; k < t->column_count; ++k) {
            EcsColumn* c = &t->columns[k];
            if (c->arena) {
                arena_reset(c->arena);
                arena_trim(c->arena);
            }
            c->data = nullptr;
        }
        // Zero capacity makes the next append grow the table before it touches the null arrays.
        t->capacity = 0;
    }
}

// Must run while the world's memory is still valid, as the list and the tables are read from it.
// Rows and capacity keep their values, so these tables cannot take rows afterwards.
void ecs_large_tables_destroy(EcsWorld* w) {
    for (u32 i = 0; i < w->large_table_count; ++i) {
        EcsTable* t = w->large_tables[i];
        arena_destroy(t->entity_arena);
        t->entity_arena = nullptr;
        t->entities = nullptr;
        for (i32 k = 0; k < t->column_count; ++k) {
            arena_destroy(t->columns[k].arena);
            t->columns[k].arena = nullptr;
            t->columns[k].data = nullptr;
        }
    }
    w->large_table_count = 0;
}

// ---------------------------------------------------------------------------
// Rows

u32 ecs_table_append(EcsWorld* w, EcsTable* t, EcsEntity e) {
    if (t->rows == t->capacity) ecs_table_grow(w, t, t->capacity ? t->capacity * 2 : 8);
    u32 row = (u32)t->rows;
    t->entities[row] = e;
    for (i32 k = 0; k < t->column_count; ++k) {
        // New storage is uninitialised and a removed row leaves its old bytes behind, so the row
        // is cleared here. Components that a move does not copy therefore start as zero.
        memset(ecs_table_element(t, row, k), 0, t->columns[k].info->size);
    }
    t->rows++;
    t->versions[0]++;
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    if (s) {
        s->table = t;
        s->row = row;
    }
    return row;
}

// Expects row < t->rows. The last row is moved into the gap, so row order is not stable and a loop
// that removes rows must look at the same row again. The removed entity's own index slot is left
// to the caller.
void ecs_table_remove_row(EcsWorld* w, EcsTable* t, u32 row, i32 run_dtors) {
    if (run_dtors && t->has_dtors) {
        for (i32 k = 0; k < t->column_count; ++k) ecs_column_destroy_element(w, &t->columns[k], row);
    }
    u32 last = (u32)t->rows - 1;
    if (row != last) {
        u64 moved = t->entities[last];
        t->entities[row] = moved;
        for (i32 k = 0; k < t->column_count; ++k) {
            memcpy(ecs_table_element(t, row, k), ecs_table_element(t, last, k), t->columns[k].info->size);
        }
        // The entity that filled the gap now lives at another row; without this its index slot
        // would point past the end.
        EcsEntitySlot* s = ecs_entity_index_get(&w->index, moved);
        if (s) s->row = row;
    }
    t->rows--;
    t->versions[0]++;
}

void ecs_table_move_entity(EcsWorld* w, EcsEntity e, EcsTable* to, EcsTable* from, u32 row,
                           const EcsTableMove* move) {
    // Entities without components are not stored as rows. The values are destroyed and the slot
    // gets a null table instead of an append to the root.
    if (to == w->root_table) {
        for (i32 k = 0; k < from->column_count; ++k) ecs_column_destroy_element(w, &from->columns[k], row);
        ecs_table_remove_row(w, from, row, 0);
        EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
        if (s) {
            s->table = nullptr;
            s->row = 0;
        }
        return;
    }
    // Appending first points e's index slot at the new row while the old row stays readable for
    // the copy. Removing the old row afterwards changes only the slot of the entity swapped into
    // it.
    u32 dst = ecs_table_append(w, to, e);
    for (i32 k = 0; k < from->column_count; ++k) {
        i32 target = move ? move->targets[k] : ecs_table_column_index(to, from->columns[k].info->id);
        if (target >= 0) {
            memcpy(ecs_table_element(to, dst, target), ecs_table_element(from, row, k), from->columns[k].info->size);
        } else {
            ecs_column_destroy_element(w, &from->columns[k], row);
        }
    }
    // No destructors here: each value has either been moved bytewise to the new row, which now
    // owns it, or been destroyed above. Running them again would destroy live data.
    ecs_table_remove_row(w, from, row, 0);
}
