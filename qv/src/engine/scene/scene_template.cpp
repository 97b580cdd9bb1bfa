// Prefab templates: one live instance of each prefab in use, in a private template world, with
// a map from template stable id to template entity; and the map from instance roots to parts.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"

#define SCENE_TEMPLATE_COMMIT 0x4000ull  // 16 KiB

// The last template moves into slot i, so the list does not keep its order, and a loop over it has
// to stop or look at slot i again. i must be below length.
static void remove_template_at(SceneSystem* s, u32 i) {
    prefab_template_destroy(s, s->prefab_templates.items[i]);
    s->prefab_templates.items[i] = s->prefab_templates.items[--s->prefab_templates.length];
}

// Built on the first call and kept in s->template_system, so later calls return the same system
// until scene_templates_shutdown takes it down. It works with the owner's assets and allocator but
// has a world of its own, which keeps template entities out of s->world.
static SceneSystem* template_system(SceneSystem* s) {
    if (s->template_system) return s->template_system;
    SceneSystem* t = (SceneSystem*)s->allocator.alloc(s->allocator.user, sizeof(SceneSystem), 16, 1);
    EcsWorld* w = ecs_world_create(nullptr);
    if (!t || !w) return nullptr;
    ecs_transform_init(w, nullptr);
    scene_init(t, w, s->assets, &s->allocator);
    // The templates follow their prefabs through the owner's listener, not one of their own.
    if (t->listening) asset_remove_listener(s->assets, scene_on_prefab_changed, t);
    t->listening = 0;
    t->prefab_generation = s->prefab_generation;
    s->template_system = t;
    return t;
}

// The template stays owned by s. It goes away at shutdown, or when a later call finds it out of
// date, so a pointer should not be kept across calls. Null means the prefab is not ready, has no
// index or could not be instantiated.
PrefabTemplate* prefab_template_get(SceneSystem* s, AssetHandle p) {
    if (!s || !s->assets || !asset_is_ready(s->assets, p)) return nullptr;
    const void* data = asset_get_data(s->assets, p);
    for (u32 i = 0; i < s->prefab_templates.length; ++i) {
        PrefabTemplate* t = s->prefab_templates.items[i];
        if (t->prefab != p) continue;
        if (prefab_cache_valid(s, p, data, t->data, t->version, t->dependency_hash, &t->generation)) return t;
        // A stale template is dropped here and the code after the loop builds its replacement. The
        // break matters because the removal may just have put another template into slot i.
        remove_template_at(s, i);
        break;
    }
    const PrefabIndex* index = prefab_index_get(s, p, 0);
    if (!index) return nullptr;
    SceneSystem* ts = template_system(s);
    if (!ts) return nullptr;
    // ts has no listener of its own, so its generation is brought level with the owner's before it
    // instantiates anything.
    ts->prefab_generation = s->prefab_generation;
    EcsEntity root = 0;
    PrefabInstantiateDesc d = {};
    d.prefab = p;
    d.count = 1;
    d.scene = SCENE_IDX_NONE;
    d.out_entities = &root;
    if (!prefab_instantiate(ts, &d)) return nullptr;

    PrefabTemplate* t = (PrefabTemplate*)s->allocator.alloc(s->allocator.user, sizeof(PrefabTemplate), 16, 1);
    t->prefab = p;
    t->data = index->data;
    t->version = index->version;
    t->dependency_hash = index->dependency_hash;
    t->generation = index->generation;
    t->root_sid = index->data->root_sid;
    t->root = root;
    const u32 n = index->map.count;
    // A power of two, at least 16 and at least twice n, leaves about half the table free: n = 20
    // goes 16, 32, 64. The 2ull makes the product 64-bit, so a large n cannot wrap it.
    u32 slots = 16;
    while (slots < 2ull * n) slots *= 2;
    t->arena = ecs_arena_create(24ull * slots + 16ull * (n + 1) + 4192, SCENE_TEMPLATE_COMMIT, "scene: prefab template");
    Allocator a;
    arena_allocator(&a, t->arena);
    scene_sid_map_init(&t->map, slots, sizeof(PrefabTemplateEntry), n + 1, &a);
    t->map.allocator = nullptr;  // sized up front; never grows
    const PrefabTemplateEntry top = {t->root_sid, root};
    scene_sid_map_insert(&t->map, &top, nullptr);
    EcsWorld* w = ts->world;
    const u64 part_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabPart"));
    EcsIter it;
    ecs_iter_init(&it, ts->part_query_ref);
    while (ecs_iter_next_table(&it)) {
        const i32 col = ecs_table_column_index(it.table, part_id);
        const EcsPrefabPart* parts = (const EcsPrefabPart*)ecs_table_element(it.table, it.first_row, col);
        // The query yields the parts of all templates in this world, so those under other roots
        // are skipped. Insertion stops at n + 1 records, the room set aside: with n = 3, the root
        // and three parts.
        for (u32 i = 0; i < it.count && t->map.count <= n; ++i) {
            if (parts[i].root != root) continue;
            const PrefabTemplateEntry e = {parts[i].template_sid, it.entities[i]};
            scene_sid_map_insert(&t->map, &e, nullptr);
        }
    }
    DynArray<PrefabTemplate*>* list = &s->prefab_templates;
    list->items = (PrefabTemplate**)array_grow(list->items, &list->capacity, list->length + 1, sizeof(PrefabTemplate*), 0,
                                               list->allocator, 1);
    list->items[list->length++] = t;
    return t;
}

EcsEntity prefab_template_find(const PrefabTemplate* t, u64 sid) {
    const PrefabTemplateEntry* e = t ? (const PrefabTemplateEntry*)scene_sid_map_find(&t->map, sid) : nullptr;
    return e ? e->entity : 0;
}

