// Skinned models: animation layers from clip references, poses advanced and evaluated, poses
// turned into joint matrices, palettes and bounds for the model instance, bones of instances
// nothing animates, joint-attached submeshes, and bone attachments resolved from names.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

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

// A lane's least share of posing and skinning, in joints: a share must be worth more than the wake
// that hands it out, so a few models of 64 joints make one. bench_ecs_renderer_skinning measures it
// (many skinned models on 16 lanes against one).
#define ANIMATION_MIN_JOINTS_PER_LANE 256u
// Claims a lane of a job makes on average: small, so that the lanes finish close together.
#define ANIMATION_CLAIMS_PER_LANE 4u
// How long lane 0 of a pose job waits for the rows still in work, sending their bones as they come,
// before it leaves the rest for after the job: a few rows' time (a 64-joint row takes 11-20 us).
#define ANIMATION_SEND_WAIT_NS 100000u

namespace {

// The rows of one system call that a lane job splits: the pose's or the skinning's.
struct AnimationRows {
    EcsSkinnedModel* skins;
    EcsAnimationLayer* layers;  // pose: the layers advanced and evaluated
    const ModelBlobAsset** models;  // the row's ready model, or null (not skinned here)
    const EcsModelInstance* instances;  // pose: where a skinned row's bones go, when set
    Renderer* renderer;
    u32* done;  // pose job that skins: per row, ROW_* once a lane is through with it
    u32 count;
    f32 dt;
    u32 block;  // rows a lane claims at a time
    alignas(64) u64 cursor;  // the job's claim counter, on a line of its own
    alignas(64) u32 sent;    // lane 0's: the rows before it have had their bones sent
};

// What became of a row in a pose job that skins.
enum : u32 { ROW_POSED = 1, ROW_SKINNED = 2 };

// Tables whose playing rows animation_pose_system skinned (and sent to their instances) in its own
// job this flush, so that animation_skinning_system does not turn the same poses into matrices
// again. A one-lane flush runs both systems on the thread that started the job, so the record is
// that thread's.
struct SkinnedByPose {
    u32 world_id;
    u32 generation;  // the world's flush generation
    u32 count;
    struct {
        const EcsSkinnedModel* first;
        u32 rows;
    } tables[8];
};

thread_local SkinnedByPose t_skinned_by_pose;

}  // namespace

// Whether this flush's pose job already skinned the row.
static b32 skinned_by_pose(const EcsWorld* w, const EcsSkinnedModel* row) {
    const SkinnedByPose& s = t_skinned_by_pose;
    if (s.world_id != w->world_id || s.generation != w->flush_generation) return 0;
    for (u32 t = 0; t < s.count; ++t)
        if (row >= s.tables[t].first && row < s.tables[t].first + s.tables[t].rows) return 1;
    return 0;
}

// Records whether the pose system skins the table whose column starts at `first` in this call, and
// returns whether it may: a table it cannot record (no room left) it only poses. A flush of several
// steps calls it for the same table again; the record always says what the latest call did.
static b32 skinned_by_pose_mark(const EcsWorld* w, const EcsSkinnedModel* first, u32 rows, b32 skinned) {
    SkinnedByPose& s = t_skinned_by_pose;
    if (s.world_id != w->world_id || s.generation != w->flush_generation) s = SkinnedByPose{w->world_id, w->flush_generation, 0, {}};
    for (u32 t = 0; t < s.count; ++t) {
        if (s.tables[t].first != first) continue;
        if (skinned) {
            s.tables[t].rows = rows;
            return 1;
        }
        s.tables[t] = s.tables[--s.count];
        return 0;
    }
    if (!skinned || s.count == sizeof s.tables / sizeof s.tables[0]) return 0;
    s.tables[s.count].first = first;
    s.tables[s.count].rows = rows;
    s.count++;
    return 1;
}

// The lanes the rows' joints call for (this lane alone below a lane's share). Only a call that has
// its scope to itself starts a job: a task of a flush spread over several lanes already has its
// share of the rows, and runs them here.
static u32 rows_width(u64 joints) {
    const ThreadContext* ctx = tctx_get();
    return ctx && ctx->lane_count == 1 ? lane_job_width(joints, ANIMATION_MIN_JOINTS_PER_LANE) : 1;
}

