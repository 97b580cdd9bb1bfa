// Stable ids: combination, the stable id map, the index build and the ordered collections.
#include <gtest/gtest.h>

#include "tests/qv/engine/scene/scene_test_fixture.h"

namespace {

// Checks the stable id helpers from the bottom up: combining and encoding as plain functions, then
// the id map on scratch memory, then collection from a real world. The map tests open a lane scope
// before they ask for the scratch allocator. The collection tests read their results before the
// scratch scope ends, since the arrays are allocated from it.
TEST(SceneStableIds, CombineNeverGivesZeroAndIsNotSymmetric) {
    // s = t * golden makes the mixed value 0 before the finaliser, which keeps 0 at 0.
    EXPECT_EQ(stable_id_combine(0x9e3779b97f4a7c15ull, 1), 1u);
    // The pair (0, 0) also mixes to 0 and gets the same replacement value 1, so two different
    // pairs can share the result 1.
    EXPECT_EQ(stable_id_combine(0, 0), 1u);
    EXPECT_NE(stable_id_combine(5, 7), stable_id_combine(7, 5));
    EXPECT_NE(stable_id_combine(5, 7), 0u);
}

TEST(SceneStableIds, LocalReferencesEncodeBlockAndRowPlusOne) {
    EXPECT_EQ(scene_local_ref_encode(0, 0), 1u);
    // Block 2, row 5 becomes 2 * 4294967296 + 5 + 1 = 8589934598. The added one keeps 0 free,
    // since even block 0, row 0 encodes to 1.
    EXPECT_EQ(scene_local_ref_encode(2, 5), (2ull << 32 | 5) + 1);
    EXPECT_EQ(SCENE_REF_EXTERNAL, 1ull << 63);
}

TEST(SceneStableIds, IndexBuildKeepsTheFirstRecordOfEachKey) {
    TestLaneScope lane;
    Allocator a;
    tctx_scratch_allocator(&a, nullptr);
    // Three records of two words each, key then value. Key 5 occurs twice, with the values 0xa and
    // 0xc.
    u64 records[6] = {5, 0xa, 7, 0xb, 5, 0xc};
    u32 count = 3;
    SceneSidMap map;
    // The build compacts the array in place and lowers count from 3 to 2, so records and count
    // must be read afresh afterwards.
    sid_index_build(&map, records, &count, &a);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0], 5u);
    EXPECT_EQ(records[1], 0xau);
    EXPECT_EQ(records[2], 7u);
    EXPECT_EQ(records[3], 0xbu);
    // A find returns the whole record: word 0 is the key and word 1 the value. The later 0xc must
    // not have replaced 0xa.
    EXPECT_EQ(((const u64*)scene_sid_map_find(&map, 5))[1], 0xau);
    EXPECT_EQ(scene_sid_map_find(&map, 6), nullptr);
}

TEST(SceneStableIds, MapDoublesWhenTheNinthRecordArrives) {
    TestLaneScope lane;
    Allocator a;
    tctx_scratch_allocator(&a, nullptr);
    SceneSidMap map;
    scene_sid_map_init(&map, 16, 16, 4, &a);
    for (u64 k = 1; k <= 8; ++k) {
        const u64 rec[2] = {k * 1000, k};
        b32 inserted = 0;
        scene_sid_map_insert(&map, rec, &inserted);
        EXPECT_TRUE(inserted);
    }
    EXPECT_EQ(map.capacity, 16u);
    const u64 ninth[2] = {9000, 9};
    // Eight records fill half of the 16 slots; the ninth takes the map to 32. The inserted flag
    // may be null when the caller does not need it.
    scene_sid_map_insert(&map, ninth, nullptr);
    EXPECT_EQ(map.capacity, 32u);
    const u64 again[2] = {3000, 99};
    b32 inserted = 1;
    // Key 3000 went in third, so its index is 2, and growing the map did not change that. A
    // repeated key gives back the existing record and drops the new value 99, which the loop below
    // confirms.
    EXPECT_EQ(scene_sid_map_insert(&map, again, &inserted), 2u);
    EXPECT_FALSE(inserted);
    for (u64 k = 1; k <= 9; ++k) EXPECT_EQ(((const u64*)scene_sid_map_find(&map, k * 1000))[1], k);
}

using SceneCollect = SceneFixture;

TEST_F(SceneCollect, SortedCollectionAssignsMissingIdsThenOrdersById) {
    const u64 sid = comp("EcsStableId");
    const u64 tag = comp("SceneEntityTag");
    // The ids are created in the order 9, 3, 5, so creation order cannot pass for sorted order.
    // The entity fresh gets the tag but no stable id.
    EcsEntity e9 = ecs_new_entity(w), e3 = ecs_new_entity(w), e5 = ecs_new_entity(w), fresh = ecs_new_entity(w);
    const EcsStableId v9 = {9}, v3 = {3}, v5 = {5};
    ecs_set(w, e9, sid, &v9);
    ecs_set(w, e3, sid, &v3);
    ecs_set(w, e5, sid, &v5);
    for (EcsEntity e : {e9, e3, e5, fresh}) ecs_add_id(w, e, tag);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsEntity* ents;
    u64* ids;
    u32 n = 0;
    scene_collect_sorted(w, scenes.tag_query_ref, &ents, &ids, &n, &s.allocator);
    ASSERT_EQ(n, 4u);
    // Can be read just now, because it is the collection that gives the entity its id.
    const u64 fresh_id = test_get<EcsStableId>(w, fresh, "EcsStableId")->id;
    EXPECT_NE(fresh_id, 0u);
    // The new id is not known beforehand and may fall anywhere among 3, 5 and 9, so the expected
    // list is sorted instead of written out in order.
    std::vector<std::pair<u64, EcsEntity>> want = {{3, e3}, {5, e5}, {9, e9}, {fresh_id, fresh}};
    std::sort(want.begin(), want.end());
    for (u32 i = 0; i < n; ++i) {
        EXPECT_EQ(ids[i], want[i].first);
        EXPECT_EQ(ents[i], want[i].second);
    }
    tctx_temp_end(&s.temp);
}

TEST_F(SceneCollect, HierarchyIsBreadthFirstWithChildrenInReverseDiscovery) {
    const u64 parent = comp("EcsParent");
    EcsEntity r = ecs_new_entity(w), a = ecs_new_entity(w), b = ecs_new_entity(w), c = ecs_new_entity(w),
              loose = ecs_new_entity(w);
    // r has the children a and b, a has the child c, and loose carries an EcsParent that names no
    // entity.
    const EcsParent pr = {r}, pa = {a}, none = {0};
    ecs_set(w, a, parent, &pr);
    ecs_set(w, b, parent, &pr);
    ecs_set(w, c, parent, &pa);
    ecs_set(w, loose, parent, &none);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    DynArray<u64> out;
    scene_collect_hierarchy(&scenes, r, &out, &s.allocator);
    // The start entity is part of the result; loose is not, as its parent is 0.
    ASSERT_EQ(out.length, 4u);
    EXPECT_EQ(out.items[0], r);
    // The children were linked as a, then b, and come out as b, then a. c follows both, because a
    // whole level is finished before the next one starts.
    EXPECT_EQ(out.items[1], b);
    EXPECT_EQ(out.items[2], a);
    EXPECT_EQ(out.items[3], c);
    tctx_temp_end(&s.temp);
}

}  // namespace
