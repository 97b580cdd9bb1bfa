// The transform module: local and world transforms, the parent hierarchy with its children
// lists, and the systems that keep world transforms current.
//
//   ecs_transform_init(w, nullptr);                      // main lane, once per world
//   EcsParent p = {root}; ecs_set(w, child, ecs_transform_ids(w).parent, &p);
//   // every frame, inside the ECS bracket, lane 0:
//   ecs_transform_update(w);                             // queues the seven systems
//   ecs_flush_frame(w, dt);                              // every lane
//
// Users set EcsParent; the module files each child in its parent's EcsChildren and records the
// parent it filed it under in EcsPreviousParent. For an entity without a parent WorldTransform
// is authoritative; for a parented one it is derived from the parent's and LocalTransform.
// A parent link that would close a cycle is refused with an error and undone.
#pragma once

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/lib/block_arena.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

#define ECS_TRANSFORM_MSG_TASK_RANGE "ecs_transform: task % of % collect tasks"
#define ECS_TRANSFORM_MSG_FRAME_MEMORY                                                                         \
    "ecs_transform: frame memory exhausted after % parent changes in one bucket this flush (raise " \
    "QvEngineConfig.temp_heap_size, % free)"
#define ECS_TRANSFORM_MSG_POOL_EXHAUSTED \
    "ecs_transform: children pool exhausted sizing a parent for % children (raise EcsWorldInitDesc.bridge_alloc_reserved)"
#define ECS_TRANSFORM_MSG_PARENT_CYCLE \
    "ecs_transform: refused to make % the parent of %: the parent is the entity itself or one of its descendants"

// ParentChange.kind: PARENT_CHANGE_*
#define PARENT_CHANGE_ADD 0
#define PARENT_CHANGE_REMOVE 1

// Buckets per collect task: newly parented, re-parented, orphaned.
#define ECS_TRANSFORM_BUCKET_KINDS 3u

QV_REFLECT() struct EcsQuat {
    f32 x, y, z, w;
};

// The one layout of the three transform components: 40 bytes, alignment 4.
QV_REFLECT() struct LocalTransform {
    vec3 position;
    EcsQuat rotation;
    vec3 scale;
};
QV_REFLECT() struct WorldTransform {
    vec3 position;
    EcsQuat rotation;
    vec3 scale;
};
QV_REFLECT() struct ParentToWorldTransform {
    vec3 position;
    EcsQuat rotation;
    vec3 scale;
};
static_assert(sizeof(LocalTransform) == 40 && alignof(LocalTransform) == 4, "transforms are 40 bytes, alignment 4");

QV_REFLECT() struct EcsParent {
    EcsEntity parent;
};
QV_REFLECT() struct EcsPreviousParent {
    EcsEntity parent;
};

// Kept by the module; items come from the children pool.
struct EcsChildren {
    u32 capacity;
    u32 count;
    EcsEntity* items;
};

QV_REFLECT() struct EcsBoneAttachment {
    u32 bone_index;
};
QV_REFLECT() struct EcsBoneAttachmentSpec {
    String256Bytes bone_name;
};
// The entity's world transform is its parent's whatever its local transform.
struct CopyParentWorldTransformTag {};

// What the module reads of a skinned model's per-entity buffers (written by the renderer bridge).
struct EcsSkinnedModel {
    f32* palette;          // palette_count matrices, each the first three rows of a 4x4 (12 f32)
    f32* joint_matrices;   // joint_count model-space 4x4 matrices, column by column
    void* poses;           // joint_count joint poses
    u32 joint_count;
    u32 palette_count;
    f32 pose_bounds[6];    // min x, y, z, max x, y, z; zero until computed
};

struct ParentChange {
    EcsEntity parent;
    EcsEntity child;
    i32 kind;  // PARENT_CHANGE_*
};

// The module's resource.
struct ParentChangeCollector {
    BlockArena* buckets;         // lane_count * 3: bucket (task, kind) is task * 3 + kind
    Allocator* lane_allocators;  // per lane: over its first temporary arena
    u32 bucket_capacity;         // records per bucket block
    Allocator children_pool;     // owned by this resource; every EcsChildren.items
    u32 lane_count;
    u64 local_id;
    u64 world_id;
    u64 parent_to_world_id;
    u64 children_id;
    u64 bone_attachment_id;
    u64 copy_parent_tag_id;
    u64 skinned_model_id;
};

struct EcsTransformDesc {
    u32 bucket_capacity;  // records per bucket block; 0 = default 256
};

// Component ids of the module in one world.
struct EcsTransformIds {
    u64 local;
    u64 world;
    u64 parent_to_world;
    u64 parent;
    u64 previous_parent;
    u64 children;
    u64 bone_attachment;
    u64 bone_attachment_spec;
    u64 copy_parent_tag;
    u64 skinned_model;
};

// The context of one system invocation walking a hierarchy.
struct TransformWalk {
    EcsWorld* world;
    u64 local_id, world_id, parent_to_world_id, children_id, bone_attachment_id, copy_parent_tag_id, skinned_model_id;
    u64 parent_id;
    EcsTable* table;
    i32 local_column, world_column, parent_to_world_column, children_column, bone_attachment_column,
        skinned_model_column;
    i32 copy_parent;
};

EcsTransformDesc ecs_transform_desc_defaults(const EcsTransformDesc* desc);
// Main lane, once per world, before the module's systems are queued.
void ecs_transform_init(EcsWorld* world, const EcsTransformDesc* desc);
// Main lane: queues the seven systems in their order (other lanes: nothing).
void ecs_transform_update(EcsWorld* world);
// Takes child out of parent's list at once; call before deleting a parented entity directly.
void ecs_transform_remove_child(EcsWorld* world, EcsEntity parent, EcsEntity child);
// Files a freshly spawned block (ids first .. first + count - 1) under its parents (deferred).
void ecs_transform_link_spawned(EcsWorld* world, EcsEntity first, u32 count);
// The module's component ids in this world, registered on first use (cached per world). Any lane.
EcsTransformIds ecs_transform_ids(EcsWorld* world);
// The collector's data, null before ecs_transform_init.
ParentChangeCollector* ecs_transform_collector(EcsWorld* world);

// Composition of a child's world transform (bone and skin may be null).
WorldTransform ecs_transform_compose(const WorldTransform* parent, const LocalTransform* local, i32 copy_parent,
                                     const EcsBoneAttachment* bone, const EcsSkinnedModel* skin);
WorldTransform ecs_transform_identity();

// The systems (bodies of fn(EcsIter*)).
void transform_ensure_world_system(EcsIter* it);
void transform_collect_new_children_system(EcsIter* it);
void transform_collect_reparent_system(EcsIter* it);
void transform_collect_orphan_system(EcsIter* it);
void transform_apply_parent_changes_system(EcsIter* it);
void transform_hierarchy_system(EcsIter* it);
void transform_local_propagate_system(EcsIter* it);
