// The spawn engine: planning sources and their id ranges, resolving references to entities
// outside a chunk, and turning every planned block into one bulk ecs_spawn_block whose columns
// are filled straight from the chunk blob, converted where rows hold references.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/thread_context.h"

#define SCENE_SPAWN_MSG_TOO_MANY "scene spawn: % entities in one chunk spawn"
#define SCENE_SPAWN_MSG_ARRAY_BYTES "scene load: %: % bytes is not a whole number of % byte elements"

// Generated EcsStableId and EcsPrefabPart rows of one block (or of a source's roots).
struct SceneIdFill {
    // stable_ids is null when roots is set, since the ids then come from the source's instances.
    // root_row is the template row to leave out, or -1. rows_per_instance is a divisor in
    // id_fill_row and must not be 0.
    const SceneSpawnSource* source;
    const u64* stable_ids;
    u32 rows_per_instance;
    i32 root_row;
    u32 roots;
};

// Static because a broadcast column keeps the address of its value, which must outlive the
// function that adds the column.
static const WorldTransform k_identity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
static const u8 k_zero_tag = 0;

// Part counts exist for prefab sources and leave out the root, which is spawned separately by
// scene_spawn_roots. Other sources use the full block.
static inline u32 rows_per_instance(const SceneSpawnSource* s, u32 b) {
    return s->block_part_counts ? s->block_part_counts[b] : s->blocks[b].entity_count;
}

// A request for zero bytes becomes one byte. Callers count on zeroed memory: scene_spawn_plan, for
// one, leaves the nested entries of ordinary blocks unset and scene_spawn_source reads them as
// null.
static void* ctx_alloc(SceneSpawnContext* c, u64 bytes) {
    return c->allocator.alloc(c->allocator.user, bytes ? bytes : 1, 16, 1);
}

// ---------------------------------------------------------------------------
// Beginning, counting and planning

void scene_spawn_begin(SceneSpawnContext* c, SceneSystem* s, SceneIdx index, b32 expand) {
    *c = SceneSpawnContext{};
    c->scenes = s;
    c->world = s->world;
    c->slot = scene_slot_get(s, index);
    c->arena = scene_slot_spawn_arena(c->slot);
    if (c->slot == &s->none_slot) {
        // The none-slot is never unloaded. A spawn made outside the ECS bracket has filled its
        // rows before it returns, so its working records are given back at scene_spawn_end;
        // inside the bracket they must live until the bracket closes.
        if (!c->world->deferred) {
            // The mark is taken before the first allocation from this arena, so the rewind gives
            // back everything the context pushed.
            arena_temp_begin(&c->rewind, c->arena);
            c->rewind_open = 1;
        } else {
            QV_ASSERT_MSG(arena_remaining(c->arena) >= SCENE_SPAWN_ARENA_RESERVE / 8, SCENE_MSG_NONE_SLOT_FULL,
                          fmt_bytes(SCENE_SPAWN_ARENA_RESERVE));
        }
    }
    arena_allocator(&c->allocator, c->arena);
    scene_component_ids(&c->ids, c->world);
    c->expand = expand ? 1 : 0;
    c->source_capacity = 16;
    c->sources = (SceneSpawnSource**)ctx_alloc(c, sizeof(SceneSpawnSource*) * c->source_capacity);
    if (index != SCENE_IDX_NONE) {
        c->ids.scene_idx = ecs_component_register(c->world, 1, 1, "SceneIdx");
        // The index is kept in the arena, not on the stack, because the broadcast SceneIdx column
        // points at it until the rows are filled.
        u8* v = (u8*)arena_push(c->arena, 1, 1, 0);
        *v = index;
        c->scene_index_value = v;
        c->tag = 1;
    }
}

// When a rewind is open, this frees the sources, id ranges and column lists, so none of them may
// be used afterwards. Clearing rewind_open makes a second call harmless.
void scene_spawn_end(SceneSpawnContext* c) {
    if (c->rewind_open) arena_temp_end(&c->rewind);
    c->rewind_open = 0;
}

// The nested prefab a block instances, when it can be expanded (logs why not).
static const PrefabBlobAsset* nested_prefab(SceneSpawnContext* c, const AssetHandle* deps, u32 dep_count, u32 dep) {
    // deps[dep] is read only after the prefab was resolved from that same index. On a null result
    // the block is planned and counted as ordinary rows.
    const PrefabBlobAsset* p = scene_resolve_prefab(c->scenes, deps, dep_count, dep);
    if (!p || !prefab_index_get(c->scenes, deps[dep], 0)) return nullptr;
    return p;
}

static u64 chunk_count(SceneSpawnContext* c, const EntityChunkBlobAsset* chunk, const AssetHandle* deps, u32 dep_count);

// Entities one instance of a loaded prefab spawns, its nested instances included.
static u64 prefab_instance_count(SceneSpawnContext* c, const PrefabBlobAsset* p, AssetHandle h) {
    // A prefab_dep index is relative to the chunk holding it, so the nested chunk is counted with
    // its own asset's dependencies and not with the caller's.
    const AssetEntry* e = asset_get_entry(c->scenes->assets, h);
    return chunk_count(c, &p->chunk, e ? e->dep_handles : nullptr, e ? e->dep_count : 0);
}

// Counts what scene_spawn_plan would reserve. A block of 3 rows instancing a 5-entity prefab
// counts 15: 3 roots plus 3 times 4 parts. If the prefab cannot be expanded, or expansion is off,
// the block counts 3.
static u64 chunk_count(SceneSpawnContext* c, const EntityChunkBlobAsset* chunk, const AssetHandle* deps, u32 dep_count) {
    u32 n = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(chunk, &n);
    u64 total = 0;
    for (u32 b = 0; b < n; ++b) {
        const u32 dep = blocks[b].prefab_dep;
        const PrefabBlobAsset* p =
            dep != SCENE_DEP_NONE && c->expand && blocks[b].entity_count ? nested_prefab(c, deps, dep_count, dep) : nullptr;
        total += p ? prefab_instance_count(c, p, deps[dep]) * blocks[b].entity_count : blocks[b].entity_count;
    }
    return total;
}

