// Prefab instances: the per-instance records (field overrides, removed components, removed
// parts) applied after a spawn, and the run-time instantiation of prefabs.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Spawns copies of a prefab and applies the per-instance changes stored in scene and prefab
// chunks. prefab_instantiate describes the request as one spawn source, reserves a single run of
// entity ids with the roots in front, spawns the rows, and then sets the root components. The
// stored changes run later, through a deferred call working on a copy of the spawn context. That
// pass goes from the deepest source outward, finds the nested instance each record names, and
// applies overrides and component removals at once. Removed parts are only gathered, and deleted
// after every source is done.
#define SCENE_INSTANCE_MSG_TOO_MANY "prefab_instantiate: % entities in one call"

#define SCENE_DELETE_LIST_START 16u
// Equal to sizeof(PrefabBlobAsset), which scene_format.h asserts to be 120.
#define SCENE_PREFAB_INSTANCE_ELEMENT_SIZE 120u

// name must be the reflected name of T, since its hash and sizeof(T) together describe the
// elements being read.
template <typename T>
static const T* record_array(const BlobPtr* p, const char* name, u32* count) {
    const T* first = (const T*)blob_ptr_get(p, name, reflect_type_hash(name), (u32)sizeof(T));
    *count = blob_ptr_count(p);
    return first;
}

// ---------------------------------------------------------------------------
// Locating nested instances

SceneSpawnSource* scene_find_nested_instance(SceneSpawnContext* c, const SceneSpawnSource* s, u32 k, u64 sid,
                                             u32* out_instance) {
    // Finds the block and row whose stable id is sid. A prefab source asks its index, while a
    // scene chunk scans the id columns. block stays -1 while nothing matches.
    i64 block = -1;
    u32 row = 0;
    if (s->prefab) {
        const PrefabIndex* index = prefab_index_get(c->scenes, s->prefab_handle, 0);
        const PrefabIndexEntry* e = index ? (const PrefabIndexEntry*)scene_sid_map_find(&index->map, sid) : nullptr;
        // An entry with a nested part id, or without a block, is no row of this prefab's own
        // blocks.
        if (!e || e->nested_part_id || e->block == 0xFFFFFFFFu) return nullptr;
        block = e->block;
        row = e->row;
    } else {
        for (u32 b = 0; b < s->block_count && block < 0; ++b) {
            // Only blocks that spawn a nested prefab can hold the row. The inner break leaves just
            // this block; the test on block ends the outer loop.
            if (!s->nested[b]) continue;
            u32 n = 0;
            const u64* ids = scene_block_stable_ids(&s->blocks[b], &n);
            for (u32 r = 0; r < n; ++r) {
                if (ids[r] == sid) {
                    block = b;
                    row = r;
                    break;
                }
            }
        }
    }
    if (block < 0 || (u32)block >= s->block_count || !s->nested[block]) return nullptr;
    // Instances of a nested source are numbered across all copies of the outer one, per rows for
    // each copy. With 3 rows per copy, row 1 of copy 2 is instance 1 + 2 * 3 = 7.
    const u32 per = s->block_part_counts ? s->block_part_counts[block] : s->blocks[block].entity_count;
    *out_instance = row + k * per;
    return s->nested[block];
}

// ---------------------------------------------------------------------------
// Applying one override

// One field of a record as a record of its own, so the whole-value walks can run on it alone.
static TypeRecord one_field(const TypeRecord* t, const FieldRecord* f) {
    // The field offset still counts from the start of the whole value, so callers pass the value's
    // address and not the field's.
    TypeRecord r = *t;
    r.field_count = 1;
    r.fields = f;
    return r;
}

static void value_release(const TypeRecord* t, u8* v, Allocator* component_allocator, u32 depth);

