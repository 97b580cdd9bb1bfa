// The scene layer: scene slots, loading cooked scenes into them and unloading them, spawning
// entity chunks in bulk, stable ids and their maps, the serialisable-field rules and the
// prefab index.
//
//   SceneSystem scenes;
//   scene_init(&scenes, world, assets, &allocator);          // main lane, once
//   SceneIdx slot = scene_load(&scenes, "levels/arena.qvt");  // spawns once the asset is ready
//   ...
//   scene_unload(&scenes, slot);                              // deletes exactly its entities
//   scene_shutdown(&scenes);
//
// Everything here runs on the main lane; only the fills of spawned blocks are shared over
// lanes (inside the ECS bracket they run between its two end barriers). A spawn reserves all
// of its entity ids in one ecs_reserve_ids call, so a load gives the same ids whatever the
// lane count.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/scene/scene_format.h"
#include "qv/src/lib/rng.h"

// Messages of the scene layer (tag "scene"; tests assert them).
#define SCENE_MSG_LOADED "scene loaded: % entities"
#define SCENE_MSG_UNLOAD "scene_unload: deleting % entities"
#define SCENE_MSG_LOAD_BUSY \
    "scene_load: '%' refused: '%' is still loading into slot % (load one scene at a time, after the first is ready)"
#define SCENE_MSG_SLOTS_FULL "scene_load: '%' refused: all % scene slots are in use (unload one first)"
#define SCENE_MSG_BAD_CHUNK "scene load: '%' refused: %"
#define SCENE_MSG_DROP_COMPONENT \
    "scene load: dropping component % (runtime size %, cooked size %) -- the cooked layout differs: re-run the " \
    "cook, and check for pointer-sized fields"
#define SCENE_MSG_NESTED_NOT_LOADED "prefab: a nested prefab (dependency %) is not loaded; its instances are skipped"
#define SCENE_MSG_NOT_PREFAB "prefab: dependency % is not a PrefabBlobAsset"
#define SCENE_MSG_TOO_DEEP "prefab: nesting deeper than % (a prefab containing itself?)"
#define SCENE_MSG_NO_ROOT "prefab: % has no root entity (a variant, or a stale cook)"
#define SCENE_MSG_COLUMN_OVERFLOW "scene spawn: column overflow"
#define SCENE_MSG_NONE_SLOT_FULL                                                                        \
    "scene spawn: the spawn arena of spawns without a scene (% reserved, SCENE_SPAWN_ARENA_RESERVE) is " \
    "exhausted by spawns made inside the ECS bracket; spawn those into a scene slot"
#define SCENE_MSG_ARRAY_NOT_DYN                                                                             \
    "scene serialize: %.% is a non-DynArray Array, which is not supported (use DynArray(T), or exclude the " \
    "component with scene_register_not_saveable)"
#define SCENE_MSG_OWNED_POINTER "scene serialize: %.% is an owned pointer that must point to a blob asset (BlobAssetHeader-first)"
#define SCENE_MSG_UNION_MEMBER "scene serialize: %.%: union member '%' needs structural conversion (unsupported)"
#define SCENE_MSG_RUNTIME_STRING \
    "scene serialize: %.% is a runtime String, which is not supported (use a fixed string like String64Bytes)"
#define SCENE_MSG_UNREFLECTED                                                                                     \
    "scene serialize: %.% has an UNREFLECTED type -- codegen could not resolve it, so it cannot be saved. If its " \
    "type is an enum or struct declared in this codebase, add QV_REFLECT() above that declaration and rebuild. If " \
    "% is runtime-only state, exclude it with scene_register_not_saveable(sys, %)."
#define SCENE_MSG_UNSUPPORTED_KIND "scene serialize: %.% has unsupported field type % (%)"

#define SCENE_MSG_INSTANTIATE_NOT_LOADED "prefab_instantiate: the prefab is not loaded"
#define SCENE_MSG_INSTANTIATE_NOT_PREFAB "prefab_instantiate: the handle is not a PrefabBlobAsset"

#define SCENE_MSG_SAVED "scene saved: % entities (1 chunk) to %"

#define PREFAB_MSG_NO_SOURCE "prefab: the catalog has no source for %; not saved"
#define PREFAB_MSG_APPLY_NOT_LOADED "prefab apply: the instance's prefab is not loaded"
#define PREFAB_MSG_NESTED_NOT_LOADED "prefab write: a nested prefab is not loaded"
#define PREFAB_MSG_NOT_COOKED "prefab: % did not cook"
#define PREFAB_MSG_NOT_WRITTEN "prefab: could not write % or its cooked file"
#define PREFAB_MSG_CREATE_ALREADY_PART "prefab_create: the entity is already part of a prefab instance"
#define PREFAB_MSG_APPLY_NOT_INSTANCE "prefab_apply: the entity is not part of a prefab instance"
#define PREFAB_MSG_REVERT_NOT_INSTANCE "prefab_revert: the entity is not part of a prefab instance"
#define PREFAB_MSG_REVERT_NOT_LOADED "prefab_revert: the instance's prefab is not loaded"
#define PREFAB_MSG_REVERT_PART_NOT_INSTANCE "prefab_revert_part: the entity is not part of a prefab instance"
#define PREFAB_MSG_REVERT_PART_NOT_LOADED "prefab_revert_part: the instance's prefab is not loaded"
#define PREFAB_MSG_CREATED "prefab created: % (% entities)"
#define PREFAB_MSG_APPLIED "prefab applied: %"
#define PREFAB_MSG_UPDATED "prefab: % instances updated"
#define PREFAB_MSG_NO_NEW_ROOT "prefab: the replaced prefab has no root; its instances keep their old parts"

