// The fighter view per frame against the simulation step: a stock match of two CPU opponents at the
// top level, recorded once (untimed) with every state it passes through. Timed, alternating rep by
// rep:
// - ours: one frame of "vovurov_view_system" per recorded tick (FightSimView holding that tick's
//   state and the one before, alpha 0.5), over both fighters' 84 part entities: each fighter posed
//   whole in both states, every posed part blended, and the projectile parts, through the ECS
//   schedule and its flush, run as the engine frame runs it (lane 0 of a scope of one lane) in a
//   run of 16 threads and in one of 1 thread;
// - peer: sim_step of the same match from each recorded state, tick by tick, on one thread.
// Also timed beside them: the same 84 transforms a frame computed part by part in a plain loop on
// one thread (vovurov_part_transform, two poses of every part), the per-part posing the system
// avoids. Printed: microseconds per frame and per tick, and their ratios (goal <= 3; 16 threads
// >= 0.95x the speed of 1). A re-stepped match that leaves its recording, or a frame whose
// transforms differ from the view's own, fails the bench.
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/view/view.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

namespace {

const u32 REPS = 15;
const u32 MAX_TICKS = 1800;  // thirty seconds of the match

std::vector<MatchState> g_states;  // the match, tick by tick (g_states[0] is the start)
std::vector<VovurovInputFrame> g_inputs;
EcsWorld* g_world;
FightSimView* g_view;
std::vector<double> g_seconds[3];  // [variant][rep]: system frames, sim_step, plain loop
WorldTransform g_sink[2 * VOVUROV_PART_COUNT];
u32 g_checked;

void record() {
    MatchState m;
    sim_reset(&m, 0, 0);
    m.fighters[0].character = 0;
    m.fighters[1].character = 2;  // a character with projectiles
    CpuOpponent cpu[2];
    cpu_ai_init(&cpu[0], 0, 2, 0x51u);
    cpu_ai_init(&cpu[1], 1, 2, 0x9e3779b9u);
    g_states.push_back(m);
    while (m.phase != MATCH_PHASE_ENDED && g_inputs.size() < MAX_TICKS) {
        const VovurovInputFrame in = {{cpu_ai_history_push(&cpu[0], &m), cpu_ai_history_push(&cpu[1], &m)}};
        sim_step(&m, &in);
        g_inputs.push_back(in);
        g_states.push_back(m);
    }
}

// Every part entity's transform is what the view computes for it from the resource.
void check_frame(EcsWorld* w) {
    static const EcsTerm terms[] = {EcsIn(VovurovView), EcsIn(WorldTransform)};
    EcsQuery q;
    ecs_query_init(&q, w, terms, 2);
    EcsIter it;
    ecs_iter_init(&it, &q);
    u32 parts = 0;
    while (ecs_iter_next_table_uncached(&it)) {
        void* col[2];
        ecs_iter_bind_columns(&it, terms, 2, col);
        const VovurovView* v = (const VovurovView*)col[0];
        const WorldTransform* t = (const WorldTransform*)col[1];
        for (u32 i = 0; i < it.count; ++i) {
            const WorldTransform want = vovurov_part_transform(g_view, v[i].index, v[i].part);
            BENCH_CHECK(memcmp(&want, &t[i], sizeof want) == 0, "part %u of P%u was not posed", v[i].part,
                        v[i].index + 1);
            parts++;
        }
    }
    BENCH_CHECK(parts == 2 * VOVUROV_PART_COUNT, "%u part entities", parts);
    g_checked++;
}

// The view of tick (from 1): that tick's state and the one before, halfway between them.
void view_of_tick(u32 tick) {
    g_view->previous = g_states[tick - 1];
    g_view->current = g_states[tick];
    for (u32 p = 0; p < 2; p++) {
        g_view->pose_clock_prev[p] = g_states[tick - 1].frame;
        g_view->pose_clock[p] = g_states[tick].frame;
    }
    g_view->alpha = 0.5f;
}

void view_frame(EcsWorld* w, u32 tick) {
    view_of_tick(tick);
    ecs_scope_begin(w);
    vovurov_view_system_queue(w);
    ecs_flush_frame(w, 1.0f / 60);
    ecs_scope_end(w);
}

// One rep of the view as the engine frame runs it: on lane 0 of a scope of one lane, with
// threads - 1 idle job lanes its flush may wake. A world of its own (untimed), one frame per
// recorded tick timed whole, the last frame checked.
double view_rep(u32 threads) {
    return bench_lanes_run(threads, []() -> double {
        EcsWorldInitDesc desc = {};
        g_world = ecs_world_create(&desc);
        ecs_transform_init(g_world, nullptr);
        const u32 id = ecs_resource_register(g_world, (u32)sizeof(FightSimView), 16, "FightSimView");
        g_view = (FightSimView*)ecs_resource_get_or_alloc(g_world, id);
        memset(g_view, 0, sizeof *g_view);
        // No asset system: the entities carry empty model and material references.
        vovurov_view_init(g_world, nullptr, 0);
        vovurov_view_init(g_world, nullptr, 1);
        EcsWorld* w = g_world;
        const u32 ticks = (u32)g_inputs.size();
        // Untimed: the schedule is built and cached, and the run's threads have started and gone idle.
        for (u32 t = 1; t <= 200; t++) view_frame(w, t);
        const double t0 = bench_seconds();
        for (u32 t = 1; t <= ticks; t++) view_frame(w, t);
        const double seconds = bench_seconds() - t0;
        check_frame(w);
        ecs_world_destroy(w);
        g_world = nullptr;
        return seconds;
    });
}

// The peer: sim_step of the match from each recorded state, tick by tick, on one thread.
void sim_rep() {
    const u32 ticks = (u32)g_inputs.size();
    for (u32 t = 0; t < ticks; t++) {
        MatchState m = g_states[t];
        sim_step(&m, &g_inputs[t]);
        BENCH_CHECK(m.frame == g_states[t + 1].frame, "a re-stepped tick left its recording");
    }
}

// The same transforms part by part in a plain loop on one thread (two poses of every part).
void plain_rep() {
    const u32 ticks = (u32)g_inputs.size();
    for (u32 t = 1; t <= ticks; t++) {
        view_of_tick(t);
        for (u32 p = 0; p < 2; p++)
            for (u32 part = 0; part < VOVUROV_PART_COUNT; part++)
                g_sink[p * VOVUROV_PART_COUNT + part] = vovurov_part_transform(g_view, p, part);
    }
}

}  // namespace

