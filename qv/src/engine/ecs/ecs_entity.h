// The ECS world: entity ids, the component registry and resources.
//
//   EcsWorld* w = ecs_world_create(nullptr);                 // main lane, all defaults
//   u64 pos = ecs_component_register(w, sizeof(Pos), 16, "Pos");
//   EcsEntity e = ecs_new_entity(w);                         // 385 in a fresh world
//   ecs_set(w, e, pos, &p);                                  // ecs_table.h
//   ecs_delete(w, e);
//   ecs_world_destroy(w);
//
// An entity id is generation << 32 | index. Indices 8 to 255 are component ids (a
// component is an entity of its world); ordinary entities start at 385. Stale ids are
// never errors: the operations do nothing and return null or 0.
//
// Structural operations act at once on the main lane while the world is not deferred.
// Inside the ecs_scope bracket (ecs_command.h) they become per-lane commands applied
// at its end. Every record of the world lives in the world arena and is never freed
// individually.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"

struct EcsWorld;
struct EcsTable;
struct EcsSystem;
struct EcsQuery;
struct EcsQueryMatch;
struct OsHandle;

typedef u64 EcsEntity;

#define ECS_COMPONENT_SLOTS 256u
#define ECS_FIRST_COMPONENT_INDEX 8u
#define ECS_MAX_COMPONENT_INDEX 255u
// Component ids are 8 to 255: at most this many components in one world.
#define ECS_MAX_COMPONENTS 248u
#define ECS_FIRST_ENTITY_COUNTER 384u
#define ECS_PAGE_SLOTS 1024u
#define ECS_CMD_PAGE_SIZE 4096u
#define ECS_CMD_NONE 0xFFFFFFFFu
#define ECS_RESOURCE_CHUNK 32u

// Messages of the world, the registry and the blocks (tests assert them).
#define ECS_MSG_REGISTRY_FULL \
    "ecs_component_register: '%' would be component % of this world; the registry holds % (ids 8 to 255)"
#define ECS_MSG_NOT_REGISTERED "% % is not a registered component"
#define ECS_MSG_SET_BLOCK_COLUMN "ecs_set_block: column % is not a registered component"
#define ECS_MSG_SPAWN_BLOCK_COLUMN "ecs_spawn_block: column % is not a registered component"
#define ECS_MSG_LANE_RANGE "ecs: lane % has no command buffer (the world was created with % lanes)"

// ---------------------------------------------------------------------------
// Entity index

// Where an index's entity lives. table null: no components (the root table).
struct EcsEntitySlot {
    EcsTable* table;
    u32 row;
    i32 dense;  // position in the dense id array; 0 = the index was never used
};

// The first group of fields of the world: dense ids (live ones below alive_end, dead ones
// after it already carrying their next generation) and the sparse slot pages.
struct EcsEntityIndex {
    u64* ids;
    EcsEntitySlot** pages;  // page_capacity pointers; a page holds 1024 slots
    i32 id_count;           // entries used in ids, position 0 included
    i32 id_capacity;
    i32 alive_end;
    i32 page_count;  // one more than the highest page used
    i32 page_capacity;
    u64 max_index;  // the highest index handed out (atomic for deferred takers)
    Allocator* allocator;
};

// ---------------------------------------------------------------------------
// Component registry

struct EcsComponentInfo;
// Called on elements removed from a table without being moved to another table.
typedef void (*EcsComponentDtor)(void* element, u32 count, const EcsComponentInfo* info, EcsWorld* world);

struct EcsComponentInfo {
    u32 size;  // 0: a tag without storage
    u32 align;
    u64 name_hash;  // FNV-1a 32 of the name, in the low half
    EcsEntity id;   // 0: free slot
    const char* name;  // the caller's string, kept by pointer
    EcsComponentDtor dtor;
    Allocator* allocator;  // where data owned by elements comes from; may be null
};

// The systems that write and that read a component or a resource (system indices, grown from
// 4 by doubling through the world allocator; filled by system registration).
struct EcsAccessLists {
    i32* writer_items;
    i32* reader_items;
    i32 writer_count;
    i32 reader_count;
    i32 writer_capacity;
    i32 reader_capacity;
};

struct EcsTableNode {
    EcsTable* table;
    i16 column;  // -1: no storage in that table
    i16 type_index;
    EcsTableNode* older;
    EcsTableNode* newer;
};

