// Spawning chunks: ids and stable ids, references between entities, row conversion, dropped
// columns, nested prefabs, lanes, and refused blobs.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "qv/src/lib/wyhash.h"

namespace {

using SceneSpawn = SceneFixture;

// Builds a stored reference to an entity outside the chunk: the flag bit plus an index into the
// chunk's external id list. ext(0) names the first listed id, and nothing here checks the index
// against the list, which lets a test pass one that is too large.
u64 ext(u64 index) { return SCENE_REF_EXTERNAL | index; }

// Covers the kinds of stored reference: null, a (block, row) pair inside the chunk, and an index
// into the externals. A stored 0 has to stay null while the pair (0, 0) has to reach the first
// entity, so the encoding of (0, 0) cannot itself be 0.
TEST_F(SceneSpawn, PlainChunkRemapsLocalAndExternalReferences) {
    // This entity exists before the spawn and carries stable id 555, so external index 0 has
    // something alive to resolve to. The other listed id, 777, belongs to no entity.
    const u64 outside = ecs_new_entity(w);
    const EcsStableId outside_id = {555};
    ecs_set(w, outside, comp("EcsStableId"), &outside_id);
    TestChunk c;
    c.externals = {555, 777};
    TestBlock b0;
    b0.sids = {101, 102};
    b0.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{10, 1.5f}, {20, 2.5f}}),
                  test_column<LocalTransform>("LocalTransform", {test_local(1), test_local(2)}),
                  test_column<EcsParent>("EcsParent", {{0}, {scene_local_ref_encode(0, 0)}}),
                  test_column<SceneTestLink>("SceneTestLink", {{scene_local_ref_encode(1, 0)}, {ext(0)}})};
    TestBlock b1;
    b1.sids = {103, 104, 105, 106};
    b1.columns = {test_column<SceneTestLink>("SceneTestLink", {{scene_local_ref_encode(0, 1)},
                                                               {ext(1)},  // not found anywhere
                                                               {ext(9)},  // past the external list
                                                               {scene_local_ref_encode(7, 0)}})};  // no block 7
    c.blocks = {b0, b1};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    EcsEntity out[8] = {};
    // The count is the rows of both blocks, 2 + 4 = 6, though the out array has room for 8.
    ASSERT_EQ(scene_spawn_chunk_ex(&scenes, (const EntityChunkBlobAsset*)bytes.data(), nullptr, 0, SCENE_IDX_NONE, 1, 1,
                                   out, 8),
              6u);
    // Spawned ids are consecutive and follow block order, then row order. So out[0] and out[1] are
    // the rows of block 0, and out[2] is row 0 of block 1, which is how the reference checks below
    // pick their targets.
    const EcsEntity first = out[0];
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i], first + i);
        ASSERT_TRUE(ecs_is_alive(w, out[i]));
        EXPECT_EQ(test_get<EcsStableId>(w, out[i], "EcsStableId")->id, 101u + i);
        EXPECT_EQ(ecs_has(w, out[i], comp("SceneEntityTag")), 0) << "no tag without a slot";
    }
    EXPECT_EQ(comp("SceneIdx"), 0u) << "a spawn without a slot index registers no SceneIdx";
    EXPECT_EQ(test_get<SceneTestHealth>(w, out[1], "SceneTestHealth")->hp, 20);
    EXPECT_EQ(test_get<EcsParent>(w, out[0], "EcsParent")->parent, 0u);
    EXPECT_EQ(test_get<EcsParent>(w, out[1], "EcsParent")->parent, out[0]);
    // The chunk stores no previous parent. The spawn adds it next to the parent column and starts
    // it equal to the parent.
    EXPECT_EQ(test_get<EcsPreviousParent>(w, out[1], "EcsPreviousParent")->parent, out[0]);
    // The entity's own local x is 2 and its parent's is 1. The expected world x is 2, not 3: the
    // spawn copies the local transform and does not apply the parent to it.
    EXPECT_EQ(test_get<WorldTransform>(w, out[1], "WorldTransform")->position.x, 2.0f);
    EXPECT_EQ(test_get<SceneTestLink>(w, out[0], "SceneTestLink")->target, out[2]);
    EXPECT_EQ(test_get<SceneTestLink>(w, out[1], "SceneTestLink")->target, outside);
    EXPECT_EQ(test_get<SceneTestLink>(w, out[2], "SceneTestLink")->target, out[1]);
    // The three references that cannot be resolved end as null, and their entities are still
    // spawned and counted: out[3] names an id nobody has, out[4] an index past a list of two,
    // out[5] a block the chunk lacks.
    for (u32 i = 3; i < 6; ++i) EXPECT_EQ(test_get<SceneTestLink>(w, out[i], "SceneTestLink")->target, 0u) << i;
}

