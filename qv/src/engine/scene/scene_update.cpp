// Prefab instance update: when a prefab's data is replaced, every live instance of it (and of
// every prefab nesting it) is merged three ways -- old template as base, new template incoming,
// the instance's own edits kept. Forced, the same merge reverts an instance to its prefab.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/thread_context.h"

static u64 hash_of(const char* name) { return reflect_type_hash(name); }

// Overwrites the header without freeing what it held, so it is for arrays not yet started. Growth
// goes through the allocator given here.
template <typename T>
static void dyn_start(DynArray<T>* d, u32 capacity, Allocator* a) {
    *d = DynArray<T>{};
    d->allocator = a;
    d->items = (T*)array_grow(nullptr, &d->capacity, capacity, sizeof(T), 0, a, 1);
}

// Decides which components take no part in the merge. Both the edit scan and the merge ask it, so
// a skipped component is neither compared, overwritten nor removed.
b32 prefab_skip_component(const SceneSystem* s, const EcsComponentInfo* info, const TypeRecord* type, b32 is_root) {
    if (!info || !type) return 1;
    const u64 h = hash_of(type->name);
    if (!scene_component_saveable(s, type, h)) return 1;
    // These hold an entity's own identity and its link to its instance. Copying them from the
    // template would make two instances of one prefab share ids.
    if (h == hash_of("EcsStableId") || h == hash_of("SceneIdx") || h == hash_of("EcsPrefabPart") ||
        h == hash_of("SceneEntityTag"))
        return 1;
    // The root's placement, parent and prefab link belong to the instance. Parts below the root
    // still take LocalTransform and EcsParent from the prefab.
    if (is_root && (h == hash_of("LocalTransform") || h == hash_of("EcsParent") || h == hash_of("EcsPrefabInstance")))
        return 1;
    for (u32 i = 0; i < s->derived.length; ++i)
        if (s->derived.items[i] == h) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The listener and the deferred update

static b32 pending_has(const SceneSystem* s, AssetHandle h) {
    for (u32 i = 0; i < s->pending_replacements.length; ++i)
        if (s->pending_replacements.items[i].prefab == h) return 1;
    return 0;
}

// Takes the cached template out of the list so that a rebuild does not destroy it.
static PrefabTemplate* take_template(SceneSystem* s, AssetHandle h) {
    // The lookup comes first and the list is searched for the pointer it returned. After that the
    // caller owns the template, which must end in prefab_template_destroy.
    PrefabTemplate* t = prefab_template_get(s, h);
    if (!t) return nullptr;
    DynArray<PrefabTemplate*>* list = &s->prefab_templates;
    for (u32 i = 0; i < list->length; ++i) {
        if (list->items[i] != t) continue;
        // Swap-remove: the last entry fills the hole, so the list order is not kept. With entries
        // A, B, C, taking A leaves C, B.
        list->items[i] = list->items[--list->length];
        break;
    }
    return t;
}

// Works in two phases. Event 0 collects the affected prefabs and sets their old templates aside as
// merge bases; any other event bumps the generations and queues the merge.
void scene_on_prefab_changed(AssetSystem* assets, AssetHandle prefab, u32 event, void* user) {
    (void)assets;
    SceneSystem* s = (SceneSystem*)user;
    EcsWorld* w = s->world;
    if (event == 0) {
        SceneComponentIds ids;
        scene_component_ids(&ids, w);
        EcsIter it;
        ecs_iter_init(&it, s->instance_query_ref);
        while (ecs_iter_next_table(&it)) {
            // An instance root that is itself a part is nested in another instance. The outer
            // prefab depends on the nested one, so the outer instance is queued and its merge
            // covers this one.
            if (ecs_table_column_index(it.table, ids.prefab_part) >= 0) continue;
            const i32 col = ecs_table_column_index(it.table, ids.prefab_instance);
            for (u32 i = 0; i < it.count; ++i) {
                const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_table_element(it.table, it.first_row + i, col);
                const AssetHandle h = inst->prefab.handle;
                // One entry per prefab, however many instances it has: with 50 instances the first
                // one pushes and the other 49 stop here. This also keeps the old template from
                // being fetched twice.
                if (pending_has(s, h)) continue;
                if (h != prefab && !scene_prefab_depends_on(s, h, prefab, 0)) continue;
                PrefabTemplate* t = take_template(s, h);
                *scene_array_push(&s->pending_replacements) = PrefabReplacement{h, t};
            }
        }
        return;
    }
    s->prefab_generation++;
    // The template world has its own SceneSystem with its own counter, so both must move.
    if (s->template_system) s->template_system->prefab_generation++;
    // The payload is the pointer itself, which is why prefab_update_instances reads data as a
    // SceneSystem**.
    if (s->pending_replacements.length) ecs_defer_call(w, prefab_update_instances, &s, sizeof s);
}

void prefab_update_instances(EcsWorld* w, void* data) {
    SceneSystem* s = *(SceneSystem**)data;
    // If several calls were queued, the first drains the list and the later ones return here.
    if (!s->pending_replacements.length) return;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    PrefabPartsMap parts;
    prefab_parts_map_build(s, a, &parts);
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    u32 synced = 0;
    for (u32 r = 0; r < s->pending_replacements.length; ++r) {
        const PrefabReplacement rep = s->pending_replacements.items[r];
        // Fetched by handle after the old template was taken out of the cache list, so this is the
        // new side of the merge.
        const PrefabTemplate* fresh = prefab_template_get(s, rep.prefab);
        if (fresh) {
            // Roots are gathered before any merging, because a sync creates and deletes entities
            // and adds components, which would change the tables under a running iterator.
            DynArray<EcsEntity> roots;
            dyn_start(&roots, 16, a);
            EcsIter it;
            ecs_iter_init(&it, s->instance_query_ref);
            while (ecs_iter_next_table(&it)) {
                if (ecs_table_column_index(it.table, ids.prefab_part) >= 0) continue;
                const i32 col = ecs_table_column_index(it.table, ids.prefab_instance);
                for (u32 i = 0; i < it.count; ++i) {
                    const EcsPrefabInstance* inst =
                        (const EcsPrefabInstance*)ecs_table_element(it.table, it.first_row + i, col);
                    if (inst->prefab.handle == rep.prefab) *scene_array_push(&roots) = it.entities[i];
                }
            }
            for (u32 i = 0; i < roots.length; ++i)
                prefab_instance_sync(s, &parts, roots.items[i], rep.old_template, fresh, 0, nullptr);
            synced += roots.length;
        } else {
            // With no new template the instances stay as they are, but the old template is still
            // destroyed below.
            QV_ERROR("scene", PREFAB_MSG_NO_NEW_ROOT);
        }
        // The old template is the merge base for every root of this prefab, so it can go only
        // after the last sync.
        prefab_template_destroy(s, rep.old_template);
    }
    s->pending_replacements.length = 0;
    tctx_temp_end(&scratch.temp);
    QV_INFO("scene", PREFAB_MSG_UPDATED, synced);
}

// ---------------------------------------------------------------------------
// Releasing and remapping the contents of reflected values

static void release_element(u32 kind, const TypeRecord* t, u8* v, Allocator* a) {
    if (kind == FIELD_TYPE_STRUCT && t) prefab_release_fields(t, v, a);
}

// Frees what one field owns. The value argument is the start of the enclosing struct, not of the
// field, since the field offset is added here.
void prefab_release_field(const FieldRecord* f, u8* value, Allocator* a) {
    u8* p = value + f->offset;
    const TypeRecord* et = f->element_type;
    if (f->type == FIELD_TYPE_ARRAY) {
        if (!f->is_dyn_array) return;
        DynArray<u8> d;
        // The element type is known only through reflection, so the header is read as
        // DynArray<u8>. Its length still counts elements, hence the multiplication by et->size
        // below.
        memcpy(&d, p, sizeof d);
        if (!d.items) return;
        // Elements go first, as they may own memory that is reachable only through this block.
        for (u32 k = 0; et && et->size && k < d.length; ++k) release_element(f->element_kind, et, d.items + (u64)k * et->size, a);
        // An array remembers its allocator; the caller's is used only when none is stored.
        Allocator* owner = d.allocator ? d.allocator : a;
        if (owner && owner->free) owner->free(owner->user, d.items);
        // The cleared header is written back so that a second release of the same field finds null
        // items and returns.
        d.items = nullptr;
        d.capacity = 0;
        d.length = 0;
        memcpy(p, &d, sizeof d);
    } else if (f->type == FIELD_TYPE_FIXED_ARRAY && et && et->size) {
        u64 count = f->array_count;
        // A non-zero elements_offset means a u32 count sits in front of the elements. It is
        // clamped to the declared capacity: with array_count 8, a stored 3 gives 3 and a stored
        // 200 gives 8.
        if (f->elements_offset) {
            u32 stored;
            memcpy(&stored, p, 4);
            if (stored < count) count = stored;
        }
        for (u64 k = 0; k < count; ++k) release_element(f->element_kind, et, p + f->elements_offset + k * et->size, a);
    } else if (f->type == FIELD_TYPE_STRUCT && f->is_pointer) {
        void* q;
        memcpy(&q, p, sizeof q);
        // A bare pointer carries no allocator, so the caller must pass the one the block came
        // from.
        if (q && a && a->free) a->free(a->user, q);
        memset(p, 0, sizeof q);
    } else if (f->type == FIELD_TYPE_STRUCT && et) {
        prefab_release_fields(et, p, a);
    }
}

void prefab_release_fields(const TypeRecord* t, u8* value, Allocator* a) {
    for (u64 i = 0; t && i < t->field_count; ++i) prefab_release_field(&t->fields[i], value, a);
}

// Byte length of a field from its own offset. For a fixed array the prefix before the elements is
// added: elements_offset 4 and size 32 give 36.
static u32 extent_of(const FieldRecord* f) {
    return (u32)(f->type == FIELD_TYPE_FIXED_ARRAY ? f->elements_offset + f->size : f->size);
}

// Frees what the spans do not keep. Spans are measured from the start of the component, so base
// carries the absolute offset down through nested structs while value moves along with it.
void prefab_release_outside_spans(const TypeRecord* t, u8* value, u32 base, const PrefabFieldSpan* spans, u32 count,
                                  Allocator* a) {
    for (u64 i = 0; t && i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        const u32 lo = base + f->offset, hi = lo + extent_of(f);
        b32 covered = 0;
        // A single span has to contain the whole field. For a struct at 16 to 32 and a span from
        // 16 to 24, the struct is not covered, so its fields are checked one by one and only those
        // past 24 are released.
        for (u32 k = 0; k < count && !covered; ++k) covered = spans[k].offset <= lo && hi <= spans[k].offset + spans[k].size;
        if (covered) continue;
        if (f->type == FIELD_TYPE_STRUCT && !f->is_pointer && f->element_type && f->element_type->field_count)
            prefab_release_outside_spans(f->element_type, value + f->offset, lo, spans, count, a);
        else
            prefab_release_field(f, value, a);
    }
}

// The counterpart of prefab_release_outside_spans for one span: fields wholly inside [so, so + ss)
// are released, or given their own storage from a when rehome is set.
void prefab_release_in_span(const TypeRecord* t, u8* value, u32 base, u32 so, u32 ss, Allocator* a, b32 rehome) {
    for (u64 i = 0; t && i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        const u32 lo = base + f->offset, hi = lo + extent_of(f);
        // Ends are exclusive, so a field starting at 16 does not touch a span from 8 to 16.
        if (hi <= so || lo >= so + ss) continue;
        if (so <= lo && hi <= so + ss) {
            if (!rehome) {
                prefab_release_field(f, value, a);
                continue;
            }
            // Rehoming one field: a one-field record over it.
            TypeRecord one = {t->name, t->size, t->alignment, 1, f, t->name_hash};
            scene_value_rehome(&one, value, a);
        } else if (f->type == FIELD_TYPE_STRUCT && !f->is_pointer && f->element_type) {
            prefab_release_in_span(f->element_type, value + f->offset, lo, so, ss, a, rehome);
        }
    }
}

// Turns a reference inside the template into the matching entity of the instance. The path is
// template entity, its template_sid, then the record in parts. Anything that is not part of this
// template becomes 0.
EcsEntity prefab_remap_entity(const PrefabRemap* m, EcsEntity e) {
    if (!e || !ecs_is_alive(m->template_world, e)) return 0;
    if (e == m->template_root) return m->instance_root;
    const EcsPrefabPart* p = m->template_part_component
                                 ? (const EcsPrefabPart*)ecs_get(m->template_world, e, m->template_part_component)
                                 : nullptr;
    if (!p || p->root != m->template_root) return 0;
    const u64* rec = (const u64*)scene_sid_map_find(m->parts, p->template_sid);
    // Can still be 0 for a known id, because the sync zeroes the record of a part it deleted.
    return rec ? (EcsEntity)rec[1] : 0;
}

static void remap_element(const PrefabRemap* m, u32 kind, const TypeRecord* t, u8* v) {
    if (kind == FIELD_TYPE_ENTITY_REF) {
        EcsEntity e;
        memcpy(&e, v, 8);
        e = prefab_remap_entity(m, e);
        memcpy(v, &e, 8);
    } else if (kind == FIELD_TYPE_STRUCT && t) {
        prefab_remap_value(m, t, v);
    }
}

// Rewrites entity references in place, through arrays, nested structs and unions. The input must
// hold template-world entities, so the sync runs it before it lays the instance's own values over
// the copy.
void prefab_remap_value(const PrefabRemap* m, const TypeRecord* t, u8* value) {
    for (u64 i = 0; t && i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        u8* p = value + f->offset;
        const TypeRecord* et = f->element_type;
        if (f->type == FIELD_TYPE_ARRAY && f->is_dyn_array) {
            DynArray<u8> d;
            memcpy(&d, p, sizeof d);
            for (u32 k = 0; d.items && et && et->size && k < d.length; ++k)
                remap_element(m, f->element_kind, et, d.items + (u64)k * et->size);
        } else if (f->type == FIELD_TYPE_FIXED_ARRAY && et && et->size) {
            u64 count = f->array_count;
            if (f->elements_offset) {
                u32 stored;
                memcpy(&stored, p, 4);
                if (stored < count) count = stored;
            }
            for (u64 k = 0; k < count; ++k) remap_element(m, f->element_kind, et, p + f->elements_offset + k * et->size);
        } else if (f->type == FIELD_TYPE_STRUCT && !f->is_pointer && et) {
            prefab_remap_value(m, et, p);
        } else if (f->type == FIELD_TYPE_ENTITY_REF) {
            remap_element(m, FIELD_TYPE_ENTITY_REF, nullptr, p);
        } else if (f->type == FIELD_TYPE_UNION && f->union_info && f->union_tag_field >= 0) {
            // Union members share the same bytes, so only the one chosen by the tag may be read as
            // its type. The tag is a sibling field, so it is read relative to value and not to p.
            i32 tag;
            memcpy(&tag, value + t->fields[f->union_tag_field].offset, 4);
            for (u64 k = 0; k < f->union_info->member_count; ++k) {
                const UnionMember* um = &f->union_info->members[k];
                if (um->tag == tag && um->kind == FIELD_TYPE_STRUCT && um->type) prefab_remap_value(m, um->type, p);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The merge of one instance

struct PrefabEdit {
    EcsEntity entity;
    u64 component;
    // Start of a run in the shared spans array. An index is kept because that array may move as it
    // grows.
    u32 first;
    u32 count;
};
static_assert(sizeof(PrefabEdit) == 24, "PrefabEdit is 24 bytes");

// Null means the instance has no edits on that component, so the prefab's value replaces it whole.
static const PrefabEdit* edit_of(const DynArray<PrefabEdit>* edits, EcsEntity e, u64 component) {
    for (u32 i = 0; i < edits->length; ++i)
        if (edits->items[i].entity == e && edits->items[i].component == component) return &edits->items[i];
    return nullptr;
}

// Null for a dead entity, with row set to 0. The table and row describe the present moment only:
// adding or removing a component moves the entity.
static const EcsTable* table_of(EcsWorld* w, EcsEntity e, u32* row) {
    const EcsEntitySlot* slot = ecs_is_alive(w, e) ? ecs_entity_slot(w, e) : nullptr;
    if (row) *row = slot ? slot->row : 0;
    return slot ? slot->table : nullptr;
}

// Merges one instance: o is the base, n the incoming side, and the live entities hold the edits.
// Without o no edits can be found, so template values win. With force, edits, deletions and
// additions made on the instance are undone. The filter narrows the component work to one entity
// or component.
void prefab_instance_sync(SceneSystem* s, const PrefabPartsMap* parts, EcsEntity root, const PrefabTemplate* o,
                          const PrefabTemplate* n, b32 force, const PrefabSyncFilter* filter) {
    EcsWorld* w = s->world;
    EcsWorld* tw = s->template_system ? s->template_system->world : nullptr;
    if (!tw || !n || !ecs_is_alive(w, root)) return;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    const u64 scene_idx = ecs_component_find_by_hash(w, (u32)hash_of("SceneIdx"));
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;

    // 1. template stable id -> instance entity (and back, for comparing references).
    const PrefabPartsEntry* own = parts ? prefab_parts_find(parts, root) : nullptr;
    const u32 part_count = own ? own->count : 0;
    // Room for every existing part plus every part the new template could add. With 10 parts and
    // 12 template entries that is 24 records, and the slots double from 16 until they reach 48 or
    // more, which gives 64.
    const u32 room = part_count + n->map.count + 2;
    u32 slots = 16;
    while (slots < 2 * (part_count + n->map.count) + 4) slots *= 2;
    SceneSidMap map, back;
    scene_sid_map_init(&map, slots, 16, room, a);
    scene_sid_map_init(&back, slots, 16, room, a);
    for (u32 i = 0; i < part_count; ++i) {
        const EcsEntity part = parts->parts[own->first + i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, part, ids.prefab_part);
        // The parts map may be older than this call, since one map serves all roots of an update,
        // so each link is checked again.
        if (!pp || pp->root != root) continue;
        const u64 rec[2] = {pp->template_sid, part};
        scene_sid_map_insert(&map, rec, nullptr);
        const u64 rev[2] = {part, pp->template_sid};
        scene_sid_map_insert(&back, rev, nullptr);
    }
    const u64 tpart = ecs_component_find_by_hash(tw, (u32)hash_of("EcsPrefabPart"));

    // 2. The instance's edits against the old template.
    DynArray<PrefabEdit> edits;
    DynArray<PrefabFieldSpan> spans;
    dyn_start(&edits, 32, a);
    dyn_start(&spans, 64, a);
    if (!force && o) {
        // The back map lets references be compared by template id. Without it a live entity and
        // its template counterpart would differ even when nobody edited the reference.
        const SceneDiffSide live = {w, root, 0, o->root_sid, &back};
        const SceneDiffSide base = {tw, o->root, tpart, o->root_sid, nullptr};
        const SceneDiffCompare cmp = {&live, &base};
        // The extra turn at k == map.count handles the root, which has no record in the map.
        for (u32 k = 0; k <= map.count; ++k) {
            const b32 is_root = k == map.count;
            const u64* rec = is_root ? nullptr : (const u64*)(map.records + (u64)k * map.stride);
            const EcsEntity e = is_root ? root : (EcsEntity)rec[1];
            const EcsEntity b = is_root ? o->root : prefab_template_find(o, rec[0]);
            u32 row;
            const EcsTable* table = table_of(w, e, &row);
            if (!b || !table) continue;
            for (i32 i = 0; i < table->type.count; ++i) {
                const u64 id = table->type.ids[i];
                const i32 col = ecs_table_column_index(table, id);
                const EcsComponentInfo* info = col >= 0 ? ecs_component_info(w, id) : nullptr;
                const TypeRecord* type = info ? ecs_component_reflect(w, id) : nullptr;
                if (prefab_skip_component(s, info, type, is_root)) continue;
                const u64 bid = ecs_component_find_by_hash(tw, (u32)hash_of(type->name));
                const u8* bv = bid ? (const u8*)ecs_get(tw, b, bid) : nullptr;
                // A component the old prefab lacks was added on the instance. It has no base to
                // compare with, so no edit is recorded.
                if (!bv) continue;
                const u32 first = spans.length;
                scene_diff_fields(type, (const u8*)ecs_table_element(table, row, col), bv, 0, &spans, first, &cmp);
                if (spans.length > first) *scene_array_push(&edits) = PrefabEdit{e, id, first, spans.length - first};
            }
        }
    }

    // 3. Parts the new prefab no longer has.
    for (u32 k = 0; k < map.count; ++k) {
        u64* rec = (u64*)(map.records + (u64)k * map.stride);
        if (!rec[1] || prefab_template_find(n, rec[0])) continue;
        const EcsEntity e = (EcsEntity)rec[1];
        const EcsParent* p = (const EcsParent*)ecs_get(w, e, ids.parent);
        // The child is unlinked while its parent is still alive, before the entity goes away.
        if (p && p->parent && ecs_is_alive(w, p->parent)) ecs_transform_remove_child(w, p->parent, e);
        ecs_delete(w, e);
        // The record stays with entity 0, so the component pass skips it and references to the
        // part remap to 0.
        rec[1] = 0;
    }

    // 4. Parts new in the prefab (not those deleted on the instance, unless forced).
    const EcsStableId* rsid = (const EcsStableId*)ecs_get(w, root, ids.stable_id);
    const u64 root_sid = rsid ? rsid->id : 0;
    const b32 tagged = ecs_has(w, root, ids.tag) ? 1 : 0;
    u8 slot_index = 0;
    const u8* have_slot = scene_idx ? (const u8*)ecs_get(w, root, scene_idx) : nullptr;
    if (have_slot) slot_index = *have_slot;
    for (u32 i = 0; i < n->map.count; ++i) {
        const PrefabTemplateEntry* te = (const PrefabTemplateEntry*)(n->map.records + (u64)i * n->map.stride);
        if (te->stable_id == n->root_sid || scene_sid_map_find(&map, te->stable_id)) continue;
        // The old prefab had this part but the instance does not, so it was deleted there and
        // stays deleted. With A and B in the old prefab, A in the instance and A, B, C in the new
        // one, only C is created.
        if (!force && o && prefab_template_find(o, te->stable_id)) continue;
        if (filter && filter->entity) continue;
        const EcsEntity e = ecs_new_entity(w);
        // Derived from the root's id and the template's id, so the same part of the same instance
        // gets the same id each time.
        const EcsStableId sid = {stable_id_combine(root_sid, te->stable_id)};
        ecs_set(w, e, ids.stable_id, &sid);
        const EcsPrefabPart part = {root, te->stable_id};
        ecs_set(w, e, ids.prefab_part, &part);
        if (have_slot) ecs_set(w, e, scene_idx, &slot_index);
        const u8 tag = 0;
        if (tagged) ecs_set(w, e, ids.tag, &tag);
        const u64 rec[2] = {te->stable_id, e};
        // All new parts are entered before any component is filled, so a reference from one new
        // part to another resolves whatever their order.
        scene_sid_map_insert(&map, rec, nullptr);
    }

    // 5 and 6. Components: the prefab's values with the instance's edits kept; dropped ones removed.
    const PrefabRemap remap = {tw, n->root, n->root_sid, tpart, root, &map};
    for (u32 k = 0; k <= map.count; ++k) {
        const b32 is_root = k == map.count;
        const u64* rec = is_root ? nullptr : (const u64*)(map.records + (u64)k * map.stride);
        const EcsEntity e = is_root ? root : (EcsEntity)rec[1];
        if (!e || !ecs_is_alive(w, e)) continue;
        if (filter && filter->entity && filter->entity != e) continue;
        const EcsEntity t = is_root ? n->root : prefab_template_find(n, rec[0]);
        const EcsEntity b = !o ? 0 : is_root ? o->root : prefab_template_find(o, rec[0]);
        u32 trow;
        const EcsTable* tt = t ? table_of(tw, t, &trow) : nullptr;
        for (i32 i = 0; tt && i < tt->type.count; ++i) {
            const u64 tid = tt->type.ids[i];
            const i32 tcol = ecs_table_column_index(tt, tid);
            const EcsComponentInfo* tinfo = tcol >= 0 ? ecs_component_info(tw, tid) : nullptr;
            const TypeRecord* type = tinfo ? ecs_component_reflect(tw, tid) : nullptr;
            if (prefab_skip_component(s, tinfo, type, is_root)) continue;
            SceneChunkColumn column = {};
            column.stable_type_hash = hash_of(type->name);
            column.data_size = tinfo->size;
            // Component ids belong to one world, so the template's id is translated through the
            // type hash.
            const u64 id = scene_resolve_component(w, &column);
            if (!id) continue;
            if (filter && filter->component && filter->component != id) continue;
            const b32 has = ecs_has(w, e, id) ? 1 : 0;
            // The old prefab had this component and the instance does not, so it was removed there
            // and is not brought back.
            if (!force && !has && b && ecs_get(tw, b, tid)) continue;
            const EcsComponentInfo* info = ecs_component_info(w, id);
            Allocator* storage = scene_entity_allocator(s, info->allocator, root);
            u8* copy = (u8*)a->alloc(a->user, tinfo->size, 16, 0);
            memcpy(copy, ecs_table_element(tt, trow, tcol), tinfo->size);
            // The raw copy still points at memory owned by the template. Rehoming must come before
            // anything in the copy is released, or the template's own data would be freed.
            scene_value_rehome(type, copy, storage);
            prefab_remap_value(&remap, type, copy);
            if (has) {
                u8* value = (u8*)ecs_get(w, e, id);
                const PrefabEdit* ed = edit_of(&edits, e, id);
                const PrefabFieldSpan* sp = ed ? spans.items + ed->first : nullptr;
                const u32 sc = ed ? ed->count : 0;
                for (u32 q = 0; q < sc; ++q) {
                    if (sp[q].offset + sp[q].size > tinfo->size) continue;
                    // The instance's bytes are about to cover this range, so what the copy owns
                    // there is freed first.
                    prefab_release_in_span(type, copy, 0, sp[q].offset, sp[q].size, storage, 0);
                    // This moves ownership: memory behind an edited field now belongs to the copy,
                    // and the live value must not release it.
                    memcpy(copy + sp[q].offset, value + sp[q].offset, sp[q].size);
                }
                // Only the unedited fields of the live value are freed. If bytes 4 to 8 were
                // edited, everything outside them is released and the copy then brings back the
                // kept bytes.
                prefab_release_outside_spans(type, value, 0, sp, sc, storage);
                memcpy(value, copy, tinfo->size);
                ecs_mark_changed(w, e, id);
            } else {
                ecs_set(w, e, id, copy);
            }
        }
        // An entity with no counterpart in the old template has nothing the prefab could have
        // dropped, so removal is left to forced runs.
        if (!b && !force) continue;
        u32 row;
        const EcsTable* table = table_of(w, e, &row);
        // Walks the id list of the table looked up before the first removal. Removal goes by
        // entity and id, so it does not matter that the entity changes tables on the way.
        for (i32 i = table ? table->type.count - 1 : -1; i >= 0; --i) {
            const u64 id = table->type.ids[i];
            const EcsComponentInfo* info = ecs_component_info(w, id);
            const TypeRecord* type = info ? ecs_component_reflect(w, id) : nullptr;
            if (prefab_skip_component(s, info, type, is_root)) continue;
            if (filter && filter->component && filter->component != id) continue;
            const u64 tid = ecs_component_find_by_hash(tw, (u32)hash_of(type->name));
            if (t && tid && ecs_get(tw, t, tid)) continue;
            // A component unknown to the old prefab was added on the instance and stays. Only a
            // forced run removes it.
            if (!force && !(b && tid && ecs_get(tw, b, tid))) continue;
            ecs_remove(w, e, id);
        }
    }
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------

void prefab_relink_selection(SceneSystem* s, const EcsEntity* entities, u32 count) {
    EcsWorld* w = s->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    u64* recs = (u64*)a->alloc(a->user, 16ull * (count + 1), 16, 0);
    for (u32 i = 0; i < count; ++i) recs[2 * i] = entities[i], recs[2 * i + 1] = i;
    u32 unique = count;
    SceneSidMap in_sel;
    sid_index_build(&in_sel, recs, &unique, a);
    for (u32 i = 0; i < count; ++i) {
        const EcsEntity e = entities[i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, e, ids.prefab_part);
        const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, e, ids.prefab_instance);
        // Handles only a nested instance root whose outer root is not selected. If the outer root
        // is present, the links are still good.
        if (!pp || !inst || scene_sid_map_find(&in_sel, pp->root)) continue;
        // These values are copied out first, because removing the component moves the entity and
        // the pointers into its old row no longer hold.
        const EcsEntity old_root = pp->root;
        const u64 old_sid = pp->template_sid;
        const AssetHandle prefab = inst->prefab.handle;
        ecs_remove(w, e, ids.prefab_part);
        const PrefabTemplate* t = prefab_template_get(s, prefab);
        if (!t) continue;
        SceneSidMap ids_map;
        scene_sid_map_init(&ids_map, 2 * t->map.count + 2, 16, t->map.count + 1, a);
        for (u32 k = 0; k < t->map.count; ++k) {
            const PrefabTemplateEntry* te = (const PrefabTemplateEntry*)(t->map.records + (u64)k * t->map.stride);
            // The outer template knows a nested part by the nested root's id combined with the
            // part's own id. This map leads from that combined id back to the id in the nested
            // prefab.
            const u64 rec[2] = {stable_id_combine(old_sid, te->stable_id), te->stable_id};
            scene_sid_map_insert(&ids_map, rec, nullptr);
        }
        for (u32 j = 0; j < count; ++j) {
            const EcsPrefabPart* q = (const EcsPrefabPart*)ecs_get(w, entities[j], ids.prefab_part);
            // Parts of the same outer root that do not belong to this nested prefab are not in the
            // map and keep their link for now.
            const u64* mapped = q && q->root == old_root ? (const u64*)scene_sid_map_find(&ids_map, q->template_sid) : nullptr;
            if (!mapped) continue;
            const EcsPrefabPart relinked = {e, mapped[1]};
            ecs_set(w, entities[j], ids.prefab_part, &relinked);
        }
    }
    // Runs after all relinking, since only then does each part name its final root.
    for (u32 i = 0; i < count; ++i) {
        const EcsEntity e = entities[i];
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, e, ids.prefab_part);
        if (!pp) continue;
        const EcsStableId* rs =
            scene_sid_map_find(&in_sel, pp->root) ? (const EcsStableId*)ecs_get(w, pp->root, ids.stable_id) : nullptr;
        if (rs) {
            // The same formula the sync uses for new parts, so the ids match those a later merge
            // would derive from this root.
            const EcsStableId sid = {stable_id_combine(rs->id, pp->template_sid)};
            ecs_set(w, e, ids.stable_id, &sid);
        } else {
            // The root is not selected or has no stable id, so the entity stops being a part and
            // keeps the stable id it has.
            ecs_remove(w, e, ids.prefab_part);
        }
    }
    tctx_temp_end(&scratch.temp);
}