int main() {
    record();
    const u32 ticks = (u32)g_inputs.size();
    BENCH_CHECK(ticks > 0, "no ticks recorded");
    bench_print("view_ticks", (double)ticks, "ticks", 0);
    // The view resource the plain loop poses from (the view's own lives in each rep's world).
    FightSimView plain_view;
    memset(&plain_view, 0, sizeof plain_view);
    const BenchRuns runs = bench_alternate(
        REPS, [] { return view_rep(WIDE_LANES); }, [] { return view_rep(1); }, [] { sim_rep(); },
        [&plain_view] {
            g_view = &plain_view;
            plain_rep();
        });
    for (const auto& v : runs.figures) BENCH_CHECK(v.size() == REPS, "a rep did not run");
    {
        MatchState m = g_states[0];
        for (u32 t = 0; t < ticks; t++) sim_step(&m, &g_inputs[t]);
        BENCH_CHECK(sim_checksum(&m) == sim_checksum(&g_states[ticks]), "the re-stepped match left its recording");
    }
    const u32 threads[2] = {WIDE_LANES, 1};
    for (u32 v = 0; v < 2; ++v) {
        bench_print(bench_name("view_frame_%u_lanes", threads[v]), runs.median(v) / ticks * 1e6, "us");
        bench_print_ratio(bench_name("view_frame_vs_sim_step_%u_lanes", threads[v]), runs, v, 2, bench_at_most(3));
    }
    bench_print_ratio(bench_name("view_frame_%u_lanes_speed_vs_1_lane", WIDE_LANES), runs, 1, 0, bench_name("1 lane's time over %u lanes'", WIDE_LANES).c_str(), bench_at_least(0.95));
    bench_print("sim_step_tick_run", runs.median(2) / ticks * 1e6, "us");
    bench_print("view_plain_loop_run", runs.median(3) / ticks * 1e6, "us");
    bench_print_ratio("view_plain_loop_vs_sim_step_run", runs, 3, 2, nullptr);
    BENCH_CHECK(g_checked == 2 * REPS, "the frames were not checked");
    return 0;
}
