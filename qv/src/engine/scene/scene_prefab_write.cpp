// Writing prefabs from live hierarchies (text, cooked blob, parts of the new instance),
// snapshots of entities as cooked chunks, and re-keying a chunk's stable ids.
#include <string.h>

#include "qv/src/engine/assets/cook_cache.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

// Serializes live entities, either as a prefab on disk or as a chunk in memory. A PrefabWriter
// runs begin, text and finish in that order: begin decides how each entity is written and under
// which id, text reads those tables, and finish marks the live entities to match. Cooking sits
// between the last two, takes plain text and does the disk work, so finish belongs after its
// success. Snapshots need no writer and refer to entities by the stable ids they carry, while
// re-keying overwrites the ids of an existing chunk in place.
#define PREFAB_WRITE_ENTITY_BYTES 128u

// Returns null without a message when the asset has no path, and with one when the catalog knows
// no source. The prefix is dropped before the lookup, so "cooked/props/crate.qva" is looked up as
// "props/crate.qva".
char* prefab_source_path(SceneSystem* s, AssetHandle prefab, Allocator* a) {
    const char* path = s && s->assets ? asset_get_path(s->assets, prefab) : nullptr;
    if (!path) return nullptr;
    if (!strncmp(path, "cooked/", 7)) path += 7;
    char* source = asset_catalog_resolve(s->assets, path, a);
    if (!source) QV_ERROR("scene", PREFAB_MSG_NO_SOURCE, path);
    return source;
}

// Only for maps whose records are pairs of u64, key first; the result points at the second half of
// the record inside the map.
static const u64* map_value(const SceneSidMap* m, u64 key) {
    const u64* rec = (const u64*)scene_sid_map_find(m, key);
    return rec ? rec + 1 : nullptr;
}