#define SCENE_MSG_NO_ALLOCATOR                                                                             \
    "scene load: component % owns a DynArray or blob and has no allocator (ecs_component_set_allocator), so its " \
    "loaded storage lives only as long as the scene"

// Build switch: 1 warns about loaded components whose dynamic storage stays in the scene's arenas.
#ifndef SCENE_STORAGE_DIAGNOSTICS
#define SCENE_STORAGE_DIAGNOSTICS 0
#endif

#define SCENE_SPAWN_ARENA_RESERVE 0x4000000ull   // 64 MiB per slot
#define SCENE_SPAWN_ARENA_COMMIT 0x10000ull      // 64 KiB
#define SCENE_STORAGE_RESERVE 0x1000000ull       // 16 MiB per lane, when SceneSystem.storage_reserve is 0
#define SCENE_STORAGE_COMMIT 0x40000ull          // 256 KiB
#define SCENE_MAX_NESTING 16u
#define SCENE_MAX_SLOTS 255u                     // slot indices 0 to 254; 255 is none

// ---------------------------------------------------------------------------
// Stable ids and the stable id map

// combine(s, t): instance id first, part id second; never 0.
u64 stable_id_combine(u64 s, u64 t);
// (block << 32 | row) + 1.
inline u64 scene_local_ref_encode(u32 block, u32 row) { return (((u64)block << 32) | row) + 1; }
u32 scene_sid_hash(u64 key);

// Open addressing over 8-byte slots {hash low, record index high; high all ones = empty},
// records dense in insertion order, each starting with its u64 key. The first insert of a key wins.
struct SceneSidMap {
    u64* slots;
    u32 capacity;  // a power of two, at least 16
    u32 mask;
    u8* records;
    u32 stride;    // bytes per record (16 for {key, value})
    u32 count;
    u32 record_capacity;
    Allocator* allocator;  // slots and records grow through it
};

// An empty map with at least `capacity` slots (rounded to a power of two, at least 16) and
// room for `records` records; records may be the caller's array (then not grown past it).
void scene_sid_map_init(SceneSidMap* map, u32 capacity, u32 stride, u32 records, Allocator* allocator);
// The record of key, or null.
void* scene_sid_map_find(const SceneSidMap* map, u64 key);
// Appends record (starting with its key) unless the key is present; returns the index of the
// key's record and sets *inserted.
u32 scene_sid_map_insert(SceneSidMap* map, const void* record, b32* inserted);
// Builds a map over n 16-byte {key, value} records in place, dropping later repeats of a key;
// *count becomes the unique count.
void sid_index_build(SceneSidMap* map, u64* records, u32* count, Allocator* allocator);

struct SceneSystem;
struct SceneSpawnSource;

// Room for one more item (grown through the array's allocator); asserts past max_capacity.
template <typename T>
T* scene_array_push(DynArray<T>* d) {
    d->items = (T*)array_grow(d->items, &d->capacity, d->length + 1, sizeof(T), d->max_capacity, d->allocator, 1);
    QV_ASSERT_MSG(d->length < d->capacity, "scene: array past its max_capacity %", d->max_capacity);
    return &d->items[d->length++];
}

// The entity's non-zero stable id, or a fresh one from generator, then set on it.
u64 scene_stable_id_get_or_assign(EcsWorld* world, EcsEntity entity, u64 stable_id_component, Rng* generator);
// Every matched entity without EcsStableId gets a fresh id; then the matched entities and their
// ids in ascending id order (arrays from allocator).
void scene_collect_sorted(EcsWorld* world, EcsQuery* query, EcsEntity** out_entities, u64** out_ids, u32* out_count,
                          Allocator* allocator);
// root followed by all its descendants (through EcsParent), breadth first.
void scene_collect_hierarchy(SceneSystem* scenes, EcsEntity root, DynArray<u64>* out, Allocator* allocator);

// ---------------------------------------------------------------------------
// Serialisable field rules

// Asserts (with a message naming the type, the field and the way out) on fields a scene cannot carry.
void scene_check_field(const FieldRecord* field, const char* type_name);
void scene_check_type(const TypeRecord* type);
const char* scene_field_type_name(u32 kind);
b32 scene_type_owns_storage(const TypeRecord* type);
b32 scene_type_is_blob(const TypeRecord* type);
b32 scene_type_is_entity_ref(const TypeRecord* type, u32 size);
b32 scene_type_has_entity_ref(const TypeRecord* type);
b32 scene_type_has_asset_ref(const TypeRecord* type);
// SceneChunkColumn.flags of a component type (SCENE_COLUMN_*).
u32 scene_column_flags(const TypeRecord* type);

// ---------------------------------------------------------------------------
// Slots and the scene system

struct SceneSlot {
    u32 in_use;
    AssetHandle asset;          // the scene asset loaded into the slot
    Arena* spawn_arena;         // "scene: spawn"
    Arena** storage_arenas;     // per lane, "scene: component storage"
    Allocator* storage_allocators;
    u32 lane_count;
    u32 loading;                // set from scene_load until the scene spawned (or its load failed)
};

// Component ids of the scene layer in one world (scene_idx is left 0 by scene_component_ids).
struct SceneComponentIds {
    u64 stable_id, scene_idx, parent, previous_parent, parent_to_world, local, world, prefab_part, prefab_instance,
        tag;
};

struct PrefabIndexEntry {
    u64 stable_id;
    u32 block;
    u32 row;
    u64 nested_part_id;  // 0 for the prefab's own rows
};
static_assert(sizeof(PrefabIndexEntry) == 24, "PrefabIndexEntry is 24 bytes");

