// Serialising scenes into blobs: the scene blob that lists a scene's chunks, and the small
// utilities over chunk blobs and types that the writers share.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"

// Fills what is known up front, with a typed but empty dependency list. asset_size is left alone,
// since it is known only after the last push; scene_write_scene_blob sets it at its end.
static void header_init(BlobAssetHeader* h, const char* type_name) {
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_type_hash = reflect_type_hash(type_name);
    h->dependencies.type_size = sizeof(StringBlob);
    h->dependencies.typehash = reflect_type_hash("StringBlob");
}

// bounds holds two entries per chunk, minimum then maximum, so count chunks need 2 * count of
// them: chunk 1 reads bounds[2] and bounds[3]. root and refs are written after later pushes, which
// relies on the builder's memory staying in place.
SceneBlobAsset* scene_write_scene_blob(BlobBuilder* bb, const char* scene_dir, const char* const* chunk_paths,
                                       const vec3* bounds, u32 count) {
    SceneBlobAsset* root = (SceneBlobAsset*)blob_builder_alloc(bb, sizeof(SceneBlobAsset), 8);
    header_init(&root->header, "SceneBlobAsset");
    blob_builder_push_string(bb, &root->scene_dir, scene_dir ? scene_dir : "", scene_dir ? (u32)strlen(scene_dir) : 0);
    SceneChunkRef* refs = (SceneChunkRef*)blob_builder_alloc_array(bb, &root->chunks, sizeof(SceneChunkRef), 4,
                                                                   reflect_type_hash("SceneChunkRef"), count);
    for (u32 i = 0; i < count; ++i) {
        blob_builder_push_string(bb, &refs[i].chunk.path, chunk_paths[i], (u32)strlen(chunk_paths[i]));
        refs[i].chunk.type_size = sizeof(EntityChunkBlobAsset);
        refs[i].chunk.typehash = reflect_type_hash("EntityChunkBlobAsset");
        // The stored reference is its path and type; a handle has meaning only in the running
        // process.
        refs[i].chunk.handle = 0;
        refs[i].bounds_min = bounds[2 * i];
        refs[i].bounds_max = bounds[2 * i + 1];
    }
    // Taken last, because the strings and arrays pushed above enlarge the blob.
    root->header.asset_size = bb->size;
    return root;
}

// Returns the number of matching rows even when it exceeds capacity: with 6 rows and a capacity of
// 4, four pointers are stored and 6 is returned. A null out_rows just counts. The pointers lead
// into the chunk, so they last no longer than it does.
u32 scene_chunk_component_rows(const EntityChunkBlobAsset* chunk, u64 stable_type_hash, u32 data_size,
                               const void** out_rows, u32 capacity) {
    u32 found = 0, block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(chunk, &block_count);
    for (u32 b = 0; b < block_count; ++b) {
        u32 column_count = 0;
        const SceneChunkColumn* cols = scene_block_columns(&blocks[b], &column_count);
        for (u32 c = 0; c < column_count; ++c) {
            // The size must match as well as the hash, because rows are addressed in steps of
            // data_size.
            if (cols[c].stable_type_hash != stable_type_hash || cols[c].data_size != data_size) continue;
            u32 bytes = 0;
            const u8* data = scene_column_data(&cols[c], &bytes);
            for (u32 r = 0; r < blocks[b].entity_count; ++r, ++found)
                if (found < capacity && out_rows) out_rows[found] = data + (u64)r * data_size;
        }
    }
    return found;
}

b32 scene_type_is_plain(const TypeRecord* type) {
    return !scene_type_has_entity_ref(type) && !scene_type_has_asset_ref(type);
}

// ---------------------------------------------------------------------------
// Whole entities

