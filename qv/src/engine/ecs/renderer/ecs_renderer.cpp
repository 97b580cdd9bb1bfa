// The bridge's start-up, resources, component destructors and the order of its systems.
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_commands.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// ---------------------------------------------------------------------------
// Ids

#define BRIDGE_ID(T) ECS_COMPONENT_ID(w, T)

// Gathers the ids by value, so a caller can keep the struct while it works on one world. An id
// from one world should not be used with another, which is why the functions below fetch them
// again from the world they are given.
EcsRendererIds ecs_renderer_ids(EcsWorld* w) {
    EcsRendererIds ids;
    ids.model_ref = BRIDGE_ID(EcsModelRef);
    ids.model = BRIDGE_ID(EcsModel);
    ids.model_instance = BRIDGE_ID(EcsModelInstance);
    ids.submesh_instance = BRIDGE_ID(EcsSubMeshInstance);
    ids.submesh = BRIDGE_ID(EcsSubMesh);
    ids.submesh_orphan = BRIDGE_ID(EcsSubMeshOrphan);
    ids.submesh_spawned = BRIDGE_ID(EcsSubMeshSpawned);
    ids.static_shadow = BRIDGE_ID(EcsStaticShadow);
    ids.material = BRIDGE_ID(EcsMaterial);
    ids.visibility = BRIDGE_ID(EcsVisibility);
    ids.animation_ref = BRIDGE_ID(EcsAnimationRef);
    ids.render_lists = BRIDGE_ID(EcsRenderLists);
    ids.model_node = BRIDGE_ID(EcsModelNode);
    ids.cloth_refs = BRIDGE_ID(EcsClothRefs);
    ids.local_light_instance = BRIDGE_ID(EcsLocalLightInstance);
    ids.reflection_probe_instance = BRIDGE_ID(EcsReflectionProbeInstance);
    ids.material_instance = BRIDGE_ID(EcsMaterialInstance);
    ids.submesh_children = BRIDGE_ID(EcsSubMeshChildren);
    ids.model_node_children = BRIDGE_ID(EcsModelNodeChildren);
    ids.animation_layer = BRIDGE_ID(EcsAnimationLayer);
    ids.scene_settings_runtime = BRIDGE_ID(EcsSceneSettingsRuntime);
    ids.submesh_registered = BRIDGE_ID(EcsSubMeshRegistered);
    ids.render_validation_warned = BRIDGE_ID(EcsRenderValidationWarned);
    ids.projection_override = BRIDGE_ID(EcsProjectionOverride);
    ids.procedural_pose = BRIDGE_ID(EcsProceduralPose);
    ids.model_refused = BRIDGE_ID(EcsModelRefused);
    // The transform components and the entity name belong to other modules, so their ids come from
    // those modules' own lookups.
    const EcsTransformIds t = ecs_transform_ids(w);
    ids.skinned_model = t.skinned_model;
    ids.local = t.local;
    ids.world = t.world;
    ids.parent = t.parent;
    ids.entity_name = ecs_entity_name_component(w);
    return ids;
}

Renderer* ecs_renderer_get(EcsWorld* w) {
    static u64 cache;
    return (Renderer*)ecs_resource_get(w, ecs_resource_find_cached(w, &cache, "RendererState"));
}

Allocator* ecs_renderer_alloc(EcsWorld* w) {
    static u64 cache;
    Allocator* a = (Allocator*)ecs_resource_get(w, ecs_resource_find_cached(w, &cache, "EcsRendererAlloc"));
    // A zeroed record counts as no allocator: ecs_renderer_init clears the resource before filling
    // it, and callers must handle null during that time.
    return a && a->alloc ? a : nullptr;
}

EcsRenderList* ecs_render_list(EcsRenderList* lists, u32 index) {
    // Checked because the index also picks a bit of the 32-bit EcsRenderLists mask: 31 is the last
    // valid list, 32 stops here.
    QV_ASSERT_MSG(index < ECS_RENDER_LIST_COUNT, ECS_RENDERER_MSG_RENDER_LIST_RANGE, index, ECS_RENDER_LIST_COUNT);
    return &lists[index];
}