// Fills all tables the later steps read, from a, which must outlive the writer. It also changes
// the world: entities without a stable id may be given one. Returns 0 only when applying to an
// instance whose template or index cannot be had.
b32 prefab_write_begin(PrefabWriter* pw, SceneSystem* s, EcsEntity root, b32 apply, Allocator* a) {
    memset(pw, 0, sizeof *pw);
    pw->scenes = s;
    pw->root = root;
    pw->apply = apply;
    pw->allocator = a;
    pw->parts = (PrefabPartsMap*)a->alloc(a->user, sizeof(PrefabPartsMap), 16, 1);
    prefab_parts_map_build(s, a, pw->parts);
    EcsWorld* w = s->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    if (apply) {
        const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, root, ids.prefab_instance);
        pw->tmpl = inst ? prefab_template_get(s, inst->prefab.handle) : nullptr;
        pw->index = inst ? prefab_index_get(s, inst->prefab.handle, 0) : nullptr;
        // Both are needed: the template gives the root's id, and the index tells the prefab's own
        // parts from those of nested prefabs.
        if (!pw->tmpl || !pw->index) {
            QV_ERROR("scene", PREFAB_MSG_APPLY_NOT_LOADED);
            return 0;
        }
    }
    scene_collect_hierarchy(s, root, &pw->hierarchy, a);
    const u32 n = pw->hierarchy.length;
    // Maps each entity to its place in the hierarchy, which also answers whether some part's root
    // lies inside what is being written.
    scene_sid_map_init(&pw->positions, 2 * n + 2, 16, n + 1, a);
    for (u32 i = 0; i < n; ++i) {
        const u64 rec[2] = {pw->hierarchy.items[i], i};
        scene_sid_map_insert(&pw->positions, rec, nullptr);
    }
    const PrefabPartsEntry* own = prefab_parts_find(pw->parts, root);
    const u32 own_count = own ? own->count : 0;
    // Twice the parts plus two, rounded up to a power of two: 10 parts need 22 and get 32 slots.
    u32 slots = 16;
    while (slots < 2 * own_count + 2) slots *= 2;
    scene_sid_map_init(&pw->root_parts, slots, 16, own_count + 1, a);
    for (u32 i = 0; i < own_count; ++i) {
        const EcsEntity part = pw->parts->parts[own->first + i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, part, ids.prefab_part);
        if (!pp) continue;
        // Keyed by template id, so that prefab_write_nested_parts can find the live entity for an
        // id computed from the prefab.
        const u64 rec[2] = {pp->template_sid, part};
        scene_sid_map_insert(&pw->root_parts, rec, nullptr);
    }
    Rng gen;
    rng_seed(&gen, (u32)(os_time_ns() ^ ((u64)root << 24)));
    pw->kinds = (u8*)a->alloc(a->user, n + 1, 16, 1);
    // Pairs of entity and written id, 16 bytes each, laid out so that they can go into id_index as
    // records without conversion.
    pw->ids = (u64*)a->alloc(a->user, 16ull * (n + 1), 16, 0);
    for (u32 i = 0; i < n; ++i) {
        const EcsEntity e = pw->hierarchy.items[i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, e, ids.prefab_part);
        // Set when the entity already belongs to the instance being applied, whether it comes from
        // the prefab itself or from one nested in it.
        const b32 applied_part = apply && pp && pp->root == root;
        // A part of some other instance counts as nested only if that instance's root is being
        // written too. If the root is outside, no record would carry the part, so it is written
        // whole.
        const b32 nested_part = !applied_part && pp && scene_sid_map_find(&pw->positions, pp->root);
        const b32 instance = ecs_has(w, e, ids.prefab_instance) ? 1 : 0;
        u64 id;
        u8 kind;
        if (e == root && apply) {
            // The root keeps the id it has in the prefab, not its live stable id, so the prefab's
            // root id stays the same across applies.
            id = pw->tmpl->root_sid;
            kind = PREFAB_WRITE_WHOLE;
        } else {
            // Existing parts also keep their prefab ids, so other instances can still match them.
            // Entities new to the prefab go in under their own stable id.
            id = applied_part ? pp->template_sid : scene_stable_id_get_or_assign(w, e, ids.stable_id, &gen);
            if (e == root) {
                kind = PREFAB_WRITE_WHOLE;
            } else if (applied_part) {
                // A non-zero nested_part_id means that the part comes from a nested prefab and is
                // covered by that instance's record. With nested instance A and its part B, A is
                // written as an instance and B as a part.
                const PrefabIndexEntry* ie = (const PrefabIndexEntry*)scene_sid_map_find(&pw->index->map, id);
                kind = ie && ie->nested_part_id ? PREFAB_WRITE_PART : instance ? PREFAB_WRITE_INSTANCE : PREFAB_WRITE_WHOLE;
            } else {
                kind = nested_part ? PREFAB_WRITE_PART : instance && !pp ? PREFAB_WRITE_INSTANCE : PREFAB_WRITE_WHOLE;
            }
        }
        pw->kinds[i] = kind;
        pw->ids[2 * i] = e;
        pw->ids[2 * i + 1] = id;
    }
    scene_sid_map_init(&pw->id_index, 2 * n + 2, 16, n + 1, a);
    for (u32 i = 0; i < n; ++i) scene_sid_map_insert(&pw->id_index, pw->ids + 2 * i, nullptr);
    return 1;
}

// Gives 0xFFFFFFFF for an entity outside the hierarchy.
u32 prefab_write_position(const PrefabWriter* pw, EcsEntity e) {
    const u64* v = map_value(&pw->positions, e);
    return v ? (u32)*v : 0xFFFFFFFFu;
}

