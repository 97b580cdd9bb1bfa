// Instances following their entities on the test device: visibility and transforms of model and
// submesh instances, submesh children's flags on their model's levels, the render lists, and the
// one-time warnings about renderables that cannot be kept in step.
#include <functional>

#include <gtest/gtest.h>

#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Fixture with a started bridge and helpers that read the renderer's side of an entity. The
// helpers look records up through the entity's current handle at each call, so a test sees the
// state after its latest tick.
class BridgeSync : public BridgeGpu {
protected:
    void SetUp() override {
        BridgeGpu::SetUp();
        start_bridge();
        // Three grids of different sizes, enough for each submesh of the largest model here to
        // have its own geometry.
        for (u32 i = 0; i < 3; ++i) grids.push_back(make_grid_prim(2 + i, 0).cook());
    }
    // A blob with one mesh of n submeshes, which take the grids in turn: a fourth would use the
    // first grid again. The specs point into `grids`, so that vector must not grow between here
    // and the end of model_blob.
    std::vector<u8> submeshes(u32 n) {
        MeshSpec mesh{{}, 0};
        for (u32 i = 0; i < n; ++i) mesh.subs.push_back(SubSpec{&grids[i % grids.size()], 0});
        return model_blob({mesh}, 0, 0);
    }
    // A resolved model entity of n submeshes with its children in place.
    EcsEntity resolved(const char* path, u32 n) {
        const EcsEntity e = model_entity(add_model(path, submeshes(n)));
        tick(4);
        return e;
    }
    // The child entity standing for one submesh slot. The entity must have its children already,
    // as it does after resolved(), and slot must be below its submesh count.
    EcsEntity child(EcsEntity e, u32 slot) { return get<EcsSubMeshChildren>(e, ids.submesh_children)->items[slot]; }
    // Every submesh instance of a model entity's instance, level by level, row by row.
    std::vector<u64> instances_of(EcsEntity e, u32 level = 0) {
        // Reads the one level asked for. The order, mesh by mesh and then row by row, matters:
        // slot numbers index this vector, and the render lists are compared with it element by
        // element.
        std::vector<u64> out;
        const RendererModelInstance* rec = renderer_get_model_instance(r, get<EcsModelInstance>(e, ids.model_instance)->instance);
        const RendererModelLod* l = &rec->lods[level];
        for (u32 k = 0; k < l->mesh_count; ++k)
            for (u32 j = 0; j < l->meshes[k].instances.count; ++j)
                out.push_back(((const u64*)l->meshes[k].instances.items)[j]);
        return out;
    }
    // Reduced to 0 or 1, so that two readings can be compared with each other.
    b32 instance_visible(u64 h) { return (renderer_get_instance(r, h)->flags & RENDERER_INSTANCE_VISIBLE) != 0; }
    EcsRenderListsResource* lists() {
        return (EcsRenderListsResource*)ecs_resource_get(w, ecs_resource_find(w, "EcsRenderListsResource"));
    }
    // The address of the list's storage rather than its contents, for telling whether a build left
    // the buffer in place.
    const u64* list_items(u32 k) { return ecs_render_list(lists()->lists, k)->items; }
    // A copy, which stays as it was when a later tick rebuilds the list.
    std::vector<u64> list(u32 k) {
        const EcsRenderList* l = ecs_render_list(lists()->lists, k);
        return std::vector<u64>(l->items, l->items + l->count);
    }
    std::vector<TestSubmeshBlob> grids;
};

