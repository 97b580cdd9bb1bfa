/*
 * Queues up to two systems: one copies each entity's world position and rotation into its camera
 * record, the other rebuilds the camera matrices for the window size. Sync is queued first so that
 * the matrices are built from the new pose. Both mark only the Camera column as written.
 */
#include "qv/src/engine/ecs/modules/ecs_camera.h"

#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// The resource's name for the term macro.
typedef EngineContext AppMemory;

static const EcsTerm kSyncTerms[] = {EcsIn(WorldTransform), EcsInOut(Camera)};
static const EcsTerm kUpdateTerms[] = {EcsInOut(Camera), EcsResIn(AppMemory)};

u64 ecs_camera_component(EcsWorld* world) {
    static u64 cache;
    return ecs_component_register_cached(world, &cache, (u32)sizeof(Camera), (u32)alignof(Camera), "Camera");
}

// The identity (0, 0, 0, 1) becomes (0, 1, 0, 0), a pure half turn about y.
quat ecs_camera_rotation_from_transform(EcsQuat r) { return quat{-r.z, r.w, r.x, -r.y}; }

void sync_camera_from_transform_system(EcsIter* it) {
    if (!it->count) return;
    void* col[2];
    ecs_iter_bind_columns(it, kSyncTerms, 2, col);
    const WorldTransform* world = (const WorldTransform*)col[0];
    Camera* cams = (Camera*)col[1];
    for (u32 i = 0; i < it->count; ++i) {
        cams[i].pos = world[i].position;
        cams[i].rot = ecs_camera_rotation_from_transform(world[i].rotation);
    }
    const int written[2] = {0, 1};
    ecs_iter_mark_written(it, kSyncTerms, 2, written);
}

void camera_update_system(EcsIter* it) {
    const EngineContext* app = (const EngineContext*)it->resources[0];
    // Without the resource the matrices stay as they were and the column is not marked.
    if (!it->count || !app) return;
    void* col[2];
    ecs_iter_bind_columns(it, kUpdateTerms, 2, col);
    Camera* cams = (Camera*)col[0];
    for (u32 i = 0; i < it->count; ++i) camera_update_matrices(&cams[i], app->width, app->height);
    // Flags run parallel to the terms, so Camera comes first here but second in the sync system.
    const int written[2] = {1, 0};
    ecs_iter_mark_written(it, kUpdateTerms, 2, written);
}

void ecs_camera_update(EcsWorld* world, const i32* skip_sync) {
    if (!is_main_thread()) return;
    static const EcsModuleSystem systems[2] = {
        {sync_camera_from_transform_system, kSyncTerms, 2, ECS_LANES_SINGLE, "sync_camera_from_transform_system"},
        {camera_update_system, kUpdateTerms, 2, ECS_LANES_SINGLE, "camera_update_system"},
    };
    static u64 cache[2];
    if (!skip_sync || *skip_sync == 0) ecs_module_run(world, &systems[0], &cache[0]);
    ecs_module_run(world, &systems[1], &cache[1]);
}
