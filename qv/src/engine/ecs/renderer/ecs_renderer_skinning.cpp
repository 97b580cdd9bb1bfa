// Skinned models: animation layers from clip references, poses advanced and evaluated, poses
// turned into joint matrices, palettes and bounds for the model instance, bones of instances
// nothing animates, joint-attached submeshes, and bone attachments resolved from names.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"

// The pose view of one skinned row; bounds are asked for only when given.
static AnimationPose pose_view(EcsSkinnedModel* s, f32* bounds) {
    AnimationPose p = {};
    p.joint_count = s->joint_count;
    p.poses = (JointPose*)s->poses;
    p.palette = s->palette;
    p.palette_count = s->palette_count ? s->palette_count : s->joint_count;
    p.joint_matrices = (mat4*)s->joint_matrices;
    p.pose_bounds = bounds;
    return p;
}

static b32 layer_playing(const EcsAnimationLayer* layers, u32 i) {
    return layers && animation_layer_clip_count(&layers[i].layer) > 0;
}

// Pose bounds (when they are not degenerate), then the palette, into the model instance.
static void write_bones(Renderer* r, u64 instance, const EcsSkinnedModel* s) {
    aabb b;
    memcpy(&b, s->pose_bounds, sizeof b);
    if (b.min.x != b.max.x || b.min.y != b.max.y || b.min.z != b.max.z) model_instance_set_pose_bounds(r, instance, &b);
    set_bones(r, instance, s->palette, s->palette_count ? s->palette_count : s->joint_count);
}

// A ready asset's data through its reference, or null while it is not ready.
static void* ready_ref(AssetSystem* assets, const BlobAssetRef* ref) {
    if (!ecs_handle_set(ref->handle) || !asset_is_ready(assets, ref->handle)) return nullptr;
    return asset_ref_get(assets, ref);
}

void resolve_animation_refs_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kResolveAnimationTerms, col);
    const EcsAnimationRef* refs = (const EcsAnimationRef*)col[0];
    AssetSystem* assets = (AssetSystem*)col[2];
    Allocator* alloc = (Allocator*)col[3];
    if (!assets || !alloc || !alloc->alloc) return;
    const u64 layer_id = ecs_renderer_ids(it->world).animation_layer;
    for (u32 i = 0; i < it->count; ++i) {
        const AnimationBlobAsset* clip = (const AnimationBlobAsset*)ready_ref(assets, &refs[i].animation);
        if (!clip) continue;
        EcsAnimationLayer layer;
        animation_layer_init(&layer.layer, alloc);
        animation_layer_inertialize(&layer.layer, clip, 0.0f, 1.0f, 1);
        ecs_set(it->world, it->entities[i], layer_id, &layer);
    }
}

void ensure_animation_buffers_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kEnsureAnimationBuffersTerms, col);
    EcsAnimationLayer* layers = (EcsAnimationLayer*)col[0];
    const EcsSkinnedModel* skins = (const EcsSkinnedModel*)col[1];
    for (u32 i = 0; i < it->count; ++i)
        if (layer_playing(layers, i)) animation_layer_ensure_buffers(&layers[i].layer, skins[i].joint_count);
    const int written[] = {1, 0, 0};
    ecs_iter_mark_written(it, kEnsureAnimationBuffersTerms, col_count, written);
}

void animation_pose_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kAnimationPoseTerms, col);
    EcsSkinnedModel* skins = (EcsSkinnedModel*)col[0];
    EcsAnimationLayer* layers = (EcsAnimationLayer*)col[1];
    b32 animated = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!layer_playing(layers, i)) continue;
        animation_layer_advance(&layers[i].layer, AnimationTick{it->dt, 0.0f, 0, nullptr});
        AnimationPose pose = pose_view(&skins[i], nullptr);
        animation_layer_evaluate(&layers[i].layer, &pose);
        animated = 1;
    }
    const int written[] = {(int)animated, 1};
    ecs_iter_mark_written(it, kAnimationPoseTerms, col_count, written);
}

