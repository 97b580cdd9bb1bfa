// Scene load and unload: slots, the ready callback, unload of exactly a slot's entities, and
// the refusals of overlapping loads and of slots past the index range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "qv/src/os/os_init.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/eventually.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Loads scenes into slots and unloads them, and checks which entities each step leaves behind,
// mostly through in_slot(). Scenes registered in memory are ready at once and spawn inside
// scene_load; those read from files spawn later, from the asset commit. put_main_scene() prepares
// the common scene of four entities, whose odd one out has no tag and so shows what an unload goes
// by. The log is captured around single steps, so that the messages of one step can be counted.
struct SceneLoad : SceneFixture {
    // A scene of one chunk: three tagged entities and one that stores no tag.
    void put_main_scene() {
        TestChunk c;
        TestBlock tagged, untagged;
        tagged.sids = {1, 2, 3};
        tagged.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}, {2, 0}, {3, 0}}),
                          test_column<SceneEntityTag>("SceneEntityTag", {{0}, {0}, {0}})};
        // Entity 4 gets the slot's index like the others but no SceneEntityTag, and that makes it
        // outlive the unload.
        untagged.sids = {4};
        untagged.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{4, 0}})};
        c.blocks = {tagged, untagged};
        put_chunk("scenes/chunk_0.qva", c);
        test_register(assets, "scenes/main.qva", test_scene_bytes({"scenes/chunk_0.qva"}), "SceneBlobAsset");
    }
    // Entities carrying SceneIdx == index.
    u32 in_slot(SceneIdx index) {
        const u64 idx = comp("SceneIdx");
        u32 n = 0;
        // Looks at a fixed window of 64 entity numbers. Entities outside it are not counted, so
        // scenes checked this way must stay small.
        for (EcsEntity e = 385; e < 385 + 64; ++e) {
            // The component may not be registered yet, and not every number in the window is
            // alive, so both are checked before the read. The index is read as a single byte.
            const u8* v = idx && ecs_is_alive(w, e) ? (const u8*)ecs_get(w, e, idx) : nullptr;
            n += v && *v == index;
        }
        return n;
    }
};

TEST_F(SceneLoad, LoadsIntoSlotZeroAndUnloadDeletesExactlyItsTaggedEntities) {
    put_main_scene();
    const EcsEntity bystander = ecs_new_entity(w);
    // Has the tag but no slot index. An unload that went by the tag alone would delete it.
    ecs_add_id(w, bystander, comp("SceneEntityTag"));
    {
        TestLogCapture log;
        EXPECT_EQ(scene_load(&scenes, "scenes/main.qva"), 0u);
        EXPECT_EQ(log.only(LOG_INFO, "scene"), qv_test_msg(SCENE_MSG_LOADED, 4));
    }
    EXPECT_EQ(in_slot(0), 4u);
    // The same asset can occupy several slots; each load spawns its own set of entities.
    EXPECT_EQ(scene_load(&scenes, "scenes/main.qva"), 1u) << "a ready scene spawns again into a new slot";
    EXPECT_EQ(in_slot(1), 4u);
    {
        TestLogCapture log;
        scene_unload(&scenes, 0);
        // Three of the four entities carry the tag, so the message says 3 although the load
        // reported 4.
        EXPECT_EQ(log.only(LOG_INFO, "scene"), qv_test_msg(SCENE_MSG_UNLOAD, 3));
    }
    EXPECT_EQ(in_slot(0), 1u) << "the entity whose chunk stores no tag survives";
    EXPECT_EQ(in_slot(1), 4u);
    EXPECT_TRUE(ecs_is_alive(w, bystander));
    EXPECT_EQ(scenes.slots.items[0].in_use, 0u);
    EXPECT_EQ(scenes.slots.items[0].spawn_arena, nullptr);
    // Slot 1 is still in use at this point, so getting 0 shows that a free slot is taken before a
    // new one is added.
    EXPECT_EQ(scene_load(&scenes, "scenes/main.qva"), 0u) << "the freed slot is reused";
}

