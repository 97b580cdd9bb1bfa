// The scene system: slots and their arenas, loading a cooked scene into a slot when its asset
// is ready, spawning single chunks, finding entities by stable id, and unloading.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/thread_context.h"

#define SCENE_SYSTEM_MSG_NOT_SCENE "not a scene blob"
#define SCENE_SYSTEM_MSG_CHUNKS_OUTSIDE "its chunk list is not an array of SceneChunkRef inside the blob"
#define SCENE_SYSTEM_MSG_TOO_MANY "scene spawn: % entities in one scene"

// The element type is erased: the list is handled as DynArray<u8>, and item_size carries the real
// element size to array_grow. That only works while the DynArray layout is the same for every
// element type.
static void dyn_init(void* array, u32 capacity, u32 item_size, Allocator* a) {
    DynArray<u8>* d = (DynArray<u8>*)array;
    *d = DynArray<u8>{};
    // The list keeps this pointer and not a copy of the allocator, so the allocator must outlive
    // the list and stay at its address.
    d->allocator = a;
    d->items = (u8*)array_grow(nullptr, &d->capacity, capacity, item_size, 0, a, 1);
}


// The scan before the push keeps the list free of duplicates, so registering the same type again
// changes nothing.
static void register_hash(DynArray<u64>* list, u64 hash) {
    for (u32 i = 0; i < list->length; ++i)
        if (list->items[i] == hash) return;
    *scene_array_push(list) = hash;
}

void scene_register_derived(SceneSystem* s, u64 hash) { register_hash(&s->derived, hash); }
void scene_register_not_saveable(SceneSystem* s, u64 hash) { register_hash(&s->not_saveable, hash); }

// The two numbers in each call are the size and alignment in bytes, and they must match the
// component's struct. scene_find_by_stable_id registers EcsStableId again with the same 8, 8 just
// to get its id back, so a change to that pair has to be made in both places.
void scene_component_ids(SceneComponentIds* ids, EcsWorld* w) {
    *ids = SceneComponentIds{};
    ids->stable_id = ecs_component_register(w, 8, 8, "EcsStableId");
    ids->parent = ecs_component_register(w, 8, 8, "EcsParent");
    ids->previous_parent = ecs_component_register(w, 8, 8, "EcsPreviousParent");
    ids->parent_to_world = ecs_component_register(w, 40, 4, "ParentToWorldTransform");
    ids->local = ecs_component_register(w, 40, 4, "LocalTransform");
    ids->world = ecs_component_register(w, 40, 4, "WorldTransform");
    ids->prefab_part = ecs_component_register(w, 16, 8, "EcsPrefabPart");
    ids->prefab_instance = ecs_component_register(w, 24, 4, "EcsPrefabInstance");
    ids->tag = ecs_component_register(w, 1, 1, "SceneEntityTag");
}

// Builds a query of a single term in place. ref ends up pointing at q itself, and the iterators in
// this file start from such a ref.
static void query_one(SceneSystem* s, EcsQuery* q, EcsQuery** ref, const EcsTerm& term) {
    ecs_query_init(q, s->world, &term, 1);
    ecs_query_register(q);
    *ref = q;
}

