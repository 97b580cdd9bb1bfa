// Test fixture of the ECS tests: a world on a test lane context, destroyed with the fixture.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "tests/support/lane_context.h"

struct EcsTestWorld {
    TestLaneScope lane;
    EcsWorld* w;
    explicit EcsTestWorld(const EcsWorldInitDesc* desc = nullptr) : w(ecs_world_create(desc)) {}
    ~EcsTestWorld() { ecs_world_destroy(w); }
    EcsTestWorld(const EcsTestWorld&) = delete;
    EcsTestWorld& operator=(const EcsTestWorld&) = delete;
};