// A hidden instance keeps its last transform; shown again, it takes the current one.
TEST_F(BridgeSync, HiddenInstancesKeepTheirPlaceUntilShownForBothKinds) {
    const EcsEntity model = resolved("m/three.qvm", 3);
    const EcsEntity single = resolved("m/one.qvm", 1);
    // The submesh count decides the kind: three submeshes give the entity a model instance, a
    // single one gives it a submesh instance. The two keep their visibility and position in
    // different records.
    ASSERT_TRUE(ecs_has(w, model, ids.model_instance));
    ASSERT_TRUE(ecs_has(w, single, ids.submesh_instance));
    struct Kind {
        EcsEntity e;
        // Functions instead of values, because each is called again after every tick of the loop.
        std::function<b32()> visible;
        std::function<vec3()> position;
    };
    auto model_rec = [&] { return renderer_get_model_instance(r, get<EcsModelInstance>(model, ids.model_instance)->instance); };
    auto single_handle = [&] { return get<EcsSubMeshInstance>(single, ids.submesh_instance)->instance; };
    const Kind kinds[] = {
        {model, [&]() -> b32 { return model_rec()->visible != 0; }, [&] { return model_rec()->transform.position; }},
        {single, [&] { return instance_visible(single_handle()); },
         [&] { return renderer_get_instance(r, single_handle())->position; }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.e == model ? "model instance" : "submesh instance");
        const WorldTransform first = {{1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, k.e, ids.world, &first);
        // The first value is visibility and the second shadow casting, which stays on in both.
        const EcsVisibility hidden = {0, 1, 0}, shown = {1, 1, 0};
        ecs_set(w, k.e, ids.visibility, &hidden);
        tick();
        EXPECT_FALSE(k.visible());
        // The entity moved to x = 1 in the same frame in which it was hidden, so the instance must
        // still be at the origin where it was created.
        EXPECT_EQ(k.position().x, 0.0f) << "a hidden entity's move is not sent";

        const WorldTransform moved = {{4, 5, 6}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, k.e, ids.world, &moved);
        tick();
        EXPECT_FALSE(k.visible());
        EXPECT_EQ(k.position().x, 0.0f);

        // The transform is not set again in this frame: the change of visibility alone has to
        // bring the position over. The instance goes from 0 straight to 4, and the place at x = 1
        // never reaches it.
        ecs_set(w, k.e, ids.visibility, &shown);
        tick();
        EXPECT_TRUE(k.visible());
        EXPECT_EQ(k.position().x, 4.0f);
        EXPECT_EQ(k.position().z, 6.0f);
    }
    // Shadow casting off reaches a submesh instance.
    const EcsVisibility no_shadow = {1, 0, 2};
    // The loop left this entity shown, so shadow casting is the change that matters here.
    ecs_set(w, single, ids.visibility, &no_shadow);
    tick();
    const u64 h = get<EcsSubMeshInstance>(single, ids.submesh_instance)->instance;
    EXPECT_EQ(renderer_get_instance(r, h)->flags & RENDERER_INSTANCE_CASTS_SHADOW, 0);
}

// A child's flags reach its slot in every level that has it; a level with fewer instances is
// left alone.
TEST_F(BridgeSync, ASubmeshChildHidesItsSlotInEveryLevelThatHasIt) {
    // resolved() is not used because the second level has to be in the reference before the first
    // tick.
    const EcsEntity e = model_entity(add_model("m/three.qvm", submeshes(3)));
    EcsModelRef ref = *get<EcsModelRef>(e, ids.model_ref);
    // The count leaves out the main model: one extra level makes the lod_count of 2 checked below.
    ref.extra_lods.count = 1;
    ref.extra_lods.entries[0].model.handle = add_model("m/three_coarse.qvm", submeshes(1));
    ref.extra_lods.entries[0].switch_coverage = 0.3f;
    ecs_set(w, e, ids.model_ref, &ref);
    tick(4);
    ASSERT_EQ(renderer_get_model_instance(r, get<EcsModelInstance>(e, ids.model_instance)->instance)->lod_count, 2u);
    const std::vector<u64> fine = instances_of(e, 0), coarse = instances_of(e, 1);
    ASSERT_EQ(fine.size(), 3u);
    ASSERT_EQ(coarse.size(), 1u);

    // The coarse level's single instance is slot 0, the slot of child 0. Compared before and
    // after, it shows that an orphan's flags are held back on this level too, and that hiding slot
    // 2 does not spill over to a level with one slot.
    const b32 coarse_before = instance_visible(coarse[0]);
    const EcsVisibility hidden = {0, 0, 0};
    ecs_set(w, child(e, 2), ids.visibility, &hidden);
    ecs_set(w, child(e, 0), ids.visibility, &hidden);
    const EcsSubMeshOrphan orphan = {};
    // Tagged before the next tick, so the hidden flag set just above is never seen without the
    // orphan tag.
    ecs_set(w, child(e, 0), ids.submesh_orphan, &orphan);
    tick(2);
    EXPECT_TRUE(instance_visible(fine[0])) << "an orphaned child leaves its instance to the model";
    EXPECT_TRUE(instance_visible(fine[1]));
    EXPECT_FALSE(instance_visible(fine[2]));
    EXPECT_EQ(instance_visible(coarse[0]), coarse_before) << "the coarse level has no slot 2";
}

TEST_F(BridgeSync, RenderListsFollowMasksAndChildrenOverrideTheirSlot) {
    const EcsEntity e = resolved("m/three.qvm", 3);
    const std::vector<u64> all = instances_of(e);
    ASSERT_EQ(all.size(), 3u);
    // Bit k of the mask stands for list k: 0b101 puts the three instances into lists 0 and 2 and
    // leaves list 1 empty.
    const EcsRenderLists mask = {0b101};
    ecs_set(w, e, ids.render_lists, &mask);
    tick();
    EXPECT_EQ(list(0), all);
    EXPECT_EQ(list(1), std::vector<u64>{});
    EXPECT_EQ(list(2), all);

    // Child 0 opts out of every list; child 1 moves to list 1.
    const EcsRenderLists none = {0}, second = {0b10};
    ecs_set(w, child(e, 0), ids.render_lists, &none);
    ecs_set(w, child(e, 1), ids.render_lists, &second);
    tick();
    const std::vector<u64> rest = {all[2]};
    EXPECT_EQ(list(0), rest);
    EXPECT_EQ(list(1), std::vector<u64>{all[1]});
    EXPECT_EQ(list(2), rest);

    // Setting the same masks again rebuilds to the same lists: no version moves.
    u32 versions[ECS_RENDER_LIST_COUNT];
    memcpy(versions, lists()->versions, sizeof versions);
    // Kept along with the versions, so that a build which swaps the storage while the contents
    // stay equal would be noticed too.
    const u64* buffer = list_items(0);
    ecs_set(w, e, ids.render_lists, &mask);
    ecs_set(w, child(e, 1), ids.render_lists, &second);
    tick();
    EXPECT_EQ(memcmp(versions, lists()->versions, sizeof versions), 0);
    EXPECT_EQ(list_items(0), buffer);

    // Losing the instance takes its handles out at the next build.
    ecs_renderer_release_model(w, e);
    // The reference goes together with the instance, so the tick has nothing to resolve the model
    // from again.
    ecs_remove(w, e, ids.model_ref);
    tick();
    EXPECT_EQ(list(0), std::vector<u64>{});
    EXPECT_EQ(list(2), std::vector<u64>{});
    // List 0 went from one handle to none, a real change, so its version must move this time.
    EXPECT_NE(lists()->versions[0], versions[0]);
}

TEST_F(BridgeSync, EachUnsyncableRenderableIsReportedOnce) {
    const EcsEntity model = resolved("m/three.qvm", 3);
    const EcsEntity single = resolved("m/one.qvm", 1);
    EntityName name = {};
    string64_set_cstr(&name.name, "lamp");
    // With a name the warning says "lamp"; the other two entities have none and are reported by
    // their ids.
    ecs_set(w, single, ids.entity_name, &name);
    // Capturing starts once both models are resolved and before anything is taken away from them.
    TestLogCapture log;
    ecs_remove(w, model, ids.visibility);
    ecs_remove(w, single, ids.world);
    // Never resolves: a reference with visibility but no transform.
    const EcsEntity stray = ecs_new_entity(w);
    EcsModelRef ref = {};
    ref.model.handle = add_model("m/stray.qvm", submeshes(1));
    const EcsVisibility vis = {1, 1, 0};
    ecs_set(w, stray, ids.visibility, &vis);
    ecs_set(w, stray, ids.model_ref, &ref);
    // The entities stay as they are for three frames, so a warning repeated each frame would be
    // counted three times.
    tick(3);
    const std::string model_id = std::to_string(model), stray_id = std::to_string(stray);
    struct Case {
        std::string text;
    };
    const Case cases[] = {
        {"renderer: entity " + model_id +
         " has EcsModelInstance but no EcsVisibility - it still draws, but frozen at its instantiate-time "
         "transform/visibility; entity changes are ignored"},
        {"renderer: entity lamp has EcsSubMeshInstance but no WorldTransform or LocalTransform - it still draws, "
         "but frozen at its instantiate-time transform/visibility; entity changes are ignored"},
        {"renderer: entity " + stray_id +
         " has EcsModelRef but no WorldTransform or LocalTransform - it will never resolve into a renderable instance"},
    };
    for (const Case& c : cases) EXPECT_EQ(log.count(LOG_WARN, c.text), 1) << c.text << "\n" << log.text();
    // The total by prefix rules out a second warning in other words for these entities, and a
    // warning about any other.
    EXPECT_EQ(log.count(LOG_WARN, "renderer: entity"), 3) << log.text();
    EXPECT_TRUE(ecs_has(w, model, ids.render_validation_warned));
}

// The tag's presence is the override: on for both kinds of instance, off again once removed.
TEST_F(BridgeSync, ProjectionOverridesFollowTheTag) {
    const EcsEntity model = resolved("m/three.qvm", 3);
    const EcsEntity single = resolved("m/one.qvm", 1);
    const EcsProjectionOverride tag = {};
    ecs_set(w, model, ids.projection_override, &tag);
    ecs_set(w, single, ids.projection_override, &tag);
    tick();
    EXPECT_EQ(r->projection_override_count, 4u) << "three submesh instances of the model and the single one";
    // Removal has to be noticed by itself, as no tag is left to read on the entity. The count is
    // of submesh instances, so it falls by three here and by one for the single entity.
    ecs_remove(w, model, ids.projection_override);
    tick();
    EXPECT_EQ(r->projection_override_count, 1u);
    ecs_remove(w, single, ids.projection_override);
    tick();
    EXPECT_EQ(r->projection_override_count, 0u);
}

// Sixteen lanes share the instance systems out (sliced and claimed rows): every instance ends
// where its entity is.
class BridgeSyncLanes : public BridgeSync {
protected:
    // Set in the constructor, which runs before SetUp, so the number is in place when the bridge
    // starts.
    BridgeSyncLanes() { lanes = 16; }
};

TEST_F(BridgeSyncLanes, ManyLanesSendEveryInstanceItsTransform) {
    const AssetHandle one = add_model("m/one.qvm", submeshes(1)), three = add_model("m/three.qvm", submeshes(3));
    std::vector<EcsEntity> entities;
    // Both kinds alternate, 60 of each: odd entities get a submesh instance and even ones a model
    // instance, which is how the final loop knows where to read.
    for (u32 i = 0; i < 120; ++i) entities.push_back(model_entity(i % 2 ? one : three));
    tick(2);
    for (u32 i = 0; i < entities.size(); ++i) {
        // Each entity gets a position of its own, so a row that is skipped or sent to another
        // entity's instance shows up as a wrong x or z.
        const WorldTransform t = {{(f32)i, 1.0f, -(f32)i}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, entities[i], ids.world, &t);
    }
    tick();
    for (u32 i = 0; i < entities.size(); ++i) {
        const EcsEntity e = entities[i];
        const vec3 p = i % 2 ? renderer_get_instance(r, get<EcsSubMeshInstance>(e, ids.submesh_instance)->instance)->position
                             : renderer_get_model_instance(r, get<EcsModelInstance>(e, ids.model_instance)->instance)
                                   ->transform.position;
        // Whole numbers up to 119 are exact in a float, so the positions must match without a
        // tolerance.
        EXPECT_EQ(p.x, (f32)i) << i;
        EXPECT_EQ(p.z, -(f32)i) << i;
    }
}

}  // namespace
