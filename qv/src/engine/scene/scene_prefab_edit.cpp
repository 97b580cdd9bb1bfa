// Prefab editing for tools: a new prefab from a hierarchy, an instance's changes written back
// into its prefab, an instance (or one component of a part) reverted, and the per-component
// difference of an instance from its prefab.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// Carries edits both ways between live hierarchies and prefab assets. Creating and applying share
// one path: a PrefabWriter gathers the hierarchy, the text is cooked, and only a successful cook
// lets the writer mark live entities as parts. Both kinds of revert go through one routine, which
// takes the loaded template as the truth and differs only by filter. The override query changes
// nothing and compares a live component with its counterpart in the template world. Temporaries
// live in scratch memory, so a writer must be finished and read before its scratch ends.
#define PREFAB_EDIT_TEXT_BYTES 0x4000u  // 16 KiB

static u64 hash_of(const char* name) { return reflect_type_hash(name); }

// Writes the root's hierarchy as prefab text to source and cooks it; the cooked blob (asset
// system memory) or null. The writer stays open for prefab_write_finish.
static void* write_prefab(PrefabWriter* pw, SceneSystem* s, EcsEntity root, b32 apply, const char* source,
                          Allocator* a, u32* out_size) {
    *out_size = 0;
    if (!prefab_write_begin(pw, s, root, apply, a)) return nullptr;
    StringBuilder sb;
    sb_create(&sb, PREFAB_EDIT_TEXT_BYTES, a);
    if (!prefab_write_text(pw, &sb, a)) return nullptr;
    return prefab_write_cooked(s, source, sb_data(&sb), (u32)sb_len(&sb), out_size);
}

// Counts the entities that get a record of their own. Parts of a nested instance are left out
// because that instance's record carries them: a root, one child and a nested instance with three
// parts give 3, not 6.
static u32 written_count(const PrefabWriter* pw) {
    u32 n = 0;
    for (u32 i = 0; i < pw->hierarchy.length; ++i) n += pw->kinds[i] != PREFAB_WRITE_PART;
    return n;
}