// Must run before anything else touches s, and s must not be moved or copied afterwards: the lists
// point at s->allocator and the query refs point at the queries inside s.
void scene_init(SceneSystem* s, EcsWorld* w, AssetSystem* assets, const Allocator* allocator) {
    // Wipes every field, so an override such as storage_reserve has to be set after this call or
    // it is lost.
    memset(s, 0, sizeof *s);
    s->world = w;
    s->assets = assets;
    s->allocator = *allocator;
    Allocator* a = &s->allocator;
    dyn_init(&s->slots, 8, sizeof(SceneSlot), a);
    dyn_init(&s->not_saveable, 8, sizeof(u64), a);
    dyn_init(&s->prefab_indexes, 8, sizeof(PrefabIndex*), a);
    dyn_init(&s->prefab_templates, 4, sizeof(PrefabTemplate*), a);
    dyn_init(&s->derived, 8, sizeof(u64), a);
    dyn_init(&s->pending_replacements, 4, sizeof(PrefabReplacement), a);
    s->cooker = SceneCooker{scene_cook_text, prefab_cook_text, entity_chunk_cook_blob};
    // These registrations push to derived and not_saveable, so they have to come after the
    // dyn_init calls that give those lists their allocator.
    scene_register_derived(s, reflect_type_hash("WorldTransform"));
    scene_register_derived(s, reflect_type_hash("EcsPreviousParent"));
    scene_register_derived(s, reflect_type_hash("ParentToWorldTransform"));
    scene_register_not_saveable(s, reflect_type_hash("ColliderBody"));
    SceneComponentIds ids;
    // The ids themselves are dropped here. The call is made so that the components named by the
    // queries below are registered before those queries are built.
    scene_component_ids(&ids, w);
    query_one(s, &s->tag_query, &s->tag_query_ref, EcsIn(SceneEntityTag));
    query_one(s, &s->stable_id_query, &s->stable_id_query_ref, EcsIn(EcsStableId));
    query_one(s, &s->part_query, &s->part_query_ref, EcsIn(EcsPrefabPart));
    query_one(s, &s->instance_query, &s->instance_query_ref, EcsIn(EcsPrefabInstance));
    query_one(s, &s->parent_query, &s->parent_query_ref, EcsIn(EcsParent));
    if (assets) {
        asset_add_listener(assets, reflect_type_hash("PrefabBlobAsset"), scene_on_prefab_changed, s);
        // Remembers that a listener was added, so that scene_shutdown removes it only when there
        // was an asset system to add it to.
        s->listening = 1;
    }
}

void scene_shutdown(SceneSystem* s) {
    // The listener goes first, so no prefab change can be reported to a system whose templates and
    // indexes are being destroyed.
    if (s->listening) asset_remove_listener(s->assets, scene_on_prefab_changed, s);
    s->listening = 0;
    for (u32 i = 0; i < s->pending_replacements.length; ++i)
        prefab_template_destroy(s, s->pending_replacements.items[i].old_template);
    // Zeroing the length after the destroy loop keeps a second shutdown from destroying the same
    // templates again.
    s->pending_replacements.length = 0;
    scene_templates_shutdown(s);
    for (u32 i = 0; i < s->prefab_indexes.length; ++i) prefab_index_destroy(s, s->prefab_indexes.items[i]);
    s->prefab_indexes.length = 0;
}

// ---------------------------------------------------------------------------
// Slots

SceneSlot* scene_slot_get(SceneSystem* s, SceneIdx index) {
    // Never returns null: the none index and any index past the end share none_slot, so callers
    // need no check. Otherwise the result points into the growable slots array, and a later
    // scene_load may push to it, so do not hold the pointer across one.
    if (index == SCENE_IDX_NONE || index >= s->slots.length) return &s->none_slot;
    return &s->slots.items[index];
}

Arena* scene_slot_spawn_arena(SceneSlot* slot) {
    // Created on first use, so a slot that never spawns anything reserves no address space.
    if (!slot->spawn_arena) slot->spawn_arena = ecs_arena_create(SCENE_SPAWN_ARENA_RESERVE, SCENE_SPAWN_ARENA_COMMIT, "scene: spawn");
    return slot->spawn_arena;
}

