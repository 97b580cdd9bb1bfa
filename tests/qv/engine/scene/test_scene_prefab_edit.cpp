// Prefab instances against their prefabs: differences written as overrides, the instance update
// when a prefab changes, reverting, the per-component override query, and prefab writing.
#include <gtest/gtest.h>
#include <stddef.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// The type hash comes from the name and the element size from T, and nothing ties the two together
// at compile time, so each call must name the type it casts to, as in items<u64>(p, "u64").
template <typename T>
const T* items(const BlobPtr* p, const char* name) {
    return (const T*)blob_ptr_get(p, name, reflect_type_hash(name), sizeof(T));
}

// Compares two whole records into an empty span list. The sixth argument of scene_diff_fields is
// the index of the first span that the call may extend, and 0 fits a list that starts empty.
std::vector<PrefabFieldSpan> diff(const SceneTestNested& live, const SceneTestNested& tmpl) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    DynArray<PrefabFieldSpan> spans = {};
    spans.allocator = &scratch.allocator;
    scene_diff_fields(type_table_get("SceneTestNested"), (const u8*)&live, (const u8*)&tmpl, 0, &spans, 0, nullptr);
    // The spans live in scratch memory, so they are copied into the vector before tctx_temp_end
    // gives that memory back.
    std::vector<PrefabFieldSpan> out(spans.items, spans.items + spans.length);
    tctx_temp_end(&scratch.temp);
    return out;
}

TEST(SceneDiffFields, NestedFieldsGiveSpansThatMergeWhenAdjacent) {
    TestLaneScope lane;
    reflect_test_types_ready();
    // Expected offsets are built from the real offset of the nested record. Its f32 fields then
    // sit at inner, inner + 4 and inner + 8.
    const u32 inner = offsetof(SceneTestNested, inner);
    const SceneTestNested base = {1, {1.0f, 2.0f, 3.0f}, 5};
    struct Case {
        const char* what;
        SceneTestNested live;
        std::vector<PrefabFieldSpan> spans;
    };
    // Each live record is compared with base {1, {1, 2, 3}, 5}. In the fourth case the leading
    // field covers bytes 0 to inner and the first nested f32 covers inner to inner + 4, so the two
    // touch and give the one span {0, inner + 4}. In the fifth the unchanged middle f32 leaves a
    // gap of 4 bytes, so two spans remain.
    const Case cases[] = {
        {"equal", base, {}},
        {"one nested f32", {1, {1.0f, 9.0f, 3.0f}, 5}, {{inner + 4, 4}}},
        {"two adjacent fields merge", {1, {8.0f, 9.0f, 3.0f}, 5}, {{inner, 8}}},
        {"a field and the nested record after it merge", {2, {8.0f, 2.0f, 3.0f}, 5}, {{0, inner + 4}}},
        {"separated fields stay apart", {1, {8.0f, 2.0f, 9.0f}, 5}, {{inner, 4}, {inner + 8, 4}}},
        {"hidden fields never differ", {1, {1.0f, 2.0f, 3.0f}, 77}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<PrefabFieldSpan> got = diff(c.live, base);
        // A wrong count has to stop the test here, because the loop below indexes the expected
        // spans by the length of the result.
        ASSERT_EQ(got.size(), c.spans.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.spans[i].offset) << c.what;
            EXPECT_EQ(got[i].size, c.spans[i].size) << c.what;
        }
    }
}

// One span list serves every component of an instance: a comparison extends only its own spans.
TEST(SceneDiffFields, ALaterComparisonNeverExtendsAnEarlierOnesSpan) {
    TestLaneScope lane;
    reflect_test_types_ready();
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    DynArray<PrefabFieldSpan> spans = {};
    spans.allocator = &scratch.allocator;
    const SceneTestHealth h0 = {1, 1.0f}, h1 = {1, 2.0f};  // armor differs: {4, 4}, ending at 8
    scene_diff_fields(type_table_get("SceneTestHealth"), (const u8*)&h1, (const u8*)&h0, 0, &spans, 0, nullptr);
    const SceneTestNested n0 = {1, {1.0f, 2.0f, 3.0f}, 0}, n1 = {1, {1.0f, 9.0f, 3.0f}, 0};  // inner.b at 8
    // The length before the second comparison, 1, becomes the index of the first span it may
    // extend. The health span {4, 4} ends at 8, exactly where the nested span {8, 4} begins, so
    // starting from 0 would let them join into {4, 8}, one span across two different components.
    const u32 first = spans.length;
    scene_diff_fields(type_table_get("SceneTestNested"), (const u8*)&n1, (const u8*)&n0, 0, &spans, first, nullptr);
    ASSERT_EQ(spans.length, 2u);
    EXPECT_EQ(spans.items[0].size, 4u);
    EXPECT_EQ(spans.items[1].offset, (u32)offsetof(SceneTestNested, inner) + 4);
    tctx_temp_end(&scratch.temp);
}

// Hands back a fixed cooked prefab for any text (the tests here are about writing, not cooking).
std::vector<u8> g_cooked;
// Stands in for the cook by copying g_cooked into memory from the caller's allocator. Missing text
// or an empty g_cooked gives nullptr, the result of a failed cook, and leaves out_size untouched.
// The text itself is never read, so the cooked bytes do not reflect any edit a test has written.
void* fixed_prefab_cook(const char*, const char* text, u32, u32* out_size, Allocator* a) {
    if (!text || g_cooked.empty()) return nullptr;
    void* p = a->alloc(a->user, g_cooked.size(), 16, 0);
    memcpy(p, g_cooked.data(), g_cooked.size());
    *out_size = (u32)g_cooked.size();
    return p;
}
// Chunks cook to the same bytes as prefabs, so the tests compare the size of either cooked file
// with g_cooked.
void* fixed_chunk_cook(const char* name, const char* text, u32 length, u32* out_size, Allocator* a) {
    return fixed_prefab_cook(name, text, length, out_size, a);
}

