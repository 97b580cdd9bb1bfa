// Test fixture of the scene tests: a world with the transform module, a bare asset system with
// the built-in blob types, and a scene system over a test arena.
#pragma once

#include <gtest/gtest.h>

#include "tests/qv/engine/scene/scene_test_chunks.h"
#include "tests/support/lane_context.h"

// A world with the transform module and a scene system over a new arena, on assets.
inline void scene_test_world_open(EcsWorld** w, Arena** arena, Allocator* allocator, SceneSystem* scenes,
                                  AssetSystem* assets) {
    *w = ecs_world_create(nullptr);
    ecs_transform_init(*w, nullptr);
    *arena = arena_create(QV_MB(16), QV_KB(64), __FILE__, __LINE__);
    arena_allocator(allocator, *arena);
    scene_init(scenes, *w, assets, allocator);
}

// Releases what scene_test_world_open made, and the asset system.
inline void scene_test_world_close(EcsWorld* w, Arena* arena, SceneSystem* scenes, AssetSystem* assets) {
    scene_shutdown(scenes);
    for (u32 i = 0; i < scenes->slots.length; ++i) scene_slot_release(&scenes->slots.items[i]);
    scene_slot_release(&scenes->none_slot);
    asset_system_destroy(assets);
    ecs_world_destroy(w);
    arena_destroy(arena);
}

struct SceneFixture : ::testing::Test {
    TestLaneScope lane;
    EcsWorld* w = nullptr;
    AssetSystem* assets = nullptr;
    Arena* arena = nullptr;
    Allocator allocator = {};
    SceneSystem scenes = {};

    void SetUp() override {
        reflect_test_types_ready();
        assets = test_asset_system();
        scene_test_world_open(&w, &arena, &allocator, &scenes, assets);
    }
    void TearDown() override { scene_test_world_close(w, arena, &scenes, assets); }
    u64 comp(const char* name) { return ecs_component_find_by_hash(w, reflect_type_hash(name)); }
    // Live entities carrying the component.
    u32 count_of(const char* name) {
        const u64 id = comp(name);
        return id ? ecs_component_entity_count(w, id) : 0;
    }
    AssetHandle put_chunk(const char* path, const TestChunk& c) {
        return test_register(assets, path, test_chunk_bytes(c), c.prefab ? "PrefabBlobAsset" : "EntityChunkBlobAsset");
    }
};
