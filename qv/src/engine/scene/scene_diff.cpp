// Prefab instances against their templates: field-by-field comparison of live values with
// template values (entity references compared by what they name inside each instance), and the
// writing of an instance root as its differences from the prefab.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/thread_context.h"

// Logged when prefab_template_get finds no template; the save still goes on. The writer then diffs
// parts against entity 0, so each component of a part that passes the skip rules becomes an
// override with a single span over its full size.
#define SCENE_DIFF_MSG_NOT_LOADED "scene save: the prefab of instance % is not loaded; its parts are written whole"

static u64 name_hash_of(const char* name) { return reflect_type_hash(name); }

// ---------------------------------------------------------------------------
// Equality

void scene_entity_key(const SceneDiffSide* side, EcsEntity e, u32* kind, u64* value) {
    *kind = 0;
    *value = 0;
    if (!side || !e || !ecs_is_alive(side->world, e)) return;
    *kind = 1;
    if (e == side->root) {
        *value = side->root_key;
        return;
    }
    // The two sides find parts differently: the live side has a {part, template_sid} map, the
    // template side reads EcsPrefabPart. The root check comes first so that both roots give
    // root_key.
    if (side->parts) {
        const u64* rec = (const u64*)scene_sid_map_find(side->parts, e);
        if (rec) {
            *value = rec[1];
            return;
        }
    }
    if (side->part_component) {
        const EcsPrefabPart* p = (const EcsPrefabPart*)ecs_get(side->world, e, side->part_component);
        // A part that belongs to another root is not inside this instance, so it falls through to
        // kind 2.
        if (p && p->root == side->root) {
            *value = p->template_sid;
            return;
        }
    }
    *kind = 2;
    *value = e;
}

// Without a compare context the raw ids decide, which has meaning only when both values come from
// the same world. The ids are copied out with memcpy, so the field data need not be aligned.
static b32 entities_equal(const u8* a, const u8* b, const SceneDiffCompare* cmp) {
    EcsEntity x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (!cmp) return x == y;
    u32 kx, ky;
    u64 vx, vy;
    scene_entity_key(cmp->live, x, &kx, &vx);
    scene_entity_key(cmp->tmpl, y, &ky, &vy);
    return kx == ky && vx == vy;
}

// Compares one value by kind, for array elements as well as plain fields. Handles are always
// equal, so they never cause an override. The default is a byte compare: 0.0f and -0.0f count as
// different, while two NaNs with the same bits count as equal.
b32 scene_value_equal(u32 kind, const TypeRecord* type, const u8* a, const u8* b, u64 size, const SceneDiffCompare* cmp) {
    switch (kind) {
        case FIELD_TYPE_STRUCT: return type ? scene_fields_equal(type, a, b, cmp) : memcmp(a, b, size) == 0;
        case FIELD_TYPE_ENTITY_REF: return entities_equal(a, b, cmp);
        case FIELD_TYPE_ASSET_REF: return ((const BlobAssetRef*)a)->handle == ((const BlobAssetRef*)b)->handle;
        case FIELD_TYPE_HANDLE: return 1;
        default: return memcmp(a, b, size) == 0;
    }
}

