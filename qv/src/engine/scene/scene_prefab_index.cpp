// The prefab index: every stable id a part of a prefab can carry (its own rows and the parts of
// its nested instances) mapped to the block and row that produce it, cached per prefab asset
// and checked for staleness on every use.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"

// Answers which block and row of a prefab produce a given stable id, and turns that answer into a
// live entity of a spawn. Requests go through prefab_index_get, which reuses a cached index or
// replaces a stale one; building asks it again for each nested prefab, so nested indexes land in
// the same list on the scene system. That list owns the indexes, and a later request may destroy
// one that has gone stale. The system's prefab generation decides when the costlier walk over all
// dependencies is repeated.
static u32 sid_index_slot_count(u64 total) {
    // The count is a power of two so that slots - 1 works as a mask, and at least twice the
    // records so that the table stays half empty. A total of 100 gives 256; a total of 0 gives 16.
    u32 s = 16;
    while (s < 2 * total) s <<= 1;
    return s;
}

const PrefabBlobAsset* scene_resolve_prefab(SceneSystem* s, const AssetHandle* deps, u32 dep_count, u32 dep) {
    // The range test comes before deps[dep] is read, and readiness before the entry and data are
    // used.
    if (!s->assets || dep >= dep_count || !asset_is_ready(s->assets, deps[dep])) {
        QV_ERROR("scene", SCENE_MSG_NESTED_NOT_LOADED, dep);
        return nullptr;
    }
    const AssetEntry* e = asset_get_entry(s->assets, deps[dep]);
    // The type key is what justifies the cast below; a ready asset of another type is refused.
    if (!e || e->type_key != reflect_type_hash("PrefabBlobAsset")) {
        QV_ERROR("scene", SCENE_MSG_NOT_PREFAB, dep);
        return nullptr;
    }
    return (const PrefabBlobAsset*)asset_get_data(s->assets, deps[dep]);
}

// Folds handle, data address and version of the prefab with the same hash of each nested block's
// prefab, so a reload anywhere below changes the result.
u64 prefab_dependency_hash(SceneSystem* s, AssetHandle p, u32 depth) {
    const PrefabBlobAsset* data = s->assets ? (const PrefabBlobAsset*)asset_get_data(s->assets, p) : nullptr;
    // A prefab without data contributes 0, so the hash changes once it is loaded. The depth limit
    // also ends the recursion if prefabs refer to each other in a circle.
    if (!data || depth > SCENE_MAX_NESTING) return 0;
    u64 h = stable_id_combine(p, (u64)(uintptr_t)data ^ ((u64)asset_get_version(s->assets, p) << 32));
    const AssetEntry* e = asset_get_entry(s->assets, p);
    u32 n = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(&data->chunk, &n);
    for (u32 b = 0; b < n; ++b) {
        const u32 dep = blocks[b].prefab_dep;
        if (dep != SCENE_DEP_NONE && e && dep < e->dep_count)
            h = stable_id_combine(h, prefab_dependency_hash(s, e->dep_handles[dep], depth + 1));
    }
    return h;
}

void prefab_index_destroy(SceneSystem* s, PrefabIndex* index) {
    if (!index) return;
    // The arena holds the slots and records, and its pointer is inside the index, so it goes
    // before the index itself. Nested indexes are cached separately and are not touched.
    arena_destroy(index->arena);
    if (s->allocator.free) s->allocator.free(s->allocator.user, index);
}

