// Replay playback: re-simulating a 10-minute replay (36,000 ticks) tick by tick
// with replay_play_tick, which compares the state's checksum with the stored one
// after every 60th tick and the last, against a plain sim_step loop over the
// same inputs from the same start. Both run practice rules (no clock, stocks
// refill), so every tick is a fighting tick; the inputs are the scripted demo's.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "src/vovurov/replay/replay.h"
#include "src/vovurov/sim/sim_demo.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

const u32 TICKS = 36000;

void start(MatchState* m) {
    sim_reset(m, 1, 3);
    m->fighters[0].character = 2;
    m->fighters[1].character = 5;
}

}  // namespace

int main() {
    std::vector<VovurovInputFrame> frames(TICKS);
    for (u32 t = 0; t < TICKS; t++) {
        frames[t] = {{sim_demo_input(t % SIM_DEMO_TICKS, 0), sim_demo_input((t * 7) % SIM_DEMO_TICKS, 1)}};
    }
    std::vector<u32> sums(TICKS / REPLAY_SUM_INTERVAL);
    ReplayRecorder* r = (ReplayRecorder*)calloc(1, sizeof(ReplayRecorder));
    BENCH_CHECK(r != nullptr, "no memory for the recorder");
    r->frames = frames.data();
    r->sums = sums.data();
    r->frame_count = TICKS;
    {
        MatchState m;
        start(&m);
        for (u32 t = 0; t < TICKS; t++) {
            sim_step(&m, &frames[t]);
            if ((t + 1) % REPLAY_SUM_INTERVAL == 0) sums[(t + 1) / REPLAY_SUM_INTERVAL - 1] = sim_checksum(&m);
        }
        r->info.end_checksum = sim_checksum(&m);
    }

    u64 sink = 0;
    BenchRuns runs = bench_alternate(
        15,
        [&] {
            MatchState m;
            start(&m);
            r->cursor = 0;
            r->drift_frame = -1;
            r->ended = 0;
            u32 ticks = 0;
            while (replay_play_tick(r, &m)) ticks++;
            BENCH_CHECK(ticks == TICKS && r->ended && r->drift_frame == -1,
                        "playback did not reproduce the replay (%u ticks, drift at %d)", ticks, r->drift_frame);
            sink += m.frame;
        },
        [&] {
            MatchState m;
            start(&m);
            for (u32 t = 0; t < TICKS; t++) sim_step(&m, &frames[t]);
            BENCH_CHECK(sim_checksum(&m) == r->info.end_checksum, "the plain loop ended elsewhere");
            sink += m.frame;
        });
    bench_consume(sink);
    bench_print_rates("replay_playback", "sim_step_loop", "ticks/s", (double)TICKS, runs);
    free(r);
    return 0;
}
