// Prefab flattening: parts, ids, parents, transforms and component values of a prefab with its
// nested prefabs, read from the cooked blobs.
#include <gtest/gtest.h>

#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Flattens small prefabs built in memory and checks the part list that comes back. A test
// registers chunks with put_chunk, inner prefabs first, then passes the outer handle to run(),
// which writes its result to flat. by_id() and health() read that last result, so they are of use
// after a run that succeeded. The output has an arena of its own, created after the base fixture
// is up and destroyed before the base goes down.
struct SceneFlatten : SceneFixture {
    Arena* out_arena = nullptr;
    Allocator out = {};
    PrefabFlatResult flat = {};
    void SetUp() override {
        SceneFixture::SetUp();
        out_arena = arena_create(QV_MB(4), QV_KB(64), __FILE__, __LINE__);
        arena_allocator(&out, out_arena);
    }
    void TearDown() override {
        arena_destroy(out_arena);
        SceneFixture::TearDown();
    }
    // The position of a name here fixes the position of its component in each part: names[i] is
    // answered by components[i]. The default list has one name, which puts SceneTestHealth at slot
    // 0.
    b32 run(AssetHandle h, std::vector<const char*> names = {"SceneTestHealth"}) {
        return prefab_flatten(assets, h, names.data(), (u32)names.size(), &out, &flat);
    }
    // Looks parts up by id rather than by position, so a test need not know the output order.
    // Gives nullptr when no part carries the id, and callers assert on that before they read the
    // part.
    const PrefabFlatPart* by_id(u64 id) {
        for (u32 i = 0; i < flat.count; ++i)
            if (flat.parts[i].id == id) return &flat.parts[i];
        return nullptr;
    }
    // Reads slot 0, so the run must have asked for SceneTestHealth first. The result is null for a
    // part without the component; p itself must not be null.
    const SceneTestHealth* health(const PrefabFlatPart* p) { return (const SceneTestHealth*)p->components[0]; }
};

// Root 11, children 12 {hp 12} and 13 (under 12).
TestChunk chain_prefab() {
    TestChunk p;
    p.prefab = true;
    p.root_sid = 11;
    TestBlock root;
    root.sids = {11};
    // The root is stored at x = 100 so that a test can tell whether this placement leaks into the
    // result: child 12 would land at 102 instead of 2.
    root.columns = {test_column<LocalTransform>("LocalTransform", {test_local(100)}),
                    test_column<SceneTestHealth>("SceneTestHealth", {{11, 0.5f}})};
    TestBlock kids;
    kids.sids = {12, 13};
    // Parents are written as block and row. Child 12 points at block 0, row 0, which is the root
    // 11; child 13 points at block 1, row 0, which is child 12 in the same block. Each hp repeats
    // the part's id, so a value shows which part it came from.
    kids.columns = {test_column<LocalTransform>("LocalTransform", {test_local(2), test_local(3)}),
                    test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}, {scene_local_ref_encode(1, 0)}}),
                    test_column<SceneTestHealth>("SceneTestHealth", {{12, 0.25f}, {13, 0.125f}})};
    p.blocks = {root, kids};
    return p;
}

TEST_F(SceneFlatten, SingleEntityPrefabIsOneIdentityPart) {
    TestChunk p;
    p.prefab = true;
    p.root_sid = 5;
    TestBlock b;
    b.sids = {5};
    b.columns = {test_column<LocalTransform>("LocalTransform", {test_local(40)}),
                 test_column<SceneTestHealth>("SceneTestHealth", {{5, 1.5f}})};
    p.blocks = {b};
    // No block stores SceneTestPair. Asking for it still reserves slot 1, which has to come back
    // null without failing the run.
    ASSERT_TRUE(run(put_chunk("prefabs/one.qva", p), {"SceneTestHealth", "SceneTestPair"}));
    ASSERT_EQ(flat.count, 1u);
    EXPECT_EQ(flat.parts[0].id, 5u);
    // A parent is an index into flat.parts, and -1 marks a part without one.
    EXPECT_EQ(flat.parts[0].parent, -1);
    EXPECT_EQ(flat.parts[0].world.position.x, 0.0f) << "the root's stored placement is ignored";
    EXPECT_EQ(flat.parts[0].world.rotation.w, 1.0f);
    EXPECT_EQ(flat.parts[0].world.scale.y, 1.0f);
    EXPECT_EQ(health(&flat.parts[0])->hp, 5);
    EXPECT_EQ(flat.parts[0].components[1], nullptr) << "a component no part carries";
}