// The sum is kept in 64 bits through the recursion and asserted to fit before it is narrowed, as
// nested instances multiply quickly.
u32 scene_chunk_spawn_count(SceneSpawnContext* c, const EntityChunkBlobAsset* chunk, const AssetHandle* deps,
                            u32 dep_count) {
    const u64 n = chunk_count(c, chunk, deps, dep_count);
    QV_ASSERT_MSG(n <= 0xFFFFFFFFull, SCENE_SPAWN_MSG_TOO_MANY, n);
    return (u32)n;
}

SceneSpawnSource* scene_spawn_add_chunk(SceneSpawnContext* c, const EntityChunkBlobAsset* chunk, const AssetHandle* deps,
                                        u32 dep_count) {
    // The source starts zeroed, so it has no parent, no prefab and depth 0. It keeps the chunk and
    // deps pointers, which must stay valid until the rows are filled.
    SceneSpawnSource* s = (SceneSpawnSource*)ctx_alloc(c, sizeof(SceneSpawnSource));
    s->chunk = chunk;
    s->deps = deps;
    s->dep_count = dep_count;
    s->instance_count = 1;
    scene_spawn_plan(c, s);
    return s;
}

// Plans one nested prefab as a single source for all of its instances, whatever the number of rows
// in the parent's block.
static SceneSpawnSource* plan_nested(SceneSpawnContext* c, SceneSpawnSource* parent, u32 b) {
    const u32 dep = parent->blocks[b].prefab_dep;
    const PrefabBlobAsset* p = nested_prefab(c, parent->deps, parent->dep_count, dep);
    if (!p) return nullptr;
    SceneSpawnSource* s = (SceneSpawnSource*)ctx_alloc(c, sizeof(SceneSpawnSource));
    const AssetEntry* e = asset_get_entry(c->scenes->assets, parent->deps[dep]);
    s->chunk = &p->chunk;
    s->prefab = p;
    s->prefab_handle = parent->deps[dep];
    s->deps = e ? e->dep_handles : nullptr;
    s->dep_count = e ? e->dep_count : 0;
    s->parent = parent;
    s->parent_block = b;
    s->instance_sids = scene_block_stable_ids(&parent->blocks[b], &s->instance_sid_count);
    // Instances multiply on the way down: a parent with 2 instances and a block of 3 rows gives 6
    // here.
    s->instance_count = parent->instance_count * parent->blocks[b].entity_count;
    // The parent's rows become the instance roots and use the ids already reserved for that block,
    // so the parent's block_first_ids must be set before this runs.
    s->first_root = parent->block_first_ids[b];
    s->depth = parent->depth + 1;
    scene_spawn_plan(c, s);
    return s;
}

// Finds a prefab's root row, reserves the entity ids of each block, and then plans nested prefabs
// recursively. No entity is created here.
void scene_spawn_plan(SceneSpawnContext* c, SceneSpawnSource* s) {
    s->blocks = scene_chunk_blocks(s->chunk, &s->block_count);
    s->block_first_ids = (u64*)ctx_alloc(c, sizeof(u64) * (s->block_count + 1));
    s->nested = (SceneSpawnSource**)ctx_alloc(c, sizeof(SceneSpawnSource*) * (s->block_count + 1));
    s->root_block = s->root_row = -1;
    if (s->prefab) {
        for (u32 b = 0; b < s->block_count && s->root_block < 0; ++b) {
            // A block that instances another prefab cannot hold the root, so the search passes
            // over it. root_block and root_row stay -1 if no row has the root's stable id.
            if (s->blocks[b].prefab_dep != SCENE_DEP_NONE) continue;
            u32 n = 0;
            const u64* ids = scene_block_stable_ids(&s->blocks[b], &n);
            for (u32 r = 0; r < n; ++r) {
                if (ids[r] == s->prefab->root_sid) {
                    s->root_block = (i32)b;
                    s->root_row = (i32)r;
                    break;
                }
            }
        }
        // Has to be filled before ids are reserved, because rows_per_instance reads it. The root's
        // block counts one row less.
        s->block_part_counts = (u32*)ctx_alloc(c, sizeof(u32) * (s->block_count + 1));
        for (u32 b = 0; b < s->block_count; ++b)
            s->block_part_counts[b] = s->blocks[b].entity_count - ((i32)b == s->root_block ? 1 : 0);
    }
    // The list doubles when full. The old one stays in the arena until that is released as a
    // whole.
    if (c->source_count == c->source_capacity) {
        SceneSpawnSource** grown = (SceneSpawnSource**)ctx_alloc(c, sizeof(SceneSpawnSource*) * c->source_capacity * 2);
        memcpy(grown, c->sources, sizeof(SceneSpawnSource*) * c->source_count);
        c->sources = grown;
        c->source_capacity *= 2;
    }
    // Added before its nested sources are planned, so a parent comes ahead of its children in the
    // list.
    c->sources[c->source_count++] = s;
    for (u32 b = 0; b < s->block_count; ++b) {
        // Each block gets one contiguous range. With next_id at 100, blocks of 4 and 2 rows and 3
        // instances, the blocks start at 100 and 112 and next_id ends at 118.
        s->block_first_ids[b] = c->next_id;
        c->next_id += (u64)rows_per_instance(s, b) * s->instance_count;
    }
    if (c->expand) {
        // A separate loop after the reservations, since plan_nested takes its roots from
        // block_first_ids and moves next_id further.
        for (u32 b = 0; b < s->block_count; ++b) {
            if (s->blocks[b].prefab_dep != SCENE_DEP_NONE && s->blocks[b].entity_count) s->nested[b] = plan_nested(c, s, b);
        }
        u32 instances = 0;
        scene_chunk_instances(s->chunk, &instances);
        if (instances) c->flags |= 1u;
    }
}

// Combines part id t with the instance ids from the innermost prefab outwards. k holds the
// position at each level in one number: with 3 instance ids, k = 7 picks id 1 (7 % 3) and goes on
// with parent instance 2 (7 / 3).
u64 scene_part_stable_id(const SceneSpawnSource* s, u64 t, u32 k) {
    while (s && s->prefab) {
        const u32 n = s->instance_sid_count;
        if (n) {
            t = stable_id_combine(s->instance_sids[k % n], t);
            k /= n;
        }
        s = s->parent;
    }
    return t;
}