// A stored row is not the component's live form. References, handles, live-only fields and arrays
// are each converted on the way in, while plain fields such as value and tail must come through
// unchanged on both sides of the converted ones.
TEST_F(SceneSpawn, RowsAreConvertedReferencesBoundHandlesZeroedArraysCopied) {
    const AssetHandle model = test_register(assets, "models/m.qva", test_chunk_bytes(TestChunk{}), "EntityChunkBlobAsset");
    TestChunk c;
    c.deps = {"models/m.qva"};
    TestBlock b;
    b.sids = {1, 2};
    // The nonzero third value sits in the field read back as live. It must come out as 0, since
    // whatever a file holds there means nothing in a running world.
    SceneTestRefs r0 = {scene_local_ref_encode(0, 1), 7, 0xdeadbeefull, {}, 9};
    r0.model.handle = 0;  // dependency 0
    SceneTestRefs r1 = {0, 8, 1, {}, 10};
    // The chunk lists one dependency, so index 5 is out of range. The handle must become 0 rather
    // than keep the stored number, which would otherwise pass for a real handle.
    r1.model.handle = 5;  // past the dependency list
    b.columns = {test_column<SceneTestRefs>("SceneTestRefs", {r0, r1})};
    TestColumn list = test_column<SceneTestList>("SceneTestList", {SceneTestList{}, SceneTestList{}});
    // One entry per row: row 0 gets three values and row 1 none, so the empty array is covered in
    // the same column.
    list.arrays = {{4, 5, 6}, {}};
    b.columns.push_back(list);
    c.blocks = {b};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    EcsEntity out[2];
    // The caller supplies the handles in the same order as the chunk's dependency paths. A stored
    // index i is replaced by deps[i].
    const AssetHandle deps[1] = {model};
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, out, 2), 2u);
    const SceneTestRefs* v0 = test_get<SceneTestRefs>(w, out[0], "SceneTestRefs");
    const SceneTestRefs* v1 = test_get<SceneTestRefs>(w, out[1], "SceneTestRefs");
    EXPECT_EQ(v0->other, out[1]);
    EXPECT_EQ(v0->value, 7u);
    EXPECT_EQ(v0->live, 0u);
    EXPECT_EQ(v0->model.handle, model);
    EXPECT_EQ(v0->tail, 9u);
    EXPECT_EQ(v1->model.handle, 0u);
    EXPECT_EQ(v1->live, 0u);
    const SceneTestList* l0 = test_get<SceneTestList>(w, out[0], "SceneTestList");
    ASSERT_EQ(l0->values.length, 3u);
    // Capacity equals length: the array is loaded with no spare room, so a later append would have
    // to grow it.
    EXPECT_EQ(l0->values.capacity, 3u);
    EXPECT_EQ(l0->values.items[2], 6u);
    EXPECT_NE((const void*)l0->values.items, (const void*)bytes.data());
    // A spawn without a slot keeps its arrays in the storage of none_slot, so they live as long as
    // that slot does and not as long as the blob.
    EXPECT_EQ(l0->values.allocator, &scenes.none_slot.storage_allocators[0]);
    EXPECT_EQ(test_get<SceneTestList>(w, out[1], "SceneTestList")->values.length, 0u);

    // With an allocator of its own the component's loaded arrays move into it.
    Arena* own = arena_create(QV_MB(1), QV_KB(64), __FILE__, __LINE__);
    Allocator own_allocator;
    arena_allocator(&own_allocator, own);
    // Has to be set before the spawn, because the allocator is looked at while the rows are
    // filled. The entities spawned earlier keep their arrays where they are.
    ecs_component_set_allocator(w, comp("SceneTestList"), &own_allocator);
    EcsEntity again[2];
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, again, 2), 2u);
    const SceneTestList* moved = test_get<SceneTestList>(w, again[0], "SceneTestList");
    ASSERT_EQ(moved->values.length, 3u);
    EXPECT_EQ(moved->values.allocator, &own_allocator);
    EXPECT_EQ(moved->values.items[0], 4u);
    EXPECT_EQ(allocator_get_arena(moved->values.allocator), own);
    // The component holds a pointer to own_allocator, a local of this test, while the world lives
    // on until the fixture is torn down. It is cleared before the arena goes.
    ecs_component_set_allocator(w, comp("SceneTestList"), nullptr);
    arena_destroy(own);
}

