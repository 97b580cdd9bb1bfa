// Hit effects per tick against the simulation step: seven stock matches of CPU opponents at the top
// level (each character once against the next, the stage turning with the pairing), recorded
// once, untimed, with every state they pass through. Timed, alternating rep by rep:
// - ours: vovurov_fx_events over every recorded tick (previous and new state), queueing its plays
//   in an effects world's request buffer (the frame plays them; that is per-frame work). The
//   matches are re-stepped untimed in runs of 32 ticks and the events of each run timed together;
// - peer: sim_step re-stepping the same matches from their start, tick by tick.
// Printed: nanoseconds per tick of each and their ratio (goal <= 0.2). A re-stepped match that does
// not reach its recorded checksum, or events that play nothing, fail the bench.
#include <vector>

#include "bench/bench_fights.h"
#include "bench/bench_support.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/vovurov/view/fx_recorder.h"

namespace {

const u32 FIGHTS = 7;

// Ticks re-stepped (untimed) before their events are timed in one go: the states stay in the cache
// as they do in the match drivers, which hand over the state they have just stepped.
const u32 CHUNK = 32;

using Fight = BenchFight;

}  // namespace

int main() {
    std::vector<Fight> fights;
    u64 ticks = 0;
    for (u32 i = 0; i < FIGHTS; i++) {
        fights.push_back(bench_fight_record(i, 0x51u + i, 0x9e3779b9u * (i + 1)));
        ticks += fights.back().inputs.size();
    }
    BENCH_CHECK(ticks > 0, "no ticks recorded");

    FxRecorder rec;
    VovurovFx fx = {};
    rec.attach(&fx);
    u64 plays = 0;
    MatchState states[CHUNK + 1];
    const BenchRuns runs = bench_alternate(
        15,
        [&]() -> double {
            plays = 0;
            double seconds = 0.0;
            for (const Fight& f : fights) {
                states[CHUNK] = f.start;
                const size_t n = f.inputs.size();
                for (size_t t0 = 0; t0 < n; t0 += CHUNK) {
                    const u32 count = (u32)(n - t0 < CHUNK ? n - t0 : CHUNK);
                    states[0] = states[CHUNK];
                    for (u32 i = 0; i < count; i++) {
                        states[i + 1] = states[i];
                        sim_step(&states[i + 1], &f.inputs[t0 + i]);
                    }
                    const double start = bench_seconds();
                    for (u32 i = 0; i < count; i++) vovurov_fx_events(&fx, &states[i], &states[i + 1]);
                    seconds += bench_seconds() - start;
                    states[CHUNK] = states[count];
                    // The frame's update takes the queued plays.
                    plays += rec.count();
                    rec.clear();
                }
                BENCH_CHECK(sim_checksum(&states[CHUNK]) == f.end_checksum, "a re-stepped match left its recording");
            }
            return seconds;
        },
        [&] {
            for (const Fight& f : fights) {
                MatchState m = f.start;
                for (const VovurovInputFrame& in : f.inputs) sim_step(&m, &in);
                BENCH_CHECK(sim_checksum(&m) == f.end_checksum, "a re-stepped match left its recording");
            }
        });
    BENCH_CHECK(plays > 0, "the recorded matches played no effect");
    bench_print("fx_events_ticks", (double)ticks, "ticks", 0);
    bench_print("fx_events_plays", (double)plays, "plays", 0);
    bench_print("fx_events_per_tick", runs.median(0) / (double)ticks * 1e9, "ns");
    bench_print("sim_step_per_tick", runs.median(1) / (double)ticks * 1e9, "ns");
    bench_print_ratio("fx_events_vs_sim_step", runs, 0, 1, bench_at_most(0.2));
    return 0;
}