// Cooked files on disk: the load returns at once and the scene spawns from the asset system's
// commit once the scene and its chunk are ready.
TEST_F(SceneLoad, ASceneFromFilesSpawnsWhenItsAssetIsReady) {
    os_init();
    char cwd[4096];
    // The asset paths are relative, so the test moves into a temporary directory and has to return
    // at the end for the sake of later tests.
    const std::string previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
    const std::string dir = qv_test_make_temp_dir("scene_files");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    TestChunk c;
    TestBlock b;
    b.sids = {1, 2};
    b.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}, {2, 0}}),
                 test_column<SceneEntityTag>("SceneEntityTag", {{0}, {0}})};
    c.blocks = {b};
    ASSERT_EQ(mkdir("cooked", 0700), 0);
    ASSERT_EQ(mkdir("cooked/scenes", 0700), 0);
    test_write_file("cooked/scenes/chunk_0.qva", test_chunk_bytes(c));
    test_write_file("cooked/scenes/main.qva", test_scene_bytes({"scenes/chunk_0.qva"}));
    TestLogCapture log;
    // Asked for by its .qvt name, while the file on disk is the .qva under cooked. The slot is
    // handed out at once, though nothing has spawned yet.
    EXPECT_EQ(scene_load(&scenes, "scenes/main.qvt"), 0u);
    EXPECT_EQ(in_slot(0), 0u);
    // No frame loop runs here, so the test drives the asset system itself: an update, then a
    // commit, repeated until the two entities appear.
    EXPECT_TRUE(test_eventually([&] {
        asset_lane_update(assets, 0);
        asset_commit(assets, 1);
        return in_slot(0) == 2;
    }));
    EXPECT_TRUE(log.has(LOG_INFO, "scene", qv_test_msg(SCENE_MSG_LOADED, 2))) << log.text();
    EXPECT_EQ(scenes.slots.items[0].loading, 0u);
    scene_unload(&scenes, 0);
    EXPECT_EQ(in_slot(0), 0u);
    ASSERT_EQ(chdir(previous.c_str()), 0);
}

// Inside the bracket a load only queues its blocks; an unload in the same bracket must not free
// the memory they are filled from before the bracket closes.
TEST(SceneLoadBracket, UnloadInTheBracketOfTheLoadKeepsItsArenasUntilTheFill) {
    reflect_test_types_ready();
    // Set up inside the world body but needed after run_world returns, for the last check and for
    // the teardown.
    static AssetSystem* assets;
    static SceneSystem scenes;
    static Arena* arena;
    static Allocator allocator;
    // Starts at 1 so that the check for 0 fails if the body never gets as far as setting it.
    u32 alive_after = 1;
    EcsWorld* w = run_world(1, [&](EcsWorld* world, u32) {
        assets = test_asset_system();
        TestChunk c;
        TestBlock b;
        b.sids = {1, 2};
        TestColumn list = test_column<SceneTestList>("SceneTestList", {SceneTestList{}, SceneTestList{}});
        // Row 0 gets the elements 1 and 2, row 1 gets 3. Array data gives the delayed fill more to
        // read than the plain column bytes, so memory released too early would matter here.
        list.arrays = {{1, 2}, {3}};
        b.columns = {list, test_column<SceneEntityTag>("SceneEntityTag", {{0}, {0}})};
        c.blocks = {b};
        test_register(assets, "scenes/chunk_0.qva", test_chunk_bytes(c), "EntityChunkBlobAsset");
        test_register(assets, "scenes/main.qva", test_scene_bytes({"scenes/chunk_0.qva"}), "SceneBlobAsset");
        arena = arena_create(QV_MB(4), QV_KB(64), __FILE__, __LINE__);
        arena_allocator(&allocator, arena);
        scene_init(&scenes, world, assets, &allocator);
        ecs_scope_begin(world);
        EXPECT_EQ(scene_load(&scenes, "scenes/main.qva"), 0u);
        scene_unload(&scenes, 0);
        // The slot is free at once, even though its arena has to last until the bracket closes.
        EXPECT_EQ(scenes.slots.items[0].in_use, 0u);
        ecs_scope_end(world);
        const u64 list_id = ecs_component_find_by_hash(world, reflect_type_hash("SceneTestList"));
        // Counted after the bracket has closed, when the queued spawn and the queued delete have
        // both taken effect.
        alive_after = ecs_component_entity_count(world, list_id);
    });
    // The blocks were queued before the unload looked: they go when the bracket closes, with the memory.
    EXPECT_EQ(alive_after, 0u);
    // Closing the bracket also released the arena that the unload had to leave alone.
    EXPECT_EQ(scenes.slots.items[0].spawn_arena, nullptr);
    asset_system_destroy(assets);
    ecs_world_destroy(w);
    // Goes last, since the scene system was given its allocator.
    arena_destroy(arena);
}

