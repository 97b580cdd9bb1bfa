// The renderer bridge's records and checks that need no device: the render list lookup, the
// spawn descriptor's one-source rule, the levels of detail a model reference asks for and the
// order of the systems the module queues.
#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/engine/rendering/model_blob_maker.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

namespace {

// The lookup returns the address of the element whose index is the bit, so 0 and 31 are the two
// ends of the valid range. EXPECT_DEATH runs its statement in a child process, so the assert for
// bit 32 does not end the test run, and the pattern also pins the bit number in the message.
TEST(EcsRenderer, RenderListThirtyOneIsTheLastAndThirtyTwoStops) {
    static EcsRenderListsResource lists;
    EXPECT_EQ(ecs_render_list(lists.lists, 0), &lists.lists[0]);
    EXPECT_EQ(ecs_render_list(lists.lists, 31), &lists.lists[31]);
    EXPECT_DEATH(ecs_render_list(lists.lists, 32), "assert triggered: ecs_render_list: bit 32 is past 32");
}

// No renderer or asset system is set up here, so the handles have no object behind them. The rule
// has to be checked from the descriptor alone, before a handle is looked up.
TEST(EcsRenderer, ASpawnNeedsExactlyOneSource) {
    EcsTestWorld t;
    struct Case {
        const char* what;
        u64 submesh, model, asset;
    };
    // A handle keeps its generation in the upper 32 bits: this is generation 1, index 3. The plain
    // 3 in the last case has the same index but generation 0, so it counts as no source at all.
    const u64 set = 1ull << 32 | 3;
    const Case cases[] = {
        {"none", 0, 0, 0},
        {"submesh and model", set, set, 0},
        {"model and asset", 0, set, set},
        {"all three", set, set, set},
        {"generation 0 counts as unset", 3, 0, 0},
    };
    // Each spawn dies in its own child process, so the world made above stays usable for the next
    // case.
    for (const Case& c : cases) {
        EcsRendererSpawnDesc d = {};
        d.submesh = c.submesh;
        d.model = c.model;
        d.model_asset.handle = c.asset;
        d.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        EXPECT_DEATH(ecs_renderer_spawn(t.w, nullptr, &d),
                     "assert triggered: ecs_renderer_spawn: set exactly one of submesh/model/model_asset")
            << c.what;
    }
}

// No frame is run in this test, so whatever is read after the spawn, the node entity included, was
// made by the spawn call itself.
TEST(EcsRenderer, AModelAssetSpawnsItsNodesAtOnce) {
    EcsTestWorld t;
    AssetSystemDesc ad = {};
    ad.bare = 1;
    AssetSystem* assets = asset_system_create(&ad);
    // The spawn gets just the world and a descriptor, so the asset system has to be in the
    // "AssetSystem" resource before the model handle can be resolved.
    ecs_resource_set(t.w, ecs_resource_declare(t.w, "AssetSystem"), assets);
    const std::vector<u8> bytes =
        model_blob({}, 0, 0, {NodeSpec{"lamp", 0, {0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}}});
    // The blob is copied into memory obtained from the asset system, and that pointer, not the
    // vector's, is what gets registered.
    void* p = asset_try_alloc(assets, bytes.size());
    memcpy(p, bytes.data(), bytes.size());
    const AssetHandle asset = asset_register_blob(assets, "m/lamp.qvm", p, (u32)bytes.size(), "ModelBlobAsset");

    EcsRendererSpawnDesc d = {};
    d.model_asset.handle = asset;
    d.transform = LocalTransform{{5, 0, 0}, {0, 0, 0, 1}, {2, 2, 2}};
    d.hidden = 1;
    d.name = "a name longer than sixty-three bytes is cut where the name field ends, here";
    const EcsEntity e = ecs_renderer_spawn(t.w, nullptr, &d);
    const EcsRendererIds ids = ecs_renderer_ids(t.w);
    const EcsVisibility* vis = (const EcsVisibility*)ecs_get(t.w, e, ids.visibility);
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(vis->visible, 0);
    const EntityName* name = (const EntityName*)ecs_get(t.w, e, ids.entity_name);
    ASSERT_NE(name, nullptr);
    // 63 bytes of text leave one byte of a 64-byte field for the terminator; a longer name is
    // shortened instead of being refused.
    EXPECT_EQ(name->name.len, 63u);
    EXPECT_TRUE(ecs_has(t.w, e, ids.model_ref));
    const EcsModelNodeChildren* nodes = (const EcsModelNodeChildren*)ecs_get(t.w, e, ids.model_node_children);
    ASSERT_NE(nodes, nullptr);
    // This must stop the test on a mismatch, since the checks below follow nodes->first.
    ASSERT_EQ(nodes->count, 1u);
    // The node's world transform is the root's applied to its own: x = 5 + 2 * 0 = 5, y = 0 + 2 *
    // 1 = 2, scale = 2 * 1 = 2. It is already filled in although the transform systems have not
    // run.
    const WorldTransform* wt = (const WorldTransform*)ecs_get(t.w, nodes->first, ids.world);
    ASSERT_NE(wt, nullptr);
    EXPECT_FLOAT_EQ(wt->position.x, 5.0f);
    EXPECT_FLOAT_EQ(wt->position.y, 2.0f);  // the root's scale applies to the node's model position
    EXPECT_FLOAT_EQ(wt->scale.x, 2.0f);
    EXPECT_STREQ(((const EntityName*)ecs_get(t.w, nodes->first, ids.entity_name))->name.value, "lamp");
    asset_system_destroy(assets);
}

// A level is kept when its asset is ready and its coverage is above zero and below that of the
// last kept level. The returned count covers kept levels only, while the pending flag reports a
// level that is set but not ready yet.
TEST(EcsRenderer, ExtraLevelsAreSetReadyAndStrictlyDescending) {
    AssetSystemDesc ad = {};
    ad.bare = 1;
    AssetSystem* assets = asset_system_create(&ad);
    const std::vector<u8> bytes = model_blob({}, 0, 0);
    // The four assets share the same bytes but have separate paths, which gives four distinct
    // ready handles.
    AssetHandle ready[4];
    for (u32 i = 0; i < 4; ++i) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        char path[32];
        snprintf(path, sizeof path, "m/lod%u.qvm", i);
        ready[i] = asset_register_blob(assets, path, p, (u32)bytes.size(), "ModelBlobAsset");
    }
    // The generation half is 1, so the entry is not skipped as unset the way handle 0 is; it has
    // to be reported as pending instead.
    const u64 loading = 1ull << 32 | 999;  // set, but no asset behind it
    struct Entry {
        u64 handle;
        f32 coverage;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<f32> want;
        b32 pending;
    };
    // In the first case 0.5 is kept, the second 0.5 is not below it and drops out, and 0.25
    // follows, giving two levels. In the second, 0.1 still passes after 0 and -1, so a dropped
    // level must not lower the limit for later ones. The loading case shows that a pending level
    // does not end the walk: 0.1 is still returned.
    const Case cases[] = {
        {"repeated coverage", {{ready[0], 0.5f}, {ready[1], 0.5f}, {ready[2], 0.25f}}, {0.5f, 0.25f}, 0},
        {"zero and negative dropped", {{ready[0], 0.3f}, {ready[1], 0.0f}, {ready[2], -1.0f}, {ready[3], 0.1f}}, {0.3f, 0.1f}, 0},
        {"unset entries skipped", {{0, 0.6f}, {ready[1], 0.2f}}, {0.2f}, 0},
        {"a loading level is pending", {{ready[0], 0.4f}, {loading, 0.2f}, {ready[2], 0.1f}}, {0.4f, 0.1f}, 1},
        {"rising coverage dropped", {{ready[0], 0.2f}, {ready[1], 0.4f}}, {0.2f}, 0},
    };
    for (const Case& c : cases) {
        EcsModelRef ref = {};
        ref.extra_lods.count = (u32)c.entries.size();
        for (u32 i = 0; i < c.entries.size(); ++i) {
            ref.extra_lods.entries[i].model.handle = c.entries[i].handle;
            ref.extra_lods.entries[i].switch_coverage = c.entries[i].coverage;
        }
        ModelLodEntry out[ECS_MODEL_EXTRA_LODS];
        // Cleared for each case, so the 1 from the loading case cannot carry over into the next
        // one.
        b32 pending = 0;
        const u32 n = ecs_model_ref_lods(&ref, assets, out, &pending);
        // The size has to match before the loop, as entries of out past n are never written.
        // Coverages are compared exactly because they are passed through without arithmetic.
        ASSERT_EQ(n, c.want.size()) << c.what;
        for (u32 i = 0; i < n; ++i) EXPECT_EQ(out[i].switch_coverage, c.want[i]) << c.what;
        EXPECT_EQ(pending, c.pending) << c.what;
    }
    asset_system_destroy(assets);
}