// Returns a new index that is not yet in the cache; adding it is the caller's part. Null means
// that the data is missing or invalid, the nesting is too deep, the root id is absent or a nested
// prefab could not be indexed.
PrefabIndex* prefab_index_build(SceneSystem* s, AssetHandle p, u32 depth) {
    const PrefabBlobAsset* data = s->assets ? (const PrefabBlobAsset*)asset_get_data(s->assets, p) : nullptr;
    if (!data) return nullptr;
    if (depth > SCENE_MAX_NESTING) {
        QV_ERROR("scene", SCENE_MSG_TOO_DEEP, SCENE_MAX_NESTING);
        return nullptr;
    }
    const AssetEntry* e = asset_get_entry(s->assets, p);
    const char* path = e && e->path ? e->path : "?";
    // A prefab is a file: its blocks are checked once here, before any spawn reads them.
    if (!scene_chunk_validate(data, e ? e->payload_size : data->chunk.header.asset_size, "PrefabBlobAsset", path))
        return nullptr;
    const AssetHandle* deps = e ? e->dep_handles : nullptr;
    const u32 dep_count = e ? e->dep_count : 0;
    u32 block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(&data->chunk, &block_count);
    // The root must be a row of the prefab's own blocks, not a nested instance. This also
    // guarantees that a finished index has at least one entry, which the count - 1 below depends
    // on.
    b32 has_root = 0;
    for (u32 b = 0; b < block_count && !has_root; ++b) {
        if (blocks[b].prefab_dep != SCENE_DEP_NONE) continue;
        u32 n = 0;
        const u64* ids = scene_block_stable_ids(&blocks[b], &n);
        for (u32 r = 0; r < n; ++r) has_root |= ids[r] == data->root_sid;
    }
    if (!has_root) {
        QV_ERROR("scene", SCENE_MSG_NO_ROOT, path);
        return nullptr;
    }
    u64 total = 0;
    for (u32 b = 0; b < block_count; ++b) total += blocks[b].entity_count;
    // The nested indexes, one per block (null for the prefab's own blocks).
    PrefabIndex* nested_stack[64];
    PrefabIndex** nested = block_count <= 64 ? nested_stack
                                             : (PrefabIndex**)s->allocator.alloc(s->allocator.user,
                                                                                 sizeof(PrefabIndex*) * block_count, 16, 1);
    for (u32 b = 0; b < block_count; ++b) {
        nested[b] = nullptr;
        const u32 dep = blocks[b].prefab_dep;
        if (dep == SCENE_DEP_NONE) continue;
        if (!scene_resolve_prefab(s, deps, dep_count, dep)) return nullptr;
        nested[b] = prefab_index_get(s, deps[dep], depth + 1);
        if (!nested[b]) return nullptr;
        // Each nested instance adds all entries of its prefab except the root, which its own row
        // already stands for. Three own rows and two instances of a prefab with five entries give
        // 3 + 2 + 2 * 4 = 13.
        total += (u64)(nested[b]->map.count - 1) * blocks[b].entity_count;
    }
    PrefabIndex* index = (PrefabIndex*)s->allocator.alloc(s->allocator.user, sizeof(PrefabIndex), 16, 1);
    index->prefab = p;
    index->data = data;
    index->version = asset_get_version(s->assets, p);
    // Hashed from depth 0, as prefab_cache_valid does; another starting depth could cut the
    // recursion elsewhere and give a different value for unchanged data.
    index->dependency_hash = prefab_dependency_hash(s, p, 0);
    index->generation = s->prefab_generation;
    const u32 slots = sid_index_slot_count(total);
    // Room for 8 bytes per slot and 24 per record plus a fixed margin. For 13 records that is 32
    // slots, so 256 + 336 + 4192 = 4784 bytes.
    index->arena = ecs_arena_create(8ull * slots + 24ull * (total + 1) + 4192, QV_KB(16), "scene: prefab index");
    Allocator a;
    arena_allocator(&a, index->arena);
    SceneSidMap* m = &index->map;
    *m = SceneSidMap{};
    m->capacity = slots;
    m->mask = slots - 1;
    m->stride = sizeof(PrefabIndexEntry);
    m->slots = (u64*)arena_push(index->arena, 8ull * slots, 16, 0);
    // All bits set marks a slot as empty, so this must happen before the first insert.
    memset(m->slots, 0xff, 8ull * slots);
    m->records = (u8*)arena_push(index->arena, sizeof(PrefabIndexEntry) * (total + 1), 16, 0);
    m->record_capacity = (u32)(total + 1);
    m->allocator = nullptr;
    Allocator* keep = &a;
    m->allocator = keep;
    for (u32 b = 0; b < block_count; ++b) {
        u32 n = 0;
        const u64* ids = scene_block_stable_ids(&blocks[b], &n);
        for (u32 r = 0; r < n; ++r) {
            // A zero nested_part_id says that the row itself is the entity. This holds for plain
            // rows and for the roots of nested instances alike.
            const PrefabIndexEntry rec = {ids[r], b, r, 0};
            scene_sid_map_insert(m, &rec, nullptr);
        }
        if (!nested[b]) continue;
        const PrefabIndex* N = nested[b];
        const u64 nested_root = N->data->root_sid;
        for (u32 r = 0; r < n; ++r) {
            for (u32 k = 0; k < N->map.count; ++k) {
                const PrefabIndexEntry* ne = (const PrefabIndexEntry*)(N->map.records + (u64)k * N->map.stride);
                if (ne->stable_id == nested_root) continue;
                // The key combines the instance's id with the part's id inside the nested prefab,
                // and the latter is kept as nested_part_id. That id may itself be a combined one,
                // so deeper levels are reached by repeating the lookup in the nested index.
                const PrefabIndexEntry rec = {stable_id_combine(ids[r], ne->stable_id), b, r, ne->stable_id};
                scene_sid_map_insert(m, &rec, nullptr);
            }
        }
    }
    // Sized up front: the map never grows, so the stack allocator is not kept.
    m->allocator = nullptr;
    if (nested != nested_stack && s->allocator.free) s->allocator.free(s->allocator.user, nested);
    return index;
}

