// Test fixtures of the animation tests: model and clip blobs built with the engine's blob builder
// from a plain description (skeleton in local bind poses; clip tracks as per-frame values).
//
//   ModelRecipe m; m.parents = {-1, 0}; m.bind = {pose_a, pose_b}; m.names = {"Hips", "Spine"};
//   TestBlob model = build_model(m);                     // model.as<ModelBlobAsset>()
//   ClipRecipe c = clip_recipe(2, 4, 2.0f, 1);              // 2 joints, 4 samples, 2 s, loop_wrap
//   c.animate(0, ANIMATION_TRACK_TRANSLATION, {...});   // 4 samples x 3 components
//   TestBlob clip = build_clip(c);
#pragma once

#include <string>
#include <vector>

#include "qv/src/engine/animation/animation.h"

// A finished blob in 8-aligned memory.
struct TestBlob {
    std::vector<u64> words;
    u32 size = 0;
    void* data() { return words.data(); }
    template <typename T>
    T* as() {
        return (T*)words.data();
    }
};

struct TestSkinBind {
    u32 joint;
    mat4 inverse_bind;
    f32 radius;
};

struct ModelRecipe {
    std::vector<i32> parents;
    std::vector<JointPose> bind;        // local bind pose of each joint
    std::vector<std::string> names;     // may be shorter than parents
    std::vector<u32> order;             // empty: 0, 1, 2, ... (parents must come first then)
    std::vector<f32> radii;             // empty: 0 each
    std::vector<TestSkinBind> skin_binds;
    JointPose armature = {{0, 0, 0}, {0, 0, 0, 1}, 1};
};

struct ClipRecipe {
    u32 joints = 0;
    u32 samples = 0;
    f32 length = 0;
    u32 loop_wrap = 0;
    std::vector<u8> classes;                  // 3 per joint; absent by default
    std::vector<std::vector<f32>> values;     // per track: comps values (constant) or samples * comps
    std::vector<u32> segment_starts = {0};
    std::vector<u8> codes;                    // per segment and animated track; empty: all raw (24)
    std::vector<std::string> names;

    void constant(u32 joint, u32 kind, std::vector<f32> v) {
        classes[3 * joint + kind] = ANIMATION_TRACK_CONSTANT;
        values[3 * joint + kind] = std::move(v);
    }
    void animate(u32 joint, u32 kind, std::vector<f32> v) {
        classes[3 * joint + kind] = ANIMATION_TRACK_ANIMATED;
        values[3 * joint + kind] = std::move(v);
    }
};

ClipRecipe clip_recipe(u32 joints, u32 samples, f32 length, u32 loop_wrap);
TestBlob build_model(const ModelRecipe& recipe);
TestBlob build_clip(const ClipRecipe& recipe);

// The benchmarks' body: joint 0 the root, 1..15 a spine, then four limbs of 12 hanging off it
// (joints beyond 63 continue the last limb). The parent of joint j.
i32 limb_skeleton_parent(u32 j);
// A walking clip over such a body: every joint's translation and rotation animated along one
// cycle of `samples` samples in 3 s (looping), scales constant, 12-bit segments of 16 samples.
ClipRecipe walk_clip_recipe(u32 joints, u32 samples);

// Model-space bind matrices of the described skeleton (armature applied to roots).
std::vector<mat4> model_bind_matrices(const ModelRecipe& recipe);

JointPose test_pose(f32 tx, f32 ty, f32 tz, quat r, f32 s);
quat test_axis_angle(f32 x, f32 y, f32 z, f32 radians);