TEST_F(SceneFlatten, ChildrenComposeTransformsDownTheChain) {
    ASSERT_TRUE(run(put_chunk("prefabs/chain.qva", chain_prefab())));
    ASSERT_EQ(flat.count, 3u);
    const PrefabFlatPart* p12 = by_id(12);
    const PrefabFlatPart* p13 = by_id(13);
    ASSERT_TRUE(p12 && p13);
    EXPECT_EQ(p12->parent, 0);
    // parent is an index and not an id, so the test follows it into the array and compares
    // addresses.
    EXPECT_EQ(&flat.parts[p13->parent], p12);
    EXPECT_EQ(p12->world.position.x, 2.0f);
    // 13 adds its own 3 to the 2 of its parent. The root counts as identity; with its stored 100
    // the sum would be 105.
    EXPECT_EQ(p13->world.position.x, 5.0f);
    EXPECT_EQ(health(p13)->hp, 13);
}

// Root 1 with two instances (500, 600) of prefabs/chain.qva under it, and the records given.
TestChunk outer_prefab(std::vector<TestInstanceRecord> records) {
    TestChunk p;
    p.prefab = true;
    p.root_sid = 1;
    p.deps = {"prefabs/chain.qva"};
    TestBlock root;
    root.sids = {1};
    root.columns = {test_column<LocalTransform>("LocalTransform", {test_local(0)})};
    TestBlock inst;
    // prefab_dep is an index into deps. It turns each row of this block into an instance of that
    // prefab, and the row's sid becomes the instance's id.
    inst.prefab_dep = 0;
    inst.sids = {500, 600};
    // Both rows hang under row 0 of block 0, the outer root. Their x of 10 and 20 differ, so the
    // two instances can be told apart by position.
    inst.columns = {test_column<LocalTransform>("LocalTransform", {test_local(10), test_local(20)}),
                    test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}, {scene_local_ref_encode(0, 0)}})};
    p.blocks = {root, inst};
    p.records = records;
    return p;
}

TEST_F(SceneFlatten, NestedInstancesGetCombinedIdsAndTheirRecords) {
    put_chunk("prefabs/chain.qva", chain_prefab());
    const SceneTestHealth changed = {99, 7.0f};
    // A record holds the instance id, its overrides, its removed parts and its removed components.
    // The span {0, 4} covers four bytes from offset 0, which is hp, so the 7.0 in changed must not
    // arrive. Instance 600 drops part 12 and takes the health off part 13.
    const AssetHandle h = put_chunk(
        "prefabs/outer.qva",
        outer_prefab({{500, {test_override(12, "SceneTestHealth", changed, {{0, 4}})}, {}, {}},
                      {600, {}, {12}, {{13, reflect_type_hash("SceneTestHealth")}}}}));
    ASSERT_TRUE(run(h));
    // One outer root and three parts for each of two instances make 7. Removed parts stay in the
    // list and are flagged, so they count too.
    ASSERT_EQ(flat.count, 1u + 2 * 3);
    // A nested part's id combines the instance id with the part's id in its own prefab. The nested
    // root is the exception: it takes the instance id as it is, which is why 500 is looked up
    // directly below.
    const PrefabFlatPart* a12 = by_id(stable_id_combine(500, 12));
    const PrefabFlatPart* b12 = by_id(stable_id_combine(600, 12));
    const PrefabFlatPart* b13 = by_id(stable_id_combine(600, 13));
    const PrefabFlatPart* a_root = by_id(500);
    ASSERT_TRUE(a12 && b12 && b13 && a_root);
    EXPECT_EQ(a_root->parent, 0);
    EXPECT_EQ(a_root->world.position.x, 10.0f) << "the outer row places the nested root";
    // The instance row's 10 plus the child's 2. The 100 stored on the chain's own root does not
    // take part.
    EXPECT_EQ(a12->world.position.x, 12.0f);
    EXPECT_EQ(health(a12)->hp, 99) << "inside the span";
    EXPECT_EQ(health(a12)->armor, 0.25f) << "outside the span the gathered bytes stay";
    EXPECT_EQ(health(b12)->hp, 12);
    EXPECT_EQ(b12->removed, 1u);
    // The record names part 12 alone; 13 is flagged because 12 is its parent.
    EXPECT_EQ(b13->removed, 1u) << "a removed part's descendants are removed too";
    EXPECT_EQ(health(b13), nullptr) << "removed component";
    // Both instances come from the same prefab, so this shows that the removal for 600 did not
    // touch 500.
    EXPECT_EQ(by_id(stable_id_combine(500, 13))->removed, 0u);
}