// Fills out with pairs of live entity and id within the nested prefab, at most capacity of them,
// and returns the number of pairs.
u32 prefab_write_nested_parts(PrefabWriter* pw, EcsEntity nested, const PrefabTemplate* t, u64* out, u32 capacity) {
    EcsWorld* w = pw->scenes->world;
    const u64 part_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabPart"));
    const EcsPrefabPart* pp = part_id ? (const EcsPrefabPart*)ecs_get(w, nested, part_id) : nullptr;
    u32 n = 0;
    // Here the nested instance is itself part of the applied one, so its parts name the outer root
    // as owner and are not listed under nested. They are found by combining ids: for instance id N
    // and template entry E the key is combine(N, E), and the pair stores E.
    if (pw->apply && pp && pp->root == pw->root) {
        for (u32 i = 0; i < t->map.count && n < capacity; ++i) {
            const PrefabTemplateEntry* e = (const PrefabTemplateEntry*)(t->map.records + (u64)i * t->map.stride);
            if (e->stable_id == t->root_sid) continue;
            const u64* part = map_value(&pw->root_parts, stable_id_combine(pp->template_sid, e->stable_id));
            // A template entry with no live part is left out of the pairs.
            if (!part) continue;
            out[2 * n] = *part;
            out[2 * n + 1] = e->stable_id;
            ++n;
        }
        return n;
    }
    // An instance that is not part of the applied one owns its parts directly, so its own list is
    // enough.
    const PrefabPartsEntry* own = prefab_parts_find(pw->parts, nested);
    for (u32 i = 0; own && i < own->count && n < capacity; ++i) {
        const EcsEntity part = pw->parts->parts[own->first + i];
        const EcsPrefabPart* q = (const EcsPrefabPart*)ecs_get(w, part, part_id);
        out[2 * n] = part;
        out[2 * n + 1] = q ? q->template_sid : 0;
        ++n;
    }
    return n;
}

b32 prefab_write_text(PrefabWriter* pw, StringBuilder* sb, Allocator* a) {
    SceneSystem* s = pw->scenes;
    EcsWorld* w = s->world;
    const u32 total = pw->hierarchy.length;
    u32 n = 0;
    // Must use the same test as the loop below, which fills one record for each entity counted
    // here.
    for (u32 i = 0; i < total; ++i) n += pw->kinds[i] != PREFAB_WRITE_PART;
    ScratchScope scratch;
    // Naming the caller's arena keeps the scratch off it; the text in sb has to survive the end of
    // the scratch.
    tctx_scratch_begin(&scratch, allocator_get_arena(a));
    Allocator* sa = &scratch.allocator;
    const u32 skip_base = 4;
    u64* skip = (u64*)sa->alloc(sa->user, 8ull * (skip_base + s->derived.length + 2), 16, 0);
    skip[0] = reflect_type_hash("EcsPrefabPart");
    skip[1] = reflect_type_hash("EcsStableId");
    skip[2] = reflect_type_hash("SceneIdx");
    skip[3] = reflect_type_hash("SceneEntityTag");
    for (u32 i = 0; i < s->derived.length; ++i) skip[skip_base + i] = s->derived.items[i];
    const u32 skip_count = skip_base + s->derived.length;
    // These two apply to the root alone and must stay at the end: other entities pass skip_count
    // and keep their parent, while the root passes two more. With three derived types that is 7
    // and 9.
    skip[skip_count] = reflect_type_hash("EcsParent");
    skip[skip_count + 1] = reflect_type_hash("EcsPrefabInstance");

    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, scratch.temp.arena);
    EntityChunkText* root = (EntityChunkText*)blob_builder_alloc(&bb, sizeof(EntityChunkText), 8);
    EntityBlobAsset* records = (EntityBlobAsset*)blob_builder_alloc_array(
        &bb, &root->entities, PREFAB_WRITE_ENTITY_BYTES, 8, reflect_type_hash("EntityBlobAsset"), n);
    // References are written through the writer's own ids. A live part's stable id is combined
    // with its root's, so reading it from the component would not give the id used in the prefab.
    const SceneRefMap refs = {0, &pw->id_index};
    const u64 instance_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabInstance"));
    u32 k = 0;
    for (u32 i = 0; i < total; ++i) {
        const EcsEntity e = pw->hierarchy.items[i];
        const u64 id = pw->ids[2 * i + 1];
        if (pw->kinds[i] == PREFAB_WRITE_INSTANCE) {
            const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, e, instance_id);
            const PrefabTemplate* t = inst ? prefab_template_get(s, inst->prefab.handle) : nullptr;
            if (!t) {
                QV_ERROR("scene", PREFAB_MSG_NESTED_NOT_LOADED);
                blob_builder_end(&bb);
                tctx_temp_end(&scratch.temp);
                return 0;
            }
            const u32 capacity = total + t->map.count;
            u64* pairs = (u64*)sa->alloc(sa->user, 16ull * (capacity + 1), 16, 0);
            const u32 count = prefab_write_nested_parts(pw, e, t, pairs, capacity);
            scene_write_instance_diff(s, &bb, &records[k++], e, id, t, pairs, count, &refs, 0);
        } else if (pw->kinds[i] == PREFAB_WRITE_WHOLE) {
            scene_write_entity(s, &bb, &records[k++], w, e, id, &refs, s->assets, skip,
                               e == pw->root ? skip_count + 2 : skip_count);
        }
    }
    // Set after the last record, when the size is final, and before the copy below, so that the
    // flattened chunk carries it.
    root->header.asset_size = bb.size;
    void* chunk = sa->alloc(sa->user, bb.size, 16, 1);
    blob_builder_finish_into(&bb, chunk);
    blob_builder_end(&bb);
    scene_text_write_chunk(sb, (const EntityChunkText*)chunk, w, SCENE_TEXT_VERSION, "PrefabBlobAsset");
    tctx_temp_end(&scratch.temp);
    return 1;
}

