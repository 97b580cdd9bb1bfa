// Skinned models: animation layers from clip references, poses advanced and evaluated, poses
// turned into joint matrices, palettes and bounds for the model instance, bones of instances
// nothing animates, joint-attached submeshes, and bone attachments resolved from names.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"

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

// A lane's least share of posing or skinning, in joints: a 64-joint model takes about 16 us to pose
// and skin on one lane; 100 such models ran 2.3x faster on 16 threads than on one with this share,
// 1.8x with half of it (16-core machine at load 13-19).
#define ANIMATION_MIN_JOINTS_PER_LANE 1024u

namespace {

// The rows of one system call that a lane job splits: the pose's or the skinning's.
struct AnimationRows {
    EcsSkinnedModel* skins;
    EcsAnimationLayer* layers;  // pose: the layers advanced and evaluated
    const ModelBlobAsset** models;  // skinning: the row's ready model, or null (row skipped)
    u32 count;
    f32 dt;
    b32 in_job;  // run as a lane job: each lane takes its slice
};

}  // namespace

// Runs body on the lanes the rows' joints call for (on this lane alone below a lane's share), each
// lane on its slice of the rows. Only a call that has its scope to itself starts a job: a task of a
// flush spread over several lanes already has its share of the rows, and runs them here.
static void run_rows(AnimationRows* rows, u64 joints, LaneWideFn body) {
    const ThreadContext* ctx = tctx_get();
    const u32 width = ctx && ctx->lane_count == 1 ? lane_job_width(joints, ANIMATION_MIN_JOINTS_PER_LANE) : 1;
    rows->in_job = width > 1;
    if (width > 1) lane_job_run(width, body, rows);
    else body(rows);
}

// This lane's slice of a job's rows (all of them when the body runs inline).
static LaneRange job_rows(const AnimationRows* rows) {
    const ThreadContext* ctx = tctx_get();
    return ctx && rows->in_job ? lane_slice(ctx->lane, ctx->lane_count, rows->count) : LaneRange{0, rows->count};
}

static void pose_rows(void* user) {
    AnimationRows* rows = (AnimationRows*)user;
    const LaneRange range = job_rows(rows);
    for (u32 i = range.min; i < range.max; ++i) {
        if (!layer_playing(rows->layers, i)) continue;
        animation_layer_advance(&rows->layers[i].layer, AnimationTick{rows->dt, 0.0f, 0, nullptr});
        AnimationPose pose = pose_view(&rows->skins[i], nullptr);
        animation_layer_evaluate(&rows->layers[i].layer, &pose);
    }
}

void animation_pose_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kAnimationPoseTerms, col);
    EcsSkinnedModel* skins = (EcsSkinnedModel*)col[0];
    EcsAnimationLayer* layers = (EcsAnimationLayer*)col[1];
    b32 animated = 0;
    u64 joints = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!layer_playing(layers, i)) continue;
        joints += skins[i].joint_count;
        animated = 1;
    }
    if (animated) {
        AnimationRows rows = {skins, layers, nullptr, it->count, it->dt, 0};
        run_rows(&rows, joints, pose_rows);
    }
    const int written[] = {(int)animated, 1};
    ecs_iter_mark_written(it, kAnimationPoseTerms, col_count, written);
}

static void skin_rows(void* user) {
    AnimationRows* rows = (AnimationRows*)user;
    const LaneRange range = job_rows(rows);
    for (u32 i = range.min; i < range.max; ++i) {
        if (!rows->models[i]) continue;
        EcsSkinnedModel* s = &rows->skins[i];
        AnimationPose pose = pose_view(s, s->pose_bounds);
        animation_poses_to_matrices(&pose, rows->models[i]);
    }
}

// The joint matrices of the rows on the lanes their joints call for; then, on this lane, the
// palettes and bounds into the model instances under one hold of the renderer's lock.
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
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const ModelBlobAsset** models =
        (const ModelBlobAsset**)arena_push(scratch.temp.arena, sizeof(const ModelBlobAsset*) * it->count, 8, 1);
    b32 stamped = 0;
    u64 joints = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!procedural && !layer_playing(layers, i)) continue;
        if (!stamped) {
            const int written[] = {1, 0, 0, 0, 0, 0, 0};
            ecs_iter_mark_written(it, kAnimationSkinningTerms, col_count, written);
            stamped = 1;
        }
        models[i] = (const ModelBlobAsset*)ready_ref(assets, &refs[i].model);
        if (models[i]) joints += skins[i].joint_count;
    }
    AnimationRows rows = {skins, nullptr, models, it->count, it->dt, 0};
    if (joints) run_rows(&rows, joints, skin_rows);
    const u64 children_id = ecs_transform_ids(it->world).children;
    b32 bones = 0;
    for (u32 i = 0; i < it->count && r && instances; ++i)
        bones |= models[i] && ecs_handle_set(instances[i].instance) && skins[i].joint_count;
    if (bones) {
        const EcsRendererWriteGuard guard;
        for (u32 i = 0; i < it->count; ++i)
            if (models[i] && ecs_handle_set(instances[i].instance) && skins[i].joint_count)
                write_bones(r, instances[i].instance, &skins[i]);
    }
    for (u32 i = 0; i < it->count; ++i)
        if (models[i] && ecs_has(it->world, it->entities[i], children_id))
            ecs_mark_changed(it->world, it->entities[i], children_id);
    tctx_temp_end(&scratch.temp);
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