// Only the generation decides: 0x0000000200000005 is set (slot 5, generation 2), while
// 0x0000000000000005 is not. Slot 0 with a generation is a valid handle.
b32 ecs_handle_set(u64 handle) { return (handle >> 32) != 0; }

// ---------------------------------------------------------------------------
// Destructors

static void skinned_model_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld* w) {
    // Looked up at destruction time, not stored in the component. Without an allocator the
    // pointers below are still cleared, but nothing is freed.
    Allocator* a = ecs_renderer_alloc(w);
    EcsSkinnedModel* s = (EcsSkinnedModel*)element;
    for (u32 i = 0; i < count; ++i) {
        void* buffers[3] = {s[i].palette, s[i].joint_matrices, s[i].poses};
        for (void* b : buffers)
            if (b && a) a->free(a->user, b);
        // Cleared so that a later pass over the same row finds no buffer to free again.
        s[i].palette = nullptr;
        s[i].joint_matrices = nullptr;
        s[i].poses = nullptr;
    }
}

// The components that hold one renderer handle: each set handle is released once.
static_assert(sizeof(EcsModelInstance) == 8 && sizeof(EcsSubMeshInstance) == 8 && sizeof(EcsMaterialInstance) == 8 &&
                  sizeof(EcsLocalLightInstance) == 8 && sizeof(EcsReflectionProbeInstance) == 8,
              "one handle per row");
// One destructor body for all single-handle components; the release function is a template
// argument, so each component gets its own plain function pointer. The rows are read as a bare u64
// array, which holds only while the size assertion above does: a second field in one of these
// structs would be taken for a handle.
template <void (*Release)(Renderer*, u64)>
static void handle_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld* w) {
    Renderer* r = ecs_renderer_get(w);
    // With no renderer in the world there is nothing to release the handles to, so the rows are
    // left as they are.
    if (!r) return;
    const u64* handles = (const u64*)element;
    for (u32 i = 0; i < count; ++i)
        if (ecs_handle_set(handles[i])) Release(r, handles[i]);
}

// Adapts the material release to the signature handle_dtor expects, since that call takes the
// renderer's material store and not the renderer.
static void release_material(Renderer* r, u64 material) { renderer_release_material(&r->materials, material); }

// Makes the submesh children follow their model entity: when the array goes, by deletion of the
// entity or removal of the component, the listed entities are deleted too. The array is released
// through the allocator recorded in the row, not through the module's current one.
static void submesh_children_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld* w) {
    EcsSubMeshChildren* c = (EcsSubMeshChildren*)element;
    for (u32 i = 0; i < count; ++i) {
        // Items are indexed by slot, so a zero entry is a slot without a child and is skipped. The
        // entities must be deleted before the array that names them is freed.
        for (u32 k = 0; k < c[i].count && c[i].items; ++k)
            if (c[i].items[k]) ecs_delete(w, c[i].items[k]);
        if (c[i].items && c[i].allocator) c[i].allocator->free(c[i].allocator->user, c[i].items);
        c[i].items = nullptr;
        // Count and capacity go to 0 together with the pointer, so the row reads as an empty array
        // and not as one with missing storage.
        c[i].count = c[i].capacity = 0;
    }
}

// The node entities are not stored one by one but as a range: first 100 and count 3 stand for 100,
// 101 and 102. Each is tested for being alive, as a node may have been deleted on its own before
// its model. The row owns no memory, so nothing is freed.
static void model_node_children_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld* w) {
    const EcsModelNodeChildren* c = (const EcsModelNodeChildren*)element;
    for (u32 i = 0; i < count; ++i)
        for (u32 k = 0; k < c[i].count; ++k)
            if (ecs_is_alive(w, c[i].first + k)) ecs_delete(w, c[i].first + k);
}