b32 prefab_cache_valid(SceneSystem* s, AssetHandle p, const void* data, const void* built_from, u32 version,
                       u64 dependency_hash, i32* generation) {
    // The cheap tests on address and version run on each use. The dependency walk runs only after
    // the system's generation has moved, so a change in a nested prefab is noticed only if it
    // moves the generation.
    b32 valid = data && built_from == data && version == asset_get_version(s->assets, p);
    if (valid && *generation != s->prefab_generation) {
        valid = dependency_hash == prefab_dependency_hash(s, p, 0);
        // Storing the new generation spares later calls the walk until the next change.
        if (valid) *generation = s->prefab_generation;
    }
    return valid;
}

PrefabIndex* prefab_index_get(SceneSystem* s, AssetHandle p, u32 depth) {
    const void* data = s->assets ? asset_get_data(s->assets, p) : nullptr;
    for (u32 i = 0; i < s->prefab_indexes.length; ++i) {
        PrefabIndex* index = s->prefab_indexes.items[i];
        if (index->prefab != p) continue;
        if (prefab_cache_valid(s, p, data, index->data, index->version, index->dependency_hash, &index->generation))
            return index;
        prefab_index_destroy(s, index);
        // The last index fills the gap, so the list keeps no order: with B stale, A B C becomes A
        // C. There is one index per prefab, so the search can stop.
        s->prefab_indexes.items[i] = s->prefab_indexes.items[--s->prefab_indexes.length];
        break;
    }
    PrefabIndex* built = prefab_index_build(s, p, depth);
    if (!built) return nullptr;
    // Nested builds append to this same list, so its items and length are read only after the
    // build has returned.
    DynArray<PrefabIndex*>* list = &s->prefab_indexes;
    list->items = (PrefabIndex**)array_grow(list->items, &list->capacity, list->length + 1, sizeof(PrefabIndex*), 0,
                                            list->allocator, 1);
    list->items[list->length++] = built;
    return built;
}

// Finds the live entity for id sid in the i-th instance of a spawn, going down one nested prefab
// per round. Returns 0 when the id is unknown or the nesting is deeper than allowed.
EcsEntity prefab_instance_find_part(SceneSystem* s, const SceneSpawnSource* src, u32 i, u64 sid) {
    for (u32 descents = 0; descents <= SCENE_MAX_NESTING; ++descents) {
        if (!src || !src->prefab) return 0;
        if (sid == src->prefab->root_sid) return src->first_root + i;
        const PrefabIndex* index = prefab_index_get(s, src->prefab_handle, 0);
        const PrefabIndexEntry* e = index ? (const PrefabIndexEntry*)scene_sid_map_find(&index->map, sid) : nullptr;
        if (!e) return 0;
        if (!e->nested_part_id) return scene_remap_entity(src, i, scene_local_ref_encode(e->block, e->row));
        if (e->block >= src->block_count) return 0;
        // Turns the instance number into one for the nested spawn, where rows of earlier instances
        // come first: instance 2, four rows per instance and row 1 give 1 + 2 * 4 = 9. It needs
        // the outer src, so it must precede the next line.
        i = e->row + i * src->block_part_counts[e->block];
        src = src->nested[e->block];
        sid = e->nested_part_id;
    }
    return 0;
}

LocalTransform* prefab_root_local_transform(LocalTransform* out, const SceneSpawnSource* src) {
    *out = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    // Without a root row the identity transform set above is the answer.
    if (src->root_block < 0) return out;
    u32 m = 0;
    const SceneChunkColumn* cols = scene_block_columns(&src->blocks[src->root_block], &m);
    for (u32 c = 0; c < m; ++c) {
        // 40 bytes are three position, four rotation and three scale values of 4 bytes each. A
        // column of another size is passed over rather than copied with the wrong layout.
        if (cols[c].stable_type_hash != reflect_type_hash("LocalTransform") || cols[c].data_size != 40) continue;
        u32 bytes = 0;
        const u8* data = scene_column_data(&cols[c], &bytes);
        memcpy(out, data + (u64)src->root_row * 40, 40);
        break;
    }
    return out;
}