// The tables that carry one component (oldest first) and the systems that touch it.
struct EcsComponentTables {
    u64 id;  // 0 while not registered
    EcsComponentInfo* info;
    EcsTableNode* first;
    EcsTableNode* last;
    i32 count;
    EcsTableNode** by_table;  // indexed by table id
    i32 by_table_capacity;
    EcsAccessLists systems;
};

// ---------------------------------------------------------------------------
// Tables (records; operations in ecs_table.h)

struct EcsType {
    u64* ids;  // ascending, unsigned order
    i32 count;
};

struct EcsColumn {
    void* data;
    EcsComponentInfo* info;
    Arena* arena;  // large tables only
};

struct EcsTableMove {
    i16* targets;  // per source column: the target column of the same component, or -1
    i32 count;
};

struct EcsTableEdge {
    u64 id;  // 0 in a direct entry not yet filled
    EcsTable* target;
    EcsTableMove* move;
};

struct EcsTableEdges {
    EcsTableEdge* direct;  // 256 entries for ids below 256, allocated on first use
    EcsTableEdge* list;    // ids of 256 and above, searched linearly
    i32 count;
    i32 capacity;
};

struct EcsTable {
    u64 id;  // creation order; the root table is 0
    EcsType type;
    u64* entities;
    EcsColumn* columns;
    i32 rows;
    i32 capacity;
    i32 reserved;  // rows reserved by spawn blocks beyond rows
    Arena* entity_arena;  // large tables only
    EcsTableEdges add_edges;
    EcsTableEdges remove_edges;
    u64 bloom;
    u64* versions;  // [0] the table, [k + 1] column k
    i16 column_count;
    i16* component_map;  // 256 entries: 0 absent, k + 1 column k, ~position for a tag
    i32 has_dtors;
};

struct EcsTableBucket {
    EcsType* keys;
    EcsTable** tables;
    i32 count;
    i32 capacity;
};

struct EcsTableMap {
    EcsTableBucket* buckets;
    i32 bucket_count;
    Allocator* allocator;
};

// ---------------------------------------------------------------------------
// Deferred commands (operations in ecs_command.h)

enum EcsCmdKind : u32 {
    ECS_CMD_CREATE = 0,
    ECS_CMD_ADD = 1,
    ECS_CMD_REMOVE = 2,
    ECS_CMD_DELETE = 3,
    ECS_CMD_SET = 4,
    ECS_CMD_SET_BLOCK = 5,
    ECS_CMD_CALLBACK = 6,
};

struct EcsCmd {
    u32 kind;
    u64 entity;
    u64 component;
    void* payload;
    u32 size;
};
static_assert(sizeof(EcsCmd) == 40, "EcsCmd is a 40-byte record");

typedef void (*EcsDeferredFn)(EcsWorld* world, void* data);

struct EcsDeferredCall {
    EcsDeferredFn fn;
    void* data;
};

// A stretch of one lane's commands pushed under one order key. Application sorts the
// segments of all lanes by key, so commands follow the schedule, not the lane that ran them.
struct EcsCmdSegment {
    u64 order;
    u32 first;
    u32 count;
};

typedef void (*EcsSpawnFillFn)(void* user, void* destination, const void* data, u32 start, u32 count, u64 first);

struct EcsSpawnColumn {
    u64 component;  // a registered component below 256
    const void* data;
    u32 broadcast;  // non-zero: data is one element copied into every row
    EcsSpawnFillFn fill;  // when set, writes the elements itself
    void* user;
};

struct EcsSpawnBlock {
    u64 first;  // 0: take count fresh indices; else fresh ids first .. first + count - 1
    u32 count;
    EcsSpawnColumn* columns;
    u32 column_count;
};

// A spawn block as queued and placed.
struct EcsSpawnRecord {
    u64 first;
    u32 count;
    EcsSpawnColumn* columns;
    u32 column_count;
    EcsTable* table;  // null for a block without columns
    i16* column_map;  // per column: its column in table, -1 for a tag
    u32 dense_start;
    u32 first_row;
    u64 order;  // order key of the lane when the block was queued
};

// A column mask of one query match whose columns a lane wrote, stamped later.
struct EcsWrittenMark {
    EcsQueryMatch* match;
    u32 slots;
};