TEST(EcsRenderer, TheUpdateQueuesTheSystemsInTheirOrderFromTheMainLaneOnly) {
    // Statics can be written by the lambda without a capture and are still there to check once the
    // lanes have finished.
    static EcsSystemFn queued[40];
    static u32 count, off_lane;
    EcsWorld* made = run_world(2, [](EcsWorld* w, u32 lane) {
        ecs_scope_begin(w);
        // Lane 1 calls the update first and the barrier follows, so the run count lane 0 then
        // stores in off_lane includes anything lane 1 might have queued. Without the barrier the
        // two lanes would race and a zero would prove nothing.
        if (lane == 1) ecs_renderer_update(w);  // another lane queues nothing
        lane_sync(tctx_get(), __FILE__, __LINE__);
        if (lane == 0) {
            off_lane = (u32)w->run_count;
            ecs_renderer_update(w);
        }
        // Holds lane 1 back until lane 0 has queued its systems and copied the list, so neither
        // lane enters the flush while the list is being read.
        lane_sync(tctx_get(), __FILE__, __LINE__);
        if (lane == 0) {
            count = (u32)w->run_count;
            // The copy stops at 40 entries but count keeps the real length, so a longer list fails
            // the size check below and does not overrun the array.
            for (u32 i = 0; i < count && i < 40; ++i) queued[i] = ecs_system_get(w, ecs_run_list_at(w, i))->fn;
        }
        ecs_flush_frame(w, 0.0f);
        ecs_scope_end(w);
    });
    WorldGuard guard{made};
    EXPECT_EQ(off_lane, 0u);
    // The order is part of what is tested: for example, poses are computed before skinning, and
    // the validation systems come last. A system added to the update needs its entry here at the
    // same position.
    const EcsSystemFn want[] = {resolve_model_refs_system,     spawn_submesh_entities,
                                spawn_model_node_entities,     ensure_submesh_children,
                                register_submesh_children,     release_unreferenced_models_system,
                                sync_model_refs_system,        sync_dirty_material_assets,
                                sync_material_system,          sync_material_instance_system,
                                sync_submesh_visibility,       resolve_animation_refs_system,
                                resolve_bone_attachment_system, ensure_animation_buffers_system,
                                animation_pose_system,         animation_skinning_system,
                                sync_model_instances_system,   sync_submesh_instances_system,
                                sync_model_bones_system,       sync_model_bone_attachments_system,
                                sync_point_lights_system,      sync_spot_lights_system,
                                sync_directional_lights_system, sync_scene_settings_system,
                                sync_static_shadow_submesh_system,
                                sync_static_shadow_model_system, sync_projection_override_submesh_system,
                                sync_projection_override_model_system, sync_post_processing_system,
                                ecs_render_lists_system,       sync_reflection_probes_system,
                                sync_reflection_probe_lists_system, validate_submesh_renderable,
                                validate_model_renderable,     validate_model_ref};
    // Ends the test on a different length, so the loop cannot read past the end of want.
    ASSERT_EQ(count, (u32)(sizeof want / sizeof want[0]));
    for (u32 i = 0; i < count; ++i) EXPECT_EQ(queued[i], want[i]) << i;
}