TEST_F(SceneSpawn, ColumnsOfAnotherSizeOrUnknownComponentsAreDropped) {
    TestChunk c;
    TestBlock b;
    b.sids = {1};
    // The column stores 4 bytes a row under the name of a component of 8 bytes. Sizes are
    // compared, not types, and a mismatch drops the column with an error while the rest of the
    // entity still spawns.
    TestColumn grown = test_column<u32>("SceneTestGrown", {5});
    TestColumn unknown = test_column<u32>("NoSuchComponentAnywhere", {6});
    // Stored ids come from the block, never from a column; of two columns of one component the first wins.
    b.columns = {grown, unknown, test_column<SceneTestHealth>("SceneTestHealth", {{3, 0}}),
                 test_column<SceneTestHealth>("SceneTestHealth", {{4, 0}}), test_column<EcsStableId>("EcsStableId", {{777}}),
                 test_column<ParentToWorldTransform>("ParentToWorldTransform", {{{5, 5, 5}, {0, 0, 0, 1}, {1, 1, 1}}})};
    c.blocks = {b};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    TestLogCapture log;
    EcsEntity e = 0;
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), nullptr, 0, &e, 1), 1u);
    // The two numbers are the component's size and the stored size, 8 and 4. The unknown
    // component, the repeated column and the generated columns are dropped as well, but the
    // expected error is the one for the size mismatch.
    EXPECT_EQ(log.only(LOG_ERROR, "scene"), qv_test_msg(SCENE_MSG_DROP_COMPONENT, "SceneTestGrown", 8, 4));
    EXPECT_EQ(ecs_has(w, e, comp("SceneTestGrown")), 0);
    EXPECT_EQ(test_get<SceneTestHealth>(w, e, "SceneTestHealth")->hp, 3);
    // The block's id list says 1 and the stored column says 777; the block wins.
    EXPECT_EQ(test_get<EcsStableId>(w, e, "EcsStableId")->id, 1u);
    // The stored value is ignored, and with no parent column in the block nothing generates one
    // either.
    EXPECT_EQ(ecs_has(w, e, comp("ParentToWorldTransform")), 0);
}

// The slot form takes no handle list. It resolves the chunk's dependency paths by itself, so a
// path with nothing registered behind it leads to a null handle instead of a failed spawn.
TEST_F(SceneSpawn, ChunkInSlotBindsItsOwnDependenciesAndTagsTheSlot) {
    const AssetHandle model = test_register(assets, "models/m.qva", test_chunk_bytes(TestChunk{}), "EntityChunkBlobAsset");
    test_register(assets, "scenes/empty.qva", test_scene_bytes({}), "SceneBlobAsset");
    // Loading an empty scene first makes slot 0 exist. That is the slot the spawn below names.
    ASSERT_EQ(scene_load(&scenes, "scenes/empty.qva"), 0u);
    TestChunk c;
    c.deps = {"models/m.qva", "models/not_loaded.qva"};
    TestBlock b;
    b.sids = {5};
    SceneTestRefs r = {};
    r.model.handle = 1;  // the dependency that is not ready
    SceneTestRefs bound = {};
    bound.model.handle = 0;
    b.sids = {5, 6};
    b.columns = {test_column<SceneTestRefs>("SceneTestRefs", {bound, r})};
    c.blocks = {b};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    EcsEntity out[2];
    ASSERT_EQ(scene_spawn_chunk_in_slot(&scenes, (const EntityChunkBlobAsset*)bytes.data(), 0, out, 2), 2u);
    EXPECT_EQ(test_get<SceneTestRefs>(w, out[0], "SceneTestRefs")->model.handle, model);
    EXPECT_EQ(test_get<SceneTestRefs>(w, out[1], "SceneTestRefs")->model.handle, 0u);
    // The slot index is stored as a single byte. Slot 0 is a real slot, so it is the presence of
    // the component, not a nonzero value, that marks the entity as belonging to one.
    EXPECT_EQ(*test_get<u8>(w, out[0], "SceneIdx"), 0u);
}

// Damages a valid chunk in one place at a time. A refusal has to come before any entity is
// created, so the world's entity count is compared from before the first case to after the last.
TEST_F(SceneSpawn, CorruptChunksAreRefused) {
    TestChunk c;
    TestBlock b;
    b.sids = {1, 2};
    b.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}, {2, 0}})};
    c.blocks = {b};
    const std::vector<u8> good = test_chunk_bytes(c);
    const u32 before = ecs_entity_count(w);
    struct Case {
        const char* what;
        // Edits the bytes in place. It is given a fresh copy of the valid chunk, so one case's
        // damage does not reach the next.
        std::function<void(std::vector<u8>&)> damage;
    } cases[] = {
        {"bad magic", [](std::vector<u8>& v) { v[1] ^= 0xff; }},
        {"column bytes", [](std::vector<u8>& v) {
             // The lookup helpers give const pointers, hence the cast before writing. n is only a
             // place for the counts they return and is overwritten by the second call.
             const EntityChunkBlobAsset* h = (const EntityChunkBlobAsset*)v.data();
             u32 n;
             SceneChunkColumn* col = (SceneChunkColumn*)scene_block_columns(scene_chunk_blocks(h, &n), &n);
             // Two rows of 8 bytes need 16. With 4 stored, reading the second row would run past
             // the column's data.
             col->data_size = 4;
         }},
        {"entity count", [](std::vector<u8>& v) { ((EntityChunkBlobAsset*)v.data())->entity_count = 9; }},
        {"block array outside", [](std::vector<u8>& v) { ((EntityChunkBlobAsset*)v.data())->blocks.offset = 1 << 20; }},
    };
    for (Case& k : cases) {
        std::vector<u8> bad = good;
        k.damage(bad);
        TestLogCapture log;
        // The null out array with capacity 0 is allowed: a caller that needs just the count may
        // pass it.
        EXPECT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bad.data(), nullptr, 0, nullptr, 0), 0u) << k.what;
        EXPECT_GE(log.count(LOG_ERROR, "scene load: 'EntityChunkBlobAsset' refused"), 1) << k.what << log.text();
    }
    EXPECT_EQ(ecs_entity_count(w), before);
}

