// Engine services inside the ECS world, so that systems declare them as terms and the schedule
// orders them: the input state as the resource "InputSystem" (updated from the frame's input
// events) and the asset system as the resource "AssetSystem" (advanced by three systems).
//
//   ecs_resource_set(w, ecs_resource_declare(w, "AppMemory"), engine_context);   // the application's
//   ecs_input_init(w);          // main lane, once per world
//   ecs_asset_init(w, nullptr); // main lane, once per world
//   // every frame, inside the ECS scope, main lane:
//   ecs_asset_update(w);        // queues load (every lane), commit, index
//   ecs_input_update(w);        // queues the input system
//   ecs_flush_frame(w, dt);     // every lane
//
// "AppMemory" holds the engine's per-frame record (EngineContext): the input system reads its
// time and input snapshot from it. The camera module (ecs_camera.h) is the third of these modules.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/input.h"

// Finds or registers "InputSystem", fills it with a freshly initialised input state and returns it.
// Main lane. A world that cannot hold it is a fatal assertion.
InputState* ecs_input_init(EcsWorld* world);
// Queues ecs_input_system (main lane only; other lanes queue nothing).
void ecs_input_update(EcsWorld* world);
// Creates the asset system (desc null = its defaults), declares "AssetSystem" when absent and points
// it at the new system, which it returns. Main lane.
AssetSystem* ecs_asset_init(EcsWorld* world, const AssetSystemDesc* desc);
// Queues ecs_asset_load_system, ecs_asset_commit_system and ecs_asset_index_system, in this order
// (main lane only).
void ecs_asset_update(EcsWorld* world);

// A module's system as it is created and queued. Most tables name only the first five members; the
// tuning members default to 0 (the system's own default).
struct EcsModuleSystem {
    EcsSystemFn fn;
    const EcsTerm* terms;
    u32 count;
    u32 lane_mode;  // ECS_LANES_*
    const char* name;
    u32 min_rows_per_lane = 0;  // EcsSystem.min_rows_per_lane; 0: the default
    u32 claim_rows = 0;         // EcsSystem.claim_rows; 0: the default
};
// Creates the system once per world (serial 0; the index is cached in *cache with the world's id
// in the upper 32 bits, a zero-initialised static per call site) and queues it. Main lane.
void ecs_module_run(EcsWorld* world, const EcsModuleSystem* system, u64* cache);

// The systems' bodies (named so that tests and schedules can find them).
void ecs_input_system(EcsIter* it);
void ecs_asset_load_system(EcsIter* it);
void ecs_asset_commit_system(EcsIter* it);
void ecs_asset_index_system(EcsIter* it);