// Frees what one field owns and writes the emptied state back, so releasing the same value twice
// does not free twice. Arrays, held structs and fixed arrays recurse into their elements.
static void field_release(const FieldRecord* f, u8* v, Allocator* ca, u32 depth) {
    u8* p = v + f->offset;
    if (f->type == FIELD_TYPE_ARRAY && f->is_dyn_array) {
        DynArray<u8> d;
        memcpy(&d, p, sizeof d);
        const u64 esize = f->element_type ? f->element_type->size : 0;
        if (d.items && esize && scene_type_owns_storage(f->element_type)) {
            for (u32 k = 0; k < d.length; ++k) value_release(f->element_type, d.items + k * esize, ca, depth + 1);
        }
        // An array's own allocator wins over the component's. A struct held by pointer has no such
        // record and always goes back to the component's allocator, as one block without
        // descending.
        Allocator* a = d.allocator ? d.allocator : ca;
        if (d.items && a && a->free) a->free(a->user, d.items);
        d.items = nullptr;
        d.length = d.capacity = 0;
        memcpy(p, &d, sizeof d);
    } else if (f->type == FIELD_TYPE_STRUCT && f->is_pointer) {
        void* blob;
        memcpy(&blob, p, sizeof blob);
        if (blob && ca && ca->free) ca->free(ca->user, blob);
        blob = nullptr;
        memcpy(p, &blob, sizeof blob);
    } else if (f->type == FIELD_TYPE_STRUCT) {
        value_release(f->element_type, p, ca, depth + 1);
    } else if (f->type == FIELD_TYPE_FIXED_ARRAY && f->element_type && f->element_type->size) {
        for (u64 k = 0; k < f->array_count; ++k)
            value_release(f->element_type, p + f->elements_offset + k * f->element_type->size, ca, depth + 1);
    }
}

static void value_release(const TypeRecord* t, u8* v, Allocator* ca, u32 depth) {
    // Elements without a type record own nothing to free, and the depth limit bounds recursion
    // through nested types.
    if (!t || depth > 32) return;
    for (u64 i = 0; i < t->field_count; ++i) field_release(&t->fields[i], v, ca, depth);
}

// Walks the fields of t at v that lie inside [lo, hi) (offsets from v), descending into nested
// structs (not held by pointer) that the range covers only partly; release or re-home each.
static void span_fields(const TypeRecord* t, u8* v, u64 lo, u64 hi, Allocator* release, Allocator* rehome, u32 depth) {
    if (!t || depth > 32) return;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        const u64 start = f->offset;
        const u64 end = start + f->size;
        if (end <= lo || start >= hi) continue;
        // Only a field lying wholly inside the range is released or re-homed. A partly covered one
        // is entered if it is a struct held by value, and otherwise left alone.
        if (start >= lo && end <= hi) {
            if (release) field_release(f, v, release, depth);
            if (rehome) {
                const TypeRecord r = one_field(t, f);
                scene_value_rehome(&r, v, rehome);
            }
        } else if (f->type == FIELD_TYPE_STRUCT && !f->is_pointer && f->element_type) {
            // Shifts the range to the nested struct's origin. For range [8, 24) and a struct at
            // 16..48, this gives [0, 8). hi - start cannot wrap, as fields starting at or after hi
            // were skipped above.
            span_fields(f->element_type, v + start, lo > start ? lo - start : 0, hi - start, release, rehome, depth + 1);
        }
    }
}

// Picks the slot's component storage by the calling thread's lane. Without a thread context, or
// with a lane the slot lacks, lane 0 serves.
static Allocator* lane_storage(SceneSpawnContext* c) {
    Allocator* lanes = scene_slot_component_storage(c->scenes, c->slot);
    const ThreadContext* t = tctx_get();
    const u32 lane = t ? t->lane : 0;
    return &lanes[lane < c->slot->lane_count ? lane : 0];
}