struct PrefabIndex {
    AssetHandle prefab;
    const PrefabBlobAsset* data;
    u32 version;
    u64 dependency_hash;
    i32 generation;
    Arena* arena;  // "scene: prefab index"
    SceneSidMap map;  // stable id -> PrefabIndexEntry
};

struct PrefabTemplate;
struct EntityChunkText;

// The cooks a scene system hands its texts to (the asset layer's entity cook). Each returns a blob
// from allocator (its size in *out_size), or null when the text does not cook; name serves only
// in messages. Unset members cook nothing: the writers then log that the text did not cook.
struct SceneCooker {
    void* (*chunk_text)(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator);
    void* (*prefab_text)(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator);
    void* (*chunk_blob)(const EntityChunkText* chunk, const char* name, Arena* in_use, u32* out_size,
                        Allocator* allocator);
};

struct PrefabReplacement {
    AssetHandle prefab;
    PrefabTemplate* old_template;
};

struct SceneSystem {
    EcsWorld* world;
    AssetSystem* assets;  // may be null
    Allocator allocator;
    DynArray<PrefabIndex*> prefab_indexes;
    DynArray<u64> derived;
    DynArray<u64> not_saveable;
    i32 prefab_generation;
    EcsQuery* tag_query_ref;
    EcsQuery* stable_id_query_ref;
    EcsQuery tag_query;
    EcsQuery stable_id_query;
    EcsQuery* part_query_ref;
    EcsQuery part_query;
    EcsQuery* instance_query_ref;
    EcsQuery instance_query;
    EcsQuery* parent_query_ref;
    EcsQuery parent_query;
    DynArray<SceneSlot> slots;
    SceneSlot none_slot;
    u8 pending_slot;
    u64 storage_reserve;  // per-lane component storage reserve; 0 = SCENE_STORAGE_RESERVE
    DynArray<PrefabTemplate*> prefab_templates;
    SceneSystem* template_system;  // private world of the templates; created with the first one
    SceneCooker cooker;            // the entity cook by default; zero fields: nothing cooks
    DynArray<PrefabReplacement> pending_replacements;  // prefabs whose instances await an update
    u32 listening;                 // 1 once scene_on_prefab_changed is an asset listener
};

// Main lane. allocator is copied; every record and array of the system comes from it.
void scene_init(SceneSystem* scenes, EcsWorld* world, AssetSystem* assets, const Allocator* allocator);
// Destroys the prefab indexes; slots and their arenas stay.
void scene_shutdown(SceneSystem* scenes);
// The slot taken for path (SCENE_IDX_NONE when refused); the scene spawns when its asset is ready.
SceneIdx scene_load(SceneSystem* scenes, const char* path);
void scene_unload(SceneSystem* scenes, SceneIdx index);
// Entities spawned (0: nothing to spawn, or a refused blob).
u32 scene_spawn_scene(SceneSystem* scenes, const SceneBlobAsset* scene, SceneIdx index);
u32 scene_spawn_chunk_ex(SceneSystem* scenes, const EntityChunkBlobAsset* chunk, const AssetHandle* deps,
                         u32 dep_count, SceneIdx index, b32 resolve_in_world, b32 expand, EcsEntity* out,
                         u32 capacity);
u32 scene_spawn_chunk(SceneSystem* scenes, const EntityChunkBlobAsset* chunk, const AssetHandle* deps, u32 dep_count,
                      EcsEntity* out, u32 capacity);
u32 scene_spawn_chunk_in_slot(SceneSystem* scenes, const EntityChunkBlobAsset* chunk, SceneIdx index, EcsEntity* out,
                              u32 capacity);
// Fills entities[i] that are 0 (and whose id is not 0) with the first live entity carrying ids[i].
void scene_find_by_stable_id(SceneSystem* scenes, const u64* ids, EcsEntity* entities, u32 count,
                             Allocator* scratch);
SceneSlot* scene_slot_get(SceneSystem* scenes, SceneIdx index);
Arena* scene_slot_spawn_arena(SceneSlot* slot);
Allocator* scene_slot_component_storage(SceneSystem* scenes, SceneSlot* slot);
void scene_slot_release(SceneSlot* slot);
void scene_component_ids(SceneComponentIds* ids, EcsWorld* world);
const char* scene_strip_asset_root(const char* path);
void scene_register_derived(SceneSystem* scenes, u64 name_hash);
void scene_register_not_saveable(SceneSystem* scenes, u64 name_hash);

// ---------------------------------------------------------------------------
// Spawning

struct SceneSpawnSource {
    const EntityChunkBlobAsset* chunk;
    const SceneChunkBlock* blocks;
    const AssetHandle* deps;
    u32 dep_count;
    u64* block_first_ids;
    u32 block_count;
    u32 instance_count;
    u32* block_part_counts;  // prefab sources only
    i32 root_block;
    i32 root_row;
    u64 first_root;
    const PrefabBlobAsset* prefab;  // null for a scene chunk
    AssetHandle prefab_handle;
    SceneSpawnSource* parent;
    u32 parent_block;
    const u64* instance_sids;
    u32 instance_sid_count;
    SceneSpawnSource** nested;  // per block; null where the block spawns as plain rows
    u32 depth;
    u64* externals;  // external_count per instance
    u32 external_count;
};

struct SceneSpawnContext {
    SceneSystem* scenes;
    EcsWorld* world;
    SceneSlot* slot;
    Arena* arena;
    Allocator allocator;
    SceneComponentIds ids;
    const u8* scene_index_value;  // null without a slot index
    u32 expand;
    u64 first_id;
    u64 next_id;
    SceneSpawnSource** sources;
    u32 source_count;
    u32 source_capacity;
    u32 flags;  // bit 0: some planned chunk carries instance records
    u32 tag;
    TempScope rewind;  // spawns without a scene made outside the bracket give their records back
    u32 rewind_open;
};