struct EcsLaneState {
    // command list
    u32 page_capacity;
    u32 page_count;
    u32 page_limit;  // 0: no limit
    EcsCmd** pages;
    Allocator* page_allocator;
    u32 cmd_count;
    // spawn list
    u32 spawn_capacity;
    u32 spawn_count;
    u32 spawn_limit;
    EcsSpawnRecord* spawns;
    Allocator* spawn_allocator;
    // command index
    u64* index_slots;  // {i32 stamp, u32 cmd}
    u32 index_capacity;
    u32 index_entries;
    i32 index_generation;
    Arena* cmd_index_arena;
    Allocator cmd_index_allocator;
    Arena* cmd_buffer_arena;
    Allocator cmd_buffer_allocator;
    i32 in_scope;
    const char* scope_label;
    // order of the commands: segments of equal keys, and the lane's current task
    EcsCmdSegment* segments;
    u32 segment_count;
    u32 segment_capacity;
    u64 cmd_order;  // order key of what the lane pushes now (ecs_command.h)
    // written marks queued by ecs_iter_defer_written (ecs_query.h), applied at ecs_scope_end
    EcsWrittenMark* written_marks;
    u32 written_count;
    u32 written_capacity;
    u32 written_max;  // 0: no limit
    Allocator* written_allocator;  // null: the lane's command-buffer allocator
};

// ---------------------------------------------------------------------------
// Resources

struct EcsResource {
    void* data;
    u32 size;
    const char* name;
    u32 name_hash;
    EcsAccessLists systems;
};

// ---------------------------------------------------------------------------
// Schedule (operations in ecs_system.h)

#define ECS_RUN_PAGES 64u
#define ECS_RUN_PAGE_SYSTEMS 64u
#define ECS_MAX_QUEUED_SYSTEMS (ECS_RUN_PAGES * ECS_RUN_PAGE_SYSTEMS)
#define ECS_SCHEDULE_CACHE_ENTRIES 16u
#define ECS_SCHED_ARENA_RESERVE QV_MB(4)

// Dependencies of one run list: per run position the system indices it waits for, and per task
// handle (step * tasks of a step + base of the position + task) the task handles it waits for.
struct EcsSchedule {
    i32** deps;
    i32* dep_counts;
    u16** task_deps;
    u16* task_dep_counts;
    u8* tasks_per_system;
    i32 steps;
};

struct EcsScheduleCacheEntry {
    u64 key;
    u32 system_count;
    u32 steps;
    i32** deps;
    i32* dep_counts;
    u16** task_deps;
    u16* task_dep_counts;
    u8* tasks_per_system;
    u32 stamp;
    u32 valid;
    u32 lanes;  // the lane count the tasks were made for; another count rebuilds
};

// ---------------------------------------------------------------------------
// World

struct EcsWorldInitDesc {
    u64 arena_reserve;          // world arena reserve; 0 = 32 MiB
    u64 arena_commit;           // world arena commit step; 0 = 4 MiB
    u64 cmd_buffer_reserve;     // each lane's "ecs: cmd buffer" reserve; 0 = 16 MiB
    u64 cmd_buffer_commit;      // its commit step; 0 = 64 KiB
    u64 cmd_index_reserve;      // each lane's "ecs: cmd index" reserve (commit 64 KiB); 0 = 16 MiB
    u64 bridge_alloc_reserved;  // smallest reserve of an owned allocator; 0 = none
    u64 large_table_bytes;      // table bytes above which its storage gets arenas of its own; 0 = 65536
};

struct EcsWorld {
    EcsEntityIndex index;
    i32 spawn_reserved;  // dense positions taken by spawn blocks being applied
    Allocator world_allocator;  // user = the world; forwards to arena_allocator
    Allocator arena_allocator;
    u64 bridge_alloc_reserved;
    u64 large_table_bytes;
    EcsSystem** lane_system;  // per lane: the system running there, null outside systems
    u64 tick_counter;         // atomic
    u64* lane_ticks;          // per lane: the running system's change tick, 0 outside systems
    u64 tick;
    u64 next_component_index;
    EcsComponentInfo* components;         // 256 slots
    EcsComponentTables* component_tables;  // 256 lists
    i32 component_count;
    // table store
    EcsTable** table_pages;  // 64 tables per page
    i32 table_page_count;
    i32 table_page_capacity;
    i32 table_count;
    EcsTable* root_table;
    EcsTableMap table_map;
    EcsTable** large_tables;
    u32 large_table_count;
    u32 large_table_capacity;
    // cached queries (ecs_query.h)
    EcsQuery** queries;
    i32 query_count;
    i32 query_capacity;
    // systems (ecs_system.h), chunks of 32 records that never move
    EcsSystem** systems;
    i32 system_count;
    i32 system_capacity;
    // resources
    EcsResource** resources;  // chunks of 32
    i32 resource_count;
    i32 resource_capacity;
    // lanes and deferral
    EcsLaneState* lanes;
    i32 lane_count;  // the run's lane threads: a lane job may be wider than the creating scope
    i32 deferred;
    u32 spawn_pending;  // atomic
    EcsSpawnRecord** spawn_list;
    u32 spawn_list_count;
    // the run list of the current flush generation and the schedule (ecs_system.h); the run
    // list's pages come from the world allocator and are reused by every generation
    u32* run_list[ECS_RUN_PAGES];
    i32 run_count;
    i32 run_pages;
    u64 run_hash;
    EcsSchedule schedule;
    u32 flush_generation;
    u32 flush_phase_end;  // command phase of the code after the current flush (ecs_command.h)
    EcsScheduleCacheEntry sched_cache[ECS_SCHEDULE_CACHE_ENTRIES];
    u32 sched_clock;
    Arena* sched_arena;
    MCRTaskQueue task_queue;
    u32 world_id;
    OsHandle* mutex;
    Arena* arena;
};