void scene_apply_override(SceneSpawnContext* c, const SceneSpawnSource* s, u32 k, EcsEntity target,
                          const PrefabOverrideBlob* o) {
    EcsWorld* w = c->world;
    // A column carrying just the hash and row size lets overrides resolve their component by the
    // same function that takes chunk columns.
    SceneChunkColumn column = {};
    column.stable_type_hash = o->component_hash;
    column.data_size = o->data_size;
    const u64 component = scene_resolve_component(w, &column);
    if (!component) return;
    const TypeRecord* type = ecs_component_reflect(w, component);
    const EcsComponentInfo* info = ecs_component_info(w, component);
    if (!type || !info) return;
    // Storage owned by the new value must outlive the scratch scope: it comes from the component's
    // allocator, or else from the scene slot.
    Allocator* storage = info->allocator ? info->allocator : lane_storage(c);
    const u32 size = info->size;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, c->arena);
    Allocator* a = &scratch.allocator;
    u8* value = (u8*)a->alloc(a->user, size ? size : 1, 16, 1);
    u8* converted = (u8*)a->alloc(a->user, size ? size : 1, 16, 1);
    const void* current = ecs_get(w, target, component);
    // A byte copy, so value shares its owned pointers with the live component until ecs_set writes
    // it back.
    if (current) memcpy(value, current, size);
    u32 row_bytes = 0;
    const u8* row = record_array<u8>(&o->row, "u8", &row_bytes);
    if (row && row_bytes >= size) {
        // With any flag set the row holds cooked data that needs converting for copy k, and what
        // it owns then lands in scratch. Otherwise the bytes are usable as they stand.
        if (o->flags) scene_convert_row(type, converted, row, s, k, a);
        else memcpy(converted, row, size);
    }
    u32 span_count = 0;
    const PrefabFieldSpan* spans = record_array<PrefabFieldSpan>(&o->spans, "PrefabFieldSpan", &span_count);
    // With spans, only those byte ranges replace the current value. Without spans the whole row is
    // used, and only if the target lacks the component, so an existing one stays unchanged.
    if (span_count) {
        for (u32 i = 0; i < span_count; ++i) {
            const u64 lo = spans[i].offset, hi = (u64)spans[i].offset + spans[i].size;
            // The sum is taken in 64 bits and cannot wrap. A span reaching past the component is
            // skipped while the others still apply.
            if (hi > size) continue;
            // The order matters: release the old storage while value still points to it, then
            // overwrite the bytes, then move the new storage out of scratch. Only storage from the
            // component's own allocator is released here; storage taken from the scene slot is
            // left to the slot.
            if (current && info->allocator) span_fields(type, value, lo, hi, info->allocator, nullptr, 0);
            memcpy(value + lo, converted + lo, hi - lo);
            span_fields(type, value, lo, hi, nullptr, storage, 0);
        }
        ecs_set(w, target, component, value);
    } else if (!current) {
        // converted may still point into scratch, which ends below, so its storage has to move
        // before the component is set.
        scene_value_rehome(type, converted, storage);
        ecs_set(w, target, component, converted);
    }
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// The pass over a spawn's records

struct SceneDeleteList {
    EcsEntity* items;
    u32 count;
    u32 capacity;
};

static void delete_list_push(SceneDeleteList* l, Allocator* a, EcsEntity e) {
    if (l->count == l->capacity) {
        const u32 grown = l->capacity ? l->capacity * 2 : SCENE_DELETE_LIST_START;
        // The outgrown array is simply left to the scratch arena. Capacities run 16, 32, 64 and so
        // on.
        EcsEntity* items = (EcsEntity*)a->alloc(a->user, sizeof(EcsEntity) * grown, 16, 0);
        if (l->count) memcpy(items, l->items, sizeof(EcsEntity) * l->count);
        l->items = items;
        l->capacity = grown;
    }
    l->items[l->count++] = e;
}

// Applies the source's records once for each of its copies. n and j name the nested instance a
// record means in copy k, and parts are then found by their stable id in the template. A record or
// target that cannot be found is skipped.
static void apply_source(SceneSpawnContext* c, SceneSpawnSource* s, SceneDeleteList* doomed, Allocator* a) {
    u32 record_count = 0;
    const PrefabInstanceBlob* records = scene_chunk_instances(s->chunk, &record_count);
    EcsWorld* w = c->world;
    for (u32 k = 0; k < s->instance_count; ++k) {
        for (u32 r = 0; r < record_count; ++r) {
            const PrefabInstanceBlob* rec = &records[r];
            u32 j = 0;
            const SceneSpawnSource* n = scene_find_nested_instance(c, s, k, rec->instance_sid, &j);
            if (!n) continue;
            u32 count = 0;
            const PrefabOverrideBlob* overrides = record_array<PrefabOverrideBlob>(&rec->overrides, "PrefabOverrideBlob", &count);
            for (u32 i = 0; i < count; ++i) {
                const EcsEntity t = prefab_instance_find_part(c->scenes, n, j, overrides[i].target_sid);
                if (t) scene_apply_override(c, s, k, t, &overrides[i]);
            }
            const PrefabRemovedComponent* gone =
                record_array<PrefabRemovedComponent>(&rec->removed_components, "PrefabRemovedComponent", &count);
            for (u32 i = 0; i < count; ++i) {
                const EcsEntity t = prefab_instance_find_part(c->scenes, n, j, gone[i].target_sid);
                const u64 component = ecs_component_find_by_hash(w, (u32)gone[i].component_hash);
                // Component hashes have 32 bits but are stored in 64. Without the range test, a
                // larger value would be cut down and could remove an unrelated component.
                if (t && component && gone[i].component_hash <= 0xFFFFFFFFull) ecs_remove(w, t, component);
            }
            const u64* removed = record_array<u64>(&rec->removed, "u64", &count);
            for (u32 i = 0; i < count; ++i) {
                const EcsEntity t = prefab_instance_find_part(c->scenes, n, j, removed[i]);
                // Deleting is put off so that records applied later still find their targets.
                if (t) delete_list_push(doomed, a, t);
            }
        }
    }
}

