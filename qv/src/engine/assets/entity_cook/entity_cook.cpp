// The scene chunk and prefab cooks: entity text -> blocks of like entities stored column by
// column, prefab instance records, the dependency list and the outside stable ids.
#include "qv/src/engine/assets/entity_cook/entity_cook.h"

#include <string.h>

#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"

// Turns parsed entity text into one relocatable blob. entity_chunk_cook groups entities with the
// same component set and prefab into blocks, gives them block and row numbers, and then writes
// columns, prefab instances, dependencies and outside ids. That order matters: locations must
// exist before values are copied, and the two lists are complete only after the last copy.
// cook_blob wraps this with the builder, scratch memory and the final copy into the caller's
// allocator, for scenes and prefabs alike. The text entry points parse first and take care not to
// rewind an arena that holds the result.
#define COOK_TAG "assets"
#define COOK_SIG_FIRST_SLOTS 16u
#define COOK_SID_MIN_SLOTS 16u

// These are 32-bit type hashes, widened to u64 where they are compared with a component's
// stable_type_hash.
static const u32 k_hash_prefab_instance = reflect_type_hash("EcsPrefabInstance");
static const u32 k_hash_parent = reflect_type_hash("EcsParent");

// One signature becomes one block. hashes points into the pool shared by the chunk's entities, so
// the pool must outlive the table and must not move.
struct CookSignature {
    const u64* hashes;  // ascending
    u32 hash_count;
    u32 prefab_dep;
    u32 entity_count;
    u32 first;  // block start: running sum of earlier counts
    u64 hash;
};

// Open addressing over items, with 0 as the empty slot. Growing moves only the slots' contents, so
// an item's index, which is the block number, never changes.
struct CookSignatureTable {
    CookSignature* items;
    u32 count;
    u32 capacity;
    u32* slots;  // index + 1
    u32 slot_count;
    Allocator* allocator;
};

// Count and prefab seed the hash, so equal component sets with different prefabs normally land
// apart. The order of hashes affects the result, which is why they must come in sorted.
static u64 signature_hash(const u64* hashes, u32 n, u32 prefab_dep) {
    u64 h = ((u64)prefab_dep << 32) | n;
    for (u32 i = 0; i < n; ++i) {
        h *= 0x100000001B3ull;
        h ^= hashes[i];
    }
    return cook_mix64(h);
}

static void signatures_rehash(CookSignatureTable* t, u32 slot_count) {
    u32* slots = (u32*)t->allocator->alloc(t->allocator->user, (u64)slot_count * 4, 16, 1);
    for (u32 i = 0; i < t->count; ++i) {
        u32 j = (u32)t->items[i].hash & (slot_count - 1);
        while (slots[j]) j = (j + 1) & (slot_count - 1);
        slots[j] = i + 1;
    }
    t->slots = slots;
    t->slot_count = slot_count;
}

// The block index of the signature, added in order of first appearance.
static u32 signature_find_or_add(CookSignatureTable* t, const u64* hashes, u32 n, u32 prefab_dep) {
    const u64 h = signature_hash(hashes, n, prefab_dep);
    // The mask needs a slot array to exist, so signatures_rehash has to run once before the first
    // lookup.
    u32 j = (u32)h & (t->slot_count - 1);
    for (; t->slots[j]; j = (j + 1) & (t->slot_count - 1)) {
        const CookSignature* s = &t->items[t->slots[j] - 1];
        // Equal hashes are not enough, since two sets can collide; the full comparison decides.
        if (s->hash == h && s->hash_count == n && s->prefab_dep == prefab_dep &&
            (n == 0 || memcmp(s->hashes, hashes, 8ull * n) == 0))
            return t->slots[j] - 1;
    }
    if (t->count == t->capacity)
        t->items = (CookSignature*)array_grow(t->items, &t->capacity, t->count + 1, sizeof(CookSignature), 0,
                                              t->allocator, 1);
    const u32 k = t->count++;
    t->items[k] = CookSignature{hashes, n, prefab_dep, 0, 0, h};
    // Same half-full rule as the path table: with 16 slots the 9th signature gives 18 > 16 and the
    // slots double to 32.
    if (2 * t->count > t->slot_count) signatures_rehash(t, t->slot_count * 2);
    else t->slots[j] = k + 1;
    return k;
}