// Gives the slot one arena and one allocator per lane, so that lanes can allocate component data
// without sharing an arena. The number of lanes is fixed by the first call: if that comes from a
// thread with no context or a lane count of 0, the slot has a single arena from then on.
Allocator* scene_slot_component_storage(SceneSystem* s, SceneSlot* slot) {
    if (slot->storage_allocators) return slot->storage_allocators;
    const ThreadContext* t = tctx_get();
    const u32 lanes = t && t->lane_count ? t->lane_count : 1;
    const u64 reserve = s->storage_reserve ? s->storage_reserve : SCENE_STORAGE_RESERVE;
    // The lists come from the system's allocator, not the spawn arena: a spawn into the
    // none-slot gives its spawn-arena records back when it ends, the storage lives on.
    Allocator* a = &s->allocator;
    slot->storage_arenas = (Arena**)a->alloc(a->user, sizeof(Arena*) * lanes, 16, 1);
    slot->storage_allocators = (Allocator*)a->alloc(a->user, sizeof(Allocator) * lanes, 16, 1);
    for (u32 i = 0; i < lanes; ++i) {
        slot->storage_arenas[i] = ecs_arena_create(reserve, SCENE_STORAGE_COMMIT, "scene: component storage");
        arena_allocator(&slot->storage_allocators[i], slot->storage_arenas[i]);
    }
    slot->lane_count = lanes;
    return slot->storage_allocators;
}

// Works on a slot that never allocated: lane_count is then 0 and the null storage_arenas is not
// read. The fields are cleared afterwards, so a second release does nothing and later use of the
// slot creates new arenas.
void scene_slot_release(SceneSlot* slot) {
    for (u32 i = 0; i < slot->lane_count; ++i) arena_destroy(slot->storage_arenas[i]);
    if (slot->spawn_arena) arena_destroy(slot->spawn_arena);
    slot->spawn_arena = nullptr;
    slot->storage_arenas = nullptr;
    slot->storage_allocators = nullptr;
    slot->lane_count = 0;
}

// Picks where an entity's component data is allocated: the caller's allocator if given, otherwise
// the storage of the slot named by the entity's SceneIdx, in the arena of the calling lane. An
// entity without that component, or a world where it is not registered, ends up at the none-slot.
Allocator* scene_entity_allocator(SceneSystem* s, Allocator* explicit_allocator, EcsEntity e) {
    if (explicit_allocator) return explicit_allocator;
    const u64 idx = ecs_component_find_by_hash(s->world, reflect_type_hash("SceneIdx"));
    const u8* v = idx ? (const u8*)ecs_get(s->world, e, idx) : nullptr;
    SceneSlot* slot = scene_slot_get(s, v ? *v : (SceneIdx)SCENE_IDX_NONE);
    Allocator* lanes = scene_slot_component_storage(s, slot);
    const ThreadContext* t = tctx_get();
    const u32 lane = t ? t->lane : 0;
    // The slot may have been set up with fewer lanes than the caller runs with. With one arena and
    // a call from lane 3, index 3 would be past the end, so arena 0 is used.
    return &lanes[lane < slot->lane_count ? lane : 0];
}

// The result points into path, so it lives only as long as path does. At most one root is removed:
// "assets/maps/a" gives "maps/a", while "assets/cooked/a" gives "cooked/a".
const char* scene_strip_asset_root(const char* path) {
    if (!strncmp(path, "assets/", 7)) return path + 7;
    if (!strncmp(path, "cooked/", 7)) return path + 7;
    return path;
}

// ---------------------------------------------------------------------------
// Loading

// Loads do not overlap (scene_load refuses a second one while one is loading), so the pending
// slot is the slot of the delivered scene.
static void scene_on_scene_ready(AssetSystem*, const AssetReadyInfo* info) {
    SceneSystem* s = (SceneSystem*)info->user_data;
    if (s->pending_slot >= s->slots.length) return;
    SceneSlot* slot = &s->slots.items[s->pending_slot];
    // scene_unload clears loading, so a scene that arrives after its slot was unloaded is dropped
    // here instead of being spawned into a free slot.
    if (!slot->loading) return;
    // Cleared before the spawn, so a repeated delivery for the same load does not spawn the scene
    // twice.
    slot->loading = 0;
    scene_spawn_scene(s, (const SceneBlobAsset*)info->data, s->pending_slot);
}