TEST_F(SceneFlatten, OuterOverrideWinsOverTheNestedOne) {
    // The middle prefab nests chain with an override of part 12; the top nests middle and
    // overrides the same field of the same part.
    put_chunk("prefabs/chain.qva", chain_prefab());
    // Reuses the two-instance prefab, with a record for 500 that changes hp from 12 to 40. Its
    // root is 1 and its deps already name the chain.
    TestChunk middle = outer_prefab({{500, {test_override(12, "SceneTestHealth", SceneTestHealth{40, 0}, {{0, 4}})}, {}, {}}});
    put_chunk("prefabs/middle.qva", middle);
    TestChunk top;
    top.prefab = true;
    top.root_sid = 9;
    top.deps = {"prefabs/middle.qva"};
    TestBlock root;
    root.sids = {9};
    root.columns = {test_column<LocalTransform>("LocalTransform", {test_local(0)})};
    TestBlock inst;
    inst.prefab_dep = 0;
    inst.sids = {70};
    // This instance row has no LocalTransform column, just a parent.
    inst.columns = {test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}})};
    top.blocks = {root, inst};
    // The target is the part's id as the middle prefab knows it, combine(500, 12). The top's own
    // instance id 70 is not part of it; that is added in the flattened id looked up below.
    top.records = {{70, {test_override(stable_id_combine(500, 12), "SceneTestHealth", SceneTestHealth{80, 0}, {{0, 4}})}, {}, {}}};
    ASSERT_TRUE(run(put_chunk("prefabs/top.qva", top)));
    const PrefabFlatPart* p = by_id(stable_id_combine(70, stable_id_combine(500, 12)));
    ASSERT_NE(p, nullptr);
    // The chain says 12, the middle 40 and the top 80. Getting 80 means the outer record is
    // applied over the inner one.
    EXPECT_EQ(health(p)->hp, 80);
}

TEST_F(SceneFlatten, RefusalsAndDuplicateIds) {
    TestLogCapture log;
    EXPECT_FALSE(run(0));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", PREFAB_MSG_FLATTEN_NOT_READY));
    const AssetHandle chain = put_chunk("prefabs/chain.qva", chain_prefab());
    EXPECT_FALSE(run(chain, {"NoSuchType"}));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_FLATTEN_NOT_REFLECTED, "NoSuchType")));
    // Neither of the two refusals so far has left a part list behind.
    EXPECT_EQ(flat.parts, nullptr);

    // The block keeps two ids because its columns hold two rows; replacing 500 by 1 is what
    // creates the clash with the root.
    TestChunk dup = outer_prefab({});
    dup.blocks[0].sids = {1};
    dup.blocks[1].sids = {1, 600};  // an instance row reusing the root's id
    EXPECT_FALSE(run(put_chunk("prefabs/dup.qva", dup)));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_FLATTEN_DUPLICATE, 1u)));

    TestChunk self;
    self.prefab = true;
    self.root_sid = 1;
    self.deps = {"prefabs/self.qva"};
    TestBlock own, nest;
    own.sids = {1};
    own.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}})};
    nest.sids = {2};
    nest.prefab_dep = 0;
    self.blocks = {own, nest};
    const AssetHandle h = put_chunk("prefabs/self.qva", self);
    // The prefab's handle is known once put_chunk has returned, so the dependency is pointed back
    // at it by hand. The prefab then nests itself, and flattening has to stop at its depth limit
    // of 16 instead of recursing on.
    asset_get_entry(assets, h)->dep_handles[0] = h;
    EXPECT_FALSE(run(h));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_FLATTEN_TOO_DEEP, 16))) << log.text();
}

TEST_F(SceneFlatten, ParentCycleIsCutAtTheFirstPart) {
    TestChunk p;
    p.prefab = true;
    p.root_sid = 1;
    TestBlock root, pair;
    root.sids = {1};
    root.columns = {test_column<LocalTransform>("LocalTransform", {test_local(0)})};
    pair.sids = {2, 3};  // 2's parent is 3, 3's parent is 2
    // scene_local_ref_encode(1, 1) is the second row of this block, part 3, and (1, 0) is the
    // first, part 2, so the two rows name each other.
    pair.columns = {test_column<LocalTransform>("LocalTransform", {test_local(4), test_local(5)}),
                    test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(1, 1)}, {scene_local_ref_encode(1, 0)}})};
    p.blocks = {root, pair};
    TestLogCapture log;
    // A cycle is reported but is no reason to refuse: the run still succeeds and yields usable
    // parts.
    ASSERT_TRUE(run(put_chunk("prefabs/cycle.qva", p)));
    // One error for the whole cycle, not one for each part in it.
    EXPECT_EQ(log.count(LOG_ERROR, "a parent cycle"), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_FLATTEN_CYCLE, 2u)));
    const PrefabFlatPart* a = by_id(2);
    const PrefabFlatPart* b = by_id(3);
    // Part 2 loses its parent and becomes a top part at its own x of 4. Part 3 keeps 2 as its
    // parent and lands at 4 + 5 = 9.
    EXPECT_EQ(a->parent, -1);
    EXPECT_EQ(a->world.position.x, 4.0f);
    EXPECT_EQ(b->world.position.x, 9.0f);
}

}  // namespace