b32 scene_component_saveable(const SceneSystem* s, const TypeRecord* type, u64 name_hash) {
    // The exclusion list is consulted first, so it also overrides types without fields, which are
    // otherwise saveable.
    for (u32 i = 0; i < s->not_saveable.length; ++i)
        if (s->not_saveable.items[i] == name_hash) return 0;
    if (!type || !type->field_count) return 1;
    // One field that is not a handle is enough. A component made up purely of handles would be
    // stored as zeros, so it is refused.
    for (u64 i = 0; i < type->field_count; ++i)
        if (type->fields[i].type != FIELD_TYPE_HANDLE) return 1;
    return 0;
}

u32 scene_asset_ref_copy(BlobBuilder* bb, BlobAssetRef* dst, const BlobAssetRef* src, AssetSystem* assets) {
    // Works from a copy of the source, so dst and src may be the same reference.
    const BlobAssetRef live = *src;
    const char* path = assets && (live.handle >> 32) ? asset_get_path(assets, live.handle) : nullptr;
    path = path ? scene_strip_asset_root(path) : nullptr;
    dst->path = StringBlob{};
    // Without a known path the reference is stored with an empty path but keeps its type size and
    // type hash.
    if (path && *path) blob_builder_push_string(bb, &dst->path, path, (u32)strlen(path));
    dst->type_size = live.type_size;
    dst->typehash = live.typehash;
    dst->handle = 0;
    return live.typehash;
}

// Translates a live entity into its stored id. The entity map wins when it has a record, where
// rec[0] is the key and rec[1] the stored value; otherwise the id component is read from the
// entity. Null, dead or id-less entities become 0.
static u64 stored_entity(EcsWorld* w, const SceneRefMap* m, EcsEntity e) {
    if (!e) return 0;
    if (m && m->entities) {
        const u64* rec = (const u64*)scene_sid_map_find(m->entities, e);
        if (rec) return rec[1];
    }
    if (m && m->component && ecs_is_alive(w, e)) {
        const u64* v = (const u64*)ecs_get(w, e, m->component);
        return v ? *v : 0;
    }
    return 0;
}

struct SceneStoreArgs {
    BlobBuilder* bb;
    EcsWorld* world;
    const SceneRefMap* refs;
    AssetSystem* assets;
};

// Declared ahead because the walk is mutually recursive: store_value calls scene_store_field,
// which calls store_element, which returns to store_value for nested records.
static void store_value(const TypeRecord* t, u8* dst, const u8* src, const SceneStoreArgs* a, u32 depth);

static b32 holds_kind(const TypeRecord* t, u32 kind, u32 depth) {
    // The depth limit ends the search in types that contain themselves through their elements.
    if (!t || depth > 32) return 0;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        if (f->type == kind || f->element_kind == kind) return 1;
        if (f->element_type && holds_kind(f->element_type, kind, depth + 1)) return 1;
    }
    return 0;
}

// Values whose stored form differs from their bytes: references, owned storage, handles.
static b32 needs_walk(const TypeRecord* t) {
    // A null type or one with none of these kinds needs no walk, and its raw bytes are its stored
    // form.
    return t && (scene_type_has_entity_ref(t) || scene_type_has_asset_ref(t) || scene_type_owns_storage(t) ||
                 holds_kind(t, FIELD_TYPE_HANDLE, 0));
}

// One element of kind `kind` (record t) already copied to dst from src.
static void store_element(u32 kind, const TypeRecord* t, u8* dst, const u8* src, const SceneStoreArgs* a, u32 depth) {
    if (kind == FIELD_TYPE_ENTITY_REF) {
        u64 e;
        memcpy(&e, src, 8);
        const u64 v = stored_entity(a->world, a->refs, e);
        memcpy(dst, &v, 8);
    } else if (kind == FIELD_TYPE_HANDLE) {
        // A handle is meaningless after loading, so zero is stored instead.
        memset(dst, 0, 8);
    } else if (kind == FIELD_TYPE_ASSET_REF) {
        scene_asset_ref_copy(a->bb, (BlobAssetRef*)dst, (const BlobAssetRef*)src, a->assets);
    } else if (kind == FIELD_TYPE_STRUCT && needs_walk(t)) {
        store_value(t, dst, src, a, depth + 1);
    }
}