// a and b point to the start of the enclosing struct, not to the field; the offset is added here.
// scene_value_equal gets values that are already located.
b32 scene_field_equal(const FieldRecord* f, const u8* a, const u8* b, const SceneDiffCompare* cmp) {
    const u8* x = a + f->offset;
    const u8* y = b + f->offset;
    const TypeRecord* et = f->element_type;
    switch (f->type) {
        case FIELD_TYPE_FIXED_STRING: {
            u32 nx, ny;
            memcpy(&nx, x, 4);
            memcpy(&ny, y, 4);
            if (nx != ny) return 0;
            // Bytes past the length are ignored, so leftovers of a longer string make no
            // difference. The clamp keeps the compare inside the field: with size 16 the room is
            // 12, and a stored length of 20 compares 12 bytes.
            const u64 room = f->size > 4 ? f->size - 4 : 0;
            return memcmp(x + 4, y + 4, nx < room ? nx : room) == 0;
        }
        case FIELD_TYPE_ARRAY: {
            if (!f->is_dyn_array || !et || !et->size) return memcmp(x, y, f->size) == 0;
            const DynArray<u8>* dx = (const DynArray<u8>*)x;
            const DynArray<u8>* dy = (const DynArray<u8>*)y;
            // An array with no storage counts as empty whatever its length says, so a null array
            // equals an allocated one of length 0. Capacity and the items pointer themselves are
            // not compared.
            const u32 cx = dx->items ? dx->length : 0, cy = dy->items ? dy->length : 0;
            if (cx != cy) return 0;
            for (u32 k = 0; k < cx; ++k)
                if (!scene_value_equal(f->element_kind, et, dx->items + (u64)k * et->size, dy->items + (u64)k * et->size,
                                       et->size, cmp))
                    return 0;
            return 1;
        }
        case FIELD_TYPE_HANDLE: return 1;
        case FIELD_TYPE_FIXED_ARRAY: {
            if (!et || !et->size) return memcmp(x, y, f->size) == 0;
            u64 count = f->array_count;
            // A nonzero elements_offset means a 4-byte count stands before the elements. Only the
            // used elements are compared, limited to array_count: with elements_offset 4,
            // array_count 8 and a count of 3 on both sides, elements 0 to 2 decide and slots 3 to
            // 7 may differ.
            if (f->elements_offset) {
                u32 nx, ny;
                memcpy(&nx, x, 4);
                memcpy(&ny, y, 4);
                if (nx != ny) return 0;
                if (nx < count) count = nx;
            }
            for (u64 k = 0; k < count; ++k) {
                const u64 at = f->elements_offset + k * et->size;
                if (!scene_value_equal(f->element_kind, et, x + at, y + at, et->size, cmp)) return 0;
            }
            return 1;
        }
        case FIELD_TYPE_STRUCT: {
            // An inline struct is compared in place, a pointer by what it points to. Two nulls are
            // equal and one null is a difference; two non-null pointers without a known element
            // type count as equal.
            if (!f->is_pointer) return et ? scene_fields_equal(et, x, y, cmp) : memcmp(x, y, f->size) == 0;
            const u8 *px, *py;
            memcpy(&px, x, sizeof px);
            memcpy(&py, y, sizeof py);
            if (!px || !py) return px == py;
            return et ? scene_fields_equal(et, px, py, cmp) : 1;
        }
        default: return scene_value_equal(f->type, et, x, y, f->size, cmp);
    }
}

// A type with no reflected fields is compared as raw bytes, padding included. With fields, padding
// and hidden fields have no effect on the result.
b32 scene_fields_equal(const TypeRecord* t, const u8* a, const u8* b, const SceneDiffCompare* cmp) {
    if (!t->field_count) return memcmp(a, b, t->size) == 0;
    for (u64 i = 0; i < t->field_count; ++i)
        if (!t->fields[i].hidden && !scene_field_equal(&t->fields[i], a, b, cmp)) return 0;
    return 1;
}

// Bytes a field covers: a counted fixed array's size leaves out the count before its elements.
static u32 field_extent(const FieldRecord* f) {
    // Example: a 4-byte count followed by eight floats has elements_offset 4 and size 32, so a
    // changed array gives a span of 36 bytes and the count travels with its elements.
    return (u32)(f->type == FIELD_TYPE_FIXED_ARRAY ? f->elements_offset + f->size : f->size);
}

// Appends the byte ranges, relative to the component's start, where live differs from tmpl. Inline
// structs are entered so that one changed member does not mark its neighbours; base carries the
// offset down, so a member at 4 in a struct at 16 is reported at 20. Arrays, strings and pointers
// are marked as whole fields. first is the length of spans before this component and must be
// passed unchanged through the recursion.
void scene_diff_fields(const TypeRecord* t, const u8* live, const u8* tmpl, u32 base, DynArray<PrefabFieldSpan>* spans,
                       u32 first, const SceneDiffCompare* cmp) {
    if (!t) return;
    if (!t->field_count) {
        if (memcmp(live, tmpl, t->size) != 0) *scene_array_push(spans) = PrefabFieldSpan{base, t->size};
        return;
    }
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        // These fields never get a span, so a component that differs in nothing else counts as
        // unchanged.
        if (f->type == FIELD_TYPE_BLOB_HEADER || f->type == FIELD_TYPE_HANDLE || f->hidden) continue;
        if (f->type == FIELD_TYPE_STRUCT && !f->is_pointer && f->element_type && f->element_type->field_count) {
            scene_diff_fields(f->element_type, live + f->offset, tmpl + f->offset, base + f->offset, spans, first, cmp);
            continue;
        }
        if (scene_field_equal(f, live, tmpl, cmp)) continue;
        const u32 at = base + f->offset, size = field_extent(f);
        // Spans that touch are joined: changed 4-byte fields at 0 and 4 give {0, 8}, while changes
        // at 0 and 8 stay {0, 4} and {8, 4}. Looking no further back than first keeps a span of
        // the previous component from being extended.
        PrefabFieldSpan* last = spans->length > first ? &spans->items[spans->length - 1] : nullptr;
        if (last && last->offset + last->size == at)
            last->size += size;
        else
            *scene_array_push(spans) = PrefabFieldSpan{at, size};
    }
}

