// A ground built by stage_build (the old pieces deleted, its pieces made through the piece builder
// with their names, placements and shadow flags, the sky reset and the stage's sky and sun set)
// against spawning the same entities directly: the old ones deleted, then each entity made and
// given its five finished component rows (name, transform, model and material references,
// visibility), copied beforehand from a build. The Old Stone (52 pieces) and the Spectacle (418).
// One lane, no asset system (no reference is loaded on either side), log lines below the warning
// level. Goal: the builder takes at most 1.5 times the direct spawn. A build that does not make the
// ground's pieces, or a spawn that does not match them, fails.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

const u32 REPS = 201;

struct Ground {
    i32 stage;
    u32 pieces;
    const char* build_label;
    const char* spawn_label;
};
const Ground GROUNDS[] = {
    {0, 52, "stage_build_old_stone", "old_stone_direct_spawn"},
    {4, 418, "stage_build_spectacle", "spectacle_direct_spawn"},
};
const Ground* g_ground = &GROUNDS[0];

struct PieceRows {
    EntityName name;
    WorldTransform world;
    EcsModelRef model;
    EcsMaterial material;
    EcsVisibility visibility;
};

BenchRuns g_runs;

void bench_lane(u32) {
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_MB(256);
    EcsWorld* w = ecs_world_create(&desc);
    ecs_transform_init(w, nullptr);
    const EcsRendererIds ids = ecs_renderer_ids(w);
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    BENCH_CHECK(game != nullptr, "no memory for the game");
    std::vector<u64> list(STAGE_MAX_ENTITIES);
    game->world = w;
    game->stage_entities = list.data();
    sim_reset(&game->match, 1, g_ground->stage);
    const u32 PIECES = g_ground->pieces;

    stage_build(game);
    BENCH_CHECK(game->stage_entity_count == PIECES, "stage %d built %u pieces", g_ground->stage, game->stage_entity_count);
    std::vector<PieceRows> rows(PIECES);
    for (u32 i = 0; i < PIECES; ++i) {
        rows[i].name = *(const EntityName*)ecs_get(w, list[i], ids.entity_name);
        rows[i].world = *(const WorldTransform*)ecs_get(w, list[i], ids.world);
        rows[i].model = *(const EcsModelRef*)ecs_get(w, list[i], ids.model_ref);
        rows[i].material = *(const EcsMaterial*)ecs_get(w, list[i], ids.material);
        rows[i].visibility = *(const EcsVisibility*)ecs_get(w, list[i], ids.visibility);
    }
    std::vector<u64> direct;

    auto build = [&] {
        game->stage_built = 0;  // the next build is not the cached one
        stage_build(game);
    };
    auto spawn = [&] {
        for (u64 e : direct) ecs_delete(w, e);
        direct.clear();
        for (const PieceRows& r : rows) {
            const u64 e = ecs_new_entity(w);
            ecs_set(w, e, ids.entity_name, &r.name);
            ecs_set(w, e, ids.world, &r.world);
            ecs_set(w, e, ids.model_ref, &r.model);
            ecs_set(w, e, ids.material, &r.material);
            ecs_set(w, e, ids.visibility, &r.visibility);
            direct.push_back(e);
        }
    };
    g_runs = bench_alternate(REPS, build, spawn);

    BENCH_CHECK(game->stage_entity_count == PIECES && direct.size() == PIECES, "a side lost its pieces");
    for (u32 i = 0; i < PIECES; ++i) {
        const WorldTransform* a = (const WorldTransform*)ecs_get(w, list[i], ids.world);
        const WorldTransform* b = (const WorldTransform*)ecs_get(w, direct[i], ids.world);
        const EcsVisibility* va = (const EcsVisibility*)ecs_get(w, list[i], ids.visibility);
        const EcsVisibility* vb = (const EcsVisibility*)ecs_get(w, direct[i], ids.visibility);
        BENCH_CHECK(a && b && memcmp(a, b, sizeof *a) == 0 && va && vb && va->casts_shadow == vb->casts_shadow,
                    "piece %u differs between the build and the direct spawn", i);
    }
    free(game);
    ecs_world_destroy(w);
}

}  // namespace

int main() {
    log_set_min_level(LOG_WARN);  // every build logs its line
    for (const Ground& ground : GROUNDS) {
        g_ground = &ground;
        bench_run_one_lane(QV_MB(256), bench_lane);
        bench_print(ground.build_label, g_runs.median(0) * 1e6, "us");
        bench_print(ground.spawn_label, g_runs.median(1) * 1e6, "us");
        char label[64];
        format_to_bufferf(label, sizeof label, "%_vs_direct_spawn", ground.build_label);
        bench_print_ratio(label, g_runs, 0, 1, bench_at_most(1.5));
    }
    return 0;
}
