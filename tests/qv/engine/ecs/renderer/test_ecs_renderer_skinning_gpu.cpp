// Skinned models through the bridge's systems on the test device: animation layers from clip
// references, palettes and pose bounds reaching the model instance, and bone attachments by name.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/rendering/model_blob_maker.h"
#include "tests/support/log_capture.h"

namespace {

class BridgeSkinning : public BridgeGpu {
protected:
    void SetUp() override {
        BridgeGpu::SetUp();
        start_bridge();
        grid = make_grid_prim(2, 0).cook();
    }
    AssetHandle skinned_model(const char* path, const SkeletonSpec& skeleton) {
        return add_model(path, model_blob({MeshSpec{{SubSpec{&grid, 0}, SubSpec{&grid, 0}}, 0}}, 0, 0, {}, &skeleton));
    }
    // A resolved skinned model entity: instance and skinning buffers in place.
    EcsEntity resolved(AssetHandle asset) {
        const EcsEntity e = model_entity(asset);
        tick(3);
        EXPECT_TRUE(ecs_has(w, e, ids.skinned_model));
        EXPECT_TRUE(ecs_has(w, e, ids.model_instance));
        return e;
    }
    RendererModelInstance* record(EcsEntity e) {
        return renderer_get_model_instance(r, get<EcsModelInstance>(e, ids.model_instance)->instance);
    }
    AssetHandle add_clip(const char* path, TestBlob& clip) {
        void* p = asset_try_alloc(assets, clip.size);
        memcpy(p, clip.data(), clip.size);
        return asset_register_blob(assets, path, p, clip.size, "AnimationBlobAsset");
    }
    // The renderer's frame moves on (as renderer_update does), so bones count as written earlier.
    void next_renderer_frame() { r->frame_counter++; }
    TestSubmeshBlob grid;
};

TEST_F(BridgeSkinning, AClipThatLoadsLateStartsAtTimeZeroAndMovesTheJoint) {
    const EcsEntity e = resolved(skinned_model("m/arm.qvm", SkeletonSpec{{-1, 0}, {}, {"root", "tip"}}));
    ClipRecipe c = clip_recipe(2, 2, 1.0f, 0);
    c.animate(1, ANIMATION_TRACK_TRANSLATION, {0, 0, 0, 0, 3, 0});
    TestBlob clip = build_clip(c);
    const AssetHandle h = add_clip("a/raise.qva", clip);
    AssetEntry* entry = asset_get_entry(assets, h);
    entry->state = ASSET_STATE_LOADING;  // still on its way for three frames
    EcsAnimationRef ref = {};
    ref.animation.handle = h;
    ecs_set(w, e, ids.animation_ref, &ref);
    tick(3);
    EXPECT_FALSE(ecs_has(w, e, ids.animation_layer));
    entry->state = ASSET_STATE_READY;
    tick();
    const EcsAnimationLayer* layer = get<EcsAnimationLayer>(e, ids.animation_layer);
    ASSERT_NE(layer, nullptr) << "the layer comes on the fourth frame";
    ASSERT_EQ(animation_layer_clip_count(&layer->layer), 1u);
    EXPECT_EQ(layer->layer.clips[0].time, 0.0f);

    // The next frames advance it and skin: the tip rises along the clip, into the instance.
    tick(30);
    layer = get<EcsAnimationLayer>(e, ids.animation_layer);
    EXPECT_NEAR(layer->layer.clips[0].time, 30.0f / 60.0f, 1e-4f);
    const EcsSkinnedModel* skin = get<EcsSkinnedModel>(e, ids.skinned_model);
    const f32 tip_y = skin->joint_matrices[16 + 13];  // joint 1, fourth column, y
    EXPECT_NEAR(tip_y, 1.5f, 0.05f);
    EXPECT_NEAR(skin->palette[12 + 7], tip_y, 1e-5f) << "identity inverse bind: the palette row carries it";
    EXPECT_TRUE(model_instance_bones_written(r, get<EcsModelInstance>(e, ids.model_instance)->instance));
}

TEST_F(BridgeSkinning, AnUnanimatedModelWritesItsIdentityPaletteOnceAndOnTableChanges) {
    const EcsEntity e = resolved(skinned_model("m/still.qvm", SkeletonSpec{{-1, 0, 1}, {}, {}}));
    tick(4);  // children, their array and places: the entity's table settles
    const u64 written = record(e)->bones_frame;
    EXPECT_NE(written, 0u);
    next_renderer_frame();
    tick(3);
    EXPECT_EQ(record(e)->bones_frame, written) << "nothing animates it: no second write";
    // A change to its table (a component added) writes it again.
    const EcsStaticShadow tag = {};
    ecs_set(w, e, ids.static_shadow, &tag);
    tick(2);
    EXPECT_TRUE(model_instance_bones_written(r, get<EcsModelInstance>(e, ids.model_instance)->instance));
}

TEST_F(BridgeSkinning, ProceduralPosesAreSkinnedAndOnlyRealBoundsAreSent) {
    struct Case {
        const char* what;
        f32 radius;
        b32 bounds_sent;
    };
    const Case cases[] = {{"joints with a radius", 0.5f, 1}, {"zero radius: a point", 0.0f, 0}};
    u32 n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkeletonSpec skeleton{{-1}, {}, {}};
        skeleton.radius = c.radius;
        char path[32];
        snprintf(path, sizeof path, "m/proc%u.qvm", n++);
        const EcsEntity e = resolved(skinned_model(path, skeleton));
        const aabb before = record(e)->local_bounds;
        const EcsProceduralPose procedural = {};
        ecs_set(w, e, ids.procedural_pose, &procedural);
        tick();
        next_renderer_frame();
        EcsSkinnedModel* skin = (EcsSkinnedModel*)get<EcsSkinnedModel>(e, ids.skinned_model);
        ((JointPose*)skin->poses)[0].translation = vec3{0, 2, 0};
        tick();
        EXPECT_NEAR(skin->joint_matrices[13], 2.0f, 1e-6f) << "whatever the poses hold is skinned";
        EXPECT_TRUE(model_instance_bones_written(r, get<EcsModelInstance>(e, ids.model_instance)->instance));
        const aabb now = record(e)->local_bounds;
        if (c.bounds_sent) {
            EXPECT_NEAR(now.min.y, 1.5f, 1e-5f);
            EXPECT_NEAR(now.max.y, 2.5f, 1e-5f);
        } else {
            EXPECT_EQ(memcmp(&now, &before, sizeof now), 0);
        }
    }
}