// Cooks the text, saves text and blob, and returns a copy of the blob in asset system memory. On
// null, out_size is 0.
void* prefab_write_cooked(SceneSystem* s, const char* source, const char* text, u32 length, u32* out_size) {
    *out_size = 0;
    if (!s || !source || !text) return nullptr;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    // The text comes with a length and need not end in a zero; the copy adds one: 5 characters
    // take 6 bytes.
    char* copy = (char*)a->alloc(a->user, (u64)length + 1, 16, 0);
    memcpy(copy, text, length);
    copy[length] = 0;
    u32 size = 0;
    // Cooking comes before any file is written, so text that does not cook leaves the files on
    // disk as they were.
    void* blob = s->cooker.prefab_text ? s->cooker.prefab_text(source, copy, length, &size, a) : nullptr;
    if (!blob) {
        QV_ERROR("scene", PREFAB_MSG_NOT_COOKED, source);
        tctx_temp_end(&scratch.temp);
        return nullptr;
    }
    qvtext_make_parent_dir(source);
    const b32 text_written = os_write_file(source, copy, length);
    const char* cooked = asset_cooked_path(source, a);
    qvtext_make_parent_dir(cooked);
    // The cooked file is written only once its source text is on disk.
    const b32 blob_written = text_written && os_write_file(cooked, blob, size);
    if (!blob_written) {
        // The edit is not on disk (os_write_file leaves an old file whole): the caller must not
        // replace the loaded prefab and report success.
        QV_ERROR("scene", PREFAB_MSG_NOT_WRITTEN, source);
        tctx_temp_end(&scratch.temp);
        return nullptr;
    }
    // The hashes of the asset type and of the components found in the text are recorded with the
    // pair of files as what this cook depended on.
    DynArray<u32> inputs = {};
    inputs.allocator = a;
    inputs.items = (u32*)array_grow(nullptr, &inputs.capacity, 64, sizeof(u32), 0, a, 1);
    *scene_array_push(&inputs) = (u32)reflect_type_hash("PrefabBlobAsset");
    entity_cook_component_hashes(copy, length, &inputs);
    cook_cache_record(source, cooked, inputs.items, inputs.length);
    // The blob lies in scratch memory and has to be copied out before that ends. Without an asset
    // system, or if the allocation fails, the result is null.
    void* out = s->assets ? asset_try_alloc(s->assets, size) : nullptr;
    if (out) {
        memcpy(out, blob, size);
        *out_size = size;
    }
    tctx_temp_end(&scratch.temp);
    return out;
}

// Makes each written entity a part of the root, with the id the prefab knows it by. It reads the
// writer's tables, so their memory must still be alive.
void prefab_write_finish(PrefabWriter* pw) {
    EcsWorld* w = pw->scenes->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    const EcsStableId* rs = (const EcsStableId*)ecs_get(w, pw->root, ids.stable_id);
    // Copied out before the loop, since pointers to components may not survive the ecs_set calls
    // in it.
    const u64 b = rs ? rs->id : 0;
    // Starts at 1 because the root is not a part of itself.
    for (u32 i = 1; i < pw->hierarchy.length; ++i) {
        const EcsEntity e = pw->hierarchy.items[i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, e, ids.prefab_part);
        if (pp && pp->root == pw->root) continue;
        u64 id = pw->ids[2 * i + 1];
        if (pp) {
            const EcsStableId* cur = (const EcsStableId*)ecs_get(w, e, ids.stable_id);
            // A part of a nested instance moves over to this root. Its stable id already combines
            // the nested instance's id with its own, which is the form the prefab index uses as
            // key. It must be read before the new stable id replaces it.
            id = cur ? cur->id : id;
        }
        const EcsPrefabPart part = {pw->root, id};
        ecs_set(w, e, ids.prefab_part, &part);
        // Combining with the root's id keeps parts of two instances apart even though they share
        // template ids.
        const EcsStableId sid = {stable_id_combine(b, id)};
        ecs_set(w, e, ids.stable_id, &sid);
    }
}