template <typename T>
static const T* typed(const BlobPtr* p, const char* name, u32* count) {
    *count = blob_ptr_count(p);
    // name must be the reflected name of T, because its hash is passed along with sizeof(T) as the
    // expected element type.
    return (const T*)blob_ptr_get(p, name, reflect_type_hash(name), sizeof(T));
}

static const SceneComponentBlob* components_of(const EntityBlobAsset* e, u32* n) {
    return typed<SceneComponentBlob>(&e->components, "SceneComponentBlob", n);
}

static const u8* component_data(const SceneComponentBlob* c, u32* size) {
    *size = blob_ptr_count(&c->data);
    return *size ? (const u8*)blob_ptr_get(&c->data, "u8", reflect_type_hash("u8"), 1) : nullptr;
}

// True when the entity differs from its prefab in some recorded way; an instance without such
// records needs no PrefabInstanceBlob.
static b32 has_instance_records(const EntityBlobAsset* e) {
    return e->overrides.size || e->removed.size || e->removed_components.size;
}

// Fills root, which must lie in bb because its offsets are linked there. Pointers to blocks,
// columns and instances are held across later allocations, so the builder must not move what it
// has handed out. The type hash and the total size are left to cook_blob.
void entity_chunk_cook(const EntityChunkText* chunk, const char* name, BlobBuilder* bb, Allocator* scratch,
                       EntityChunkBlobAsset* root) {
    u32 entity_count = 0;
    const EntityBlobAsset* entities = typed<EntityBlobAsset>(&chunk->entities, "EntityBlobAsset", &entity_count);
    Allocator* a = scratch;

    EntityCookContext ctx = {};
    ctx.builder = bb;
    ctx.scratch = a;
    ctx.deps.allocator = a;
    // Doubles from 16 until there are at least two slots per entity: 100 entities need 200, so the
    // map gets 256.
    u32 sid_slots = COOK_SID_MIN_SLOTS;
    while (sid_slots < 2 * entity_count) sid_slots *= 2;
    scene_sid_map_init(&ctx.stable_ids, sid_slots, 16, entity_count, a);
    // The outside ids have no location to keep, so their records are the bare 8-byte id, against
    // 16 bytes for id and location.
    scene_sid_map_init(&ctx.externals, COOK_SID_MIN_SLOTS, 8, 0, a);

    // 1. Signatures: per entity the sorted distinct hashes (one shared array) and its prefab.
    u32 total_components = 0;
    for (u32 i = 0; i < entity_count; ++i) total_components += blob_ptr_count(&entities[i].components);
    // The component total is an upper limit, as unknown and repeated components are dropped below.
    // The extra element keeps the size above zero for a chunk without components.
    u64* hash_pool = (u64*)a->alloc(a->user, 8ull * (total_components + 1), 16, 0);
    u32* entity_block = (u32*)a->alloc(a->user, 4ull * entity_count + 4, 16, 0);
    u32* entity_prefab = (u32*)a->alloc(a->user, 4ull * entity_count + 4, 16, 0);
    u32* entity_row = (u32*)a->alloc(a->user, 4ull * entity_count + 4, 16, 0);
    CookSignatureTable sigs = {};
    sigs.allocator = a;
    signatures_rehash(&sigs, COOK_SIG_FIRST_SLOTS);
    u32 pool_used = 0;
    for (u32 i = 0; i < entity_count; ++i) {
        const EntityBlobAsset* e = &entities[i];
        u32 n = 0;
        const SceneComponentBlob* comps = components_of(e, &n);
        // The set is built directly at the free end of the pool, where the signature can point to
        // it without a copy.
        u64* sorted = hash_pool + pool_used;
        u32 m = 0;
        u32 prefab = SCENE_DEP_NONE;
        for (u32 c = 0; c < n; ++c) {
            const u64 h = comps[c].stable_type_hash;
            if (!h) continue;
            // Leaving unknown types out of the signature is what lets the column step use the type
            // record without testing it.
            if (!type_table_get_by_hash((u32)h)) {
                QV_WARN(COOK_TAG, ENTITY_COOK_MSG_UNKNOWN_COMPONENT, e->stable_id, name, fmt_hex(h));
                continue;
            }
            // The first instance component with a usable path decides the prefab. These paths are
            // interned before any component value is copied, so prefabs come first in the
            // dependency list.
            if (h == (u64)k_hash_prefab_instance && prefab == SCENE_DEP_NONE) {
                u32 size = 0;
                const u8* data = component_data(&comps[c], &size);
                // The data is read as starting with a StringBlob, so anything shorter cannot be
                // read.
                if (data && size >= sizeof(StringBlob)) {
                    const i32 dep = cook_intern_path(&ctx, (const StringBlob*)data);
                    if (dep >= 0) prefab = (u32)dep;
                }
            }
            // Insertion sort, so that the order of components in the text does not split blocks.
            // With 10 and 30 present, 20 stops at position 1 and moves 30 up; a second 20 is
            // dropped by the test that follows.
            u32 at = m;
            while (at && sorted[at - 1] > h) --at;
            if (at && sorted[at - 1] == h) continue;
            memmove(sorted + at + 1, sorted + at, 8ull * (m - at));
            sorted[at] = h;
            ++m;
        }
        pool_used += m;
        entity_prefab[i] = prefab;
        const u32 b = signature_find_or_add(&sigs, sorted, m, prefab);
        entity_block[i] = b;
        sigs.items[b].entity_count++;
    }

    // 2. Block starts and rows (rows follow input order within a block).
    u32 running = 0;
    // Running sum of the counts: blocks of 3, 2 and 4 entities start at 0, 3 and 5.
    for (u32 b = 0; b < sigs.count; ++b) {
        sigs.items[b].first = running;
        running += sigs.items[b].entity_count;
    }
    // Starts zeroed, because it counts the rows handed out per block so far.
    u32* block_fill = (u32*)a->alloc(a->user, 4ull * sigs.count + 4, 16, 1);
    u32* row_entity = (u32*)a->alloc(a->user, 4ull * entity_count + 4, 16, 0);
    for (u32 i = 0; i < entity_count; ++i) {
        const u32 b = entity_block[i];
        entity_row[i] = block_fill[b]++;
        // The reverse mapping, from place to entity. With block 1 starting at 3, its row 1 is
        // found at row_entity[4].
        row_entity[sigs.items[b].first + entity_row[i]] = i;
    }

    // 3. Stable ids: the first entity keeps a reused id.
    u32 duplicates = 0;
    for (u32 i = 0; i < entity_count; ++i) {
        // Block in the high half, row in the low half, plus 1 so that block 0, row 0 does not read
        // as no entity. Block 2, row 5 gives 0x200000006.
        const u64 record[2] = {entities[i].stable_id, (((u64)entity_block[i] << 32) | entity_row[i]) + 1};
        b32 inserted = 0;
        scene_sid_map_insert(&ctx.stable_ids, record, &inserted);
        duplicates += !inserted;
    }
    // An entity with a reused id is still written to its block; only references to that id go to
    // the first one.
    if (duplicates) QV_WARN(COOK_TAG, ENTITY_COOK_MSG_REUSED_SID, duplicates, name);

    // 4, 5. Root and blocks.
    root->entity_count = entity_count;
    // A chunk without entities gets no block array at all.
    if (entity_count) {
        SceneChunkBlock* blocks = (SceneChunkBlock*)blob_builder_alloc_array(
            bb, &root->blocks, sizeof(SceneChunkBlock), 4, reflect_type_hash("SceneChunkBlock"), sigs.count);
        for (u32 b = 0; b < sigs.count; ++b) {
            const CookSignature* s = &sigs.items[b];
            SceneChunkBlock* block = &blocks[b];
            block->entity_count = s->entity_count;
            block->prefab_dep = s->prefab_dep;
            u64* ids = (u64*)blob_builder_alloc_array(bb, &block->stable_ids, 8, 8, reflect_type_hash("u64"),
                                                      s->entity_count);
            // Ids are written in row order, so row r here and row r of the block's columns belong
            // to the same entity.
            for (u32 r = 0; r < s->entity_count; ++r) ids[r] = entities[row_entity[s->first + r]].stable_id;
            // Entities without known components still form a block, which then holds ids only.
            if (!s->hash_count) continue;
            SceneChunkColumn* columns = (SceneChunkColumn*)blob_builder_alloc_array(
                bb, &block->columns, sizeof(SceneChunkColumn), 8, reflect_type_hash("SceneChunkColumn"), s->hash_count);
            for (u32 c = 0; c < s->hash_count; ++c) {
                const u64 h = s->hashes[c];
                const TypeRecord* t = type_table_get_by_hash((u32)h);
                SceneChunkColumn* col = &columns[c];
                col->stable_type_hash = h;
                col->data_size = t->size;
                col->flags = scene_column_flags(t);
                // One column stores its rows back to back, each t->size bytes, so row r starts at
                // t->size * r.
                u8* data = (u8*)blob_builder_alloc_array(bb, &col->data, 1, 16, reflect_type_hash("u8"),
                                                         t->size * s->entity_count);
                for (u32 r = 0; r < s->entity_count; ++r) {
                    const EntityBlobAsset* e = &entities[row_entity[s->first + r]];
                    u32 n = 0;
                    const SceneComponentBlob* comps = components_of(e, &n);
                    // Finds the first record of this type, so a repeated component's later data is
                    // ignored. The search needs no test for failure: the hash came from the
                    // components of an entity with this same signature.
                    u32 k = 0;
                    while (k < n && comps[k].stable_type_hash != h) ++k;
                    u32 size = 0;
                    const u8* value = component_data(&comps[k], &size);
                    u8* row = data + (u64)t->size * r;
                    // A component without data leaves its row as the builder allocated it.
                    if (!value) continue;
                    if (size < t->size) {
                        // A record shorter than the type (a stale text) reads as zero past its end.
                        u8* padded = (u8*)a->alloc(a->user, t->size, 16, 1);
                        memcpy(padded, value, size);
                        value = padded;
                    }
                    memcpy(row, value, t->size);
                    // Zero flags mean the raw bytes are already final; otherwise each field is
                    // gone through to move arrays and turn references into indices.
                    if (col->flags)
                        for (u64 f = 0; f < t->field_count; ++f) cook_copy_field(&ctx, t, &t->fields[f], value, row);
                }
            }
        }
    }

    // 6. Prefab instances.
    u32 instance_count = 0;
    // Counted first because the array is allocated once at its exact size. The writing loop below
    // must skip by the same two conditions, or k would run past the end.
    for (u32 i = 0; i < entity_count; ++i) {
        if (!has_instance_records(&entities[i])) continue;
        // Overrides and removals have nothing to apply to without a prefab, so they are left out
        // with a warning.
        if (entity_prefab[i] == SCENE_DEP_NONE) {
            QV_WARN(COOK_TAG, ENTITY_COOK_MSG_DROPPED_OVERRIDES, entities[i].stable_id, name);
            continue;
        }
        ++instance_count;
    }
    if (instance_count) {
        PrefabInstanceBlob* instances = (PrefabInstanceBlob*)blob_builder_alloc_array(
            bb, &root->instances, sizeof(PrefabInstanceBlob), 8, reflect_type_hash("PrefabInstanceBlob"), instance_count);
        u32 k = 0;
        for (u32 i = 0; i < entity_count; ++i) {
            const EntityBlobAsset* e = &entities[i];
            if (!has_instance_records(e) || entity_prefab[i] == SCENE_DEP_NONE) continue;
            PrefabInstanceBlob* inst = &instances[k++];
            inst->instance_sid = e->stable_id;
            inst->prefab_dep = entity_prefab[i];
            u32 n = 0;
            const PrefabOverrideBlob* ovr = typed<PrefabOverrideBlob>(&e->overrides, "PrefabOverrideBlob", &n);
            u32 known = 0;
            // Counts the overrides of known types, again to size the array exactly; if there are
            // none, the instance keeps an empty override list but is still written.
            for (u32 o = 0; o < n; ++o) known += type_table_get_by_hash((u32)ovr[o].component_hash) != nullptr;
            if (known) {
                PrefabOverrideBlob* out = (PrefabOverrideBlob*)blob_builder_alloc_array(
                    bb, &inst->overrides, sizeof(PrefabOverrideBlob), 8, reflect_type_hash("PrefabOverrideBlob"), known);
                u32 w = 0;
                for (u32 o = 0; o < n; ++o)
                    if (type_table_get_by_hash((u32)ovr[o].component_hash)) cook_copy_override(&ctx, &ovr[o], &out[w++]);
            }
            const u64* removed = typed<u64>(&e->removed, "u64", &n);
            if (n) {
                u64* out = (u64*)blob_builder_alloc_array(bb, &inst->removed, 8, 8, reflect_type_hash("u64"), n);
                memcpy(out, removed, 8ull * n);
            }
            const PrefabRemovedComponent* gone =
                typed<PrefabRemovedComponent>(&e->removed_components, "PrefabRemovedComponent", &n);
            if (n) {
                void* out = blob_builder_alloc_array(bb, &inst->removed_components, sizeof(PrefabRemovedComponent), 8,
                                                     reflect_type_hash("PrefabRemovedComponent"), n);
                memcpy(out, gone, sizeof(PrefabRemovedComponent) * n);
            }
        }
    }

    // 7. Dependency list, each path with its terminating zero.
    BlobAssetHeader* header = &root->header;
    // Has to follow the last value copy, since both component values and override rows can still
    // add paths. The index stored in a reference is the position in this array.
    if (ctx.deps.count) {
        StringBlob* strings = (StringBlob*)blob_builder_alloc_array(bb, &header->dependencies, sizeof(StringBlob), 4,
                                                                    reflect_type_hash("StringBlob"), ctx.deps.count);
        for (u32 i = 0; i < ctx.deps.count; ++i) {
            const u32 n = ctx.deps.lens[i];
            // Room for the text and its zero, rounded up to 4 bytes: 5 characters take 8 bytes, 7
            // also take 8, and 8 take 12. The zero itself is not written here, so the builder's
            // memory must start cleared.
            char* chars = (char*)blob_builder_alloc(bb, (n + 1 + 3) & ~3u, 4);
            memcpy(chars, ctx.deps.chars[i], n);
            blob_builder_link(bb, &strings[i].offset, chars);
            strings[i].len = n;
        }
    } else {
        // Even an empty list states its element size and type.
        header->dependencies.type_size = sizeof(StringBlob);
        header->dependencies.typehash = reflect_type_hash("StringBlob");
    }

    // 8. Outside stable ids in order of first mention.
    if (ctx.externals.count) {
        // The records are bare ids in index order, so the index in an outside reference selects
        // its id here directly.
        u64* ids = (u64*)blob_builder_alloc_array(bb, &root->external_stable_ids, 8, 8, reflect_type_hash("u64"),
                                                  ctx.externals.count);
        memcpy(ids, ctx.externals.records, 8ull * ctx.externals.count);
    }

    // 9. Header.
    header->magic = BLOB_ASSET_MAGIC;
    header->version = BLOB_ASSET_VERSION;
}

