// Skeletons of model blobs, the matrix operations of the runtime, bind poses and joint maps.
#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/lib/thread_context.h"

// Reads joint, name, order and skin-bind arrays out of a model blob, and supplies the matrix and
// quaternion maths for poses. Matrices are column-major, and a pose is a translation, a rotation
// and one uniform scale. animation_bind_pose turns the inverse bind matrices into parent-relative
// poses by inverting them, multiplying by the inverse of the parent and decomposing the result.
// animation_remap_create matches model joints to clip joints by name and stores that bind pose
// beside the map.
const void* animation_blob_array(const BlobPtr* p, const char* type_name, u32 element_size) {
    return blob_ptr_get(p, type_name, reflect_type_hash(type_name), element_size);
}

const JointBlobAsset* animation_model_joints(const ModelBlobAsset* model) {
    return (const JointBlobAsset*)animation_blob_array(&model->joints, "JointBlobAsset", sizeof(JointBlobAsset));
}

u32 animation_model_joint_count(const ModelBlobAsset* model) {
    // The pointer is dropped here; the call hands the expected type, hash and element size to
    // blob_ptr_get before the count is read.
    animation_model_joints(model);
    return blob_ptr_count(&model->joints);
}

u32 animation_model_joint_name_count(const ModelBlobAsset* model) {
    animation_blob_array(&model->joint_names, "StringBlob", sizeof(StringBlob));
    return blob_ptr_count(&model->joint_names);
}

const u32* animation_model_joint_order(const ModelBlobAsset* model) {
    return (const u32*)animation_blob_array(&model->joint_order, "u32", sizeof(u32));
}

const SkinBindBlobAsset* animation_model_skin_binds(const ModelBlobAsset* model) {
    return (const SkinBindBlobAsset*)animation_blob_array(&model->skin_binds, "SkinBindBlobAsset", sizeof(SkinBindBlobAsset));
}

u32 animation_model_skin_bind_count(const ModelBlobAsset* model) {
    animation_model_skin_binds(model);
    return blob_ptr_count(&model->skin_binds);
}

const char* animation_model_joint_name(const ModelBlobAsset* model, u32 i) {
    const StringBlob* names = (const StringBlob*)animation_blob_array(&model->joint_names, "StringBlob", sizeof(StringBlob));
    // A model may carry fewer names than joints, so an index past the names gives null instead of
    // a read beyond the array.
    if (i >= blob_ptr_count(&model->joint_names)) return nullptr;
    return blob_string_get(&names[i]);
}

// ---------------------------------------------------------------------------
// Matrices

mat4 animation_mat4_mul(const mat4* a, const mat4* b) {
    mat4 r;
    for (u32 c = 0; c < 4; c++) {
        // Column c of the product is the four columns of a weighted by column c of b. The result
        // therefore applies b first and a second, which is why a parent matrix goes on the left.
        const f32 b0 = b->m[4 * c], b1 = b->m[4 * c + 1], b2 = b->m[4 * c + 2], b3 = b->m[4 * c + 3];
        for (u32 row = 0; row < 4; row++)
            r.m[4 * c + row] = a->m[row] * b0 + a->m[4 + row] * b1 + a->m[8 + row] * b2 + a->m[12 + row] * b3;
    }
    return r;
}

mat4 animation_mat4_inverse(const mat4* src) {
    mat4 r;
    mat4_inverse(&r, src);
    return r;
}

// Builds translation * rotation * scale; s multiplies the rotation columns and leaves the
// translation alone. q must have unit length, as nothing here divides by its length. For q = (0,
// 0, 0.7071, 0.7071), zz and wz are 0.5, so column 0 becomes (0, s, 0): x turns to y.
mat4 animation_mat4_compose(vec3 t, quat q, f32 s) {
    const f32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const f32 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const f32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    mat4 r;
    r.m[0] = (1.0f - 2.0f * (yy + zz)) * s;
    r.m[1] = 2.0f * (xy + wz) * s;
    r.m[2] = 2.0f * (xz - wy) * s;
    r.m[3] = 0.0f;
    r.m[4] = 2.0f * (xy - wz) * s;
    r.m[5] = (1.0f - 2.0f * (xx + zz)) * s;
    r.m[6] = 2.0f * (yz + wx) * s;
    r.m[7] = 0.0f;
    r.m[8] = 2.0f * (xz + wy) * s;
    r.m[9] = 2.0f * (yz - wx) * s;
    r.m[10] = (1.0f - 2.0f * (xx + yy)) * s;
    r.m[11] = 0.0f;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    r.m[15] = 1.0f;
    return r;
}