// ---------------------------------------------------------------------------
// World

// desc with every zero field replaced by its default (desc may be null).
EcsWorldInitDesc ecs_world_desc_defaults(const EcsWorldInitDesc* desc);
// Main lane. One command buffer per lane of the calling thread's context (1 without one).
EcsWorld* ecs_world_create(const EcsWorldInitDesc* desc);
EcsWorld* ecs_world_create_default();
// Releases the world's arenas and mutex; no destructor runs. Main lane.
void ecs_world_destroy(EcsWorld* world);

// ---------------------------------------------------------------------------
// Entity ids

inline EcsEntity ecs_entity_make(u32 index, u32 generation) { return ((u64)generation << 32) | index; }
inline u32 ecs_entity_index_of(EcsEntity e) { return (u32)e; }
inline u32 ecs_entity_generation(EcsEntity e) { return (u32)(e >> 32); }

// Immediate: a recycled or fresh id, live at once. Deferred: a fresh index (never a
// recycled one) that becomes live when the commands are applied; any lane.
EcsEntity ecs_new_entity(EcsWorld* world);
// Immediate: runs the destructors of the entity's components and recycles its id. Deferred: queued.
void ecs_delete(EcsWorld* world, EcsEntity entity);
i32 ecs_is_alive(const EcsWorld* world, EcsEntity entity);
// The slot of a live id, or null.
EcsEntitySlot* ecs_entity_slot(const EcsWorld* world, EcsEntity entity);
// The first of n consecutive fresh indices, reserved but not live. Any lane, any time.
u64 ecs_reserve_ids(EcsWorld* world, u32 n);
i32 ecs_entity_count(const EcsWorld* world);

// Entity-index steps the world operations are made of.
void ecs_entity_index_init(EcsEntityIndex* index, Allocator* allocator, u64 first_max_index);
EcsEntity ecs_entity_index_new(EcsEntityIndex* index);
// Makes the given id live (its slot page, dense entry and max_index as needed); returns its slot.
EcsEntitySlot* ecs_entity_index_ensure(EcsEntityIndex* index, EcsEntity entity);
// Kills a live id and stores its next generation behind alive_end; anything else is ignored.
void ecs_entity_index_remove(EcsEntityIndex* index, EcsEntity entity);
i32 ecs_entity_index_is_alive(const EcsEntityIndex* index, EcsEntity entity);
EcsEntitySlot* ecs_entity_index_get(const EcsEntityIndex* index, EcsEntity entity);
// 1 when slot i exists and was ever used (live or dead).
i32 ecs_entity_index_used(const EcsEntityIndex* index, u32 i);
// Slot i without checks; its page must exist.
EcsEntitySlot* ecs_entity_index_slot(const EcsEntityIndex* index, u32 i);
// The page of index i, created on demand.
EcsEntitySlot* ecs_entity_index_page(EcsEntityIndex* index, u32 i);
// Grows the dense id array to hold at least n entries.
void ecs_entity_index_reserve_ids(EcsEntityIndex* index, i32 n);
// The next free index of 8 to 255, made live; past 255 a plain new entity.
EcsEntity ecs_new_component_entity(EcsWorld* world);

// An arena with a label, registered with the memory audit under it.
Arena* ecs_arena_create(u64 reserve, u64 commit, const char* label);
// The calling lane's index (0 without a context); asserts it has a command buffer.
u32 ecs_lane_index(const EcsWorld* world);

// ---------------------------------------------------------------------------
// Component registry