// Claims a slot and returns its index at once; the entities appear later, when
// scene_on_scene_ready runs. Returns SCENE_IDX_NONE if another load is still under way or all
// slots are taken. Without an asset system the slot is claimed but nothing is ever delivered to
// it.
SceneIdx scene_load(SceneSystem* s, const char* path) {
    for (u32 i = 0; i < s->slots.length; ++i) {
        SceneSlot* busy = &s->slots.items[i];
        if (!busy->loading) continue;
        // A load that failed never calls back; it does not hold the next one up.
        if (!s->assets || asset_get_state(s->assets, busy->asset) == ASSET_STATE_FAILED ||
            !asset_get_entry(s->assets, busy->asset)) {
            // Only loading is cleared. The slot stays in_use, so its index remains valid for the
            // caller and is not handed out again until scene_unload.
            busy->loading = 0;
            continue;
        }
        QV_ERROR("scene", SCENE_MSG_LOAD_BUSY, path, asset_get_path(s->assets, busy->asset), i);
        return SCENE_IDX_NONE;
    }
    // Takes the lowest free slot and grows the array only when there is none. With in_use of 1, 0,
    // 1 the index is 1; with 1, 1, 1 it is 3, which equals the length and leads to the push below.
    u32 index = 0;
    while (index < s->slots.length && s->slots.items[index].in_use) index++;
    if (index >= SCENE_MAX_SLOTS) {
        QV_ERROR("scene", SCENE_MSG_SLOTS_FULL, path, SCENE_MAX_SLOTS);
        return SCENE_IDX_NONE;
    }
    if (index == s->slots.length) scene_array_push(&s->slots);
    SceneSlot* slot = &s->slots.items[index];
    *slot = SceneSlot{};
    slot->in_use = 1;
    slot->loading = 1;
    // Set before asset_load, so that a ready callback made from inside that call would already
    // find the right slot.
    s->pending_slot = (u8)index;
    AssetLoadDesc d = {};
    d.path = path;
    d.on_ready = scene_on_scene_ready;
    d.user_data = s;
    const AssetHandle h = s->assets ? asset_load(s->assets, &d) : 0;
    // Indexed anew instead of through slot, because code run during asset_load could push to slots
    // and move the array.
    s->slots.items[index].asset = h;
    return (SceneIdx)index;
}

// The scene's chunk array, refused unless it lies inside the scene blob.
static const SceneChunkRef* scene_chunks_checked(const SceneBlobAsset* scene, u32* n) {
    *n = 0;
    // The header is checked before any other field is used, since chunks can only be read if the
    // blob is at least as large as SceneBlobAsset.
    if (!scene || scene->header.magic != BLOB_ASSET_MAGIC || scene->header.asset_size < sizeof(SceneBlobAsset) ||
        scene->header.asset_type_hash != reflect_type_hash("SceneBlobAsset")) {
        QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, "SceneBlobAsset", SCENE_SYSTEM_MSG_NOT_SCENE);
        return nullptr;
    }
    // An empty list is valid: it returns null with n at 0 and, unlike the refusals, logs nothing.
    if (!scene->chunks.size) return nullptr;
    // The offset counts from the chunks field itself, not from the start of the blob. If the field
    // sat at byte 64 with an offset of 32, the array would begin at byte 96, and 96 plus its size
    // in bytes must not exceed asset_size. The sum is signed so that an offset pointing before the
    // blob shows up as negative.
    const i64 at = (i64)offsetof(SceneBlobAsset, chunks) + scene->chunks.offset;
    if (scene->chunks.type_size != sizeof(SceneChunkRef) || scene->chunks.typehash != reflect_type_hash("SceneChunkRef") ||
        scene->chunks.size % sizeof(SceneChunkRef) || at < 0 || (u64)at + scene->chunks.size > scene->header.asset_size) {
        QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, "SceneBlobAsset", SCENE_SYSTEM_MSG_CHUNKS_OUTSIDE);
        return nullptr;
    }
    return scene_blob_chunks(scene, n);
}

