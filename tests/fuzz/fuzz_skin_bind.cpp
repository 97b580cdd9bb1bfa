// Model blobs with skeletons and skin binds, as the renderer takes them and the animation runtime
// then walks them: the asset system's full check of the ModelBlobAsset root (the header stamped
// so the fuzzer works on the contents), the renderer's model check, and, for a model it lets
// through, the bind pose of every joint and the skinning matrices of that pose (with the joint
// matrices and the pose bounds), as a skinned model is posed each frame.
// Besides memory safety: the counts the runtime reads are those the renderer checked, and the
// posing writes nothing past the palette of one entry per joint and skin bind.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "tests/fuzz/fuzz_blob_support.h"

namespace {

// The bind pose and matrices of larger skeletons walk the same paths more times.
const u32 k_max_bones = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    fuzz_quiet_log();
    if (size < sizeof(ModelBlobAsset) || size > QV_KB(256)) return 0;
    void* bytes = fuzz_blob_copy(data, size, "ModelBlobAsset");
    if (!bytes) return 0;
    const ModelBlobAsset* m = (const ModelBlobAsset*)bytes;
    const TypeRecord* root = type_table_get_by_hash(reflect_type_hash("ModelBlobAsset"));
    FUZZ_CHECK(root);
    if (blob_validate(bytes, size, root) && renderer_model_blob_check(m, "fuzz")) {
        const u32 joints = m->joints.size / (u32)sizeof(JointBlobAsset);
        const u32 bones = joints + m->skin_binds.size / (u32)sizeof(SkinBindBlobAsset);
        FUZZ_CHECK(animation_model_joint_count(m) == joints);
        FUZZ_CHECK(animation_model_skin_bind_count(m) + joints == bones);
        if (bones <= k_max_bones) {
            std::vector<JointPose> poses(joints ? joints : 1);
            animation_bind_pose(m, poses.data(), joints);
            std::vector<f32> palette((size_t)12 * bones + 1);
            std::vector<mat4> matrices(joints ? joints : 1);
            f32 bounds[6] = {};
            const f32 guard = 1234.5f;
            palette[(size_t)12 * bones] = guard;
            AnimationPose pose = {};
            pose.joint_count = joints;
            pose.poses = poses.data();
            pose.palette = palette.data();
            pose.palette_count = bones;
            pose.joint_matrices = matrices.data();
            pose.pose_bounds = bounds;
            animation_poses_to_matrices(&pose, m);
            FUZZ_CHECK(palette[(size_t)12 * bones] == guard);
        }
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