// The id of the component of that name, registered now when new (size and alignment of the
// first registration stay). Any lane, under the world's mutex. More than 248 is fatal.
u64 ecs_component_register(EcsWorld* world, u32 size, u32 align, const char* name);
// The same through a per-call-site cache (world_id << 32 | id; a static starting at 0).
u64 ecs_component_register_cached(EcsWorld* world, u64* cache, u32 size, u32 align, const char* name);
// The id of the component named after type T (its size and alignment), through a cache of the call site.
#define ECS_COMPONENT_ID(world, T)                                                                      \
    [&] {                                                                                               \
        static u64 cache_;                                                                              \
        return ecs_component_register_cached(world, &cache_, (u32)sizeof(T), (u32)alignof(T), #T); \
    }()
// The registered component whose name hashes to name_hash, or 0.
u64 ecs_component_find_by_hash(const EcsWorld* world, u32 name_hash);
// The slot of a registered component, null for ids of 256 and above and free slots.
EcsComponentInfo* ecs_component_info(const EcsWorld* world, u64 id);
// Main lane, after registration: applies to elements removed from then on.
void ecs_component_set_dtor(EcsWorld* world, u64 id, EcsComponentDtor dtor);
void ecs_component_set_allocator(EcsWorld* world, u64 id, Allocator* allocator);
// The reflected type of the component's name, or null.
const struct TypeRecord* ecs_component_reflect(const EcsWorld* world, u64 id);
// The registered name, "" for ids of 256 and above and free slots.
const char* ecs_component_name(const EcsWorld* world, u64 id);
// Writes up to capacity registered ids in ascending order (out may be null); returns the total.
u32 ecs_component_list(const EcsWorld* world, u64* out, u32 capacity);
EcsComponentTables* ecs_component_tables(const EcsWorld* world, u64 id);
EcsTableNode* ecs_component_table_node(const EcsComponentTables* list, const EcsTable* table);
// Rows of all tables carrying the component.
u32 ecs_component_entity_count(const EcsWorld* world, u64 id);
void ecs_column_destroy_element(EcsWorld* world, EcsColumn* column, u32 row);
// Fills a fresh slot without lookup and without the lock.
u64 ecs_component_add(EcsWorld* world, u32 size, u32 align, const char* name);
void ecs_component_tables_add_table(EcsWorld* world, EcsComponentTables* list, EcsTable* table, i16 column,
                                    i16 type_index);
// Registered size of id, 0 for tags, unregistered ids and ids of 256 and above.
u32 ecs_component_size(const EcsWorld* world, u64 id);

// ---------------------------------------------------------------------------
// Resources

u32 ecs_resource_find(const EcsWorld* world, const char* name);
// The same through a per-call-site cache (world_id << 32 | id; a static starting at 0); a name not
// registered yet is looked up again next time. Any lane.
u32 ecs_resource_find_cached(const EcsWorld* world, u64* cache, const char* name);
// data of resource id, null for 0 and unknown ids. Any lane.
void* ecs_resource_get(const EcsWorld* world, u32 id);
EcsResource* ecs_resource_record(const EcsWorld* world, u32 id);
// Main lane: the existing id, or a new resource with size zero-filled bytes.
u32 ecs_resource_register(EcsWorld* world, u32 size, u32 align, const char* name);
// Main lane: the existing id, or a new data-less resource.
u32 ecs_resource_declare(EcsWorld* world, const char* name);
void ecs_resource_set(EcsWorld* world, u32 id, void* data);
// data, allocated zero-filled (size bytes, 16-aligned) when still null.
void* ecs_resource_get_or_alloc(EcsWorld* world, u32 id);
// Record index of a table of records in chunks that never move (resources, systems): the chunk
// pointer array grows from 4 by doubling and a chunk is allocated zeroed on first use.
void* ecs_chunked_slot(EcsWorld* world, void*** chunks, i32* capacity, u32 index, u32 per_chunk, u64 record_size);
// Appends a record; returns its id.
u32 ecs_resource_add(EcsWorld* world, void* data, u32 size, const char* name);
// An allocator owned by the resource over a TLSF heap of its own (reserve at least
// bridge_alloc_reserved, commit step 64 KiB); its destroy releases the heap.
Allocator* ecs_owned_allocator(Allocator* out, EcsWorld* world, u32 resource, u64 reserve);
// Wraps an existing allocator as owned by the resource.
Allocator* ecs_owned_allocator_wrap(Allocator* out, EcsWorld* world, u32 resource, const Allocator* wrapped);