// Works in passes: check and count every chunk, reserve all entity ids in one go, add the chunks
// as sources, resolve external references, then spawn. Returns the number of ids reserved, nested
// prefab entities included, or 0 when no chunk was usable.
u32 scene_spawn_scene(SceneSystem* s, const SceneBlobAsset* scene, SceneIdx index) {
    u32 n = 0;
    const SceneChunkRef* refs = scene_chunks_checked(scene, &n);
    SceneSpawnContext c;
    scene_spawn_begin(&c, s, index, 1);
    ScratchScope scratch;
    // c.arena is named as the arena to avoid, so that ending the scratch cannot take back records
    // the spawn context has put there.
    tctx_scratch_begin(&scratch, c.arena);
    Allocator* a = &scratch.allocator;
    // Zeroed memory is required: a chunk refused in the loop below leaves its entry null, and the
    // later pass skips it by that. The extra element keeps the size above zero when n is 0.
    const EntityChunkBlobAsset** chunks = (const EntityChunkBlobAsset**)a->alloc(a->user, sizeof(void*) * (n + 1), 16, 1);
    const AssetHandle** deps = (const AssetHandle**)a->alloc(a->user, sizeof(void*) * (n + 1), 16, 1);
    u32* dep_counts = (u32*)a->alloc(a->user, sizeof(u32) * (n + 1), 16, 1);
    // Summed in 64 bits so the limit can be checked before narrowing. Two chunks of 3,000,000,000
    // entities make 6,000,000,000, which in 32 bits would wrap to 1,705,032,704 and pass
    // unnoticed.
    u64 total = 0;
    for (u32 i = 0; i < n; ++i) {
        blob_asset_ref_check(&refs[i].chunk, "EntityChunkBlobAsset");
        const EntityChunkBlobAsset* chunk = (const EntityChunkBlobAsset*)asset_ref_get(s->assets, &refs[i].chunk);
        // A scene registered from memory has its references still unbound: find them by path.
        const AssetHandle h = refs[i].chunk.handle >> 32 ? refs[i].chunk.handle
                                                          : asset_get_handle_by_path(s->assets, blob_string_get(&refs[i].chunk.path));
        const AssetEntry* e = asset_get_entry(s->assets, h);
        const char* name = e && e->path ? e->path : "EntityChunkBlobAsset";
        // A missing or invalid chunk is skipped and the rest of the scene still spawns.
        if (!chunk || !scene_chunk_validate(chunk, e ? e->payload_size : 0, "EntityChunkBlobAsset", name)) continue;
        chunks[i] = chunk;
        deps[i] = e->dep_handles;
        dep_counts[i] = e->dep_count;
        total += scene_chunk_spawn_count(&c, chunk, deps[i], dep_counts[i]);
    }
    if (!total) {
        // Even with nothing to spawn, both the scratch and the context have to be closed, in the
        // reverse order of their opening.
        tctx_temp_end(&scratch.temp);
        scene_spawn_end(&c);
        return 0;
    }
    QV_ASSERT_MSG(total <= 0xFFFFFFFFull, SCENE_SYSTEM_MSG_TOO_MANY, total);
    // One range covers the whole scene. It was sized with the same chunks and dependency lists
    // that are passed to scene_spawn_add_chunk below; the two passes must stay in step or the
    // range will not fit.
    c.first_id = c.next_id = ecs_reserve_ids(s->world, (u32)total);
    for (u32 i = 0; i < n; ++i) {
        if (chunks[i]) scene_spawn_add_chunk(&c, chunks[i], deps[i], dep_counts[i]);
    }
    // Nested sources come after their parents in the list; the top-level ones spawn them.
    SceneSpawnSource** tops = (SceneSpawnSource**)a->alloc(a->user, sizeof(void*) * (c.source_count + 1), 16, 1);
    u32 top_count = 0;
    for (u32 i = 0; i < c.source_count; ++i)
        if (!c.sources[i]->parent) tops[top_count++] = c.sources[i];
    // Runs after the last chunk is added, when the source list is complete, and before any entity
    // is spawned.
    scene_spawn_resolve_externals(&c, 0);
    scene_spawn_run(&c, tops, top_count);
    scene_spawn_schedule_records(&c);
    tctx_temp_end(&scratch.temp);
    scene_spawn_end(&c);
    QV_INFO("scene", SCENE_MSG_LOADED, total);
    return (u32)total;
}