TEST_F(BridgeSkinning, BoneNamesResolveExactlyWithTheLowerIndexOrAreDropped) {
    const AssetHandle hand = skinned_model("m/hands.qvm", SkeletonSpec{{-1, 0, 0, 0}, {}, {"root", "Hand", "hand", "hand"}});
    const SkeletonSpec single{{-1}, {}, {"root"}};
    std::vector<u8> bytes = model_blob({MeshSpec{{SubSpec{&grid, 0}}, 0}}, 0, 0, {}, &single);
    ((ModelBlobAsset*)bytes.data())->joint_names.typehash = reflect_type_hash("u32");
    const AssetHandle mistyped = add_model("m/mistyped.qvm", bytes);
    const EcsEntity model = model_entity(hand), other = model_entity(mistyped);
    const EcsEntity bare = ecs_new_entity(w);
    const WorldTransform identity_world = ecs_transform_identity();
    ecs_set(w, bare, ids.world, &identity_world);
    struct Case {
        const char* what;
        EcsEntity parent;
        const char* bone;
        i32 index;           // -1: no attachment
        b32 spec_stays;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        {"exact name, lower index wins", model, "hand", 2, 0, nullptr},
        {"case differs", model, "HAND", -1, 0, "EcsBoneAttachmentSpec: bone 'HAND' not found in parent skeleton (4 joints); dropping"},
        {"empty name", model, "", -1, 0, nullptr},
        {"parent without a model reference waits", bare, "hand", -1, 1, nullptr},
        {"mistyped names table", other, "root", -1, 0, "EcsBoneAttachmentSpec: bone 'root' not found in parent skeleton (0 joints); dropping"},
    };
    std::vector<EcsEntity> children;
    for (const Case& c : cases) {
        const EcsEntity child = ecs_new_entity(w);
        const EcsParent parent = {c.parent};
        const LocalTransform identity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, child, ids.local, &identity);
        ecs_set(w, child, ids.world, &identity_world);
        ecs_set(w, child, ids.parent, &parent);
        EcsBoneAttachmentSpec spec = {};
        if (c.bone[0]) string256_set_cstr(&spec.bone_name, c.bone);
        ecs_set(w, child, ecs_transform_ids(w).bone_attachment_spec, &spec);
        children.push_back(child);
    }
    TestLogCapture log;
    tick(4);
    const EcsTransformIds t = ecs_transform_ids(w);
    for (u32 i = 0; i < children.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const EcsBoneAttachment* bone = get<EcsBoneAttachment>(children[i], t.bone_attachment);
        EXPECT_EQ(bone ? (i32)bone->bone_index : -1, c.index);
        EXPECT_EQ(ecs_has(w, children[i], t.bone_attachment_spec) != 0, c.spec_stays != 0);
        if (c.warning) {
            EXPECT_EQ(log.count(LOG_WARN, c.warning), 1) << log.text();
        }
    }
    EXPECT_EQ(log.count(LOG_WARN, "EcsBoneAttachmentSpec"), 2) << log.text();
    EXPECT_EQ(log.count(LOG_INFO, "[bone-attach] resolved entity bone 'hand' -> bone_index 2"), 1) << log.text();
}