// A prefab: root 11 with part 12 in one block, part 13 (child of the root, linking part 12) in another.
TestChunk test_prefab() {
    TestChunk p;
    p.prefab = true;
    p.root_sid = 11;
    TestBlock b0;
    b0.sids = {11, 12};
    // The root's 100 is chosen to lose: an instance that stores its own local transform must not
    // show it. The health value 11 has no counterpart in the scene rows below, so it must show
    // through.
    b0.columns = {test_column<LocalTransform>("LocalTransform", {test_local(100), test_local(12)}),
                  test_column<SceneTestHealth>("SceneTestHealth", {{11, 0}, {12, 0}})};
    TestBlock b1;
    b1.sids = {13};
    b1.columns = {test_column<LocalTransform>("LocalTransform", {test_local(13)}),
                  test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}}),
                  test_column<SceneTestLink>("SceneTestLink", {{scene_local_ref_encode(0, 1)}})};
    p.blocks = {b0, b1};
    return p;
}

// Two rows of one block are instances of the same prefab. The test follows how the parts are
// created, how their stable ids are formed, and that a reference inside one instance does not end
// up in the other.
TEST_F(SceneSpawn, NestedPrefabInstancesExpandWithStableIdsAndParts) {
    const AssetHandle prefab = put_chunk("prefabs/p.qva", test_prefab());
    TestChunk c;
    c.deps = {"prefabs/p.qva"};
    // The id that part 13 of instance 1000 will have after the spawn. The plain block can thus
    // refer to a nested part that has no row of its own in this chunk.
    c.externals = {stable_id_combine(1000, 13)};
    TestBlock roots;
    // Marks the whole block as instance roots of dependency 0. Its columns then hold what the
    // scene sets on the roots, laid over the prefab's root row.
    roots.prefab_dep = 0;
    roots.sids = {1000, 2000};
    EcsPrefabInstance inst = {};
    inst.prefab.handle = 0;  // dependency 0
    roots.columns = {test_column<LocalTransform>("LocalTransform", {test_local(1), test_local(2)}),
                     test_column<EcsPrefabInstance>("EcsPrefabInstance", {inst, inst})};
    TestBlock plain;
    plain.sids = {3000};
    plain.columns = {test_column<SceneTestLink>("SceneTestLink", {{ext(0)}})};
    c.blocks = {roots, plain};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const AssetHandle deps[1] = {prefab};
    EcsEntity out[3];
    // The result and the out array cover the chunk's own rows, 2 + 1 = 3. Nested parts are created
    // too but not reported, so they are found by query further down.
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, out, 3), 3u);
    // Two instances with two parts each, 12 and 13, give 4; the root is not a part. Stable ids are
    // on those 4 and the 3 rows, which makes 7.
    EXPECT_EQ(count_of("EcsPrefabPart"), 4u);
    EXPECT_EQ(count_of("EcsStableId"), 7u);
    // Every part: its stable id combines its root's with its template id; parents and links stay
    // inside the part's own instance.
    const u64 part = comp("EcsPrefabPart");
    const EcsEntity root_of[2] = {out[0], out[1]};
    for (u32 k = 0; k < 2; ++k) {
        const EcsEntity root = root_of[k];
        EXPECT_EQ(test_get<EcsStableId>(w, root, "EcsStableId")->id, k ? 2000u : 1000u);
        EXPECT_EQ(test_get<LocalTransform>(w, root, "LocalTransform")->position.x, (f32)(k + 1)) << "the scene's value wins";
        EXPECT_EQ(test_get<SceneTestHealth>(w, root, "SceneTestHealth")->hp, 11) << "the prefab root row's value";
        EXPECT_EQ(test_get<EcsPrefabInstance>(w, root, "EcsPrefabInstance")->prefab.handle, prefab);
    }
    EcsEntity part13[2] = {}, part12[2] = {};
    EcsIter it;
    EcsQuery q;
    const EcsTerm term = EcsIn(EcsPrefabPart);
    ecs_query_init(&q, w, &term, 1);
    ecs_iter_init(&it, &q);
    while (ecs_iter_next_table(&it)) {
        for (u32 i = 0; i < it.count; ++i) {
            const EcsEntity e = it.entities[i];
            const EcsPrefabPart* p = (const EcsPrefabPart*)ecs_get(w, e, part);
            // 1 for the second instance and 0 for anything else. The assertion that follows makes
            // sure that 0 really means the first one.
            const u32 k = p->root == out[1];
            ASSERT_TRUE(p->root == out[0] || p->root == out[1]);
            // The template id alone repeats across instances. Combined with the root's id, part 13
            // of 1000 and part 13 of 2000 get their own ids, and both can be computed again
            // without spawning anything.
            EXPECT_EQ(test_get<EcsStableId>(w, e, "EcsStableId")->id,
                      stable_id_combine(test_get<EcsStableId>(w, p->root, "EcsStableId")->id, p->template_sid));
            if (p->template_sid == 13) part13[k] = e;
            if (p->template_sid == 12) part12[k] = e;
        }
    }
    for (u32 k = 0; k < 2; ++k) {
        ASSERT_NE(part13[k], 0u);
        ASSERT_NE(part12[k], 0u);
        EXPECT_EQ(test_get<EcsParent>(w, part13[k], "EcsParent")->parent, root_of[k]);
        EXPECT_EQ(test_get<SceneTestLink>(w, part13[k], "SceneTestLink")->target, part12[k]);
        // Part 13's own local x, not offset by its root at x 1 or 2, as with entities stored
        // directly in a chunk.
        EXPECT_EQ(test_get<WorldTransform>(w, part13[k], "WorldTransform")->position.x, 13.0f);
    }
    EXPECT_EQ(test_get<SceneTestLink>(w, out[2], "SceneTestLink")->target, part13[0]) << "external id of a spawned part";
}

