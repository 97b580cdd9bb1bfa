// Test fixture of the ECS tests on real lanes: one world made by lane 0 before the body runs.
#pragma once

#include <functional>

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/lane.h"
#include "tests/qv/lib/lane_test_util.h"

inline EcsWorld*& ecs_test_lane_world() {
    static EcsWorld* world;
    return world;
}

// Runs body on `lanes` lanes with one world made by lane 0 before it; the world outlives the
// run (destroy it with ecs_world_destroy or an EcsWorldGuard). threads above lanes adds idle job
// lanes (lanes 1 with threads 4: the engine frame's one-lane scope with three job lanes).
inline EcsWorld* run_world(u32 lanes, const std::function<void(EcsWorld*, u32)>& body,
                           const EcsWorldInitDesc* desc = nullptr, u64 temp_reserve = QV_MB(1), u32 threads = 0) {
    run_lanes(
        lanes, threads > lanes ? threads : lanes,
        [&](u32) {
            ThreadContext* ctx = tctx_get();
            if (ctx->lane == 0) ecs_test_lane_world() = ecs_world_create(desc);
            lane_sync(ctx, __FILE__, __LINE__);
            body(ecs_test_lane_world(), ctx->lane);
            lane_sync(ctx, __FILE__, __LINE__);
        },
        temp_reserve);
    return ecs_test_lane_world();
}

inline void sync() { lane_sync(tctx_get(), __FILE__, __LINE__); }

struct WorldGuard {
    EcsWorld* w;
    ~WorldGuard() { ecs_world_destroy(w); }
};