// ---------------------------------------------------------------------------
// Snapshots and re-keying

void* scene_snapshot(SceneSystem* s, const EcsEntity* entities, u32 count, u32* out_size, Allocator* a) {
    *out_size = 0;
    // No output is made for an empty list; the same holds further down if none of the entities is
    // alive or no chunk cooker is set.
    if (!s || !entities || !count) return nullptr;
    EcsWorld* w = s->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    ScratchScope scratch;
    // The result comes from a, so the scratch must not share its arena.
    tctx_scratch_begin(&scratch, allocator_get_arena(a));
    Allocator* sa = &scratch.allocator;
    Rng gen;
    rng_seed(&gen, (u32)os_time_ns());
    EcsEntity* list = (EcsEntity*)sa->alloc(sa->user, 8ull * count, 16, 0);
    u64* sids = (u64*)sa->alloc(sa->user, 8ull * count, 16, 0);
    u32 n = 0;
    for (u32 i = 0; i < count; ++i) {
        const EcsEntity e = entities[i];
        // Dead entities are dropped and the rest move up, so list and sids stay in step and hold n
        // entries, not count.
        if (!ecs_is_alive(w, e)) continue;
        const EcsParent* p = (const EcsParent*)ecs_get(w, e, ids.parent);
        // A living parent gets a stable id even if it is not in the list, so that the child's
        // parent reference has an id to be written with.
        if (p && p->parent && ecs_is_alive(w, p->parent))
            scene_stable_id_get_or_assign(w, (EcsEntity)p->parent, ids.stable_id, &gen);
        list[n] = e;
        sids[n] = scene_stable_id_get_or_assign(w, e, ids.stable_id, &gen);
        ++n;
    }
    void* out = nullptr;
    if (n && s->cooker.chunk_blob) {
        // Unlike the prefab writer, a snapshot takes the ids from the stable id component, so
        // references to entities outside the list can be written as well.
        const SceneRefMap refs = {ids.stable_id, nullptr};
        BlobBuilder bb;
        blob_builder_begin_with(&bb, 0, scratch.temp.arena);
        scene_write_chunk_text(s, &bb, w, list, sids, n, &refs, s->assets, nullptr);
        void* chunk = sa->alloc(sa->user, bb.size, 16, 1);
        blob_builder_finish_into(&bb, chunk);
        blob_builder_end(&bb);
        out = s->cooker.chunk_blob((const EntityChunkText*)chunk, "snapshot", scratch.temp.arena, out_size, a);
    }
    tctx_temp_end(&scratch.temp);
    return out;
}

// Replaces the stable ids in all blocks in place, so the chunk must be writable. The sequence
// depends only on the seed: the same chunk and seed give the same ids.
void scene_chunk_rekey(EntityChunkBlobAsset* chunk, u32 seed) {
    u32 state;
    xorshift32_seed(&state, seed);
    u32 block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(chunk, &block_count);
    for (u32 b = 0; b < block_count; ++b) {
        u32 n = 0;
        u64* ids = (u64*)scene_block_stable_ids(&blocks[b], &n);
        for (u32 r = 0; r < n; ++r) {
            const u64 hi = xorshift32_next(&state);
            // Two 32-bit draws make one id, the first in the upper half: draws 1 and 2 give
            // 0x100000002.
            const u64 v = hi << 32 | xorshift32_next(&state);
            // Zero is kept out because lookups in this code use 0 for no id.
            ids[r] = v ? v : 1;
        }
    }
}
