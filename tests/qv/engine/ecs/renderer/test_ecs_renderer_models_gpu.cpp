// Model references through the bridge's systems on the test device: resolution into a submesh or
// model instance, submesh and node children, the children array, refusals of damaged models and
// out-of-range slots, materials on LOD levels, and the release of renderer objects.
#include <math.h>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Builds models from three small grids and starts the bridge for each test. Resolution is spread
// over frames, so a test's tick counts matter: an instance can appear after one tick, while
// submesh children need several.
class BridgeModels : public BridgeGpu {
protected:
    void SetUp() override {
        BridgeGpu::SetUp();
        start_bridge();
        // Three grids of different sizes. Submesh specs keep pointers into this vector, so it must
        // not grow while a spec is in use.
        for (u32 i = 0; i < 3; ++i) grids.push_back(make_grid_prim(2 + i, 0).cook());
    }
    // A one-mesh model of n submeshes over the small grids, the names given first.
    std::vector<u8> submeshes(u32 n, const std::vector<const char*>& names = {}) {
        MeshSpec mesh{{}, 0};
        for (u32 i = 0; i < n; ++i) {
            // The grids repeat in turn: with 21 submeshes each of the three is used seven times.
            SubSpec s{&grids[i % grids.size()], 0};
            // Submeshes past the end of the list keep no name of their own; their children are
            // then called "submesh".
            if (i < names.size()) s.name = names[i];
            mesh.subs.push_back(s);
        }
        return model_blob({mesh}, 0, 0);
    }
    // Each call clones the default material, so a test gets separate handles and can tell which
    // one reached which slot.
    u64 material() {
        return renderer_clone_material(&r->materials, r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
    }
    std::vector<TestSubmeshBlob> grids;
};

// A model with one submesh and no joints takes the short way: one submesh instance on the entity
// itself and no children. Adding a level of detail must then replace that instance, because a
// single submesh instance can't hold levels.
TEST_F(BridgeModels, AStaticOneSubmeshModelBecomesOneSubmeshInstance) {
    const EcsEntity e = model_entity(add_model("m/one.qvm", submeshes(1)));
    tick();
    const EcsModel* model = get<EcsModel>(e, ids.model);
    const EcsSubMeshInstance* inst = get<EcsSubMeshInstance>(e, ids.submesh_instance);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(inst, nullptr);
    EXPECT_NE(renderer_get_instance(r, inst->instance), nullptr);
    EXPECT_FALSE(ecs_has(w, e, ids.model_instance));
    // The extra ticks let the spawning step run, so the empty children array below is its result
    // and not a sign that it hasn't run yet.
    tick(3);
    EXPECT_TRUE(ecs_has(w, e, ids.submesh_spawned));
    const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(e, ids.submesh_children);
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->count, 0u) << "the single instance spawns no submesh children";
    EXPECT_EQ(ecs_component_entity_count(w, ids.submesh), 0u);

    // An extra level added later makes it a model instance.
    const u64 single = inst->instance;
    // The reference is copied, changed and written back with ecs_set(), which is what tells the
    // systems that it changed.
    EcsModelRef ref = *get<EcsModelRef>(e, ids.model_ref);
    ref.extra_lods.count = 1;
    ref.extra_lods.entries[0].model.handle = add_model("m/one_coarse.qvm", submeshes(1));
    ref.extra_lods.entries[0].switch_coverage = 0.3f;
    ecs_set(w, e, ids.model_ref, &ref);
    tick(2);
    // The old handle no longer finds an object, so the single instance was released and not left
    // behind next to the new one.
    EXPECT_EQ(renderer_get_instance(r, single), nullptr);
    EXPECT_FALSE(ecs_has(w, e, ids.submesh_instance));
    const EcsModelInstance* mi = get<EcsModelInstance>(e, ids.model_instance);
    ASSERT_NE(mi, nullptr);
    // The model itself is level 0 and the one extra entry is level 1.
    EXPECT_EQ(renderer_get_model_instance(r, mi->instance)->lod_count, 2u);
}

