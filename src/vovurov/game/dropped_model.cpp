/*
 * Keeps at most one imported model in the game's world, with its state in an ECS resource.
 * Start-up registers that resource and hands its address to the model drop as callback data; each
 * frame polls the drop and spawns its model while no entity is recorded. When an import is
 * replaced, the callback deletes the old entity and zeroes the handle, which lets the next spawn
 * through.
 */
#include "src/vovurov/game/dropped_model.h"

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/import/model_drop.h"
#include "qv/src/engine/import/model_import.h"
#include "src/vovurov/game/game.h"

static DroppedModel* dropped(const VovurovGame* game) {
    if (!game->world) return nullptr;
    return (DroppedModel*)ecs_resource_get(game->world, ecs_resource_find(game->world, "DroppedModel"));
}

// The import that the entity shows is about to go: the entity (and its node children) goes first.
static void let_go(void* user, ModelImport*) {
    DroppedModel* d = (DroppedModel*)user;
    // The stored handle may outlast its entity, so it is tested before the delete.
    if (d->entity && ecs_is_alive(d->world, d->entity)) ecs_delete(d->world, d->entity);
    d->entity = 0;
}

void dropped_model_asset_desc(AssetSystemDesc* desc) { desc->system_heap_size = DROPPED_MODEL_ASSET_HEAP_BYTES; }

void dropped_model_init(VovurovGame* game, AssetSystem* assets, Renderer* renderer) {
    EcsWorld* w = game->world;
    const u32 spawned_id = ecs_resource_register(w, (u32)sizeof(DroppedModel), (u32)alignof(DroppedModel), "DroppedModel");
    DroppedModel* d = (DroppedModel*)ecs_resource_get_or_alloc(w, spawned_id);
    d->world = w;
    d->entity = 0;
    const u32 drop_id = ecs_resource_register(w, (u32)sizeof(ModelDrop), (u32)alignof(ModelDrop), "ModelDrop");
    ModelDropDesc desc = {};
    desc.assets = assets;
    desc.renderer = renderer;
    desc.replacing = let_go;
    desc.max_side = DROPPED_MODEL_MAX_SIDE;
    desc.user = d;
    model_drop_init((ModelDrop*)ecs_resource_get_or_alloc(w, drop_id), &desc);
}

void dropped_model_frame(VovurovGame* game) {
    ModelDrop* drop = game_model_drop(game);
    DroppedModel* d = dropped(game);
    if (!drop || !d) return;
    model_drop_poll(drop);
    // Without the entity test a finished model would be spawned again every frame.
    if (d->entity || !drop->desc.renderer || !model_drop_model(drop)) return;
    EcsRendererSpawnDesc s = {};
    // The floor's top is the world's height 0: the model rests on it by its lowest point,
    // wherever its own origin lies.
    vec3 lo = {}, hi = {};
    // A lowest point at y = -0.5 lifts the model by 0.5; without bounds the height stays 0.
    if (model_import_bounds(model_drop_job(drop), &lo, &hi)) s.transform.position.y = -lo.y;
    // The zeroed desc holds neither a valid rotation nor a visible scale, so both are set to
    // identity.
    s.transform.rotation = EcsQuat{0, 0, 0, 1};
    s.transform.scale = vec3{1, 1, 1};
    s.casts_shadow = 1;
    d->entity = ecs_renderer_spawn_imported(game->world, model_drop_job(drop), &s);
}

u64 dropped_model_entity(const VovurovGame* game) {
    const DroppedModel* d = dropped(game);
    return d ? d->entity : 0;
}