// The entity fields are filled by spawn and stay 0 until a test calls it. The numbers 11, 12 and
// 13 are ids inside the template. A live part has its own stable id, combined from the stable id
// of its instance root and the template id.
struct ScenePrefabs : SceneFixture {
    AssetHandle prefab = 0;
    EcsEntity root = 0;
    EcsEntity p12 = 0, p13 = 0;

    // Registers the chunk as a prefab and creates count instances of it. The members root, p12 and
    // p13 describe the first one only. The local array has room for four roots, so a larger count
    // needs a roots array with at least count entries.
    void spawn(u32 count = 1, EcsEntity* roots = nullptr, const TestChunk& chunk = test_small_prefab()) {
        prefab = put_chunk("prefabs/p.qva", chunk);
        EcsEntity local[4] = {};
        PrefabInstantiateDesc d = {};
        d.prefab = prefab;
        d.count = count;
        d.scene = SCENE_IDX_NONE;
        d.out_entities = roots ? roots : local;
        ASSERT_EQ(prefab_instantiate(&scenes, &d), count);
        root = d.out_entities[0];
        p12 = part(root, 12);
        p13 = part(root, 13);
        ASSERT_NE(p12, 0u);
        ASSERT_NE(p13, 0u);
    }
    // Finds a live part by walking each table of the part query and testing both the root and the
    // template id, since instances of one prefab repeat the same template ids. Returns 0 when
    // there is no such part, which the tests use to check that a deleted part is gone. It searches
    // again on each call, so it also finds parts created since the last one.
    EcsEntity part(EcsEntity r, u64 template_sid) {
        const u64 id = comp("EcsPrefabPart");
        EcsEntity found = 0;
        EcsIter it;
        ecs_iter_init(&it, scenes.part_query_ref);
        while (ecs_iter_next_table(&it)) {
            // The position of a component can differ from table to table, so the column is looked
            // up once for each table.
            const i32 col = ecs_table_column_index(it.table, id);
            for (u32 i = 0; i < it.count; ++i) {
                // Rows count from the start of the table and need first_row added, while
                // it.entities already starts at the first row of this run.
                const EcsPrefabPart* p = (const EcsPrefabPart*)ecs_table_element(it.table, it.first_row + i, col);
                if (p->root == r && p->template_sid == template_sid) found = it.entities[i];
            }
        }
        return found;
    }
    // Registers the component by name on each call and takes size and alignment from T, so T must
    // be the type that the name stands for. Adds the component when the entity lacks it and
    // overwrites it otherwise.
    template <typename T>
    void set(EcsEntity e, const char* name, const T& v) {
        ecs_set(w, e, ecs_component_register(w, sizeof(T), alignof(T), name), &v);
    }
    const SceneTestHealth* health(EcsEntity e) { return test_get<SceneTestHealth>(w, e, "SceneTestHealth"); }
};

// The instance written as a chunk record: only what differs from the prefab.
TEST_F(ScenePrefabs, InstanceRootIsWrittenAsItsDifferences) {
    // Makes one difference of each kind before writing: a changed field and an added component on
    // part 12, a component removed from the root, and part 13 deleted. Each kind lands in its own
    // place in the record, except that changed and added components share the overrides list.
    spawn();
    set(p12, "SceneTestHealth", SceneTestHealth{12, 0.75f});
    set(p12, "SceneTestPair", SceneTestPair{1, 2});
    ecs_remove(w, root, comp("SceneTestHealth"));
    ecs_delete(w, p13);

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    PrefabPartsMap parts;
    // The map is built after the edits, so part 13 is already deleted when the instance's parts
    // are collected.
    prefab_parts_map_build(&scenes, &scratch.allocator, &parts);
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, scratch.temp.arena);
    const SceneRefMap refs = {comp("EcsStableId"), nullptr};
    const u64 sid = 4242;
    // The record takes its stable id from the sid array passed in, not from the entity, which is
    // why 4242 comes back below.
    const EntityChunkText* text = scene_write_chunk_text(&scenes, &bb, w, &root, &sid, 1, &refs, assets, &parts);
    const EntityBlobAsset* rec = items<EntityBlobAsset>(&text->entities, "EntityBlobAsset");
    EXPECT_EQ(rec->stable_id, 4242u);

    // Own components: the root's placement and prefab reference, not its template's health.
    const SceneComponentBlob* own = items<SceneComponentBlob>(&rec->components, "SceneComponentBlob");
    std::vector<u64> own_hashes;
    for (u32 i = 0; i < rec->components.size / sizeof(SceneComponentBlob); ++i) own_hashes.push_back(own[i].stable_type_hash);
    EXPECT_NE(std::find(own_hashes.begin(), own_hashes.end(), reflect_type_hash("EcsPrefabInstance")), own_hashes.end());
    EXPECT_NE(std::find(own_hashes.begin(), own_hashes.end(), reflect_type_hash("LocalTransform")), own_hashes.end());
    EXPECT_EQ(std::find(own_hashes.begin(), own_hashes.end(), reflect_type_hash("SceneTestHealth")), own_hashes.end());
    EXPECT_EQ(std::find(own_hashes.begin(), own_hashes.end(), reflect_type_hash("EcsPrefabPart")), own_hashes.end());

    const PrefabOverrideBlob* ov = items<PrefabOverrideBlob>(&rec->overrides, "PrefabOverrideBlob");
    ASSERT_EQ(rec->overrides.size / sizeof(PrefabOverrideBlob), 2u);
    // Both overrides belong to part 12, and the loop tells them apart by component hash, so the
    // test does not depend on their order. For health only armor differs, giving {4, 4}. The pair
    // has no template value to compare with, so its span covers the entire component from offset
    // 0.
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(ov[i].target_sid, 12u);
        const PrefabFieldSpan* sp = items<PrefabFieldSpan>(&ov[i].spans, "PrefabFieldSpan");
        ASSERT_EQ(ov[i].spans.size, sizeof(PrefabFieldSpan));
        if (ov[i].component_hash == reflect_type_hash("SceneTestHealth")) {
            EXPECT_EQ(sp->offset, 4u) << "only the armor changed";
            EXPECT_EQ(sp->size, 4u);
        } else {
            EXPECT_EQ(ov[i].component_hash, reflect_type_hash("SceneTestPair"));
            EXPECT_EQ(sp->offset, 0u) << "a component the template lacks is whole";
            EXPECT_EQ(sp->size, (u32)sizeof(SceneTestPair));
        }
    }
    // Blob sizes are in bytes, so 8 means exactly one removed part id.
    ASSERT_EQ(rec->removed.size, 8u);
    EXPECT_EQ(*items<u64>(&rec->removed, "u64"), 13u);
    ASSERT_EQ(rec->removed_components.size, sizeof(PrefabRemovedComponent));
    const PrefabRemovedComponent* rc = items<PrefabRemovedComponent>(&rec->removed_components, "PrefabRemovedComponent");
    // The root is named here by its template id 11 and not by the 4242 it was written under,
    // because removals are matched against the prefab.
    EXPECT_EQ(rc->target_sid, 11u);
    EXPECT_EQ(rc->component_hash, reflect_type_hash("SceneTestHealth"));
    // The builder works in the scratch arena, so it ends before the scratch scope does. The text
    // and rec pointers must not be used after this.
    blob_builder_end(&bb);
    tctx_temp_end(&scratch.temp);
}