TEST_F(BridgeModels, AModelGetsNamedSubmeshChildrenAndNodesThatGoWithIt) {
    // A node with the joint or mesh flag gets no entity, so "hinge" (index 0) and the unnamed node
    // (index 3) are the two that spawn.
    const std::vector<NodeSpec> nodes = {
        {"hinge", 0, {0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {"bone", MODEL_NODE_FLAG_JOINT, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {"body", MODEL_NODE_FLAG_HAS_MESH, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {nullptr, 0, {2, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
    };
    MeshSpec mesh{{SubSpec{&grids[0], 0}, SubSpec{&grids[1], 0}}, 0};
    mesh.subs[1].name = "visor";
    const AssetHandle asset = add_model("m/two.qvm", model_blob({mesh}, 0, 0, nodes));
    const f32 h = sqrtf(0.5f);
    const EcsEntity e = model_entity(asset, WorldTransform{{10, 0, 0}, {0, h, 0, h}, {2, 2, 2}});
    tick(4);
    const EcsModelInstance* mi = get<EcsModelInstance>(e, ids.model_instance);
    ASSERT_NE(mi, nullptr);
    const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(e, ids.submesh_children);
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->count, 2u);
    const char* want_names[2] = {"submesh", "visor"};
    EcsEntity subs[2];
    // Checks the link both ways: the array gives the child at each slot, and the child names the
    // same model and slot and has the model entity as its parent.
    for (u32 slot = 0; slot < 2; ++slot) {
        subs[slot] = children->items[slot];
        ASSERT_NE(subs[slot], 0u) << slot;
        const EcsSubMesh* s = get<EcsSubMesh>(subs[slot], ids.submesh);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->model, e);
        EXPECT_EQ(s->slot, slot);
        EXPECT_STREQ(get<EntityName>(subs[slot], ids.entity_name)->name.value, want_names[slot]);
        EXPECT_EQ(get<EcsParent>(subs[slot], ids.parent)->parent, e);
        EXPECT_TRUE(ecs_has(w, subs[slot], ids.submesh_registered));
    }
    // Two of the four nodes are spawnable; they hang from the model entity, placed from its root.
    const EcsModelNodeChildren* node_children = get<EcsModelNodeChildren>(e, ids.model_node_children);
    ASSERT_NE(node_children, nullptr);
    ASSERT_EQ(node_children->count, 2u);
    // Node children are stored as a first id and a count, so their ids are consecutive and the
    // second is first + 1.
    const EcsEntity hinge = node_children->first, unnamed = node_children->first + 1;
    EXPECT_STREQ(get<EntityName>(hinge, ids.entity_name)->name.value, "hinge");
    EXPECT_EQ(get<EntityName>(unnamed, ids.entity_name)->name.len, 0u);
    // The index refers to the model's full node list, so the second spawned node has 3 and not 1.
    EXPECT_EQ(get<EcsModelNode>(unnamed, ids.model_node)->index, 3u);
    const WorldTransform* placed = get<WorldTransform>(unnamed, ids.world);
    // A quarter turn about y takes the node's +x (scaled by 2) to -z.
    EXPECT_NEAR(placed->position.x, 10.0f, 1e-4f);
    // The node's (2, 0, 0) doubles to (4, 0, 0), turns to (0, 0, -4) and moves by the entity's
    // (10, 0, 0) to (10, 0, -4).
    EXPECT_NEAR(placed->position.z, -4.0f, 1e-4f);

    // Losing the reference releases the resolved state within a frame; the nodes stay.
    const u64 instance = mi->instance;
    ecs_remove(w, e, ids.model_ref);
    tick();
    EXPECT_FALSE(ecs_has(w, e, ids.model));
    EXPECT_FALSE(ecs_has(w, e, ids.model_instance));
    EXPECT_EQ(renderer_get_model_instance(r, instance), nullptr);
    EXPECT_FALSE(ecs_is_alive(w, subs[0]));
    EXPECT_FALSE(ecs_is_alive(w, subs[1]));
    EXPECT_TRUE(ecs_is_alive(w, hinge));
    // Deleting the model entity takes its nodes, skipping one already deleted.
    ecs_delete(w, hinge);
    ecs_delete(w, e);
    EXPECT_FALSE(ecs_is_alive(w, unnamed));
}

// A new asset takes two ticks: the first releases everything made from the old model, and the
// second resolves the new one. The checks after each tick pin that order.
TEST_F(BridgeModels, AReferenceToAnotherAssetReleasesAndResolvesAgain) {
    const EcsEntity e = model_entity(add_model("m/first.qvm", submeshes(2)));
    tick(4);
    const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(e, ids.submesh_children);
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->count, 2u);
    // Child and instance ids are copied now, since the components they are read from go away with
    // the old model.
    const EcsEntity old_child = children->items[0];
    const u64 old_instance = get<EcsModelInstance>(e, ids.model_instance)->instance;
    EcsModelRef ref = *get<EcsModelRef>(e, ids.model_ref);
    ref.model.handle = add_model("m/second.qvm", submeshes(1));
    ecs_set(w, e, ids.model_ref, &ref);
    tick();
    EXPECT_FALSE(ecs_has(w, e, ids.model));
    EXPECT_EQ(renderer_get_model_instance(r, old_instance), nullptr);
    EXPECT_FALSE(ecs_is_alive(w, old_child));
    tick();
    EXPECT_TRUE(ecs_has(w, e, ids.submesh_instance)) << "the new asset resolves as a single submesh instance";
    EXPECT_EQ(get<EcsModel>(e, ids.model)->model, renderer_find_model_for_asset(r, ref.model.handle));
}

TEST_F(BridgeModels, ASceneTaggedModelTagsItsSubmeshChildren) {
    struct SceneEntityTag {
        u8 _;
    };
    const u64 scene_tag = ECS_COMPONENT_ID(w, SceneEntityTag);
    const AssetHandle asset = add_model("m/pair.qvm", submeshes(2));
    // Both entities use the same asset and differ only in the tag, so a tag on the plain one's
    // children could not have come from the asset.
    const EcsEntity tagged = model_entity(asset), plain = model_entity(asset);
    const SceneEntityTag tag = {0};
    ecs_set(w, tagged, scene_tag, &tag);
    tick(4);
    for (const EcsEntity model : {tagged, plain}) {
        const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(model, ids.submesh_children);
        ASSERT_NE(children, nullptr);
        ASSERT_EQ(children->count, 2u);
        for (u32 slot = 0; slot < 2; ++slot)
            EXPECT_EQ((b32)ecs_has(w, children->items[slot], scene_tag), (b32)(model == tagged)) << slot;
    }
}

// With 21 submeshes the last slot is 20. The array stays at its first capacity of 8 through three
// ticks and grows in the fourth; 16 would still be too small for slot 20, so it goes to 32.
TEST_F(BridgeModels, SlotTwentyGrowsTheChildrenArrayFromEightToThirtyTwo) {
    const EcsEntity e = model_entity(add_model("m/many.qvm", submeshes(21)));
    tick(3);
    const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(e, ids.submesh_children);
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->capacity, 8u);
    tick();
    EXPECT_EQ(children->capacity, 32u);
    EXPECT_EQ(children->count, 21u);
    for (u32 slot = 0; slot < 21; ++slot) EXPECT_EQ(get<EcsSubMesh>(children->items[slot], ids.submesh)->slot, slot);
}

TEST_F(BridgeModels, ASlotPastTheSubmeshesIsRefusedOnce) {
    const EcsEntity e = model_entity(add_model("m/pair.qvm", submeshes(2)));
    tick(4);
    struct Case {
        u32 slot;
    };
    // 2 is the first slot past the end. 0xFFFFFFFF would wrap to 0 if 1 were added to it, and
    // 1000000 would call for a huge array if the slot were used before it was checked.
    for (const Case c : {Case{2}, Case{0xFFFFFFFFu}, Case{1000000}}) {
        // A fresh capture for each case, and only() expects a single message, so the three ticks
        // must not repeat the warning.
        TestLogCapture log;
        const EcsEntity stray = ecs_new_entity(w);
        EcsSubMesh s = {};
        s.model = e;
        s.slot = c.slot;
        ecs_set(w, stray, ids.submesh, &s);
        tick(3);
        EXPECT_EQ(log.only(LOG_WARN, "renderer"), qv_test_msg(ECS_RENDERER_MSG_SLOT_RANGE, stray, c.slot, 2u)) << c.slot;
        const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(e, ids.submesh_children);
        EXPECT_EQ(children->count, 2u);
        // The refused slot must not make the array grow either.
        EXPECT_EQ(children->capacity, 8u);
    }
}

TEST_F(BridgeModels, ARefusedModelStaysUnresolvedUntilTheReferenceChanges) {
    std::vector<u8> damaged = submeshes(1);
    ModelBlobAsset* m = (ModelBlobAsset*)damaged.data();
    m->meshes.typehash ^= 1;  // the mesh table no longer names its records
    const AssetHandle bad = add_model("m/damaged.qvm", damaged);
    const AssetHandle good = add_model("m/good.qvm", submeshes(1));
    TestLogCapture log;
    const EcsEntity e = model_entity(bad);
    // The damaged model is met on four ticks but logged once, so the refusal is remembered and not
    // tried again on each frame.
    tick(4);
    EXPECT_FALSE(ecs_has(w, e, ids.model));
    EXPECT_FALSE(ecs_has(w, e, ids.submesh_instance));
    EXPECT_EQ(log.count(LOG_ERROR, "refused"), 1) << log.text();
    EcsModelRef ref = *get<EcsModelRef>(e, ids.model_ref);
    ref.model.handle = good;
    ecs_set(w, e, ids.model_ref, &ref);
    // The changed reference clears the refusal, and the good model resolves in a single tick.
    tick();
    EXPECT_TRUE(ecs_has(w, e, ids.submesh_instance));
    EXPECT_EQ(log.count(LOG_ERROR, "refused"), 1);
}

// A material set on a submesh child belongs to its slot and has to reach that slot in every level
// of detail. The base level has slots 0 and 1 and the coarse level only slot 0, so three instances
// take a material.
TEST_F(BridgeModels, AMaterialReachesItsSlotInEveryLevelThatHasIt) {
    const AssetHandle base = add_model("m/base.qvm", submeshes(2));
    const AssetHandle coarse = add_model("m/coarse.qvm", submeshes(1));
    const EcsEntity e = model_entity(base);
    EcsModelRef ref = *get<EcsModelRef>(e, ids.model_ref);
    ref.extra_lods.count = 1;
    ref.extra_lods.entries[0].model.handle = coarse;
    ref.extra_lods.entries[0].switch_coverage = 0.5f;
    ecs_set(w, e, ids.model_ref, &ref);
    tick(4);
    const EcsModelInstance* mi = get<EcsModelInstance>(e, ids.model_instance);
    ASSERT_NE(mi, nullptr);
    const RendererModelInstance* rec = renderer_get_model_instance(r, mi->instance);
    ASSERT_EQ(rec->lod_count, 2u);
    const EcsSubMeshChildren* children = get<EcsSubMeshChildren>(e, ids.submesh_children);
    ASSERT_EQ(children->count, 2u);
    const u64 m0 = material(), m1 = material();
    const EcsMaterialInstance mat0 = {m0}, mat1 = {m1};
    ecs_set(w, children->items[0], ids.material_instance, &mat0);
    ecs_set(w, children->items[1], ids.material_instance, &mat1);
    tick();
    // Looks up the instance for a submesh of the level's first mesh. An index past the row gives
    // 0, which is how the last check shows that the coarse level has no slot 1.
    const auto level_instance = [&](u32 level, u32 flat) {
        const RendererMeshRow* row = &rec->lods[level].meshes[0];
        return flat < row->instances.count ? ((const u64*)row->instances.items)[flat] : 0;
    };
    EXPECT_EQ(renderer_get_instance_material(r, level_instance(0, 0)), m0);
    EXPECT_EQ(renderer_get_instance_material(r, level_instance(0, 1)), m1);
    EXPECT_EQ(renderer_get_instance_material(r, level_instance(1, 0)), m0);
    EXPECT_EQ(level_instance(1, 1), 0u) << "the coarse level has no second submesh to take the material";
}

// Handles pack a slot and a generation, and a component owns its object only when the generation
// isn't 0. The test deletes rows of both kinds and checks the objects straight after each
// deletion, with no tick between, so the release happens inside ecs_delete().
TEST_F(BridgeModels, DeletingEntitiesReleasesEachObjectOnceAndGenerationZeroNever) {
    TestLogCapture log;
    const u64 submesh = renderer_create_submesh_from_blob(r, grids[0].get(), assets, 0);
    const u64 model = upload_model_asset(r, assets, add_model("m/held.qvm", submeshes(2)), 0);
    ASSERT_NE(submesh, 0u);
    ASSERT_NE(model, 0u);
    EcsRendererSpawnDesc d = {};
    d.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    d.submesh = submesh;
    d.material = material();
    const EcsEntity with_submesh = ecs_renderer_spawn(w, r, &d);
    // The description is used again for the second spawn, so the submesh and material are cleared
    // to make it a plain model spawn.
    d.submesh = 0;
    d.material = 0;
    d.model = model;
    const EcsEntity with_model = ecs_renderer_spawn(w, r, &d);
    const u64 sub_instance = get<EcsSubMeshInstance>(with_submesh, ids.submesh_instance)->instance;
    const u64 model_instance = get<EcsModelInstance>(with_model, ids.model_instance)->instance;
    ASSERT_NE(renderer_get_instance(r, sub_instance), nullptr);
    ASSERT_NE(renderer_get_model_instance(r, model_instance), nullptr);

    // The material is held twice: the entity's reference goes, the other stays.
    const u64 m = material();
    // Set by hand to stand for a second holder; releasing the entity's reference then leaves 1 and
    // the material stays alive.
    renderer_material_ref_get(r, m)->ref_count = 2;
    const EcsEntity with_material = ecs_new_entity(w);
    const EcsMaterialInstance held = {m};
    ecs_set(w, with_material, ids.material_instance, &held);

    // Rows whose handles carry generation 0 name live objects' slots but own nothing.
    const EcsEntity unowned = ecs_new_entity(w);
    // The mask keeps the slot and clears the generation: 0x500000007 would become 7.
    const EcsSubMeshInstance slot_only = {sub_instance & 0xFFFFFFFFull};
    const EcsModelInstance model_slot_only = {model_instance & 0xFFFFFFFFull};
    const EcsMaterialInstance material_slot_only = {m & 0xFFFFFFFFull};
    ecs_set(w, unowned, ids.submesh_instance, &slot_only);
    ecs_set(w, unowned, ids.model_instance, &model_slot_only);
    ecs_set(w, unowned, ids.material_instance, &material_slot_only);
    // If these rows counted as owners, this deletion would release objects that other entities
    // still use.
    ecs_delete(w, unowned);
    EXPECT_NE(renderer_get_instance(r, sub_instance), nullptr);
    EXPECT_NE(renderer_get_model_instance(r, model_instance), nullptr);
    EXPECT_EQ(renderer_material_ref_get(r, m)->ref_count, 2u);

    ecs_delete(w, with_submesh);
    ecs_delete(w, with_model);
    ecs_delete(w, with_material);
    EXPECT_EQ(renderer_get_instance(r, sub_instance), nullptr);
    EXPECT_EQ(renderer_get_model_instance(r, model_instance), nullptr);
    ASSERT_NE(renderer_material_ref_get(r, m), nullptr);
    EXPECT_EQ(renderer_material_ref_get(r, m)->ref_count, 1u);
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
}

// The last two arguments of model_blob(), 3 and 2, come back as 3 joints and a palette of 5. The
// test then checks the starting contents of the buffers and that each one is freed exactly once.
TEST_F(BridgeModels, ASkinnedModelGetsIdentityBuffersFreedWithTheComponent) {
    const EcsEntity e = model_entity(add_model("m/skinned.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 0}}, 3, 2)));
    tick();
    const EcsSkinnedModel* skin = get<EcsSkinnedModel>(e, ids.skinned_model);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->joint_count, 3u);
    EXPECT_EQ(skin->palette_count, 5u);
    // Three rows of four, with ones at places 0, 5 and 10. Each palette entry takes 12 floats, so
    // entry i starts at 12 * i.
    const f32 row_identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (u32 i = 0; i < skin->palette_count; ++i)
        EXPECT_EQ(memcmp(skin->palette + 12 * i, row_identity, sizeof row_identity), 0) << i;
    EXPECT_EQ(((const JointPose*)skin->poses)[2].rotation.w, 1.0f);
    // Count the frees that reach the module's allocator.
    struct Counting {
        Allocator inner;
        std::vector<void*> freed;
    };
    static Counting counting;
    Allocator* a = ecs_renderer_alloc(w);
    // The original allocator is copied before its fields are replaced, so the wrapper can pass
    // each block on to the real free with the real user pointer.
    counting.inner = *a;
    // A static keeps its contents when the test runs again in the same process, so the list starts
    // empty each time.
    counting.freed.clear();
    a->user = &counting;
    // Only a lambda that captures nothing converts to a plain function pointer, so the counter is
    // reached through the user pointer.
    a->free = [](void* user, void* p) {
        Counting* c = (Counting*)user;
        c->freed.push_back(p);
        c->inner.free(c->inner.user, p);
    };
    // The addresses are copied first, because `skin` is no longer valid once the component is
    // removed.
    const void* buffers[3] = {skin->palette, skin->joint_matrices, skin->poses};
    ecs_remove(w, e, ids.skinned_model);
    // Deleting the entity afterwards must add no further free, which the exact count of 3 below
    // confirms.
    ecs_delete(w, e);
    *a = counting.inner;
    ASSERT_EQ(counting.freed.size(), 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(counting.freed[i], buffers[i]);
}

}  // namespace