// ---------------------------------------------------------------------------
// Component rules

b32 scene_is_root_own_component(u64 name_hash) {
    return name_hash == name_hash_of("LocalTransform") || name_hash == name_hash_of("EcsParent") ||
           name_hash == name_hash_of("EcsPrefabInstance") || name_hash == name_hash_of("SceneEntityTag");
}

static b32 in_list(const DynArray<u64>* list, u64 hash) {
    for (u32 i = 0; i < list->length; ++i)
        if (list->items[i] == hash) return 1;
    return 0;
}

// Tells whether a component stays out of the diff, for the live and the template side alike. Both
// passes of scene_diff_part must use the same rules, or a component skipped on one side would be
// reported as added or removed on the other.
b32 scene_component_skipped(const SceneSystem* s, const EcsComponentInfo* info, const TypeRecord* type, b32 root) {
    if (!info || !type) return 1;
    const u64 h = name_hash_of(type->name);
    if (!scene_component_saveable(s, type, h)) return 1;
    if (h == name_hash_of("EcsStableId") || h == name_hash_of("SceneIdx") || h == name_hash_of("EcsPrefabPart")) return 1;
    if (!root && (h == name_hash_of("SceneEntityTag") || h == name_hash_of("EcsPrefabInstance"))) return 1;
    return in_list(&s->derived, h);
}

// ---------------------------------------------------------------------------
// Diff of one instance

struct SceneDiffEntry {
    u64 target_sid;
    EcsEntity entity;
    u64 component;
    u32 first_span;
    u32 span_count;
};

// Working state of one diff. cmp points at live and tmpl in this same struct, so it must not be
// copied or moved once cmp is set.
struct SceneDiffState {
    SceneSystem* scenes;
    DynArray<SceneDiffEntry> entries;
    DynArray<PrefabFieldSpan> spans;
    DynArray<PrefabRemovedComponent> removed_components;
    DynArray<u64> removed;
    SceneDiffSide live, tmpl;
    SceneDiffCompare cmp;
};

template <typename T>
static void dyn_start(DynArray<T>* d, u32 capacity, Allocator* a) {
    *d = DynArray<T>{};
    d->allocator = a;
    d->items = (T*)array_grow(nullptr, &d->capacity, capacity, sizeof(T), 0, a, 1);
}

