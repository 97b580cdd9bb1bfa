/*
 * Checks the joint-level helpers of animation: name matching, matrix inverse and decompose, the
 * bind pose of a model, and the map from a model's joints to a clip's. The matrix tests build a
 * pose, turn it into a matrix and ask for the pose back. The blob tests go the same way round: a
 * recipe holds local poses, the fixtures build a blob from it, and the function under test must
 * return the recipe's values. Expected numbers therefore come from the recipe and not from a
 * stored result.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

void expect_pose_near(const JointPose& a, const JointPose& b, f32 eps) {
    EXPECT_NEAR(a.translation.x, b.translation.x, eps);
    EXPECT_NEAR(a.translation.y, b.translation.y, eps);
    EXPECT_NEAR(a.translation.z, b.translation.z, eps);
    // q and -q are the same rotation.
    const f32 dot = a.rotation.x * b.rotation.x + a.rotation.y * b.rotation.y + a.rotation.z * b.rotation.z +
                    a.rotation.w * b.rotation.w;
    // For unit quaternions |dot| is cos(angle / 2), which is flat near 1, so eps bounds the angle
    // only loosely: 1e-4 accepts about sqrt(8 * 1e-4) = 0.028 radians between the two rotations.
    EXPECT_NEAR(fabsf(dot), 1.0f, eps);
    EXPECT_NEAR(a.scale, b.scale, eps);
}

// A three-joint chain under a turned, shifted and scaled armature.
ModelRecipe chain_model() {
    ModelRecipe m;
    // Each entry is the index of the joint's parent, and -1 marks the root.
    m.parents = {-1, 0, 1};
    m.bind = {test_pose(0, 1, 0, test_axis_angle(0, 1, 0, 0.5f), 1.0f),
              test_pose(0, 0.5f, 0.1f, test_axis_angle(1, 0, 0, 0.3f), 1.0f),
              test_pose(0.2f, 0.4f, 0, test_axis_angle(0, 0, 1, -0.7f), 2.0f)};
    m.names = {"Armature|Hips", "Armature|Spine", "Armature|Head"};
    // Minus a quarter turn about x and a scale of 0.01: a bind pose that failed to take the
    // armature out again would miss the recipe by far more than the tolerance.
    m.armature = test_pose(1, 2, 3, test_axis_angle(1, 0, 0, -1.5707964f), 0.01f);
    return m;
}

}  // namespace

// The base part starts after the last ':' or '|', so "a:b|c" gives "c". Case counts, a null name
// matches nothing, and two names that end in a separator match because both base parts are empty.
TEST(AnimationSkeleton, JointNamesMatchWholeOrByTheirBasePart) {
    struct Case {
        const char *a, *b;
        b32 match;
    } cases[] = {
        {"Armature|Hips", "rig:Hips", 1}, {"a:b|c", "c", 1},       {"Hips", "hips", 0},
        {"Hips", "Hips", 1},              {"rig:Hips", "Spine", 0}, {nullptr, "Hips", 0},
        {"Hips", nullptr, 0},             {"a|", "b:", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(animation_joint_names_match(c.a, c.b), c.match) << c.a << " / " << c.b;
    EXPECT_STREQ(animation_joint_name_base("a:b|c"), "c");
    EXPECT_STREQ(animation_joint_name_base("Hips"), "Hips");
    EXPECT_EQ(animation_joint_name_base(nullptr), nullptr);
}

TEST(AnimationSkeleton, InverseOfASingularMatrixIsZeroAndOfARegularOneInvertsIt) {
    mat4 singular = {};
    // One non-zero entry leaves the determinant at 0, so there is no inverse to return.
    singular.m[0] = 1;
    const mat4 z = animation_mat4_inverse(&singular);
    for (f32 v : z.m) EXPECT_EQ(v, 0.0f);
    mat4 nan_matrix = animation_mat4_compose({0, 0, 0}, {0, 0, 0, 1}, 1);
    // Comparisons with NaN are false, so a plain "determinant is too small" test would let this
    // matrix through; it has to come back as zeros as well.
    nan_matrix.m[5] = NAN;
    for (f32 v : animation_mat4_inverse(&nan_matrix).m) EXPECT_EQ(v, 0.0f);

    const mat4 m = animation_mat4_compose({1, -2, 3}, test_axis_angle(1, 2, 3, 0.8f), 1.5f);
    const mat4 inv = animation_mat4_inverse(&m);
    // Elements are stored by column, 4 * c + r, so the translation sits in m[12] to m[14].
    const mat4 id = animation_mat4_mul(&m, &inv);
    for (u32 c = 0; c < 4; c++)
        for (u32 r = 0; r < 4; r++) EXPECT_NEAR(id.m[4 * c + r], r == c ? 1.0f : 0.0f, 1e-5f);
}

// A pose has one scale for all axes. A mirrored matrix has a negative determinant, which no
// rotation can express, so the sign has to go into that scale.
TEST(AnimationSkeleton, DecomposeUndoesComposeAndAMirrorGivesANegativeScale) {
    const JointPose p = test_pose(0.5f, -1, 2, test_axis_angle(0, 1, 1, 2.5f), 1.25f);
    const mat4 m = animation_pose_matrix(&p);
    expect_pose_near(animation_mat4_decompose(&m), p, 1e-5f);

    // Every quaternion branch: rotations of 0, and near pi about each axis.
    const quat turns[] = {test_axis_angle(1, 0, 0, 3.0f), test_axis_angle(0, 1, 0, 3.0f),
                          test_axis_angle(0, 0, 1, 3.0f), {0, 0, 0, 1}};
    // At 3 radians w is cos(1.5), about 0.07, so x, y or z is the largest component in turn; the
    // identity covers the case where w is.
    for (const quat& q : turns) {
        const JointPose t = test_pose(0, 0, 0, q, 1);
        const mat4 tm = animation_pose_matrix(&t);
        expect_pose_near(animation_mat4_decompose(&tm), t, 1e-5f);
    }

    mat4 mirrored = animation_pose_matrix(&p);
    for (u32 r = 0; r < 3; r++) mirrored.m[r] = -mirrored.m[r];  // column 0 flipped
    const JointPose d = animation_mat4_decompose(&mirrored);
    EXPECT_NEAR(d.scale, -1.25f, 1e-5f);
    // The negated basis times the negative scale rebuilds the mirrored matrix.
    const mat4 back = animation_pose_matrix(&d);
    for (u32 i = 0; i < 16; i++) EXPECT_NEAR(back.m[i], mirrored.m[i], 1e-5f) << i;

    // The columns have no length to divide by. The result must still be finite: scale 0, and w =
    // sqrt(1 + trace) / 2 = 0.5 for a trace of 0.
    const mat4 zero = {};
    const JointPose dz = animation_mat4_decompose(&zero);
    EXPECT_EQ(dz.scale, 0.0f);
    EXPECT_EQ(dz.rotation.w, 0.5f);
}

TEST(AnimationSkeleton, BindPoseGivesBackTheLocalPosesUnderTheArmature) {
    TestLaneScope lane;
    const ModelRecipe recipe = chain_model();
    TestBlob model = build_model(recipe);
    const ModelBlobAsset* m = model.as<ModelBlobAsset>();
    EXPECT_EQ(animation_model_joint_count(m), 3u);
    EXPECT_EQ(animation_model_joint_name_count(m), 3u);
    EXPECT_STREQ(animation_model_joint_name(m, 2), "Armature|Head");
    // Index 3 is one past the last of the three names.
    EXPECT_EQ(animation_model_joint_name(m, 3), nullptr);
    JointPose out[3];
    animation_bind_pose(m, out, 3);
    for (u32 i = 0; i < 3; i++) expect_pose_near(out[i], recipe.bind[i], 1e-4f);

    // Null inputs do nothing.
    animation_bind_pose(nullptr, out, 3);
    // No assertion follows: the test passes when both calls return.
    animation_bind_pose(m, nullptr, 3);
}

TEST(AnimationSkeleton, ParentAtOrPastTheCountIsARootUnderTheArmature) {
    TestLaneScope lane;
    ModelRecipe recipe = chain_model();
    // With the identity armature the expected pose needs no armature inverse.
    recipe.armature = test_pose(0, 0, 0, {0, 0, 0, 1}, 1);
    TestBlob model = build_model(recipe);
    JointBlobAsset* joints = (JointBlobAsset*)animation_model_joints(model.as<ModelBlobAsset>());
    // The index is changed in the finished blob and not in the recipe, so the stored bind matrices
    // still come from the real chain. With three joints, 5 names no parent.
    joints[1].parent_index = 5;
    JointPose out[3];
    animation_bind_pose(model.as<ModelBlobAsset>(), out, 3);
    // Identity armature: a root's pose is its model-space bind matrix decomposed.
    const std::vector<mat4> world = model_bind_matrices(recipe);
    // Joint 1 now carries its whole model-space transform, the hips' part included.
    expect_pose_near(out[1], animation_mat4_decompose(&world[1]), 1e-4f);
    expect_pose_near(out[0], recipe.bind[0], 1e-4f);
}

TEST(AnimationSkeleton, RemapIsNullForTheSameJointsAndMapsRenamedOnesByBaseName) {
    TestLaneScope lane;
    TestArena arena;
    const ModelRecipe recipe = chain_model();
    TestBlob model = build_model(recipe);

    ClipRecipe same = clip_recipe(3, 1, 0, 0);
    same.names = recipe.names;
    TestBlob same_clip = build_clip(same);
    // Null means that no remap is needed: clip joint i already is model joint i.
    EXPECT_EQ(animation_remap_create(&arena.allocator, same_clip.as<AnimationBlobAsset>(), model.as<ModelBlobAsset>()),
              nullptr);

    // Another exporter's prefixes and order, and one joint the clip does not have.
    ClipRecipe other = clip_recipe(3, 1, 0, 0);
    other.names = {"rig:Head", "rig:Hips", "rig:Tail"};
    TestBlob other_clip = build_clip(other);
    AnimationRemap* r =
        animation_remap_create(&arena.allocator, other_clip.as<AnimationBlobAsset>(), model.as<ModelBlobAsset>());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->joint_count, 3u);
    // The map is indexed by model joint and holds clip joints: the model's Hips is clip joint 1,
    // Spine is missing and gets -1, Head is clip joint 0.
    EXPECT_EQ(r->joint_map[0], 1);
    EXPECT_EQ(r->joint_map[1], -1);
    EXPECT_EQ(r->joint_map[2], 0);
    // The rest pose covers joints without a clip joint too, here Spine.
    for (u32 i = 0; i < 3; i++) expect_pose_near(r->rest[i], recipe.bind[i], 1e-4f);
}

TEST(AnimationSkeleton, RemapLeavesJointsPastTheNamesAndEmptyClipsUnmapped) {
    TestLaneScope lane;
    TestArena arena;
    ModelRecipe recipe = chain_model();
    recipe.names = {"Armature|Hips"};  // joints 1 and 2 have no names
    TestBlob model = build_model(recipe);
    ClipRecipe c = clip_recipe(3, 1, 0, 0);
    // The clip does name Spine and Head at the same indices, yet a model joint without a name is
    // not matched by its position.
    c.names = {"Hips", "Armature|Spine", "Armature|Head"};
    TestBlob clip = build_clip(c);
    AnimationRemap* r = animation_remap_create(&arena.allocator, clip.as<AnimationBlobAsset>(), model.as<ModelBlobAsset>());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->joint_map[0], 0);
    EXPECT_EQ(r->joint_map[1], -1);
    EXPECT_EQ(r->joint_map[2], -1);

    // A clip without joints still gives a remap, with every joint at -1; only the model without
    // joints below gives null.
    TestBlob empty = build_clip(clip_recipe(0, 0, 0, 0));
    AnimationRemap* e = animation_remap_create(&arena.allocator, empty.as<AnimationBlobAsset>(), model.as<ModelBlobAsset>());
    ASSERT_NE(e, nullptr);
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(e->joint_map[i], -1);

    TestBlob no_joints = build_model(ModelRecipe{});
    EXPECT_EQ(animation_remap_create(&arena.allocator, empty.as<AnimationBlobAsset>(), no_joints.as<ModelBlobAsset>()),
              nullptr);
}