// Builds root_size bytes of root record first, lets fill complete it, and finishes the blob.
typedef void (*CookFillFn)(BlobBuilder* bb, Allocator* scratch, void* root, void* user);

// Allocates the root before fill runs, so it sits at the start of the blob, and the result is a
// separate copy in allocator. The root type must begin with its BlobAssetHeader, as the record is
// cast to one.
static void* cook_blob(Arena* arena_in_use, u32 root_size, const char* root_type, CookFillFn fill, void* user,
                       u32* out_size, Allocator* allocator) {
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, arena_in_use);
    ScratchScope scratch;
    // The builder's arena is passed along so that scratch memory and the growing blob do not share
    // it.
    tctx_scratch_begin(&scratch, bb.scope.arena);
    void* root = blob_builder_alloc(&bb, root_size, 8);
    fill(&bb, &scratch.allocator, root, user);
    BlobAssetHeader* header = (BlobAssetHeader*)root;
    header->asset_type_hash = reflect_type_hash(root_type);
    // The size is final only after fill, and has to be set before the blob is copied out.
    header->asset_size = bb.size;
    void* out = allocator->alloc(allocator->user, bb.size, 16, 1);
    blob_builder_finish_into(&bb, out);
    if (out_size) *out_size = (u32)((BlobAssetHeader*)out)->asset_size;
    // The scratch goes back at once unless the result lives in one of the lane's temporary arenas.
    Arena* result_arena = allocator_get_arena(allocator);
    // Rewinding an arena that holds the result would free it, so in that case both scopes stay
    // open. Otherwise they end in reverse order of their start.
    if (result_arena != bb.scope.arena && result_arena != scratch.temp.arena) {
        tctx_temp_end(&scratch.temp);
        blob_builder_end(&bb);
    }
    return out;
}

