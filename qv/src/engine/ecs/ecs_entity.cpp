// World creation and destruction, and the entity index: dense ids with generations over
// sparse pages of slots, so a liveness check is three loads and no hashing.
#include "qv/src/engine/ecs/ecs_entity.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_forward_allocator.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_sync.h"

// Builds a world inside its own arena and manages its entity ids. The index keeps ids in one dense
// array, live ones before alive_end and dead ones from there on, and a paged slot per entity index
// records the id's position, so creating and removing entities moves that border. An id is live
// only if its slot points before the border and the stored id matches in full. While the world is
// deferred, ecs_new_entity and ecs_delete push commands and leave the dense array alone. The
// serial numbers worlds from 1, so cached component ids can tell them apart.
static u32 g_ecs_world_serial;

// The world allocator forwards to the world arena's allocator; with lane checks on it refuses
// allocations from inside system tasks.
static Allocator* world_arena_allocator(void* user) { return &((EcsWorld*)user)->arena_allocator; }
static void world_alloc_check(void* user) { ecs_check_world_alloc((EcsWorld*)user); }
typedef EcsForwardAllocator<world_arena_allocator, QV_LANE_CHECKS ? world_alloc_check : ecs_forward_no_check> EcsWorldAllocator;

// An arena with a label, registered with the memory audit under it.
Arena* ecs_arena_create(u64 reserve, u64 commit, const char* label) {
    Arena* a = QV_ARENA_CREATE(reserve, commit);
    QV_ASSERT(a);
    // The arena keeps the pointer, so the label has to outlive it; the callers here pass literals.
    a->name = label;
    arena_audit_register(a);
    if (a->audit_registered) mem_audit_label_arena(a->audit_id, a, label);
    return a;
}

// A zero field asks for the default and a null desc for all of them; bridge_alloc_reserved passes
// through as given.
EcsWorldInitDesc ecs_world_desc_defaults(const EcsWorldInitDesc* desc) {
    EcsWorldInitDesc d = desc ? *desc : EcsWorldInitDesc{};
    if (!d.arena_reserve) d.arena_reserve = QV_MB(32);
    if (!d.arena_commit) d.arena_commit = QV_MB(4);
    if (!d.cmd_buffer_reserve) d.cmd_buffer_reserve = QV_MB(16);
    if (!d.cmd_buffer_commit) d.cmd_buffer_commit = QV_KB(64);
    if (!d.cmd_index_reserve) d.cmd_index_reserve = QV_MB(16);
    if (!d.large_table_bytes) d.large_table_bytes = 65536;
    return d;
}