// Spawns one chunk outside a scene load. The return value is the chunk's own entity_count: it
// leaves out entities of expanded prefabs and can be larger than the number of ids written to out.
// A null or empty chunk, or one that fails validation, gives 0.
u32 scene_spawn_chunk_ex(SceneSystem* s, const EntityChunkBlobAsset* chunk, const AssetHandle* deps, u32 dep_count,
                         SceneIdx index, b32 resolve_in_world, b32 expand, EcsEntity* out, u32 capacity) {
    if (!s || !chunk || !chunk->entity_count) return 0;
    // There is no asset entry to take a payload size from, so the chunk is measured against the
    // size in its own header.
    if (!scene_chunk_validate(chunk, chunk->header.asset_size, "EntityChunkBlobAsset", "EntityChunkBlobAsset")) return 0;
    SceneSpawnContext c;
    scene_spawn_begin(&c, s, index, expand);
    const u32 total = scene_chunk_spawn_count(&c, chunk, deps, dep_count);
    c.first_id = c.next_id = ecs_reserve_ids(s->world, total);
    SceneSpawnSource* src = scene_spawn_add_chunk(&c, chunk, deps, dep_count);
    scene_spawn_resolve_externals(&c, resolve_in_world);
    scene_spawn_source(&c, src);
    u32 written = 0;
    // Lists the chunk's own entities in block order; ids are consecutive within a block. With
    // blocks of 3 and 2 entities and a capacity of 4, out receives the three of the first block
    // and the first one of the second. A null out skips this.
    for (u32 b = 0; b < src->block_count && out && written < capacity; ++b) {
        for (u32 r = 0; r < src->blocks[b].entity_count && written < capacity; ++r)
            out[written++] = src->block_first_ids[b] + r;
    }
    scene_spawn_schedule_records(&c);
    scene_spawn_end(&c);
    return chunk->entity_count;
}

u32 scene_spawn_chunk(SceneSystem* s, const EntityChunkBlobAsset* chunk, const AssetHandle* deps, u32 dep_count,
                      EcsEntity* out, u32 capacity) {
    return scene_spawn_chunk_ex(s, chunk, deps, dep_count, SCENE_IDX_NONE, 0, 1, out, capacity);
}

// Starts a load for each dependency the blob lists and writes one handle per entry, at most
// capacity. Returns how many were written.
u32 scene_blob_dependency_handles(AssetSystem* assets, const void* blob, AssetHandle* out, u32 capacity) {
    const BlobAssetHeader* h = (const BlobAssetHeader*)blob;
    u32 n = 0;
    const StringBlob* paths =
        (const StringBlob*)blob_ptr_get(&h->dependencies, "StringBlob", reflect_type_hash("StringBlob"), sizeof(StringBlob));
    n = blob_ptr_count(&h->dependencies);
    u32 i = 0;
    for (; i < n && i < capacity; ++i) {
        AssetLoadDesc d = {};
        d.path = blob_string_get(&paths[i]);
        const AssetHandle handle = assets ? asset_load(assets, &d) : 0;
        // A dependency that is not ready yet is written as 0 and not left out, because chunk
        // blocks name their prefab by position in this list and a gap would shift all later ones.
        out[i] = assets && asset_is_ready(assets, handle) ? handle : 0;
    }
    return i;
}

u32 scene_spawn_chunk_in_slot(SceneSystem* s, const EntityChunkBlobAsset* chunk, SceneIdx index, EcsEntity* out,
                              u32 capacity) {
    if (!s || !chunk || !chunk->entity_count) return 0;
    SceneSlot* slot = scene_slot_get(s, index);
    Arena* arena = scene_slot_spawn_arena(slot);
    const u32 listed = blob_ptr_count(&chunk->header.dependencies);
    // Taken from the slot's spawn arena, so the list is not tied to a scratch scope that ends with
    // this call. The extra element avoids a zero-sized push when nothing is listed.
    AssetHandle* deps = (AssetHandle*)arena_push(arena, sizeof(AssetHandle) * (listed + 1), 16, 1);
    const u32 n = scene_blob_dependency_handles(s->assets, chunk, deps, listed);
    // Unlike scene_spawn_chunk, this asks for external references to be resolved in the world and
    // leaves nested prefabs unexpanded.
    return scene_spawn_chunk_ex(s, chunk, deps, n, index, 1, 0, out, capacity);
}