// A stored fingerprint of a whole spawned world (a chunk with two nested prefab instances and a
// plain block referring into them): every component value of every spawned entity, in id order.
TEST_F(SceneSpawn, SpawnedWorldIsUnchanged) {
    const AssetHandle prefab = put_chunk("prefabs/p.qva", test_prefab());
    TestChunk c;
    c.deps = {"prefabs/p.qva"};
    c.externals = {stable_id_combine(1000, 13)};
    TestBlock roots;
    roots.prefab_dep = 0;
    roots.sids = {1000, 2000};
    EcsPrefabInstance inst = {};
    inst.prefab.handle = 0;
    roots.columns = {test_column<LocalTransform>("LocalTransform", {test_local(1), test_local(2)}),
                     test_column<EcsPrefabInstance>("EcsPrefabInstance", {inst, inst})};
    TestBlock plain;
    plain.sids = {3000, 3001};
    // Row 0 points at a nested part through the external list. Row 1 points at (1, 0), entity
    // 3000, and has it as its parent too, so both reference forms enter the print.
    plain.columns = {test_column<SceneTestLink>("SceneTestLink", {{ext(0)}, {scene_local_ref_encode(1, 0)}}),
                     test_column<SceneTestHealth>("SceneTestHealth", {{5, 0.5f}, {6, 0.75f}}),
                     test_column<EcsParent>("EcsParent", {{0}, {scene_local_ref_encode(1, 0)}}),
                     test_column<LocalTransform>("LocalTransform", {test_local(7), test_local(8)})};
    c.blocks = {roots, plain};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const AssetHandle deps[1] = {prefab};
    EcsEntity out[4];
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, out, 4), 4u);
    // Each step hashes on top of the last, so the order of these names is part of the stored
    // value. Reordering or adding one changes the print even when the world is the same.
    const char* names[] = {"EcsStableId",       "LocalTransform",  "WorldTransform", "EcsParent",
                           "EcsPreviousParent", "ParentToWorldTransform", "SceneTestHealth", "SceneTestLink",
                           "EcsPrefabPart",     "EcsPrefabInstance"};
    const EcsEntity first = out[0];
    u64 print = 0;
    u32 alive = 0;
    // Eight ids: 4 rows of the chunk plus 2 instances of 2 parts. The loop counts on the spawn
    // having taken one unbroken range that begins at out[0].
    for (EcsEntity e = first; e < first + 8; ++e) {
        if (!ecs_is_alive(w, e)) continue;
        ++alive;
        const u64 rel = e - first;
        print = wyhash(&rel, sizeof rel, print);
        for (const char* name : names) {
            // A name that is not registered yields 0 and is treated as a component the entity
            // lacks.
            const u64 id = comp(name);
            const void* v = id ? ecs_get(w, e, id) : nullptr;
            // Hashing presence as a byte of its own keeps a missing component apart from a present
            // one, so a value cannot move from one name to the next unnoticed.
            const u8 has = v != nullptr;
            print = wyhash(&has, 1, print);
            if (!v) continue;
            // Entity values as offsets from the first spawned id, so the print does not depend on
            // where the world's ids start.
            std::vector<u8> value((const u8*)v, (const u8*)v + ecs_component_size(w, id));
            // In these four components the entity id is the first 8 bytes, which are the ones
            // rebased here. The work is done on a copy, so the world is not altered.
            // EcsPrefabInstance is not in the list, so its asset handle goes into the print as it
            // is.
            if (!strcmp(name, "EcsParent") || !strcmp(name, "EcsPreviousParent") || !strcmp(name, "SceneTestLink") ||
                !strcmp(name, "EcsPrefabPart")) {
                EcsEntity ref;
                memcpy(&ref, value.data(), sizeof ref);
                // Null stays 0. Subtracting from it would wrap round to a value that depends on
                // where the ids start.
                if (ref) ref -= first;
                memcpy(value.data(), &ref, sizeof ref);
            }
            print = wyhash(value.data(), value.size(), print);
        }
    }
    // Checked apart from the print, so a wrong number of entities shows as such and not merely as
    // a different hash.
    EXPECT_EQ(alive, 8u);
    EXPECT_EQ(print, 0xad8ae87036f93bdbull) << std::hex << print;
}