// Diffs one live entity against its template entity in two passes: live components give changed or
// added entries, then template components absent from the live entity give removals. With tmpl 0
// every component that is not skipped becomes a whole entry and the second pass does not run.
static void scene_diff_part(SceneDiffState* st, u64 target, EcsEntity live, EcsEntity tmpl, b32 root) {
    EcsWorld* w = st->scenes->world;
    EcsWorld* tw = st->tmpl.world;
    const EcsEntitySlot* slot = ecs_is_alive(w, live) ? ecs_entity_slot(w, live) : nullptr;
    const EcsTable* table = slot ? slot->table : nullptr;
    for (i32 i = 0; table && i < table->type.count; ++i) {
        const u64 id = table->type.ids[i];
        const i32 col = ecs_table_column_index(table, id);
        const EcsComponentInfo* info = col >= 0 ? ecs_component_info(w, id) : nullptr;
        const TypeRecord* type = info ? ecs_component_reflect(w, id) : nullptr;
        if (scene_component_skipped(st->scenes, info, type, root)) continue;
        const u64 h = name_hash_of(type->name);
        if (root && scene_is_root_own_component(h)) continue;
        // Component ids belong to one world, so the template's id is looked up through the hash of
        // the type name.
        const u64 tid = tw && tmpl ? ecs_component_find_by_hash(tw, (u32)h) : 0;
        const u8* v = tid ? (const u8*)ecs_get(tw, tmpl, tid) : nullptr;
        // A root component without a template counterpart is left to scene_write_instance_diff,
        // which stores it among the record's own components; an entry here would write it twice.
        if (root && !v) continue;
        const u8* value = (const u8*)ecs_table_element(table, slot->row, col);
        if (v) {
            const u32 first = st->spans.length;
            scene_diff_fields(type, value, v, 0, &st->spans, first, &st->cmp);
            // No new span means the values agree, and no entry is made; the instance keeps
            // following the template for this component.
            if (st->spans.length == first) continue;
            *scene_array_push(&st->entries) = SceneDiffEntry{target, live, id, first, st->spans.length - first};
        } else {
            *scene_array_push(&st->entries) = SceneDiffEntry{target, live, id, 0, 0};
        }
    }
    if (!tmpl || !tw) return;
    const EcsEntitySlot* ts = ecs_is_alive(tw, tmpl) ? ecs_entity_slot(tw, tmpl) : nullptr;
    const EcsTable* tt = ts ? ts->table : nullptr;
    for (i32 i = 0; tt && i < tt->type.count; ++i) {
        const u64 id = tt->type.ids[i];
        const EcsComponentInfo* info = ecs_table_column_index(tt, id) >= 0 ? ecs_component_info(tw, id) : nullptr;
        const TypeRecord* type = info ? ecs_component_reflect(tw, id) : nullptr;
        if (scene_component_skipped(st->scenes, info, type, root)) continue;
        const u64 h = name_hash_of(type->name);
        if (root && scene_is_root_own_component(h)) continue;
        const u64 lid = ecs_component_find_by_hash(w, (u32)h);
        // An id of 0 means the live world does not know the type at all, so the entity cannot have
        // it.
        if (!lid || !ecs_has(w, live, lid)) *scene_array_push(&st->removed_components) = PrefabRemovedComponent{target, h};
    }
}