// Carries the arguments through cook_blob's user pointer. It can live on the caller's stack,
// because fill runs before cook_blob returns. name is used for warnings.
struct ChunkFill {
    const EntityChunkText* chunk;
    const char* name;
    u64 root_sid;
};

static void fill_chunk(BlobBuilder* bb, Allocator* scratch, void* root, void* user) {
    const ChunkFill* f = (const ChunkFill*)user;
    entity_chunk_cook(f->chunk, f->name, bb, scratch, (EntityChunkBlobAsset*)root);
}

static void fill_prefab(BlobBuilder* bb, Allocator* scratch, void* root, void* user) {
    const ChunkFill* f = (const ChunkFill*)user;
    PrefabBlobAsset* p = (PrefabBlobAsset*)root;
    // The chunk sits inside the prefab record and is cooked exactly like a scene's; only the root
    // id is added.
    entity_chunk_cook(f->chunk, f->name, bb, scratch, &p->chunk);
    p->root_sid = f->root_sid;
}

void* entity_chunk_cook_blob(const EntityChunkText* chunk, const char* name, Arena* arena_in_use, u32* out_size,
                             Allocator* allocator) {
    ChunkFill f = {chunk, name, 0};
    return cook_blob(arena_in_use, sizeof(EntityChunkBlobAsset), "EntityChunkBlobAsset", fill_chunk, &f, out_size,
                     allocator);
}

