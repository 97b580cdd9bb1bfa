// A headless CPU-against-CPU match through the game's own frame (input state, fixed-step clock,
// screens, the local match driver with both CPU opponents, the recorder and the log lines), against a
// plain loop of the two CPU steps and sim_step over the same ticks from the same start. Goal: the
// game's frames take at most 1.3 times the plain loop's time. Log lines are not printed (their
// formatting is skipped below the warning level).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/game/game.h"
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
    return 0;
}