EcsWorld* ecs_world_create(const EcsWorldInitDesc* desc_in) {
    // The console commands of the world come with the dump module; they register here then.
    EcsWorldInitDesc desc = ecs_world_desc_defaults(desc_in);
    Arena* arena = ecs_arena_create(desc.arena_reserve, desc.arena_commit, "ecs: world");
    EcsWorld* w = (EcsWorld*)arena_push(arena, sizeof(EcsWorld), 16, 1);
    w->arena = arena;
    arena_allocator(&w->arena_allocator, arena);
    w->bridge_alloc_reserved = desc.bridge_alloc_reserved;
    w->large_table_bytes = desc.large_table_bytes;

    w->world_allocator = EcsWorldAllocator::make(w);
    Allocator* wa = &w->world_allocator;

    ThreadContext* ctx = tctx_get();
    // The lane arrays are sized once, from this count. Without a thread context the world has a
    // single lane, and ecs_lane_index asserts on a higher one.
    w->lane_count = ctx ? ctx->thread_count : 1;
    w->lane_system = (EcsSystem**)wa->alloc(wa->user, sizeof(EcsSystem*) * w->lane_count, 16, 1);
    w->lane_ticks = (u64*)wa->alloc(wa->user, sizeof(u64) * w->lane_count, 16, 1);
    w->tick_counter = 2;
    w->tick = 2;
    w->world_id = atomic_add_fetch(&g_ecs_world_serial, 1u);

    ecs_entity_index_init(&w->index, wa, ECS_FIRST_ENTITY_COUNTER);
    w->next_component_index = ECS_FIRST_COMPONENT_INDEX;
    w->components = (EcsComponentInfo*)wa->alloc(wa->user, sizeof(EcsComponentInfo) * ECS_COMPONENT_SLOTS, 16, 1);
    w->component_tables =
        (EcsComponentTables*)wa->alloc(wa->user, sizeof(EcsComponentTables) * ECS_COMPONENT_SLOTS, 16, 1);

    w->lanes = (EcsLaneState*)wa->alloc(wa->user, sizeof(EcsLaneState) * w->lane_count, 16, 1);
    for (i32 i = 0; i < w->lane_count; ++i) {
        EcsLaneState* lane = &w->lanes[i];
        lane->cmd_buffer_arena = ecs_arena_create(desc.cmd_buffer_reserve, desc.cmd_buffer_commit, "ecs: cmd buffer");
        lane->cmd_index_arena = ecs_arena_create(desc.cmd_index_reserve, QV_KB(64), "ecs: cmd index");
        arena_allocator(&lane->cmd_buffer_allocator, lane->cmd_buffer_arena);
        arena_allocator(&lane->cmd_index_allocator, lane->cmd_index_arena);
        // Both allocators point into this element of w->lanes, so the array must not be moved
        // afterwards.
        lane->page_allocator = &lane->cmd_buffer_allocator;
        lane->spawn_allocator = &lane->cmd_buffer_allocator;
    }

    w->sched_arena = ecs_arena_create(ECS_SCHED_ARENA_RESERVE, QV_KB(64), "ecs: sched cache");
    mcr_queue_create(&w->task_queue, wa, 64);
    w->flush_generation = 1;

    ecs_world_create_tables(w);
    w->mutex = os_mutex_create();
    QV_ASSERT_MSG(w->mutex, "ecs_world_create: no mutex left for the registry");
    return w;
}

EcsWorld* ecs_world_create_default() { return ecs_world_create(nullptr); }

void ecs_world_destroy(EcsWorld* w) {
    if (!w) return;
    ecs_forget_flushed_world(w);  // the console commands must not reach a freed world
    for (i32 i = 0; i < w->lane_count; ++i) {
        if (!w->lanes[i].cmd_buffer_arena) continue;
        arena_destroy(w->lanes[i].cmd_buffer_arena);
        arena_destroy(w->lanes[i].cmd_index_arena);
    }
    arena_destroy(w->sched_arena);
    ecs_large_tables_destroy(w);
    os_mutex_destroy(w->mutex);
    // The world itself was pushed onto the arena this allocator forwards to, so this step comes
    // last and w must not be read after it.
    w->world_allocator.destroy(w->world_allocator.user);
}

u32 ecs_lane_index(const EcsWorld* world) {
    ThreadContext* ctx = tctx_get();
    u32 lane = ctx ? ctx->lane : 0;
    QV_ASSERT_MSG(lane < (u32)world->lane_count, ECS_MSG_LANE_RANGE, lane, world->lane_count);
    return lane;
}

// ---------------------------------------------------------------------------
// Entity index

void ecs_entity_index_init(EcsEntityIndex* ix, Allocator* a, u64 first_max_index) {
    ix->allocator = a;
    // Positions start at 1, which leaves dense 0 in a slot free to mean that the index was never
    // used.
    ix->id_count = 1;
    ix->alive_end = 1;
    ix->id_capacity = 1024;
    ix->ids = (u64*)a->alloc(a->user, sizeof(u64) * 1024, 16, 1);
    ix->page_count = 0;
    ix->page_capacity = 16;
    ix->pages = (EcsEntitySlot**)a->alloc(a->user, sizeof(EcsEntitySlot*) * 16, 16, 1);
    ix->max_index = first_max_index;
}