void scene_apply_instance_records(EcsWorld* w, SceneSpawnContext* c) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, c->arena);
    Allocator* a = &scratch.allocator;
    SceneDeleteList doomed = {};
    u32 deepest = 0;
    for (u32 i = 0; i < c->source_count; ++i)
        if (c->sources[i]->depth > deepest) deepest = c->sources[i]->depth;
    // Deepest sources first, so where an inner and an outer record change the same field, the
    // outer one is applied last and wins. Counting from deepest + 1 with the decrement in the test
    // visits 2, 1, 0 for deepest 2 and copes with the unsigned type.
    for (u32 depth = deepest + 1; depth-- > 0;) {
        for (u32 i = 0; i < c->source_count; ++i) {
            SceneSpawnSource* s = c->sources[i];
            u32 records = 0;
            if (s->depth != depth) continue;
            scene_chunk_instances(s->chunk, &records);
            if (records) apply_source(c, s, &doomed, a);
        }
    }
    for (u32 i = 0; i < doomed.count; ++i) {
        const EcsEntity e = doomed.items[i];
        // An entity may be listed twice, or be gone already through an earlier delete.
        if (!ecs_is_alive(w, e)) continue;
        const EcsParent* p = (const EcsParent*)ecs_get(w, e, c->ids.parent);
        // Detached while both are alive, so the parent does not keep a child that no longer
        // exists.
        if (p && p->parent && ecs_is_alive(w, p->parent)) ecs_transform_remove_child(w, p->parent, e);
        ecs_delete(w, e);
    }
    tctx_temp_end(&scratch.temp);
}

static void apply_deferred(EcsWorld* w, void* data) {
    SceneSpawnContext* c;
    // data holds the bytes of a pointer to the context, not the context itself.
    memcpy(&c, data, sizeof c);
    scene_apply_instance_records(w, c);
}

// Schedules the record pass if bit 0 of the context's flags is set, and does nothing otherwise.
void scene_spawn_schedule_records(SceneSpawnContext* c) {
    if (!(c->flags & 1u)) return;
    // The caller's context is a local that may be gone when the deferred call runs, so the call
    // gets a copy in the arena.
    SceneSpawnContext* copy = (SceneSpawnContext*)arena_push(c->arena, sizeof(SceneSpawnContext), 16, 0);
    *copy = *c;
    copy->rewind_open = 0;
    ecs_defer_call(c->world, apply_deferred, &copy, sizeof copy);
}

// ---------------------------------------------------------------------------
// Instance roots and instantiation

EcsEntity prefab_instance_root(EcsWorld* w, EcsEntity e) {
    if (!e || !ecs_is_alive(w, e)) return 0;
    const u64 part_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabPart"));
    const EcsPrefabPart* part = part_id ? (const EcsPrefabPart*)ecs_get(w, e, part_id) : nullptr;
    // The part link is tested first, so an entity that is both a part and an instance root reports
    // the root it belongs to. If that root is dead, the entity itself is returned when it is an
    // instance root, otherwise 0.
    if (part && part->root && ecs_is_alive(w, part->root)) return part->root;
    const u64 instance_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabInstance"));
    return instance_id && ecs_get(w, e, instance_id) ? e : 0;
}

