// The input and asset modules in a world: their resources, the systems they queue and what the
// input system does with the frame's events.
#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

namespace {

// Runs the input and asset modules in two-lane worlds and checks their resources, their queued
// systems and the input state after a flush. Lane 0 sets up the resources, and a sync makes them
// ready for both lanes. Both lanes then call the module's update inside a scope, and lane 0
// records the run list after another sync and before the flush. Static locals carry the results
// out to the assertions.
TEST(EcsModules, TheInputSystemAppliesTheFramesEventsFromAppMemory) {
    static EngineContext app;
    app = EngineContext{};
    app.time = 2.5f;
    app.input.event_count = 1;
    app.input.events[0].type = INPUT_EVENT_KEY_DOWN;
    app.input.events[0].key = INPUT_KEY_J;
    static u32 queued;
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            ecs_resource_set(w, ecs_resource_declare(w, "AppMemory"), &app);
            InputState* first = ecs_input_init(w);
            // Marks a key by hand so that the second init has something visible to clear.
            first->keys[INPUT_KEY_K].down = 1;
            // A second init reuses the resource and starts it afresh.
            InputState* again = ecs_input_init(w);
            EXPECT_EQ(again, first);
            EXPECT_EQ(again->keys[INPUT_KEY_K].down, 0);
        }
        sync();
        ecs_scope_begin(w);
        ecs_input_update(w);  // only the main lane queues
        sync();
        // Both lanes made the update call, so a count of 1 shows that it queued once and not once
        // per lane.
        if (lane == 0) queued = (u32)w->run_count;
        ecs_flush_frame(w, 0.f);
        ecs_scope_end(w);
    });
    WorldGuard guard{w};
    EXPECT_EQ(queued, 1u);
    const InputState* input = (const InputState*)ecs_resource_get(w, ecs_resource_find(w, "InputSystem"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->keys[INPUT_KEY_J].down, 1);
    // The single key-down event sets both the held state and the pressed flag, and both are still
    // set after the flush.
    EXPECT_EQ(input->keys[INPUT_KEY_J].pressed, 1);
    EXPECT_EQ(input->keys[INPUT_KEY_K].down, 0);
}

TEST(EcsModules, TheAssetModuleQueuesLoadCommitAndIndexInOrder) {
    static AssetSystem* assets;
    static u32 order[3];
    static i32 queued;
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            AssetSystemDesc d = {};
            d.bare = 1;
            assets = ecs_asset_init(w, &d);
        }
        sync();
        ecs_scope_begin(w);
        ecs_asset_update(w);
        sync();
        if (lane == 0) {
            queued = w->run_count;
            // Bounded by the array size and by the list length, so neither a longer nor a shorter
            // list is read or written out of range.
            for (u32 i = 0; i < 3 && (i32)i < w->run_count; i++) order[i] = ecs_run_list_at(w, i);
        }
        ecs_flush_frame(w, 0.f);
        ecs_scope_end(w);
    });
    WorldGuard guard{w};
    ASSERT_NE(assets, nullptr);
    EXPECT_EQ(ecs_resource_get(w, ecs_resource_find(w, "AssetSystem")), assets);
    // The order entries are meaningful only when three systems were queued, so any other count
    // ends the test here.
    ASSERT_EQ(queued, 3);
    const EcsSystemFn want[3] = {ecs_asset_load_system, ecs_asset_commit_system, ecs_asset_index_system};
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(ecs_system_get(w, order[i])->fn, want[i]) << i;
    EXPECT_EQ(ecs_system_get(w, order[0])->lane_mode, ECS_LANES_SLICED);
    EXPECT_EQ(ecs_system_get(w, order[1])->lane_mode, ECS_LANES_SINGLE);
    // Destroyed by hand while the world still exists; the guard destroys the world afterwards,
    // when the test's scope ends.
    asset_system_destroy(assets);
}

}  // namespace