// Fills in the entities that are still 0 by looking up their stable ids in one pass over the
// world. Entries already set and ids of 0 are left alone, and an id that no entity carries leaves
// its entry at 0.
void scene_find_by_stable_id(SceneSystem* s, const u64* ids, EcsEntity* entities, u32 count, Allocator* scratch) {
    SceneSidMap map;
    scene_sid_map_init(&map, 2 * count, 16, count + 1, scratch);
    u32* entry = (u32*)scratch->alloc(scratch->user, sizeof(u32) * (count + 1), 16, 0);
    u32 wanted = 0;
    for (u32 i = 0; i < count; ++i) {
        entry[i] = 0xFFFFFFFFu;
        if (entities[i] || !ids[i]) continue;
        // A record is the stable id followed by the entity found for it, 0 until then. Equal ids
        // share a record and count once: ids 7, 7, 9 give a wanted of 2, and both sevens receive
        // the same entity.
        const u64 rec[2] = {ids[i], 0};
        b32 inserted = 0;
        entry[i] = scene_sid_map_insert(&map, rec, &inserted);
        wanted += inserted;
    }
    if (!wanted) return;
    const u64 sid = ecs_component_register(s->world, 8, 8, "EcsStableId");
    EcsIter it;
    ecs_iter_init(&it, s->stable_id_query_ref);
    while (wanted && ecs_iter_next_table(&it)) {
        const i32 col = ecs_table_column_index(it.table, sid);
        const EcsStableId* v = (const EcsStableId*)ecs_table_element(it.table, it.first_row, col);
        for (u32 r = 0; r < it.count; ++r) {
            u64* rec = (u64*)scene_sid_map_find(&map, v[r].id);
            // The first match wins. Testing rec[1] also keeps wanted from being lowered twice for
            // one id, which would let the unsigned count run past 0.
            if (rec && !rec[1]) {
                rec[1] = it.entities[r];
                wanted--;
            }
        }
    }
    for (u32 i = 0; i < count; ++i) {
        // entry is a record index and records are 16 bytes apart; element 1 of the record is the
        // entity.
        if (entry[i] != 0xFFFFFFFFu) entities[i] = ((const u64*)(map.records + (u64)entry[i] * 16))[1];
    }
}

// Deletes the live entities that carry SceneEntityTag and SceneIdx == index; returns how many.
static u32 delete_slot_entities(SceneSystem* s, SceneIdx index) {
    const u64 idx = ecs_component_find_by_hash(s->world, reflect_type_hash("SceneIdx"));
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // The first pass only counts tagged rows, which bounds the size of the list whatever slot they
    // belong to.
    u32 rows = 0;
    EcsIter it;
    ecs_iter_init(&it, s->tag_query_ref);
    while (ecs_iter_next_table(&it)) rows += it.count;
    EcsEntity* doomed = (EcsEntity*)scratch.allocator.alloc(scratch.allocator.user, sizeof(EcsEntity) * (rows + 1), 16, 0);
    u32 n = 0;
    ecs_iter_init(&it, s->tag_query_ref);
    while (idx && ecs_iter_next_table(&it)) {
        const i32 col = ecs_table_column_index(it.table, idx);
        // The query asks only for the tag, so a table may lack SceneIdx. Its entities belong to no
        // slot and are kept.
        if (col < 0) continue;
        const u8* v = (const u8*)ecs_table_element(it.table, it.first_row, col);
        for (u32 r = 0; r < it.count; ++r)
            if (v[r] == index) doomed[n++] = it.entities[r];
    }
    // Deleting waits until the iteration is over, because removing entities while walking their
    // tables would change the rows being read.
    for (u32 i = 0; i < n; ++i) ecs_delete(s->world, doomed[i]);
    tctx_temp_end(&scratch.temp);
    return n;
}