void scene_spawn_begin(SceneSpawnContext* ctx, SceneSystem* scenes, SceneIdx index, b32 expand);
// Gives back what the spawn took of a shared spawn arena when nothing reads it later.
void scene_spawn_end(SceneSpawnContext* ctx);
u32 scene_chunk_spawn_count(SceneSpawnContext* ctx, const EntityChunkBlobAsset* chunk, const AssetHandle* deps,
                            u32 dep_count);
SceneSpawnSource* scene_spawn_add_chunk(SceneSpawnContext* ctx, const EntityChunkBlobAsset* chunk,
                                        const AssetHandle* deps, u32 dep_count);
void scene_spawn_plan(SceneSpawnContext* ctx, SceneSpawnSource* source);
void scene_spawn_resolve_externals(SceneSpawnContext* ctx, b32 resolve_in_world);
u32 scene_blob_dependency_handles(AssetSystem* assets, const void* blob, AssetHandle* out, u32 capacity);
b32 scene_prefab_depends_on(SceneSystem* scenes, AssetHandle a, AssetHandle b, u32 depth);
u64 scene_part_stable_id(const SceneSpawnSource* source, u64 part_sid, u32 instance);
void scene_spawn_run(SceneSpawnContext* ctx, SceneSpawnSource** sources, u32 count);

// The steps of spawning a source. Every planned block becomes one column list (in the spawn
// arena) committed as one ecs_spawn_block: stored columns, derived transforms, generated ids.
#define SCENE_COLUMN_EXTRA 12u       // columns a block's list holds beyond its stored ones
#define SCENE_ROOT_COLUMN_EXTRA 16u  // the same for a prefab source's roots

// Where a block's rows come from: rows per instance, and the prefab root row (skipped among
// the parts) or a fixed row (every spawned row copies it); -1 for none.
struct SceneSpawnFillSettings {
    const SceneSpawnSource* source;
    u32 rows_per_instance;
    i32 root_row;
    i32 fixed_row;
};

// Per filled column: how spawned rows map to stored rows and what converts them.
struct SceneColumnFill {
    const TypeRecord* type;
    u32 element_size;
    u32 column_flags;
    const SceneSpawnSource* source;
    Allocator* storage;  // per lane; null when the component owns no storage
    u32 storage_lanes;
    u32 rows_per_instance;
    i32 root_row;
    i32 fixed_row;
    u32 rearrange;
};

struct SceneColumnList {
    EcsSpawnColumn* columns;
    u32 count;
    u32 capacity;
    u32 always_derive;  // derive WorldTransform from LocalTransform even without a parent column
    i32 local_index;    // of the LocalTransform, WorldTransform and EcsParent columns; -1 none
    i32 world_index;
    i32 parent_index;
    u64 rehome[SCENE_COLUMN_EXTRA];  // components whose rows received dynamic storage
    u32 rehome_count;
};

void scene_spawn_list_init(SceneSpawnContext* ctx, SceneColumnList* list, u32 capacity);
// The block's stored columns that resolve to a live component, in order; skips the generated
// ones (stable ids, scene index, previous parent, parent-to-world), prefab parts of a prefab
// source, world transforms of prefab rows (prefab set) and components already in the list.
void scene_spawn_add_chunk_columns(SceneSpawnContext* ctx, SceneColumnList* list, const SceneChunkBlock* block,
                                   const SceneSpawnFillSettings* fill, b32 prefab);
// Adds the derived columns (previous parent and parent-to-world beside a parent column, a world
// transform from the local one), spawns the block and queues the transform links and re-homing.
void scene_spawn_block_commit(SceneSpawnContext* ctx, SceneColumnList* list, u64 first, u32 count);
// The roots of a prefab source, one per instance, from the prefab's root row and, for a nested
// source, the parent chunk's instance row.
void scene_spawn_roots(SceneSpawnContext* ctx, SceneSpawnSource* source);
void scene_spawn_source(SceneSpawnContext* ctx, SceneSpawnSource* source);
// The live entity a stored entity reference names for instance i of source (0 when none).
EcsEntity scene_remap_entity(const SceneSpawnSource* source, u32 instance, u64 value);
// The component a cooked column fills, registering reflected ones; 0 drops the column.
u64 scene_resolve_component(EcsWorld* world, const SceneChunkColumn* column);
// The explicit allocator when given, else the calling lane's storage of the entity's slot.
Allocator* scene_entity_allocator(SceneSystem* scenes, Allocator* explicit_allocator, EcsEntity entity);
// Copies one stored row of type into dst, converting references and dynamic storage.
void scene_convert_row(const TypeRecord* type, void* dst, const void* src, const SceneSpawnSource* source,
                       u32 instance, Allocator* storage);
void scene_fix_asset_ref(BlobAssetRef* ref, const SceneSpawnSource* source);
// Deferred after a block whose component owns storage: when the component has its own allocator
// (ecs_component_set_allocator), the rows' DynArrays and owned blobs move into it; otherwise they
// stay in the slot's storage arenas, which live as long as the scene.
void scene_storage_rehome(EcsWorld* world, u64 component, EcsEntity first, u32 count);
// Copies every DynArray and owned blob inside value into allocator memory and points at the copies.
void scene_value_rehome(const TypeRecord* type, void* value, Allocator* allocator);

// ---------------------------------------------------------------------------
// Prefab index

