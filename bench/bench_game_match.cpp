// A headless CPU-against-CPU match through the game's own frame (input state, fixed-step clock,
// screens, the local match driver with both CPU opponents, the recorder and the log lines), against a
// plain loop of the two CPU steps and sim_step over the same ticks from the same start. Goal: the
// game's frames take at most 1.3 times the plain loop's time. Log lines are not printed (their
// formatting is skipped below the warning level).
//
// The study's own work per tick with a drill running (the dummy's tick before the step, the
// measurements and the drill's judge after it) over a minute of a tech-chase drill: a study tick's
// time less the same tick of the driver without the study (the state kept before the step, the
// step), over the step's alone. Goal: the study's work is at most a quarter of a step.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

const u32 TICKS = 3600;  // one minute of a match; it is still running at the end
const u32 SEED = 0x1234567u;
const f32 FRAME_SECONDS = 0.05f;  // three ticks a frame

struct Bench {
    VovurovGame* game = nullptr;
    InputState input;
    std::vector<VovurovInputFrame> frames = std::vector<VovurovInputFrame>(REPLAY_MAX_FRAMES);
    std::vector<u32> sums = std::vector<u32>(REPLAY_MAX_SUMS);
    ReplayEndState end = {};

    Bench() {
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        BENCH_CHECK(game != nullptr, "no memory for the game");
        input_state_init(&input);
        game->input = &input;
        game->recorder.frames = frames.data();
        game->recorder.sums = sums.data();
        game->recorder.end = &end;  // as replay_recorder_init gives it
        game->picks[0] = 2;
        game->picks[1] = 5;
        game->stage = 3;
        game->bot = game->bot_both = 1;
        game->cpu_level = 1;
        game->screen = SCREEN_MATCH;
    }
    ~Bench() { free(game); }

    // Starts a recorded stock match with seeded CPUs; the game's frames until at least ticks ticks ran.
    u32 play(u32 ticks) {
        replay_recorder_drop(&game->recorder);
        fixed_clock_init(&game->clock, GAME_TICK_RATE, GAME_MAX_TICKS);
        match_start_local(game, 0);
        cpu_ai_init(&game->cpu[0], 0, 1, SEED);
        cpu_ai_init(&game->cpu[1], 1, 1, SEED + GAME_CPU_SEED_STEP);
        const InputFrame none = {};
        f32 elapsed = 0.0f;
        while (game->match.frame < ticks) {
            vovurov_game_frame(game, &none, FRAME_SECONDS, elapsed);
            elapsed += FRAME_SECONDS;
        }
        BENCH_CHECK(game->recorder.state == REPLAY_STATE_RECORDING && game->recorder.frame_count == game->match.frame,
                    "the recorder did not follow the match");
        return game->match.frame;
    }
};

u32 plain_loop(u32 ticks) {
    MatchState m;
    sim_reset(&m, 0, 3);
    m.fighters[0].character = 2;
    m.fighters[1].character = 5;
    static CpuOpponent cpu[2];
    cpu_ai_init(&cpu[0], 0, 1, SEED);
    cpu_ai_init(&cpu[1], 1, 1, SEED + GAME_CPU_SEED_STEP);
    for (u32 t = 0; t < ticks; t++) {
        VovurovInputFrame in = {};
        in.players[1] = cpu_ai_history_push(&cpu[1], &m);
        in.players[0] = cpu_ai_history_push(&cpu[0], &m);
        sim_step(&m, &in);
    }
    return sim_checksum(&m);
}

// A tech chase in the study, P1 jabbing now and then, played tick by tick as the local driver does:
// the dummy's tick, the step, the measurements and the judge. Its peer steps the same states: the
// inputs the dummy's tick left and the drill's restores at the same ticks, without the study.
struct StudyDrill {
    VovurovGame* game = nullptr;
    LabState lab_start;
    MatchState match_start;
    std::vector<VovurovInputFrame> scripted = std::vector<VovurovInputFrame>(TICKS);
    std::vector<VovurovInputFrame> stepped = std::vector<VovurovInputFrame>(TICKS);
    std::vector<u8> restored = std::vector<u8>(TICKS);
    MatchState end;
    i32 tries = 0;