TEST_F(SceneLoad, UnusableUnloadIndicesDoNothing) {
    put_main_scene();
    ASSERT_EQ(scene_load(&scenes, "scenes/main.qva"), 0u);
    const i32 before = ecs_entity_count(w);
    TestLogCapture log;
    // Four calls: the none index, a slot that was never handed out, a loaded slot, and the same
    // slot once it is free. Just the third has any effect.
    scene_unload(&scenes, SCENE_IDX_NONE);
    scene_unload(&scenes, 7);
    scene_unload(&scenes, 0);
    scene_unload(&scenes, 0);  // now free
    // The three tagged entities are gone; the untagged fourth stays.
    EXPECT_EQ(ecs_entity_count(w), before - 3);
    // The capture started after the load, so the single entry is the message of the one real
    // unload.
    EXPECT_EQ(log.count(), 1u);
}

TEST_F(SceneLoad, AnEmptySceneSpawnsNothingAndKeepsItsSlot) {
    test_register(assets, "scenes/empty.qva", test_scene_bytes({}), "SceneBlobAsset");
    TestLogCapture log;
    EXPECT_EQ(scene_load(&scenes, "scenes/empty.qva"), 0u);
    // Not even the message about a finished load appears when there is nothing to spawn.
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(scenes.slots.items[0].in_use, 1u);
    // The empty scene holds slot 0 until it is unloaded, so the next load moves on to 1.
    EXPECT_EQ(scene_load(&scenes, "scenes/empty.qva"), 1u);
}

TEST_F(SceneLoad, ASecondLoadWhileTheFirstIsLoadingIsRefused) {
    put_main_scene();
    // Never ready: no frame runs, and the file does not exist.
    EXPECT_EQ(scene_load(&scenes, "scenes/far_away.qvt"), 0u);
    TestLogCapture log;
    EXPECT_EQ(scene_load(&scenes, "scenes/main.qva"), SCENE_IDX_NONE);
    // The error names the refused scene, the scene still loading and that one's slot, 0.
    EXPECT_EQ(log.only(LOG_ERROR, "scene"),
              qv_test_msg(SCENE_MSG_LOAD_BUSY, "scenes/main.qva", asset_get_path(assets, scenes.slots.items[0].asset), 0));
    EXPECT_EQ(in_slot(0), 0u) << "the pending load was not redirected";
}