// A prefab that is missing costs the instances their parts but not their own rows: the two stored
// entities appear with the components the scene gave them.
TEST_F(SceneSpawn, UnloadedNestedPrefabSpawnsItsRowsAsPlainEntities) {
    TestChunk c;
    c.deps = {"prefabs/absent.qva"};
    TestBlock roots;
    roots.prefab_dep = 0;
    roots.sids = {1, 2};
    roots.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}, {2, 0}})};
    c.blocks = {roots};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    TestLogCapture log;
    // Handle 0 stands for the dependency that could not be found.
    const AssetHandle deps[1] = {0};
    EXPECT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, nullptr, 0), 2u);
    EXPECT_EQ(count_of("SceneTestHealth"), 2u);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(SCENE_MSG_NESTED_NOT_LOADED, 0)), 2) << "counting and planning each log";
}

// Two ways in which no index can be built: nesting that does not end, and a root id that none of
// the prefab's own rows carries. Both return null and log an error.
TEST_F(SceneSpawn, PrefabIndexRefusesSelfNestingAndMissingRoots) {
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
    // Registration resolved the dependency before the prefab itself existed: point it at itself.
    ASSERT_EQ(asset_get_entry(assets, h)->dep_count, 1u);
    // The count was asserted to be 1 just before, so entry 0 exists. From here each level of
    // nesting opens the same prefab again, until the depth limit of 16 named in the message stops
    // it.
    asset_get_entry(assets, h)->dep_handles[0] = h;
    {
        TestLogCapture log;
        EXPECT_EQ(prefab_index_get(&scenes, h, 0), nullptr);
        EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(SCENE_MSG_TOO_DEEP, 16))) << log.text();
    }
    // Keeps both blocks but swaps the dependency for an ordinary prefab, so nesting ends and the
    // root check is reached. Id 2 does exist, yet on a row that is itself a nested instance, and
    // that does not count as a root.
    TestChunk variant = self;
    variant.deps = {"prefabs/plain.qva"};
    variant.root_sid = 2;  // only in the nested block
    put_chunk("prefabs/plain.qva", test_prefab());
    const AssetHandle v = put_chunk("prefabs/variant.qva", variant);
    TestLogCapture log;
    EXPECT_EQ(prefab_index_get(&scenes, v, 0), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", qv_test_msg(SCENE_MSG_NO_ROOT, asset_get_path(assets, v)))) << log.text();
}

TEST_F(SceneSpawn, PrefabIndexMapsNestedPartsAndFollowsReloads) {
    const AssetHandle inner = put_chunk("prefabs/p.qva", test_prefab());
    TestChunk outer;
    outer.prefab = true;
    outer.root_sid = 50;
    outer.deps = {"prefabs/p.qva"};
    TestBlock own, nest;
    own.sids = {50};
    own.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{50, 0}})};
    nest.sids = {60, 61};
    nest.prefab_dep = 0;
    outer.blocks = {own, nest};
    const AssetHandle h = put_chunk("prefabs/outer.qva", outer);
    const PrefabIndex* index = prefab_index_get(&scenes, h, 0);
    ASSERT_NE(index, nullptr);
    // One own row (50), two nested instance rows (60 and 61) and two parts for each of them: 1 + 2
    // + 4 = 7.
    EXPECT_EQ(index->map.count, 1u + 2 + 2 * 2);
    // Nested parts are keyed by the same combined id they get when spawned. The entry leads back
    // to where the part comes from: block 1, row 1 (instance 61), template part 13.
    const PrefabIndexEntry* e = (const PrefabIndexEntry*)scene_sid_map_find(&index->map, stable_id_combine(61, 13));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, 1u);
    EXPECT_EQ(e->row, 1u);
    EXPECT_EQ(e->nested_part_id, 13u);
    EXPECT_EQ(prefab_index_get(&scenes, h, 0), index) << "cached while nothing changed";
    // Replacing the nested prefab invalidates the outer index through its dependency hash.
    scenes.prefab_generation++;
    test_register(assets, "prefabs/p.qva", test_chunk_bytes(test_prefab()), "PrefabBlobAsset");
    EXPECT_NE(asset_get_version(assets, inner), 0u);
    // From here the test reads the newly returned pointer and leaves the earlier one alone. The
    // same prefab content was registered again, so the count is 7 as before.
    const PrefabIndex* rebuilt = prefab_index_get(&scenes, h, 0);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->map.count, 7u);
    EXPECT_NE(prefab_dependency_hash(&scenes, h, 0), 0u);
    // Depth 17 is beyond the limit of 16 and gives 0, the value for no hash. That is why the line
    // above tests the ordinary hash against 0.
    EXPECT_EQ(prefab_dependency_hash(&scenes, h, 17), 0u);
}

