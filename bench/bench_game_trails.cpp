// The fighters' trails per frame against the simulation step: seven stock matches of CPU opponents
// at the top level (each character once against the next, so the sword character and the elemental
// moves all swing), recorded once, untimed. Timed, alternating rep by rep:
// - ours: vovurov_trails_update for one frame per recorded tick (the previous and the new state,
//   alpha turning through quarters), feeding two trails shaped as the game's (96 points, 0.02
//   apart) and queueing sparks in an effects world's request buffer. The matches are re-stepped
//   untimed in runs of 32 ticks and the frames of each run timed together;
// - peer: sim_step re-stepping the same matches from their start, tick by tick.
// Printed: nanoseconds per frame and per tick and their ratio (goal <= 0.5). A re-stepped match
// that does not reach its recorded checksum, or frames that feed no trail point, fail the bench.
#include <vector>

#include "bench/bench_fights.h"
#include "bench/bench_support.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/vovurov/view/trail_recorder.h"

namespace {

const u32 FIGHTS = 7;
// Ticks re-stepped (untimed) before their frames are timed in one go: the states stay in the cache
// as the frame finds them in FightSimView.
const u32 CHUNK = 32;
// The game's fighter ribbons (vovurov_fx_init).
const u32 RIBBON_POINTS = FX_TRAIL_POINTS;
const f32 RIBBON_MIN_DISTANCE = 0.02f;

using Fight = BenchFight;

void run(u32) {
    std::vector<Fight> fights;
    u64 ticks = 0;
    for (u32 i = 0; i < FIGHTS; i++) {
        fights.push_back(bench_fight_record(i, 0x71u + i, 0x9e3779b9u * (i + 3)));
        ticks += fights.back().inputs.size();
    }
    BENCH_CHECK(ticks > 0, "no ticks recorded");

    FxRecorder sparks;
    TrailRecorder ribbons(RIBBON_POINTS, RIBBON_MIN_DISTANCE);
    VovurovFx fx = {};
    ribbons.attach(&fx, &sparks);
    u64 points = 0, plays = 0, strips = 0;
    MatchState states[CHUNK + 1];
    const BenchRuns runs = bench_alternate(
        15,
        [&]() -> double {
            points = plays = strips = 0;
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
                    for (u32 i = 0; i < count; i++) {
                        vovurov_trails_update(&fx, &states[i], &states[i + 1], 0.25f * (f32)((t0 + i) % 4));
                    }
                    seconds += bench_seconds() - start;
                    states[CHUNK] = states[count];
                    // What the trail system would have drawn; the frame's update takes the plays.
                    for (i32 p = 0; p < 2; p++) {
                        Trail* t = ribbons.trail(&fx, p);
                        for (u32 k = 0; k < t->point_count; k++) strips += t->points[k].strip_start;
                        points += t->point_count;
                        t->point_count = 0;
                    }
                    plays += sparks.count();
                    sparks.clear();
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
    BENCH_CHECK(points > 0 && strips > 0, "the recorded matches fed no trail point");
    bench_print("trails_frames", (double)ticks, "frames", 0);
    bench_print("trails_points", (double)points, "points", 0);
    bench_print("trails_strips", (double)strips, "strips", 0);
    bench_print("trails_sparks", (double)plays, "plays", 0);
    bench_print("trails_update_per_frame", runs.median(0) / (double)ticks * 1e9, "ns");
    bench_print("sim_step_per_tick", runs.median(1) / (double)ticks * 1e9, "ns");
    bench_print_ratio("trails_update_vs_sim_step", runs, 0, 1, bench_at_most(0.5));
}

}  // namespace

int main() {
    // The trails run on the main lane.
    bench_run_one_lane(QV_MB(64), run);
    return 0;
}
