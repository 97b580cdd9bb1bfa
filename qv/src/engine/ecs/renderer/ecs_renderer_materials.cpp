// Materials on renderables: from material assets (EcsMaterial) and from held handles
// (EcsMaterialInstance), applied to a submesh child's slot, a model instance or a submesh instance.
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/renderer_models.h"

// Brings materials from components to renderer instances. Two systems react to changed tables, one
// turning a ready material asset into a renderer material and the other using a handle it already
// holds, and both pass the result to ecs_renderer_apply_material. That function decides from the
// entity's components which instances are affected, and finds a submesh child's instance on each
// level of detail by its flat index across the level's meshes. A further system reloads dirty
// material assets in the renderer itself, without visiting entities.
u64 ecs_level_instance(const RendererModelLod* level, u32 flat) {
    for (u32 k = 0; k < level->mesh_count; ++k) {
        const RendererList* row = &level->meshes[k].instances;
        if (flat < row->count) return ((const u64*)row->items)[flat];
        // The index becomes relative to the next mesh. With meshes of 3 and 4 instances, flat 5
        // becomes 2 and picks the third instance of the second mesh. An index past the last mesh
        // ends in 0.
        flat -= row->count;
    }
    return 0;
}

// The cases are tried in a fixed order: submesh child, then model instance, then single submesh
// instance. An entity with none of these components is left alone.
void ecs_renderer_apply_material(EcsWorld* w, Renderer* r, EcsEntity e, u64 material) {
    const EcsRendererIds ids = ecs_renderer_ids(w);
    const EcsSubMesh* sub = (const EcsSubMesh*)ecs_get(w, e, ids.submesh);
    if (sub) {
        // An orphaned child, or one without a model, has no instance to reach, so the material is
        // dropped without a message.
        if (ecs_has(w, e, ids.submesh_orphan) || !sub->model) return;
        const EcsModelInstance* mi = (const EcsModelInstance*)ecs_get(w, sub->model, ids.model_instance);
        const EcsSubMeshInstance* si = (const EcsSubMeshInstance*)ecs_get(w, sub->model, ids.submesh_instance);
        if (mi) {
            const RendererModelInstance* rec = renderer_get_model_instance(r, mi->instance);
            // The same slot is set on each level, so the material stays when the level of detail
            // switches. A level with fewer submeshes gives 0 and is passed over. A missing record
            // ends the loop before it starts.
            for (u32 l = 0; rec && l < rec->lod_count; ++l) {
                const u64 instance = ecs_level_instance(&rec->lods[l], sub->slot);
                if (instance) renderer_set_instance_material(r, instance, material);
            }
        } else if (si) {
            // A model drawn as one submesh instance has nothing to choose from, so the slot is not
            // consulted.
            renderer_set_instance_material(r, si->instance, material);
        }
        // A submesh child stops here, even if nothing was set, and never falls through to the
        // instance cases below.
        return;
    }
    const EcsModelInstance* mi = (const EcsModelInstance*)ecs_get(w, e, ids.model_instance);
    if (mi) {
        // On the model entity itself the material goes to the whole instance instead of to one
        // slot.
        model_instance_set_material(r, mi->instance, material);
        return;
    }
    const EcsSubMeshInstance* si = (const EcsSubMeshInstance*)ecs_get(w, e, ids.submesh_instance);
    if (si) renderer_set_instance_material(r, si->instance, material);
}

// Reads two resources and no entity rows, so it tests neither the row count nor table changes.
void sync_dirty_material_assets(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kDirtyMaterialTerms, 2, col);
    Renderer* r = (Renderer*)col[0];
    AssetSystem* assets = (AssetSystem*)col[1];
    if (r && assets) renderer_reload_dirty_materials(r, assets);
}

void sync_material_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[3];
    ecs_iter_bind_columns(it, kMaterialTerms, 3, col);
    const EcsMaterial* mats = (const EcsMaterial*)col[0];
    Renderer* r = (Renderer*)col[1];
    AssetSystem* assets = (AssetSystem*)col[2];
    if (!r || !assets) return;
    for (u32 i = 0; i < it->count; ++i) {
        const u64 asset = mats[i].material.handle;
        if (!ecs_handle_set(asset) || !asset_is_ready(assets, asset)) continue;
        const MaterialBlobAsset* blob = (const MaterialBlobAsset*)asset_get_data(assets, asset);
        const u64 m = renderer_material_for_asset(r, assets, asset, blob);
        // A row whose asset gives no renderer material keeps the one it has.
        if (!m) continue;
        ecs_renderer_apply_material(it->world, r, it->entities[i], m);
    }
}

// Needs no asset system, because the component already holds a renderer handle. An unset handle
// leaves the current material in place instead of restoring a default.
void sync_material_instance_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[2];
    ecs_iter_bind_columns(it, kMaterialInstanceTerms, 2, col);
    const EcsMaterialInstance* mats = (const EcsMaterialInstance*)col[0];
    Renderer* r = (Renderer*)col[1];
    if (!r) return;
    for (u32 i = 0; i < it->count; ++i)
        if (ecs_handle_set(mats[i].material)) ecs_renderer_apply_material(it->world, r, it->entities[i], mats[i].material);
}