// Fills record with the root's own components, the overrides, the sids of missing parts and the
// removed components. parts holds part_count pairs of {entity, template_sid}. All differences are
// gathered first, since the blob arrays are allocated with their final counts; values are then
// read again from the live world, which must not change in between.
void scene_write_instance_diff(SceneSystem* s, BlobBuilder* bb, EntityBlobAsset* record, EcsEntity root, u64 sid,
                               const PrefabTemplate* t, const u64* parts, u32 part_count, const SceneRefMap* refs,
                               b32 omit_parent) {
    EcsWorld* w = s->world;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, bb->scope.arena);
    Allocator* a = &scratch.allocator;
    SceneDiffState st = {};
    st.scenes = s;
    dyn_start(&st.entries, 32, a);
    dyn_start(&st.spans, 64, a);
    dyn_start(&st.removed_components, 8, a);
    dyn_start(&st.removed, 8, a);

    // {part, template_sid} records, indexed by part (a part listed twice counts once).
    u64* recs = (u64*)a->alloc(a->user, 16ull * (part_count + 1), 16, 0);
    memcpy(recs, parts, 16ull * part_count);
    u32 unique = part_count;
    SceneSidMap index;
    sid_index_build(&index, recs, &unique, a);
    EcsWorld* tw = t && s->template_system ? s->template_system->world : nullptr;
    // Without a template world there is nothing to compare with, so this case takes the same path
    // as a prefab that is not loaded.
    if (!tw) t = nullptr;
    // Both sides carry the same root_key, so a reference to the instance's root equals the
    // template's reference to its own root. index is held by address and must outlive the diff.
    st.live = SceneDiffSide{w, root, 0, t ? t->root_sid : 0, &index};
    st.tmpl = SceneDiffSide{tw, t ? t->root : 0, tw ? ecs_component_find_by_hash(tw, name_hash_of("EcsPrefabPart")) : 0,
                            t ? t->root_sid : 0, nullptr};
    st.cmp = SceneDiffCompare{&st.live, &st.tmpl};

    if (t) scene_diff_part(&st, t->root_sid, root, t->root, 1);
    u32 matched = 0;
    for (u32 i = 0; i < unique; ++i) {
        const EcsEntity part = recs[2 * i];
        const u64 tsid = recs[2 * i + 1];
        if (!t) {
            scene_diff_part(&st, tsid, part, 0, 0);
            continue;
        }
        const EcsEntity te = prefab_template_find(t, tsid);
        // A part whose sid the template does not have is left out of the overrides and does not
        // count as matched.
        if (!te) continue;
        scene_diff_part(&st, tsid, part, te, 0);
        ++matched;
    }
    // The template map also holds the root, hence the + 1. With 5 entries and 4 matched parts
    // nothing is missing and the search is skipped; with 3 matched, 4 < 5 and the sids no part
    // carries are listed as removed.
    if (t && matched + 1 < t->map.count) {
        SceneSidMap carried;
        scene_sid_map_init(&carried, 2 * unique + 2, 16, unique + 1, a);
        for (u32 i = 0; i < unique; ++i) {
            // The map serves as a set keyed by template sid; the 1 is filler for the second half
            // of the 16-byte record.
            const u64 r[2] = {recs[2 * i + 1], 1};
            scene_sid_map_insert(&carried, r, nullptr);
        }
        for (u32 i = 0; i < t->map.count; ++i) {
            const PrefabTemplateEntry* e = (const PrefabTemplateEntry*)(t->map.records + (u64)i * t->map.stride);
            if (e->stable_id != t->root_sid && !scene_sid_map_find(&carried, e->stable_id))
                *scene_array_push(&st.removed) = e->stable_id;
        }
    }

    // The record: the root's own components (and those its template lacks), then the differences.
    record->header.magic = BLOB_ASSET_MAGIC;
    record->header.version = BLOB_ASSET_VERSION;
    record->header.asset_type_hash = name_hash_of("EntityBlobAsset");
    record->header.dependencies.type_size = sizeof(StringBlob);
    record->header.dependencies.typehash = name_hash_of("StringBlob");
    record->stable_id = sid;
    const EcsEntitySlot* slot = ecs_is_alive(w, root) ? ecs_entity_slot(w, root) : nullptr;
    const EcsTable* table = slot ? slot->table : nullptr;
    u32 accepted = 0;
    // The first pass counts and the second writes into an array of just that size. Every test
    // before the count must give the same answer in both passes, or out would be overrun or left
    // partly unfilled.
    for (i32 pass = 0; pass < 2; ++pass) {
        SceneComponentBlob* out = nullptr;
        if (pass == 1)
            out = (SceneComponentBlob*)blob_builder_alloc_array(bb, &record->components, sizeof(SceneComponentBlob), 8,
                                                                name_hash_of("SceneComponentBlob"), accepted);
        u32 k = 0;
        for (i32 i = 0; table && i < table->type.count; ++i) {
            const u64 id = table->type.ids[i];
            const i32 col = ecs_table_column_index(table, id);
            const EcsComponentInfo* info = col >= 0 ? ecs_component_info(w, id) : nullptr;
            const TypeRecord* type = info ? ecs_component_reflect(w, id) : nullptr;
            if (!type) continue;
            const u64 h = name_hash_of(type->name);
            if (!scene_component_saveable(s, type, h)) continue;
            if (h == name_hash_of("EcsStableId") || h == name_hash_of("SceneIdx") || h == name_hash_of("EcsPrefabPart") ||
                in_list(&s->derived, h))
                continue;
            if (omit_parent && h == name_hash_of("EcsParent")) continue;
            // The counterpart of the root rule in scene_diff_part: components the template also
            // has appear as overrides there, the rest are written here.
            if (!scene_is_root_own_component(h) && !prefab_template_lacks_component(s, t, h)) continue;
            if (pass == 0) {
                ++accepted;
                continue;
            }
            for (u64 f = 0; f < type->field_count; ++f) scene_check_field(&type->fields[f], type->name);
            out[k].stable_type_hash = h;
            out[k].data_size = info->size;
            scene_write_value(bb, &out[k].data, type, ecs_table_element(table, slot->row, col), info->size, w, refs,
                              s->assets);
            ++k;
        }
    }

    PrefabOverrideBlob* ov = (PrefabOverrideBlob*)blob_builder_alloc_array(
        bb, &record->overrides, sizeof(PrefabOverrideBlob), 8, name_hash_of("PrefabOverrideBlob"), st.entries.length);
    for (u32 i = 0; i < st.entries.length; ++i) {
        const SceneDiffEntry* e = &st.entries.items[i];
        const EcsComponentInfo* info = ecs_component_info(w, e->component);
        const TypeRecord* type = ecs_component_reflect(w, e->component);
        ov[i].target_sid = e->target_sid;
        ov[i].component_hash = name_hash_of(type->name);
        ov[i].data_size = info->size;
        ov[i].flags = 0;
        for (u64 f = 0; f < type->field_count; ++f) scene_check_field(&type->fields[f], type->name);
        // The row holds the complete component even if one field changed; the spans tell which
        // bytes are the instance's own. A 48-byte component with its first 12 bytes changed stores
        // all 48 and the span {0, 12}.
        scene_write_value(bb, &ov[i].row, type, ecs_get(w, e->entity, e->component), info->size, w, refs, s->assets);
        // Each override has at least one span: an entry without any gets one that covers the whole
        // component.
        PrefabFieldSpan* sp = (PrefabFieldSpan*)blob_builder_alloc_array(
            bb, &ov[i].spans, sizeof(PrefabFieldSpan), 4, name_hash_of("PrefabFieldSpan"), e->span_count ? e->span_count : 1);
        if (e->span_count)
            memcpy(sp, st.spans.items + e->first_span, sizeof(PrefabFieldSpan) * e->span_count);
        else
            sp[0] = PrefabFieldSpan{0, info->size};
    }
    u64* rm = (u64*)blob_builder_alloc_array(bb, &record->removed, 8, 8, name_hash_of("u64"), st.removed.length);
    if (st.removed.length) memcpy(rm, st.removed.items, 8ull * st.removed.length);
    PrefabRemovedComponent* rc = (PrefabRemovedComponent*)blob_builder_alloc_array(
        bb, &record->removed_components, sizeof(PrefabRemovedComponent), 8, name_hash_of("PrefabRemovedComponent"),
        st.removed_components.length);
    if (st.removed_components.length)
        memcpy(rc, st.removed_components.items, sizeof(PrefabRemovedComponent) * st.removed_components.length);
    // The lists and the index live in scratch memory, so this must come after the last copy into
    // the blob.
    tctx_temp_end(&scratch.temp);
}