AssetHandle prefab_create(SceneSystem* s, EcsEntity root, const char* path) {
    if (!s || !path || !ecs_is_alive(s->world, root)) return 0;
    EcsWorld* w = s->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    // Setting the instance component further down would overwrite the link of a root that already
    // has one. Nested instances below the root are allowed and are written as references to their
    // own prefabs.
    if (ecs_has(w, root, ids.prefab_part) || ecs_has(w, root, ids.prefab_instance)) {
        QV_ERROR("scene", PREFAB_MSG_CREATE_ALREADY_PART);
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    PrefabWriter pw;
    u32 size = 0;
    void* blob = write_prefab(&pw, s, root, 0, path, a, &size);
    AssetHandle h = 0;
    if (blob) {
        h = asset_register_blob(s->assets, path, blob, size, "PrefabBlobAsset");
        const char* registered = asset_get_path(s->assets, h);
        const char* rel = registered ? scene_strip_asset_root(registered) : path;
        // The catalog ties the cooked name to its source: "props/crate.qvt" becomes
        // "cooked/props/crate.qva", with path as the text it was made from.
        String replaced = string_replace_all(String{(char*)rel, (u32)strlen(rel)}, String{(char*)".qvt", 4},
                                             String{(char*)".qva", 4}, a);
        char* cooked = string_formatf(a, "cooked/%", replaced).value;
        asset_catalog_add(s->assets, cooked, hash_of("PrefabBlobAsset"), path);
        // Part and instance components are set only once the blob exists, so a failed write leaves
        // the hierarchy an ordinary one, apart from stable ids the writer may have assigned.
        prefab_write_finish(&pw);
        EcsPrefabInstance inst = {};
        inst.prefab.type_size = sizeof(PrefabBlobAsset);
        inst.prefab.typehash = (u32)hash_of("PrefabBlobAsset");
        inst.prefab.handle = h;
        ecs_set(w, root, ids.prefab_instance, &inst);
        // Reads the writer's kinds, which sit in scratch memory, so it has to come before the
        // scratch ends.
        QV_INFO("scene", PREFAB_MSG_CREATED, path, written_count(&pw));
    }
    tctx_temp_end(&scratch.temp);
    return h;
}

b32 prefab_apply(SceneSystem* s, EcsEntity entity) {
    if (!s) return 0;
    EcsWorld* w = s->world;
    const EcsEntity root = prefab_instance_root(w, entity);
    if (!root) {
        QV_ERROR("scene", PREFAB_MSG_APPLY_NOT_INSTANCE);
        return 0;
    }
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, root, ids.prefab_instance);
    const AssetHandle prefab = inst ? inst->prefab.handle : 0;
    const char* path = s->assets ? asset_get_path(s->assets, prefab) : nullptr;
    if (!path) return 0;
    // From here on path is used just for the log; prefab_source_path strips the same prefix for
    // itself.
    if (!strncmp(path, "cooked/", 7)) path += 7;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    b32 ok = 0;
    const char* source = prefab_source_path(s, prefab, a);
    PrefabWriter pw;
    u32 size = 0;
    void* blob = source ? write_prefab(&pw, s, root, 1, source, a, &size) : nullptr;
    if (blob) {
        // Entities added since the spawn become parts of this root here. Without that, a later
        // full revert would take them for additions and delete them.
        prefab_write_finish(&pw);
        // The data is swapped under the existing handle, so instances that store the handle keep
        // pointing at this prefab.
        asset_replace_data(s->assets, prefab, blob, size);
        QV_INFO("scene", PREFAB_MSG_APPLIED, path);
        ok = 1;
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

// Deletes what was added under the instance after it spawned, then syncs it forced.
static b32 revert(SceneSystem* s, EcsEntity entity, const PrefabSyncFilter* filter, const char* not_instance,
                  const char* not_loaded) {
    if (!s) return 0;
    EcsWorld* w = s->world;
    const EcsEntity root = prefab_instance_root(w, entity);
    if (!root) {
        QV_ERROR("scene", not_instance);
        return 0;
    }
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, root, ids.prefab_instance);
    // The template is fetched before anything is deleted, so an instance whose prefab is not
    // loaded is left untouched.
    const PrefabTemplate* t = inst ? prefab_template_get(s, inst->prefab.handle) : nullptr;
    if (!t) {
        QV_ERROR("scene", not_loaded);
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    // A filtered revert concerns one component of one entity, so added entities survive it.
    if (!filter) {
        DynArray<u64> hierarchy;
        scene_collect_hierarchy(s, root, &hierarchy, a);
        // Entry 0 is the root and is never visited: with three entries the loop sees 2, then 1.
        // The list was collected beforehand, so deleting entities does not disturb the walk.
        for (u32 i = hierarchy.length; i-- > 1;) {
            const EcsEntity e = hierarchy.items[i];
            const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, e, ids.prefab_part);
            // Parts owned by this root stay, including those that came from prefabs nested in it.
            // An instance dropped in later has parts with a different root, and those go.
            if (pp && pp->root == root) continue;
            const EcsParent* p = (const EcsParent*)ecs_get(w, e, ids.parent);
            // Unlinking comes before the delete because the parent is read from the entity's own
            // component.
            if (p && p->parent && ecs_is_alive(w, p->parent)) ecs_transform_remove_child(w, p->parent, e);
            ecs_delete(w, e);
        }
    }
    PrefabPartsMap parts;
    // Built after the deletions so that the map does not list entities that are gone.
    prefab_parts_map_build(s, a, &parts);
    prefab_instance_sync(s, &parts, root, t, t, 1, filter);
    tctx_temp_end(&scratch.temp);
    return 1;
}

b32 prefab_revert(SceneSystem* s, EcsEntity entity) {
    return revert(s, entity, nullptr, PREFAB_MSG_REVERT_NOT_INSTANCE, PREFAB_MSG_REVERT_NOT_LOADED);
}

b32 prefab_revert_part(SceneSystem* s, EcsEntity entity, u64 component) {
    const PrefabSyncFilter filter = {entity, component};
    return revert(s, entity, &filter, PREFAB_MSG_REVERT_PART_NOT_INSTANCE, PREFAB_MSG_REVERT_PART_NOT_LOADED);
}

// Returns 0 when nothing differs or no comparison is possible (not an instance, component absent
// or skipped, prefab not loaded), 1 when fields differ, and 2 when the template has no such entity
// or component, in which case out gets no spans. out may be null when only the answer matters.
u32 prefab_component_overrides(SceneSystem* s, EcsEntity entity, u64 component, DynArray<PrefabFieldSpan>* out) {
    if (!s) return 0;
    EcsWorld* w = s->world;
    const EcsEntity root = prefab_instance_root(w, entity);
    const u8* value = root && component ? (const u8*)ecs_get(w, entity, component) : nullptr;
    if (!value) return 0;
    const EcsComponentInfo* info = ecs_component_info(w, component);
    const TypeRecord* type = ecs_component_reflect(w, component);
    const b32 is_root = entity == root;
    if (prefab_skip_component(s, info, type, is_root)) return 0;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    const EcsPrefabInstance* inst = (const EcsPrefabInstance*)ecs_get(w, root, ids.prefab_instance);
    const PrefabTemplate* t = inst ? prefab_template_get(s, inst->prefab.handle) : nullptr;
    if (!t) return 0;
    EcsEntity te = t->root;
    if (!is_root) {
        const EcsPrefabPart* pp = (const EcsPrefabPart*)ecs_get(w, entity, ids.prefab_part);
        // A part finds its counterpart by the template id it carries; the root has no such id and
        // maps straight to the template root.
        te = pp ? prefab_template_find(t, pp->template_sid) : 0;
    }
    EcsWorld* tw = s->template_system->world;
    // Component ids belong to one world, so the live id is translated through the type name's hash
    // before the template world is asked.
    const u64 tid = te ? ecs_component_find_by_hash(tw, (u32)hash_of(type->name)) : 0;
    const u8* tv = tid ? (const u8*)ecs_get(tw, te, tid) : nullptr;
    if (!tv) return 2;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    DynArray<PrefabFieldSpan> spans = {};
    spans.allocator = &scratch.allocator;
    spans.items = (PrefabFieldSpan*)array_grow(nullptr, &spans.capacity, 16, sizeof(PrefabFieldSpan), 0, spans.allocator, 1);
    // Entity handles from two worlds cannot be compared as numbers. Each side therefore brings its
    // world, root and part component, so that references can be matched by their place in the
    // prefab.
    const SceneDiffSide live = {w, root, ids.prefab_part, t->root_sid, nullptr};
    const SceneDiffSide tmpl = {tw, t->root, ecs_component_find_by_hash(tw, (u32)hash_of("EcsPrefabPart")), t->root_sid,
                                nullptr};
    const SceneDiffCompare cmp = {&live, &tmpl};
    scene_diff_fields(type, value, tv, 0, &spans, 0, &cmp);
    const u32 found = spans.length;
    // Spans are collected in scratch memory first and must be copied out before it is released.
    for (u32 i = 0; out && i < found; ++i) *scene_array_push(out) = spans.items[i];
    tctx_temp_end(&scratch.temp);
    return found ? 1 : 0;
}