// A block of many rows with references across it, spawned inside the bracket.
std::vector<u8> wide_chunk(u32 n) {
    TestChunk c;
    TestBlock b;
    std::vector<SceneTestHealth> health;
    std::vector<LocalTransform> local;
    std::vector<SceneTestLink> links;
    for (u32 i = 0; i < n; ++i) {
        b.sids.push_back(1000 + i);
        health.push_back({(i32)i, (f32)i * 0.5f});
        local.push_back(test_local((f32)i));
        // Spreads the targets over the block: with n = 5000, row 1000 points at 7000 % 5000 = row
        // 2000. Many links thus cross from one part of the block to another. For n = 0 the loop
        // does not run, so there is no division by zero.
        links.push_back({scene_local_ref_encode(0, (i * 7) % n)});
    }
    b.columns = {test_column("SceneTestHealth", health), test_column("LocalTransform", local),
                 test_column("SceneTestLink", links)};
    c.blocks = {b};
    return test_chunk_bytes(c);
}

// Spawns the chunk in a fresh world with the given number of lanes and returns the world's
// contents as bytes. Lane 0 does the setup, the spawn call and the final reading; every lane
// enters and leaves the scope, as its begin and end are calls for the whole group.
std::string spawn_on_lanes(u32 lanes, const std::vector<u8>& bytes) {
    std::string out;
    // One shared instance for the lanes, kept from call to call. Lane 0 sets the arena and the
    // scene system up anew on each run, so nothing is carried over from the previous one.
    static SceneSystem scenes;
    static Arena* arena;
    static Allocator allocator;
    EcsWorld* w = run_world(lanes, [&](EcsWorld* world, u32 lane) {
        if (lane == 0) {
            arena = arena_create(QV_MB(4), QV_KB(64), __FILE__, __LINE__);
            arena_allocator(&allocator, arena);
            scene_init(&scenes, world, nullptr, &allocator);
        }
        // The other lanes wait here until the scene system is set up.
        sync();
        ecs_scope_begin(world);
        if (lane == 0) scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), nullptr, 0, nullptr, 0);
        ecs_scope_end(world);
        // The world is read after all lanes have left the scope, so none can still be filling
        // rows.
        sync();
        if (lane == 0) out = ecs_test_world_bytes(world);
    });
    // The slot's arrays come from the arena, so the slot is released while the arena still exists.
    scene_slot_release(&scenes.none_slot);
    arena_destroy(arena);
    ecs_world_destroy(w);
    return out;
}

TEST(SceneSpawnLanes, FillOverFourLanesEqualsOneLane) {
    // This test does not use the scene fixture, so it makes the reflected test types available
    // itself before building a chunk from them.
    reflect_test_types_ready();
    const std::vector<u8> bytes = wide_chunk(5000);
    const std::string one = spawn_on_lanes(1, bytes);
    const std::string four = spawn_on_lanes(4, bytes);
    // Guards the comparison below: two empty or nearly empty results would be equal too. 5000 rows
    // at 40 bytes is a floor of 200000 bytes.
    EXPECT_GT(one.size(), 5000u * 40);
    // Compared as a bool, so a failure does not print both worlds in full.
    EXPECT_TRUE(one == four);
}

}  // namespace

