// The Spectacle built by stage_build (the old pieces deleted, 418 pieces placed through the piece
// builder with their names, turns and shadow flags, the sky reset and set, the stage's sun written)
// against spawning the same 418 entities directly: the old ones deleted, then each entity made and
// given its five finished component rows (name, transform, model and material references,
// visibility), copied beforehand from a build. One lane, log lines below the warning level;
// variants alternate rep by rep. Two set-ups: without an asset system (no reference is loaded on
// either side; goal: the builder takes at most 1.5 times the direct spawn), and with one that never
// runs a frame, where every piece asks it for its model and material by path while the direct spawn
// copies the handles (no goal: the figure shows what the per-piece loads by path cost). A side
// that does not end with 418 entities, or a spawn that does not match the build, fails.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

const u32 REPS = 201;
const u32 PIECES = 418;
const i32 SPECTACLE = 4;

struct PieceRows {
    EntityName name;
    WorldTransform world;
    EcsModelRef model;
    EcsMaterial material;
    EcsVisibility visibility;
};

BenchRuns g_runs[2];  // without, with an asset system

// The two variants in a fresh world, with or without an asset system.
BenchRuns spectacle_runs(b32 with_assets) {
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_MB(512);
    EcsWorld* w = ecs_world_create(&desc);
    AssetSystem* assets = with_assets ? ecs_asset_init(w, nullptr) : nullptr;
    ecs_transform_init(w, nullptr);
    const EcsRendererIds ids = ecs_renderer_ids(w);
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    BENCH_CHECK(game != nullptr, "no memory for the game");
    std::vector<u64> list(STAGE_MAX_ENTITIES);
    game->world = w;
    game->stage_entities = list.data();
    sim_reset(&game->match, 1, SPECTACLE);

    stage_build(game);
    BENCH_CHECK(game->stage_entity_count == PIECES, "the Spectacle built %u pieces", game->stage_entity_count);
    std::vector<PieceRows> rows(PIECES);
    for (u32 i = 0; i < PIECES; ++i) {
        rows[i].name = *(const EntityName*)ecs_get(w, list[i], ids.entity_name);
        rows[i].world = *(const WorldTransform*)ecs_get(w, list[i], ids.world);
        rows[i].model = *(const EcsModelRef*)ecs_get(w, list[i], ids.model_ref);
        rows[i].material = *(const EcsMaterial*)ecs_get(w, list[i], ids.material);
        rows[i].visibility = *(const EcsVisibility*)ecs_get(w, list[i], ids.visibility);
        BENCH_CHECK(!with_assets || (rows[i].model.model.handle != 0 && rows[i].material.material.handle != 0),
                    "piece %u has no asset handles", i);
    }
    std::vector<u64> direct;
    direct.reserve(PIECES);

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
    const BenchRuns runs = bench_alternate(REPS, build, spawn);

    BENCH_CHECK(game->stage_entity_count == PIECES, "the build ended with %u pieces", game->stage_entity_count);
    BENCH_CHECK(direct.size() == PIECES, "the direct spawn ended with %zu entities", direct.size());
    for (u32 i = 0; i < PIECES; ++i) {
        BENCH_CHECK(ecs_is_alive(w, list[i]) && ecs_is_alive(w, direct[i]), "piece %u is not alive on both sides", i);
        const WorldTransform* a = (const WorldTransform*)ecs_get(w, list[i], ids.world);
        const WorldTransform* b = (const WorldTransform*)ecs_get(w, direct[i], ids.world);
        const EcsMaterial* ma = (const EcsMaterial*)ecs_get(w, list[i], ids.material);
        const EcsMaterial* mb = (const EcsMaterial*)ecs_get(w, direct[i], ids.material);
        const EcsVisibility* va = (const EcsVisibility*)ecs_get(w, list[i], ids.visibility);
        const EcsVisibility* vb = (const EcsVisibility*)ecs_get(w, direct[i], ids.visibility);
        BENCH_CHECK(a && b && memcmp(a, b, sizeof *a) == 0 && ma && mb && ma->material.handle == mb->material.handle &&
                        va && vb && va->casts_shadow == vb->casts_shadow,
                    "piece %u differs between the build and the direct spawn", i);
    }
    free(game);
    ecs_world_destroy(w);
    if (assets) asset_system_destroy(assets);
    return runs;
}

void bench_lane(u32) {
    g_runs[0] = spectacle_runs(0);
    g_runs[1] = spectacle_runs(1);
}

}  // namespace

int main() {
    log_set_min_level(LOG_WARN);  // every build logs its line
    bench_run_one_lane(QV_MB(256), bench_lane);
    bench_print("stage_build_spectacle", g_runs[0].median(0) * 1e6, "us");
    bench_print("spectacle_direct_spawn", g_runs[0].median(1) * 1e6, "us");
    bench_print_ratio("stage_build_vs_direct_spawn", g_runs[0], 0, 1, "goal <= 1.5");
    bench_print("stage_build_spectacle_with_assets", g_runs[1].median(0) * 1e6, "us");
    bench_print("spectacle_direct_spawn_with_assets", g_runs[1].median(1) * 1e6, "us");
    bench_print_ratio("stage_build_with_assets_vs_direct_spawn", g_runs[1], 0, 1,
                      "loads by path, no goal");
    return 0;
}