    StudyDrill() {
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        BENCH_CHECK(game != nullptr, "no memory for the study");
        game->picks[0] = 3;
        game->picks[1] = 5;
        lab_enter(&game->lab);
        lab_drill_start(game, LAB_DRILL_TECH_CHASE);
        lab_start = game->lab;
        match_start = game->match;
        for (u32 t = 0; t < TICKS; t++) {
            if (t % 40 < 2) scripted[t].players[0].buttons = VOVUROV_BUTTON_ATTACK;
            stepped[t] = scripted[t];
            const i32 waiting = game->lab.drill_reset;
            lab_dummy_tick(game, &stepped[t]);
            restored[t] = waiting == 1 && game->lab.drill_reset == 0;
            const MatchState before = game->match;
            sim_step(&game->match, &stepped[t]);
            lab_drill_score(game, &before);
        }
        end = game->match;
        tries = game->lab.drill_tries;
        BENCH_CHECK(game->lab.drill == LAB_DRILL_TECH_CHASE && tries > 0, "the tech-chase drill did not run");
    }
    ~StudyDrill() { free(game); }

    // The study's ticks; their own time, without the set-up.
    double study() {
        game->lab = lab_start;
        game->match = match_start;
        const double t0 = bench_seconds();
        for (u32 t = 0; t < TICKS; t++) {
            VovurovInputFrame in = scripted[t];
            lab_dummy_tick(game, &in);
            const MatchState before = game->match;
            sim_step(&game->match, &in);
            lab_drill_score(game, &before);
        }
        const double seconds = bench_seconds() - t0;
        BENCH_CHECK(game->lab.drill == LAB_DRILL_TECH_CHASE && game->lab.drill_tries == tries &&
                        memcmp(&game->match, &end, sizeof end) == 0,
                    "the study played another drill");
        return seconds;
    }

    // The same steps as the driver takes them without the study: the state before each step is
    // kept (for the effect and sound events, whatever the match) and the restores come as they did.
    double driver_steps() {
        MatchState m = match_start;
        const MatchState& restore = lab_start.drill_start;
        const double t0 = bench_seconds();
        for (u32 t = 0; t < TICKS; t++) {
            if (restored[t]) m = restore;
            const MatchState before = m;
            asm volatile("" : : "r"(&before) : "memory");  // kept whole, as the events read it
            sim_step(&m, &stepped[t]);
        }
        const double seconds = bench_seconds() - t0;
        BENCH_CHECK(memcmp(&m, &end, sizeof m) == 0, "the driver's steps played another match");
        return seconds;
    }

    // The steps alone.
    double steps() {
        MatchState m = match_start;
        const MatchState& restore = lab_start.drill_start;
        const double t0 = bench_seconds();
        for (u32 t = 0; t < TICKS; t++) {
            if (restored[t]) m = restore;
            sim_step(&m, &stepped[t]);
        }
        const double seconds = bench_seconds() - t0;
        BENCH_CHECK(memcmp(&m, &end, sizeof m) == 0, "the steps played another match");
        return seconds;
    }
};

}  // namespace

int main() {
    log_set_min_level(LOG_WARN);  // the match's log lines would mix with the figures
    Bench b;
    const u32 ticks = b.play(TICKS);
    const u32 expected = sim_checksum(&b.game->match);
    BENCH_CHECK(plain_loop(ticks) == expected, "the plain loop played another match");
    BENCH_CHECK(b.game->match.phase != MATCH_PHASE_ENDED, "the match ended early");

    BenchRuns runs = bench_alternate(
        15,
        [&] {
            b.play(TICKS);
            BENCH_CHECK(sim_checksum(&b.game->match) == expected, "the game played another match");
        },
        [&] { BENCH_CHECK(plain_loop(ticks) == expected, "the plain loop played another match"); });
    bench_print("game_frames", (double)ticks / 3.0 / runs.median(0), "frames/s");
    bench_print_rates("game_cpu_match", "sim_cpu_loop", "ticks/s", (double)ticks, runs);
    bench_print_ratio("game_time_vs_loop", runs, 0, 1, nullptr);

    StudyDrill study;
    BenchRuns study_runs = bench_alternate(
        21, [&] { return study.study(); }, [&] { return study.driver_steps(); }, [&] { return study.steps(); });
    bench_print("study_drill_tick", (double)TICKS / study_runs.median(0), "ticks/s", 0);
    bench_print("study_drill_driver_tick", (double)TICKS / study_runs.median(1), "ticks/s", 0);
    bench_print("study_drill_sim_step", (double)TICKS / study_runs.median(2), "ticks/s", 0);
    // The study's own work per tick (its tick less the driver's) in steps, rep by rep.
    std::vector<double> work;
    for (u32 r = 0; r < study_runs.figures[0].size(); r++) {
        work.push_back((study_runs.figures[0][r] - study_runs.figures[1][r]) / study_runs.figures[2][r]);
    }
    bench_print_spread("study_drill_work_vs_sim_step", bench_spread(work), "x", 3, nullptr, bench_at_most(0.25));
    return 0;
}