struct SceneSlotRelease {
    SceneSystem* scenes;
    SceneSlot slot;  // the arenas as they were at the unload
    SceneIdx index;
};

// Runs when the bracket of an unload closes, after the blocks queued in it were placed: the
// slot's entities spawned in that bracket go too (unless the slot was taken again meanwhile),
// then the memory they were filled from.
static void slot_release_deferred(EcsWorld*, void* data) {
    SceneSlotRelease* r = (SceneSlotRelease*)data;
    if (r->index < r->scenes->slots.length && !r->scenes->slots.items[r->index].in_use)
        delete_slot_entities(r->scenes, r->index);
    scene_slot_release(&r->slot);
}

// Does nothing for the none index, an index out of range or a slot not in use, so unloading twice
// is harmless.
void scene_unload(SceneSystem* s, SceneIdx index) {
    if (index == SCENE_IDX_NONE || index >= s->slots.length || !s->slots.items[index].in_use) return;
    SceneSlot* slot = &s->slots.items[index];
    // Entities go before the arenas are released, since their component data may live in those
    // arenas.
    const u32 n = delete_slot_entities(s, index);
    // A handle whose upper half is 0 was never bound to an asset, as when the slot was claimed
    // without an asset system, and there is nothing to release.
    if (slot->asset >> 32) {
        QV_INFO("scene", SCENE_MSG_UNLOAD, n);
        if (s->assets) asset_release(s->assets, slot->asset);
    }
    if (s->world->deferred) {
        // Blocks spawned into the slot in this bracket are filled from its arenas when the
        // bracket closes, before its deferred calls run: release them then.
        const SceneSlotRelease r = {s, *slot, index};
        ecs_defer_call(s->world, slot_release_deferred, &r, sizeof r);
        // Ownership of the arenas has passed to the deferred call. Clearing the fields makes a
        // scene loaded into this slot before the bracket closes create its own arenas, and keeps
        // the old ones from being released twice.
        slot->spawn_arena = nullptr;
        slot->storage_arenas = nullptr;
        slot->storage_allocators = nullptr;
        slot->lane_count = 0;
    } else {
        scene_slot_release(slot);
    }
    // With in_use at 0 the slot is open to scene_load again, and slot_release_deferred takes it as
    // a sign that leftover entities may be deleted.
    slot->in_use = 0;
    slot->loading = 0;
    slot->asset = 0;
}

// Tells whether prefab a is b or reaches b through nested prefabs. For a chain a, x, b it compares
// a at depth 0, x at depth 1 and finds b at depth 2. The comparison comes before the data lookup,
// so b itself need not be loaded, but a prefab on the way without data ends its branch with 0.
b32 scene_prefab_depends_on(SceneSystem* s, AssetHandle a, AssetHandle b, u32 depth) {
    if (a == b) return 1;
    const PrefabBlobAsset* p = s->assets ? (const PrefabBlobAsset*)asset_get_data(s->assets, a) : nullptr;
    // The depth limit ends the recursion when prefabs refer to each other in a circle. It also
    // means that a b nested deeper than the limit is reported as not reached.
    if (!p || depth > SCENE_MAX_NESTING) return 0;
    const AssetEntry* e = asset_get_entry(s->assets, a);
    u32 n = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(&p->chunk, &n);
    for (u32 i = 0; i < n; ++i) {
        const u32 dep = blocks[i].prefab_dep;
        // Only dependencies that a block actually uses as its prefab are followed, and an index
        // outside the entry's list is ignored.
        if (dep != SCENE_DEP_NONE && e && dep < e->dep_count && scene_prefab_depends_on(s, e->dep_handles[dep], b, depth + 1))
            return 1;
    }
    return 0;
}
