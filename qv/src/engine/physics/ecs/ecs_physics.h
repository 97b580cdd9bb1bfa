// The ECS physics module: keeps a ColliderBody on every entity with an EcsCollider and a
// WorldTransform, in step with both, and owns collision layers filled from ECS queries over
// ColliderBody, rebuilt once per frame by ECS systems that spread the layer build over the lanes.
// Three layers exist from the start: static (StaticBody), dynamic (no StaticBody) and kinematic
// (KinematicBody).
//
//   ecs_physics_init(w, &desc);                 // main lane, once per world
//   // every frame, before the flush:
//   ecs_physics_schedule_colliders(w);
//   ecs_physics_schedule_build(w);
//   ecs_flush_frame(w, dt);
//   collision_layer_raycast(from, to, ecs_physics_static_layer(w), 0, &hit, &body);
//
// The module serves one world at a time. A rebuilt layer reads as empty between the frame's
// check system and its finalize system; readers run after the flush.
#pragma once

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

#define ECS_PHYSICS_MSG_OUTSIDE_WORLD "physics: % bodies outside world_aabb across % layer(s)%"
#define ECS_PHYSICS_MSG_SUPPRESSED " (further warnings suppressed)"

// Layers rebuilt in one frame at most; further due layers wait for the next frame.
#define ECS_PHYSICS_MAX_BUILDS 16

// EcsPhysicsLayerEntry.rebuild_mode: ECS_PHYSICS_REBUILD_*; any other value: never rebuilt.
#define ECS_PHYSICS_REBUILD_ALWAYS 0u
#define ECS_PHYSICS_REBUILD_ON_CHANGE 1u
#define ECS_PHYSICS_REBUILD_ON_REQUEST 2u

// What the user sets; the module makes the ColliderBody from it and the WorldTransform.
QV_REFLECT() struct EcsCollider {
    Collider collider;
    PhysicsFilter filter;
};
// Marks a ColliderBody the module made (value 0).
QV_REFLECT() struct EcsColliderBuilt {
    u8 value;
};
QV_REFLECT() struct StaticBody {
    u8 value;
};
QV_REFLECT() struct KinematicBody {
    vec3 prev_pos;
    quat prev_rot;
    b32 initialized;
    b32 anchored;
};

struct EcsPhysicsLayerEntry {
    Arena* arena;  // everything the built layer points to
    Allocator allocator;
    CollisionLayer layer;
    EcsEntity* entities;  // per body, in collection order: indexed by a body's source_index
    EcsQuery* query;
    u32 rebuild_mode;  // ECS_PHYSICS_REBUILD_*
    u32 rebuild_requested;
};

// The EcsPhysicsWorld resource.
struct EcsPhysicsWorld {
    Arena* arena;
    Allocator allocator;
    HandleArray layers;  // EcsPhysicsLayerEntry
    CollisionLayerDesc desc;
    u64 static_layer;
    u64 dynamic_layer;
    u64 kinematic_layer;
    u32 rebuild_cursor;  // dense position the next frame's check starts at
    u32 outside_warnings;  // consecutive frames warned about bodies outside the grid
};

struct EcsPhysicsBuildEntry {
    CollisionLayerBuild build;
    CollisionLayer* layer;
    ColliderBody* bodies;
    EcsEntity* entities;
    i32 body_count;
};

// The EcsPhysicsBuildCtx resource: the frame's build.
struct EcsPhysicsBuildCtx {
    EcsPhysicsBuildEntry entries[ECS_PHYSICS_MAX_BUILDS];
    u64 handles[ECS_PHYSICS_MAX_BUILDS];
    u32 count;
    Allocator temp_allocator;
};

// 1 when the three components are within 1.1920929e-7 of each other.
b32 physics_float_nearly_equal(f32 a, f32 b);

// Main lane: the resources, the module arena, the layer array and the three layers.
EcsPhysicsWorld* ecs_physics_init(EcsWorld* world, const CollisionLayerDesc* desc);
EcsPhysicsWorld* ecs_physics_world(EcsWorld* world);
u64 ecs_physics_layer_add(EcsWorld* world, EcsQuery* query, u32 rebuild_mode);
void ecs_physics_layer_remove(EcsWorld* world, u64 handle);
void ecs_physics_layer_request_rebuild(EcsWorld* world, u64 handle);
// Null for a null or stale handle.
CollisionLayer* ecs_physics_layer_get(EcsWorld* world, u64 handle);
// The live entry of a handle, null for a null or stale one.
EcsPhysicsLayerEntry* ecs_physics_layer_entry(EcsWorld* world, u64 handle);
CollisionLayer* ecs_physics_static_layer(EcsWorld* world);
CollisionLayer* ecs_physics_kinematic_layer(EcsWorld* world);
// Bodies per lane of a flush's job over colliders (bench_physics_module, 11,000 colliders and
// their layer builds, 1 lane against 16): fewer and the flush's task meetings cost more than a share.
#define ECS_PHYSICS_MIN_BODIES_PER_LANE 4096u

// Queues a system of the physics modules: made once per world (cache: world id << 32 | index), with
// ECS_PHYSICS_MIN_BODIES_PER_LANE rows a lane. Returns the system.
EcsSystem* ecs_physics_queue_system(EcsWorld* world, u64* cache, void (*fn)(EcsIter*), const EcsTerm* terms,
                                    u32 count, u32 lane_mode, const char* name);
// Main lane only (nothing elsewhere): queue the collider systems, then the build systems.
void ecs_physics_schedule_colliders(EcsWorld* world);
void ecs_physics_schedule_build(EcsWorld* world);