// References are the hard part of an untouched instance. The live parent and link of part 13 hold
// entity handles, while the template holds local references, so comparing raw bytes would report
// overrides that nobody made. Each pair has to count as equal when both sides name the same part.
TEST_F(ScenePrefabs, UntouchedInstanceHasNoOverridesAndPartReferencesMatch) {
    spawn();
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    PrefabPartsMap parts;
    prefab_parts_map_build(&scenes, &scratch.allocator, &parts);
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, scratch.temp.arena);
    const SceneRefMap refs = {comp("EcsStableId"), nullptr};
    const u64 sid = 1;
    const EntityChunkText* text = scene_write_chunk_text(&scenes, &bb, w, &root, &sid, 1, &refs, assets, &parts);
    const EntityBlobAsset* rec = items<EntityBlobAsset>(&text->entities, "EntityBlobAsset");
    EXPECT_EQ(rec->overrides.size, 0u) << "part 13's parent and link name parts of the same instance";
    EXPECT_EQ(rec->removed.size, 0u);
    EXPECT_EQ(rec->removed_components.size, 0u);
    blob_builder_end(&bb);
    tctx_temp_end(&scratch.temp);
}

// The query answers 0 for no override, 1 for changed fields and 2 for a component that the
// template lacks. The span list is optional, and passing null asks for the answer alone.
TEST_F(ScenePrefabs, ComponentOverridesAnswerAddedUntouchedAndChanged) {
    spawn();
    set(p12, "SceneTestPair", SceneTestPair{1, 2});
    EXPECT_EQ(prefab_component_overrides(&scenes, p12, comp("SceneTestPair"), nullptr), 2u) << "added after spawning";
    EXPECT_EQ(prefab_component_overrides(&scenes, p12, comp("SceneTestHealth"), nullptr), 0u) << "untouched";
    EXPECT_EQ(prefab_component_overrides(&scenes, p13, comp("EcsParent"), nullptr), 0u)
        << "the parent names the instance root as the template's names its root";
    set(p12, "SceneTestHealth", SceneTestHealth{12, 0.75f});
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    DynArray<PrefabFieldSpan> spans = {};
    spans.allocator = &scratch.allocator;
    EXPECT_EQ(prefab_component_overrides(&scenes, p12, comp("SceneTestHealth"), &spans), 1u);
    ASSERT_EQ(spans.length, 1u);
    EXPECT_EQ(spans.items[0].offset, 4u);
    EXPECT_EQ(spans.items[0].size, 4u);
    tctx_temp_end(&scratch.temp);
    EXPECT_EQ(prefab_component_overrides(&scenes, root, comp("LocalTransform"), nullptr), 0u) << "the root's own";
    // An entity outside any instance also answers 0, so a 0 alone does not tell an untouched
    // component from an entity that has no prefab.
    const EcsEntity loose = ecs_new_entity(w);
    set(loose, "SceneTestHealth", SceneTestHealth{1, 1});
    EXPECT_EQ(prefab_component_overrides(&scenes, loose, comp("SceneTestHealth"), nullptr), 0u) << "no instance";
}

// The prefab with part 12's armor changed, the root's hp changed and a new part 14.
TestChunk changed_prefab() {
    TestChunk p = test_small_prefab();
    TestBlock& b0 = p.blocks[0];
    // Row n of sids goes with row n of each column. Part 14 in third place therefore needs a third
    // transform and a third health, and a column of another length would break the pairing.
    b0.sids = {11, 12, 14};
    b0.columns = {test_column<LocalTransform>("LocalTransform", {test_local(100), test_local(12), test_local(14)}),
                  test_column<SceneTestHealth>("SceneTestHealth", {{21, 0.5f}, {12, 0.75f}, {14, 1.0f}})};
    return p;
}