static void animation_layer_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld*) {
    EcsAnimationLayer* l = (EcsAnimationLayer*)element;
    for (u32 i = 0; i < count; ++i) animation_layer_destroy(&l[i].layer);
}

// ---------------------------------------------------------------------------
// Start-up

// The render-list queries belong to the world ecs_renderer_init ran for last.
static EcsQuery g_instance_query, g_submesh_query;
// The id of the world the two queries were set up for; it keeps a repeated start-up in one world
// from registering them twice.
static u32 g_queries_world;


// An existing resource is returned as it stands, and size and align are then not used. Callers
// therefore clear or fill the contents themselves.
static u32 find_or_register(EcsWorld* w, const char* name, u32 size, u32 align) {
    const u32 id = ecs_resource_find(w, name);
    return id ? id : ecs_resource_register(w, size, align, name);
}

// Order matters here: the renderer is created first because its pointer becomes the
// "RendererState" resource, which the handle destructors look up. Running it again in the same
// world reuses the resource ids but clears their contents and creates another renderer.
void ecs_renderer_init(EcsWorld* w, const RendererInitDesc* desc) {
    Renderer* r = renderer_init(desc);
    u32 id = ecs_resource_find(w, "RendererState");
    if (!id) id = ecs_resource_declare(w, "RendererState");
    ecs_resource_set(w, id, r);

    id = find_or_register(w, "EcsRendererAlloc", (u32)sizeof(Allocator), 8);
    Allocator* alloc = (Allocator*)ecs_resource_get_or_alloc(w, id);
    // From here until the copy below, ecs_renderer_alloc returns null for this world.
    memset(alloc, 0, sizeof *alloc);
    Allocator owned;
    ecs_owned_allocator(&owned, w, id, ECS_RENDERER_ALLOC_RESERVE);
    *alloc = owned;

    id = find_or_register(w, "EcsRenderListsResource", (u32)sizeof(EcsRenderListsResource), 8);
    EcsRenderListsResource* lists = (EcsRenderListsResource*)ecs_resource_get_or_alloc(w, id);
    memset(lists, 0, sizeof *lists);
    ecs_owned_allocator(&lists->allocator, w, id, ECS_RENDER_LISTS_RESERVE);
    // Only the query set-up is skipped for a world already seen; the list resource was cleared
    // above in either case, so the query pointers are stored again below.
    if (g_queries_world != w->world_id) {
        ecs_query_init(&g_instance_query, w, kInstanceQueryTerms, 3);
        ecs_query_register(&g_instance_query);
        ecs_query_init(&g_submesh_query, w, kSubmeshQueryTerms, 2);
        ecs_query_register(&g_submesh_query);
        g_queries_world = w->world_id;
    }
    // The resource only borrows these; the queries are file-level statics and outlive it.
    lists->instance_query = &g_instance_query;
    lists->submesh_query = &g_submesh_query;

    id = find_or_register(w, "EcsReflectionProbeLists", (u32)sizeof(EcsReflectionProbeLists), 4);
    memset(ecs_resource_get_or_alloc(w, id), 0, sizeof(EcsReflectionProbeLists));

    const EcsRendererIds ids = ecs_renderer_ids(w);
    // From here on, removing one of these components releases what it holds. EcsModel gets no
    // destructor, so dropping it does not destroy the renderer model, which several entities may
    // name.
    ecs_component_set_dtor(w, ids.skinned_model, skinned_model_dtor);
    ecs_component_set_dtor(w, ids.model_instance, handle_dtor<renderer_destroy_model_instance>);
    ecs_component_set_dtor(w, ids.submesh_instance, handle_dtor<renderer_destroy_instance>);
    ecs_component_set_dtor(w, ids.material_instance, handle_dtor<release_material>);
    ecs_component_set_dtor(w, ids.submesh_children, submesh_children_dtor);
    ecs_component_set_dtor(w, ids.model_node_children, model_node_children_dtor);
    ecs_component_set_dtor(w, ids.animation_layer, animation_layer_dtor);
    ecs_component_set_dtor(w, ids.local_light_instance, handle_dtor<renderer_destroy_light>);
    ecs_component_set_dtor(w, ids.reflection_probe_instance, handle_dtor<renderer_destroy_reflection_probe>);
    ecs_component_set_dtor(w, ids.scene_settings_runtime, ecs_scene_settings_runtime_dtor);
    ecs_renderer_commands_register(r);
}