// Expects dst to hold a raw copy of the row already, and rewrites the fields that cannot be stored
// as they are.
static void scene_store_field(const FieldRecord* f, u8* dst, const u8* src, const SceneStoreArgs* a, u32 depth) {
    u8* d = dst + f->offset;
    const u8* s = src + f->offset;
    const TypeRecord* et = f->element_type;
    if (f->type == FIELD_TYPE_ARRAY) {
        if (!f->is_dyn_array) return;
        DynArray<u8> live;
        memcpy(&live, s, sizeof live);
        // Clears the live pointer, capacity and allocator first, so that no memory address ends up
        // in the blob. The array then gets a relative pointer, or stays empty when the element
        // size is unknown.
        memset(d, 0, f->size);
        const u32 esize = et ? et->size : 0;
        if (!esize) return;
        const u32 align = et->alignment ? et->alignment : 1;
        u8* items = (u8*)blob_builder_alloc_array(a->bb, (BlobPtr*)d, esize, align, reflect_type_hash(et->name),
                                                  live.items ? live.length : 0);
        for (u32 k = 0; live.items && k < live.length; ++k) {
            // The elements are copied raw and then fixed one by one, giving store_element the same
            // starting point as a top-level field.
            memcpy(items + (u64)k * esize, live.items + (u64)k * esize, esize);
            store_element(f->element_kind, et, items + (u64)k * esize, live.items + (u64)k * esize, a, depth);
        }
    } else if (f->type == FIELD_TYPE_STRUCT && f->is_pointer) {
        const void* blob;
        memcpy(&blob, s, sizeof blob);
        memset(d, 0, sizeof(void*));
        // Only a pointer to a type that opens with a blob header is followed, as the number of
        // bytes to copy comes from asset_size. Other pointers are stored as zero.
        if (blob && et && et->field_count && et->fields[0].type == FIELD_TYPE_BLOB_HEADER) {
            const u64 size = ((const BlobAssetHeader*)blob)->asset_size;
            void* copy = blob_builder_alloc_rel(a->bb, (i32*)d, (u32)size, 16);
            memcpy(copy, blob, size);
        }
    } else if (f->type == FIELD_TYPE_FIXED_ARRAY && et && et->size && needs_walk(et)) {
        u64 count = f->array_count;
        // A nonzero elements offset means the field starts with a 32-bit element count. It is
        // capped at the declared size: a count of 3 in an array of 8 walks three elements, a count
        // of 20 walks eight.
        if (f->elements_offset) {
            u32 stored;
            memcpy(&stored, s, 4);
            if (stored < count) count = stored;
        }
        for (u64 k = 0; k < count; ++k)
            store_element(f->element_kind, et, d + f->elements_offset + k * et->size, s + f->elements_offset + k * et->size,
                          a, depth);
    } else {
        // Fixed arrays of plain elements, unions and scalars also arrive here; store_element has
        // no case for them, so their copied bytes stand.
        store_element(f->type, et, d, s, a, depth);
    }
}

static void store_value(const TypeRecord* t, u8* dst, const u8* src, const SceneStoreArgs* a, u32 depth) {
    if (!t || depth > 32) return;
    for (u64 i = 0; i < t->field_count; ++i) scene_store_field(&t->fields[i], dst, src, a, depth);
}

void scene_write_value(BlobBuilder* bb, BlobPtr* out, const TypeRecord* type, const void* value, u32 size,
                       EcsWorld* w, const SceneRefMap* refs, AssetSystem* assets) {
    u8* row = (u8*)blob_builder_alloc_array(bb, out, 1, 16, reflect_type_hash("u8"), size);
    // The raw copy is the whole job for plain types. For others it is the base that the walk
    // patches, while the original value stays untouched.
    memcpy(row, value, size);
    if (!needs_walk(type)) return;
    const SceneStoreArgs a = {bb, w, refs, assets};
    store_value(type, row, (const u8*)value, &a, 0);
}