// A prefab needs exactly one entity without a parent component; with none, as in an empty chunk,
// or with several, it logs an error and returns null. Only the presence of the component counts,
// not the entity it names.
void* prefab_cook_chunk(const EntityChunkText* chunk, const char* name, Arena* arena_in_use, u32* out_size,
                        Allocator* allocator) {
    u32 n = 0;
    const EntityBlobAsset* entities = typed<EntityBlobAsset>(&chunk->entities, "EntityBlobAsset", &n);
    u32 roots = 0;
    u64 root_sid = 0;
    for (u32 i = 0; i < n; ++i) {
        u32 m = 0;
        const SceneComponentBlob* comps = components_of(&entities[i], &m);
        b32 parented = 0;
        for (u32 c = 0; c < m && !parented; ++c) parented = comps[c].stable_type_hash == (u64)k_hash_parent;
        if (parented) continue;
        ++roots;
        // Holds the last unparented entity seen, so it is meaningful only once roots is known to
        // be 1.
        root_sid = entities[i].stable_id;
    }
    if (roots != 1) {
        QV_ERROR(COOK_TAG, ENTITY_COOK_MSG_PREFAB_ROOTS, name, roots);
        return nullptr;
    }
    ChunkFill f = {chunk, name, root_sid};
    return cook_blob(arena_in_use, sizeof(PrefabBlobAsset), "PrefabBlobAsset", fill_prefab, &f, out_size, allocator);
}