void ecs_entity_index_reserve_ids(EcsEntityIndex* ix, i32 n) {
    if (n <= ix->id_capacity) return;
    i32 cap = ix->id_capacity * 2;
    if (cap < n) cap = n;
    Allocator* a = ix->allocator;
    // A pointer into ids taken before this growth is stale afterwards. Asking for 1025 entries
    // with capacity 1024 gives 2048.
    u64* ids = (u64*)a->alloc(a->user, sizeof(u64) * (u64)cap, 16, 0);
    memcpy(ids, ix->ids, sizeof(u64) * (u64)ix->id_count);
    ix->ids = ids;
    ix->id_capacity = cap;
}

EcsEntitySlot* ecs_entity_index_page(EcsEntityIndex* ix, u32 i) {
    // Index 3000 lies on page 2 (3000 >> 10) at slot 952 (3000 & 1023). Growing the directory
    // copies page pointers only, so the slots stay in place and slot pointers remain valid.
    i32 p = (i32)(i >> 10);
    if (p >= ix->page_capacity) {
        i32 cap = ix->page_capacity * 2;
        if (cap < p + 1) cap = p + 1;
        Allocator* a = ix->allocator;
        EcsEntitySlot** pages = (EcsEntitySlot**)a->alloc(a->user, sizeof(EcsEntitySlot*) * (u64)cap, 16, 1);
        memcpy(pages, ix->pages, sizeof(EcsEntitySlot*) * (u64)ix->page_count);
        ix->pages = pages;
        ix->page_capacity = cap;
    }
    if (!ix->pages[p]) {
        Allocator* a = ix->allocator;
        ix->pages[p] = (EcsEntitySlot*)a->alloc(a->user, sizeof(EcsEntitySlot) * ECS_PAGE_SLOTS, 16, 1);
    }
    // This is the highest page touched plus one. Pages below it can still be null, so readers test
    // both the count and the pointer.
    if (p + 1 > ix->page_count) ix->page_count = p + 1;
    return ix->pages[p];
}

// Does no checks: the page must exist already, as it does for an index whose id stands in ids.
EcsEntitySlot* ecs_entity_index_slot(const EcsEntityIndex* ix, u32 i) { return &ix->pages[i >> 10][i & 1023]; }

// Stays true after an entity is removed, because a dead id keeps a position in ids.
i32 ecs_entity_index_used(const EcsEntityIndex* ix, u32 i) {
    i32 p = (i32)(i >> 10);
    if (p >= ix->page_count || !ix->pages[p]) return 0;
    return ix->pages[p][i & 1023].dense != 0;
}

EcsEntitySlot* ecs_entity_index_get(const EcsEntityIndex* ix, EcsEntity e) {
    u32 i = ecs_entity_index_of(e);
    i32 p = (i32)(i >> 10);
    if (p >= ix->page_count || !ix->pages[p]) return nullptr;
    EcsEntitySlot* s = &ix->pages[p][i & 1023];
    if (s->dense == 0 || s->dense >= ix->alive_end) return nullptr;
    // The comparison covers the generation too, so an old id whose index has since been reused
    // fails here.
    return ix->ids[s->dense] == e ? s : nullptr;
}

i32 ecs_entity_index_is_alive(const EcsEntityIndex* ix, EcsEntity e) { return ecs_entity_index_get(ix, e) != nullptr; }

EcsEntity ecs_entity_index_new(EcsEntityIndex* ix) {
    // The first dead id already carries its raised generation and its slot already holds this
    // position, so moving the border is enough to revive it. An id just removed is therefore the
    // next one reused.
    if (ix->alive_end < ix->id_count) return ix->ids[ix->alive_end++];
    u32 index = (u32)++ix->max_index;
    ecs_entity_index_reserve_ids(ix, ix->id_count + 1);
    ix->ids[ix->id_count] = index;
    EcsEntitySlot* page = ecs_entity_index_page(ix, index);
    // Dead ids sit behind alive_end; with none, alive_end is id_count and the new id takes it.
    page[index & 1023].dense = ix->alive_end;
    ix->alive_end++;
    ix->id_count++;
    return index;
}