static b32 skipped(u64 hash, const u64* skip, u32 skip_count) {
    for (u32 i = 0; i < skip_count; ++i)
        if (skip[i] == hash) return 1;
    return 0;
}

void scene_write_entity(SceneSystem* s, BlobBuilder* bb, EntityBlobAsset* record, EcsWorld* w, EcsEntity e, u64 stable_id,
                        const SceneRefMap* refs, AssetSystem* assets, const u64* skip, u32 skip_count) {
    header_init(&record->header, "EntityBlobAsset");
    record->stable_id = stable_id;
    // A dead entity yields no table, so its record gets its id and an empty component list.
    const EcsEntitySlot* slot = ecs_is_alive(w, e) ? ecs_entity_slot(w, e) : nullptr;
    const EcsTable* table = slot ? slot->table : nullptr;
    u32 accepted = 0;
    const i32 n = table ? table->type.count : 0;
    // The component array is allocated with its final length, so the first pass counts and the
    // second writes. Both run the same filters; if they differed, k would not end at accepted.
    for (i32 pass = 0; pass < 2; ++pass) {
        SceneComponentBlob* out = nullptr;
        if (pass == 1)
            out = (SceneComponentBlob*)blob_builder_alloc_array(bb, &record->components, sizeof(SceneComponentBlob), 8,
                                                                reflect_type_hash("SceneComponentBlob"), accepted);
        u32 k = 0;
        for (i32 i = 0; i < n; ++i) {
            const u64 id = table->type.ids[i];
            // Ids without a column have no row data to store and are passed over, as are
            // components without a type record.
            const i32 col = ecs_table_column_index(table, id);
            const EcsComponentInfo* info = col >= 0 ? ecs_component_info(w, id) : nullptr;
            const TypeRecord* type = info ? ecs_component_reflect(w, id) : nullptr;
            if (!type) continue;
            const u64 hash = reflect_type_hash(type->name);
            if (skipped(hash, skip, skip_count) || !scene_component_saveable(s, type, hash)) continue;
            if (pass == 0) {
                ++accepted;
                continue;
            }
            for (u64 f = 0; f < type->field_count; ++f) scene_check_field(&type->fields[f], type->name);
            out[k].stable_type_hash = hash;
            out[k].data_size = info->size;
            scene_write_value(bb, &out[k].data, type, ecs_table_element(table, slot->row, col), info->size, w, refs,
                              assets);
            ++k;
        }
    }
}

// Writes one record per entity. With a parts map, scene_write_instance gets the first try at each
// entity, and a nonzero result means that it has filled the record.
EntityChunkText* scene_write_chunk_text(SceneSystem* s, BlobBuilder* bb, EcsWorld* w, const EcsEntity* entities,
                                        const u64* stable_ids, u32 count, const SceneRefMap* refs, AssetSystem* assets,
                                        const PrefabPartsMap* parts) {
    EntityChunkText* root = (EntityChunkText*)blob_builder_alloc(bb, sizeof(EntityChunkText), 8);
    EntityBlobAsset* records = (EntityBlobAsset*)blob_builder_alloc_array(
        bb, &root->entities, sizeof(EntityBlobAsset), 8, reflect_type_hash("EntityBlobAsset"), count);
    const u64 part_hash = reflect_type_hash("EcsPrefabPart");
    for (u32 i = 0; i < count; ++i) {
        if (parts && scene_write_instance(s, parts, bb, &records[i], entities[i], stable_ids[i], refs)) continue;
        // The EcsPrefabPart component is skipped just when a parts map is in use; without one it
        // is saved like other components.
        scene_write_entity(s, bb, &records[i], w, entities[i], stable_ids[i], refs, assets, &part_hash, parts ? 1 : 0);
    }
    root->header.asset_size = bb->size;
    return root;
}
