// End to end through the default cook: a scene saved with a prefab instance cooks into blobs on
// disk, which a fresh asset system loads with their dependencies and a fresh world spawns.
#include <gtest/gtest.h>

#include <unistd.h>

#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_init.h"
#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"

namespace {

// Saves a prefab instance from one world and loads it into another, so that only files on disk
// connect the two. The fixture moves into a temporary directory, because the test's asset paths
// are relative, and moves back at the end. Entities are matched across the worlds by stable id, as
// entity ids belong to one world. The component values are chosen so that a value from the prefab
// and one from the instance's override can be told apart.
struct SceneCookRoundTrip : SceneFixture {
    char old_cwd[4096] = {};
    void SetUp() override {
        os_init();
        SceneFixture::SetUp();
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(qv_test_make_temp_dir("scene_cook_roundtrip").c_str()), 0);
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so it is restored for later tests.
        // EXPECT rather than ASSERT lets the base teardown run even if this fails.
        EXPECT_EQ(chdir(old_cwd), 0);
        SceneFixture::TearDown();
    }
    template <typename T>
    void set(EcsWorld* world, EcsEntity e, const char* name, const T& v) {
        // Registers on every call, so setting a component again relies on the same name giving the
        // same id.
        ecs_set(world, e, ecs_component_register(world, sizeof(T), alignof(T), name), &v);
    }
};

// The entity whose stable id is sid, or 0.
EcsEntity by_sid(SceneSystem* s, u64 sid) {
    // Stays 0 if the lookup finds nothing, which the test checks for.
    EcsEntity e = 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    scene_find_by_stable_id(s, &sid, &e, 1, &scratch.allocator);
    tctx_temp_end(&scratch.temp);
    return e;
}

TEST_F(SceneCookRoundTrip, SavedInstanceLoadsAndSpawnsWithTheSameComponents) {
    ASSERT_NE(scenes.cooker.chunk_text, nullptr) << "scenes cook through the entity cook by default";
    ASSERT_NE(scenes.cooker.prefab_text, nullptr);
    const EcsEntity top = ecs_new_entity(w);
    const EcsEntity child = ecs_new_entity(w);
    set(w, top, "SceneTestHealth", SceneTestHealth{1, 0.5f});
    set(w, top, "LocalTransform", test_local(3));
    set(w, child, "SceneTestHealth", SceneTestHealth{2, 0});
    set(w, child, "EcsParent", EcsParent{top});
    set(w, child, "SceneTestLink", SceneTestLink{top});
    TestLogCapture log;
    // The prefab takes the child's health as it is now, hp 2. Changing it to 31 before this call
    // would put 31 in the prefab and leave no override to test.
    ASSERT_NE(prefab_create(&scenes, top, "assets/prefabs/door.qvt"), 0u) << log.text();
    set(w, child, "SceneTestHealth", SceneTestHealth{31, 0.25f});  // the instance differs from its prefab
    const u8 zero = 0;
    // Only the root is tagged; the child is still expected to come back with it.
    ecs_set(w, top, ecs_component_register(w, 1, 1, "SceneEntityTag"), &zero);
    scene_save(&scenes, SCENE_IDX_NONE, "assets/levels/a.qvt", 1);
    ASSERT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    // Read after the save and dereferenced at once, so both entities must have a stable id by now.
    const u64 top_sid = test_get<EcsStableId>(w, top, "EcsStableId")->id;
    const u64 child_sid = test_get<EcsStableId>(w, child, "EcsStableId")->id;

    // A fresh world loads the cooked scene from disk.
    AssetSystem* a2 = asset_system_create(nullptr);
    EcsWorld* w2 = nullptr;
    Arena* arena2 = nullptr;
    Allocator allocator2 = {};
    SceneSystem s2 = {};
    scene_test_world_open(&w2, &arena2, &allocator2, &s2, a2);
    ASSERT_EQ(scene_load(&s2, "levels/a.qva"), 0u);
    // The frame limit turns a load that never finishes into a failed check below instead of a
    // hang. Slot 0 is the index scene_load returned.
    for (u32 frame = 0; frame < 50 && s2.slots.items[0].loading; ++frame) {
        asset_lane_update(a2, 0);
        asset_commit(a2, 1);
    }
    EXPECT_EQ(s2.slots.items[0].loading, 0u) << log.text();
    const AssetEntry* scene = asset_get_entry(a2, s2.slots.items[0].asset);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->dep_count, 1u) << "the scene depends on its chunk";
    const AssetEntry* chunk = asset_get_entry(a2, scene->dep_handles[0]);
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->dep_count, 1u) << "the chunk depends on its prefab";
    // The source assets/prefabs/door.qvt is loaded from its cooked counterpart.
    EXPECT_STREQ(asset_get_path(a2, chunk->dep_handles[0]), "cooked/prefabs/door.qva");

    const EcsEntity top2 = by_sid(&s2, top_sid);
    const EcsEntity child2 = by_sid(&s2, child_sid);
    ASSERT_NE(top2, 0u) << log.text();
    ASSERT_NE(child2, 0u) << log.text();
    const SceneTestHealth* h = test_get<SceneTestHealth>(w2, top2, "SceneTestHealth");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hp, 1);
    EXPECT_EQ(h->armor, 0.5f);
    EXPECT_EQ(test_get<LocalTransform>(w2, top2, "LocalTransform")->position.x, 3.0f);
    h = test_get<SceneTestHealth>(w2, child2, "SceneTestHealth");
    ASSERT_NE(h, nullptr);
    // The prefab holds 2 here, so 31 can only come from the instance.
    EXPECT_EQ(h->hp, 31) << "the instance's override";
    EXPECT_EQ(h->armor, 0.25f);
    ASSERT_NE(test_get<EcsParent>(w2, child2, "EcsParent"), nullptr);
    // Compared with top2, not top: the reference must have been mapped to the new world's entity.
    EXPECT_EQ(test_get<EcsParent>(w2, child2, "EcsParent")->parent, top2);
    ASSERT_NE(test_get<SceneTestLink>(w2, child2, "SceneTestLink"), nullptr);
    EXPECT_EQ(test_get<SceneTestLink>(w2, child2, "SceneTestLink")->target, top2);
    EXPECT_EQ(prefab_instance_root(w2, child2), top2);

    // Closes the second world and a2 only; the first pair is left to TearDown.
    scene_test_world_close(w2, arena2, &s2, a2);
}

}  // namespace