PrefabIndex* prefab_index_get(SceneSystem* scenes, AssetHandle prefab, u32 depth);
// The rule by which cached indexes and templates stay valid: built from the asset's current data
// and version, and (once the prefab generation moved) with an unchanged dependency hash, in
// which case *generation catches up.
b32 prefab_cache_valid(SceneSystem* scenes, AssetHandle prefab, const void* data, const void* built_from, u32 version,
                       u64 dependency_hash, i32* generation);
PrefabIndex* prefab_index_build(SceneSystem* scenes, AssetHandle prefab, u32 depth);
void prefab_index_destroy(SceneSystem* scenes, PrefabIndex* index);
u64 prefab_dependency_hash(SceneSystem* scenes, AssetHandle prefab, u32 depth);
EcsEntity prefab_instance_find_part(SceneSystem* scenes, const SceneSpawnSource* source, u32 instance, u64 stable_id);
LocalTransform* prefab_root_local_transform(LocalTransform* out, const SceneSpawnSource* source);
// A loaded PrefabBlobAsset behind handle (logging as nested planning does), or null.
const PrefabBlobAsset* scene_resolve_prefab(SceneSystem* scenes, const AssetHandle* deps, u32 dep_count, u32 dep);

// ---------------------------------------------------------------------------
// Prefab instances

// Applies the per-instance records (overrides, removed components, removed parts) of every
// source of a finished spawn: deeper sources first, so an outer chunk's record wins; parts are
// deleted after every override ran. ctx is a copy that lives in the slot's spawn arena.
void scene_apply_instance_records(EcsWorld* world, SceneSpawnContext* ctx);
// After a spawn's sources ran: when a planned chunk carries instance records, schedules
// scene_apply_instance_records on a copy of ctx (at once outside the ECS bracket).
void scene_spawn_schedule_records(SceneSpawnContext* ctx);
// The source that spawned the nested instance with stable id instance_sid inside instance
// `instance` of source, and that instance's index in it (*out_instance); null when none.
SceneSpawnSource* scene_find_nested_instance(SceneSpawnContext* ctx, const SceneSpawnSource* source, u32 instance,
                                             u64 instance_sid, u32* out_instance);
// Applies one override to target; entity references in its row resolve through source for instance.
void scene_apply_override(SceneSpawnContext* ctx, const SceneSpawnSource* source, u32 instance, EcsEntity target,
                          const PrefabOverrideBlob* override_record);

// A request to prefab_instantiate. Every pointer names `count` entries or is null.
struct PrefabInstantiateDesc {
    AssetHandle prefab;               // a ready PrefabBlobAsset
    u32 count;                        // instances to spawn; 0 is refused
    const LocalTransform* transforms; // each root's local transform; null = the prefab root's stored one
    const vec3* positions;            // with transforms null: each root's position; null = the stored position
    EcsEntity parent;                 // every root's EcsParent; 0 = none
    u32 scene_tag;                    // non-zero: every entity gets SceneEntityTag even without a scene slot
    const u64* stable_ids;            // each instance's stable id (0 becomes 1); null = fresh random ids
    u8 scene;                         // slot to spawn into; SCENE_IDX_NONE (255) for none -- 0 is slot 0
    EcsEntity* out_entities;          // receives each instance's root, or null
};

// Instances spawned (count), 0 on failure (logged; the world stays as it was).
u32 prefab_instantiate(SceneSystem* scenes, const PrefabInstantiateDesc* desc);
// The outermost instance root of a spawned prefab entity: its part's live root, the entity itself
// when it carries EcsPrefabInstance, else 0 (also for dead entities).
EcsEntity prefab_instance_root(EcsWorld* world, EcsEntity entity);

// ---------------------------------------------------------------------------
// Prefab templates: one live instance per prefab in a private world, the reference copy that
// instances are compared with, updated from and reverted to.

struct PrefabTemplateEntry {
    u64 stable_id;
    EcsEntity entity;
};

struct PrefabTemplate {
    AssetHandle prefab;
    const PrefabBlobAsset* data;
    u32 version;
    u64 dependency_hash;
    i32 generation;
    u64 root_sid;
    EcsEntity root;   // in scenes->template_system->world
    Arena* arena;     // "scene: prefab template"
    SceneSidMap map;  // template stable id -> PrefabTemplateEntry
};

// Instance root -> its parts, contiguous in `parts`.
struct PrefabPartsEntry {
    EcsEntity root;
    u32 first;
    u32 count;
};

struct PrefabPartsMap {
    SceneSidMap map;  // root -> PrefabPartsEntry
    EcsEntity* parts;
    u32 part_count;
};

// The valid cached template of prefab, rebuilt when stale; null when the prefab is not ready or
// cannot be instantiated.
PrefabTemplate* prefab_template_get(SceneSystem* scenes, AssetHandle prefab);
EcsEntity prefab_template_find(const PrefabTemplate* tmpl, u64 stable_id);
// Deletes the template's entities from the template world and frees the record.
void prefab_template_destroy(SceneSystem* scenes, PrefabTemplate* tmpl);
// Every instance root that has parts, with its parts (arrays from allocator).
void prefab_parts_map_build(SceneSystem* scenes, Allocator* allocator, PrefabPartsMap* out);
// The parts entry of root, or null.
const PrefabPartsEntry* prefab_parts_find(const PrefabPartsMap* map, EcsEntity root);
// Destroys every template, then the template system and its world (from scene_shutdown).
void scene_templates_shutdown(SceneSystem* scenes);
b32 prefab_is_live_part(EcsWorld* world, EcsEntity entity);
b32 prefab_template_lacks_component(SceneSystem* scenes, const PrefabTemplate* tmpl, u64 name_hash);