void animation_skinning_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kAnimationSkinningTerms, col);
    EcsSkinnedModel* skins = (EcsSkinnedModel*)col[0];
    const EcsAnimationLayer* layers = (const EcsAnimationLayer*)col[1];
    const b32 procedural = col[2] != nullptr;
    const EcsModelRef* refs = (const EcsModelRef*)col[3];
    const EcsModelInstance* instances = (const EcsModelInstance*)col[4];
    AssetSystem* assets = (AssetSystem*)col[5];
    Renderer* r = (Renderer*)col[6];
    if (!assets) return;
    const u64 children_id = ecs_transform_ids(it->world).children;
    b32 stamped = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!procedural && !layer_playing(layers, i)) continue;
        if (!stamped) {
            const int written[] = {1, 0, 0, 0, 0, 0, 0};
            ecs_iter_mark_written(it, kAnimationSkinningTerms, col_count, written);
            stamped = 1;
        }
        const ModelBlobAsset* model = (const ModelBlobAsset*)ready_ref(assets, &refs[i].model);
        if (!model) continue;
        EcsSkinnedModel* s = &skins[i];
        AnimationPose pose = pose_view(s, s->pose_bounds);
        animation_poses_to_matrices(&pose, model);
        if (r && instances && ecs_handle_set(instances[i].instance) && s->joint_count) {
            const EcsRendererWriteGuard guard;
            write_bones(r, instances[i].instance, s);
        }
        if (ecs_has(it->world, it->entities[i], children_id)) ecs_mark_changed(it->world, it->entities[i], children_id);
    }
}

void sync_model_bones_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    ECS_BRIDGE_COLUMNS(kSyncModelBonesTerms, col);
    const EcsModelInstance* instances = (const EcsModelInstance*)col[0];
    const EcsSkinnedModel* skins = (const EcsSkinnedModel*)col[1];
    Renderer* r = (Renderer*)col[2];
    if (!r) return;
    const EcsRendererWriteGuard guard;
    for (u32 i = 0; i < it->count; ++i) {
        const u64 h = instances[i].instance;
        if (!ecs_handle_set(h) || !skins[i].joint_count || model_instance_bones_written(r, h)) continue;
        write_bones(r, h, &skins[i]);
    }
}

void sync_model_bone_attachments_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    ECS_BRIDGE_COLUMNS(kSyncBoneAttachmentsTerms, col);
    const EcsModelInstance* instances = (const EcsModelInstance*)col[0];
    const EcsSkinnedModel* skins = (const EcsSkinnedModel*)col[1];
    Renderer* r = (Renderer*)col[3];
    if (!r) return;
    const EcsRendererWriteGuard guard;
    for (u32 i = 0; i < it->count; ++i) {
        const u64 h = instances[i].instance;
        if (!ecs_handle_set(h) || !skins[i].joint_count || !skins[i].joint_matrices) continue;
        model_instance_sync_bone_attachments(r, h, (const mat4*)skins[i].joint_matrices, skins[i].joint_count);
    }
}

// ---------------------------------------------------------------------------
// Bone attachments

// The index of the first joint named exactly `name`, or the name count when none is; a names table
// of the wrong element type counts as no names (the checked read logs it).
static u32 find_joint(AssetSystem* assets, u64 asset, const ModelBlobAsset* model, const char* name, u32* count) {
    const void* data = nullptr;
    if (!renderer_blob_read_table(ecs_asset_name(assets, asset), "joint_names", &model->joint_names, "StringBlob", sizeof(StringBlob), 0xffffffffu, &data, count))
        *count = 0;
    const StringBlob* names = (const StringBlob*)data;
    for (u32 j = 0; j < *count; ++j)
        if (strcmp(blob_string_get(&names[j]), name) == 0) return j;
    return *count;
}

void resolve_bone_attachment_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kResolveBoneAttachmentTerms, col);
    const EcsBoneAttachmentSpec* specs = (const EcsBoneAttachmentSpec*)col[0];
    const EcsParent* parents = (const EcsParent*)col[1];
    AssetSystem* assets = (AssetSystem*)col[2];
    if (!assets) return;
    EcsWorld* w = it->world;
    const EcsTransformIds t = ecs_transform_ids(w);
    const u64 model_ref_id = ecs_renderer_ids(w).model_ref;
    for (u32 i = 0; i < it->count; ++i) {
        const EcsEntity e = it->entities[i];
        const char* name = specs[i].bone_name.value;
        if (specs[i].bone_name.len == 0) {
            ecs_remove(w, e, t.bone_attachment_spec);
            continue;
        }
        const EcsModelRef* ref =
            parents[i].parent ? (const EcsModelRef*)ecs_get(w, parents[i].parent, model_ref_id) : nullptr;
        const ModelBlobAsset* model = ref ? (const ModelBlobAsset*)ready_ref(assets, &ref->model) : nullptr;
        if (!model) continue;
        u32 count = 0;
        const u32 index = find_joint(assets, ref->model.handle, model, name, &count);
        if (index < count) {
            const EcsBoneAttachment bone = {index};
            ecs_set(w, e, t.bone_attachment, &bone);
            QV_INFO("renderer", ECS_RENDERER_MSG_BONE_RESOLVED, name, index);
        } else {
            QV_WARN("renderer", ECS_RENDERER_MSG_BONE_NOT_FOUND, name, count);
        }
        ecs_remove(w, e, t.bone_attachment_spec);
    }
}