// Makes e live whether its index is unused, dead or live. A live slot is returned with its stored
// id unchanged; otherwise e is stored as given, generation included.
EcsEntitySlot* ecs_entity_index_ensure(EcsEntityIndex* ix, EcsEntity e) {
    u32 index = ecs_entity_index_of(e);
    ecs_entity_index_page(ix, index);
    EcsEntitySlot* s = ecs_entity_index_slot(ix, index);
    if (s->dense == 0) {
        ecs_entity_index_reserve_ids(ix, ix->id_count + 1);
        ix->ids[ix->id_count] = e;
        s->dense = ix->id_count++;
        if (index > ix->max_index) ix->max_index = index;
    }
    if (s->dense < ix->alive_end) return s;
    // Swap into the live part: the first dead id takes this id's position.
    u64 other = ix->ids[ix->alive_end];
    ix->ids[s->dense] = other;
    ecs_entity_index_slot(ix, ecs_entity_index_of(other))->dense = s->dense;
    ix->ids[ix->alive_end] = e;
    s->dense = ix->alive_end++;
    return s;
}

void ecs_entity_index_remove(EcsEntityIndex* ix, EcsEntity e) {
    EcsEntitySlot* s = ecs_entity_index_get(ix, e);
    if (!s) return;
    // Removing position 2 with alive_end 5 moves the id at position 4 into 2, puts the removed one
    // at 4 and leaves alive_end at 4.
    i32 last_pos = --ix->alive_end;
    u64 last = ix->ids[last_pos];
    ecs_entity_index_slot(ix, ecs_entity_index_of(last))->dense = s->dense;
    ix->ids[s->dense] = last;
    s->table = nullptr;
    s->row = 0;
    // Changed only now, because the two writes that move the last live id still needed the old
    // position.
    s->dense = last_pos;
    // The raised generation stops e from matching, and it is the id that the next reuse of this
    // index returns.
    ix->ids[last_pos] = ecs_entity_make(ecs_entity_index_of(e), ecs_entity_generation(e) + 1u);
}

// ---------------------------------------------------------------------------
// World entity operations

EcsEntity ecs_new_entity(EcsWorld* w) {
    if (w->deferred) {
        // The add returns the old value, so max_index 300 yields 301. This path takes a fresh
        // index instead of a dead id, since reuse would move alive_end, which lanes may not do
        // concurrently.
        u64 index = atomic_fetch_add(&w->index.max_index, 1u) + 1;
        ecs_cmd_push(w, ECS_CMD_CREATE, index, 0, nullptr, 0);
        return index;
    }
    return ecs_entity_index_new(&w->index);
}

void ecs_delete(EcsWorld* w, EcsEntity e) {
    if (w->deferred) {
        ecs_cmd_push(w, ECS_CMD_DELETE, e, 0, nullptr, 0);
        return;
    }
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    if (!s) return;
    // The row goes first, because removing the id clears the slot's table and row.
    if (s->table) ecs_table_remove_row(w, s->table, s->row, 1);
    ecs_entity_index_remove(&w->index, e);
}

i32 ecs_is_alive(const EcsWorld* w, EcsEntity e) { return ecs_entity_index_is_alive(&w->index, e); }

EcsEntitySlot* ecs_entity_slot(const EcsWorld* w, EcsEntity e) { return ecs_entity_index_get(&w->index, e); }

// With max_index 300 and n 10 the caller gets 301 to 310. The ids are only set aside: they are not
// alive until something places them in the index.
u64 ecs_reserve_ids(EcsWorld* w, u32 n) { return atomic_fetch_add(&w->index.max_index, (u64)n) + 1; }

// Subtracts the unused position 0.
i32 ecs_entity_count(const EcsWorld* w) { return w->index.alive_end - 1; }

EcsEntity ecs_new_component_entity(EcsWorld* w) {
    while (w->next_component_index <= ECS_MAX_COMPONENT_INDEX) {
        u32 candidate = (u32)w->next_component_index++;
        // Skips indices that were ever used, dead ones included, so a component does not take over
        // the index of a former entity.
        if (ecs_entity_index_used(&w->index, candidate)) continue;
        ecs_entity_index_ensure(&w->index, candidate);
        return candidate;
    }
    return ecs_new_entity(w);
}