// A mesh the model attaches to its second joint follows that joint, placed under the entity.
TEST_F(BridgeSkinning, AJointAttachedMeshFollowsItsJoint) {
    const SkeletonSpec skeleton{{-1, 0}, {}, {"body", "hand"}};
    const AssetHandle asset = add_model(
        "m/holding.qvm",
        model_blob({MeshSpec{{SubSpec{&grid, 0}}, 0}, MeshSpec{{SubSpec{&grid, 0}}, 2}}, 0, 0, {}, &skeleton));
    const WorldTransform placed = {{10, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    const EcsEntity e = model_entity(asset, placed);
    tick(3);
    ASSERT_TRUE(ecs_has(w, e, ids.model_instance));
    const RendererModelLod* level = &record(e)->lods[0];
    ASSERT_EQ(level->mesh_count, 2u);
    const u64 held = ((const u64*)level->meshes[1].instances.items)[0];
    const EcsProceduralPose procedural = {};
    ecs_set(w, e, ids.procedural_pose, &procedural);
    tick();
    EcsSkinnedModel* skin = (EcsSkinnedModel*)get<EcsSkinnedModel>(e, ids.skinned_model);
    ((JointPose*)skin->poses)[1].translation = vec3{0, 2, 0};
    tick();
    const RendererInstance* inst = renderer_get_instance(r, held);
    EXPECT_NEAR(inst->position.x, 10.0f, 1e-5f);
    EXPECT_NEAR(inst->position.y, 2.0f, 1e-5f) << "the hand's joint, moved by the pose";
    ((JointPose*)skin->poses)[1].translation = vec3{0, 3, 1};
    tick();
    EXPECT_NEAR(inst->position.y, 3.0f, 1e-5f);
    EXPECT_NEAR(inst->position.z, 1.0f, 1e-5f);
}

// Forty 64-joint walkers started together, flushed from a scope of one lane with idle job lanes
// (the engine frame): one job poses and skins their rows on several lanes, while a walker alone in a
// table of its own is posed and then skinned on this lane by the two systems.
class BridgeManySkinned : public BridgeGpu {
protected:
    static constexpr u32 kModels = 40, kJoints = 64, kFloats = 12 * kJoints;
    void SetUp() override {
        BridgeGpu::SetUp();
        RendererInitDesc d = desc();
        d.max_bones = 2 * kModels * kJoints;
        start_bridge(d);
        SkeletonSpec skeleton;
        for (u32 j = 0; j < kJoints; ++j) skeleton.parents.push_back(limb_skeleton_parent(j));
        skeleton.radius = 0.1f;
        grid = make_grid_prim(16, 1, kJoints).cook();
        model = add_model("m/walker.qvm", model_blob({MeshSpec{{SubSpec{&grid, grid.get()->flags}}, 0}}, 0, 0, {}, &skeleton));
        TestBlob clip = build_clip(walk_clip_recipe(kJoints, 90));
        void* p = asset_try_alloc(assets, clip.size);
        memcpy(p, clip.data(), clip.size);
        const AssetHandle walk = asset_register_blob(assets, "a/walk.qva", p, clip.size, "AnimationBlobAsset");
        for (u32 i = 0; i < kModels; ++i) {
            WorldTransform t = ecs_transform_identity();
            t.position = vec3{(f32)(i % 8) * 3.0f, 0.0f, (f32)(i / 8) * 3.0f};
            walkers.push_back(model_entity(model, t));
        }
        const u64 alone = ecs_component_register(w, 4, 4, "WalksAlone");
        const u32 mark = 1;
        ecs_set(w, walkers.back(), alone, &mark);  // the lone walker: the last, so walkers[0] is of the job
        tick(3);  // instances and skinning buffers
        for (EcsEntity e : walkers) {
            EcsAnimationRef ref = {};
            ref.animation.handle = walk;
            ecs_set(w, e, ids.animation_ref, &ref);
        }
        tick();  // every layer starts at time zero in the same frame
    }
    // Every walker at the lone walker's clip time with its palette (bit for bit) and pose bounds, the
    // same palette in its instance's bones, and a palette that moved since `last`, which it becomes.
    void expect_in_step(const char* what, std::vector<f32>* last) {
        const EcsSkinnedModel* lone = get<EcsSkinnedModel>(walkers.back(), ids.skinned_model);
        ASSERT_EQ(lone->joint_count, kJoints);
        const std::vector<f32> palette(lone->palette, lone->palette + kFloats);
        EXPECT_NE(palette, *last) << what << ": the walkers moved";
        const f32 time = get<EcsAnimationLayer>(walkers.back(), ids.animation_layer)->layer.clips[0].time;
        const f32* bones = (const f32*)gpu_staged_buffer_ptr(&r->geometry->bones.buffer);
        for (EcsEntity e : walkers) {
            const EcsSkinnedModel* skin = get<EcsSkinnedModel>(e, ids.skinned_model);
            EXPECT_EQ(get<EcsAnimationLayer>(e, ids.animation_layer)->layer.clips[0].time, time) << what;
            EXPECT_EQ(memcmp(skin->palette, palette.data(), kFloats * 4), 0) << what << ", walker " << e;
            EXPECT_EQ(memcmp(skin->pose_bounds, lone->pose_bounds, sizeof skin->pose_bounds), 0) << what << ", " << e;
            const u64 h = get<EcsModelInstance>(e, ids.model_instance)->instance;
            const RendererModelInstance* rec = renderer_get_model_instance(r, h);
            ASSERT_NE(rec, nullptr);
            EXPECT_TRUE(model_instance_bones_written(r, h));
            const f32* sent = bones + (u64)(renderer_bones_offset(&r->geometry->bones) + rec->palette_first) * RENDERER_BONE_FLOATS;
            EXPECT_EQ(memcmp(sent, palette.data(), kFloats * 4), 0) << what << ": the bones of walker " << e;
        }
        *last = palette;
        r->frame_counter++;  // the renderer's frame moves on, as renderer_update does
    }
    TestSubmeshBlob grid;
    AssetHandle model = {};
    std::vector<EcsEntity> walkers;
};

TEST_F(BridgeManySkinned, WalkersPosedOnSeveralLanesMatchOneAnother) {
    std::vector<f32> last;
    for (u32 frame = 0; frame < 4; ++frame) {
        run_lanes(
            1, 16,
            [&](u32) {
                ecs_scope_begin(w);
                ecs_transform_update(w);
                ecs_renderer_update(w);
                const EcsFlushDesc flush = {1.0f / 60.0f, frame == 3 ? 2 : 1};  // the last: two steps in one flush
                ecs_flush(w, &flush);
                ecs_scope_end(w);
            },
            QV_MB(64));
        char what[32];
        snprintf(what, sizeof what, "frame %u", frame);
        expect_in_step(what, &last);
    }
}

AssetEntry* g_committed_late;
void commit_late_system(EcsIter*) { g_committed_late->state = ASSET_STATE_READY; }

// The walkers' model asset is committed after the pose system has looked at it and before the
// skinning system does: the walkers of the job are skinned in that same frame, as the lone one is.
TEST_F(BridgeManySkinned, AModelCommittedBetweenPoseAndSkinningIsSkinnedThatFrame) {
    const EcsTerm terms[] = {EcsIn(EcsSkinnedModel)};
    const u32 systems[] = {ecs_system_find(w, animation_pose_system)->index,
                           ecs_system_get_or_create(w, commit_late_system, terms, 1, ECS_LANES_SINGLE, 0, "commit")->index,
                           ecs_system_find(w, animation_skinning_system)->index};
    g_committed_late = asset_get_entry(assets, model);
    std::vector<f32> last;
    for (u32 frame = 0; frame < 3; ++frame) {
        if (frame == 1) g_committed_late->state = ASSET_STATE_LOADING;  // committed between the two systems
        run_lanes(
            1, 16,
            [&](u32) {
                ecs_scope_begin(w);
                for (u32 s : systems) ecs_system_run(w, s);
                ecs_flush_frame(w, 1.0f / 60.0f);
                ecs_scope_end(w);
            },
            QV_MB(64));
        ASSERT_EQ(g_committed_late->state, ASSET_STATE_READY);
        char what[32];
        snprintf(what, sizeof what, "frame %u", frame);
        expect_in_step(what, &last);
    }
}

}  // namespace