// The setter acts on an entity that has both transform components. With one missing it changes
// nothing and does not add the other.
TEST(EcsRenderer, SetTransformWritesBothTransformsOrNeither) {
    EcsTestWorld t;
    const EcsRendererIds ids = ecs_renderer_ids(t.w);
    // The two values differ in each field checked below: position y goes from 1 to 5 and scale x
    // from 1 to 2, so a skipped write shows.
    const LocalTransform before = {{1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1}};
    const LocalTransform after = {{4, 5, 6}, {0, 0, 0, 1}, {2, 2, 2}};
    const EcsEntity both = ecs_new_entity(t.w), local_only = ecs_new_entity(t.w);
    ecs_set(t.w, both, ids.local, &before);
    ecs_set(t.w, both, ids.world, &before);
    ecs_set(t.w, local_only, ids.local, &before);
    ecs_renderer_set_transform(t.w, both, &after);
    ecs_renderer_set_transform(t.w, local_only, &after);
    EXPECT_EQ(((const LocalTransform*)ecs_get(t.w, both, ids.local))->position.y, 5.0f);
    EXPECT_EQ(((const WorldTransform*)ecs_get(t.w, both, ids.world))->scale.x, 2.0f);
    // The local transform keeps its old y of 1: a partial update would leave 5 here.
    EXPECT_EQ(((const LocalTransform*)ecs_get(t.w, local_only, ids.local))->position.y, 1.0f);
    EXPECT_FALSE(ecs_has(t.w, local_only, ids.world));
}

}  // namespace