void prefab_template_destroy(SceneSystem* s, PrefabTemplate* t) {
    if (!t) return;
    EcsWorld* w = s->template_system ? s->template_system->world : nullptr;
    // The records lie in the template's arena, so the entities are deleted before it is destroyed.
    // With no template world the loop does not run.
    for (u32 i = 0; w && i < t->map.count; ++i) {
        const PrefabTemplateEntry* e = (const PrefabTemplateEntry*)(t->map.records + (u64)i * t->map.stride);
        if (ecs_is_alive(w, e->entity)) ecs_delete(w, e->entity);
    }
    arena_destroy(t->arena);
    if (s->allocator.free) s->allocator.free(s->allocator.user, t);
}

void scene_templates_shutdown(SceneSystem* s) {
    // prefab_template_destroy reaches the world through s->template_system, so the templates must
    // go while that pointer is still set.
    for (u32 i = 0; i < s->prefab_templates.length; ++i) prefab_template_destroy(s, s->prefab_templates.items[i]);
    s->prefab_templates.length = 0;
    SceneSystem* t = s->template_system;
    if (!t) return;
    s->template_system = nullptr;
    scene_shutdown(t);
    // The slots are released before the world is destroyed, and t is freed last because its world
    // is read just before.
    for (u32 i = 0; i < t->slots.length; ++i) scene_slot_release(&t->slots.items[i]);
    scene_slot_release(&t->none_slot);
    ecs_world_destroy(t->world);
    if (s->allocator.free) s->allocator.free(s->allocator.user, t);
}

// ---------------------------------------------------------------------------
// Parts map and predicates

void prefab_parts_map_build(SceneSystem* s, Allocator* a, PrefabPartsMap* out) {
    EcsWorld* w = s->world;
    const u32 n = ecs_query_count(s->part_query_ref);
    *out = PrefabPartsMap{};
    scene_sid_map_init(&out->map, 2 * n, sizeof(PrefabPartsEntry), n + 1, a);
    out->parts = (EcsEntity*)a->alloc(a->user, sizeof(EcsEntity) * (n + 1), 16, 0);
    const u64 part_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabPart"));
    // Two passes group the parts by root in one flat array. The first counts; the second places.
    // With two parts under root A and three under B, the counts 2 and 3 become starts 0 and 2, and
    // B's parts fill places 2 to 4.
    for (u32 pass = 0; pass < 2; ++pass) {
        EcsIter it;
        ecs_iter_init(&it, s->part_query_ref);
        while (ecs_iter_next_table(&it)) {
            const i32 col = ecs_table_column_index(it.table, part_id);
            const EcsPrefabPart* parts = (const EcsPrefabPart*)ecs_table_element(it.table, it.first_row, col);
            for (u32 i = 0; i < it.count; ++i) {
                const PrefabPartsEntry fresh = {parts[i].root, 0, 0};
                // For a root already in the map this gives the index of its existing record, so
                // the zeros in fresh matter just for the first part seen.
                const u32 at = scene_sid_map_insert(&out->map, &fresh, nullptr);
                PrefabPartsEntry* e = (PrefabPartsEntry*)(out->map.records + (u64)at * out->map.stride);
                if (pass == 1 && e->first + e->count < n + 1) out->parts[e->first + e->count] = it.entities[i];
                ++e->count;
            }
        }
        if (pass == 1) break;
        u32 first = 0;
        for (u32 k = 0; k < out->map.count; ++k) {
            PrefabPartsEntry* e = (PrefabPartsEntry*)(out->map.records + (u64)k * out->map.stride);
            e->first = first;
            first += e->count;
            // The count starts again from zero because the second pass uses it as the write
            // position within the root's range; it ends at the full count again.
            e->count = 0;
        }
        out->part_count = first;
    }
}

const PrefabPartsEntry* prefab_parts_find(const PrefabPartsMap* m, EcsEntity root) {
    return (const PrefabPartsEntry*)scene_sid_map_find(&m->map, root);
}

// A part whose root has been deleted, or no longer has EcsPrefabInstance, is not live, even though
// it still carries EcsPrefabPart.
b32 prefab_is_live_part(EcsWorld* w, EcsEntity e) {
    const u64 part_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabPart"));
    const u64 instance_id = ecs_component_find_by_hash(w, reflect_type_hash("EcsPrefabInstance"));
    const EcsPrefabPart* p = part_id && ecs_is_alive(w, e) ? (const EcsPrefabPart*)ecs_get(w, e, part_id) : nullptr;
    return p && p->root && instance_id && ecs_is_alive(w, p->root) && ecs_get(w, p->root, instance_id) ? 1 : 0;
}

// The four types named first count as lacking whatever the template holds. For other types just
// the template's root entity is looked at, not its parts.
b32 prefab_template_lacks_component(SceneSystem* s, const PrefabTemplate* t, u64 name_hash) {
    if (name_hash == reflect_type_hash("LocalTransform") || name_hash == reflect_type_hash("EcsParent") ||
        name_hash == reflect_type_hash("EcsPrefabInstance") || name_hash == reflect_type_hash("SceneEntityTag"))
        return 1;
    // Component lookup takes a 32-bit hash. Without this test a wider value would be cut down and
    // could match another type: 0x100000005 would be looked up as 5.
    if (!t || !s->template_system || name_hash > 0xFFFFFFFFull) return 1;
    EcsWorld* w = s->template_system->world;
    const u64 component = ecs_component_find_by_hash(w, (u32)name_hash);
    return !component || !ecs_get(w, t->root, component) ? 1 : 0;
}