// The update has to keep what differs from the old template and take everything else from the new
// one. Part 12 was {12, 0.25} in the template and is {77, 0.25} on the instance, so only hp counts
// as edited. The new template says {12, 0.75}, and the result is {77, 0.75}. The second instance
// has no edits and follows the prefab completely.
TEST_F(ScenePrefabs, InstanceEditsSurviveAChangeOfTheirPrefab) {
    EcsEntity roots[2] = {};
    spawn(2, roots);
    const EcsEntity other12 = part(roots[1], 12);
    set(p12, "SceneTestHealth", SceneTestHealth{77, 0.25f});  // hp edited on the instance
    set(p12, "SceneTestPair", SceneTestPair{3, 4});           // added on the instance
    ecs_remove(w, p13, comp("SceneTestLink"));                 // removed on the instance
    // The capture starts before the registration because the instances are updated inside that
    // call. The 2 in the message is the number of instances.
    TestLogCapture log;
    test_register(assets, "prefabs/p.qva", test_chunk_bytes(changed_prefab()), "PrefabBlobAsset");
    EXPECT_TRUE(log.has(LOG_INFO, "scene", qv_test_msg(PREFAB_MSG_UPDATED, 2u)));
    // No deferred scope is open here, so the update runs at once and leaves no old template
    // waiting.
    EXPECT_EQ(scenes.pending_replacements.length, 0u);

    EXPECT_EQ(health(p12)->hp, 77) << "the instance's edit stays";
    EXPECT_EQ(health(p12)->armor, 0.75f) << "a field it never changed follows the prefab";
    EXPECT_EQ(health(root)->hp, 21);
    EXPECT_NE(test_get<SceneTestPair>(w, p12, "SceneTestPair"), nullptr);
    EXPECT_EQ(test_get<SceneTestLink>(w, p13, "SceneTestLink"), nullptr) << "removed on the instance, stays removed";
    EXPECT_EQ(health(other12)->hp, 12);
    EXPECT_EQ(health(other12)->armor, 0.75f);
    // The link was removed on the first instance only. On the second it must still exist and point
    // at that instance's own part 12, not at the part 12 of its neighbour.
    EXPECT_NE(test_get<SceneTestLink>(w, part(roots[1], 13), "SceneTestLink"), nullptr);
    EXPECT_EQ(test_get<SceneTestLink>(w, part(roots[1], 13), "SceneTestLink")->target, other12)
        << "references are remapped into the instance";
    for (EcsEntity r : roots) {
        const EcsEntity p14 = part(r, 14);
        ASSERT_NE(p14, 0u) << "a part new in the prefab is created on every instance";
        EXPECT_EQ(test_get<EcsStableId>(w, p14, "EcsStableId")->id,
                  stable_id_combine(test_get<EcsStableId>(w, r, "EcsStableId")->id, 14));
        EXPECT_EQ(health(p14)->hp, 14);
    }
    EXPECT_EQ(test_get<LocalTransform>(w, root, "LocalTransform")->position.x, 100.0f);
}

// Registers the changed prefab twice while the world is deferred. The old template recorded first
// must stay the baseline for the one update that follows. Were the second registration to replace
// it, the live {77, 0.25} would be compared with {12, 0.75}, armor would look edited as well, and
// it would stay at 0.25 instead of reaching 0.75.
TEST(ScenePrefabUpdate, TwoChangesInADeferredWorldSyncOnce) {
    reflect_test_types_ready();
    static AssetSystem* assets;
    static SceneSystem scenes;
    static Arena* arena;
    static Allocator allocator;
    TestLogCapture log;
    u32 pending_first = 0, pending_second = 0;
    i32 hp = 0;
    f32 armor_inside = 0, armor_after = 0;
    // The values are only recorded inside the world callback and are checked after run_world has
    // returned.
    EcsWorld* w = run_world(1, [&](EcsWorld* world, u32) {
        assets = test_asset_system();
        arena = arena_create(QV_MB(16), QV_KB(64), __FILE__, __LINE__);
        arena_allocator(&allocator, arena);
        scene_init(&scenes, world, assets, &allocator);
        EcsEntity root = 0;
        PrefabInstantiateDesc d = {};
        d.prefab = test_register(assets, "prefabs/p.qva", test_chunk_bytes(test_small_prefab()), "PrefabBlobAsset");
        d.count = 1;
        d.scene = SCENE_IDX_NONE;
        d.out_entities = &root;
        ASSERT_EQ(prefab_instantiate(&scenes, &d), 1u);
        const u64 health = ecs_component_find_by_hash(world, reflect_type_hash("SceneTestHealth"));
        const u64 sid = test_get<EcsStableId>(world, root, "EcsStableId")->id;
        EcsEntity p12 = 0;
        // There is no fixture here to find parts by template id, so part 12 is found through the
        // stable id derived from its root's id and 12.
        const u64 want = stable_id_combine(sid, 12);
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        scene_find_by_stable_id(&scenes, &want, &p12, 1, &scratch.allocator);
        tctx_temp_end(&scratch.temp);
        const SceneTestHealth edited = {77, 0.25f};
        ecs_set(world, p12, health, &edited);
        // From here to ecs_scope_end the changes to the world are held back, which lets both
        // registrations happen before any instance is updated.
        ecs_scope_begin(world);
        test_register(assets, "prefabs/p.qva", test_chunk_bytes(changed_prefab()), "PrefabBlobAsset");
        pending_first = scenes.pending_replacements.length;
        test_register(assets, "prefabs/p.qva", test_chunk_bytes(changed_prefab()), "PrefabBlobAsset");
        pending_second = scenes.pending_replacements.length;
        // Read while the scope is still open: armor must still have its old value, although the
        // new prefab is already registered.
        armor_inside = ((const SceneTestHealth*)ecs_get(world, p12, health))->armor;
        ecs_scope_end(world);
        hp = ((const SceneTestHealth*)ecs_get(world, p12, health))->hp;
        armor_after = ((const SceneTestHealth*)ecs_get(world, p12, health))->armor;
        // The scene system shuts down while its world and asset system still exist. Both are
        // destroyed only after run_world has returned.
        scene_shutdown(&scenes);
    });
    EXPECT_EQ(pending_first, 1u) << "the old template waits for the update";
    EXPECT_EQ(pending_second, 1u) << "recorded once";
    EXPECT_EQ(armor_inside, 0.25f) << "nothing changes before the flush";
    EXPECT_EQ(log.count(LOG_INFO, "instances updated"), 1) << log.text();
    EXPECT_EQ(hp, 77);
    EXPECT_EQ(armor_after, 0.75f);
    // The slots are released before arena_destroy, because the scene system was initialised with
    // an allocator on that arena.
    for (u32 i = 0; i < scenes.slots.length; ++i) scene_slot_release(&scenes.slots.items[i]);
    scene_slot_release(&scenes.none_slot);
    asset_system_destroy(assets);
    ecs_world_destroy(w);
    arena_destroy(arena);
}