namespace {

using SceneSpawnSteps = SceneFixture;

// The column list of one block and its commit, step by step: generated components stored in
// the chunk are ignored, the first of two columns of a component wins, stored world transforms
// of prefab rows give way to derived ones, and a parent column brings its companions.
TEST_F(SceneSpawnSteps, ChunkColumnsSkipGeneratedOnesAndCommitDerivesTheRest) {
    TestChunk c;
    TestBlock b;
    b.sids = {11, 12};
    // An x of -5 occurs nowhere else in the chunk, so a world transform taken from the file can be
    // told from one derived from local x 3 or 4.
    WorldTransform stored_world = {{-5, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    b.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 1.0f}, {2, 2.0f}}),
                 test_column<EcsStableId>("EcsStableId", {{901}, {902}}),
                 test_column<EcsPreviousParent>("EcsPreviousParent", {{77}, {77}}),
                 test_column<ParentToWorldTransform>("ParentToWorldTransform", {{}, {}}),
                 test_column<WorldTransform>("WorldTransform", {stored_world, stored_world}),
                 test_column<LocalTransform>("LocalTransform", {test_local(3), test_local(4)}),
                 test_column<EcsParent>("EcsParent", {{0}, {0}}),
                 test_column<SceneTestHealth>("SceneTestHealth", {{8, 8.0f}, {9, 9.0f}})};
    c.blocks = {b};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const EntityChunkBlobAsset* chunk = (const EntityChunkBlobAsset*)bytes.data();

    SceneSpawnContext ctx;
    // The steps of a spawn, in the order they depend on each other: begin, count, reserve that
    // many ids, lay the chunk out over them, resolve externals. Columns can be listed and
    // committed after that.
    scene_spawn_begin(&ctx, &scenes, SCENE_IDX_NONE, 1);
    const u32 total = scene_chunk_spawn_count(&ctx, chunk, nullptr, 0);
    ASSERT_EQ(total, 2u);
    // Both fields start at the head of the reserved range. The range is exactly as long as the
    // count, so the count has to be taken first.
    ctx.first_id = ctx.next_id = ecs_reserve_ids(w, total);
    SceneSpawnSource* src = scene_spawn_add_chunk(&ctx, chunk, nullptr, 0);
    scene_spawn_resolve_externals(&ctx, 0);
    const SceneChunkBlock* block = &src->blocks[0];
    const SceneSpawnFillSettings fill = {src, 2, -1, -1};

    struct Case {
        b32 prefab;
        std::vector<const char*> kept;  // in list order (the chunk keeps its columns sorted by type hash)
        bool world_from_chunk;
    };
    // The two cases differ in the stored world transform alone: a plain chunk keeps it, a prefab
    // drops it because its rows are placed anew by each instance.
    const Case cases[] = {
        {0, {"SceneTestHealth", "WorldTransform", "LocalTransform", "EcsParent"}, true},
        {1, {"SceneTestHealth", "LocalTransform", "EcsParent"}, false},
    };
    SceneColumnList prefab_list = {};
    for (const Case& k : cases) {
        SceneColumnList l;
        // Room for the chunk's 8 columns plus the extra ones, since commit appends derived columns
        // to this same list.
        scene_spawn_list_init(&ctx, &l, 8 + SCENE_COLUMN_EXTRA);
        scene_spawn_add_chunk_columns(&ctx, &l, block, &fill, k.prefab);
        std::vector<u64> got, want;
        for (u32 i = 0; i < l.count; ++i) got.push_back(l.columns[i].component);
        for (const char* name : k.kept) want.push_back(comp(name));
        // Both sides are sorted because the list follows the chunk's type hash order, which says
        // nothing about the order of the names above.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "prefab " << k.prefab;
        // A negative index means the column is not in the list. Commit has to know this to decide
        // whether to derive the world transform.
        EXPECT_EQ(l.world_index >= 0, k.world_from_chunk);
        ASSERT_GE(l.local_index, 0);
        ASSERT_GE(l.parent_index, 0);
        for (u32 i = 0; i < l.count; ++i)
            if (l.columns[i].component == comp("SceneTestHealth")) {
                EXPECT_EQ(((const SceneTestHealth*)l.columns[i].data)->hp, 1) << "the first column of a component wins";
            }
        if (k.prefab) prefab_list = l;
    }

    // Committing the prefab-flagged list: previous parent and the identity parent-to-world join
    // the parent column, and the world transform starts equal to the local one.
    const u32 before = prefab_list.count;
    scene_spawn_block_commit(&ctx, &prefab_list, src->block_first_ids[0], 2);
    EXPECT_EQ(prefab_list.count, before + 3);
    scene_spawn_end(&ctx);
    for (u32 r = 0; r < 2; ++r) {
        const EcsEntity e = src->block_first_ids[0] + r;
        ASSERT_TRUE(ecs_is_alive(w, e));
        EXPECT_EQ(test_get<SceneTestHealth>(w, e, "SceneTestHealth")->hp, (i32)(1 + r));
        // Local x is 3 and 4, so the world x follows it row by row. A result of -5 would mean the
        // stored transform got through.
        EXPECT_EQ(test_get<WorldTransform>(w, e, "WorldTransform")->position.x, 3.0f + r);
        // The chunk stored 77. The previous parent is made from the parent column, which is null
        // here.
        EXPECT_EQ(test_get<EcsPreviousParent>(w, e, "EcsPreviousParent")->parent, 0u);
        const ParentToWorldTransform* p2w = test_get<ParentToWorldTransform>(w, e, "ParentToWorldTransform");
        // The stored rows were all zero. A w and a scale of 1 show that the identity was generated
        // rather than copied.
        EXPECT_EQ(p2w->rotation.w, 1.0f);
        EXPECT_EQ(p2w->scale.y, 1.0f);
        EXPECT_EQ(ecs_has(w, e, comp("EcsStableId")), 0) << "stable ids are generated by the block's caller";
    }
}

}  // namespace
