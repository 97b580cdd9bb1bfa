// Test support of the grounds: a game block whose stage builds into a world, and what a stage's
// build left in that world.
//
//   StageGame s(w); s.game->match.stage = 3; stage_build(s.game);
//   expect_stage_sun(w, StageSun{{1.0f, 0.9f, 0.76f, 1.0f}, 124000.0f});
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"

// A zeroed game block on world with the stage's entity list, the Old Stone's match reset.
struct StageGame {
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    u64 list[STAGE_MAX_ENTITIES] = {};
    explicit StageGame(EcsWorld* w) {
        game->world = w;
        game->stage_entities = list;
        ecs_transform_init(w, nullptr);
        sim_reset(&game->match, 1, 0);
    }
    ~StageGame() { free(game); }
    u64 piece(u32 i) const { return list[i]; }
    template <typename T>
    const T* get(u32 i, u64 id) const {
        return (const T*)ecs_get(game->world, list[i], id);
    }
};

// The "StageSun" the last build set: its colour and its intensity.
inline void expect_stage_sun(EcsWorld* w, const StageSun& want) {
    const StageSun* sun = (const StageSun*)ecs_resource_get(w, ecs_resource_find(w, "StageSun"));
    ASSERT_NE(sun, nullptr);
    for (u32 i = 0; i < 4; i++) EXPECT_FLOAT_EQ(sun->color[i], want.color[i]) << "colour " << i;
    EXPECT_EQ(sun->intensity, want.intensity);
}