// A part that is missing from the instance can be read in two ways, and the old template decides.
// Part 12 was in it, so its absence is an edit and is kept. A part that only the new template has,
// such as 14 in the test of surviving edits, is created.
TEST_F(ScenePrefabs, DeletedPartStaysDeletedAndDroppedComponentsGo) {
    spawn();
    ecs_delete(w, p12);
    TestChunk p = test_small_prefab();
    // The link is the last column of block 1, so pop_back removes that one and leaves the other
    // columns of part 13 as they were. The instance never edited the link, so it follows the
    // prefab and goes too.
    p.blocks[1].columns.pop_back();  // the prefab drops part 13's link
    test_register(assets, "prefabs/p.qva", test_chunk_bytes(p), "PrefabBlobAsset");
    EXPECT_EQ(part(root, 12), 0u) << "a part deleted on the instance is not re-created";
    EXPECT_EQ(test_get<SceneTestLink>(w, p13, "SceneTestLink"), nullptr);
}

// Reverting through one part resets the whole instance: part 12 returns although the call names
// part 13. Existing parts keep their entities and get their template values back, while components
// and children added after spawning go.
TEST_F(ScenePrefabs, RevertRestoresPartsAndDeletesAdditions) {
    spawn();
    set(p13, "SceneTestPair", SceneTestPair{1, 1});
    const EcsEntity extra = ecs_new_entity(w);
    set(extra, "EcsParent", EcsParent{p13});
    set(p13, "LocalTransform", test_local(77));
    ecs_delete(w, p12);
    ASSERT_TRUE(prefab_revert(&scenes, p13));
    EXPECT_FALSE(ecs_is_alive(w, extra)) << "added under the instance after spawning";
    EXPECT_EQ(test_get<SceneTestPair>(w, p13, "SceneTestPair"), nullptr);
    EXPECT_EQ(test_get<LocalTransform>(w, p13, "LocalTransform")->position.x, 13.0f);
    // The old handle in p12 names a deleted entity, so the recreated part has to be looked up
    // again. It gets the stable id the first one had, since that id depends only on the root's id
    // and 12.
    const EcsEntity back = part(root, 12);
    ASSERT_NE(back, 0u) << "a deleted part comes back";
    EXPECT_EQ(health(back)->hp, 12);
    EXPECT_EQ(test_get<EcsStableId>(w, back, "EcsStableId")->id,
              stable_id_combine(test_get<EcsStableId>(w, root, "EcsStableId")->id, 12));
    // The link must follow to the new entity and not keep the handle of the deleted one.
    EXPECT_EQ(test_get<SceneTestLink>(w, p13, "SceneTestLink")->target, back);
    EXPECT_EQ(test_get<EcsParent>(w, p13, "EcsParent")->parent, root);

    TestLogCapture log;
    const EcsEntity loose = ecs_new_entity(w);
    EXPECT_FALSE(prefab_revert(&scenes, loose));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", PREFAB_MSG_REVERT_NOT_INSTANCE));
    EXPECT_FALSE(prefab_revert_part(&scenes, loose, comp("SceneTestHealth")));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", PREFAB_MSG_REVERT_PART_NOT_INSTANCE));
}

// The narrow counterpart of prefab_revert: health returns to the template's value, while the
// edited transform of the same part and the deleted part 13 stay as the instance has them.
TEST_F(ScenePrefabs, RevertPartChangesOnlyTheNamedComponent) {
    spawn();
    set(p12, "SceneTestHealth", SceneTestHealth{99, 9});
    set(p12, "LocalTransform", test_local(55));
    ecs_delete(w, p13);
    ASSERT_TRUE(prefab_revert_part(&scenes, p12, comp("SceneTestHealth")));
    EXPECT_EQ(health(p12)->hp, 12);
    EXPECT_EQ(test_get<LocalTransform>(w, p12, "LocalTransform")->position.x, 55.0f);
    EXPECT_EQ(part(root, 13), 0u) << "no parts are created";
}

