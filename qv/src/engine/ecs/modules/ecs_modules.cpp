/*
 * Puts the input state and the asset system into the world as resources and advances both through
 * systems. The init functions must run first, since they create the objects that the system bodies
 * fetch. Each update function then hands static descriptions to ecs_module_run, which creates a
 * system when its cache does not match the world and queues it. Bodies read it->resources in the
 * order of their term array, so the two must change together.
 */
#include "qv/src/engine/ecs/modules/ecs_modules.h"

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Resource names the terms use; the term macro takes the type's name.
typedef EngineContext AppMemory;
typedef InputState InputSystem;

static const EcsTerm kInputTerms[] = {
    ECS_RES_TERM_OF(AppMemory, ECS_ACCESS_IN),
    ECS_RES_TERM_OF(InputSystem, ECS_ACCESS_INOUT),
};
static const EcsTerm kAssetTerms[] = {
    ECS_RES_TERM_OF(AssetSystem, ECS_ACCESS_INOUT),
};

void ecs_module_run(EcsWorld* world, const EcsModuleSystem* s, u64* cache) {
    // World id 3 and system index 5 are cached as 0x300000005. The zero test covers a world whose
    // id is 0, which a fresh cache would otherwise match.
    if ((u32)(*cache >> 32) != world->world_id || *cache == 0) {
        EcsSystem* system = ecs_system_get_or_create(world, s->fn, s->terms, s->count, s->lane_mode, 0, s->name);
        // Tuning is applied only on a cache miss, so changing a description later does not reach a
        // system already cached.
        if (s->min_rows_per_lane) system->min_rows_per_lane = s->min_rows_per_lane;
        if (s->claim_rows) system->claim_rows = s->claim_rows;
        *cache = ((u64)world->world_id << 32) | system->index;
    }
    ecs_system_run(world, (u32)*cache);
}

void ecs_input_system(EcsIter* it) {
    const EngineContext* app = (const EngineContext*)it->resources[0];
    InputState* input = (InputState*)it->resources[1];
    if (app && input) input_state_apply_events(input, &app->input, app->time);
}

InputState* ecs_input_init(EcsWorld* world) {
    u32 id = ecs_resource_find(world, "InputSystem");
    if (!id) id = ecs_resource_register(world, (u32)sizeof(InputState), (u32)alignof(InputState), "InputSystem");
    InputState* input = id ? (InputState*)ecs_resource_get_or_alloc(world, id) : nullptr;
    QV_ASSERT(input);
    // Also runs when the resource already existed, so a second call resets the input state.
    input_state_init(input);
    return input;
}

void ecs_input_update(EcsWorld* world) {
    if (!is_main_thread()) return;
    static const EcsModuleSystem s = {ecs_input_system, kInputTerms, 2, ECS_LANES_SINGLE, "ecs_input_system"};
    static u64 cache;
    ecs_module_run(world, &s, &cache);
}

void ecs_asset_load_system(EcsIter* it) {
    AssetSystem* assets = (AssetSystem*)it->resources[0];
    if (assets) asset_lane_update(assets, it->task_index);
}

void ecs_asset_commit_system(EcsIter* it) {
    AssetSystem* assets = (AssetSystem*)it->resources[0];
    if (assets) asset_commit(assets, assets->lane_count);
}

void ecs_asset_index_system(EcsIter* it) {
    AssetSystem* assets = (AssetSystem*)it->resources[0];
    if (assets) asset_catalog_index(assets);
}

AssetSystem* ecs_asset_init(EcsWorld* world, const AssetSystemDesc* desc) {
    AssetSystem* assets = asset_system_create(desc);
    u32 id = ecs_resource_find(world, "AssetSystem");
    if (!id) id = ecs_resource_declare(world, "AssetSystem");
    ecs_resource_set(world, id, assets);
    return assets;
}

void ecs_asset_update(EcsWorld* world) {
    if (!is_main_thread()) return;
    static const EcsModuleSystem systems[3] = {
        {ecs_asset_load_system, kAssetTerms, 1, ECS_LANES_SLICED, "ecs_asset_load_system"},
        {ecs_asset_commit_system, kAssetTerms, 1, ECS_LANES_SINGLE, "ecs_asset_commit_system"},
        {ecs_asset_index_system, kAssetTerms, 1, ECS_LANES_SINGLE, "ecs_asset_index_system"},
    };
    // Slot i belongs to systems[i]; a shared slot would queue the wrong system.
    static u64 cache[3];
    for (u32 i = 0; i < 3; i++) ecs_module_run(world, &systems[i], &cache[i]);
}