// Returns 0 with the record untouched if e is not an instance root, or is itself a part of another
// instance; 1 means the record was written. The parts map has to be up to date: with a loaded
// template and no entry for e, every template part other than the root is recorded as removed.
b32 scene_write_instance(SceneSystem* s, const PrefabPartsMap* parts, BlobBuilder* bb, EntityBlobAsset* record,
                         EcsEntity e, u64 sid, const SceneRefMap* refs) {
    EcsWorld* w = s->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, e, ids.prefab_instance);
    if (!inst || ecs_has(w, e, ids.prefab_part)) return 0;
    const PrefabTemplate* t = prefab_template_get(s, inst->prefab.handle);
    if (!t) QV_ERROR("scene", SCENE_DIFF_MSG_NOT_LOADED, inst->prefab.handle);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, bb->scope.arena);
    Allocator* a = &scratch.allocator;
    const PrefabPartsEntry* entry = parts ? prefab_parts_find(parts, e) : nullptr;
    const u32 n = entry ? entry->count : 0;
    u64* recs = (u64*)a->alloc(a->user, 16ull * (n + 1), 16, 0);
    for (u32 i = 0; i < n; ++i) {
        // The parts of all instances share one array, and an entry names its slice: first 10 and
        // count 3 means items 10 to 12.
        const EcsEntity part = parts->parts[entry->first + i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, part, ids.prefab_part);
        recs[2 * i] = part;
        recs[2 * i + 1] = pp ? pp->template_sid : 0;
    }
    scene_write_instance_diff(s, bb, record, e, sid, t, recs, n, refs, 0);
    tctx_temp_end(&scratch.temp);
    return 1;
}