// Root 11 and its children 12 {hp 12} and 13 (linked to 12): every part under the root, as
// a written prefab has them.
TestChunk parented_prefab() {
    TestChunk p = test_small_prefab();
    p.blocks[0].sids = {11};
    p.blocks[0].columns = {test_column<LocalTransform>("LocalTransform", {test_local(100)}),
                           test_column<SceneTestHealth>("SceneTestHealth", {{11, 0.5f}})};
    // A local reference is encoded as block and row. Part 12 now has a block of its own, so the
    // link of part 13 has to name block 2, row 0, and the parent of part 12 names the root at
    // block 0, row 0.
    p.blocks[1].columns[2] = test_column<SceneTestLink>("SceneTestLink", {{scene_local_ref_encode(2, 0)}});
    TestBlock b2;
    b2.sids = {12};
    b2.columns = {test_column<LocalTransform>("LocalTransform", {test_local(12)}),
                  test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}}),
                  test_column<SceneTestHealth>("SceneTestHealth", {{12, 0.25f}})};
    // The new block has to land at index 2, the block the link above refers to. That holds because
    // the small prefab has exactly two blocks.
    p.blocks.push_back(b2);
    return p;
}

struct ScenePrefabWrite : ScenePrefabs {
    std::string dir;
    char old_cwd[4096] = {};
    void SetUp() override {
        ScenePrefabs::SetUp();
        dir = qv_test_make_temp_dir("prefab_write");
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // Every cook in these tests returns this prefab, whatever text was written. The tests
        // therefore look for edits in the text files and check cooked files by size only.
        g_cooked = test_chunk_bytes(parented_prefab());
        scenes.cooker.prefab_text = fixed_prefab_cook;
        scenes.cooker.chunk_text = fixed_chunk_cook;
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd), 0);
        // The bytes are global and outlive the fixture, so they are cleared here. Without them the
        // cook returns nullptr.
        g_cooked.clear();
        ScenePrefabs::TearDown();
    }
};

// Applies the same edit twice, first with writing blocked and then with it allowed. The failed
// attempt must leave the source file, the loaded prefab and the instance as they were, so that the
// second attempt can succeed from the same state.
TEST_F(ScenePrefabWrite, RefusedWriteLeavesTheOldFileAndFailsTheApply) {
    spawn(1, nullptr, parented_prefab());
    asset_catalog_add(assets, "cooked/prefabs/p.qva", reflect_type_hash("PrefabBlobAsset"), "assets/prefabs/p.qvt");
    ASSERT_TRUE(qvtext_make_parent_dir("assets/prefabs/p.qvt"));
    ASSERT_TRUE(os_write_file("assets/prefabs/p.qvt", "old", 3));
    set(p12, "SceneTestHealth", SceneTestHealth{55, 0.25f});
    const u32 version = asset_get_version(assets, prefab);

    // The file system refuses the write (a file size limit binds root too).
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that prefab_apply can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Sixteen bytes are fewer than the prefab text needs, so the write cannot complete.
    tight.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    b32 applied;
    {
        TestLogCapture log;
        applied = prefab_apply(&scenes, p12);
        // The limit applies to the whole process, so it is lifted right after the call, before
        // anything else in the test has to write a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        EXPECT_FALSE(applied) << "the edit is not on disk";
        EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_NOT_WRITTEN, "assets/prefabs/p.qvt")));
        EXPECT_FALSE(log.has(LOG_INFO, "scene", qv_test_msg(PREFAB_MSG_APPLIED, "prefabs/p.qva")));
    }
    // Emptying the target before writing would leave a cut-off or empty file here. The old three
    // bytes show that a failed write does not touch it.
    EXPECT_EQ(test_read_file("assets/prefabs/p.qvt"), "old");
    EXPECT_EQ(asset_get_version(assets, prefab), version) << "the loaded prefab stays";
    EXPECT_EQ(health(p12)->hp, 55) << "and the instance keeps its edit";

    TestLogCapture log;
    EXPECT_TRUE(prefab_apply(&scenes, p12));
    EXPECT_TRUE(log.has(LOG_INFO, "scene", qv_test_msg(PREFAB_MSG_APPLIED, "prefabs/p.qva")));
    const std::string text = test_read_file("assets/prefabs/p.qvt");
    EXPECT_NE(text.find("type PrefabBlobAsset\nversion 23\n---\n"), std::string::npos) << text;
    EXPECT_NE(text.find("entity 12\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  hp 55\n"), std::string::npos) << text;
    EXPECT_NE(text.find("component SceneTestLink\n  target 12\n"), std::string::npos) << "references by written id: " << text;
    EXPECT_EQ(text.find("EcsPrefabPart"), std::string::npos) << text;
    EXPECT_EQ(test_read_file("cooked/prefabs/p.qva").size(), g_cooked.size());
    // A changed version shows that the new prefab was loaded, and not only written to disk.
    EXPECT_NE(asset_get_version(assets, prefab), version);
}

// Removes one obstacle at a time, and each refusal has its own message: an entity outside any
// instance, then a prefab whose source the catalog does not know, then a missing cooker.
TEST_F(ScenePrefabWrite, ApplyNeedsAnInstanceASourceAndACook) {
    spawn();
    TestLogCapture log;
    const EcsEntity loose = ecs_new_entity(w);
    EXPECT_FALSE(prefab_apply(&scenes, loose));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", PREFAB_MSG_APPLY_NOT_INSTANCE));
    EXPECT_FALSE(prefab_apply(&scenes, root));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_NO_SOURCE, "prefabs/p.qva")));
    asset_catalog_add(assets, "cooked/prefabs/p.qva", reflect_type_hash("PrefabBlobAsset"), "assets/prefabs/p.qvt");
    scenes.cooker.prefab_text = nullptr;
    EXPECT_FALSE(prefab_apply(&scenes, root));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(PREFAB_MSG_NOT_COOKED, "assets/prefabs/p.qvt")));
    // Cooking comes before writing, so text that does not cook never replaces a source file. The
    // empty string here means that the file does not exist.
    EXPECT_EQ(test_read_file("assets/prefabs/p.qvt"), "") << "nothing is written before the cook";
}