TEST_F(SceneLoad, NoSlotPastIndex254) {
    test_register(assets, "scenes/empty.qva", test_scene_bytes({}), "SceneBlobAsset");
    // Empty scenes fill the slots without creating entities. Each load must return the next index,
    // from 0 upwards.
    for (u32 i = 0; i < SCENE_MAX_SLOTS; ++i) ASSERT_EQ(scene_load(&scenes, "scenes/empty.qva"), i);
    TestLogCapture log;
    EXPECT_EQ(scene_load(&scenes, "scenes/empty.qva"), SCENE_IDX_NONE);
    EXPECT_EQ(log.only(LOG_ERROR, "scene"), qv_test_msg(SCENE_MSG_SLOTS_FULL, "scenes/empty.qva", 255));
    // Frees one slot in the middle. The next load has to find exactly that one, as all the others
    // are taken.
    scene_unload(&scenes, 17);
    EXPECT_EQ(scene_load(&scenes, "scenes/empty.qva"), 17u);
}

TEST_F(SceneLoad, ACorruptCookedChunkIsRefusedBeforeSpawning) {
    TestChunk c;
    TestBlock b;
    b.sids = {1, 2};
    b.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}, {2, 0}})};
    c.blocks = {b};
    std::vector<u8> bytes = test_chunk_bytes(c);
    bytes.resize(bytes.size() - 16);  // cut short: the header still claims the whole size
    put_chunk("scenes/ok.qva", c);
    test_register(assets, "scenes/cut.qva", bytes, "EntityChunkBlobAsset");
    // The damaged chunk comes first, so the sound one loads just if the scene carries on after a
    // refusal.
    test_register(assets, "scenes/main.qva", test_scene_bytes({"scenes/cut.qva", "scenes/ok.qva"}), "SceneBlobAsset");
    TestLogCapture log;
    EXPECT_EQ(scene_load(&scenes, "scenes/main.qva"), 0u);
    EXPECT_EQ(log.count(LOG_ERROR, "refused: the blob checks failed"), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_INFO, "scene", qv_test_msg(SCENE_MSG_LOADED, 2))) << "the sound chunk still loads";
    // Two entities, both from the sound chunk. The damaged one describes two as well, so a partial
    // spawn would show up as a higher number.
    EXPECT_EQ(in_slot(0), 2u);
}

TEST_F(SceneLoad, SpawnsWithoutASceneGiveTheirWorkingMemoryBack) {
    TestChunk c;
    TestBlock b;
    b.sids = {1, 2, 3};
    // The links hold 0, no target, but the column is still of a type that stores references.
    b.columns = {test_column<SceneTestLink>("SceneTestLink", {{0}, {0}, {0}})};
    c.blocks = {b};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), nullptr, 0, nullptr, 0);
    // Measured after a first spawn, so that whatever the arena keeps for good is already in the
    // figure.
    const u64 used = arena_used(scenes.none_slot.spawn_arena);
    for (int i = 0; i < 100; ++i) scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), nullptr, 0, nullptr, 0);
    EXPECT_EQ(arena_used(scenes.none_slot.spawn_arena), used);
    // 101 spawns of 3 entities each. The entities remain; it is the working memory that must not
    // grow with them.
    EXPECT_EQ(count_of("SceneTestLink"), 303u);
}

TEST_F(SceneLoad, FindByStableIdFillsOnlyUnresolvedEntries) {
    put_main_scene();
    ASSERT_EQ(scene_load(&scenes, "scenes/main.qva"), 0u);
    // Four cases in one call: an id to be found, an id of 0, an id whose entry is already filled,
    // and an id that no entity has.
    const u64 ids[4] = {2, 0, 3, 99};
    EcsEntity found[4] = {0, 0, 12345, 0};
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    scene_find_by_stable_id(&scenes, ids, found, 4, &s.allocator);
    tctx_temp_end(&s.temp);
    ASSERT_NE(found[0], 0u);
    EXPECT_EQ(test_get<EcsStableId>(w, found[0], "EcsStableId")->id, 2u);
    EXPECT_EQ(found[1], 0u);
    // An entity with id 3 exists, yet the preset 12345 stays. A caller can therefore run several
    // lookups over one array without losing earlier results.
    EXPECT_EQ(found[2], 12345u);
    EXPECT_EQ(found[3], 0u);
}

}  // namespace