// The shape shared by the scene and prefab cooks, so that cook_text can parse for both.
typedef void* (*ChunkCookFn)(const EntityChunkText*, const char*, Arena*, u32*, Allocator*);

// Parses into the lane's second temporary arena (the reader's own scratch takes the first and
// is rewound when it returns) and cooks from there.
static void* cook_text(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator,
                       ChunkCookFn cook) {
    // Set first, so that a failed parse or a rejected prefab reports size 0.
    if (out_size) *out_size = 0;
    ThreadContext* c = tctx_get();
    QV_ASSERT(c);
    Arena* text_arena = c->temp[1];
    TempScope scope;
    arena_temp_begin(&scope, text_arena);
    Allocator text_allocator;
    arena_allocator(&text_allocator, text_arena);
    u32 size = 0;
    const EntityChunkText* chunk =
        (const EntityChunkText*)scene_text_read_chunk(text, length, &text_allocator, &size, nullptr);
    // Nothing was produced, so the arena can be rewound at once.
    if (!chunk) {
        tctx_temp_end(&scope);
        return nullptr;
    }
    void* out = cook(chunk, name, text_arena, out_size, allocator);
    Arena* result_arena = allocator_get_arena(allocator);
    // The parsed text must survive until cook returns. A result in either temporary arena keeps
    // the scope open, and the memory then stays in use until the caller rewinds it; a null result
    // has nothing to protect.
    if (!out || (result_arena != c->temp[0] && result_arena != c->temp[1])) tctx_temp_end(&scope);
    return out;
}