// ---------------------------------------------------------------------------
// Entity text form (".qvt" documents of chunks and prefabs)

#define SCENE_TEXT_VERSION 23u

struct StringBuilder;
// One entity block: "entity <id>", then its components, overrides, removed parts and removed
// components. Components (and overrides) the world cannot name or size are left out.
void scene_text_write_entity(StringBuilder* sb, const EntityBlobAsset* entity, EcsWorld* world);
// The header ("type", "version", "---") and every entity, blocks separated by an empty line.
void scene_text_write_chunk(StringBuilder* sb, const EntityChunkText* chunk, EcsWorld* world, u32 version,
                            const char* type_name);
// Reads a document into an EntityChunkText blob from allocator (size in *out_size, the header's
// version in *out_version); null without a "---" line or when a field line is refused.
void* scene_text_read_chunk(const char* text, u32 length, Allocator* allocator, u32* out_size, u32* out_version);
// The entity text form into bb: the EntityChunkText root first (*out_root; its header is left
// to the caller), the header's version into *out_version, then one EntityBlobAsset per entity
// line. 0 without a "---" line or when a field line is refused.
b32 entity_text_parse(const char* text, u32 length, EntityChunkText** out_root, u32* out_version, BlobBuilder* bb);
// The lines of one entity, from the line after its entity line up to the next entity line,
// which is left as the current line: components, overrides (their field ranges merged into
// spans), removed parts and removed components. 0 when a field line is refused.
b32 entity_text_parse_entity(QvtextLines* lines, EntityBlobAsset* entity, BlobBuilder* bb);
// The single-entity form: the header, then "stable_id <id>" and component sections (overrides and
// removals are not part of it). The EntityBlobAsset root is allocated first in bb (*out_root);
// the reflected types of the first ENTITY_TEXT_MAX_TYPES components read go to out_types, their
// count to *out_count. 0 without a "---" line or when a field line is refused.
#define ENTITY_TEXT_MAX_TYPES 64u
b32 entity_text_parse_single(const char* text, u32 length, EntityBlobAsset** out_root, u32* out_version,
                             BlobBuilder* bb, const TypeRecord** out_types, u32* out_count);
// Sorts spans by offset (stable) and merges ranges that touch or overlap; returns the count kept.
u32 scene_spans_merge(PrefabFieldSpan* spans, u32 count);

// ---------------------------------------------------------------------------
// Serialisation utilities

struct BlobBuilder;
// The SceneBlobAsset listing count chunks (paths, bounds as {min, max} pairs); asset_size set.
SceneBlobAsset* scene_write_scene_blob(BlobBuilder* bb, const char* scene_dir, const char* const* chunk_paths,
                                       const vec3* bounds, u32 count);
// Addresses of every row of the component (by stable type hash and stored size) in chunk, in
// block order, while out_rows has room; returns the count of all matching rows.
u32 scene_chunk_component_rows(const EntityChunkBlobAsset* chunk, u64 stable_type_hash, u32 data_size,
                               const void** out_rows, u32 capacity);
// 1 when the type holds neither entity nor asset references.
b32 scene_type_is_plain(const TypeRecord* type);

// How entity references are stored: the value the entity map gives (16-byte {entity, value}
// records), else the referenced entity's value of `component` (its EcsStableId), else 0.
struct SceneRefMap {
    u64 component;                 // 0: none
    const SceneSidMap* entities;   // null: none
};

// 0 for components in the not-saveable list and for types whose every field is a handle.
b32 scene_component_saveable(const SceneSystem* scenes, const TypeRecord* type, u64 name_hash);
// The stored form of value into a new u8 blob array at out: entity references through refs,
// asset references by path, DynArrays as blob arrays, owned blobs embedded, handles zeroed.
void scene_write_value(BlobBuilder* bb, BlobPtr* out, const TypeRecord* type, const void* value, u32 size,
                       EcsWorld* world, const SceneRefMap* refs, AssetSystem* assets);
// The entity written whole: every saveable component of its table, in column order, but those
// whose name hash is in skip.
void scene_write_entity(SceneSystem* scenes, BlobBuilder* bb, EntityBlobAsset* record, EcsWorld* world,
                        EcsEntity entity, u64 stable_id, const SceneRefMap* refs, AssetSystem* assets, const u64* skip,
                        u32 skip_count);
struct PrefabPartsMap;
// An EntityChunkText of count entities. With parts (instance roots -> their parts), an instance
// root is written as its differences from its prefab and EcsPrefabPart is left out of the others.
EntityChunkText* scene_write_chunk_text(SceneSystem* scenes, BlobBuilder* bb, EcsWorld* world, const EcsEntity* entities,
                                        const u64* stable_ids, u32 count, const SceneRefMap* refs, AssetSystem* assets,
                                        const PrefabPartsMap* parts);

// ---------------------------------------------------------------------------
// Instances against their templates

// One side of a comparison: how an entity is named inside an instance (live side: parts maps
// entity -> template stable id, 16-byte records) or inside a template (part_component: the
// template world's EcsPrefabPart).
struct SceneDiffSide {
    EcsWorld* world;
    EcsEntity root;
    u64 part_component;
    u64 root_key;  // the template's root stable id
    const SceneSidMap* parts;
};
struct SceneDiffCompare {
    const SceneDiffSide* live;
    const SceneDiffSide* tmpl;
};