// The stable id of instance k's root of a prefab source.
static u64 instance_root_sid(const SceneSpawnSource* s, u32 k) {
    // A root's id is that of the parent row it came from, combined through the levels above.
    // Without a parent it is the instance id itself, or 0 if no ids were given.
    const u32 n = s->instance_sid_count;
    const u64 sid = n ? s->instance_sids[k % n] : 0;
    return s->parent ? scene_part_stable_id(s->parent, sid, n ? k / n : 0) : sid;
}

static void map_put(SceneSidMap* m, u64 sid, u64 entity) {
    const u64 rec[2] = {sid, entity};
    scene_sid_map_insert(m, rec, nullptr);
}

// Must run after planning and before the fills, because scene_remap_entity reads the externals
// tables built here. The map leads from stable ids to the planned entity ids of this spawn.
void scene_spawn_resolve_externals(SceneSpawnContext* c, b32 resolve_in_world) {
    b32 need_map = 0;
    for (u32 i = 0; i < c->source_count; ++i) {
        u32 n = 0;
        // Only sources that are not prefabs look their externals up in the map. Prefab sources use
        // prefab_instance_find_part, so on their own they do not cause it to be built.
        if (!c->sources[i]->prefab) scene_chunk_external_ids(c->sources[i]->chunk, &n);
        if (n) need_map = 1;
    }
    SceneSidMap map = {};
    if (need_map) {
        const u64 planned = c->next_id - c->first_id;
        // The capacity is a power of two of at least twice the planned entities plus a margin: 100
        // planned entities need 232 and get 256.
        u64 cap = 16;
        while (cap < 2 * (planned + 16)) cap <<= 1;
        scene_sid_map_init(&map, (u32)cap, 16, (u32)(planned + 1), &c->allocator);
        for (u32 i = 0; i < c->source_count; ++i) {
            const SceneSpawnSource* s = c->sources[i];
            // Adds the roots the next loop leaves out. Roots under an ordinary chunk are rows of
            // its blocks and are added there, so they are passed over here.
            if (!s->prefab || (s->parent && !s->parent->prefab)) continue;
            for (u32 k = 0; k < s->instance_count; ++k) map_put(&map, instance_root_sid(s, k), s->first_root + k);
        }
        for (u32 i = 0; i < c->source_count; ++i) {
            const SceneSpawnSource* s = c->sources[i];
            for (u32 b = 0; b < s->block_count; ++b) {
                // In a prefab, the rows of a nested block are roots already added above. In an
                // ordinary chunk the block is walked, and its first id is that of the first root.
                if (s->prefab && s->nested[b]) continue;
                u32 n = 0;
                const u64* ids = scene_block_stable_ids(&s->blocks[b], &n);
                const u32 per = rows_per_instance(s, b);
                const b32 root_block = s->prefab && (i32)b == s->root_block;
                for (u32 k = 0; k < s->instance_count; ++k) {
                    for (u32 r = 0; r < n; ++r) {
                        if (root_block && (i32)r == s->root_row) continue;
                        // The root takes no place in the part range, so later rows move down by
                        // one: with root row 2, rows 0, 1, 3 and 4 land at 0, 1, 2 and 3.
                        const u32 rr = root_block && (i32)r > s->root_row ? r - 1 : r;
                        map_put(&map, scene_part_stable_id(s, ids[r], k), s->block_first_ids[b] + (u64)k * per + rr);
                    }
                }
            }
        }
    }
    for (u32 i = 0; i < c->source_count; ++i) {
        SceneSpawnSource* s = c->sources[i];
        u32 n = 0;
        const u64* ext = scene_chunk_external_ids(s->chunk, &n);
        s->external_count = n;
        if (!n) continue;
        if (!s->prefab) {
            // An ordinary source has one instance and so one entry per external id. Ids that are
            // not in the map start at 0.
            s->externals = (u64*)ctx_alloc(c, sizeof(u64) * n);
            for (u32 e = 0; e < n; ++e) {
                const u64* rec = (const u64*)scene_sid_map_find(&map, ext[e]);
                s->externals[e] = rec ? rec[1] : 0;
            }
            // The world lookup is given the table with the map's results already in it.
            if (resolve_in_world) scene_find_by_stable_id(c->scenes, ext, s->externals, n, &c->allocator);
        } else {
            // Prefab sources get one group of n entries per instance, with external e of instance
            // k at k * n + e. scene_remap_entity uses the same layout.
            s->externals = (u64*)ctx_alloc(c, sizeof(u64) * n * (u64)s->instance_count);
            for (u32 k = 0; k < s->instance_count; ++k) {
                for (u32 e = 0; e < n; ++e)
                    s->externals[(u64)k * n + e] = prefab_instance_find_part(c->scenes, s, k, ext[e]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// References inside rows

EcsEntity scene_remap_entity(const SceneSpawnSource* s, u32 i, u64 v) {
    // A stored reference is 0 for null, an index marked with SCENE_REF_EXTERNAL, or block and row
    // packed as (block << 32 | row) + 1. For example 0x200000005 is block 2, row 4. An index or
    // block out of range gives 0.
    if (!v) return 0;
    if (v & SCENE_REF_EXTERNAL) {
        const u64 index = v & ~SCENE_REF_EXTERNAL;
        return index < s->external_count ? s->externals[(u64)i * s->external_count + index] : 0;
    }
    const u64 block = (v - 1) >> 32;
    u64 row = (v - 1) & 0xFFFFFFFFull;
    if (block >= s->block_count) return 0;
    if (!s->prefab) return s->block_first_ids[block] + row;
    if ((i32)block == s->root_block) {
        // A reference to the template's root goes to this instance's root, which lies outside the
        // block's own range.
        if ((i64)row == s->root_row) return s->first_root + i;
        if ((i64)row > s->root_row) row--;
    }
    // With the block starting at 200, 5 parts per instance, instance 3 and row 4, the result is
    // 200 + 15 + 4 = 219.
    return s->block_first_ids[block] + (u64)i * s->block_part_counts[block] + row;
}

void scene_fix_asset_ref(BlobAssetRef* ref, const SceneSpawnSource* s) {
    // In a chunk blob the low 32 bits of the handle hold an index into the source's dependencies,
    // not a live handle. An index out of range leaves the reference with handle 0.
    const u32 dep = (u32)ref->handle;
    ref->handle = dep < s->dep_count ? s->deps[dep] : 0;
}

// 1 when [p, p + bytes) lies inside the source chunk's blob: stored offsets are followed only then.
static b32 inside_chunk(const SceneSpawnSource* s, const void* p, u64 bytes) {
    const u8* base = (const u8*)s->chunk;
    const u64 size = s->chunk->header.asset_size;
    // The offset is checked before it is subtracted, so nothing wraps: in a 100-byte chunk, 20
    // bytes at offset 90 fail because only 10 remain.
    return (const u8*)p >= base && (u64)((const u8*)p - base) <= size && bytes <= size - (u64)((const u8*)p - base);
}

// instance selects the ids that references are mapped to. With a null storage, owned arrays come
// out empty and owned blobs null.
struct ConvertArgs {
    const SceneSpawnSource* source;
    u32 instance;
    Allocator* storage;
};

static void convert_value(const TypeRecord* t, u8* dst, const u8* src, const ConvertArgs* a, u32 depth);

// One element of kind `kind` (type t when it is a record) at dst, stored at src.
static void convert_element(u32 kind, const TypeRecord* t, u8* dst, const u8* src, const ConvertArgs* a, u32 depth) {
    // Values are read from dst, which must already hold the stored bytes. src is needed for
    // records only, because relative offsets inside them count from the stored address.
    switch (kind) {
    case FIELD_TYPE_ENTITY_REF: {
        u64 v;
        memcpy(&v, dst, 8);
        v = scene_remap_entity(a->source, a->instance, v);
        memcpy(dst, &v, 8);
        return;
    }
    case FIELD_TYPE_HANDLE:
        memset(dst, 0, 8);
        return;
    case FIELD_TYPE_ASSET_REF: {
        BlobAssetRef r;
        memcpy(&r, dst, sizeof r);
        scene_fix_asset_ref(&r, a->source);
        memcpy(dst, &r, sizeof r);
        return;
    }
    case FIELD_TYPE_STRUCT:
        convert_value(t, dst, src, a, depth + 1);
        return;
    default:
        return;
    }
}

static u32 element_align(u32 kind, const TypeRecord* t, u64 size) {
    if (kind == FIELD_TYPE_ASSET_REF && size == 24) return 4;
    if (kind == FIELD_TYPE_ENTITY_REF) return 8;
    if (t && t->alignment) return t->alignment;
    return 1;
}

static void convert_dyn_array(const FieldRecord* f, u8* dst, const u8* src, const ConvertArgs* a, u32 depth) {
    BlobPtr stored;
    // The stored form is a relative pointer and the live form a DynArray, so the field is rebuilt
    // instead of patched.
    memcpy(&stored, src, sizeof stored);
    DynArray<u8> out = {};
    const u64 esize = f->element_type ? f->element_type->size : stored.type_size;
    if (stored.size && esize && a->storage) {
        QV_ASSERT_MSG(stored.size % esize == 0, SCENE_SPAWN_MSG_ARRAY_BYTES, f->name,
                      stored.size, esize);
        // The offset counts from the field's address inside the chunk, which is why src may not be
        // a copy of the row.
        const u8* elems = src + stored.offset;
        const u32 count = (u32)(stored.size / esize);
        if (inside_chunk(a->source, elems, stored.size)) {
            u8* copy = (u8*)a->storage->alloc(a->storage->user, stored.size,
                                              element_align(f->element_kind, f->element_type, esize), 0);
            memcpy(copy, elems, stored.size);
            // Elements are first copied raw, then converted against their stored originals, so
            // arrays within arrays find their own offsets.
            for (u32 i = 0; i < count; ++i)
                convert_element(f->element_kind, f->element_type, copy + i * esize, elems + i * esize, a, depth);
            out.capacity = out.length = count;
            out.items = copy;
            out.allocator = a->storage;
        }
    }
    // Written on each path, so an empty, out-of-range or storage-less array becomes an empty
    // DynArray and no stored offset is left behind to be read as a pointer.
    memcpy(dst, &out, sizeof out);
}

static void convert_owned_blob(u8* dst, const u8* src, const ConvertArgs* a) {
    i32 offset;
    memcpy(&offset, src, sizeof offset);
    void* copy = nullptr;
    const u8* blob = src + offset;
    // The header has to lie inside the chunk before its size may be read, and then the full size
    // is checked as well. An offset of 0 or a failed check gives a null pointer.
    if (offset && a->storage && inside_chunk(a->source, blob, sizeof(BlobAssetHeader))) {
        const u64 size = blob_read_asset_size(blob);
        if (size >= sizeof(BlobAssetHeader) && inside_chunk(a->source, blob, size)) {
            copy = a->storage->alloc(a->storage->user, size, 16, 0);
            memcpy(copy, blob, size);
        }
    }
    memcpy(dst, &copy, sizeof copy);
}

static void convert_value(const TypeRecord* t, u8* dst, const u8* src, const ConvertArgs* a, u32 depth) {
    if (!t || depth > 32) return;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        u8* d = dst + f->offset;
        const u8* s = src + f->offset;
        switch (f->type) {
        case FIELD_TYPE_ARRAY:
            if (f->is_dyn_array) convert_dyn_array(f, d, s, a, depth);
            break;
        case FIELD_TYPE_FIXED_ARRAY: {
            const u64 esize = f->element_type && f->element_type->size ? f->element_type->size
                              : f->array_count                           ? f->size / f->array_count
                                                                         : 0;
            u64 count = f->array_count;
            // As when storing, a nonzero elements offset means a leading 32-bit count, capped at
            // the declared size. Elements past the count keep their raw bytes.
            if (f->elements_offset) {
                u32 stored;
                memcpy(&stored, s, sizeof stored);
                if (stored < count) count = stored;
            }
            for (u64 k = 0; k < count && esize; ++k) {
                convert_element(f->element_kind, f->element_type, d + f->elements_offset + k * esize,
                                s + f->elements_offset + k * esize, a, depth);
            }
            break;
        }
        case FIELD_TYPE_STRUCT:
            if (f->is_pointer) convert_owned_blob(d, s, a);
            else convert_value(f->element_type, d, s, a, depth + 1);
            break;
        case FIELD_TYPE_UNION: {
            // The active member can be found only through a valid tag field in the same record;
            // without one the union stays as raw bytes.
            if (!f->union_info || f->union_tag_field < 0 || (u64)f->union_tag_field >= t->field_count) break;
            i32 tag;
            memcpy(&tag, src + t->fields[f->union_tag_field].offset, sizeof tag);
            const u32 m = reflect_union_variant(f, tag);
            if (m >= f->union_info->member_count) break;
            const UnionMember* u = &f->union_info->members[m];
            // Struct and asset reference members are converted; other members keep the bytes
            // already copied.
            if (u->kind == FIELD_TYPE_STRUCT || u->kind == FIELD_TYPE_ASSET_REF) convert_element(u->kind, u->type, d, s, a, depth);
            break;
        }
        case FIELD_TYPE_ENTITY_REF:
        case FIELD_TYPE_HANDLE:
        case FIELD_TYPE_ASSET_REF:
            convert_element(f->type, f->element_type, d, s, a, depth);
            break;
        default:
            break;
        }
    }
}

// Copies the row and then converts it in place. src must be the row inside the source's chunk,
// because stored arrays and blobs are found relative to it.
void scene_convert_row(const TypeRecord* type, void* dst, const void* src, const SceneSpawnSource* source, u32 instance,
                       Allocator* storage) {
    memcpy(dst, src, type->size);
    const ConvertArgs a = {source, instance, storage};
    convert_value(type, (u8*)dst, (const u8*)src, &a, 0);
}

// ---------------------------------------------------------------------------
// Fills (run on the lanes that fill the block; they read the blob and write their own rows)

static inline void map_row(const SceneColumnFill* f, u32 d, u32* instance, u32* row) {
    // With a fixed row, each destination row is its own instance and they all read the same
    // template row. This is how the roots are filled.
    if (f->fixed_row >= 0) {
        *instance = d;
        *row = (u32)f->fixed_row;
        return;
    }
    if (!f->rearrange) {
        *instance = 0;
        *row = d;
        return;
    }
    // Destination rows run instance by instance and skip the root. With 4 rows per instance and
    // root row 1, d = 6 gives instance 1, r = 2 and template row 3.
    const u32 r = d % f->rows_per_instance;
    *instance = d / f->rows_per_instance;
    *row = f->root_row >= 0 && r >= (u32)f->root_row ? r + 1 : r;
}

// Each lane allocates from its own allocator, so lanes filling in parallel do not share one. A
// lane outside the range falls back to the first.
static Allocator* lane_storage(const SceneColumnFill* f) {
    if (!f->storage) return nullptr;
    const ThreadContext* t = tctx_get();
    const u32 lane = t ? t->lane : 0;
    return &f->storage[lane < f->storage_lanes ? lane : 0];
}

// destination already points at row start, so out begins there without an offset, while source
// rows are worked out from the absolute index d.
static void fill_generic(void* user, void* destination, const void* data, u32 start, u32 count, u64) {
    const SceneColumnFill* f = (const SceneColumnFill*)user;
    const u32 es = f->element_size;
    u8* out = (u8*)destination;
    const u8* src = (const u8*)data;
    const b32 convert = f->type && f->column_flags;
    // Plain rows in their stored order go over in one copy. Conversion, rearranging or a fixed row
    // forces the loop below.
    if (!convert && !f->rearrange && f->fixed_row < 0) {
        memcpy(out, src + (u64)start * es, (u64)count * es);
        return;
    }
    Allocator* storage = lane_storage(f);
    for (u32 d = start; d < start + count; ++d, out += es) {
        u32 instance, row;
        map_row(f, d, &instance, &row);
        if (convert) scene_convert_row(f->type, out, src + (u64)row * es, f->source, instance, storage);
        else memcpy(out, src + (u64)row * es, es);
    }
}

// For columns whose row is a single entity reference. It maps rows as fill_generic does, but
// translates straight from the chunk without walking a type.
static void fill_entity_ref(void* user, void* destination, const void* data, u32 start, u32 count, u64) {
    const SceneColumnFill* f = (const SceneColumnFill*)user;
    u64* out = (u64*)destination;
    const u64* src = (const u64*)data;
    for (u32 d = start; d < start + count; ++d) {
        u32 instance, row;
        map_row(f, d, &instance, &row);
        *out++ = scene_remap_entity(f->source, instance, src[row]);
    }
}

// Instance i's root of the outermost prefab source above s, and part id t combined through
// every nested level below it.
static void outermost_part(const SceneSpawnSource* s, u64 t, u32 k, EcsEntity* root, u64* template_sid) {
    // Unlike scene_part_stable_id, this stops below the outermost prefab's own instance id.
    // template_sid is therefore the same for a given part in each instance of that prefab, and k
    // ends up as the index of the instance.
    while (s->parent && s->parent->prefab) {
        const u32 n = s->instance_sid_count;
        if (n) {
            t = stable_id_combine(s->instance_sids[k % n], t);
            k /= n;
        }
        s = s->parent;
    }
    *root = s->first_root + k;
    *template_sid = t;
}

static inline void id_fill_row(const SceneIdFill* f, u32 d, u32* instance, u32* row) {
    // Has to pick the same template rows as map_row, or the generated ids would sit beside another
    // row's components.
    const u32 r = d % f->rows_per_instance;
    *instance = d / f->rows_per_instance;
    *row = f->root_row >= 0 && r >= (u32)f->root_row ? r + 1 : r;
}

static void fill_stable_id(void* user, void* destination, const void*, u32 start, u32 count, u64) {
    const SceneIdFill* f = (const SceneIdFill*)user;
    EcsStableId* out = (EcsStableId*)destination;
    for (u32 d = start; d < start + count; ++d, ++out) {
        // Roots take their id from the instance; parts combine their template id with the ids of
        // the instances around them.
        if (f->roots) {
            out->id = instance_root_sid(f->source, d);
        } else {
            u32 instance, row;
            id_fill_row(f, d, &instance, &row);
            out->id = scene_part_stable_id(f->source, f->stable_ids[row], instance);
        }
    }
}

static void fill_prefab_part(void* user, void* destination, const void*, u32 start, u32 count, u64) {
    const SceneIdFill* f = (const SceneIdFill*)user;
    EcsPrefabPart* out = (EcsPrefabPart*)destination;
    for (u32 d = start; d < start + count; ++d, ++out) {
        if (f->roots) {
            // A nested root is a row of its parent's block: a part of the parent.
            const SceneSpawnSource* s = f->source;
            const u32 n = s->instance_sid_count;
            // Row d of the roots is row d % n of the parent's block in parent instance d / n. With
            // 3 ids, d = 4 means id 1 in parent instance 1.
            outermost_part(s->parent, n ? s->instance_sids[d % n] : 0, n ? d / n : 0, &out->root, &out->template_sid);
        } else {
            u32 instance, row;
            id_fill_row(f, d, &instance, &row);
            outermost_part(f->source, f->stable_ids[row], instance, &out->root, &out->template_sid);
        }
    }
}

// ---------------------------------------------------------------------------
// Column lists

void scene_spawn_list_init(SceneSpawnContext* c, SceneColumnList* l, u32 capacity) {
    *l = SceneColumnList{};
    // The capacity is fixed, and list_push asserts on overflow, so callers must count their
    // columns and extras beforehand.
    l->capacity = capacity;
    l->columns = (EcsSpawnColumn*)ctx_alloc(c, sizeof(EcsSpawnColumn) * capacity);
    l->local_index = l->world_index = l->parent_index = -1;
}

static i32 list_find(const SceneColumnList* l, u64 component) {
    for (u32 i = 0; i < l->count; ++i)
        if (l->columns[i].component == component) return (i32)i;
    return -1;
}

static EcsSpawnColumn* list_push(SceneColumnList* l) {
    QV_ASSERT_MSG(l->count < l->capacity, SCENE_MSG_COLUMN_OVERFLOW);
    EcsSpawnColumn* col = &l->columns[l->count++];
    *col = EcsSpawnColumn{};
    return col;
}

// One value serves all rows of the block. Only its address is kept, so it must stay valid until
// the rows are filled.
static void list_shared(SceneColumnList* l, u64 component, const void* value) {
    EcsSpawnColumn* col = list_push(l);
    col->component = component;
    col->data = value;
    col->broadcast = 1;
}

static void list_generated(SceneColumnList* l, u64 component, EcsSpawnFillFn fn, void* user) {
    EcsSpawnColumn* col = list_push(l);
    col->component = component;
    col->fill = fn;
    col->user = user;
}

// Adds the columns a chunk block stores, apart from those that are generated, shared or derived
// elsewhere. A component already in the list is skipped, so the first one added wins;
// scene_spawn_roots depends on that.
void scene_spawn_add_chunk_columns(SceneSpawnContext* c, SceneColumnList* l, const SceneChunkBlock* block,
                                   const SceneSpawnFillSettings* fs, b32 prefab) {
    const SceneComponentIds* ids = &c->ids;
    u32 m = 0;
    const SceneChunkColumn* cols = scene_block_columns(block, &m);
    const b32 rearrange = fs->fixed_row >= 0 || fs->root_row >= 0 || fs->source->block_part_counts;
    for (u32 k = 0; k < m; ++k) {
        const u64 comp = scene_resolve_component(c->world, &cols[k]);
        if (!comp || comp == ids->stable_id || (ids->scene_idx && comp == ids->scene_idx) ||
            comp == ecs_component_find_by_hash(c->world, reflect_type_hash("SceneIdx")) ||
            comp == ids->previous_parent || comp == ids->parent_to_world ||
            (comp == ids->prefab_part && fs->source->prefab) || (comp == ids->world && prefab) || list_find(l, comp) >= 0)
            continue;
        u32 bytes = 0;
        const u8* data = scene_column_data(&cols[k], &bytes);
        const TypeRecord* type = ecs_component_reflect(c->world, comp);
        if (type) scene_check_type(type);
        // Without a type record there is no way to walk a row, so the conversion flags are
        // dropped.
        const u32 flags = type ? cols[k].flags : 0;
        EcsSpawnColumn* col = list_push(l);
        col->component = comp;
        col->data = data;
        // A column without flags or rearranging gets no fill function, and its data pointer leads
        // directly into the chunk blob.
        if (rearrange || flags) {
            SceneColumnFill* f = (SceneColumnFill*)ctx_alloc(c, sizeof(SceneColumnFill));
            f->type = type;
            f->element_size = cols[k].data_size;
            f->column_flags = flags;
            f->source = fs->source;
            // map_row divides by this value, so 0 is raised to 1.
            f->rows_per_instance = fs->rows_per_instance ? fs->rows_per_instance : 1;
            f->root_row = fs->root_row;
            f->fixed_row = fs->fixed_row;
            f->rearrange = rearrange && fs->fixed_row < 0 && (fs->root_row >= 0 || fs->source->block_part_counts);
            // Dynamic arrays and blobs are first allocated from the slot's per-lane storage. The
            // component is noted for rehoming, which moves them to its own allocator after the
            // spawn.
            if (scene_type_owns_storage(type)) {
                f->storage = scene_slot_component_storage(c->scenes, c->slot);
                f->storage_lanes = c->slot->lane_count;
                if (l->rehome_count < SCENE_COLUMN_EXTRA) l->rehome[l->rehome_count++] = comp;
            }
            col->user = f;
            col->fill = scene_type_is_entity_ref(type, cols[k].data_size) ? fill_entity_ref : fill_generic;
        }
        // These positions let scene_spawn_block_commit derive further columns from the local
        // transform and parent columns.
        if (comp == ids->local) l->local_index = (i32)(l->count - 1);
        if (comp == ids->world) l->world_index = (i32)(l->count - 1);
        if (comp == ids->parent) l->parent_index = (i32)(l->count - 1);
    }
}

// Adds the derived columns, spawns the block and does the work that needs its rows. first and
// count must be a range reserved by scene_spawn_plan.
void scene_spawn_block_commit(SceneSpawnContext* c, SceneColumnList* l, u64 first, u32 count) {
    const SceneComponentIds* ids = &c->ids;
    b32 linked = 0;
    // The previous parent is given the same values as the parent, along with an identity
    // parent-to-world transform. A nonzero linked then asks for the new entities to be linked
    // after the spawn.
    if (l->parent_index >= 0 && ecs_component_reflect(c->world, ids->previous_parent)) {
        const EcsSpawnColumn parent = l->columns[l->parent_index];
        EcsSpawnColumn* prev = list_push(l);
        *prev = parent;
        prev->component = ids->previous_parent;
        if (parent.user) {
            // The fill gets its own copy because its type must be that of the previous-parent
            // component, while the parent column goes on using the original.
            SceneColumnFill* f = (SceneColumnFill*)ctx_alloc(c, sizeof(SceneColumnFill));
            *f = *(const SceneColumnFill*)parent.user;
            f->type = ecs_component_reflect(c->world, ids->previous_parent);
            prev->user = f;
            prev->fill = scene_type_is_entity_ref(f->type, f->element_size) ? fill_entity_ref : fill_generic;
        }
        list_shared(l, ids->parent_to_world, &k_identity);
        linked = 1;
    }
    // With no stored world transform, a linked block or one marked always_derive starts from the
    // local transform's values.
    if ((linked || l->always_derive) && l->world_index < 0 && l->local_index >= 0) {
        const EcsSpawnColumn local = l->columns[l->local_index];
        EcsSpawnColumn* world = list_push(l);
        *world = local;
        world->component = ids->world;
        if (local.user) world->fill = fill_generic;
    }
    EcsSpawnBlock block = {first, count, l->columns, l->count};
    // The spawn comes first, as linking and rehoming both address the entities it creates by first
    // and count.
    ecs_spawn_block(c->world, &block);
    if (linked) ecs_transform_link_spawned(c->world, first, count);
    for (u32 i = 0; i < l->rehome_count; ++i) scene_storage_rehome(c->world, l->rehome[i], first, count);
}

static SceneIdFill* id_fill(SceneSpawnContext* c, const SceneSpawnSource* s, const u64* stable_ids, u32 n, i32 root_row,
                            u32 roots) {
    // Allocated from the context because the fill functions read it later. n is a divisor there,
    // so 0 becomes 1.
    SceneIdFill* f = (SceneIdFill*)ctx_alloc(c, sizeof(SceneIdFill));
    *f = SceneIdFill{s, stable_ids, n ? n : 1, root_row, roots};
    return f;
}

// Spawns one root per instance by laying the parent's row over the prefab's root row. The roots
// take the ids from first_root on, which plan_nested took from the parent's block.
void scene_spawn_roots(SceneSpawnContext* c, SceneSpawnSource* s) {
    if (!s->instance_count) return;
    const SceneSpawnSource* p = s->parent;
    u32 root_cols = 0, parent_cols = 0;
    if (s->root_block >= 0) scene_block_columns(&s->blocks[s->root_block], &root_cols);
    if (p) scene_block_columns(&p->blocks[s->parent_block], &parent_cols);
    SceneColumnList l;
    // Room for both blocks' columns plus the shared, generated and derived ones, even though
    // duplicates between the blocks are dropped later.
    scene_spawn_list_init(c, &l, root_cols + SCENE_ROOT_COLUMN_EXTRA + parent_cols);
    l.always_derive = 1;
    if (c->scene_index_value) list_shared(&l, c->ids.scene_idx, c->scene_index_value);
    if (c->tag) list_shared(&l, c->ids.tag, &k_zero_tag);
    if (p) {
        // The parent's columns go in first, so a component stored on the instance row overrides
        // the one from the prefab's root.
        const SceneSpawnFillSettings fs = {p, p->blocks[s->parent_block].entity_count, -1, -1};
        scene_spawn_add_chunk_columns(c, &l, &p->blocks[s->parent_block], &fs, 0);
    }
    if (s->root_block >= 0) {
        // The last value is the fixed row: each instance reads the template's root row, and
        // conversion still uses its own instance number.
        const SceneSpawnFillSettings fs = {s, 1, -1, s->root_row};
        scene_spawn_add_chunk_columns(c, &l, &s->blocks[s->root_block], &fs, 1);
    }
    SceneIdFill* f = id_fill(c, s, nullptr, 1, -1, 1);
    if (list_find(&l, c->ids.stable_id) < 0) list_generated(&l, c->ids.stable_id, fill_stable_id, f);
    // A root counts as a part only if its parent is a prefab itself; a root placed directly in a
    // scene chunk is the outermost one.
    if (p && p->prefab && list_find(&l, c->ids.prefab_part) < 0) list_generated(&l, c->ids.prefab_part, fill_prefab_part, f);
    scene_spawn_block_commit(c, &l, s->first_root, s->instance_count);
}

void scene_spawn_source(SceneSpawnContext* c, SceneSpawnSource* s) {
    if (s->prefab) scene_spawn_roots(c, s);
    for (u32 b = 0; b < s->block_count; ++b) {
        // The rows of a nested block are the roots of the nested source, so the recursive call
        // spawns them and the block must not be spawned here too.
        if (s->nested[b]) {
            scene_spawn_source(c, s->nested[b]);
            continue;
        }
        const u32 n = rows_per_instance(s, b);
        // A prefab block holding nothing but the root has no part rows left and is skipped.
        if (!n || !s->instance_count) continue;
        u32 m = 0, id_count = 0;
        scene_block_columns(&s->blocks[b], &m);
        const u64* stable_ids = scene_block_stable_ids(&s->blocks[b], &id_count);
        SceneColumnList l;
        scene_spawn_list_init(c, &l, m + SCENE_COLUMN_EXTRA);
        if (c->scene_index_value) list_shared(&l, c->ids.scene_idx, c->scene_index_value);
        if (s->prefab) {
            if (c->tag) list_shared(&l, c->ids.tag, &k_zero_tag);
            const i32 root_row = (i32)b == s->root_block ? s->root_row : -1;
            const SceneSpawnFillSettings fs = {s, n, root_row, -1};
            scene_spawn_add_chunk_columns(c, &l, &s->blocks[b], &fs, 1);
            SceneIdFill* f = id_fill(c, s, stable_ids, n, root_row, 0);
            // Parts need a combined id for each instance, so their ids are generated. An ordinary
            // chunk below uses its stored ids directly.
            list_generated(&l, c->ids.stable_id, fill_stable_id, f);
            list_generated(&l, c->ids.prefab_part, fill_prefab_part, f);
        } else {
            EcsSpawnColumn* col = list_push(&l);
            col->component = c->ids.stable_id;
            col->data = stable_ids;
            const SceneSpawnFillSettings fs = {s, n, -1, -1};
            scene_spawn_add_chunk_columns(c, &l, &s->blocks[b], &fs, 0);
        }
        scene_spawn_block_commit(c, &l, s->block_first_ids[b], n * s->instance_count);
    }
}

// ---------------------------------------------------------------------------
// Re-homing dynamic storage

static void value_rehome(const TypeRecord* t, u8* v, Allocator* a, u32 depth) {
    // Replaces each owned array or blob with a copy from the given allocator. The depth limit
    // stops types that nest without end.
    if (!t || depth > 32) return;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        u8* p = v + f->offset;
        if (f->type == FIELD_TYPE_ARRAY && f->is_dyn_array) {
            DynArray<u8> d;
            memcpy(&d, p, sizeof d);
            const u64 esize = f->element_type ? f->element_type->size : 0;
            if (d.items && d.length && esize) {
                u8* copy = (u8*)a->alloc(a->user, d.length * esize, element_align(f->element_kind, f->element_type, esize), 0);
                memcpy(copy, d.items, d.length * esize);
                if (scene_type_owns_storage(f->element_type)) {
                    // Runs on the new copy, so inner arrays are repointed there while the old
                    // elements stay as they were.
                    for (u32 k = 0; k < d.length; ++k) value_rehome(f->element_type, copy + k * esize, a, depth + 1);
                }
                d.items = copy;
                // The copy holds exactly length elements, so the capacity must come down to match:
                // an array of length 3 and capacity 8 continues with capacity 3.
                d.capacity = d.length;
                d.allocator = a;
                memcpy(p, &d, sizeof d);
            }
        } else if (f->type == FIELD_TYPE_STRUCT && f->is_pointer) {
            void* blob;
            memcpy(&blob, p, sizeof blob);
            if (blob) {
                const u64 size = blob_read_asset_size(blob);
                void* copy = a->alloc(a->user, size, 16, 0);
                memcpy(copy, blob, size);
                memcpy(p, &copy, sizeof copy);
            }
        } else if (f->type == FIELD_TYPE_STRUCT) {
            value_rehome(f->element_type, p, a, depth + 1);
        } else if (f->type == FIELD_TYPE_FIXED_ARRAY && f->element_type && f->element_type->size) {
            for (u64 k = 0; k < f->array_count; ++k)
                value_rehome(f->element_type, p + f->elements_offset + k * f->element_type->size, a, depth + 1);
        }
    }
}

void scene_value_rehome(const TypeRecord* type, void* value, Allocator* allocator) {
    value_rehome(type, (u8*)value, allocator, 0);
}

struct SceneRehomeJob {
    u64 component;
    EcsEntity first;
    u32 count;
};

static void rehome_now(EcsWorld* w, void* data) {
    const SceneRehomeJob* job = (const SceneRehomeJob*)data;
    const EcsComponentInfo* info = ecs_component_info(w, job->component);
    const TypeRecord* type = ecs_component_reflect(w, job->component);
    if (!info || !type) return;
    // Without an allocator on the component there is nowhere to move the data, so it stays in the
    // slot's storage.
    if (!info->allocator) {
        if (SCENE_STORAGE_DIAGNOSTICS) QV_WARN("scene", SCENE_MSG_NO_ALLOCATOR, type->name);
        return;
    }
    for (u32 k = 0; k < job->count; ++k) {
        // The rows are looked up when the job runs, because entities may have moved or gone since
        // it was queued. Comparing the id stored in the row rejects a slot that no longer belongs
        // to this entity.
        const EcsEntitySlot* slot = ecs_entity_slot(w, job->first + k);
        if (!slot || !slot->table || slot->table->entities[slot->row] != job->first + k) continue;
        const i32 col = ecs_table_column_index(slot->table, job->component);
        if (col >= 0) value_rehome(type, (u8*)ecs_table_element(slot->table, slot->row, col), info->allocator, 0);
    }
}

// Queues entity ids and not row pointers, since a row's address may change before rehome_now runs.
void scene_storage_rehome(EcsWorld* w, u64 component, EcsEntity first, u32 count) {
    const SceneRehomeJob job = {component, first, count};
    ecs_defer_call(w, rehome_now, &job, sizeof job);
}

// Takes the sources made by scene_spawn_add_chunk or planned by the caller. Nested ones are
// reached by recursion, so passing c->sources as a whole would spawn them twice.
void scene_spawn_run(SceneSpawnContext* c, SceneSpawnSource** sources, u32 count) {
    for (u32 i = 0; i < count; ++i) scene_spawn_source(c, sources[i]);
}

// Returns 0 when the column cannot be used, which makes scene_spawn_add_chunk_columns leave it out
// while the rest of the block still spawns.
u64 scene_resolve_component(EcsWorld* w, const SceneChunkColumn* col) {
    if (col->stable_type_hash > 0xFFFFFFFFull) return 0;
    const u32 h = (u32)col->stable_type_hash;
    u64 id = ecs_component_find_by_hash(w, h);
    if (!id) {
        // A type the world has not met yet is registered on first use, provided that the type
        // table is finalized and knows the hash.
        const TypeRecord* t = type_table_is_finalized() ? type_table_get_by_hash(h) : nullptr;
        if (!t) return 0;
        id = ecs_component_register(w, t->size, t->alignment, t->name);
        if (!id) return 0;
    }
    const u32 size = ecs_component_size(w, id);
    // The sizes must agree, because column rows are copied by size. If the component is 16 bytes
    // and the chunk stored 12, the column is dropped with an error.
    if (size == col->data_size) return id;
    const TypeRecord* t = ecs_component_reflect(w, id);
    QV_ERROR("scene", SCENE_MSG_DROP_COMPONENT, t ? t->name : "?", size, col->data_size);
    return 0;
}