// ---------------------------------------------------------------------------
// System order

// BRIDGE_WIDE names the rows a lane of the flush's job takes at least (0: the ECS's default).
#define BRIDGE_WIDE(fn, terms, mode, min_rows) \
    {fn, terms, (u32)(sizeof(terms) / sizeof(terms[0])), mode, #fn, min_rows}
// The term count is taken with sizeof, so terms must be a true array and not a pointer. The
// function's own name becomes the system's name, so renaming a body renames its system.
#define BRIDGE_LANES(fn, terms, mode) BRIDGE_WIDE(fn, terms, mode, 0u)
// The default choice for the table: the body runs on a single lane. Only bodies that can share
// their rows between lanes should use the other two forms.
#define BRIDGE_SYSTEM(fn, terms) BRIDGE_LANES(fn, terms, ECS_LANES_SINGLE)

// The systems in the order they are queued. Instance synchronisation, lights, probes, scene
// settings, animation and the render lists take their places after the materials.
static const EcsModuleSystem kSystems[] = {
    BRIDGE_SYSTEM(resolve_model_refs_system, kResolveTerms),
    BRIDGE_SYSTEM(spawn_submesh_entities, kSpawnSubmeshTerms),
    BRIDGE_SYSTEM(spawn_model_node_entities, kSpawnNodeTerms),
    BRIDGE_SYSTEM(ensure_submesh_children, kEnsureChildrenTerms),
    BRIDGE_SYSTEM(register_submesh_children, kRegisterChildrenTerms),
    BRIDGE_SYSTEM(release_unreferenced_models_system, kReleaseTerms),
    BRIDGE_SYSTEM(sync_model_refs_system, kSyncRefsTerms),
    BRIDGE_SYSTEM(sync_dirty_material_assets, kDirtyMaterialTerms),
    BRIDGE_SYSTEM(sync_material_system, kMaterialTerms),
    BRIDGE_SYSTEM(sync_material_instance_system, kMaterialInstanceTerms),
    BRIDGE_SYSTEM(sync_submesh_visibility, kSubmeshVisibilityTerms),
    BRIDGE_SYSTEM(resolve_animation_refs_system, kResolveAnimationTerms),
    BRIDGE_SYSTEM(resolve_bone_attachment_system, kResolveBoneAttachmentTerms),
    BRIDGE_SYSTEM(ensure_animation_buffers_system, kEnsureAnimationBuffersTerms),
    BRIDGE_LANES(animation_pose_system, kAnimationPoseTerms, ECS_LANES_SLICED),
    BRIDGE_LANES(animation_skinning_system, kAnimationSkinningTerms, ECS_LANES_SLICED),
    BRIDGE_LANES(sync_model_instances_system, kSyncModelInstanceTerms, ECS_LANES_SLICED),
    BRIDGE_WIDE(sync_submesh_instances_system, kSyncSubmeshInstanceTerms, ECS_LANES_CLAIMED,
                RENDER_SYNC_MIN_SUBMESH_ROWS_PER_LANE),
    BRIDGE_LANES(sync_model_bones_system, kSyncModelBonesTerms, ECS_LANES_SLICED),
    BRIDGE_LANES(sync_model_bone_attachments_system, kSyncBoneAttachmentsTerms, ECS_LANES_SLICED),
    BRIDGE_SYSTEM(sync_point_lights_system, kPointLightTerms),
    BRIDGE_SYSTEM(sync_spot_lights_system, kSpotLightTerms),
    BRIDGE_SYSTEM(sync_directional_lights_system, kDirectionalLightTerms),
    BRIDGE_SYSTEM(sync_scene_settings_system, kSceneSettingsTerms),
    BRIDGE_SYSTEM(sync_static_shadow_submesh_system, kStaticShadowSubmeshTerms),
    BRIDGE_SYSTEM(sync_static_shadow_model_system, kStaticShadowModelTerms),
    BRIDGE_SYSTEM(sync_projection_override_submesh_system, kProjectionSubmeshTerms),
    BRIDGE_SYSTEM(sync_projection_override_model_system, kProjectionModelTerms),
    BRIDGE_SYSTEM(sync_post_processing_system, kPostProcessingTerms),
    BRIDGE_SYSTEM(ecs_render_lists_system, kRenderListsTerms),
    BRIDGE_SYSTEM(sync_reflection_probes_system, kReflectionProbeTerms),
    BRIDGE_SYSTEM(sync_reflection_probe_lists_system, kReflectionProbeListsTerms),
    BRIDGE_SYSTEM(validate_submesh_renderable, kValidateSubmeshTerms),
    BRIDGE_SYSTEM(validate_model_renderable, kValidateModelTerms),
    BRIDGE_SYSTEM(validate_model_ref, kValidateModelRefTerms),
};
// Derived from the table, so adding a system there also enlarges the cache in ecs_renderer_update.
static constexpr u32 kSystemCount = (u32)(sizeof(kSystems) / sizeof(kSystems[0]));

void ecs_renderer_update(EcsWorld* w) {
    if (!is_main_thread()) return;
    // One slot per table entry, matched by position. The array is static and starts at zero, so
    // the first update in a world creates the systems and later ones only queue them.
    static u64 cache[kSystemCount];
    for (u32 i = 0; i < kSystemCount; ++i) ecs_module_run(w, &kSystems[i], &cache[i]);
}

// ---------------------------------------------------------------------------
// Moving and releasing

void ecs_renderer_set_transform(EcsWorld* w, EcsEntity e, const LocalTransform* transform) {
    const EcsRendererIds ids = ecs_renderer_ids(w);
    const b32 has_local = ecs_has(w, e, ids.local), has_world = ecs_has(w, e, ids.world);
    // These first marks are what an entity with just one of the two components gets before the
    // early return below.
    if (has_local) ecs_mark_changed(w, e, ids.local);
    if (has_world) ecs_mark_changed(w, e, ids.world);
    if (!has_local || !has_world) return;
    // The same value goes into both components, so a parent is not taken into account: for a child
    // entity, the world position given here also becomes its local one. Passing one pointer for
    // both relies on the two transform types sharing a layout.
    ecs_set(w, e, ids.local, transform);
    ecs_set(w, e, ids.world, transform);
    // Marked again after the writes, so that the change is recorded for the new values as well.
    ecs_mark_changed(w, e, ids.local);
    ecs_mark_changed(w, e, ids.world);
}

// Works by removing components and leaves the freeing to the destructors set in ecs_renderer_init:
// the instances are destroyed, the submesh children deleted and the skinning buffers freed.
// EcsModelRef itself stays on the entity.
void ecs_renderer_release_model(EcsWorld* w, EcsEntity e) {
    const EcsRendererIds ids = ecs_renderer_ids(w);
    ecs_remove(w, e, ids.model);
    const u64 owned[] = {ids.model_instance, ids.submesh_instance, ids.submesh_spawned, ids.submesh_children,
                         ids.skinned_model};
    // An entity may be only partly resolved, for example with an instance but no children array
    // yet, so each component is tested before it is removed.
    for (u64 c : owned)
        if (ecs_has(w, e, c)) ecs_remove(w, e, c);
}