// kind 0: none or dead; 1: the root or a part (value: its template stable id); 2: any other (the entity).
void scene_entity_key(const SceneDiffSide* side, EcsEntity entity, u32* kind, u64* value);
// Without cmp, entity references compare as ids.
b32 scene_field_equal(const FieldRecord* field, const u8* a, const u8* b, const SceneDiffCompare* cmp);
b32 scene_fields_equal(const TypeRecord* type, const u8* a, const u8* b, const SceneDiffCompare* cmp);
b32 scene_value_equal(u32 kind, const TypeRecord* type, const u8* a, const u8* b, u64 size, const SceneDiffCompare* cmp);
// Appends the spans (offsets from base) of the fields that differ; a span starting where the
// last one added since `first` ends extends it. Blob headers, handles and hidden fields never differ.
void scene_diff_fields(const TypeRecord* type, const u8* live, const u8* tmpl, u32 base, DynArray<PrefabFieldSpan>* spans,
                       u32 first, const SceneDiffCompare* cmp);
// LocalTransform, EcsParent, EcsPrefabInstance, SceneEntityTag: an instance root keeps its own.
b32 scene_is_root_own_component(u64 name_hash);
// Components that take no part in an instance's differences.
b32 scene_component_skipped(const SceneSystem* scenes, const EcsComponentInfo* info, const TypeRecord* type, b32 root);
// root as an instance record: components of its own, overrides, removed parts and components
// against template (null: everything written whole). parts: {part, template_sid} pairs.
void scene_write_instance_diff(SceneSystem* scenes, BlobBuilder* bb, EntityBlobAsset* record, EcsEntity root,
                               u64 stable_id, const PrefabTemplate* tmpl, const u64* parts, u32 part_count,
                               const SceneRefMap* refs, b32 omit_parent);
// 1 when entity is a top-level instance root and was written as its differences.
b32 scene_write_instance(SceneSystem* scenes, const PrefabPartsMap* parts, BlobBuilder* bb, EntityBlobAsset* record,
                         EcsEntity entity, u64 stable_id, const SceneRefMap* refs);

// ---------------------------------------------------------------------------
// Saving scenes

// Where a scene path saves (a leading "assets/" dropped; output root "assets").
struct SceneSavePaths {
    const char* scene_path;  // P
    const char* folder;      // F: "<dir>/<name>" or "<name>"
    const char* chunk_path;  // "F/chunk_0.qvt"
    const char* chunk_file;  // "assets/F/chunk_0.qvt"
    const char* scene_file;  // "assets/P"
};
void scene_save_paths(const char* path, Allocator* allocator, SceneSavePaths* out);
// Writes every entity tagged SceneEntityTag (parts of live prefab instances left out, carried by
// their instance roots; tagged entities without a slot joining `index`, SCENE_IDX_NONE taking a
// new slot) as the entity chunk text and the scene text; returns the slot saved. Nothing is cooked.
SceneIdx scene_save_default(SceneSystem* scenes, SceneIdx index, const char* path);

// ---------------------------------------------------------------------------
// Writing scenes and prefabs, cooked

// The scene's texts (and with cook, their cooked blobs and cook stamps); the output root is
// "assets", or the catalog's source root of path. Returns the slot saved.
SceneIdx scene_save(SceneSystem* scenes, SceneIdx index, const char* path, b32 cook);
// Cooks text (as a document of type, or as an entity chunk when type is null), writes the blob
// to its cooked path and records the cook stamp; 0 (logged) when it did not cook or write.
b32 scene_write_cooked(SceneSystem* scenes, const char* text_path, const char* text, u32 length,
                       const TypeRecord* type, Allocator* allocator);
// The stored form of an asset reference: its path without "assets/" or "cooked/" (empty without
// a known handle), no handle. Returns the type hash written.
u32 scene_asset_ref_copy(BlobBuilder* bb, BlobAssetRef* dst, const BlobAssetRef* src, AssetSystem* assets);

// The catalog's source document of the prefab (from allocator), or null (logged).
char* prefab_source_path(SceneSystem* scenes, AssetHandle prefab, Allocator* allocator);

// Kinds of the entities of a prefab write.
#define PREFAB_WRITE_WHOLE 0u     // written whole
#define PREFAB_WRITE_INSTANCE 1u  // the root of a nested instance, written as its differences
#define PREFAB_WRITE_PART 2u      // carried by its nested instance's record

// One prefab write, from prefab_write_begin to prefab_write_finish; memory from `allocator`.
struct PrefabWriter {
    SceneSystem* scenes;
    EcsEntity root;
    b32 apply;
    PrefabTemplate* tmpl;       // apply: the root's current template
    PrefabIndex* index;         // apply: the root's prefab index
    DynArray<u64> hierarchy;    // root first, then descendants breadth first
    u8* kinds;                  // per hierarchy entity
    SceneSidMap positions;      // entity -> hierarchy position
    SceneSidMap root_parts;     // template_sid -> the root's part
    u64* ids;                   // {entity, written id} per hierarchy entity
    SceneSidMap id_index;       // entity -> written id
    PrefabPartsMap* parts;
    Allocator* allocator;
};

// 0 (logged) when applying and the root's prefab is not loaded.
b32 prefab_write_begin(PrefabWriter* writer, SceneSystem* scenes, EcsEntity root, b32 apply, Allocator* allocator);
// The prefab's entity text into sb; 0 (nothing written) when a nested prefab is not loaded.
b32 prefab_write_text(PrefabWriter* writer, StringBuilder* sb, Allocator* allocator);
// Cooks text, writes it to source_path and the blob to its cooked path; the blob in asset system
// memory, or null (logged) when it did not cook or a file could not be written.
void* prefab_write_cooked(SceneSystem* scenes, const char* source_path, const char* text, u32 length, u32* out_size);
// Makes every written entity a part of the root.
void prefab_write_finish(PrefabWriter* writer);
// {part, template id} pairs of nested instance root; returns the count listed.
u32 prefab_write_nested_parts(PrefabWriter* writer, EcsEntity nested_root, const PrefabTemplate* tmpl, u64* out_pairs,
                              u32 capacity);