// Runs body on `width` lanes, which claim the rows a few at a time, or inline on all of them. Lanes
// join a job one after another, tens of microseconds apart: with claims, the lanes already there
// take the rows a late lane would have had, and every lane runs until the rows run out.
static void run_rows(AnimationRows* rows, u32 width, LaneWideFn body) {
    rows->cursor = 0;
    rows->block = rows->count;
    if (width > 1) {
        rows->block = rows->count / (width * ANIMATION_CLAIMS_PER_LANE);
        if (rows->block == 0) rows->block = 1;
        lane_job_run(width, body, rows);
    } else {
        body(rows);
    }
}

// The next rows this lane claims from the job (all of them at once when the body runs inline).
static b32 claim_rows(AnimationRows* rows, LaneClaim* claim, LaneRange* out) {
    if (!claim->counter) lane_claim_begin(claim, &rows->cursor, 1, rows->count, rows->block);
    return lane_claim_next(claim, out);
}

// A row's joint matrices, palette and pose bounds from its poses.
static void skin_row(EcsSkinnedModel* s, const ModelBlobAsset* model) {
    AnimationPose pose = pose_view(s, s->pose_bounds);
    animation_poses_to_matrices(&pose, model);
}

// A row advanced and evaluated, then, when it has a ready model and still plays, skinned.
static u32 pose_row(AnimationRows* rows, u32 i) {
    if (!layer_playing(rows->layers, i)) return ROW_POSED;
    animation_layer_advance(&rows->layers[i].layer, AnimationTick{rows->dt, 0.0f, 0, nullptr});
    AnimationPose pose = pose_view(&rows->skins[i], nullptr);
    animation_layer_evaluate(&rows->layers[i].layer, &pose);
    if (!rows->models || !rows->models[i] || !layer_playing(rows->layers, i)) return ROW_POSED;
    skin_row(&rows->skins[i], rows->models[i]);
    return ROW_SKINNED;
}

static b32 sends_bones(const AnimationRows* rows, u32 i) {
    return rows->done[i] == ROW_SKINNED && ecs_handle_set(rows->instances[i].instance) && rows->skins[i].joint_count;
}

// Lane 0 of a pose job that skins sends the bones of the rows that are through, in row order up to
// the first one still in work, under one hold of the renderer's lock. The other lanes never take
// the lock, so none of them waits on another.
static void send_bones(AnimationRows* rows) {
    u32 at = rows->sent, end = at;
    while (end < rows->count && atomic_load_acquire(&rows->done[end]) != 0) ++end;
    rows->sent = end;
    if (!rows->renderer || !rows->instances) return;
    while (at < end && !sends_bones(rows, at)) ++at;
    if (at == end) return;
    const EcsRendererWriteGuard guard;
    for (; at < end; ++at)
        if (sends_bones(rows, at)) write_bones(rows->renderer, rows->instances[at].instance, &rows->skins[at]);
}

// The rows posed and, where they can be, skinned: a row's matrices need its own poses only, so one
// job carries both phases without a meeting between them. Lane 0 sends bones between its rows, and
// claims fewer rows for it.
static void pose_rows(void* user) {
    AnimationRows* rows = (AnimationRows*)user;
    const b32 sender = rows->done && tctx_get()->lane == 0;
    LaneClaim claim = {};
    LaneRange range;
    while (claim_rows(rows, &claim, &range))
        for (u32 i = range.min; i < range.max; ++i) {
            const u32 state = pose_row(rows, i);
            if (!rows->done) continue;
            atomic_store_release(&rows->done[i], state);
            if (sender) send_bones(rows);
        }
    // Lane 0 sends the last rows as their lanes finish them (a row's time, unless a lane is held up):
    // it meets the others at the job's end after them rather than asleep before them, to be woken by
    // the last.
    if (!sender) return;
    const u64 start = os_time_ns();
    for (send_bones(rows); rows->sent < rows->count && os_time_diff_ns(os_time_ns(), start) < ANIMATION_SEND_WAIT_NS;
         send_bones(rows))
        cpu_pause();
}

