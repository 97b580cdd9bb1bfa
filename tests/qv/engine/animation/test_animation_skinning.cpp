/*
 * Checks the step that turns local joint poses into model-space matrices, skinning matrices and a
 * bounding box. PoseBuffers owns the memory that an AnimationPose points into. The tests fill its
 * poses, from the model's bind pose or by hand, run animation_poses_to_matrices once per pose and
 * then read the buffers. Matrix order, alignment, bounds, out-of-range parents and a palette that
 * is too small are covered.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/support/lane_context.h"

namespace {

ModelRecipe branching_model() {
    ModelRecipe m;
    m.parents = {-1, 0, 0, 2};
    m.bind = {test_pose(0, 1, 0, test_axis_angle(0, 1, 0, 0.5f), 1.0f),
              test_pose(0.3f, 0.5f, 0, test_axis_angle(1, 0, 0, 0.3f), 1.0f),
              test_pose(-0.3f, 0.5f, 0.1f, test_axis_angle(0, 0, 1, -0.7f), 1.5f),
              test_pose(0, 0.4f, 0, test_axis_angle(1, 1, 1, 0.2f), 1.0f)};
    // Parents come before their children, but the order differs from the joint indices: the branch
    // 2, 3 is listed before joint 1.
    m.order = {0, 2, 3, 1};
    m.radii = {0.5f, 0.25f, 0.25f, 0.1f};
    m.armature = test_pose(0.5f, 0, -1, test_axis_angle(1, 0, 0, -1.5707964f), 0.5f);
    return m;
}

// The pose holds raw pointers into the vectors and to bounds. A copy of this struct would still
// point at the source's buffers, and a vector that reallocates needs its pointer set again.
struct PoseBuffers {
    std::vector<JointPose> poses;
    std::vector<f32> palette;
    std::vector<mat4> joints;
    // The 9s are a marker that shows whether the box was written.
    f32 bounds[6] = {9, 9, 9, 9, 9, 9};
    AnimationPose pose = {};
    // A skinning matrix is 12 floats, three rows of four. The spare joint matrix means that joints
    // has storage even for a joint count of 0.
    PoseBuffers(u32 joint_count, u32 palette_count)
        : poses(joint_count), palette(12 * (size_t)palette_count), joints(joint_count + 1) {
        pose.joint_count = joint_count;
        pose.poses = poses.data();
        pose.palette = palette.data();
        pose.palette_count = palette_count;
        pose.joint_matrices = joints.data();
        pose.pose_bounds = bounds;
    }
};

// Palette matrices are stored by row, unlike mat4, with the translation in column 3; the constant
// fourth row is not stored.
void expect_identity_palette(const f32* p, u32 count) {
    for (u32 i = 0; i < count; i++)
        for (u32 r = 0; r < 3; r++)
            for (u32 c = 0; c < 4; c++) EXPECT_NEAR(p[12 * i + 4 * r + c], r == c ? 1.0f : 0.0f, 1e-5f) << i;
}

}  // namespace

TEST(AnimationSkinning, TheBindPoseGivesIdentitySkinningAndTheBindMatrices) {
    TestLaneScope lane;
    ModelRecipe recipe = branching_model();
    const std::vector<mat4> world = model_bind_matrices(recipe);
    // A skin bind gives joint 2 a second inverse bind matrix. It is the inverse of that joint's
    // own bind matrix, so its palette entry must be the identity as well.
    recipe.skin_binds = {{2, animation_mat4_inverse(&world[2]), 0.3f}};
    TestBlob model = build_model(recipe);
    const ModelBlobAsset* m = model.as<ModelBlobAsset>();
    // Five palette entries: four joints plus one skin bind.
    PoseBuffers b(4, 5);
    animation_bind_pose(m, b.poses.data(), 4);
    animation_poses_to_matrices(&b.pose, m);
    expect_identity_palette(b.palette.data(), 5);
    const JointBlobAsset* joints = animation_model_joints(m);
    for (u32 j = 0; j < 4; j++) {
        // In the bind pose a joint's matrix is the inverse of its stored inverse bind matrix,
        // which is why their product in the palette is the identity.
        const mat4 bind = animation_mat4_inverse(&joints[j].inverse_bind_matrix);
        for (u32 i = 0; i < 16; i++) EXPECT_NEAR(b.joints[j].m[i], bind.m[i], 1e-4f) << j << " " << i;
    }
}

TEST(AnimationSkinning, UnalignedJointMatricesGetTheSameValues) {
    TestLaneScope lane;
    TestBlob model = build_model(branching_model());
    const ModelBlobAsset* m = model.as<ModelBlobAsset>();
    PoseBuffers aligned(4, 4), unaligned(4, 4);
    animation_bind_pose(m, aligned.poses.data(), 4);
    // Moves the model out of the bind pose, so the palettes compared below are not just
    // identities.
    aligned.poses[2].rotation = test_axis_angle(0, 1, 0, 1.0f);
    // Both vectors hold four poses, so the copy fits the existing storage and pose.poses stays
    // valid.
    unaligned.poses = aligned.poses;
    // Four matrices of 16 floats, plus room to move the start by up to three floats until its
    // address is 4 past a multiple of 16.
    std::vector<f32> raw(16 * 4 + 4);
    f32* base = raw.data();
    while (((uintptr_t)base & 15u) != 4) base++;
    unaligned.pose.joint_matrices = (mat4*)base;
    aligned.joints.assign(4, mat4{});
    aligned.pose.joint_matrices = aligned.joints.data();
    ASSERT_EQ((uintptr_t)aligned.pose.joint_matrices & 15u, 0u);
    animation_poses_to_matrices(&aligned.pose, m);
    animation_poses_to_matrices(&unaligned.pose, m);
    // Exact equality: alignment may change how the values are stored but not a single result.
    for (u32 j = 0; j < 4; j++)
        for (u32 i = 0; i < 16; i++) EXPECT_EQ(unaligned.pose.joint_matrices[j].m[i], aligned.joints[j].m[i]);
    EXPECT_EQ(aligned.palette, unaligned.palette);
}

TEST(AnimationSkinning, BoundsAreTheJointSpheresScaledDownTheHierarchy) {
    TestLaneScope lane;
    ModelRecipe one;
    one.parents = {-1};
    one.bind = {test_pose(0, 0, 0, {0, 0, 0, 1}, 1)};
    one.radii = {0.5f};
    TestBlob model = build_model(one);
    PoseBuffers b(1, 1);
    b.poses[0] = one.bind[0];
    animation_poses_to_matrices(&b.pose, model.as<ModelBlobAsset>());
    // The box is stored as the minimum x, y, z followed by the maximum x, y, z.
    const f32 expected[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    for (u32 i = 0; i < 6; i++) EXPECT_FLOAT_EQ(b.bounds[i], expected[i]);

    // A root scaled by 2 doubles its own radius and its child's.
    ModelRecipe two;
    two.parents = {-1, 0};
    two.bind = {test_pose(0, 0, 0, {0, 0, 0, 1}, 1), test_pose(0, 1, 0, {0, 0, 0, 1}, 1)};
    two.radii = {0.5f, 0.25f};
    TestBlob model2 = build_model(two);
    PoseBuffers c(2, 2);
    c.poses = {test_pose(0, 0, 0, {0, 0, 0, 1}, 2), test_pose(0, 1, 0, {0, 0, 0, 1}, 1)};
    // Assigning a list may move the vector's storage, so the pointer is set again.
    c.pose.poses = c.poses.data();
    animation_poses_to_matrices(&c.pose, model2.as<ModelBlobAsset>());
    // Child at y = 2 with radius 0.5; root at 0 with radius 1.
    const f32 expected2[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 2.5f, 1.0f};
    for (u32 i = 0; i < 6; i++) EXPECT_FLOAT_EQ(c.bounds[i], expected2[i]) << i;

    // Without joints or binds the bounds stay as they were.
    TestBlob empty = build_model(ModelRecipe{});
    PoseBuffers e(0, 0);
    animation_poses_to_matrices(&e.pose, empty.as<ModelBlobAsset>());
    EXPECT_EQ(e.bounds[0], 9.0f);
}

TEST(AnimationSkinning, AParentOutsideTheJointsStartsFromTheArmature) {
    TestLaneScope lane;
    ModelRecipe recipe = branching_model();
    TestBlob model = build_model(recipe);
    JointBlobAsset* joints = (JointBlobAsset*)animation_model_joints(model.as<ModelBlobAsset>());
    // There are four joints, so index 4 is the first one outside.
    joints[1].parent_index = 4;
    PoseBuffers b(4, 4);
    b.poses[1] = test_pose(1, 2, 3, {0, 0, 0, 1}, 1);
    animation_poses_to_matrices(&b.pose, model.as<ModelBlobAsset>());
    const mat4 armature = animation_pose_matrix(&recipe.armature);
    const mat4 local = animation_pose_matrix(&b.poses[1]);
    // Only the armature is applied above the local pose; joint 0 plays no part.
    const mat4 expected = animation_mat4_mul(&armature, &local);
    for (u32 i = 0; i < 16; i++) EXPECT_NEAR(b.joints[1].m[i], expected.m[i], 1e-6f);
}

TEST(AnimationSkinningDeathTest, APaletteWithoutRoomForTheSkinBindsIsFatal) {
    TestLaneScope lane;
    ModelRecipe recipe = branching_model();
    recipe.skin_binds = {{1, animation_mat4_compose({0, 0, 0}, {0, 0, 0, 1}, 1), 0.1f}};
    TestBlob model = build_model(recipe);
    PoseBuffers b(4, 4);
    // The statement runs in a child process, so the abort does not end the test run. The text is a
    // regular expression, hence the escaped parentheses and plus sign.
    EXPECT_DEATH(animation_poses_to_matrices(&b.pose, model.as<ModelBlobAsset>()),
                 "assert triggered: animation_poses_to_matrices: 5 skinning matrices needed \\(4 joints \\+ 1 skin "
                 "binds\\), pose holds 4: size them by model_skin_matrix_count");
}