// The entity's hierarchy position, or 0xFFFFFFFF.
u32 prefab_write_position(const PrefabWriter* writer, EcsEntity entity);

// The entities as a cooked EntityChunkBlobAsset named "snapshot" (from allocator), or null.
void* scene_snapshot(SceneSystem* scenes, const EcsEntity* entities, u32 count, u32* out_size, Allocator* allocator);
// Every stable id of the chunk replaced by a fresh one from a generator seeded with seed.
void scene_chunk_rekey(EntityChunkBlobAsset* chunk, u32 seed);

// ---------------------------------------------------------------------------
// Prefab instance update

// Asset listener (event 0 before a PrefabBlobAsset's data changes, 1 after; user: the scene system).
void scene_on_prefab_changed(AssetSystem* assets, AssetHandle prefab, u32 event, void* scenes);
// Syncs the instances of every pending replacement (a deferred call; data: the scene system).
void prefab_update_instances(EcsWorld* world, void* scenes);
// Filter of a sync: a zero member matches everything.
struct PrefabSyncFilter {
    EcsEntity entity;
    u64 component;
};
// Three-way merge of instance root with old (base) and new template; force drops the instance's edits.
void prefab_instance_sync(SceneSystem* scenes, const PrefabPartsMap* parts, EcsEntity root, const PrefabTemplate* old_tmpl,
                          const PrefabTemplate* new_tmpl, b32 force, const PrefabSyncFilter* filter);
b32 prefab_skip_component(const SceneSystem* scenes, const EcsComponentInfo* info, const TypeRecord* type, b32 is_root);
void prefab_release_field(const FieldRecord* field, u8* value, Allocator* allocator);
void prefab_release_fields(const TypeRecord* type, u8* value, Allocator* allocator);
void prefab_release_outside_spans(const TypeRecord* type, u8* value, u32 base, const PrefabFieldSpan* spans, u32 count,
                                  Allocator* allocator);
void prefab_release_in_span(const TypeRecord* type, u8* value, u32 base, u32 span_offset, u32 span_size,
                            Allocator* allocator, b32 rehome);
struct PrefabRemap {
    EcsWorld* template_world;
    EcsEntity template_root;
    u64 root_sid;
    u64 template_part_component;
    EcsEntity instance_root;
    const SceneSidMap* parts;  // template stable id -> instance entity
};
void prefab_remap_value(const PrefabRemap* remap, const TypeRecord* type, u8* value);
EcsEntity prefab_remap_entity(const PrefabRemap* remap, EcsEntity template_entity);
// Repairs the part links of a copied selection: nested roots whose root is outside become top level.
void prefab_relink_selection(SceneSystem* scenes, const EcsEntity* entities, u32 count);

// ---------------------------------------------------------------------------
// Prefab editing (tools)

// A new prefab from the hierarchy under root, written to path; its handle, or 0.
AssetHandle prefab_create(SceneSystem* scenes, EcsEntity root, const char* path);
// Writes the instance of entity back into its prefab; 1 when the prefab was rewritten.
b32 prefab_apply(SceneSystem* scenes, EcsEntity entity);
b32 prefab_revert(SceneSystem* scenes, EcsEntity entity);
b32 prefab_revert_part(SceneSystem* scenes, EcsEntity entity, u64 component);
// 0: no difference (or not applicable); 1: differs (spans appended to out when given); 2: the
// prefab has no counterpart.
u32 prefab_component_overrides(SceneSystem* scenes, EcsEntity entity, u64 component, DynArray<PrefabFieldSpan>* out);

// ---------------------------------------------------------------------------
// Prefab flattening

#define PREFAB_MSG_FLATTEN_NOT_READY "prefab_flatten: not a ready prefab"
#define PREFAB_MSG_FLATTEN_NOT_REFLECTED "prefab_flatten: % is not a reflected type"
#define PREFAB_MSG_FLATTEN_TOO_DEEP "prefab_flatten: nesting deeper than % (a prefab containing itself?)"
#define PREFAB_MSG_FLATTEN_NO_ROOT "prefab_flatten: % has no root entity"
#define PREFAB_MSG_FLATTEN_NESTED_NOT_LOADED "prefab_flatten: nested prefab (dependency %) is not loaded"
#define PREFAB_MSG_FLATTEN_NOT_PREFAB "prefab_flatten: dependency % is not a PrefabBlobAsset"
#define PREFAB_MSG_FLATTEN_DUPLICATE "prefab_flatten: two parts share the id %"
#define PREFAB_MSG_FLATTEN_CYCLE "prefab_flatten: a parent cycle through part %"

// One part of a flattened prefab.
struct PrefabFlatPart {
    u64 id;              // stable id within the prefab (combined for parts of nested prefabs)
    i32 parent;          // index of the parent part, -1 for none
    u32 removed;         // 1 when an override removed it or an ancestor
    WorldTransform world;  // relative to the prefab root (the root is the identity)
    void** components;   // per requested component: its value, or null
};
struct PrefabFlatResult {
    PrefabFlatPart* parts;
    u32 count;
};
// The prefab with its nested prefabs as one array of parts, overrides applied; everything from
// allocator (an arena-style one: nothing is released, also not on failure). 0 on failure (logged).
b32 prefab_flatten(AssetSystem* assets, AssetHandle prefab, const char* const* names, u32 name_count,
                   Allocator* allocator, PrefabFlatResult* out);
