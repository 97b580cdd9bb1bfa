// Skinning matrices: local poses to model matrices in evaluation order, the palette the renderer
// uploads, model-space joint matrices and the bounds of the animated model.
#include <immintrin.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/lib/thread_context.h"

// Rows 0..2 of m * inverse_bind, row by row.
static void palette_entry(f32* out, const mat4* model, const mat4* inverse_bind) {
    const mat4 s = animation_mat4_mul(model, inverse_bind);
    // mat4 is column-major and the palette is row by row, so element (r, c) moves from s.m[4c + r]
    // to out[4r + c]. The fourth row is dropped, which leaves 12 floats with the translation in
    // out[3], out[7] and out[11].
    for (u32 r = 0; r < 3; r++)
        for (u32 c = 0; c < 4; c++) out[4 * r + c] = s.m[4 * c + r];
}

// The minimum corner is in box[0..2] and the maximum in box[3..5]; neither means anything until
// any is set.
struct Bounds {
    f32 box[6];
    b32 any;
};

static void bounds_add(Bounds* b, const mat4* m, f32 radius) {
    const f32 c[3] = {m->m[12], m->m[13], m->m[14]};
    for (u32 k = 0; k < 3; k++) {
        const f32 lo = c[k] - radius, hi = c[k] + radius;
        // The first sphere sets both limits unconditionally; otherwise the zeroed box would keep
        // the origin inside the bounds.
        if (!b->any || lo < b->box[k]) b->box[k] = lo;
        if (!b->any || hi > b->box[3 + k]) b->box[3 + k] = hi;
    }
    b->any = 1;
}

// Matrices the caller keeps for later frames bypass the cache when they are aligned for it.
static void store_matrix(mat4* dst, const mat4* src, b32 streaming) {
    if (!streaming) {
        *dst = *src;
        return;
    }
    f32* d = dst->m;
    // The streaming store needs a 16-byte aligned target, while the source is loaded without that
    // demand.
    for (u32 i = 0; i < 16; i += 4) _mm_stream_ps(d + i, _mm_loadu_ps(src->m + i));
}

void animation_poses_to_matrices(AnimationPose* pose, const ModelBlobAsset* model) {
    const JointBlobAsset* joints = animation_model_joints(model);
    const u32 joint_count = animation_model_joint_count(model);
    const u32* order = animation_model_joint_order(model);
    const SkinBindBlobAsset* binds = animation_model_skin_binds(model);
    const u32 bind_count = animation_model_skin_bind_count(model);
    // The palette holds one entry per joint, by joint index, followed by one per skin bind.
    const u32 needed = joint_count + bind_count;
    QV_ASSERT_MSG(pose->palette_count >= needed, ANIMATION_MSG_PALETTE_TOO_SMALL, needed, joint_count, bind_count,
                  pose->palette_count);
    if (needed == 0) return;
    const mat4 armature =
        animation_mat4_compose(model->armature_translation, model->armature_rotation, model->armature_scale);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    mat4* world = (mat4*)arena_push(scratch.temp.arena, (u64)(joint_count ? joint_count : 1) * sizeof(mat4), 16, 0);
    f32* k = pose->pose_bounds && joint_count
                 ? (f32*)arena_push(scratch.temp.arena, (u64)joint_count * sizeof(f32), 16, 0)
                 : nullptr;
    // Testing the first matrix is enough, since 16 floats each keep the following ones aligned
    // too.
    const b32 streaming = pose->joint_matrices && ((uintptr_t)pose->joint_matrices & 15u) == 0;
    Bounds bounds = {};
    for (u32 i = 0; i < joint_count; i++) {
        // order must list a parent before its children, because world[p] and k[p] are read here
        // and nothing fills them in beforehand.
        const u32 j = order[i];
        const i32 p = joints[j].parent_index;
        const b32 has_parent = p >= 0 && (u32)p < joint_count;
        const mat4 local = animation_pose_matrix(&pose->poses[j]);
        world[j] = animation_mat4_mul(has_parent ? &world[p] : &armature, &local);
        if (pose->joint_matrices) store_matrix(&pose->joint_matrices[j], &world[j], streaming);
        palette_entry(&pose->palette[12 * (u64)j], &world[j], &joints[j].inverse_bind_matrix);
        if (k) {
            // k is the scale accumulated down the chain: armature 2, parent 0.5 and child 3 give
            // 3, which then multiplies the bound radius.
            k[j] = (has_parent ? k[p] : model->armature_scale) * pose->poses[j].scale;
            bounds_add(&bounds, &world[j], k[j] * joints[j].bound_radius);
        }
    }
    for (u32 b = 0; b < bind_count; b++) {
        const u32 j = binds[b].joint;
        // With 20 joints, bind 2 starts at float 12 * (20 + 2) = 264.
        palette_entry(&pose->palette[12 * ((u64)joint_count + b)], &world[j], &binds[b].inverse_bind_matrix);
        if (k) bounds_add(&bounds, &world[j], k[j] * binds[b].bound_radius);
    }
    // Without joints the caller's bounds stay as they were.
    if (pose->pose_bounds && bounds.any) memcpy(pose->pose_bounds, bounds.box, sizeof bounds.box);
    // Streamed stores are weakly ordered; the fence puts them before later stores, such as one
    // that tells another thread the matrices are ready.
    if (streaming) _mm_sfence();
    tctx_temp_end(&scratch.temp);
}