// Creating a prefab turns the given entities themselves into its first instance. The template id
// of the child is chosen during creation, so the test reads it from EcsPrefabPart and checks that
// the child's stable id is derived from it.
TEST_F(ScenePrefabWrite, CreateMakesTheHierarchyAnInstance) {
    const EcsEntity top = ecs_new_entity(w);
    const EcsEntity child = ecs_new_entity(w);
    set(top, "SceneTestHealth", SceneTestHealth{1, 0});
    set(child, "SceneTestHealth", SceneTestHealth{2, 0});
    set(child, "EcsParent", EcsParent{top});
    TestLogCapture log;
    const AssetHandle h = prefab_create(&scenes, top, "assets/prefabs/new.qvt");
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(log.has(LOG_INFO, "scene", qv_test_msg(PREFAB_MSG_CREATED, "assets/prefabs/new.qvt", 2u)));
    EXPECT_EQ(prefab_instance_root(w, top), top);
    EXPECT_EQ(prefab_instance_root(w, child), top);
    const EcsPrefabPart* pp = test_get<EcsPrefabPart>(w, child, "EcsPrefabPart");
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(test_get<EcsStableId>(w, child, "EcsStableId")->id,
              stable_id_combine(test_get<EcsStableId>(w, top, "EcsStableId")->id, pp->template_sid));
    const std::string text = test_read_file("assets/prefabs/new.qvt");
    EXPECT_NE(text.find("component SceneTestHealth\n  hp 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("component EcsParent\n"), std::string::npos) << "a child keeps its parent: " << text;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* source = prefab_source_path(&scenes, h, &scratch.allocator);
    EXPECT_STREQ(source, "assets/prefabs/new.qvt") << "the catalog knows the new prefab's source";
    tctx_temp_end(&scratch.temp);

    // The child now belongs to an instance, so it cannot become the root of another prefab, and
    // the call returns 0.
    EXPECT_EQ(prefab_create(&scenes, child, "assets/prefabs/again.qvt"), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", PREFAB_MSG_CREATE_ALREADY_PART));
}

TEST_F(ScenePrefabWrite, NestedPrefabThatIsNotLoadedWritesNothing) {
    spawn();
    const EcsEntity top = ecs_new_entity(w);
    set(root, "EcsParent", EcsParent{top});
    // Only the handle is replaced in a copy of the component. The root remains an instance with
    // its parts, but its template can no longer be found.
    EcsPrefabInstance gone = *test_get<EcsPrefabInstance>(w, root, "EcsPrefabInstance");
    gone.prefab.handle = 0xDEAD00000001ull;  // a prefab that is not loaded
    set(root, "EcsPrefabInstance", gone);
    TestLogCapture log;
    PrefabWriter pw;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    ASSERT_TRUE(prefab_write_begin(&pw, &scenes, top, 0, &scratch.allocator));
    // The writer sorts the hierarchy into three kinds: top is written whole, the nested root as an
    // instance with its differences, and part 13 as a part, which is covered by the record of its
    // root.
    EXPECT_EQ(pw.kinds[0], PREFAB_WRITE_WHOLE);
    EXPECT_EQ(pw.kinds[prefab_write_position(&pw, root)], PREFAB_WRITE_INSTANCE);
    EXPECT_EQ(pw.kinds[prefab_write_position(&pw, p13)], PREFAB_WRITE_PART);
    // An entity outside the hierarchy has no position. The result is 0xFFFFFFFF, which must be
    // ruled out before it is used as an index into kinds.
    EXPECT_EQ(prefab_write_position(&pw, 987654), 0xFFFFFFFFu);
    StringBuilder sb;
    sb_create(&sb, 0, &scratch.allocator);
    EXPECT_FALSE(prefab_write_text(&pw, &sb, &scratch.allocator));
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", PREFAB_MSG_NESTED_NOT_LOADED));
    // The failure leaves the builder empty, so no half-written prefab text can reach a file.
    EXPECT_EQ(sb_len(&sb), 0u);
    tctx_temp_end(&scratch.temp);
}

TEST_F(ScenePrefabWrite, CookedSaveWritesBlobsAndAnInstanceAsDifferences) {
    spawn();
    const u8 zero = 0;
    // Only the root gets the tag. The edit to part 12 still has to reach the file, and it does so
    // as an override in the root's record.
    ecs_set(w, root, ecs_component_register(w, 1, 1, "SceneEntityTag"), &zero);
    set(p12, "SceneTestHealth", SceneTestHealth{31, 0.25f});
    TestLogCapture log;
    scene_save(&scenes, SCENE_IDX_NONE, "assets/levels/a.qvt", 1);
    // The chunks go into a directory named after the scene file, so a.qvt has its text in
    // a/chunk_0.qvt and its cooked form under cooked/levels/a.
    const std::string chunk = test_read_file("assets/levels/a/chunk_0.qvt");
    EXPECT_NE(chunk.find("override 12 SceneTestHealth\n  hp 31\n"), std::string::npos) << chunk;
    EXPECT_EQ(chunk.find("\nentity 12\n"), std::string::npos) << "parts travel in their instance's record\n" << chunk;
    EXPECT_EQ(test_read_file("cooked/levels/a/chunk_0.qva").size(), g_cooked.size());
    const std::string scene = test_read_file("cooked/levels/a.qva");
    // The header is read straight from the file bytes, so the size is checked first.
    ASSERT_GE(scene.size(), sizeof(SceneBlobAsset));
    EXPECT_EQ(((const BlobAssetHeader*)scene.data())->asset_type_hash, reflect_type_hash("SceneBlobAsset"));

    // A scene save differs from prefab_apply here. It writes the text first and only logs a cook
    // that fails, so the edits are on disk either way.
    scenes.cooker.chunk_text = nullptr;
    scene_save(&scenes, 0, "assets/levels/b.qvt", 1);
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg("scene save: % did not cook", "assets/levels/b/chunk_0.qvt")));
    EXPECT_NE(test_read_file("assets/levels/b/chunk_0.qvt"), "") << "the text is written even when it does not cook";
}

TEST_F(ScenePrefabWrite, SaveFollowsTheCatalogsSourceRoot) {
    const u8 zero = 0;
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, ecs_component_register(w, 1, 1, "SceneEntityTag"), &zero);
    // The requested path and this entry share the cooked path cooked/levels/c.qva, but the entry
    // names a source under mods/extra. The save has to follow the entry for both the scene and its
    // chunks, and write nothing at the requested path.
    asset_catalog_add(assets, "cooked/levels/c.qva", reflect_type_hash("SceneBlobAsset"), "mods/extra/levels/c.qvt");
    scene_save_default(&scenes, SCENE_IDX_NONE, "assets/levels/c.qvt");
    EXPECT_NE(test_read_file("mods/extra/levels/c.qvt").find("type SceneBlobAsset\n"), std::string::npos);
    EXPECT_NE(test_read_file("mods/extra/levels/c/chunk_0.qvt"), "");
    EXPECT_EQ(test_read_file("assets/levels/c.qvt"), "");
}