// Returns the number of instances, or 0 when nothing was spawned. A count of 0 is reported like a
// prefab that is not loaded.
u32 prefab_instantiate(SceneSystem* s, const PrefabInstantiateDesc* d) {
    if (!s || !d || !d->count || !s->assets || !asset_is_ready(s->assets, d->prefab)) {
        QV_ERROR("scene", SCENE_MSG_INSTANTIATE_NOT_LOADED);
        return 0;
    }
    const u32 prefab_hash = reflect_type_hash("PrefabBlobAsset");
    const AssetEntry* entry = asset_get_entry(s->assets, d->prefab);
    if (!entry || entry->type_key != prefab_hash) {
        QV_ERROR("scene", SCENE_MSG_INSTANTIATE_NOT_PREFAB);
        return 0;
    }
    const PrefabIndex* index = prefab_index_get(s, d->prefab, 0);
    if (!index) return 0;
    const PrefabBlobAsset* prefab = (const PrefabBlobAsset*)asset_get_data(s->assets, d->prefab);
    EcsWorld* w = s->world;
    ScratchScope scratch;
    SceneSpawnContext c;
    scene_spawn_begin(&c, s, d->scene, 1);
    if (d->scene_tag) c.tag = 1;
    tctx_scratch_begin(&scratch, c.arena);
    Allocator* a = &scratch.allocator;

    // The source and its ids come from the context's allocator instead of scratch: the deferred
    // record pass still reads sources after this function has ended its scratch scope.
    SceneSpawnSource* src = (SceneSpawnSource*)c.allocator.alloc(c.allocator.user, sizeof(SceneSpawnSource), 16, 1);
    src->chunk = &prefab->chunk;
    src->prefab = prefab;
    src->prefab_handle = d->prefab;
    src->deps = entry->dep_handles;
    src->dep_count = entry->dep_count;
    src->instance_count = d->count;
    u64* sids = (u64*)c.allocator.alloc(c.allocator.user, sizeof(u64) * d->count, 16, 0);
    if (d->stable_ids) {
        // A caller's id of 0 becomes 1, the same replacement drawn ids get below.
        for (u32 i = 0; i < d->count; ++i) sids[i] = d->stable_ids[i] ? d->stable_ids[i] : 1;
    } else {
        Rng rng;
        rng_init(&rng, RNG_KIND_PCG32, ((u64)d->count << 32) ^ os_time_ns());
        for (u32 i = 0; i < d->count; ++i) {
            const u64 v = ((u64)rng_next_u32(&rng) << 32) | rng_next_u32(&rng);
            sids[i] = v ? v : 1;
        }
    }
    src->instance_sids = sids;
    src->instance_sid_count = d->count;

    const u64 per_instance = scene_chunk_spawn_count(&c, &prefab->chunk, entry->dep_handles, entry->dep_count);
    const u64 total = per_instance * d->count;
    // The product is formed in 64 bits and checked before it is narrowed for the reservation. 1000
    // copies of a prefab spawning 12 entities need 12000 ids.
    QV_ASSERT_MSG(total && total <= 0xFFFFFFFFull, SCENE_INSTANCE_MSG_TOO_MANY, total);
    const EcsEntity first = ecs_reserve_ids(w, (u32)total);
    c.first_id = first;
    // Roots take the first count ids, and all other entities follow. With first 100 and count 3,
    // roots are 100 to 102 and parts start at 103. The loop at the end relies on this when it
    // computes first + i.
    c.next_id = first + d->count;
    src->first_root = first;
    scene_spawn_plan(&c, src);

    LocalTransform* locals = (LocalTransform*)a->alloc(a->user, sizeof(LocalTransform) * d->count, 16, 0);
    LocalTransform stored;
    prefab_root_local_transform(&stored, src);
    for (u32 i = 0; i < d->count; ++i) {
        // Full transforms win over positions. A position alone replaces just that part of the
        // prefab's stored root transform and keeps the rest.
        if (d->transforms) {
            locals[i] = d->transforms[i];
        } else {
            locals[i] = stored;
            if (d->positions) locals[i].position = d->positions[i];
        }
    }
    scene_spawn_resolve_externals(&c, 0);
    scene_spawn_source(&c, src);

    EcsPrefabInstance instance = {};
    instance.prefab.type_size = SCENE_PREFAB_INSTANCE_ELEMENT_SIZE;
    instance.prefab.typehash = prefab_hash;
    instance.prefab.handle = d->prefab;
    const EcsParent parent = {d->parent};
    // Runs after the rows are spawned, so the requested placement replaces what the prefab stores
    // for its root.
    for (u32 i = 0; i < d->count; ++i) {
        const EcsEntity root = first + i;
        WorldTransform world;
        // The world transform starts as the bytes of the local one, also when a parent is given.
        // This depends on both types sharing one layout.
        memcpy(&world, &locals[i], sizeof world);
        ecs_set(w, root, c.ids.local, &locals[i]);
        ecs_set(w, root, c.ids.world, &world);
        ecs_set(w, root, c.ids.prefab_instance, &instance);
        if (d->parent) ecs_set(w, root, c.ids.parent, &parent);
        if (d->out_entities) d->out_entities[i] = root;
    }
    // Scheduled once the roots carry their final components, so stored records are applied on top
    // of them.
    scene_spawn_schedule_records(&c);
    // Scratch was opened on the spawn's arena after scene_spawn_begin, so it closes before
    // scene_spawn_end.
    tctx_temp_end(&scratch.temp);
    scene_spawn_end(&c);
    return d->count;
}
