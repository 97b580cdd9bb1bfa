// The camera module: cameras as entities with the component "Camera" (the renderer's camera
// record), optionally placed by the entity's WorldTransform, their matrices refreshed every frame
// for the window's logical size read from "AppMemory".
//
//   EcsEntity cam = ecs_new_entity(w);
//   Camera c = {}; c.rot = {0, 0, 0, 1}; ecs_set(w, cam, ecs_camera_component(w), &c);
//   // every frame, inside the ECS scope, main lane, after ecs_transform_update:
//   i32 no_sync = 1;
//   ecs_camera_update(w, &no_sync);   // the matrices only; null or 0 also follows WorldTransform
//   ecs_flush_frame(w, dt);           // every lane
//
// A camera follows its entity's transform with a half turn about the entity's own y axis: the
// camera looks along its local -z, an entity faces along its +z.
#pragma once

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/rendering/camera.h"

// The id of "Camera" in this world, registered on first use (cached per world). Any lane.
u64 ecs_camera_component(EcsWorld* world);
// Queues sync_camera_from_transform_system unless skip_sync points at a non-zero flag, then
// camera_update_system. Main lane only; other lanes queue nothing.
void ecs_camera_update(EcsWorld* world, const i32* skip_sync);

// A camera rotation from an entity's world rotation r: r followed by a half turn about its own
// y axis, r * (0, 1, 0, 0) = (-z, w, x, -y).
quat ecs_camera_rotation_from_transform(EcsQuat r);

// The systems' bodies.
void sync_camera_from_transform_system(EcsIter* it);
void camera_update_system(EcsIter* it);
