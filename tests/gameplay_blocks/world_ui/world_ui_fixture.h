// A world with the world UI installed, a camera at (0, 0, 10) looking down -z at a 320 x 200
// window, and frames run on one lane.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "gameplay_blocks/src/gameplay/world_ui/world_ui.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

struct WorldUiWorld : testing::Test {
    static EngineContext& app() {
        static EngineContext ctx;
        return ctx;
    }
    void SetUp() override {
        app() = EngineContext{};
        app().width = 320;
        app().height = 200;
        qv_engine_set_context(&app());
    }
    void TearDown() override { qv_engine_set_context(nullptr); }

    static Camera camera_at(vec3 pos, vec3 target) {
        Camera c = {};
        CameraDesc d = {};
        d.position = pos;
        d.target = target;
        camera_init(&c, &d);
        camera_update_matrices(&c, 320, 200);
        return c;
    }
    static EcsEntity add_camera(EcsWorld* w, vec3 pos = {0, 0, 10}, vec3 target = {0, 0, 0}) {
        const EcsEntity e = ecs_new_entity(w);
        const Camera c = camera_at(pos, target);
        ecs_set(w, e, ecs_camera_component(w), &c);
        return e;
    }
    static void place(EcsWorld* w, EcsEntity e, vec3 p) {
        static u64 id;
        const u64 c = ecs_component_register_cached(w, &id, sizeof(WorldTransform), alignof(WorldTransform),
                                                    "WorldTransform");
        WorldTransform t = {};
        t.position = p;
        t.rotation = EcsQuat{0, 0, 0, 1};
        t.scale = vec3{1, 1, 1};
        ecs_set(w, e, c, &t);
    }
    static void frame(EcsWorld* w, f32 dt) {
        ecs_scope_begin(w);
        world_ui_schedule(w);
        ecs_flush_frame(w, dt);
        ecs_scope_end(w);
    }
    // Runs body on one lane in a world with the world UI (settings may be null) and the input module.
    static void run(const std::function<void(EcsWorld*)>& body, const WorldUiSettings* settings = nullptr) {
        EcsWorld* w = run_world(1, [&](EcsWorld* w, u32) {
            ecs_input_init(w);
            world_ui_init(w, settings);
            body(w);
        });
        WorldGuard guard{w};
    }
};