// Hands back the chunk text it was given, as the entity cook would cook it.
std::string g_snapshot_name;
// Copies asset_size bytes from the start of the chunk, so the test can read exactly what the
// snapshot built. The name is kept in a global so that it can be checked afterwards.
void* echo_chunk_blob(const EntityChunkText* chunk, const char* name, Arena*, u32* out_size, Allocator* a) {
    g_snapshot_name = name;
    void* p = a->alloc(a->user, chunk->header.asset_size, 16, 0);
    memcpy(p, chunk, chunk->header.asset_size);
    *out_size = (u32)chunk->header.asset_size;
    return p;
}

TEST_F(ScenePrefabs, SnapshotGivesEntitiesAndTheirParentsStableIds) {
    const EcsEntity parent = ecs_new_entity(w);
    const EcsEntity child = ecs_new_entity(w);
    set(child, "EcsParent", EcsParent{parent});
    set(child, "SceneTestHealth", SceneTestHealth{4, 0});
    u32 size = 0;
    // An empty selection gives nullptr.
    EXPECT_EQ(scene_snapshot(&scenes, &child, 0, &size, &allocator), nullptr);
    scenes.cooker.chunk_blob = echo_chunk_blob;
    const EntityChunkText* text = (const EntityChunkText*)scene_snapshot(&scenes, &child, 1, &size, &allocator);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(g_snapshot_name, "snapshot");
    EXPECT_EQ(size, (u32)text->header.asset_size);
    // The parent was not selected and was never given a stable id by the test. The snapshot has to
    // give it one, so that the child's record can name its parent.
    const u64 parent_sid = test_get<EcsStableId>(w, parent, "EcsStableId")->id;
    EXPECT_NE(parent_sid, 0u);
    ASSERT_EQ(blob_ptr_count(&text->entities), 1u);
    const EntityBlobAsset* rec = items<EntityBlobAsset>(&text->entities, "EntityBlobAsset");
    EXPECT_EQ(rec->stable_id, test_get<EcsStableId>(w, child, "EcsStableId")->id);
}

// What counts is whether the root is in the same selection, not whether it is alive. Part 13 keeps
// its link when selected together with its root, while part 12, selected alone, loses
// EcsPrefabPart although its root still exists.
TEST_F(ScenePrefabs, RelinkDropsPartsWhoseRootIsNotSelected) {
    spawn();
    const EcsEntity both[2] = {root, p13};
    prefab_relink_selection(&scenes, both, 2);
    EXPECT_NE(test_get<EcsPrefabPart>(w, p13, "EcsPrefabPart"), nullptr) << "its root is in the selection";
    EXPECT_EQ(test_get<EcsStableId>(w, p13, "EcsStableId")->id,
              stable_id_combine(test_get<EcsStableId>(w, root, "EcsStableId")->id, 13));
    prefab_relink_selection(&scenes, &p12, 1);
    EXPECT_EQ(test_get<EcsPrefabPart>(w, p12, "EcsPrefabPart"), nullptr);
}

TEST(SceneRekey, FreshNonZeroIdsFromTheSeed) {
    TestLaneScope lane;
    std::vector<u8> a = test_chunk_bytes(test_small_prefab());
    // The copy is taken before either rekey, so both buffers start from identical bytes and any
    // difference afterwards would come from the ids.
    std::vector<u8> b = a;
    scene_chunk_rekey((EntityChunkBlobAsset*)a.data(), 7);
    scene_chunk_rekey((EntityChunkBlobAsset*)b.data(), 7);
    EXPECT_EQ(a, b) << "the same seed gives the same ids";
    u32 n = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks((const EntityChunkBlobAsset*)a.data(), &n);
    ASSERT_EQ(n, 2u);
    u32 count = 0;
    const u64* ids = scene_block_stable_ids(&blocks[0], &count);
    ASSERT_EQ(count, 2u);
    // Id 11 must be replaced, the two ids of a block must differ, and 0 is not allowed as an id.
    EXPECT_NE(ids[0], 11u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], 0u);
}

}  // namespace