void* scene_cook_text(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator) {
    return cook_text(name, text, length, out_size, allocator, entity_chunk_cook_blob);
}

void* prefab_cook_text(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator) {
    return cook_text(name, text, length, out_size, allocator, prefab_cook_chunk);
}

// Scans the text line by line without parsing it and adds the hash of the word after "component".
// Names are not checked against the type table and repeats are kept, so the list may hold unknown
// and duplicate hashes.
void entity_cook_component_hashes(const char* text, u32 length, DynArray<u32>* list) {
    u32 at = 0;
    while (at < length) {
        u32 end = at;
        while (end < length && text[end] != '\n') ++end;
        u32 n = end - at;
        // Drops the carriage return of a CRLF line, which would otherwise be part of the line's
        // text.
        if (n && text[at + n - 1] == '\r') --n;
        StringTokenizer tk;
        qvtext_tokenizer_init(&tk, String{(char*)text + at, n});
        String first, second;
        // The first word must match in full, so a longer word such as "components" is not taken.
        if (string_tokenizer_next(&tk, &first) && first.len == 9 && memcmp(first.value, "component", 9) == 0 &&
            string_tokenizer_next(&tk, &second)) {
            String64Bytes word;
            qvtext_copy_word(second, &word);
            list->items = (u32*)array_grow(list->items, &list->capacity, list->length + 1, 4, list->max_capacity,
                                           list->allocator, 0);
            // A list at its maximum may not have grown; the hash is then dropped without notice
            // instead of being written past the end.
            if (list->length < list->capacity) list->items[list->length++] = reflect_type_hash(word.value);
        }
        // Steps over the newline. On a last line without one, at becomes length + 1 and the loop
        // ends.
        at = end + 1;
    }
}
