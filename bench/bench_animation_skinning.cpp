// Animation on a 64-joint skeleton (a spine with four limbs), in ns per joint:
// - clip sampling: a clip of 64 joints with animated translations and rotations at 12 bits and
//   constant scales, sampled at a moving time into the joint poses;
// - skinning: animation_poses_to_matrices (model matrices, palette, joint matrices, no bounds)
//   against a plain loop of the same matrix products over the same poses (compose, parent times
//   local, world times inverse bind, three rows stored), which knows the model's arrays in advance.
// Variants alternate rep by rep; the ratio is the median of per-rep ratios.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/animation/animation.h"
#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/support/lane_context.h"

static const u32 JOINTS = 64;
static const u32 SAMPLES = 90;
static const u32 ITERATIONS = 4000;
static const u32 REPS = 21;

static ModelRecipe skeleton() {
    ModelRecipe m;
    for (u32 j = 0; j < JOINTS; j++) {
        m.parents.push_back(limb_skeleton_parent(j));
        m.bind.push_back(test_pose(0.01f * (f32)j, 0.1f, 0.02f, test_axis_angle(1, 0.5f, 0.25f, 0.05f * (f32)j), 1.0f));
        m.names.push_back("joint_" + std::to_string(j));
        m.radii.push_back(0.1f);
    }
    m.armature = test_pose(0, 0, 0, test_axis_angle(1, 0, 0, -1.5707964f), 0.01f);
    return m;
}

// The peer: the same products over arrays it holds directly.
struct PlainSkin {
    std::vector<i32> parents;
    std::vector<u32> order;
    std::vector<mat4> inverse_bind;
    std::vector<mat4> world;
    mat4 armature;
};

static void plain_skin(PlainSkin* p, const JointPose* poses, f32* palette, mat4* joint_matrices) {
    for (u32 i = 0; i < JOINTS; i++) {
        const u32 j = p->order[i];
        const mat4 local = animation_pose_matrix(&poses[j]);
        const i32 parent = p->parents[j];
        p->world[j] = animation_mat4_mul(parent >= 0 ? &p->world[parent] : &p->armature, &local);
        joint_matrices[j] = p->world[j];
        const mat4 s = animation_mat4_mul(&p->world[j], &p->inverse_bind[j]);
        f32* out = &palette[12 * j];
        for (u32 r = 0; r < 3; r++)
            for (u32 c = 0; c < 4; c++) out[4 * r + c] = s.m[4 * c + r];
    }
}

int main() {
    TestLaneScope lane;
    const ModelRecipe recipe = skeleton();
    TestBlob model_blob = build_model(recipe);
    TestBlob clip_blob = build_clip(walk_clip_recipe(JOINTS, SAMPLES));
    const ModelBlobAsset* model = model_blob.as<ModelBlobAsset>();
    const AnimationBlobAsset* clip = clip_blob.as<AnimationBlobAsset>();
    BENCH_CHECK(animation_clip_validate(clip_blob.data(), clip_blob.size, "bench walk"), "the bench clip is refused");

    std::vector<JointPose> poses(JOINTS);
    std::vector<f32> palette(12 * JOINTS), peer_palette(12 * JOINTS);
    std::vector<mat4> joint_matrices(JOINTS), peer_joints(JOINTS);
    AnimationPose pose = {};
    pose.joint_count = JOINTS;
    pose.poses = poses.data();
    pose.palette = palette.data();
    pose.palette_count = JOINTS;
    pose.joint_matrices = joint_matrices.data();

    PlainSkin peer;
    peer.parents = recipe.parents;
    const JointBlobAsset* joints = animation_model_joints(model);
    const u32* order = animation_model_joint_order(model);
    for (u32 j = 0; j < JOINTS; j++) {
        peer.order.push_back(order[j]);
        peer.inverse_bind.push_back(joints[j].inverse_bind_matrix);
    }
    peer.world.resize(JOINTS);
    peer.armature = animation_pose_matrix(&recipe.armature);

    AnimationState state = {};
    state.animation = clip;
    state.weight = 1.0f;
    state.speed = 1.0f;
    state.loop = 1;

    // The two skinnings agree before anything is timed.
    animation_state_sample(&state, poses.data(), JOINTS);
    animation_poses_to_matrices(&pose, model);
    plain_skin(&peer, poses.data(), peer_palette.data(), peer_joints.data());
    for (u32 i = 0; i < 12 * JOINTS; i++)
        BENCH_CHECK(fabsf(palette[i] - peer_palette[i]) < 1e-5f, "palette entry %u differs from the plain loop", i);
    BENCH_CHECK(fabsf(poses[5].rotation.w) > 0.5f, "sampling gave no rotation");

    u64 sink = 0;
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            for (u32 it = 0; it < ITERATIONS; it++) {
                state.time = fmodf(0.00731f * (f32)it, clip->length);
                animation_state_sample(&state, poses.data(), JOINTS);
            }
            sink += (u64)(poses[JOINTS - 1].translation.y * 1000.0f);
        },
        [&] {
            for (u32 it = 0; it < ITERATIONS; it++) {
                poses[it & 63].scale = 1.0f + 1e-7f * (f32)(it & 1);
                animation_poses_to_matrices(&pose, model);
            }
            sink += (u64)(palette[12 * (JOINTS - 1) + 3] * 1000.0f);
        },
        [&] {
            for (u32 it = 0; it < ITERATIONS; it++) {
                poses[it & 63].scale = 1.0f + 1e-7f * (f32)(it & 1);
                plain_skin(&peer, poses.data(), peer_palette.data(), peer_joints.data());
            }
            sink += (u64)(peer_palette[12 * (JOINTS - 1) + 3] * 1000.0f);
        });
    bench_consume(sink);
    const double per_joint = 1e9 / ((double)ITERATIONS * JOINTS);
    bench_print("animation_sample_64_joints", runs.median(0) * per_joint, "ns/joint");
    bench_print("animation_skinning_64_joints", runs.median(1) * per_joint, "ns/joint");
    bench_print("plain_matrix_loop_64_joints", runs.median(2) * per_joint, "ns/joint");
    bench_print_ratio("animation_skinning_time_vs_plain_loop", runs, 1, 2, nullptr);
    return 0;
}