mat4 animation_pose_matrix(const JointPose* pose) {
    return animation_mat4_compose(pose->translation, pose->rotation, pose->scale);
}

// Hamilton product in x, y, z, w order: the result rotates by b first and then by a, the same
// order as animation_mat4_mul.
quat animation_quat_mul(quat a, quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

quat animation_quat_normalize(quat q) {
    const f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion has no direction to keep, so it becomes the identity rotation instead of a
    // division by zero.
    if (len == 0.0f) return {0.0f, 0.0f, 0.0f, 1.0f};
    const f32 inv = 1.0f / len;
    return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

// Expects a pure rotation: unit columns and no mirroring. animation_mat4_decompose removes both
// scale and mirroring before it calls this.
quat animation_quat_from_matrix(const mat4* mat) {
    const f32* m = mat->m;
    // mRC is row R, column C: m[4C + R].
    const f32 m00 = m[0], m11 = m[5], m22 = m[10];
    const f32 m01 = m[4], m02 = m[8], m10 = m[1], m12 = m[9], m20 = m[2], m21 = m[6];
    const f32 t = m00 + m11 + m22;
    quat q;
    // The branch is picked so that the value under the root is at least 1 for a rotation, which
    // keeps 0.5 / r well away from a division by zero. A half turn about x has the diagonal (1,
    // -1, -1): t is -1, the m00 branch gives r = 2 and q = (1, 0, 0, 0).
    if (t >= 0.0f) {
        const f32 r = sqrtf(t + 1.0f), s = 0.5f / r;
        q = {(m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s, 0.5f * r};
    } else if (m00 >= m11 && m00 >= m22) {
        const f32 r = sqrtf(1.0f + m00 - m11 - m22), s = 0.5f / r;
        q = {0.5f * r, (m01 + m10) * s, (m02 + m20) * s, (m21 - m12) * s};
    } else if (m11 >= m22) {
        const f32 r = sqrtf(1.0f + m11 - m00 - m22), s = 0.5f / r;
        q = {(m01 + m10) * s, 0.5f * r, (m12 + m21) * s, (m02 - m20) * s};
    } else {
        const f32 r = sqrtf(1.0f + m22 - m00 - m11), s = 0.5f / r;
        q = {(m02 + m20) * s, (m12 + m21) * s, 0.5f * r, (m10 - m01) * s};
    }
    return q;
}

JointPose animation_mat4_decompose(const mat4* src) {
    JointPose p;
    p.translation = {src->m[12], src->m[13], src->m[14]};
    mat4 n = {};
    f32 len[3];
    for (u32 c = 0; c < 3; c++) {
        const f32* col = &src->m[4 * c];
        len[c] = sqrtf(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        // A column of zero length keeps the zeros n starts with, so nothing is divided by zero.
        if (len[c] != 0.0f)
            for (u32 r = 0; r < 3; r++) n.m[4 * c + r] = col[r] / len[c];
    }
    const f32* c0 = &n.m[0];
    const f32* c1 = &n.m[4];
    const f32* c2 = &n.m[8];
    // The triple product is the determinant of the normalised columns, and a negative sign means a
    // mirrored basis, which no quaternion can express. Flipping all three columns and the sign of
    // the scale keeps their product the same: diag(-2, -2, -2) becomes the identity rotation with
    // scale -2.
    const f32 triple = c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) + c0[1] * (c1[2] * c2[0] - c1[0] * c2[2]) +
                       c0[2] * (c1[0] * c2[1] - c1[1] * c2[0]);
    f32 lx = len[0];
    if (triple < 0.0f) {
        for (u32 c = 0; c < 3; c++)
            for (u32 r = 0; r < 3; r++) n.m[4 * c + r] = -n.m[4 * c + r];
        lx = -lx;
    }
    // JointPose has one scale, so the length of the first column stands for all three; the other
    // two lengths only normalise their columns.
    p.scale = lx;
    p.rotation = animation_quat_from_matrix(&n);
    return p;
}

// ---------------------------------------------------------------------------
// Bind pose and joint maps

static mat4 armature_matrix(const ModelBlobAsset* model) {
    return animation_mat4_compose(model->armature_translation, model->armature_rotation, model->armature_scale);
}

// Undoes the step world = parent * local of animation_poses_to_matrices: local = inverse(parent) *
// bind. count may be smaller than the number of joints but not larger.
void animation_bind_pose(const ModelBlobAsset* model, JointPose* out, u32 count) {
    if (!model || !out) return;
    const JointBlobAsset* joints = animation_model_joints(model);
    QV_ASSERT(count <= animation_model_joint_count(model));
    if (count == 0) return;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    mat4* bind = (mat4*)arena_push(scratch.temp.arena, (u64)count * sizeof(mat4), 16, 0);
    // All bind matrices are ready before the first local one is formed, so a parent may have a
    // higher index than its child.
    for (u32 i = 0; i < count; i++) bind[i] = animation_mat4_inverse(&joints[i].inverse_bind_matrix);
    const mat4 armature = armature_matrix(model);
    for (u32 i = 0; i < count; i++) {
        const i32 p = joints[i].parent_index;
        // A joint without a parent, or with one outside the first count joints, is taken relative
        // to the armature.
        const mat4* parent = (p < 0 || (u32)p >= count) ? &armature : &bind[p];
        const mat4 parent_inv = animation_mat4_inverse(parent);
        const mat4 local = animation_mat4_mul(&parent_inv, &bind[i]);
        out[i] = animation_mat4_decompose(&local);
    }
    tctx_temp_end(&scratch.temp);
}

// Returns a pointer into name, behind the last ':' or '|': "rig:arm|hand" gives "hand". Nothing is
// allocated, so the result lives as long as name does.
const char* animation_joint_name_base(const char* name) {
    if (!name) return nullptr;
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == ':' || *p == '|') base = p + 1;
    return base;
}

// Prefixes are ignored, so "a:hip" matches "b:hip". Null matches nothing, not even another null.
b32 animation_joint_names_match(const char* a, const char* b) {
    if (!a || !b) return 0;
    if (strcmp(a, b) == 0) return 1;
    return strcmp(animation_joint_name_base(a), animation_joint_name_base(b)) == 0;
}

// Maps each model joint to a clip joint, or to -1 when no name matches. Null is returned when the
// clip already lines up joint by joint, and also when an allocation fails.
AnimationRemap* animation_remap_create(Allocator* allocator, const AnimationBlobAsset* animation,
                                       const ModelBlobAsset* model) {
    const u32 joint_count = animation_model_joint_count(model);
    const u32 name_count = animation_model_joint_name_count(model);
    const u32 clip_joints = animation->joint_count;
    const StringBlob* clip_names =
        (const StringBlob*)animation_blob_array(&animation->joint_names, "StringBlob", sizeof(StringBlob));
    const u32 clip_name_count = blob_ptr_count(&animation->joint_names);
    const u32 slots = joint_count > 1 ? joint_count : 1;
    i32* map = (i32*)allocator->alloc(allocator->user, (u64)slots * sizeof(i32), 16, 1);
    if (!map) return nullptr;
    // Equal counts are only the start: a joint that does not map to its own index clears the flag.
    // Model joints {hip, knee} against clip joints {knee, hip} give the map {1, 0}.
    b32 identity = clip_joints == joint_count;
    for (u32 i = 0; i < joint_count; i++) {
        map[i] = -1;
        if (i < name_count && clip_joints > 0) {
            const char* name = animation_model_joint_name(model, i);
            // The lowest clip index wins when several names match. Both limits are needed, so that
            // a stored index is a joint the clip has and also names.
            for (u32 g = 0; g < clip_name_count && g < clip_joints; g++) {
                if (animation_joint_names_match(blob_string_get(&clip_names[g]), name)) {
                    map[i] = (i32)g;
                    break;
                }
            }
        }
        if (map[i] != (i32)i) identity = 0;
    }
    if (identity) {
        if (allocator->free) allocator->free(allocator->user, map);
        return nullptr;
    }
    JointPose* rest = (JointPose*)allocator->alloc(allocator->user, (u64)slots * sizeof(JointPose), 16, 1);
    AnimationRemap* remap = (AnimationRemap*)allocator->alloc(allocator->user, sizeof(AnimationRemap), 16, 1);
    if (!rest || !remap) return nullptr;
    animation_bind_pose(model, rest, joint_count);
    remap->joint_map = map;
    remap->rest = rest;
    remap->joint_count = joint_count;
    return remap;
}