// Every playing row's ready model, or null when a row's model is not ready (or there are no
// references): the rows are then skinned by the skinning system, which looks at the assets again.
static const ModelBlobAsset** ready_models(Arena* arena, const EcsAnimationLayer* layers, const EcsModelRef* refs,
                                           AssetSystem* assets, u32 count) {
    if (!refs || !assets) return nullptr;
    const ModelBlobAsset** models =
        (const ModelBlobAsset**)arena_push(arena, sizeof(const ModelBlobAsset*) * count, 8, 1);
    for (u32 i = 0; i < count; ++i) {
        if (!layer_playing(layers, i)) continue;
        models[i] = (const ModelBlobAsset*)ready_ref(assets, &refs[i].model);
        if (!models[i]) return nullptr;
    }
    return models;
}

void animation_pose_system(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kAnimationPoseTerms, col);
    EcsSkinnedModel* skins = (EcsSkinnedModel*)col[0];
    EcsAnimationLayer* layers = (EcsAnimationLayer*)col[1];
    const EcsModelRef* refs = (const EcsModelRef*)col[2];
    AssetSystem* assets = (AssetSystem*)col[3];
    const EcsModelInstance* instances = (const EcsModelInstance*)col[4];
    Renderer* r = (Renderer*)col[5];
    b32 animated = 0;
    u64 joints = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!layer_playing(layers, i)) continue;
        joints += skins[i].joint_count;
        animated = 1;
    }
    if (animated) {
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        AnimationRows rows = {};
        rows.skins = skins;
        rows.layers = layers;
        rows.count = it->count;
        rows.dt = it->dt;
        const u32 width = rows_width(joints);
        // A job's lanes skin the rows they posed and send their bones, which the skinning then
        // leaves alone: all of the table's playing rows, or none of them.
        const ModelBlobAsset** models =
            width > 1 ? ready_models(scratch.temp.arena, layers, refs, assets, it->count) : nullptr;
        if (skinned_by_pose_mark(it->world, skins, it->count, models != nullptr)) {
            rows.models = models;
            rows.instances = instances;
            rows.renderer = r;
            rows.done = (u32*)arena_push(scratch.temp.arena, sizeof(u32) * it->count, 64, 1);
        }
        run_rows(&rows, width, pose_rows);
        if (rows.done) send_bones(&rows);  // what lane 0 did not wait for
        tctx_temp_end(&scratch.temp);
    }
    const int written[] = {(int)animated, 1, 0, 0, 0, 0};
    ecs_iter_mark_written(it, kAnimationPoseTerms, col_count, written);
}

static void skin_rows(void* user) {
    AnimationRows* rows = (AnimationRows*)user;
    LaneClaim claim = {};
    LaneRange range;
    while (claim_rows(rows, &claim, &range))
        for (u32 i = range.min; i < range.max; ++i)
            if (rows->models[i]) skin_row(&rows->skins[i], rows->models[i]);
}

// The joint matrices of the rows the pose job did not skin, on the lanes their joints call for;
// then, on this lane, their palettes and bounds into the model instances under one hold of the
// renderer's lock.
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
    const ModelBlobAsset** unskinned =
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
        if (!models[i] || (layer_playing(layers, i) && skinned_by_pose(it->world, &skins[i]))) continue;
        unskinned[i] = models[i];
        joints += skins[i].joint_count;
    }
    AnimationRows rows = {};
    rows.skins = skins;
    rows.models = unskinned;
    rows.count = it->count;
    if (joints) run_rows(&rows, rows_width(joints), skin_rows);
    const u64 children_id = ecs_transform_ids(it->world).children;
    // The rows skinned here send their bones; lane 0 of the pose job sent the others'.
    b32 bones = 0;
    for (u32 i = 0; i < it->count && r && instances; ++i)
        bones |= unskinned[i] && ecs_handle_set(instances[i].instance) && skins[i].joint_count;
    if (bones) {
        const EcsRendererWriteGuard guard;
        for (u32 i = 0; i < it->count; ++i)
            if (unskinned[i] && ecs_handle_set(instances[i].instance) && skins[i].joint_count)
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
